#include "platform/flags/parse.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/flags/completion.h"
#include "platform/flags/convert.h"
#include "platform/flags/help.h"
#include "platform/flags/man_page.h"
#include "platform/flags/split.h"

namespace flags {
namespace {

Outcome exitWith(int status, std::string out, std::string err) {
  Outcome outcome;
  outcome.exit_status = status;
  outcome.out = std::move(out);
  outcome.err = std::move(err);
  return outcome;
}

Outcome failure(std::string_view app, std::string_view message) {
  return exitWith(1, "", fmt::format("{}: error: {}, try --help\n", app, message));
}

// Removes "--completion-bash" from the options part of `args` and reports
// whether it was there. Completion runs on half-typed lines, so it is
// answered before splitting could reject them.
bool takeCompletionRequest(std::vector<std::string> &args) {
  std::string flag = "--" + std::string(kCompletionBash);
  bool found = false;
  for (auto it = args.begin(); it != args.end() && *it != "--";) {
    if (*it == flag) {
      it = args.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  return found;
}

}  // namespace

Outcome Evaluate(const OptionSet &options, std::string_view app, std::vector<std::string> args,
                 int width) {
  if (takeCompletionRequest(args)) {
    std::string words;
    for (const std::string &word : Candidates(options, args)) words += word + "\n";
    return exitWith(0, std::move(words), "");
  }
  auto given = Split(options, std::move(args));
  if (!given) return failure(app, given.error().message());

  auto requested = [&given](std::string_view name) {
    for (const Given &g : *given) {
      if (g.option->name() == name) return !g.negated;
    }
    return false;
  };
  if (requested(kHelp)) return exitWith(0, "", Help(options, app, width));
  if (requested(kHelpLong)) return exitWith(0, LongHelp(options, app, width), "");
  if (requested(kHelpMan)) return exitWith(0, ManPage(options, app), "");
  if (requested(kCompletionScriptBash)) {
    return exitWith(0, BashScript(options, app), "");
  }
  if (requested(kCompletionScriptZsh)) {
    return exitWith(0, ZshScript(options, app), "");
  }
  if (options.version() && requested(kVersion)) {
    return exitWith(0, *options.version() + "\n", "");
  }

  Outcome outcome;
  for (const Option &option : options.options()) {
    const Given *found = nullptr;
    for (const Given &g : *given) {
      if (g.option == &option) found = &g;
    }
    if (found != nullptr && !option.takes_value()) {
      outcome.values.emplace(option.name(), !found->negated);
      continue;
    }
    auto value = Convert(option, found != nullptr ? found->value : option.default_text());
    if (!value) return failure(app, value.error().message());
    outcome.values.emplace(option.name(), std::move(*value));
  }
  return outcome;
}

void Store(const OptionSet &options, const Outcome &outcome) {
  for (const auto &[name, value] : outcome.values) {
    if (const Option *option = options.Find(name)) option->Store(value);
  }
}

std::string AppName(std::string_view argv0) {
  std::size_t slash = argv0.rfind('/');
  return std::string(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
}

OptionSet &CommandLine() {
  // Never destroyed: modules keep references to their options for the
  // life of the process.
  static auto *options = new OptionSet();
  return *options;
}

void Parse(int argc, char **argv) {
  std::string app = AppName(argc > 0 ? argv[0] : "");
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  OptionSet &options = CommandLine();
  Outcome outcome = Evaluate(options, app, std::move(args), OutputWidth(STDERR_FILENO));
  if (!outcome.exit_status) {
    Store(options, outcome);
    return;
  }
  std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
  std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(*outcome.exit_status);
}

}  // namespace flags
