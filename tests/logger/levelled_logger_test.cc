/*
 * Drives a Logger through its console phase, its switch to a file, failing writes, concurrent use
 * and rotation when space runs out. Fixture supplies captured outputs and a fake clock, so the
 * tests can compare whole lines, times included. Logging one entry per level and reading the level
 * tags back shows which levels got through. The last two tests need a process limit or a mount of
 * their own, so their bodies run in a child process and report by returning a string, empty for
 * success.
 */
#include "logger/levelled_logger.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <source_location>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logger/fake_clock.h"
#include "logger/file_rotator.h"
#include "logger/small_tmpfs.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace logger {
namespace {

using logger_test::FakeClock;
using logger_test::Utc;
using std::chrono::hours;
using std::chrono::nanoseconds;
using support::LogCapture;
using support::ReadFile;
using support::TempDir;

// The order of the members matters: the logger is built from the three above it, so it must be
// declared after them.
struct Fixture {
  std::shared_ptr<LogCapture> console = std::make_shared<LogCapture>();
  std::shared_ptr<LogCapture> errors = std::make_shared<LogCapture>();
  std::shared_ptr<FakeClock> clock = [] {
    auto clock = std::make_shared<FakeClock>();
    // With the zone fixed at eight hours ahead, 01:26:53 and half a second UTC appears in the log
    // as 2025-03-14T09:26:53.5+08:00.
    clock->SetWall(Utc(2025, 3, 14, 1, 26, 53, nanoseconds(500'000'000)));
    return clock;
  }();
  Logger logger{Logger::Options{
      .console = console, .errors = errors, .clock = clock, .zone = [](auto) { return hours(8); }}};
};

// Logs one entry at each level, lowest first, through `logger`.
void logAllLevels(Logger& logger) {
  const auto here = std::source_location::current();
  for (Level level : {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError}) {
    // Checks Enabled first, so callers see the threshold at work through this guard, whatever
    // Write does with a disabled level.
    if (logger.Enabled(level)) logger.Write(level, here, "m");
  }
}

// Returns the start of each line up to its first ']', so "[INFO] 2025..." gives "[INFO]". A line
// without one gives an empty string, because npos + 1 wraps to 0.
std::vector<std::string> levelsIn(const std::string& text) {
  std::vector<std::string> levels;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    levels.push_back(line.substr(0, line.find(']') + 1));
  return levels;
}

// Case does not matter for known names. An unknown text, "warning" and "ERROR" included, adds two
// warnings and falls back to warn, so the list holds those two and then the warning and error
// entries.
TEST(Logger, InitReadsLevelTextsAndWarnsAboutUnknownOnes) {
  static const struct {
    const char* level;
    std::vector<std::string> want;
  } cases[] = {
      {"DEBUG", {"[DEBUG]", "[INFO]", "[WARNING]", "[ERROR]"}},
      {"Info", {"[INFO]", "[WARNING]", "[ERROR]"}},
      {"warn", {"[WARNING]", "[ERROR]"}},
      {"warning", {"[WARNING]", "[WARNING]", "[WARNING]", "[ERROR]"}},
      {"", {"[WARNING]", "[WARNING]", "[WARNING]", "[ERROR]"}},
      {"ERROR", {"[WARNING]", "[WARNING]", "[WARNING]", "[ERROR]"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto file = std::make_shared<LogCapture>();
    f.logger.Init(file, c.level);
    logAllLevels(f.logger);
    EXPECT_EQ(levelsIn(file->Text()), c.want) << c.level;
    EXPECT_EQ(f.console->Text(), "");
  }
}

TEST(Logger, UnknownLevelWritesTwoWarningsFirstInTheFile) {
  Fixture f;
  auto file = std::make_shared<LogCapture>();
  f.logger.Init(file, "Warning");
  const std::string text = file->Text();
  EXPECT_THAT(text, ::testing::MatchesRegex("\\[WARNING\\] 2025-03-14T09:26:53\\.5\\+08:00  "
                                            "\\[[^]]*/levelled_logger\\.cc:[0-9]+\\]:  "
                                            "unknown log level: warning, use default level: warn\n"
                                            "\\[WARNING\\] 2025-03-14T09:26:53\\.5\\+08:00  "
                                            "\\[[^]]*/levelled_logger\\.cc:[0-9]+\\]:  "
                                            "support level is \\[debug,info,warn\\]\n"));
}

// The debug entry is absent because this phase starts at info. A message with a space or line feed
// comes out quoted and escaped, which keeps the entry on one line.
TEST(Logger, ConsolePhaseWritesKeyValueLinesAtInfo) {
  Fixture f;
  f.logger.InitDefaultLog();
  logAllLevels(f.logger);
  f.logger.Write(Level::kInfo, std::source_location::current(), "echolark version: 1.0.0\n");
  EXPECT_EQ(f.console->Text(),
            "level=info msg=m\nlevel=warning msg=m\nlevel=error msg=m\n"
            "level=info msg=\"echolark version: 1.0.0\\n\"\n");
}

TEST(Logger, ReportsFailedWritesAndTriesAgainWithTheNextEntry) {
  Fixture f;
  auto file = std::make_shared<LogCapture>();
  f.logger.Init(file, "info");
  file->SetFailing(true);
  f.logger.Write(Level::kInfo, std::source_location::current(), "lost");
  EXPECT_EQ(f.errors->Text(), "Failed to write to log, open /x/log: permission denied\n");
  file->SetFailing(false);
  f.logger.Write(Level::kInfo, std::source_location::current(), "kept");
  // One tag only: the entry that failed is dropped, not written later along with the next one.
  EXPECT_EQ(levelsIn(file->Text()), std::vector<std::string>{"[INFO]"});
  EXPECT_THAT(file->Text(), ::testing::EndsWith(":  kept\n"));
  EXPECT_EQ(f.errors->Text(), "Failed to write to log, open /x/log: permission denied\n");
}

TEST(Logger, ManyThreadsDuringRotationsNeitherInterleaveNorLoseLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  TempDir dir;
  Fixture f;
  // About 130 bytes a line, 420 KB in all: several rotations, all kept in five files.
  f.logger.Init(NewFileRotator(dir / "log", 110'000, hours(1), f.clock), "info");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Takes t by value because the loop changes it while threads run; f can be a reference because
    // the threads are joined before it goes away.
    threads.emplace_back([&f, t] {
      for (int i = 0; i < kLines; ++i) {
        f.logger.Write(Level::kInfo, std::source_location::current(),
                       fmt::format("thread {} line {} {}", t, i, std::string(20, 'x')));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> seen;
  int rotated = 0;
  // Copying each name into a std::string makes the comparison with "log" below one of contents,
  // not of pointers.
  for (const std::string name : {"log", "log.1", "log.2", "log.3", "log.4"}) {
    if (!std::filesystem::exists(dir / name)) continue;
    const std::string text = ReadFile(dir / name);
    if (name != "log") ++rotated;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // The pattern must match the whole line, so two entries mixed together fail here.
      ASSERT_THAT(line,
                  ::testing::MatchesRegex("\\[INFO\\] [^ ]+  \\[[^]]+\\]:  thread [0-9]+ line "
                                          "[0-9]+ x{20}"));
      EXPECT_TRUE(seen.insert(line.substr(line.find("thread"))).second) << line;
    }
  }
  // Duplicates have failed above, so 8 * 400 = 3200 distinct lines means that none was lost.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_GE(rotated, 2);
  EXPECT_EQ(f.errors->Text(), "");
}

// Runs `body` in a child process with a file size limit of `limit` bytes
// and SIGXFSZ ignored; the child exits 0 and prints "ok" when body returns "".
void runWithFileSizeLimit(rlim_t limit, std::string (*body)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &small);
        const std::string failure = body();
        fmt::print(stderr, "{}\n", failure.empty() ? "ok" : failure);
        std::fflush(stderr);
        ::_exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^ok\n$");
}

TEST(LoggerDeathTest, AFileSizeLimitRotatesAndOnlyALongerLineIsLost) {
  runWithFileSizeLimit(400, [] {
    TempDir dir;
    Fixture f;
    // The rotator's own size of 1,000,000 is never reached, so a log.1 can only come from hitting
    // the 400-byte limit.
    f.logger.Init(NewFileRotator(dir / "log", 1'000'000, hours(1), f.clock), "info");
    for (int i = 0; i < 10; ++i) {
      f.logger.Write(Level::kInfo, std::source_location::current(), fmt::format("entry {}", i));
    }
    if (!f.errors->Text().empty()) return "errors were: " + f.errors->Text();
    // The lambda's return type is deduced, so each return must give a std::string, hence the
    // explicit conversion.
    if (!std::filesystem::exists(dir / "log.1")) return std::string("no rotation");
    // With 500 characters of message, this line cannot fit even in an empty file, so rotating does
    // not help and exactly one error is expected.
    f.logger.Write(Level::kInfo, std::source_location::current(), std::string(500, 'x'));
    const std::string expected =
        "Failed to write to log, write " + (dir / "log") + ": file too large\n";
    if (f.errors->Text() != expected) return "errors were: " + f.errors->Text();
    f.logger.Write(Level::kInfo, std::source_location::current(), "entry after");
    const std::string after = ReadFile(dir / "log");
    if (!after.ends_with(":  entry after\n")) return "not resumed: " + after;
    return std::string();
  });
}

TEST(Logger, AFullTmpfsKeepsLoggingByRemovingTheOldestFiles) {
  TempDir dir;
  const std::string mount_point = (dir / "small");
  // Made before the child starts, since the tmpfs needs an existing directory to cover.
  std::filesystem::create_directory(mount_point);
  // Four pages: another file holds two, the log files share the rest.
  const auto failure =
      logger_test::RunOnSmallTmpfs(mount_point, "16k", [](const std::string& mount) {
        // Built inside the child. A gtest failure recorded there would not reach the parent, so
        // each check returns its text instead.
        Fixture f;
        const std::string path = mount + "/log";
        support::WriteFile(mount + "/other", std::string(8192, 'o'));
        f.logger.Init(NewFileRotator(path, 2000, hours(1), f.clock), "info");
        // A hundred entries of more than 100 bytes each exceed the 8192 bytes left, so old files
        // have to go for entry 99 to fit.
        for (int i = 0; i < 100; ++i) {
          f.logger.Write(Level::kInfo, std::source_location::current(),
                         fmt::format("entry {} {}", i, std::string(100, 'x')));
        }
        if (!f.errors->Text().empty()) return "errors were: " + f.errors->Text();
        const std::string last = ReadFile(path);
        if (!last.ends_with(fmt::format(":  entry 99 {}\n", std::string(100, 'x')))) {
          return "last entry missing: " + last;
        }
        // Files of about 2000 bytes take a page each, so two pages hold log and log.1 and nothing
        // older.
        for (const auto n : {"2", "3", "4", "5"}) {
          if (std::filesystem::exists(path + "." + n))
            return std::string("more files than room: .") + n;
        }
        return std::string();
      });
  // An empty optional means the mount could not be made, which skips the test; other problems
  // arrive as text and fail below.
  if (!failure) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace of this test's own";
  EXPECT_EQ(*failure, "");
}

}  // namespace
}  // namespace logger
