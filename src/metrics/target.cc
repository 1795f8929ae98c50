#include "metrics/target.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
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

// Returns true for a host name that is a number rather than a name: its
// last label is all digits, as no top-level domain is (010.0.0.1,
// 256.1.1.1, 2130706433), or inet_aton reads it as an IPv4 address in one of
// its loose forms (octal 0177.0.0.1, hexadecimal 0x7f or 1.0x7f, short
// 127.1). The resolver reads such a text as an address of its own choosing,
// so the series would be labelled with one address while another is
// probed. `name` is a host name that isHostnameValid accepts, hence at most
// kMaxHostnameBytes long and free of white space and NUL bytes.
bool readsAsNumber(std::string_view name) {
  std::string_view last = name.substr(name.rfind('.') + 1);
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  // inet_aton is the resolver's own reading of a numeric host, so it
  // decides which other forms count.
  char owned[kMaxHostnameBytes + 1];
  name.copy(owned, name.size());
  owned[name.size()] = '\0';
  in_addr address{};
  return ::inet_aton(owned, &address) != 0;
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
  return isHostnameValid(trimmed) && !readsAsNumber(trimmed);
}

}  // namespace metrics
