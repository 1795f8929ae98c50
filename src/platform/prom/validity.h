// Validity tests of the data model: UTF-8 text, metric names and label names.
#pragma once

#include <string_view>

#include "platform/text/utf8.h"

namespace prom {

// Returns true when `text` is well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence.
using text::IsValidUtf8;

// Returns true when `name` matches [a-zA-Z_:][a-zA-Z0-9_:]*, the names that
// every exposition format can carry without quoting or escaping.
bool IsValidLegacyName(std::string_view name);

// Returns true when `name` matches [a-zA-Z_][a-zA-Z0-9_]*, the label names
// that every exposition format and every Prometheus can carry.
bool IsValidLegacyLabelName(std::string_view name);

// Returns true when `name` can name a metric: any non-empty UTF-8 text.
bool IsValidMetricName(std::string_view name);

// Returns true when `name` can name a label: non-empty UTF-8 text that does
// not begin with "__", which the data model keeps for its own labels.
bool IsValidLabelName(std::string_view name);

}  // namespace prom
