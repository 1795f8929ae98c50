#include "platform/flags/option_set.h"

#include <string>
#include <utility>

namespace flags {

OptionSet::OptionSet() {
  Flag(kHelp, "Show context-sensitive help (also try --help-long and --help-man).").Switch();
  Flag(kHelpLong, "Generate long help.").Hidden().Switch();
  Flag(kHelpMan, "Generate a man page.").Hidden().Switch();
  Flag(kCompletionBash, "Output possible completions for the given args.").Hidden().Switch();
  Flag(kCompletionScriptBash, "Generate completion script for bash.").Hidden().Switch();
  Flag(kCompletionScriptZsh, "Generate completion script for ZSH.").Hidden().Switch();
}

Option &OptionSet::Flag(std::string_view name, std::string_view help) {
  if (Option *existing = Find(name)) return *existing;
  return options_.emplace_back(std::string(name), std::string(help));
}

void OptionSet::SetVersion(std::string text) {
  Flag(kVersion, "Show application version.").Hidden().Switch();
  version_ = std::move(text);
}

void OptionSet::AddManSection(ManSection section) { man_sections_.push_back(std::move(section)); }

const Option *OptionSet::Find(std::string_view name) const {
  for (const Option &option : options_) {
    if (option.name() == name) return &option;
  }
  return nullptr;
}

Option *OptionSet::Find(std::string_view name) {
  return const_cast<Option *>(static_cast<const OptionSet *>(this)->Find(name));
}

const Option *OptionSet::FindAlias(char alias) const {
  for (const Option &option : options_) {
    if (option.alias() == alias) return &option;
  }
  return nullptr;
}

}  // namespace flags
