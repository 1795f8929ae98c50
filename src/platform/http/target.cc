#include "platform/http/target.h"

#include <vector>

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

bool keptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

void splitQuery(std::string_view rest, Target& target) {
  auto question = rest.find('?');
  target.raw_path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) target.raw_query = std::string(rest.substr(question + 1));
}

}  // namespace

utils::Result<Target> ParseTarget(std::string_view text, std::string_view method) {
  Target target;
  if (text.empty()) return utils::MakeError("empty request target");
  if (text == "*") {
    target.raw_path = target.path = "*";
    return target;
  }
  if (text.front() == '/') {
    splitQuery(text, target);
  } else if (auto scheme_end = text.find("://"); scheme_end != std::string_view::npos &&
                                                 scheme_end > 0 &&
                                                 text.substr(0, scheme_end).find('/') ==
                                                     std::string_view::npos) {
    auto rest = text.substr(scheme_end + 3);
    auto authority_end = rest.find_first_of("/?");
    target.host = std::string(rest.substr(0, authority_end));
    if (authority_end != std::string_view::npos) splitQuery(rest.substr(authority_end), target);
  } else if (method == "CONNECT") {
    target.host = std::string(text);
  } else {
    return utils::MakeError("invalid URI for request");
  }
  auto path = unescape(target.raw_path);
  if (!path) return utils::Unexpected(path.error());
  target.path = std::move(*path);
  return target;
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
  for (unsigned char c : path) {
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
