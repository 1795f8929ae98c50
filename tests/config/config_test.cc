/*
 * Checks how the config module validates its options after parsing: which scrape URIs it keeps,
 * which it replaces with an empty one, and what it logs. Each case goes through parseAndCheck,
 * which parses, stores and checks the arguments and hands back the log lines. The stored values
 * outlive that call, so the tests read them afterwards through ScrapeUri and Insecure.
 */
#include "config/config.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logger/logger.h"
#include "platform/flags/parse.h"
#include "support/log_capture.h"

namespace config {
namespace {

// Parses `args` against the module's options and runs CheckOptions,
// returning the lines it logged.
std::vector<std::string> parseAndCheck(std::vector<std::string> args) {
  flags::OptionSet options;
  RegisterOptions(options);
  flags::Outcome outcome = flags::Evaluate(options, "echolark", std::move(args), 80);
  // An exit status would mean that parsing wants the program to end, so none may be set before the
  // values are stored.
  EXPECT_FALSE(outcome.exit_status) << outcome.err;
  flags::Store(options, outcome);
  // Capturing starts after Store, so the lines returned come from the check and not from parsing.
  auto capture = support::LogCapture::Start("info");
  CheckOptions();
  logger::Init(nullptr, "info");
  return capture->Lines();
}

bool contains(const std::string &line, const std::string &text) {
  return line.find(text) != std::string::npos;
}

TEST(CheckOptions, KeepsValidScrapeUrisWithoutLogging) {
  // An empty URI is valid, and an upper-case scheme is accepted and kept as typed.
  for (const char *uri : {"", "http://h/x", "HTTPS://h/x"}) {
    std::vector<std::string> lines = parseAndCheck({std::string("--scrape_uri=") + uri});
    EXPECT_TRUE(lines.empty()) << uri << ": " << ::testing::PrintToString(lines);
    EXPECT_EQ(ScrapeUri(), uri);
    EXPECT_FALSE(Insecure());
  }
  EXPECT_TRUE(parseAndCheck({}).empty());
}

TEST(CheckOptions, WarnsAndEmptiesAnInvalidScrapeUri) {
  static const struct {
    const char *uri;
    // Matched as a substring. A path with a leading slash parses but has an empty scheme, whereas
    // a bare word already fails as a URI.
    const char *reason;
  } cases[] = {
      {"ftp://h/x", "Invalid scrape uri: unsupported scheme: ftp"},
      {"/metrics", "Invalid scrape uri: unsupported scheme: "},
      {"relative", "Invalid scrape uri: invalid URI format: "},
  };
  for (const auto &c : cases) {
    std::vector<std::string> lines = parseAndCheck({"-s", c.uri});
    // Exactly two lines, in this order: the reason, then the fallback to the default.
    ASSERT_EQ(lines.size(), 2u) << c.uri;
    EXPECT_TRUE(contains(lines[0], c.reason)) << lines[0];
    EXPECT_TRUE(contains(lines[1], "Use default scrape uri: ")) << lines[1];
    EXPECT_EQ(ScrapeUri(), "");
  }
}

TEST(CheckOptions, WarnsOnceAboutInsecureMode) {
  std::vector<std::string> lines = parseAndCheck({"--insecure", "-s", "http://h/x"});
  // The URI is valid and adds no line, so the only warning is the one about insecure mode, which
  // leaves the URI as it was.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      contains(lines[0], "Insecure mode enabled, this is not recommended for production use."))
      << lines[0];
  EXPECT_TRUE(Insecure());
  EXPECT_EQ(ScrapeUri(), "http://h/x");
}

}  // namespace
}  // namespace config
