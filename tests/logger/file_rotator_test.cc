#include "logger/file_rotator.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "logger/fake_clock.h"
#include "logger/small_tmpfs.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace logger {
namespace {

using logger_test::FakeClock;
using std::chrono::hours;
using std::chrono::minutes;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

constexpr auto kDay = hours(24);

// Lets the comparisons tell an absent file from an empty one.
const std::string kMissing = "<missing>";

// Returns the contents of base, .1, .2, ... .5 in order (kMissing for absent ones).
std::vector<std::string> files(const TempDir& dir) {
  std::vector<std::string> out{ReadFile(dir / "log", kMissing)};
  // Goes one number past the highest that rotation fills, so a file moved too far would show up.
  for (int n = 1; n <= 5; ++n) {
    out.push_back(ReadFile(dir / ("log." + std::to_string(n)), kMissing));
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory and clock.
class FileRotatorTest : public ::testing::Test {
 protected:
  // The clock is shared with the rotator, so later SetWall and Advance calls reach it. The default
  // age of a day keeps age out of the tests that are about size.
  std::shared_ptr<FileRotator> make(std::int64_t max_size,
                                    std::chrono::nanoseconds max_age = kDay) {
    return NewFileRotator(dir_ / "log", max_size, max_age, clock_);
  }
  void write(FileRotator& rotator, std::string_view line) {
    auto written = rotator.Write(line);
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, line.size());
  }

  TempDir dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST_F(FileRotatorTest, FirstWriteCreatesTheFileWithUmaskedMode) {
  // A fixed umask makes the mode independent of the environment: a file requested with 0666 ends
  // up as 0644.
  const mode_t old = ::umask(022);
  auto rotator = make(100);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "log"));  // nothing opened yet
  write(*rotator, "one\n");
  ::umask(old);
  EXPECT_EQ(ReadFile(dir_ / "log"), "one\n");
  EXPECT_EQ(rotator->size(), 4);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(FileRotatorTest, AppendsToAnExistingFileAndCountsItsSize) {
  WriteFile(dir_ / "log", "old line\n");
  auto rotator = make(100);
  write(*rotator, "new\n");
  EXPECT_EQ(ReadFile(dir_ / "log"), "old line\nnew\n");
  // The 9 bytes already in the file count along with the 4 just written.
  EXPECT_EQ(rotator->size(), 13);
  EXPECT_EQ(ReadFile(dir_ / "log.1", kMissing), kMissing);
}

TEST_F(FileRotatorTest, AgesAnExistingFileFromItsModificationTime) {
  static const struct {
    std::chrono::minutes modified_ago;
    bool rotates;
  } cases[] = {{minutes(61), true}, {minutes(59), false}};
  for (const auto& c : cases) {
    // A new directory for each case, since the fixture's would still hold the log of the case
    // before.
    TempDir dir;
    WriteFile(dir / "log", "old\n");
    // The file's modification time is real; the fake wall clock is set relative to it.
    struct stat info {};
    ASSERT_EQ(::stat((dir / "log").c_str(), &info), 0);
    // Dropping the fraction of the file time shifts the age by less than a second, well within the
    // one-minute margin on either side of the one-hour limit.
    clock_->SetWall(
        std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec)) +
        c.modified_ago);
    auto rotator = NewFileRotator(dir / "log", 1000, hours(1), clock_);
    write(*rotator, "new\n");
    if (c.rotates) {
      EXPECT_EQ(ReadFile(dir / "log"), "new\n");
      EXPECT_EQ(ReadFile(dir / "log.1"), "old\n");
    } else {
      EXPECT_EQ(ReadFile(dir / "log"), "old\nnew\n");
    }
  }
}

TEST_F(FileRotatorTest, AgesFileTimesCenturiesAwayWithoutOverflow) {
  using std::chrono::system_clock;
  // A 64-bit nanosecond clock reaches about 292 years either side of 1970. In the second row the
  // file dates from about 63 years before 1970 and the clock is near its maximum, so their
  // distance of some 355 years does not fit in that type. The last file time, about 443 years
  // after 1970, does not fit even by itself.
  static const struct {
    const char* name;
    std::int64_t modified;  // seconds since 1970, or 0 for the file's real time
    system_clock::time_point wall;
    bool rotates;
  } cases[] = {
      {"clock far before the file", 0, system_clock::time_point::min() + hours(1), false},
      {"clock far after the file", -2'000'000'000, system_clock::time_point::max() - hours(1),
       true},
      {"file beyond the clock's range", 14'000'000'000, system_clock::now(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "log", "old\n");
    if (c.modified != 0) {
      const timespec times[2] = {{c.modified, 0}, {c.modified, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "log").c_str(), times, 0), 0);
      struct stat info {};
      ASSERT_EQ(::stat((dir / "log").c_str(), &info), 0);
      // The time is read back because a file system may store a narrower range. Skipping leaves
      // the whole test, so the cases after this one do not run either.
      if (info.st_mtim.tv_sec != c.modified) GTEST_SKIP() << "the file system clamps file times";
    }
    clock_->SetWall(c.wall);
    auto rotator = NewFileRotator(dir / "log", 1000, hours(1), clock_);
    write(*rotator, "new\n");
    EXPECT_EQ(ReadFile(dir / "log"), c.rotates ? "new\n" : "old\nnew\n");
  }
}

// Counts SIGXFSZ, which the kernel sends for every write that meets the file-size limit.
volatile sig_atomic_t size_limit_signals = 0;
void countSizeLimitSignal(int) { size_limit_signals = size_limit_signals + 1; }

TEST_F(FileRotatorTest, AFileSizeLimitStartsAFreshFileAndNoLineIsCut) {
  // Where room cannot be reserved, the kernel writes up to the limit and
  // refuses the rest; the part written must not stay. Where it can, a
  // line past the limit is never written at all.
  static const struct {
    const char* name;
    Reserve reserve;
    bool writes_past_limit;
  } cases[] = {
      {"reserving room", ReserveRoom, false},
      {"without reservation", [](int, off_t, std::size_t) { return 0; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto rotator = NewFileRotator(dir / "log", 1000, kDay, clock_, c.reserve);
    struct sigaction count {};
    count.sa_handler = countSizeLimitSignal;
    struct sigaction old_action {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &count, &old_action), 0);
    size_limit_signals = 0;
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const char* const too_long = "a line longer than the limit\n";
    std::vector<std::string> failures;
    for (const char* line : {"first\n", "second\n", "third\n", too_long, too_long, "after\n"}) {
      if (auto written = rotator->Write(line); !written) {
        failures.push_back(written.error().message());
      }
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);

    // "third" finds the file full and goes into a fresh one. The long line
    // rotates too but fits nowhere; tried again, it finds the base file
    // empty and makes no more files. Only it is lost.
    const std::string too_large = "write " + (dir / "log") + ": file too large";
    EXPECT_EQ(failures, (std::vector<std::string>{too_large, too_large}));
    EXPECT_EQ(files(dir), (std::vector<std::string>{"after\n", "third\n", "first\nsecond\n",
                                                    kMissing, kMissing, kMissing}));
    EXPECT_EQ(rotator->size(), 6);
    EXPECT_EQ(size_limit_signals > 0, c.writes_past_limit);
  }
}

// Writes a line that cannot fit into a file in `mount`, a full tmpfs, and
// returns "" when the file saw no write at all, else what went wrong.
std::string writeWithoutRoom(const std::string& mount) {
  const std::string path = mount + "/log";
  auto rotator = NewFileRotator(path, 1 << 20, kDay, std::make_shared<FakeClock>());
  if (!rotator->Write("first\n")) return "first line not written";
  // Another file takes every page left; the base file's page has room still.
  const int other = ::open((mount + "/other").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  const std::string page(4096, 'o');
  while (::write(other, page.data(), page.size()) > 0) {
  }
  ::close(other);
  // Any write to the file, even one taken back at once, shows as a change.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, path.c_str(), IN_MODIFY) < 0) {
    return "cannot watch the file";
  }
  auto written = rotator->Write(std::string(6000, 'x') + "\n");
  if (written) return "a line of two pages fitted on a full disk";
  if (written.error().message() != "write " + path + ": no space left on device") {
    return "wrong error: " + written.error().message();
  }
  // The removal of the rotated file ends the watch with an event of its own.
  alignas(inotify_event) char events[4096];
  const ssize_t length = ::read(watch, events, sizeof events);
  ::close(watch);
  for (ssize_t at = 0; at < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    if (event->mask & IN_MODIFY) return "the line was written in part";
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return "";
}

TEST_F(FileRotatorTest, ALineWithoutRoomOnAFullTmpfsIsNeverWrittenInPart) {
  const std::string mount_point = (dir_ / "small");
  std::filesystem::create_directory(mount_point);
  const auto failure = logger_test::RunOnSmallTmpfs(mount_point, "16k", writeWithoutRoom);
  if (!failure) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace of this test's own";
  EXPECT_EQ(*failure, "");
}

// SmallDisk plays a file system of `capacity` bytes that holds the files
// of one directory: a line fits while they and it stay within the
// capacity, else its write would fail with `error`.
struct SmallDisk {
  std::string dir;
  std::uintmax_t capacity;
  int error = ENOSPC;

  int operator()(int, off_t, std::size_t length) const {
    std::uintmax_t used = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file()) used += entry.file_size();
    }
    return used + length > capacity ? error : 0;
  }
};

TEST_F(FileRotatorTest, AFullDiskRotatesAndRemovesTheOldestUntilTheLineFits) {
  for (int error : {ENOSPC, EDQUOT}) {
    SCOPED_TRACE(error);
    TempDir dir;
    WriteFile(dir / "log.1", "1111111\n");
    WriteFile(dir / "log.2", "2222222\n");
    WriteFile(dir / "log.3", "3333333\n");
    auto rotator =
        NewFileRotator(dir / "log", 1000, kDay, clock_, SmallDisk{dir.path().string(), 40, error});
    for (const char* line : {"a------\n", "b------\n"}) write(*rotator, line);
    // The disk is full. The rotation alone frees nothing: ".3" becomes ".4",
    // which then goes.
    write(*rotator, "c------\n");
    EXPECT_EQ(files(dir), (std::vector<std::string>{"c------\n", "a------\nb------\n", "1111111\n",
                                                    "2222222\n", kMissing, kMissing}));
    // Full again at the next line, which starts the next run of failures.
    write(*rotator, "d------\n");
    EXPECT_EQ(files(dir), (std::vector<std::string>{"d------\n", "c------\n", "a------\nb------\n",
                                                    "1111111\n", kMissing, kMissing}));
  }
}

TEST_F(FileRotatorTest, ADiskFullOfOtherFilesCostsOneRotationAndLogsOnceThereIsRoom) {
  WriteFile(dir_ / "other", std::string(16, 'o'));
  auto rotator =
      NewFileRotator(dir_ / "log", 1000, kDay, clock_, SmallDisk{dir_.path().string(), 40});
  for (const char* line : {"a------\n", "b------\n"}) write(*rotator, line);
  WriteFile(dir_ / "other", std::string(40, 'o'));
  const std::string full = "write " + (dir_ / "log") + ": no space left on device";
  for (const char* line : {"c------\n", "d------\n", "e------\n"}) {
    auto written = rotator->Write(line);
    ASSERT_FALSE(written) << line;
    EXPECT_EQ(written.error().message(), full);
  }
  // The first failure rotated and removed ".1" to no avail; the others
  // found an empty base file and made no more files.
  EXPECT_EQ(files(dir_),
            (std::vector<std::string>{"", kMissing, kMissing, kMissing, kMissing, kMissing}));
  WriteFile(dir_ / "other", std::string(16, 'o'));
  write(*rotator, "f------\n");
  EXPECT_EQ(ReadFile(dir_ / "log"), "f------\n");
}

TEST_F(FileRotatorTest, EndsATornLastLineBeforeTheFirstNewOne) {
  static const struct {
    const char* name;
    const char* found;
    std::int64_t max_size;
    const char* base;  // after writing "next\n"
    std::string first;
  } cases[] = {
      {"empty file", "", 100, "next\n", kMissing},
      {"whole last line", "old\n", 100, "old\nnext\n", kMissing},
      {"torn last line", "to", 100, "to\nnext\n", kMissing},
      {"torn and due for rotation", "to", 1, "next\n", "to\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "log", c.found);
    auto rotator = NewFileRotator(dir / "log", c.max_size, kDay, clock_);
    write(*rotator, "next\n");
    EXPECT_EQ(ReadFile(dir / "log"), c.base);
    EXPECT_EQ(ReadFile(dir / "log.1", kMissing), c.first);
    EXPECT_EQ(rotator->size(), static_cast<std::int64_t>(std::string_view(c.base).size()));
  }
}

TEST_F(FileRotatorTest, AgesItsOwnFileOnTheMonotonicClock) {
  auto rotator = make(1000, hours(1));
  write(*rotator, "a\n");
  // A wall-clock jump must not matter for a file this writer made.
  clock_->SetWall(std::chrono::system_clock::now() + hours(1000));
  write(*rotator, "b\n");
  EXPECT_EQ(ReadFile(dir_ / "log.1", kMissing), kMissing);
  clock_->Advance(hours(1));  // exactly the maximum: not yet
  write(*rotator, "c\n");
  EXPECT_EQ(ReadFile(dir_ / "log.1", kMissing), kMissing);
  // The comparison is strict: an age of exactly one hour keeps the file, and one nanosecond more
  // rotates it.
  clock_->Advance(std::chrono::nanoseconds(1));
  write(*rotator, "d\n");
  EXPECT_EQ(files(dir_),
            (std::vector<std::string>{"d\n", "a\nb\nc\n", kMissing, kMissing, kMissing, kMissing}));
}

TEST_F(FileRotatorTest, AnAgeOfMicrosecondsOnTheRealClockRotatesBeforeEveryLine) {
  // max_age: 3600 is 3,600 ns, far below a coarse clock's tick.
  const std::chrono::nanoseconds max_age(3600);
  auto rotator = NewFileRotator(dir_ / "log", 1000, max_age, SystemClock());
  auto last = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    // Two writes could come closer than 3.6 µs on a fast disk; waiting out
    // the age keeps the test exact and stays far inside one coarse tick.
    while (std::chrono::steady_clock::now() - last <= max_age) {
    }
    write(*rotator, std::to_string(i) + "\n");
    last = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadFile(dir_ / "log"), std::to_string(i) + "\n") << "after line " << i;
  }
  EXPECT_EQ(files(dir_), (std::vector<std::string>{"4\n", "3\n", "2\n", "1\n", "0\n", kMissing}));
}

TEST_F(FileRotatorTest, RotatesOnlyWhenSizeExceedsTheMaximum) {
  // The file holds 0, 4 and 6 bytes before the three writes, and only 6 is above the maximum of 4.
  auto rotator = make(4);
  write(*rotator, "abcd");  // size == max: no rotation before the next line
  write(*rotator, "e\n");
  EXPECT_EQ(ReadFile(dir_ / "log"), "abcde\n");
  write(*rotator, "f\n");  // found past the maximum: goes into the fresh file
  EXPECT_EQ(files(dir_),
            (std::vector<std::string>{"f\n", "abcde\n", kMissing, kMissing, kMissing, kMissing}));
}

TEST_F(FileRotatorTest, MaximumZeroKeepsOneLinePerFileAndAtMostFourPredecessors) {
  // Any file with content is over a maximum of zero, so each write after the first rotates.
  auto rotator = make(0);
  const std::vector<std::vector<std::string>> after = {
      {"0\n", kMissing, kMissing, kMissing, kMissing, kMissing},
      {"1\n", "0\n", kMissing, kMissing, kMissing, kMissing},
      {"2\n", "1\n", "0\n", kMissing, kMissing, kMissing},
      {"3\n", "2\n", "1\n", "0\n", kMissing, kMissing},
      {"4\n", "3\n", "2\n", "1\n", "0\n", kMissing},
      {"5\n", "4\n", "3\n", "2\n", "1\n", kMissing},  // ".4" removed before ".3" moves up
      {"6\n", "5\n", "4\n", "3\n", "2\n", kMissing},
  };
  for (std::size_t i = 0; i < after.size(); ++i) {
    write(*rotator, std::to_string(i) + "\n");
    EXPECT_EQ(files(dir_), after[i]) << "after line " << i;
  }
}

TEST_F(FileRotatorTest, ClosesGapsInTheNumbers) {
  WriteFile(dir_ / "log", "base\n");
  WriteFile(dir_ / "log.1", "one\n");
  WriteFile(dir_ / "log.3", "three\n");
  WriteFile(dir_ / "log.7", "seven\n");
  // The existing 5 bytes are already over the maximum, so the first write rotates.
  auto rotator = make(1);
  write(*rotator, "new\n");
  // Each file from the base up to ".3" moves up by one, so ".3" becomes ".4" and ".1" becomes
  // ".2". Nothing was at ".2", so nothing arrives at ".3".
  EXPECT_EQ(files(dir_),
            (std::vector<std::string>{"new\n", "base\n", "one\n", kMissing, "three\n", kMissing}));
  EXPECT_EQ(ReadFile(dir_ / "log.7"), "seven\n");  // higher numbers are never touched
}

TEST_F(FileRotatorTest, CreatesAMissingDirectoryWithParentsWhenMade) {
  const std::string path = (dir_ / "a/b/c/log");
  // Making the rotator creates the directories, but the log itself waits for the first write.
  auto rotator = NewFileRotator(path, 10, kDay, clock_);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "a/b/c"));
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(rotator->Write("x\n"));
  EXPECT_EQ(ReadFile(path), "x\n");
}

TEST_F(FileRotatorTest, ReportsFailuresAndResumesWhenTheCauseGoesAway) {
  // The base path is a directory.
  std::filesystem::create_directory(dir_ / "log");
  auto rotator = make(100);
  auto written = rotator->Write("lost\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "open " + (dir_ / "log") + ": is a directory");
  std::filesystem::remove(dir_ / "log");
  // The same rotator is used again, so an open failure must not stick. The lost line is not kept
  // for later.
  write(*rotator, "back\n");
  EXPECT_EQ(ReadFile(dir_ / "log"), "back\n");
}

TEST_F(FileRotatorTest, ResumesWhenAFileBlockingTheDirectoryIsRemoved) {
  WriteFile(dir_ / "blocker", "");
  const std::string path = (dir_ / "blocker/sub/log");
  // The directories cannot be made while "blocker" is a plain file, and the failure is reported by
  // the first Write, not here. The later write has to create them itself, since nothing else in
  // the test does.
  auto rotator = NewFileRotator(path, 100, kDay, clock_);
  auto written = rotator->Write("lost\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "stat " + path + ": not a directory");
  std::filesystem::remove(dir_ / "blocker");
  ASSERT_TRUE(rotator->Write("back\n"));
  EXPECT_EQ(ReadFile(path), "back\n");
}

TEST_F(FileRotatorTest, RecoversFromARotationThatFailedAfterClosing) {
  auto rotator = make(0);
  write(*rotator, "first\n");
  // A directory in place of ".4" cannot be removed, so the rotation fails after closing.
  std::filesystem::create_directories(dir_ / "log.4/blocked");
  // The second attempt starts with the log already closed and must report the same failure, not
  // write the line.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto written = rotator->Write("lost\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "remove " + (dir_ / "log.4") + ": is a directory");
  }
  std::filesystem::remove_all(dir_ / "log.4");
  write(*rotator, "second\n");
  write(*rotator, "third\n");
  // "first" comes through the failed rotations in place and then moves up twice, once for each
  // later write. Neither lost line appears.
  EXPECT_EQ(files(dir_), (std::vector<std::string>{"third\n", "second\n", "first\n", kMissing,
                                                   kMissing, kMissing}));
}

// Closing works before the first write and twice in a row, and it does not end the rotator's use:
// the next write opens the file again.
TEST_F(FileRotatorTest, CloseReportsNothingWithoutAnOpenFile) {
  auto rotator = make(100);
  EXPECT_TRUE(rotator->Close());
  write(*rotator, "x\n");
  EXPECT_TRUE(rotator->Close());
  EXPECT_TRUE(rotator->Close());
  write(*rotator, "y\n");  // reopened in append mode
  EXPECT_EQ(ReadFile(dir_ / "log"), "x\ny\n");
}

// Reads from `fd` until `length` bytes have come (for a datagram socket,
// datagram by datagram), or five seconds have passed without any.
std::string drain(int fd, std::size_t length) {
  std::string text;
  char buffer[4096];
  pollfd ready{fd, POLLIN, 0};
  while (text.size() < length && ::poll(&ready, 1, 5000) == 1) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Returns a unix socket of `type` bound at `path` (listening, for a stream).
int boundSocket(const std::string& path, int type) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return -1;
  if (type == SOCK_STREAM && ::listen(fd, 1) != 0) return -1;
  return fd;
}

TEST_F(FileRotatorTest, WritesToAStreamWithoutEverRotatingRenamingOrCreating) {
  const std::string path = dir_ / "log";
  const struct {
    const char* name;
    // Makes the stream at `path` and returns the descriptor its lines are read from.
    std::function<int()> make;
    mode_t type;
    // Takes the reading end of a stream socket from its listener.
    bool accept;
  } cases[] = {
      {"a FIFO with a reader",
       [&] {
         return ::mkfifo(path.c_str(), 0600) == 0 ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK)
                                                  : -1;
       },
       S_IFIFO, false},
      {"a stream socket", [&] { return boundSocket(path, SOCK_STREAM); }, S_IFSOCK, true},
      {"a datagram socket", [&] { return boundSocket(path, SOCK_DGRAM); }, S_IFSOCK, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    const int reader = c.make();
    ASSERT_GE(reader, 0) << std::strerror(errno);
    // Past both limits before the first line: a file would rotate before every line.
    auto rotator = NewFileRotator(path, 0, std::chrono::nanoseconds(0), clock_);
    for (const char* line : {"one\n", "two\n", "three\n"}) write(*rotator, line);
    const int from = c.accept ? ::accept4(reader, nullptr, nullptr, SOCK_CLOEXEC) : reader;
    EXPECT_EQ(drain(from, 14), "one\ntwo\nthree\n");
    if (from != reader) ::close(from);
    ::close(reader);
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IFMT, c.type);
    EXPECT_FALSE(std::filesystem::exists(path + ".1"));
  }
}

TEST_F(FileRotatorTest, WaitsForNoReaderOfAFifoAndWritesToTheNextOne) {
  // As in the service, a write that finds the reader gone fails instead of
  // ending the process.
  struct sigaction ignore {
  }, kept{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &kept);
  const std::string path = dir_ / "log";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto rotator = make(100);
  auto written = rotator->Write("lost\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "open " + path + ": no such device or address");

  for (const char* line : {"first reader\n", "second reader\n"}) {
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    write(*rotator, line);
    EXPECT_EQ(drain(reader, std::strlen(line)), line);
    ::close(reader);
    // The reader has gone: the line is refused, and the stream opened
    // again for the next line.
    written = rotator->Write("lost\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "write " + path + ": broken pipe");
  }
  ::sigaction(SIGPIPE, &kept, nullptr);
}

}  // namespace
}  // namespace logger
