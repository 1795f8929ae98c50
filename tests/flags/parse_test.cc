#include "platform/flags/parse.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "exporter/options.h"
#include "platform/flags/help.h"
#include "server/options.h"

namespace flags {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

Outcome evaluate(const OptionSet &set, Args args) {
  return Evaluate(set, "echolark", std::move(args), 80);
}

// Writes `content` to a fresh file under the test's temporary directory and
// returns its path.
std::string writeFile(const std::string &name, const std::string &content) {
  std::string path = ::testing::TempDir() + "flags_" + std::to_string(::getpid()) + "_" + name;
  std::ofstream(path) << content;
  return path;
}

TEST(Evaluate, StoresGivenValuesAndDefaults) {
  static const struct {
    Args args;
    std::string config;
    std::chrono::nanoseconds interval;
    std::int64_t size;
    bool use_ratelimit;
    bool insecure;
    std::string scrape_uri;
  } cases[] = {
      {{}, "/etc/marl-exporter/echolark.yaml", 1s, 100, false, false, ""},
      {{"-c", "/etc/x.yaml"}, "/etc/x.yaml", 1s, 100, false, false, ""},
      {{"-c/etc/x.yaml"}, "/etc/x.yaml", 1s, 100, false, false, ""},
      {{"--config", "/etc/x.yaml"}, "/etc/x.yaml", 1s, 100, false, false, ""},
      {{"--config=/etc/x.yaml"}, "/etc/x.yaml", 1s, 100, false, false, ""},
      {{"-c=/etc/x.yaml"}, "=/etc/x.yaml", 1s, 100, false, false, ""},
      {{"--config="}, "", 1s, 100, false, false, ""},
      {{"--use_ratelimit"}, "/etc/marl-exporter/echolark.yaml", 1s, 100, true, false, ""},
      {{"--no-use_ratelimit"}, "/etc/marl-exporter/echolark.yaml", 1s, 100, false, false, ""},
      {{"--rate_limit_size=2.9"}, "/etc/marl-exporter/echolark.yaml", 1s, 2, false, false, ""},
      {{"--rate_limit_size", "1e3"},
       "/etc/marl-exporter/echolark.yaml",
       1s,
       1000,
       false,
       false,
       ""},
      {{"--rate_limit_size=-2.9"}, "/etc/marl-exporter/echolark.yaml", 1s, -2, false, false, ""},
      {{"--rate_limit_interval=1m30s"},
       "/etc/marl-exporter/echolark.yaml",
       90s,
       100,
       false,
       false,
       ""},
      {{"--rate_limit_interval=0"}, "/etc/marl-exporter/echolark.yaml", 0s, 100, false, false, ""},
      {{"-s", "http://h/x", "--insecure"},
       "/etc/marl-exporter/echolark.yaml",
       1s,
       100,
       false,
       true,
       "http://h/x"},
      {{"--"}, "/etc/marl-exporter/echolark.yaml", 1s, 100, false, false, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    OptionSet options;
    server::RegisterServiceOptions(options);
    Outcome outcome = evaluate(options, c.args);
    ASSERT_FALSE(outcome.exit_status) << outcome.err;
    Store(options, outcome);
    EXPECT_EQ(exporter::ConfigPath(), c.config);
    EXPECT_EQ(server::RateLimitInterval(), c.interval);
    EXPECT_EQ(server::RateLimitSize(), c.size);
    EXPECT_EQ(server::UseRateLimit(), c.use_ratelimit);
    EXPECT_EQ(config::Insecure(), c.insecure);
    EXPECT_EQ(config::ScrapeUri(), c.scrape_uri);
  }
}

TEST(Evaluate, ClustersSwitchAliases) {
  OptionSet set;
  bool a = false;
  std::string b;
  set.Flag("alpha", "").Short('a').Switch(&a);
  set.Flag("beta", "").Short('b').Text(&b);
  Outcome outcome = Evaluate(set, "app", {"-abvalue"}, 80);
  ASSERT_FALSE(outcome.exit_status) << outcome.err;
  Store(set, outcome);
  EXPECT_TRUE(a);
  EXPECT_EQ(b, "value");
}

TEST(Evaluate, RejectsBadCommandLines) {
  static const struct {
    Args args;
    std::string message;
  } errors[] = {
      {{"--use_ratelimit=true"}, "unexpected true"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"--bogus=1"}, "unknown long flag '--bogus'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-"}, "unknown short flag '-'"},
      {{"-\xc3\xa9"}, "unknown short flag '-\xc3\xa9'"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"--config", "--insecure"}, "expected argument for flag '--config'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"-c", "-s", "x"}, "expected argument for flag '-c'"},
      {{"--config", "--", "x"}, "expected argument for flag '--config'"},
      {{"--insecure", "--insecure"}, "flag 'insecure' cannot be repeated"},
      {{"-c", "a", "--config=b"}, "flag 'config' cannot be repeated"},
      {{"--use_ratelimit", "--no-use_ratelimit"}, "flag 'use_ratelimit' cannot be repeated"},
      // Splitting stops at the first problem, and repeats are judged after it.
      {{"--insecure", "--insecure", "--bogus"}, "unknown long flag '--bogus'"},
      {{"extra"}, "unexpected extra"},
      // The rest of "-sc" is the scrape URI's value, which leaves "x"
      // positional.
      {{"-sc", "x"}, "unexpected x"},
      {{"--", "--insecure"}, "unexpected --insecure"},
      {{"--", "@file"}, "unexpected @file"},
      {{"@"}, "expected @ file to expand arguments from"},
      {{"@/nonexistent/args"},
       "failed to open arguments file \"/nonexistent/args\": no such file or "
       "directory"},
      {{"@/"}, "failed to read arguments from \"/\": is a directory"},
      {{"@/dev/zero"}, "failed to read arguments from \"/dev/zero\": file larger than 8 MiB"},
      {{"--rate_limit_size=abc"},
       "invalid value \"abc\" for flag --rate_limit_size: \"abc\" is not a "
       "decimal number"},
      {{"--rate_limit_size=1e19"},
       "invalid value \"1e19\" for flag --rate_limit_size: \"1e19\" is outside "
       "the signed 64-bit "
       "integer range"},
      {{"--rate_limit_interval=3000000h"},
       "invalid value \"3000000h\" for flag --rate_limit_interval: duration "
       "out of range "
       "\"3000000h\""},
      {{"--rate_limit_interval=90"},
       "invalid value \"90\" for flag --rate_limit_interval: missing unit in "
       "duration \"90\""},
  };
  for (const auto &e : errors) {
    SCOPED_TRACE(::testing::PrintToString(e.args));
    OptionSet options;
    server::RegisterServiceOptions(options);
    Outcome outcome = evaluate(options, e.args);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.err, "echolark: error: " + e.message + ", try --help\n");
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(Evaluate, AnswersHelpUnlessSplittingFails) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  std::string help = Help(options, "echolark", 80);
  static const struct {
    Args args;
    int status;
    bool help;
  } cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"-h", "--rate_limit_size=abc"}, 0, true},
      {{"--rate_limit_interval=90", "--help"}, 0, true},
      {{"--help", "--bogus"}, 1, false},
      {{"extra", "-h"}, 1, false},
      {{"--no-help"}, -1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome outcome = evaluate(options, c.args);
    EXPECT_EQ(outcome.exit_status.value_or(-1), c.status);
    EXPECT_EQ(outcome.out, "");
    if (c.help) {
      EXPECT_EQ(outcome.err, help);
    }
  }
}

TEST(Evaluate, AnswersVersionUnlessSplittingFails) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  static const struct {
    Args args;
    int status;  // -1 when the line parses
    std::string out;
    std::string err;
  } cases[] = {
      {{"--version"}, 0, "echolark version " ECHOLARK_VERSION "\n", ""},
      // Values are not converted once the version is asked for.
      {{"--rate_limit_size=abc", "--version"}, 0, "echolark version " ECHOLARK_VERSION "\n", ""},
      {{"--version", "--bogus"},
       1,
       "",
       "echolark: error: unknown long flag '--bogus', try --help\n"},
      {{"extra", "--version"}, 1, "", "echolark: error: unexpected extra, try --help\n"},
      {{"--version", "--version"},
       1,
       "",
       "echolark: error: flag 'version' cannot be repeated, try --help\n"},
      {{"--no-version"}, -1, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome outcome = evaluate(options, c.args);
    EXPECT_EQ(outcome.exit_status.value_or(-1), c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }

  // Only SetVersion declares the switch; a set without it knows no --version.
  OptionSet plain;
  EXPECT_EQ(evaluate(plain, {"--version"}).err,
            "echolark: error: unknown long flag '--version', try --help\n");
}

TEST(Evaluate, HiddenOptionsWriteToStandardOutput) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  for (const char *hidden :
       {"--help-long", "--help-man", "--completion-script-bash", "--completion-script-zsh"}) {
    SCOPED_TRACE(hidden);
    Outcome outcome = evaluate(options, {hidden});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("rate_limit_interval"), std::string::npos);
  }
  Outcome outcome = evaluate(options, {"--completion-bash", "--rate"});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.out, "--rate_limit_interval\n--rate_limit_size\n");
}

TEST(Evaluate, ExpandsArgumentFiles) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  std::string nested = writeFile("nested", "--use_ratelimit\n");
  std::string args = writeFile("args", "# a comment line\r\n--config\r\n/etc/x.yaml\n@" + nested);
  Outcome outcome = evaluate(options, {"@" + args, "--rate_limit_size", "7"});
  ASSERT_FALSE(outcome.exit_status) << outcome.err;
  Store(options, outcome);
  EXPECT_EQ(exporter::ConfigPath(), "/etc/x.yaml");
  EXPECT_TRUE(server::UseRateLimit());
  EXPECT_EQ(server::RateLimitSize(), 7);

  std::string value = writeFile("value", "/etc/y.yaml\n");
  OptionSet other;
  server::RegisterServiceOptions(other);
  outcome = evaluate(other, {"--config", "@" + value});
  ASSERT_FALSE(outcome.exit_status) << outcome.err;
  Store(other, outcome);
  EXPECT_EQ(exporter::ConfigPath(), "/etc/y.yaml");
  std::remove(nested.c_str());
  std::remove(args.c_str());
  std::remove(value.c_str());
}

TEST(Evaluate, BoundsHowManyArgumentFilesAreExpanded) {
  std::string empty = writeFile("empty", "# nothing but a comment\n");
  std::string loop = writeFile("loop", "");
  std::ofstream(loop) << "@" << loop << "\n";
  std::string names;
  for (int i = 0; i < 1001; ++i) names += "@" + empty + "\n";
  std::string names_1001 = writeFile("names_1001", names);
  const std::string bound = "more than 1000 arguments files expanded at @";
  const struct {
    const char *name;
    Args args;
    std::string message;  // empty when the line must split
  } cases[] = {
      {"a file naming itself", {"@" + loop}, bound + loop},
      {"1001 side by side", Args(1001, "@" + empty), bound + empty},
      {"a file naming one 1001 times", {"@" + names_1001}, bound + empty},
      {"1000 side by side", Args(1000, "@" + empty), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    OptionSet options;
    server::RegisterServiceOptions(options);
    Outcome outcome = evaluate(options, c.args);
    if (c.message.empty()) {
      EXPECT_FALSE(outcome.exit_status) << outcome.err;
      continue;
    }
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.err, "echolark: error: " + c.message + ", try --help\n");
  }
  for (const std::string &path : {empty, loop, names_1001}) std::remove(path.c_str());
}

TEST(Evaluate, BoundsWhatArgumentFilesHoldInAll) {
  OptionSet options;
  server::RegisterServiceOptions(options);
  // Each file is below the bound; naming the large one twice is not.
  std::string large = writeFile("large", "--config\n" + std::string(5 << 20, 'x') + "\n");
  std::string twice = writeFile("twice", "@" + large + "\n@" + large + "\n");
  Outcome outcome = evaluate(options, {"@" + twice});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err, "echolark: error: arguments files larger than 8 MiB in all at @" + large +
                             ", try --help\n");
  std::remove(large.c_str());
  std::remove(twice.c_str());
}

TEST(AppName, TakesTheLastPathElement) {
  EXPECT_EQ(AppName("/usr/bin/echolark"), "echolark");
  EXPECT_EQ(AppName("./echolark"), "echolark");
  EXPECT_EQ(AppName("echolark"), "echolark");
}

}  // namespace
}  // namespace flags
