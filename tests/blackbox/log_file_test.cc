// The running binary's log file at the edges: a full file system, a file-size limit, a kill.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child.h"
#include "support/fake_fping.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/run_tool.h"
#include "support/service.h"
#include "support/temp_dir.h"

namespace {

using namespace support;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A stand-in for the probe tool: one summary line per target, on stderr like the real one.
// The service logs a timeout header it cannot read, value and all, at
// debug level: some 2 KiB of log a scrape, each line named by `tag`.
int scrape(int port, const std::string& tag) {
  return Get(port, "/metrics",
             {"X-Prometheus-Scrape-Timeout-Seconds: " + tag + " " + std::string(2000, 'x')})
      .status;
}

// The service logs a refused probe target, quoted, at debug level without
// running the probe: a fast way to some 2 KiB of log a request.
void refusedProbe(int port, const std::string& tag) {
  Get(port, "/probe?target=" + tag + "!" + std::string(2000, 'x'));
}

// Returns how many lines of `text` log the scrape tagged `tag`.
int scraped(const std::string& text, const std::string& tag) {
  int count = 0;
  const std::string needle = "\"" + tag + " x";
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Returns true when `line` is one whole line of the log file's form: the
// level, the time, the location and the message, with no second line's
// start inside.
bool wholeLine(std::string_view line) {
  static constexpr std::string_view kLevels[] = {"[ERROR] ", "[WARNING] ", "[INFO] ", "[DEBUG] "};
  std::size_t time_start = 0;
  for (const auto level : kLevels) {
    if (line.starts_with(level)) time_start = level.size();
  }
  if (time_start == 0) return false;
  const auto time_end = line.find("  [", time_start);
  if (time_end == std::string_view::npos ||
      line.substr(time_start, time_end - time_start).find(' ') != std::string_view::npos ||
      line.find("]:  ", time_end) == std::string_view::npos) {
    return false;
  }
  for (const auto level : kLevels) {
    if (line.find(std::string(level) + "20", 1) != std::string_view::npos) return false;
  }
  // The requests' lines end in a known way; a cut one does not.
  if (line.find("Ignoring X-Prometheus") != std::string_view::npos) {
    return line.ends_with(": not a positive number of seconds");
  }
  if (line.find("Probe refused: invalid target") != std::string_view::npos) {
    return line.ends_with("x\"");
  }
  return true;
}

// Returns the first line of `text` that is not whole (empty lines follow
// messages that end in a line feed), or "" when there is none.
std::string firstBadLine(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && !wholeLine(line)) return line.substr(0, 200);
  }
  return "";
}

// Returns the contents of the base file at `base` and of its numbered
// files up to ".9", by name ("", ".1", ...), for those that exist.
std::map<std::string, std::string> logFiles(const std::string& base) {
  std::map<std::string, std::string> files;
  for (int n = 0; n <= 9; ++n) {
    const std::string suffix = n == 0 ? "" : "." + std::to_string(n);
    if (std::filesystem::exists(base + suffix)) files[suffix] = ReadFile(base + suffix);
  }
  return files;
}

// Fails the test when `files` holds more than the base file and ".1" to ".4".
void expectWithinCount(const std::map<std::string, std::string>& files) {
  for (const auto& [name, contents] : files) {
    EXPECT_THAT(name, ::testing::MatchesRegex("|\\.[1-4]")) << "one file too many";
  }
}

std::string joined(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [name, contents] : files) text += contents;
  return text;
}

// Returns whole log lines about `bytes` long in all, naming `name`.
std::string filler(const std::string& name, std::size_t bytes) {
  const std::string line =
      "[INFO] 2027-01-02T23:00:00Z  [/filler.cc:1]:  " + name + " " + std::string(100, 'f') + "\n";
  std::string text;
  while (text.size() < bytes) text += line;
  return text;
}

// SmallFileSystem is a tmpfs mounted on a directory in a mount namespace
// of its own, held by a sleeping process so that services started in it
// one after another share it. The machine's mounts never change, and the
// tmpfs goes when the holder ends.
class SmallFileSystem {
 public:
  // Mounts a tmpfs of `size` ("1m") on `dir`, keeping the holder's output
  // in `work`. Returns false, with the reason in why(), where that cannot
  // be done.
  bool Mount(const TempDir& work, const std::string& dir, const std::string& size) {
    if (::geteuid() != 0) return fail("mounting a tmpfs needs root");
    if (!HaveTool("unshare") || !HaveTool("nsenter")) return fail("unshare or nsenter missing");
    std::filesystem::create_directories(dir);
    const std::string pid_file = work / "holder.pid";
    // The shell's PID is the holder's: sleep takes its place.
    const std::string script =
        "mount -t tmpfs -o size=\"$1\" none \"$2\" && echo $$ >\"$3\" && exec sleep 600";
    if (!holder_.Start({"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                        size, dir, pid_file},
                       work / "holder.out", work / "holder.err")) {
      return fail("cannot start unshare");
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string pid = ReadFile(pid_file);
      if (pid.ends_with("\n")) {
        pid_ = pid.substr(0, pid.size() - 1);
        return true;
      }
      if (holder_.Exited()) {
        return fail("cannot mount a tmpfs in a mount namespace of its own: " +
                    ReadFile(work / "holder.err"));
      }
      std::this_thread::sleep_for(10ms);
    }
    return fail("the tmpfs holder did not start");
  }

  const std::string& why() const { return why_; }

  // Returns the launcher that runs a program inside the namespace.
  std::vector<std::string> Launcher() const {
    return {"nsenter", "--mount=/proc/" + pid_ + "/ns/mnt", "--"};
  }

  // Returns `path`, as seen inside the namespace, as this process reaches it.
  std::string Outside(const std::string& path) const { return "/proc/" + pid_ + "/root" + path; }

 private:
  bool fail(std::string why) {
    why_ = std::move(why);
    return false;
  }

  Child holder_;
  std::string pid_;
  std::string why_;
};

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override { WriteFakeFping(dir_ / "bin", kLossyFping); }

  // Starts the service through `launcher` with `log_settings` in its log
  // section, and waits until it listens.
  void start(const std::vector<std::string>& launcher, const std::string& log_settings) {
    if (config_.empty()) config_ = service_.WriteConfig("[127.0.0.1]", log_settings);
    service_.SetLauncher(launcher);
    ASSERT_TRUE(service_.Start({"--config", config_}, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }

  void stop() {
    service_.Signal(SIGTERM);
    EXPECT_EQ(service_.Wait(), 0) << service_.Stderr();
  }

  // Fills the numbered files ".1" to ".3" so that of a 1 MiB file system
  // only 64 KiB stay free, less than the maximum size: the base file
  // fills the disk before it is due for rotation.
  void fillPredecessors(const SmallFileSystem& fs) {
    for (int n = 1; n <= 3; ++n) {
      WriteFile(fs.Outside(log_ + "." + std::to_string(n)),
                filler("filler " + std::to_string(n), 320 << 10));
    }
  }

  TempDir dir_;
  Service service_{dir_};
  std::string config_;
  const std::string log_ = dir_ / "log/echolark.log";
};

TEST_F(LogFile, KeepsLoggingOnAFullFileSystemWithinItsFiles) {
  SmallFileSystem fs;
  if (!fs.Mount(dir_, dir_ / "log", "1m")) GTEST_SKIP() << fs.why();
  fillPredecessors(fs);
  start(fs.Launcher(), "  max_size: 300KB\n");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(scrape(service_.port(), fmt::format("m{}", i)), 200);
  stop();

  const auto files = logFiles(fs.Outside(log_));
  expectWithinCount(files);
  const std::string text = joined(files);
  EXPECT_EQ(firstBadLine(text), "");
  // Rotating alone freed nothing; the oldest file went to make room, and
  // no line of the run was lost.
  EXPECT_EQ(text.find("filler 3"), std::string::npos);
  EXPECT_NE(text.find("filler 2"), std::string::npos);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(scraped(text, fmt::format("m{}", i)), 1) << i;
  EXPECT_THAT(service_.Stderr(), Not(HasSubstr("Failed to write to log")));
}

TEST_F(LogFile, LeavesNoTornOrMergedLineWhenKilledOnAFullFileSystem) {
  SmallFileSystem fs;
  if (!fs.Mount(dir_, dir_ / "log", "1m")) GTEST_SKIP() << fs.why();
  fillPredecessors(fs);
  for (int round = 0; round < 3; ++round) {
    start(fs.Launcher(), "  max_size: 300KB\nprobe_path: /probe\n");
    // Two clients keep the logger writing, and the file system full, when
    // the kill comes.
    std::atomic<bool> done{false};
    std::vector<std::thread> load;
    for (const char* client : {"a", "b"}) {
      load.emplace_back([&, client] {
        for (int i = 0; !done; ++i) {
          refusedProbe(service_.port(), fmt::format("{}{}-{}", client, round, i));
        }
      });
    }
    // Long enough to fill the file system several times over.
    std::this_thread::sleep_for(1s);
    service_.Signal(SIGKILL);
    EXPECT_EQ(service_.Wait(), 128 + SIGKILL);
    done = true;
    for (auto& client : load) client.join();
  }
  start(fs.Launcher(), "");
  ASSERT_EQ(scrape(service_.port(), "after"), 200);
  stop();

  const auto files = logFiles(fs.Outside(log_));
  expectWithinCount(files);
  const std::string text = joined(files);
  EXPECT_EQ(firstBadLine(text), "");
  EXPECT_EQ(scraped(text, "after"), 1);
}

TEST_F(LogFile, KeepsLoggingPastAFileSizeLimitInRotatedFiles) {
  if (!HaveTool("prlimit")) GTEST_SKIP() << "prlimit missing";
  constexpr std::uintmax_t kLimit = 64 << 10;
  // The limit holds for the service's own child alone, far below max_size.
  start({"prlimit", fmt::format("--fsize={}", kLimit), "--"}, "");
  constexpr int kScrapes = 150;
  for (int i = 0; i < kScrapes; ++i) {
    ASSERT_EQ(scrape(service_.port(), fmt::format("m{}", i)), 200);
  }
  stop();  // a write past the limit did not end the process

  const auto files = logFiles(log_);
  ASSERT_TRUE(files.contains(".4"));
  expectWithinCount(files);
  for (const auto& [name, contents] : files) EXPECT_LE(contents.size(), kLimit) << name;
  const std::string text = joined(files);
  EXPECT_EQ(firstBadLine(text), "");
  // The five files hold the newest 100 scrapes and more.
  for (int i = kScrapes - 100; i < kScrapes; ++i) {
    EXPECT_EQ(scraped(text, fmt::format("m{}", i)), 1) << i;
  }
  EXPECT_THAT(service_.Stderr(), Not(HasSubstr("Failed to write to log")));
}

TEST_F(LogFile, NoWritePastAFileSizeLimitEndsTheProcess) {
  if (!HaveTool("prlimit")) GTEST_SKIP() << "prlimit missing";
  // Not even one line fits: every write to the log file, standard output
  // and standard error meets the limit, which by default ends a process.
  start({"prlimit", "--fsize=1", "--"}, "");
  EXPECT_EQ(scrape(service_.port(), "m0"), 200);
  stop();
  EXPECT_EQ(ReadFile(log_), "");
}

TEST(LogFileAtStart, BeginsOnALineOfItsOwnAfterATornLastLine) {
  const std::string whole =
      "[INFO] 2027-01-02T23:00:00Z  [/src/server/server.cc:208]:  Server is running\n";
  const std::string torn =
      "[DEBUG] 2027-01-02T23:00:01Z  [/src/server/server.cc:65]:  Ignoring X-Prom";
  const struct {
    const char* name;
    bool exists;
    std::string found;
    std::string kept;  // how the file begins after the start
  } cases[] = {
      {"no log file", false, "", ""},
      {"whole last line", true, whole, whole},
      {"torn last line", true, whole + torn, whole + torn + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Service service(dir);
    if (c.exists) {
      std::filesystem::create_directories(dir / "log");
      WriteFile(dir / "log/echolark.log", c.found);
    }
    WriteFakeFping(dir / "bin", kLossyFping);
    ASSERT_TRUE(service.Start({"--config", service.WriteConfig()}, dir / "bin"));
    ASSERT_TRUE(service.WaitListening()) << service.Stderr();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);

    const std::string log = service.Log();
    ASSERT_TRUE(log.starts_with(c.kept)) << log.substr(0, 400);
    const std::string started = log.substr(c.kept.size());
    EXPECT_THAT(started, ::testing::StartsWith("["));
    EXPECT_EQ(firstBadLine(started), "");
  }
}

// StreamReader collects what arrives on a descriptor of a FIFO or a socket
// on a thread of its own until Finish, so a writer never waits for room.
class StreamReader {
 public:
  // Reads `fd`; with `accept`, first takes one connection from the listener `fd`.
  StreamReader(int fd, bool accept) : fd_(fd) {
    thread_ = std::thread([this, accept] { run(accept); });
  }
  ~StreamReader() { Finish(); }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Stops reading once nothing more comes, and returns all that came.
  std::string Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  void run(bool accept) {
    int from = fd_;
    pollfd ready{fd_, POLLIN, 0};
    if (accept) {
      while (!done_ && ::poll(&ready, 1, 50) != 1) {
      }
      from = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (from < 0) return;
      ready.fd = from;
    }
    char buffer[4096];
    for (;;) {
      // Read before the poll, so that what came before Finish is still read.
      const bool finishing = done_;
      if (::poll(&ready, 1, 50) == 1) {
        const ssize_t n = ::read(from, buffer, sizeof(buffer));
        if (n > 0) {
          text_.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        if (finishing) break;
        // A FIFO reads as ended while no writer has it open, which one may
        // do later.
        std::this_thread::sleep_for(10ms);
        continue;
      }
      if (finishing) break;
    }
    if (from != fd_) ::close(from);
  }

  int fd_;
  std::atomic<bool> done_{false};
  std::string text_;  // written by the thread alone until it is joined
  std::thread thread_;
};

// Returns a unix stream socket listening at `path`, or -1.
int listeningSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::copy(path.begin(), path.end(), address.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs the rest of its command line with standard error connected to the
// unix stream socket at its first argument, as journald hands a service
// its standard error.
const std::vector<std::string> kStderrOnSocket = {"python3", "-c",
                                                  "import os, socket, sys\n"
                                                  "s = socket.socket(socket.AF_UNIX)\n"
                                                  "s.connect(sys.argv[1])\n"
                                                  "os.dup2(s.fileno(), 2)\n"
                                                  "os.execvp(sys.argv[2], sys.argv[2:])\n"};

TEST(LogStream, IsWrittenAsItComesAndNeverRotatedRenamedOrCreated) {
  const struct {
    const char* name;
    const char* stream;  // "stdout", "stderr" (a socket) or "fifo"
  } cases[] = {
      {"standard output through a link, as /dev/stdout", "stdout"},
      {"standard error on a socket through a link, as /dev/stderr under journald", "stderr"},
      {"a FIFO with a reader", "fifo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = c.stream;
    if (stream == "stderr" && !HaveTool("python3")) GTEST_SKIP() << "python3 missing";
    TempDir dir;
    WriteFakeFping(dir / "bin", kLossyFping);
    Service service(dir);
    const std::string log = dir / "log";
    std::unique_ptr<StreamReader> reader;
    int reader_fd = -1;
    if (stream == "stdout") {
      std::filesystem::create_symlink("/proc/self/fd/1", log);
    } else if (stream == "stderr") {
      std::filesystem::create_symlink("/proc/self/fd/2", log);
      reader_fd = listeningSocket(dir / "journal");
      ASSERT_GE(reader_fd, 0);
      reader = std::make_unique<StreamReader>(reader_fd, true);
      std::vector<std::string> launcher = kStderrOnSocket;
      launcher.push_back(dir / "journal");
      service.SetLauncher(launcher);
    } else {
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
      reader_fd = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader_fd, 0);
      reader = std::make_unique<StreamReader>(reader_fd, false);
    }
    // A regular file would rotate several times over these scrapes.
    const std::string config =
        service.WriteConfig("[127.0.0.1]", "  max_size: 1KB\n  max_age: 1ms\n");
    WriteFile(config,
              std::regex_replace(ReadFile(config), std::regex("log_path: .*"), "log_path: " + log));
    ASSERT_TRUE(service.Start({"--config", config}, dir / "bin"));
    ASSERT_TRUE(service.WaitListening()) << service.Stderr();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(scrape(service.port(), fmt::format("m{}", i)), 200);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0) << service.Stderr();

    std::string text = stream == "stdout" ? service.Stdout() : reader->Finish();
    if (reader_fd >= 0) ::close(reader_fd);
    EXPECT_THAT(text, HasSubstr("]:  Server is running on 127.0.0.1:"));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(scraped(text, fmt::format("m{}", i)), 1) << i;
    EXPECT_THAT(text, HasSubstr("]:  Exit exporter server completed\n"));
    EXPECT_THAT(service.Stderr(), Not(HasSubstr("Failed to write to log")));
    // The path is what it was, and nothing was put beside it.
    if (stream == "fifo") {
      EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(log)));
    } else {
      EXPECT_TRUE(std::filesystem::is_symlink(log));
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(log + ".1")));
  }
}

}  // namespace
