#include "platform/flags/completion.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace flags {
namespace {

// Returns `text` as one word for sh-like shells.
std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Returns a shell identifier derived from the application name.
std::string identifier(std::string_view app) {
  std::string out;
  for (char c : app) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += ok ? c : '_';
  }
  return out;
}

// Returns the option that `word` names exactly as typed ("--name" or "-c"), or
// nullptr.
const Option *named(const OptionSet &options, std::string_view word) {
  if (word.starts_with("--")) return options.Find(word.substr(2));
  if (word.size() == 2 && word[0] == '-') return options.FindAlias(word[1]);
  return nullptr;
}

// Escapes a description for the bracketed part of a zsh _arguments entry.
std::string zshDescription(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string BashScript(const OptionSet &options, std::string_view app) {
  std::string words;
  std::string value_options;
  for (const Option &option : options.options()) {
    if (option.hidden()) continue;
    if (!words.empty()) words += ' ';
    words += "--" + option.name();
    if (!option.takes_value()) continue;
    if (!value_options.empty()) value_options += '|';
    value_options += shellQuote("--" + option.name());
    if (auto alias = option.alias()) value_options += '|' + shellQuote(fmt::format("-{}", *alias));
  }
  std::string function = "_" + identifier(app) + "_completion";
  std::string script = fmt::format(
      "# bash completion for {0}; load it with: source <({0} "
      "--completion-script-bash)\n"
      "{1}() {{\n"
      "  local cur=\"${{COMP_WORDS[COMP_CWORD]}}\"\n"
      "  local prev=\"\"\n"
      "  if (( COMP_CWORD > 0 )); then "
      "prev=\"${{COMP_WORDS[COMP_CWORD-1]}}\"; fi\n",
      app, function);
  if (!value_options.empty()) {
    script += fmt::format(
        "  case \"$prev\" in\n"
        "    {}) COMPREPLY=(); return 0 ;;\n"
        "  esac\n",
        value_options);
  }
  script += fmt::format(
      "  COMPREPLY=( $(compgen -W {} -- \"$cur\") )\n"
      "}}\n"
      "complete -o default -F {} {}\n",
      shellQuote(words), function, shellQuote(app));
  return script;
}

std::string ZshScript(const OptionSet &options, std::string_view app) {
  std::string function = "_" + identifier(app);
  std::string script = fmt::format("#compdef {}\n\n{}() {{\n  _arguments", app, function);
  for (const Option &option : options.options()) {
    if (option.hidden()) continue;
    std::string description = shellQuote("[" + zshDescription(option.help()) + "]");
    std::string action;
    if (option.takes_value()) {
      action = shellQuote(
          fmt::format(":{}:{}", option.name(), option.kind() == Kind::kText ? "_files" : " "));
    }
    std::string long_form = "--" + option.name() + (option.takes_value() ? "=" : "");
    if (auto alias = option.alias()) {
      std::string short_form = fmt::format("-{}{}", *alias, option.takes_value() ? "+" : "");
      script += fmt::format(" \\\n    {}{{{},{}}}{}{}",
                            shellQuote(fmt::format("(-{} --{})", *alias, option.name())),
                            short_form, long_form, description, action);
    } else {
      script += fmt::format(" \\\n    {}{}{}", shellQuote(long_form), description, action);
    }
  }
  script += fmt::format(
      "\n}}\n\n"
      "if [[ \"$funcstack[1]\" = \"{0}\" ]]; then\n"
      "  {0} \"$@\"\n"
      "else\n"
      "  compdef {0} {1}\n"
      "fi\n",
      function, shellQuote(app));
  return script;
}

std::vector<std::string> Candidates(const OptionSet &options,
                                    const std::vector<std::string> &args) {
  std::string_view last = args.empty() ? std::string_view() : std::string_view(args.back());
  if (args.size() >= 2) {
    const Option *previous = named(options, args[args.size() - 2]);
    if (previous != nullptr && previous->takes_value()) return {};
  }
  if (!last.empty() && !last.starts_with('-')) return {};
  if (last.starts_with("--") && last.find('=') != std::string_view::npos) return {};
  std::unordered_set<const Option *> given;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    std::string_view word = args[i];
    word = word.substr(0, word.find('='));
    if (const Option *option = named(options, word)) given.insert(option);
  }
  std::vector<std::string> out;
  for (const Option &option : options.options()) {
    std::string word = "--" + option.name();
    if (option.hidden() || given.contains(&option) || !word.starts_with(last)) continue;
    out.push_back(std::move(word));
  }
  return out;
}

}  // namespace flags
