#include "metrics/target.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "platform/text/white_space.h"

namespace metrics {
namespace {

constexpr std::size_t kMaxHostnameBytes = 255;
constexpr std::size_t kMaxLabelBytes = 63;

bool isLabelByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Returns true for an IPv4 address in dotted-decimal form or an IPv6 address
// in standard text form. inet_pton refuses leading zeros, parts above 255,
// short IPv4 forms and zone suffixes, which is exactly the strict reading
// wanted here.
bool isIpAddress(std::string_view text) {
  // inet_pton needs a terminated string; no address text is this long.
  char owned[INET6_ADDRSTRLEN + 1];
  if (text.size() >= sizeof owned || text.find('\0') != std::string_view::npos) return false;
  text.copy(owned, text.size());
  owned[text.size()] = '\0';
  unsigned char buffer[sizeof(struct in6_addr)];
  return ::inet_pton(AF_INET, owned, buffer) == 1 || ::inet_pton(AF_INET6, owned, buffer) == 1;
}

}  // namespace

bool isHostnameValid(std::string_view name) {
  if (name.size() > kMaxHostnameBytes) return false;
  if (!name.empty() && (name.front() == '-' || name.back() == '-')) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = name.find('.', start);
    std::string_view label =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    // Every byte of a multi-byte UTF-8 character lies outside ASCII, so a
    // byte test refuses non-ASCII characters and invalid sequences alike.
    for (char c : label) {
      if (!isLabelByte(c)) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool isValidTarget(std::string_view target) {
  if (target.empty()) return false;
  // fping reads the untrimmed text; one that begins with "-" would be an
  // option there, whatever its trimmed form says.
  if (target.front() == '-') return false;
  std::string_view trimmed = text::TrimSpace(target);
  if (isIpAddress(trimmed)) return true;
  return isHostnameValid(trimmed);
}

}  // namespace metrics
