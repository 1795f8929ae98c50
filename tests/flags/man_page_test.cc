#include "platform/flags/man_page.h"

#include <string>

#include <gtest/gtest.h>

#include "server/options.h"

namespace flags {
namespace {

TEST(ManPage, ListsEveryOptionHiddenOnesIncluded) {
  OptionSet set;
  set.Flag("strict", "Fail on any problem.").Hidden().Switch();
  set.Flag("path", "Where .files go").Short('p').Default("/x").Text();
  set.SetVersion("app version 1");
  EXPECT_EQ(
      ManPage(set, "app"),
      ".TH app 1\n.SH NAME\napp\n.SH SYNOPSIS\n.B app\n[<flags>]\n.SH OPTIONS\n"
      ".TP\n\\fB\\-\\-help\\fR\n"
      "Show context\\-sensitive help (also try \\-\\-help\\-long and \\-\\-help\\-man).\n"
      ".TP\n\\fB\\-\\-help\\-long\\fR\nGenerate long help.\n"
      ".TP\n\\fB\\-\\-help\\-man\\fR\nGenerate a man page.\n"
      ".TP\n\\fB\\-\\-completion\\-bash\\fR\nOutput possible completions for the given args.\n"
      ".TP\n\\fB\\-\\-completion\\-script\\-bash\\fR\nGenerate completion script for bash.\n"
      ".TP\n\\fB\\-\\-completion\\-script\\-zsh\\fR\nGenerate completion script for ZSH.\n"
      ".TP\n\\fB\\-\\-strict\\fR\nFail on any problem.\n"
      ".TP\n\\fB\\-p, \\-\\-path=\"/x\"\\fR\nWhere .files go\n"
      ".TP\n\\fB\\-\\-version\\fR\nShow application version.\n");
}

TEST(ManPage, ListsTheServiceHiddenOptions) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  std::string page = ManPage(options, "echolark");
  for (const char *name : {"\\-\\-version", "\\-\\-idle_timeout=", "\\-\\-use_ratelimit"}) {
    EXPECT_NE(page.find(std::string("\\fB") + name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace flags
