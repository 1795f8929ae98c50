#include "platform/flags/completion.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/options.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace flags {
namespace {

// Runs `script` with `shell` and returns its standard output and error.
std::string runShell(const std::string &shell, const std::string &script) {
  support::TempDir dir;
  support::WriteFile(dir / "script", script);
  return support::RunShell(shell + " " + (dir / "script"), "").out;
}

TEST(BashScript, CompletesOptionNamesWhenSourced) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  std::string script = BashScript(options, "echolark");
  // Each line calls the completion function for one command line, the last
  // word being completed, and prints the replies on one line.
  std::string driver = script + R"(
complete_line() {
  COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMPREPLY=()
  _echolark_completion
  echo "${COMPREPLY[*]}"
}
complete_line echolark --rate
complete_line echolark --ins
complete_line echolark -c ""
complete_line echolark --help-
complete -p echolark
)";
  EXPECT_EQ(runShell("bash", driver),
            "--rate_limit_interval --rate_limit_size\n"
            "--insecure\n"
            "\n"
            "\n"
            "complete -o default -F _echolark_completion echolark\n");
}

TEST(ZshScript, LoadsInZsh) {
  if (::access("/usr/bin/zsh", X_OK) != 0) GTEST_SKIP() << "zsh is not installed";
  OptionSet options;
  server::RegisterServiceOptions(options);
  std::string script = ZshScript(options, "echolark");
  std::string driver =
      "autoload -Uz compinit && compinit -u -D\n" + script + "print -r -- ${_comps[echolark]}\n";
  EXPECT_EQ(runShell("zsh -f", driver), "_echolark\n");
}

TEST(Candidates, CompletesOptionsNotGivenYet) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  static const struct {
    std::vector<std::string> args;
    std::vector<std::string> words;
  } cases[] = {
      {{"--s"}, {"--scrape_uri"}},
      {{"--insecure", "--i"}, {}},
      {{"-c", "/x", "--c"}, {}},
      {{"--config"}, {"--config"}},
      {{"--config", ""}, {}},
      {{"--config=/x", "--use"}, {"--use_ratelimit"}},
      {{"positional"}, {}},
      {{"--help-"}, {}},
      {{""},
       {"--help", "--scrape_uri", "--insecure", "--config", "--rate_limit_interval",
        "--rate_limit_size", "--use_ratelimit", "--web_config_file"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Candidates(options, c.args), c.words) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace flags
