/*
 * Runs SetupLog against temporary directories and checks both the files it leaves and what later
 * calls to the process-wide logger write. That logger outlives each test, so a test that looks at
 * its output first points it at a known place, by SetupLog or by Init.
 */
#include "logger/setup_log.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logger/logger.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace logger {
namespace {

using support::LogCapture;
using support::ReadFile;
using support::TempDir;

TEST(SetupLog, EntersTheFilePhaseOnTheConfiguredFile) {
  TempDir dir;
  const Config config{.Level = "Info", .LogPath = (dir / "logs/exporter.log"), .MaxSize = "10MB"};
  ASSERT_TRUE(SetupLog(config));
  // The test created only the outer directory, so this one must come from SetupLog.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "logs"));
  Debug("hidden");
  Info("Server is running");
  EXPECT_THAT(ReadFile(config.LogPath),
              ::testing::MatchesRegex("\\[INFO\\] [^ ]+  \\[[^]]*setup_log_test\\.cc:[0-9]+\\]:  "
                                      "Server is running\n"));
}

TEST(SetupLog, TreatsHugeSizesAsTheLargestSignedSize) {
  // Each is over the signed 64-bit maximum of about 9.22e18: 8EiB is 2^63, just one byte more,
  // 9.3EB is 9.3e18 and 16000PB is 1.6e19.
  static const char* const sizes[] = {"8EiB", "9.3EB", "16000PB"};
  for (const char* size : sizes) {
    TempDir dir;
    const Config config{.Level = "info", .LogPath = (dir / "log"), .MaxSize = size};
    ASSERT_TRUE(SetupLog(config)) << size;
    Info("one");
    Info("two");
    // A size that wrapped to a negative or tiny number could rotate between the two entries and
    // leave a log.1.
    EXPECT_EQ(ReadFile(dir / "log.1", "<missing>"), "<missing>") << size;
  }
}

TEST(SetupLog, RejectsABadSizeBeforeTouchingTheDirectory) {
  // Earlier tests may have left the logger in its file phase; capture it.
  auto previous = std::make_shared<LogCapture>();
  Init(previous, "info");
  TempDir dir;
  const Config config{
      .Level = "info", .LogPath = (dir / "logs/exporter.log"), .MaxSize = "10 parsecs"};
  const auto status = SetupLog(config);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "unhandled size name: parsecs");
  // The missing directory shows that the size is parsed before anything is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "logs"));
  EXPECT_THAT(previous->Text(),
              ::testing::HasSubstr(":  Parsing log size failed: unhandled size name: parsecs\n"));
}

}  // namespace
}  // namespace logger
