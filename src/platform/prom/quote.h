// Quoting of texts for error messages, in double quotes with escapes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace prom {

// Returns `text` in double quotes with quotes and backslashes escaped,
// control characters as \n, \t, ... or \xNN, and bytes that are not valid
// UTF-8 as \xNN, so any text reads back unambiguously in a message.
std::string Quote(std::string_view text);

// Returns the texts quoted one by one, separated by single blanks and
// enclosed in square brackets: ["a" "b"].
std::string QuoteList(const std::vector<std::string>& texts);

}  // namespace prom
