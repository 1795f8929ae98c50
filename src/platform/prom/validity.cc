#include "platform/prom/validity.h"

namespace prom {

bool IsValidLegacyName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

bool IsValidLegacyLabelName(std::string_view name) {
  return IsValidLegacyName(name) && name.find(':') == std::string_view::npos;
}

bool IsValidMetricName(std::string_view name) { return !name.empty() && IsValidUtf8(name); }

bool IsValidLabelName(std::string_view name) {
  return !name.empty() && !name.starts_with("__") && IsValidUtf8(name);
}

}  // namespace prom
