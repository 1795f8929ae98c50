// The ordered set of declared options that one command line is parsed against.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/flags/option.h"

namespace flags {

// Long names of the parser's own options, declared by every new OptionSet
// in this order before any other option.
inline constexpr std::string_view kHelp = "help";
inline constexpr std::string_view kHelpLong = "help-long";
inline constexpr std::string_view kHelpMan = "help-man";
inline constexpr std::string_view kCompletionBash = "completion-bash";
inline constexpr std::string_view kCompletionScriptBash = "completion-script-bash";
inline constexpr std::string_view kCompletionScriptZsh = "completion-script-zsh";
// Long name of the hidden switch that SetVersion declares.
inline constexpr std::string_view kVersion = "version";

// ManSection is a section of the manual page that the program describes
// itself: paragraphs, then entries, each a term (set in bold) and its text.
// Texts are plain; the manual page escapes them.
struct ManSection {
  std::string title;  // in capitals, "SIGNALS"
  std::vector<std::string> paragraphs;
  std::vector<std::pair<std::string, std::string>> entries;
};

// OptionSet holds options in declaration order, which is also the order of
// the help listing. Options live as long as the set and never move, so the
// references Flag returns stay valid. Not thread-safe.
class OptionSet {
 public:
  // Declares the help option and the hidden options of the parser itself.
  OptionSet();
  OptionSet(const OptionSet &) = delete;
  OptionSet &operator=(const OptionSet &) = delete;

  // Declares an option, or returns the existing declaration of `name` so
  // that a module may amend another's option (for example give it an alias).
  Option &Flag(std::string_view name, std::string_view help);

  // Declares the hidden switch "version" and keeps `text`, which the parse
  // answers it with. A second call keeps the declaration and replaces the text.
  void SetVersion(std::string text);

  // Adds a section to the manual page. A DESCRIPTION comes before the
  // options, as manual pages order them; any other section after the
  // options, in the order added.
  void AddManSection(ManSection section);

  // Returns the option with this long name or alias, or nullptr.
  const Option *Find(std::string_view name) const;
  Option *Find(std::string_view name);
  const Option *FindAlias(char alias) const;

  const std::deque<Option> &options() const { return options_; }
  const std::vector<ManSection> &man_sections() const { return man_sections_; }
  // Returns the text given to SetVersion; nullopt while it was never called,
  // when an option named "version" is no request of the parser.
  const std::optional<std::string> &version() const { return version_; }

 private:
  std::deque<Option> options_;
  std::optional<std::string> version_;
  std::vector<ManSection> man_sections_;
};

}  // namespace flags
