/*
 * Checks how FileFormatter fills a template with the level, local time, call site and message,
 * first with the default template and then with a given one. Each formatter gets a fixed UTC
 * offset, and the whole output is compared. The call site is captured in the test itself, so
 * expected strings hold a marker that is replaced before the comparison.
 */
#include "logger/file_formatter.h"

#include <chrono>
#include <source_location>
#include <string>

#include <gtest/gtest.h>

#include "logger/fake_clock.h"
#include "logger/formatter.h"

namespace logger {
namespace {

using logger_test::Utc;
using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(FileFormatter, FillsTheDefaultTemplate) {
  const std::source_location here = std::source_location::current();
  // Built from the captured location, so the expected text stays right when the code above moves.
  const std::string site = std::string(here.file_name()) + ":" + std::to_string(here.line());
  static const struct {
    Level level;
    // Fractions lose their trailing zeros: 500,000,000 ns prints as ".5", 10 ns as ".00000001" and
    // a whole second as nothing. The 10 ns row needs a system clock at least that fine.
    std::chrono::system_clock::time_point time;
    // A zero offset prints as "Z" and not as "+00:00".
    std::chrono::seconds offset;
    // When false, the entry has a null location and the brackets vanish with it, but the colon
    // stays.
    bool with_location;
    const char* message;
    std::string want;  // "@" stands for the location
  } cases[] = {
      {Level::kInfo, Utc(2025, 3, 14, 1, 26, 53, nanoseconds(500'000'000)), hours(8), true,
       "Server is running on 127.0.0.1:8080",
       "[INFO] 2025-03-14T09:26:53.5+08:00  [@]:  Server is running on 127.0.0.1:8080\n"},
      {Level::kWarn, Utc(2025, 3, 14, 1, 26, 53), seconds(0), true, "w",
       "[WARNING] 2025-03-14T01:26:53Z  [@]:  w\n"},
      {Level::kError, Utc(2025, 3, 14, 1, 26, 53, nanoseconds(10)), seconds(0), true, "e",
       "[ERROR] 2025-03-14T01:26:53.00000001Z  [@]:  e\n"},
      // A trailing line feed stays, leaving an empty line after the entry.
      {Level::kDebug, Utc(2025, 3, 14, 1, 26, 53), hours(8), true, "rate 1/s\n",
       "[DEBUG] 2025-03-14T09:26:53+08:00  [@]:  rate 1/s\n\n"},
      // Placeholders inside a message are text, not template.
      {Level::kInfo, Utc(2025, 3, 14, 1, 26, 53), hours(8), true, "%levelname% %time% %extends%",
       "[INFO] 2025-03-14T09:26:53+08:00  [@]:  %levelname% %time% %extends%\n"},
      {Level::kInfo, Utc(2025, 3, 14, 1, 26, 53), hours(8), false, "no caller",
       "[INFO] 2025-03-14T09:26:53+08:00  :  no caller\n"},
      {Level::kInfo, Utc(2025, 3, 14, 1, 26, 53), hours(8), false, "100% [%filename%:%lineno%]",
       "[INFO] 2025-03-14T09:26:53+08:00  :  100% [%filename%:%lineno%]\n"},
  };
  for (const auto& c : cases) {
    const auto offset = c.offset;
    // An empty template argument selects the default template.
    FileFormatter formatter({}, [offset](auto) { return offset; });
    std::string out;
    formatter.Format(Entry{.level = c.level,
                           .message = c.message,
                           .time = c.time,
                           .location = c.with_location ? &here : nullptr},
                     out);
    std::string want = c.want;
    // Replaces the first "@" only, so a row without a location must not have one in its message.
    if (const auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, site);
    EXPECT_EQ(out, want);
  }
}

TEST(FileFormatter, AppliesAGivenTemplate) {
  FileFormatter formatter("%levelname%|%message%|%levelname%\n", [](auto) { return seconds(0); });
  std::string out;
  formatter.Format(Entry{.level = Level::kInfo, .message = "m", .time = Utc(2025, 1, 1, 0, 0, 0)},
                   out);
  // Only the first use of a placeholder is filled; the second %levelname% stays as text.
  EXPECT_EQ(out, "INFO|m|%levelname%\n");
}

}  // namespace
}  // namespace logger
