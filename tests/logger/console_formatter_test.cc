/*
 * Checks the lines ConsoleFormatter writes in its two modes: key=value text off a terminal, and
 * coloured, padded text on one. A helper formats each message with the same fixed instant, and the
 * results are compared in full, including the final line feed.
 */
#include "logger/console_formatter.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "logger/fake_clock.h"
#include "logger/formatter.h"

namespace logger {
namespace {

using std::chrono::hours;

std::string format(ConsoleFormatter& formatter, Level level, std::string_view message) {
  std::string out;
  formatter.Format(
      Entry{.level = level, .message = message, .time = logger_test::Utc(2025, 3, 14, 1, 26, 53)},
      out);
  return out;
}

// A message of plain characters stays bare, while a space, "=", a quote or a non-ASCII character
// puts it in quotes. An empty message drops the msg key altogether.
TEST(ConsoleFormatter, WritesKeyValueLinesOffTerminal) {
  using namespace std::string_view_literals;
  static const struct {
    Level level;
    std::string_view message;
    const char* want;
  } cases[] = {
      {Level::kInfo, "echolark version: 1.0.0\n",
       "level=info msg=\"echolark version: 1.0.0\\n\"\n"},
      {Level::kWarn, "bare-1.0/x_y@z^a+b", "level=warning msg=bare-1.0/x_y@z^a+b\n"},
      {Level::kError, "say \"hi\" C:\\dir\ttab",
       "level=error msg=\"say \\\"hi\\\" C:\\\\dir\\ttab\"\n"},
      {Level::kDebug, "", "level=debug\n"},
      {Level::kInfo, "nul\0bell\a\x7f"sv, "level=info msg=\"nul\\x00bell\\a\\x7f\"\n"},
      {Level::kInfo, "1.5µs", "level=info msg=\"1.5µs\"\n"},
      {Level::kInfo, "bad \xff byte, nbsp\xc2\xa0",
       "level=info msg=\"bad \\xff byte, nbsp\\u00a0\"\n"},
      {Level::kInfo, "a=b", "level=info msg=\"a=b\"\n"},
  };
  ConsoleFormatter formatter(/*terminal=*/false, /*timestamps=*/false,
                             [](auto) { return hours(8); });
  for (const auto& c : cases) EXPECT_EQ(format(formatter, c.level, c.message), c.want) << c.want;
}

TEST(ConsoleFormatter, PrefixesTimeWhenTimestampsAreOn) {
  // The entry's 01:26:53 UTC plus the eight-hour offset gives 09:26:53+08:00.
  ConsoleFormatter formatter(false, true, [](auto) { return hours(8); });
  EXPECT_EQ(format(formatter, Level::kInfo, "up"),
            "time=\"2025-03-14T09:26:53+08:00\" level=info msg=up\n");
}

// Padding counts characters and not bytes, so "µs" takes two columns. The message's own trailing
// line feed is removed before padding, whereas off a terminal it is kept as an escape. The
// 48-column message is not cut and still gets one trailing space.
TEST(ConsoleFormatter, ColoursAndPadsOnTerminal) {
  static const struct {
    Level level;
    const char* message;
    const char* want;
  } cases[] = {
      {Level::kError, "boom",
       "\x1b[31mERRO\x1b[0m boom                                         \n"},
      {Level::kWarn, "w\n", "\x1b[33mWARN\x1b[0m w                                            \n"},
      {Level::kInfo, "µs", "\x1b[36mINFO\x1b[0m µs                                           \n"},
      {Level::kDebug, "a message that is longer than forty-four columns",
       "\x1b[37mDEBU\x1b[0m a message that is longer than forty-four columns \n"},
  };
  ConsoleFormatter formatter(true, false);
  for (const auto& c : cases) EXPECT_EQ(format(formatter, c.level, c.message), c.want);
}

}  // namespace
}  // namespace logger
