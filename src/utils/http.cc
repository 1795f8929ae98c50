#include "utils/http.h"

#include <string>

#include <fmt/format.h>

namespace utils {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Checks that every "%" starts a two-digit hex escape.
Status checkEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%')
      continue;
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
      return MakeError("invalid URL escape \"{}\"", text.substr(i, 3));
    }
    i += 2;
  }
  return Ok();
}

// Checks "[userinfo@]host[:port]", with the host a name or a bracketed IPv6
// literal.
Status checkAuthority(std::string_view authority) {
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    for (char c : authority.substr(0, at)) {
      bool ok = isAlpha(c) || isDigit(c) ||
                std::string_view("-._:~!$&'()*+,;=%@").find(c) !=
                    std::string_view::npos;
      if (!ok)
        return MakeError("invalid userinfo");
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return MakeError("missing ']' in host");
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':')
        return MakeError("invalid port \"{}\" after host", rest);
      port = rest;
    }
  } else if (std::size_t colon = authority.rfind(':');
             colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  for (char c : port.empty() ? port : port.substr(1)) {
    if (!isDigit(c))
      return MakeError("invalid port \"{}\" after host", port);
  }
  for (char c : host) {
    // Characters that can never appear in a host, even escaped.
    if (c == ' ' ||
        std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
      return MakeError("invalid character \"{}\" in host name",
                       std::string(1, c));
    }
  }
  return checkEscapes(host);
}

// Parses `uri` as a request target and returns its scheme, lower-cased.
Result<std::string> parseRequestTarget(std::string_view uri) {
  for (char c : uri) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f)
      return MakeError("invalid control character in URL");
  }
  if (uri.empty())
    return MakeError("empty url");
  if (uri == "*")
    return std::string();

  std::string scheme;
  std::string_view rest = uri;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    char c = uri[i];
    if (isAlpha(c))
      continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0)
        break;
      continue;
    }
    if (c == ':') {
      if (i == 0)
        return MakeError("missing protocol scheme");
      for (char s : uri.substr(0, i))
        scheme += isAlpha(s) ? static_cast<char>(s | 0x20) : s;
      rest = uri.substr(i + 1);
    }
    break;
  }
  rest = rest.substr(0, rest.find('?'));
  if (!rest.starts_with('/'))
    return MakeError("invalid URI for request");
  if (!scheme.empty() && rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    Status authority = checkAuthority(rest.substr(0, slash));
    if (!authority)
      return Unexpected(authority.error());
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash);
  }
  Status path = checkEscapes(rest);
  if (!path)
    return Unexpected(path.error());
  return scheme;
}

} // namespace

Status ValidateURI(std::string_view uri) {
  auto scheme = parseRequestTarget(uri);
  if (!scheme) {
    // Quote the URI the way the parser's messages read elsewhere: parse
    // "<uri>": <reason>.
    std::string quoted;
    for (char c : uri) {
      auto b = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        quoted += '\\';
        quoted += c;
      } else if (b < 0x20 || b == 0x7f) {
        quoted += fmt::format("\\x{:02x}", b);
      } else {
        quoted += c;
      }
    }
    return MakeError("invalid URI format: parse \"{}\": {}", quoted,
                     scheme.error().message());
  }
  if (*scheme == "http" || *scheme == "https")
    return Ok();
  return MakeError("unsupported scheme: {}", *scheme);
}

} // namespace utils
