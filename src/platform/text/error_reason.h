// The reason a system error gives, as messages here write it.
#pragma once

#include <string>

namespace text {

// Returns the system's message for the errno value `error_number` starting
// in lower case, so that every failure reads alike after its operation and
// object: "open /x: no such file or directory". A message whose first word
// is an acronym keeps it ("RPC struct is bad").
std::string ErrorReason(int error_number);

// Returns `message`, a system's message from elsewhere (an error code's),
// with its first letter lower-cased as ErrorReason lower-cases it.
std::string ErrorReason(std::string message);

}  // namespace text
