// Quoting of texts for messages: double quotes, escapes, nothing invisible.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

// How a quoted text writes the control characters that have a short escape:
// as \a \b \f \n \r \t \v, or as \x07 ... \x0b like every other control.
enum class ControlEscapes { kShort, kHex };

// Appends `text` to `out` in double quotes, so that any text reads back
// unambiguously on one line: quotes and backslashes are escaped, control
// characters written as ControlEscapes says (other controls and DEL as
// \xNN), bytes that are not valid UTF-8 as \xNN, and characters that would
// be invisible or misleading (C1 controls, the many spaces other than the
// blank, zero-width and direction marks, the byte-order mark) as \uNNNN.
// Every other character is kept as it is.
void AppendQuoted(std::string& out, std::string_view text,
                  ControlEscapes controls = ControlEscapes::kShort);

// Returns `text` quoted as AppendQuoted quotes it.
std::string Quote(std::string_view text, ControlEscapes controls = ControlEscapes::kShort);

// Returns the texts quoted one by one, separated by single blanks and
// enclosed in square brackets: ["a" "b"].
std::string QuoteList(const std::vector<std::string>& texts);

// Returns `text` escaped as Quote escapes it, but without the enclosing
// quotes and with quotes and backslashes left alone, so that a message from
// elsewhere stays on one line inside another.
std::string EscapeControls(std::string_view text);

}  // namespace text
