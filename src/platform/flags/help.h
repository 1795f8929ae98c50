// The help listing: short and long forms, and the width they are wrapped to.
#pragma once

#include <string>
#include <string_view>

#include "platform/flags/option_set.h"

namespace flags {

// Returns the help for `app`: the usage line, an empty line, "Flags:", one
// row per visible option in declaration order and an empty line. Help
// texts form a second column wrapped to `width` characters.
std::string Help(const OptionSet &options, std::string_view app, int width);

// Returns the help in the same layout with the hidden options listed too.
std::string LongHelp(const OptionSet &options, std::string_view app, int width);

// Returns the first column of an option's row, as in "-c, --config=\"/x\""
// or "    --insecure"; `pad_alias` adds the four spaces that align an option
// without an alias with those that have one.
std::string FlagColumn(const Option &option, bool pad_alias);

// Returns the width to wrap help to: the integer in COLUMNS when it holds
// one, else the terminal width of `fd`, else 80.
int OutputWidth(int fd);

}  // namespace flags
