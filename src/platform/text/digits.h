// Decimal digits two at a time, for the writers that cannot afford a division per digit.
#pragma once

#include <cstddef>
#include <cstring>

namespace text {

// The texts "00" to "99", each at twice its value.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `value`, which is below 100, as two digits at `at`; returns their end.
inline char* WriteTwoDigits(char* at, unsigned value) {
  std::memcpy(at, kDigitPairs + std::size_t{2} * value, 2);
  return at + 2;
}

}  // namespace text
