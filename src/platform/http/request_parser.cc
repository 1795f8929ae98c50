#include "platform/http/request_parser.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "platform/http/limits.h"
#include "platform/text/ascii.h"

namespace http {
namespace {

namespace bhttp = beast::http;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reports whether `c` may stand for itself in a host: a letter, a digit,
// "-._~" or a sub-delimiter. The comma, a sub-delimiter too, is left out:
// in a Host value it makes a list.
bool isHostChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c)) return true;
  return std::string_view("-._~!$&'()*+;=").find(c) != std::string_view::npos;
}

// Checks a registered name, which covers IPv4 addresses too: host
// characters and percent escapes, possibly none.
bool validName(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (isHostChar(name[i])) continue;
    if (name[i] != '%' || i + 2 >= name.size() || !isHexDigit(name[i + 1]) ||
        !isHexDigit(name[i + 2])) {
      return false;
    }
    i += 2;
  }
  return true;
}

// Checks what an IP literal holds between its brackets: an IPv6 address
// without a zone, or a future form "v<hex>.<text>".
bool validLiteral(std::string_view literal) {
  if (literal.starts_with('v') || literal.starts_with('V')) {
    auto dot = literal.find('.');
    if (dot == std::string_view::npos || dot == 1 || dot + 1 == literal.size()) return false;
    for (char c : literal.substr(1, dot - 1)) {
      if (!isHexDigit(c)) return false;
    }
    for (char c : literal.substr(dot + 1)) {
      if (!isHostChar(c) && c != ':') return false;
    }
    return true;
  }
  // inet_pton needs a terminated string; no IPv6 address text is this long.
  char owned[INET6_ADDRSTRLEN];
  if (literal.size() >= sizeof owned) return false;
  std::memcpy(owned, literal.data(), literal.size());
  owned[literal.size()] = '\0';
  in6_addr address{};
  return ::inet_pton(AF_INET6, owned, &address) == 1;
}

bool validHost(std::string_view value) {
  std::string_view port;
  if (value.starts_with('[')) {
    auto close = value.find(']');
    if (close == std::string_view::npos || !validLiteral(value.substr(1, close - 1))) return false;
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    auto colon = value.find(':');
    if (!validName(value.substr(0, colon))) return false;
    if (colon != std::string_view::npos) port = value.substr(colon + 1);
  }
  for (char c : port) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Returns the name of a transfer coding, without its parameters.
std::string_view codingName(std::string_view coding) {
  return text::TrimBlanks(coding.substr(0, coding.find(';')));
}

}  // namespace

RequestParser::RequestParser() {
  header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
  body_limit(kMaxBodyBytes);
}

void RequestParser::on_field_impl(bhttp::field name, std::string_view name_text,
                                  std::string_view value, beast::error_code& error) {
  // Counts the field line as sent: name, ": ", value and CRLF.
  field_bytes_ += name_text.size() + value.size() + 4;
  // The total runs over the parser's whole life. Returning before the insert keeps the field that
  // crosses the limit out of the message.
  if (field_bytes_ > kMaxHeaderBytes) {
    error = bhttp::error::header_limit;
    return;
  }
  get().insert(name, name_text, value);
}

std::size_t EmptyLinesBefore(std::string_view bytes) {
  std::size_t end = 0;
  for (;;) {
    std::string_view rest = bytes.substr(end);
    if (rest.starts_with("\r\n")) {
      end += 2;
    } else if (rest.starts_with('\n')) {
      end += 1;
    } else {
      return end;
    }
  }
}

bool HoldsBareLf(std::string_view framing) {
  for (auto at = framing.find('\n'); at != std::string_view::npos;
       at = framing.find('\n', at + 1)) {
    if (at == 0 || framing[at - 1] != '\r') return true;
  }
  return false;
}

utils::Status CheckHost(const RequestParser& parser) {
  const auto& header = parser.get();
  auto count = header.count(bhttp::field::host);
  if (count == 0) {
    if (header.version() >= 11) return utils::MakeError("missing required Host header");
    return utils::Ok();
  }
  if (count > 1) return utils::MakeError("too many Host headers");
  if (!validHost(header[bhttp::field::host])) return utils::MakeError("malformed Host header");
  return utils::Ok();
}

unsigned RefuseFraming(const RequestParser& parser) {
  const auto& header = parser.get();
  auto [first, last] = header.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return 0;
  if (header.version() < 11) return 400;
  std::vector<std::string_view> codings;
  for (auto it = first; it != last; ++it) {
    std::string_view list = it->value();
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string_view coding = text::TrimBlanks(list.substr(0, comma));
      if (!coding.empty()) codings.push_back(coding);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (codings.empty() || !beast::iequals(codingName(codings.back()), "chunked")) return 400;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (beast::iequals(codingName(codings[i]), "chunked")) return 400;
  }
  for (std::string_view coding : codings) {
    if (!beast::iequals(coding, "chunked")) return 501;
  }
  // Beast reads the body by its own reading of the field; go on only when
  // the two agree that it is chunked.
  return parser.chunked() ? 0 : 400;
}

unsigned BadVersionStatus(std::string_view head) {
  std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  // Without a space rfind gives npos, and adding 1 wraps to 0, so the whole line is tested as the
  // version.
  std::string_view version = line.substr(line.rfind(' ') + 1);
  bool well_formed = version.size() == 8 && version.starts_with("HTTP/") && isDigit(version[5]) &&
                     version[6] == '.' && isDigit(version[7]);
  if (!well_formed || version == "HTTP/1.0" || version == "HTTP/1.1") return 400;
  return 505;
}

}  // namespace http
