/*
 * Splits a listen address such as "[::1]:8080" into host and port, and joins the two again for
 * error texts. ParseListenAddress settles the host's shape first, then hands what follows the last
 * colon to parsePort. The first fault found ends the parsing with an error, and no host name is
 * looked up here.
 */
#include "platform/http/listen_address.h"

#include <fmt/format.h>

namespace http {
namespace {

// Accepts a leading sign, so "+80" gives 80 and "-0" gives 0, while "-1" is refused by the range
// check at the end.
utils::Result<std::uint16_t> parsePort(std::string_view text) {
  if (text.empty()) return 0;
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return utils::MakeError("address {}: invalid port", text);
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return utils::MakeError("lookup tcp/{}: unknown port", text);
    // Stop growing past the range so a long number cannot wrap into it.
    if (value <= 0xFFFF) value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  // For "999999" value stops at 99999 after five digits, which is already enough to be refused
  // here.
  if (value > 0xFFFF || (negative && value != 0)) {
    return utils::MakeError("address {}: invalid port", text);
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string ListenAddress::String() const {
  // Only an IPv6 host holds a colon; the brackets keep its colons apart from the one before the
  // port.
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

utils::Result<ListenAddress> ParseListenAddress(std::string_view text) {
  auto fail = [&](std::string_view why) { return utils::MakeError("address {}: {}", text, why); };
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  ListenAddress address;
  std::string_view host;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    if (close + 1 == text.size()) return fail("missing port in address");
    // The "]" must stand right before the last colon: "[::1]8080" lacks a port, "[::1]:80:90" has
    // a colon too many.
    if (close + 1 != colon) {
      return text[close + 1] == ':' ? fail("too many colons in address")
                                    : fail("missing port in address");
    }
    host = text.substr(1, close - 1);
    if (host.find('[') != std::string_view::npos) return fail("unexpected '[' in address");
  } else {
    host = text.substr(0, colon);
    // The split was at the last colon, so "::1:8080" leaves "::1" here and is refused.
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
    if (host.find_first_of("[]") != std::string_view::npos) {
      return fail(host.find('[') != std::string_view::npos ? "unexpected '[' in address"
                                                           : "unexpected ']' in address");
    }
  }
  if (text.substr(colon + 1).find_first_of("[]") != std::string_view::npos) {
    return fail("unexpected ']' in address");
  }
  auto port = parsePort(text.substr(colon + 1));
  if (!port) return utils::Unexpected(port.error());
  address.host = std::string(host);
  address.port = *port;
  return address;
}

}  // namespace http
