// The manual page generated from the declared options.
#pragma once

#include <string>
#include <string_view>

#include "platform/flags/option_set.h"

namespace flags {

// Returns a troff manual page (section 1) for `app` listing every option,
// hidden ones included, in declaration order, with the sections the
// program added (OptionSet::AddManSection).
std::string ManPage(const OptionSet &options, std::string_view app);

}  // namespace flags
