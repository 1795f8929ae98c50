#include "platform/flags/help.h"

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/flags/parse.h"
#include "server/options.h"

namespace flags {
namespace {

TEST(Help, LaysOutTwoColumnsAt80) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  // The config row's first column passes 30 characters, so its help text
  // moves to the next line; the gap after the first column stays.
  EXPECT_EQ(Help(options, "echolark", 80),
            "usage: echolark [<flags>]\n"
            "\n"
            "Flags:\n"
            "  -h, --help                    Show context-sensitive help (also try\n"
            "                                --help-long and --help-man).\n"
            "  -s, --scrape_uri=SCRAPE_URI   Scrape URI\n"
            "      --insecure                Ignore server certificate if using "
            "https,\n"
            "                                Default: false.\n"
            "  -c, --config=\"/etc/marl-exporter/echolark.yaml\"  \n"
            "                                Configuration file\n"
            "      --rate_limit_interval=1s  rate limit interval\n"
            "      --rate_limit_size=100     rate limit size\n"
            "      --use_ratelimit           use rate limit\n"
            "      --web_config_file=WEB_CONFIG_FILE  \n"
            "                                Web configuration file: TLS and basic\n"
            "                                authentication\n"
            "\n");
}

TEST(Help, WrapsToANarrowWidth) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  EXPECT_EQ(Help(options, "echolark", 50),
            "usage: echolark [<flags>]\n"
            "\n"
            "Flags:\n"
            "  -h, --help                    Show\n"
            "                                context-sensitive\n"
            "                                help (also try\n"
            "                                --help-long and\n"
            "                                --help-man).\n"
            "  -s, --scrape_uri=SCRAPE_URI   Scrape URI\n"
            "      --insecure                Ignore server\n"
            "                                certificate if\n"
            "                                using https,\n"
            "                                Default: false.\n"
            "  -c, --config=\"/etc/marl-exporter/echolark.yaml\"  \n"
            "                                Configuration file\n"
            "      --rate_limit_interval=1s  rate limit\n"
            "                                interval\n"
            "      --rate_limit_size=100     rate limit size\n"
            "      --use_ratelimit           use rate limit\n"
            "      --web_config_file=WEB_CONFIG_FILE  \n"
            "                                Web configuration\n"
            "                                file: TLS and\n"
            "                                basic\n"
            "                                authentication\n"
            "\n");
}

TEST(Help, OmitsAliasPaddingWhenNoOptionHasAnAlias) {
  OptionSet set;
  set.Flag("name", "").Text();
  EXPECT_EQ(Help(set, "app", 80),
            "usage: app [<flags>]\n"
            "\n"
            "Flags:\n"
            "  --help       Show context-sensitive help (also try --help-long and\n"
            "               --help-man).\n"
            "  --name=NAME  \n"
            "\n");
}

TEST(Help, LongFormListsHiddenOptions) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  std::string help = LongHelp(options, "echolark", 80);
  for (const char *name :
       {"--help-long", "--help-man", "--completion-bash", "--completion-script-bash",
        "--completion-script-zsh", "--version", "--use_ratelimit", "--idle_timeout"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(Help(options, "echolark", 80).find("--help-man "), std::string::npos);
  EXPECT_EQ(Help(options, "echolark", 80).find("--idle_timeout"), std::string::npos);
  EXPECT_EQ(Help(options, "echolark", 80).find("--version"), std::string::npos);
}

TEST(OutputWidth, ReadsColumnsWhenItHoldsAnInteger) {
  static const struct {
    const char *columns;
    int width;
  } cases[] = {{"120", 120}, {"+60", 60}, {"abc", 80}, {"12x", 80}, {"", 80}};
  for (const auto &c : cases) {
    ::setenv("COLUMNS", c.columns, 1);
    // A descriptor that is no terminal leaves the default when COLUMNS does not
    // decide.
    EXPECT_EQ(OutputWidth(-1), c.width) << c.columns;
  }
  ::unsetenv("COLUMNS");
  EXPECT_EQ(OutputWidth(-1), 80);
}

}  // namespace
}  // namespace flags
