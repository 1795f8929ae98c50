// The option parser's interface for a program: declaring options, the
// process-wide set, Parse.
#pragma once

#include "platform/flags/option.h"      // IWYU pragma: export
#include "platform/flags/option_set.h"  // IWYU pragma: export
#include "platform/flags/parse.h"       // IWYU pragma: export
