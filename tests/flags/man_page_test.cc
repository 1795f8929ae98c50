#include "platform/flags/man_page.h"

#include <fstream>
#include <regex>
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

TEST(ManPage, PutsTheDescriptionBeforeTheOptionsAndOtherSectionsAfter) {
  OptionSet set;
  set.AddManSection({"SIGNALS", {}, {{"SIGHUP", "Reload.\n.not a request"}}});
  set.AddManSection({"DESCRIPTION", {"First -- paragraph.", "'Second' one."}, {}});
  const std::string page = ManPage(set, "app");
  EXPECT_TRUE(
      page.starts_with(".TH app 1\n.SH NAME\napp\n.SH SYNOPSIS\n.B app\n[<flags>]\n"
                       ".SH DESCRIPTION\nFirst \\-\\- paragraph.\n.PP\n\\&'Second' one.\n"
                       ".SH OPTIONS\n"))
      << page;
  EXPECT_TRUE(page.ends_with(
      ".TP\n\\fB\\-\\-completion\\-script\\-zsh\\fR\nGenerate completion script for ZSH.\n"
      ".SH SIGNALS\n.TP\n\\fBSIGHUP\\fR\nReload.\n\\&.not a request\n"))
      << page;
}

TEST(ManPage, ListsTheServiceHiddenOptions) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  std::string page = ManPage(options, "echolark");
  for (const char *name : {"\\-\\-version", "\\-\\-idle_timeout=", "\\-\\-use_ratelimit"}) {
    EXPECT_NE(page.find(std::string("\\fB") + name), std::string::npos) << name;
  }
}

TEST(ManPage, DescribesTheServiceEveryKeyOfTheExampleAndTheSignals) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  const std::string page = ManPage(options, "echolark");
  for (const char *section : {".SH DESCRIPTION\n", ".SH CONFIGURATION\n", ".SH SIGNALS\n"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  EXPECT_LT(page.find(".SH DESCRIPTION"), page.find(".SH OPTIONS"));
  for (const char *signal : {"\\fBSIGTERM, SIGINT\\fR", "\\fBSIGHUP\\fR"}) {
    EXPECT_NE(page.find(signal), std::string::npos) << signal;
  }
  // Every key the documented example file names, commented-out ones too.
  std::ifstream example(ECHOLARK_TESTDATA "/../../examples/echolark.yaml");
  ASSERT_TRUE(example);
  const std::regex top("^#? ?([A-Za-z_]+):.*"), nested("^  #? ?([a-z_]+):.*");
  std::string section;
  int keys = 0;
  for (std::string line; std::getline(example, line);) {
    std::smatch match;
    std::string key;
    if (std::regex_match(line, match, top)) {
      section = match[1];
      key = section;
    } else if (std::regex_match(line, match, nested) && section == "log") {
      key = "log." + match[1].str();
    }
    if (key.empty() || key == "log") continue;
    ++keys;
    EXPECT_NE(page.find("\\fB" + key), std::string::npos) << key;
  }
  EXPECT_GE(keys, 12);
}

}  // namespace
}  // namespace flags
