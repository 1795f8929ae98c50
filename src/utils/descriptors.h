// GuardStandardDescriptors: keeps descriptors 0, 1 and 2 from being taken by files of our own.
#pragma once

namespace utils {

// Opens the null device on each of the descriptors 0, 1 and 2 that is
// closed, so that no later open lands there and receives what is written
// to standard output or error. Call it first thing in the process. A
// failure to open the null device leaves that descriptor closed.
void GuardStandardDescriptors();

}  // namespace utils
