// Shell completion: bash and zsh scripts, and candidates for given arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/flags/option_set.h"

namespace flags {

// Returns a bash script that completes the visible options of `app` when
// sourced; a word after an option that takes a value falls back to
// bash's default (file name) completion.
std::string BashScript(const OptionSet &options, std::string_view app);

// Returns a zsh completion function for `app`, usable from fpath (as
// "_<app>") or sourced after compinit.
std::string ZshScript(const OptionSet &options, std::string_view app);

// Returns the words that may complete the last of `args` (the arguments
// typed so far, the word being completed last): the long forms of visible
// options not given yet that begin with it, or nothing where a value is due.
std::vector<std::string> Candidates(const OptionSet &options, const std::vector<std::string> &args);

}  // namespace flags
