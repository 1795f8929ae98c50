// Search-path lookup of a program name, refusing matches through relative entries.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace process {

// Returns the path of the program `name`, searched in the colon-separated
// directory list `path_list` (the value of PATH). A name holding a "/" is
// taken as it is, without a search. The first executable regular file found
// ends the search; when it was found through a relative entry ("." , an
// empty entry or any other relative directory), the lookup fails rather than
// run a program chosen by the working directory. Fails as well when no entry
// holds the program. Reads the file system afresh on every call.
[[nodiscard]] utils::Result<std::string> LookPath(std::string_view name,
                                                  std::string_view path_list);

// Returns LookPath over the process's current PATH (unset PATH: no entries).
[[nodiscard]] utils::Result<std::string> LookPath(std::string_view name);

}  // namespace process
