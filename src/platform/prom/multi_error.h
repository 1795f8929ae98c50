// Joining of several failures into one error text.
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace prom {

// Returns one error that lists every message:
// "2 error(s) occurred:\n* first\n* second". Scrapers and people read the
// same form whether one or many checks failed.
utils::Error JoinErrors(const std::vector<std::string>& messages);

}  // namespace prom
