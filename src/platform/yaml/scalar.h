// Resolving scalars to the YAML types they stand for, and reading their values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/yaml/node.h"

namespace yaml {

// ScalarType is the type a scalar resolves to under the rules of YAML 1.1,
// which operators' configuration files are written in.
enum class ScalarType { kNull, kBool, kInt, kFloat, kString };

// Returns the type of `node`: a null node is kNull, a quoted or block scalar
// (or one tagged !!str) is kString, and a plain scalar is typed by its text.
// Collections are not scalars; passing one returns kString.
ScalarType Resolve(const Node& node);

// Returns the tag that type errors name: the explicit tag when one was
// written, else the resolved one ("!!int", "!!seq", "!!map", ...).
std::string ResolvedTag(const Node& node);

// Reads a YAML 1.1 boolean word (yes, On, FALSE, n, ...); nullopt otherwise.
std::optional<bool> ParseBool(std::string_view text);

// IntText is a YAML integer as written: sign and magnitude, so that values
// beyond the signed range are still recognised as integers.
struct IntText {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool overflow = false;  // magnitude beyond 64 bits

  // Returns the value when it fits a signed 64-bit integer.
  std::optional<std::int64_t> ToInt64() const;
};

// Reads a YAML integer: an optional sign, then decimal digits, "0x" and hex
// digits, "0o" or a leading "0" and octal digits, or "0b" and binary digits;
// underscores are ignored. Returns nullopt for any other text.
std::optional<IntText> ParseInt(std::string_view text);

// Reads a YAML float: decimal digits with an optional fraction and exponent,
// or one of the words .inf, -.inf, .nan in their usual spellings. Values
// beyond the double range become infinities.
std::optional<double> ParseFloat(std::string_view text);

// Returns the float truncated toward zero when the result fits a signed
// 64-bit integer.
std::optional<std::int64_t> TruncateToInt64(double value);

}  // namespace yaml
