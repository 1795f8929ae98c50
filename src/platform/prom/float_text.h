// Number text of the exposition: the shortest decimal that reads back exactly.
#pragma once

#include <string>

namespace prom {

// Appends `value` as the shortest decimal text that reads back to the same
// double, in plain notation when its decimal exponent lies in [-4, 6) and
// with an exponent of at least two digits otherwise (0.375, 4, 1e+06,
// 1.5e-05), and +Inf, -Inf, NaN. Negative zero is written "0". Independent
// of the process locale.
void AppendFloat(std::string& out, double value);

}  // namespace prom
