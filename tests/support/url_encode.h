// Percent-encoding of text for a URL's query.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Returns `text` percent-encoded for a URL's query: everything but letters,
// digits and "-_.~".
std::string UrlEncode(std::string_view text);

}  // namespace support
