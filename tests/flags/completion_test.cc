#include "platform/flags/completion.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "echolark_options.h"

namespace flags {
namespace {

// Runs `script` with `shell` and returns its standard output.
std::string runShell(const std::string &shell, const std::string &script) {
  std::string path =
      ::testing::TempDir() + "flags_completion_" + std::to_string(::getpid());
  std::ofstream(path) << script;
  std::string command = shell + " " + path + " 2>&1";
  std::string output;
  if (FILE *pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      output.append(buffer, n);
    ::pclose(pipe);
  }
  std::remove(path.c_str());
  return output;
}

TEST(BashScript, CompletesOptionNamesWhenSourced) {
  flags_test::ServiceOptions o;
  std::string script = BashScript(o.set, "echolark");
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
  if (::access("/usr/bin/zsh", X_OK) != 0)
    GTEST_SKIP() << "zsh is not installed";
  flags_test::ServiceOptions o;
  std::string script = ZshScript(o.set, "echolark");
  std::string driver = "autoload -Uz compinit && compinit -u -D\n" + script +
                       "print -r -- ${_comps[echolark]}\n";
  EXPECT_EQ(runShell("zsh -f", driver), "_echolark\n");
}

TEST(Candidates, CompletesOptionsNotGivenYet) {
  flags_test::ServiceOptions o;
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
       {"--help", "--scrape_uri", "--insecure", "--config",
        "--rate_limit_interval", "--rate_limit_size", "--use_ratelimit"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Candidates(o.set, c.args), c.words)
        << ::testing::PrintToString(c.args);
  }
}

} // namespace
} // namespace flags
