#include "platform/text/duration.h"

#include <limits>

#include <fmt/format.h>

namespace text {
namespace {

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

// Longer names first so "ms" is not read as "m" followed by garbage.
constexpr Unit kUnits[] = {
    {"ns", 1},          {"us", 1'000},        {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},                                            // Greek small mu
    {"ms", 1'000'000},  {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns false when the accumulated value would pass `limit`.
bool AddChecked(std::uint64_t& acc, std::uint64_t add, std::uint64_t limit) {
  if (add > limit || acc > limit - add) return false;
  acc += add;
  return true;
}

// Returns floor(0.<digits> * nanos) exactly. Binary floating point cannot
// hold most decimal fractions, so "5.5215ms" would read 1ns short; instead
// the digits are folded in from the last one, dividing by ten each step.
// Flooring each step gives the exact floor overall, because
// floor((n + x) / 10) == floor((n + floor(x)) / 10) for an integer n, and
// the running value stays below `nanos`, so nothing overflows.
std::uint64_t FractionNanos(std::string_view digits, std::uint64_t nanos) {
  std::uint64_t value = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    value = (static_cast<std::uint64_t>(*it - '0') * nanos + value) / 10;
  }
  return value;
}

}  // namespace

utils::Result<Duration> ParseDuration(std::string_view text) {
  const std::string quoted = fmt::format("\"{}\"", text);
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return utils::MakeError("invalid duration {}", quoted);

  // The magnitude may reach 2^63 only for a negative duration.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(IsDigit(s.front()) || s.front() == '.')) {
      return utils::MakeError("invalid duration {}", quoted);
    }
    // Integer part.
    std::uint64_t whole = 0;
    bool overflow = false;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (whole > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) overflow = true;
      if (!overflow) whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    bool had_whole = i > 0;
    // Fraction part, kept as digits so no precision is lost for exact units.
    std::string_view fraction;
    if (i < s.size() && s[i] == '.') {
      std::size_t start = ++i;
      for (; i < s.size() && IsDigit(s[i]); ++i) {
      }
      fraction = s.substr(start, i - start);
    }
    if (!had_whole && fraction.empty()) return utils::MakeError("invalid duration {}", quoted);
    s.remove_prefix(i);

    std::size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDigit(s[unit_len])) ++unit_len;
    if (unit_len == 0) return utils::MakeError("missing unit in duration {}", quoted);
    std::string_view unit_name = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    const Unit* unit = nullptr;
    for (const auto& u : kUnits) {
      if (u.name == unit_name) unit = &u;
    }
    if (unit == nullptr) {
      return utils::MakeError("unknown unit \"{}\" in duration {}", unit_name, quoted);
    }
    if (overflow || (whole != 0 && whole > limit / unit->nanos)) {
      return utils::MakeError("duration out of range {}", quoted);
    }
    std::uint64_t value = whole * unit->nanos;
    std::uint64_t frac_nanos = FractionNanos(fraction, unit->nanos);
    if (!AddChecked(value, frac_nanos, limit) || !AddChecked(total, value, limit)) {
      return utils::MakeError("duration out of range {}", quoted);
    }
  }
  if (negative) {
    if (total == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      return Duration(std::numeric_limits<std::int64_t>::min());
    }
    return Duration(-static_cast<std::int64_t>(total));
  }
  return Duration(static_cast<std::int64_t>(total));
}

namespace {

// Appends `value` / 10^digits as a decimal with trailing zeros dropped.
void AppendFixed(std::string& out, std::uint64_t value, int digits) {
  std::uint64_t pow = 1;
  for (int i = 0; i < digits; ++i) pow *= 10;
  out += fmt::format("{}", value / pow);
  std::uint64_t rest = value % pow;
  if (rest == 0) return;
  std::string frac = fmt::format("{:0{}}", rest, digits);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  out += '.';
  out += frac;
}

}  // namespace

std::string FormatDuration(Duration duration) {
  std::int64_t ns = duration.count();
  if (ns == 0) return "0s";
  std::string out;
  std::uint64_t u =
      ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  if (ns < 0) out += '-';
  if (u < 1'000'000'000) {
    if (u < 1'000) {
      out += fmt::format("{}ns", u);
    } else if (u < 1'000'000) {
      AppendFixed(out, u, 3);
      out += "\u00b5s";
    } else {
      AppendFixed(out, u, 6);
      out += "ms";
    }
    return out;
  }
  std::uint64_t hours = u / 3'600'000'000'000;
  std::uint64_t rest = u % 3'600'000'000'000;
  std::uint64_t minutes = rest / 60'000'000'000;
  std::uint64_t seconds_ns = rest % 60'000'000'000;
  if (hours > 0) out += fmt::format("{}h", hours);
  if (hours > 0 || minutes > 0) out += fmt::format("{}m", minutes);
  AppendFixed(out, seconds_ns, 9);
  out += 's';
  return out;
}

}  // namespace text
