#include "platform/text/number.h"

#include <cerrno>
#include <charconv>
#include <cmath>

namespace text {

utils::Result<double> ParseFloat(std::string_view text) {
  // from_chars does not take a leading '+', but operators write one.
  std::string_view body = text;
  bool plus = false;
  if (!body.empty() && body.front() == '+') {
    plus = true;
    body.remove_prefix(1);
  }
  if (body.empty() || (plus && body.front() == '-')) {
    return utils::MakeError("invalid number \"{}\"", text);
  }
  // Only plain decimal notation is a number here: no "inf", "nan" or hex forms.
  for (char c : body) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
    if (!ok) return utils::MakeError("invalid number \"{}\"", text);
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Underflow to zero is still a number; only overflow is out of range.
    bool tiny = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if ((body[i] == 'e' || body[i] == 'E') && i + 1 < body.size() && body[i + 1] == '-') tiny = true;
    }
    if (tiny && ptr == body.data() + body.size()) return body.front() == '-' ? -0.0 : 0.0;
    return utils::MakeError("number out of range \"{}\"", text);
  }
  if (ec != std::errc() || ptr != body.data() + body.size()) {
    return utils::MakeError("invalid number \"{}\"", text);
  }
  if (!std::isfinite(value)) return utils::MakeError("number out of range \"{}\"", text);
  return value;
}

}  // namespace text
