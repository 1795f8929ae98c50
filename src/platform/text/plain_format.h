// PlainFormatTo: fmt's formatting, quicker for messages whose fields are all "{}".
#pragma once

#include <fmt/format.h>

namespace text {

// Appends `format` formatted with `args` to `out`, exactly as
// fmt::vformat_to does. A format whose fields are all "{}" over integers
// and strings is written without fmt's parser, which costs more than the
// writing for a short log message; anything else (a width or precision,
// an index, an escaped brace, a number with a fraction, a type of its own,
// a message of more than 256 bytes) goes to fmt.
void PlainFormatTo(fmt::memory_buffer& out, fmt::string_view format, fmt::format_args args);

}  // namespace text
