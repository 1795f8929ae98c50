#include "platform/text/byte_size.h"

#include <cctype>
#include <cmath>
#include <string>

#include "platform/text/ascii.h"
#include "platform/text/number.h"
#include "platform/text/white_space.h"

namespace text {
namespace {

struct SizeUnit {
  std::string_view name;
  double multiplier;
};

constexpr double kKilo = 1e3;
constexpr double kKibi = 1024.0;

const SizeUnit kSizeUnits[] = {
    {"", 1},
    {"b", 1},
    {"k", kKilo},
    {"kb", kKilo},
    {"ki", kKibi},
    {"kib", kKibi},
    {"m", kKilo* kKilo},
    {"mb", kKilo* kKilo},
    {"mi", kKibi* kKibi},
    {"mib", kKibi* kKibi},
    {"g", 1e9},
    {"gb", 1e9},
    {"gi", kKibi* kKibi* kKibi},
    {"gib", kKibi* kKibi* kKibi},
    {"t", 1e12},
    {"tb", 1e12},
    {"ti", 1099511627776.0},
    {"tib", 1099511627776.0},
    {"p", 1e15},
    {"pb", 1e15},
    {"pi", 1125899906842624.0},
    {"pib", 1125899906842624.0},
    {"e", 1e18},
    {"eb", 1e18},
    {"ei", 1152921504606846976.0},
    {"eib", 1152921504606846976.0},
};

}  // namespace

utils::Result<std::uint64_t> ParseByteSize(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                               text[end] == '.' || text[end] == ',')) {
    ++end;
  }
  std::string number;
  for (char c : text.substr(0, end)) {
    if (c != ',') number.push_back(c);
  }
  auto value = ParseFloat(number);
  if (!value) return utils::Unexpected(value.error());

  const std::string unit = ToLowerAscii(TrimSpace(text.substr(end)));
  const SizeUnit* found = nullptr;
  for (const auto& u : kSizeUnits) {
    if (u.name == unit) found = &u;
  }
  if (found == nullptr) return utils::MakeError("unhandled size name: {}", unit);

  double product = *value * found->multiplier;
  if (product >= 18446744073709551616.0) return utils::MakeError("too large: {}", text);
  return static_cast<std::uint64_t>(std::trunc(product));
}

}  // namespace text
