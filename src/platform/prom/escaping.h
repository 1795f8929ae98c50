// Name escaping schemes: how names outside the legacy character set are exposed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace prom {

// The schemes a scraper may ask for with the "escaping" parameter.
enum class EscapingScheme { kAllowUtf8, kUnderscores, kDots, kValues };

// Returns the parameter value that names `scheme`: "allow-utf-8",
// "underscores", "dots" or "values".
std::string_view EscapingSchemeName(EscapingScheme scheme);

// Returns the scheme that `name` names, or nothing for any other text.
std::optional<EscapingScheme> ParseEscapingScheme(std::string_view name);

// Returns `name` escaped by `scheme`:
//   allow-utf-8  unchanged;
//   underscores  unchanged when legacy-valid, else every character outside
//                the legacy set becomes "_";
//   dots         "_" becomes "__", "." becomes "_dot_", any other character
//                outside the legacy set "__" (legacy-valid names too);
//   values       unchanged when legacy-valid, else "U__" followed by the
//                name with "_" as "__" and other characters outside the
//                legacy set as "_<hex code point>_".
// A digit is in the legacy set except as the first character.
std::string EscapeName(std::string_view name, EscapingScheme scheme);

// Returns the name an exposition writes for `name`: legacy-valid names are
// left alone under every scheme, others are escaped by `scheme`.
std::string ExposedName(std::string_view name, EscapingScheme scheme);

}  // namespace prom
