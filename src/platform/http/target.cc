#include "platform/http/target.h"

#include <vector>

#include "platform/text/ascii.h"
#include "platform/text/quote.h"

namespace http {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes percent escapes; in a query, "+" stands for a blank as well.
utils::Result<std::string> unescape(std::string_view text, bool plus_is_blank = false) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (plus_is_blank && text[i] == '+') {
      out.push_back(' ');
      continue;
    }
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      return utils::MakeError("invalid URL escape \"{}\"", text.substr(i, 3));
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool keptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

// Checks that every "%" starts a two-digit hex escape.
utils::Status checkEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
      return utils::MakeError("invalid URL escape \"{}\"", text.substr(i, 3));
    }
    i += 2;
  }
  return utils::Ok();
}

// Checks "[userinfo@]host[:port]", with the host a name or a bracketed IPv6
// literal.
utils::Status checkAuthority(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    for (char c : authority.substr(0, at)) {
      if (!isAlpha(c) && !isDigit(c) &&
          std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) {
        return utils::MakeError("invalid userinfo");
      }
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return utils::MakeError("missing ']' in host");
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
    if (!port.empty() && port[0] != ':') {
      return utils::MakeError("invalid port \"{}\" after host", port);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  for (char c : port.empty() ? port : port.substr(1)) {
    if (!isDigit(c)) return utils::MakeError("invalid port \"{}\" after host", port);
  }
  for (char c : host) {
    // Characters that can never appear in a host, even escaped.
    if (c == ' ' || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
      return utils::MakeError("invalid character \"{}\" in host name", std::string(1, c));
    }
  }
  return checkEscapes(host);
}

// Splits off the scheme of `text` and its colon, lower-casing the scheme.
// Leaves both alone when `text` has none: it then begins with something
// other than a letter, or reaches some other character before a colon.
utils::Status splitScheme(std::string_view& text, std::string& scheme) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return utils::Ok();
      continue;
    }
    if (c == ':') {
      if (i == 0) return utils::MakeError("missing protocol scheme");
      scheme = text::ToLowerAscii(text.substr(0, i));
      text.remove_prefix(i + 1);
    }
    return utils::Ok();
  }
  return utils::Ok();
}

void splitQuery(std::string_view rest, Target& target) {
  auto question = rest.find('?');
  target.raw_path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) target.raw_query = std::string(rest.substr(question + 1));
}

}  // namespace

utils::Result<Target> ParseTarget(std::string_view text, std::string_view method) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return utils::MakeError("invalid control character in URL");
  }
  Target target;
  if (text.empty()) return utils::MakeError("empty request target");
  if (text == "*") {
    target.raw_path = target.path = "*";
    return target;
  }
  if (method == "CONNECT" && !text.starts_with('/')) {
    if (auto authority = checkAuthority(text); !authority) {
      return utils::Unexpected(authority.error());
    }
    target.host = std::string(text);
    return target;
  }
  std::string_view rest = text;
  if (auto scheme = splitScheme(rest, target.scheme); !scheme) {
    return utils::Unexpected(scheme.error());
  }
  if (!rest.starts_with('/')) return utils::MakeError("invalid URI for request");
  if (!target.scheme.empty() && rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto authority_end = rest.find_first_of("/?");
    const auto authority = rest.substr(0, authority_end);
    if (auto checked = checkAuthority(authority); !checked) {
      return utils::Unexpected(checked.error());
    }
    target.host = std::string(authority);
    rest =
        authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  }
  splitQuery(rest, target);
  auto path = unescape(target.raw_path);
  if (!path) return utils::Unexpected(path.error());
  target.path = std::move(*path);
  return target;
}

utils::Status ValidateURI(std::string_view uri) {
  // An empty text is a URL left out rather than a malformed request target.
  auto target =
      uri.empty() ? utils::Result<Target>(utils::MakeError("empty url")) : ParseTarget(uri, "GET");
  if (!target) {
    return utils::MakeError("invalid URI format: parse {}: {}",
                            text::Quote(uri, text::ControlEscapes::kHex), target.error().message());
  }
  if (target->scheme == "http" || target->scheme == "https") return utils::Ok();
  return utils::MakeError("unsupported scheme: {}", target->scheme);
}

utils::Result<QueryParams> ParseQuery(std::string_view raw_query) {
  QueryParams params;
  while (!raw_query.empty()) {
    auto amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    auto equals = pair.find('=');
    auto name = unescape(pair.substr(0, equals), true);
    if (!name) return utils::Unexpected(name.error());
    auto value = unescape(equals == std::string_view::npos ? "" : pair.substr(equals + 1), true);
    if (!value) return utils::Unexpected(value.error());
    params.emplace_back(std::move(*name), std::move(*value));
  }
  return params;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (auto part : parts) {
    out.push_back('/');
    out.append(part);
  }
  // A trailing slash names a subtree route, so it survives cleaning.
  if (out.empty() || path.back() == '/') out.push_back('/');
  return out;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char raw : path) {
    const auto c = static_cast<unsigned char>(raw);
    if (keptInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace http
