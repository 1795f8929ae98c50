#include "platform/process/self_usage.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace process {
namespace {

// A /proc/stat cut to the lines around the boot time.
constexpr const char* kBoot = "cpu  1 2 3 4\nintr 12 0 1\nctxt 99\nbtime 1700000000\nprocesses 7\n";

TEST(ParseSelfStat, ReadsTheFieldsAfterTheCommandName) {
  static const struct {
    const char* name;
    const char* stat;
  } cases[] = {
      {"plain",
       "1234 (echolark) S 1 1234 1234 0 -1 4194560 500 0 0 0 250 50 0 0 20 0 3 0 12345 "
       "42336256 1369 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 1 0 0 0 0 0\n"},
      // The name may hold blanks and parentheses: only the last ")" ends it.
      {"awkward name",
       "1234 (a) b (c) S 1 1234 1234 0 -1 4194560 500 0 0 0 250 50 0 0 20 0 3 0 12345 "
       "42336256 1369 18446744073709551615\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto usage = ParseSelfStat(c.stat, kBoot, 100, 4096);
    ASSERT_TRUE(usage.has_value()) << usage.error().message();
    EXPECT_DOUBLE_EQ(usage->cpu_seconds, 3.0);  // (250 + 50) ticks
    EXPECT_DOUBLE_EQ(usage->start_time_seconds, 1700000000 + 123.45);
    EXPECT_DOUBLE_EQ(usage->virtual_bytes, 42336256);
    EXPECT_DOUBLE_EQ(usage->resident_bytes, 1369.0 * 4096);
  }
}

TEST(ParseSelfStat, FailsOnTextTheKernelDoesNotWrite) {
  static const struct {
    const char* stat;
    const char* boot;
    const char* error;
  } errors[] = {
      {"1234 echolark S 1", kBoot, "/proc/self/stat: unexpected format"},
      {"1234 (echolark) S 1 1234 1234 0 -1 4194560 500 0 0 0 250", kBoot,
       "/proc/self/stat: unexpected format"},
      {"1234 (echolark) S 1 1234 1234 0 -1 4194560 500 0 0 0 2x5 50 0 0 20 0 3 0 12345 1 1", kBoot,
       "/proc/self/stat: unexpected format"},
      {"1234 (echolark) S 1 1234 1234 0 -1 4194560 500 0 0 0 250 50 0 0 20 0 3 0 12345 1 1",
       "cpu 1 2\nbtimex 5\n", "/proc/stat: no btime line"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.stat);
    auto usage = ParseSelfStat(e.stat, e.boot, 100, 4096);
    ASSERT_FALSE(usage.has_value());
    EXPECT_EQ(usage.error().message(), e.error);
  }
}

TEST(ReadSelfUsage, ReadsThisProcess) {
  auto before = ReadSelfUsage();
  ASSERT_TRUE(before.has_value()) << before.error().message();
  int extra[2];
  ASSERT_EQ(::pipe2(extra, O_CLOEXEC), 0);
  auto after = ReadSelfUsage();
  for (int fd : extra) ::close(fd);
  ASSERT_TRUE(after.has_value()) << after.error().message();

  EXPECT_EQ(after->open_fds, before->open_fds + 2);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(after->max_fds, static_cast<double>(limit.rlim_cur));
  // This test binary started moments ago.
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(after->start_time_seconds, now + 1);
  EXPECT_GT(after->start_time_seconds, now - 600);
  EXPECT_GT(after->resident_bytes, 0);
  EXPECT_GE(after->virtual_bytes, after->resident_bytes);
  EXPECT_GE(after->cpu_seconds, before->cpu_seconds);
}

}  // namespace
}  // namespace process
