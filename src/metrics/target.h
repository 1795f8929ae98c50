// Target tests: which texts may be handed to fping as targets.
#pragma once

#include <string_view>

namespace metrics {

// Returns true when `target` may be handed to fping. The empty text fails;
// otherwise the text is judged with Unicode white space trimmed from both
// ends: an IPv4 address in strict dotted-decimal form, an IPv6 address in
// standard text form (no zone suffix), or a host name that isHostnameValid
// accepts and the resolver would not read as a number: its last label is
// not all digits, and inet_aton does not read it as an IPv4 address in one
// of its loose forms (octal, hexadecimal, fewer than four parts), so
// 010.0.0.1, 127.1, 0x7f.1 and 256.1.1.1 fail. No accepted target begins
// with "-", so fping never reads one as an option. Pure and thread-safe.
bool isValidTarget(std::string_view target);

// Returns true when `name` is at most 255 bytes, neither begins nor ends
// with "-", and every dot-separated label holds 1 to 63 ASCII letters,
// digits or "-". Any other byte, including non-ASCII and invalid UTF-8,
// fails. Digits alone make a label too, so numeric texts such as 010.0.0.1
// pass here; isValidTarget refuses them. Pure and thread-safe.
bool isHostnameValid(std::string_view name);

}  // namespace metrics
