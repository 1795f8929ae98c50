#include "platform/http/request_parser.h"

#include "platform/http/limits.h"
#include "platform/text/ascii.h"

namespace http {
namespace {

namespace bhttp = beast::http;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

RequestParser::RequestParser() {
  header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
  body_limit(kMaxBodyBytes);
}

void RequestParser::on_field_impl(bhttp::field name, std::string_view name_text,
                                  std::string_view value, beast::error_code& error) {
  // Counts the field line as sent: name, ": ", value and CRLF.
  field_bytes_ += name_text.size() + value.size() + 4;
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

unsigned RefuseFraming(const RequestParser& parser) {
  const auto& header = parser.get();
  auto [first, last] = header.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return 0;
  if (header.version() < 11 || !parser.chunked()) return 400;
  for (auto it = first; it != last; ++it) {
    std::string_view list = it->value();
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      std::string_view coding = text::TrimBlanks(item.substr(0, item.find(';')));
      if (!coding.empty() && !beast::iequals(coding, "chunked")) return 501;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return 0;
}

unsigned BadVersionStatus(std::string_view head) {
  std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  std::string_view version = line.substr(line.rfind(' ') + 1);
  bool well_formed = version.size() == 8 && version.starts_with("HTTP/") && isDigit(version[5]) &&
                     version[6] == '.' && isDigit(version[7]);
  if (!well_formed || version == "HTTP/1.0" || version == "HTTP/1.1") return 400;
  return 505;
}

}  // namespace http
