/*
 * Builds one error text from a count line and one bulleted line per message, in the order given.
 */
#include "platform/prom/multi_error.h"

#include <fmt/format.h>

namespace prom {

utils::Error JoinErrors(const std::vector<std::string>& messages) {
  std::string text = fmt::format("{} error(s) occurred:", messages.size());
  for (const auto& message : messages) {
    text += "\n* ";
    text += message;
  }
  return utils::Error(std::move(text));
}

}  // namespace prom
