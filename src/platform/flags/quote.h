// Double-quoted rendering of texts for messages.
#pragma once

#include <string>
#include <string_view>

namespace flags {

// Returns `text` in double quotes with quotes, backslashes and control
// characters escaped (\n, \t, ... or \xHH), so any argument prints on one line.
std::string Quote(std::string_view text);

// Returns `text` with control characters escaped as Quote does, leaving
// quotes and backslashes alone, so a message from elsewhere stays one line.
std::string EscapeControls(std::string_view text);

} // namespace flags
