// Parsing of the "host:port" listen address text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace http {

// ListenAddress is a split listen address; an empty host means every interface.
struct ListenAddress {
  std::string host;  // without brackets
  std::uint16_t port = 0;

  // Returns the address as an error text shows it: ":8080", "127.0.0.1:8080", "[::1]:8080".
  std::string String() const;
};

// Splits "host:port" (an IPv6 host in brackets, an empty port meaning 0).
// Fails with texts such as "address ::1:8080: too many colons in address"
// for a malformed text and "address 99999: invalid port" for a port
// outside 0-65535 or not a decimal number.
[[nodiscard]] utils::Result<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace http
