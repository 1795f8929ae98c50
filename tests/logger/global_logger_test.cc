// Tests of the process-wide calls; each one gives the logger a fresh output.
#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logger/logger.h"
#include "logger/output.h"
#include "support/log_capture.h"

namespace {

using support::LogCapture;

// Counts how often it is formatted. The pointer leads to an int owned by the test, which must
// outlive the logging call.
struct CountedFormat {
  int* formatted;
};

}  // namespace

// Inheriting from the int formatter supplies the parsing of the format spec, so "{}" works and
// prints the new count.
template <>
struct fmt::formatter<CountedFormat> : fmt::formatter<int> {
  auto format(const CountedFormat& value, fmt::format_context& ctx) const {
    ++*value.formatted;
    return fmt::formatter<int>::format(*value.formatted, ctx);
  }
};

namespace logger {
namespace {

TEST(GlobalLogger, NamesTheCallSiteOfEachCall) {
  auto file = std::make_shared<LogCapture>();
  Init(file, "debug");
  // Must stay directly above the call it measures: a line put between them would make the expected
  // location wrong.
  const int line = __LINE__ + 1;
  Infof("listening on {}:{}", "127.0.0.1", 8080);
  const int plain_line = __LINE__ + 1;
  Debug("plain");
  // fmt fills in the file and line numbers before the pattern is used. MatchesRegex must match the
  // whole text, so an extra entry fails too.
  EXPECT_THAT(file->Text(),
              ::testing::MatchesRegex(fmt::format(
                  "\\[INFO\\] [0-9T:.+Z-]+  \\[{0}:{1}\\]:  listening on 127.0.0.1:8080\n"
                  "\\[DEBUG\\] [0-9T:.+Z-]+  \\[{0}:{2}\\]:  plain\n",
                  __FILE__, line, plain_line)));
}

TEST(GlobalLogger, WritesEachMessageAsFmtFormatsIt) {
  auto file = std::make_shared<LogCapture>();
  Init(file, "info");
  const std::string long_text(300, 'x');
  // Written on the stack; then left to fmt for an argument, a field, a
  // length and an escape of other kinds.
  Infof("scrape of {} targets finished in {} ms", 3, -12);
  Infof("took {} s", 0.25);
  Infof("{:>4}|{}", 7, "x");
  Infof("{}", long_text);
  Infof("{{}} {}", 1);
  // The third line has five spaces after its colon: the two that end the header and three that pad
  // 7 to width 4.
  EXPECT_THAT(file->Text(),
              ::testing::MatchesRegex("[^\n]*:  scrape of 3 targets finished in -12 ms\n"
                                      "[^\n]*:  took 0.25 s\n"
                                      "[^\n]*:     7\\|x\n"
                                      "[^\n]*:  " +
                                      long_text +
                                      "\n"
                                      "[^\n]*:  \\{\\} 1\n"));
}

// At "warn" the error and warning calls format, giving 2, and each lower threshold lets one more
// through. The exact count also catches a message formatted twice.
TEST(GlobalLogger, SkipsFormattingBelowTheThreshold) {
  static const struct {
    const char* level;
    int want_formatted;
  } cases[] = {{"warn", 2}, {"info", 3}, {"debug", 4}};
  for (const auto& c : cases) {
    auto file = std::make_shared<LogCapture>();
    Init(file, c.level);
    int formatted = 0;
    Errorf("{}", CountedFormat{&formatted});
    Warnf("{}", CountedFormat{&formatted});
    Infof("{}", CountedFormat{&formatted});
    Debugf("{}", CountedFormat{&formatted});
    EXPECT_EQ(formatted, c.want_formatted) << c.level;
  }
}

TEST(LogOutput, PrintsWithoutLineFeedAndLogsAtItsOwnLocation) {
  auto file = std::make_shared<LogCapture>();
  Init(file, "info");
  ::testing::internal::CaptureStdout();
  LogOutput("Shutting down server...");
  // Fetching the text also ends the capture. The pattern below then expects a location in
  // output.cc, not in this test.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Shutting down server...");
  EXPECT_THAT(file->Text(),
              ::testing::MatchesRegex("\\[INFO\\] [^ ]+  \\[[^]]*/logger/output\\.cc:[0-9]+\\]:  "
                                      "Shutting down server\\.\\.\\.\n"));
}

}  // namespace
}  // namespace logger
