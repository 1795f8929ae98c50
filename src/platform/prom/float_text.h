// Number text of the exposition: the shortest decimal that reads back exactly.
#pragma once

#include <cstddef>
#include <string>

namespace prom {

// Appends `value` as the shortest decimal text that reads back to the same
// double, in plain notation when its decimal exponent lies in [-4, 6) and
// with an exponent of at least two digits otherwise (0.375, 4, 1e+06,
// 1.5e-05), and +Inf, -Inf, NaN. Negative zero is written "0". Independent
// of the process locale.
void AppendFloat(std::string& out, double value);

// The most bytes WriteFloat writes ("-2.2250738585072014e-308" is 24).
inline constexpr std::size_t kMaxFloatText = 32;

// Writes `value` as AppendFloat does at `out`, which has room for
// kMaxFloatText bytes, and returns the end of what it wrote.
char* WriteFloat(char* out, double value);

}  // namespace prom
