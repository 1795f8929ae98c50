#include "platform/process/self_usage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "platform/text/error_reason.h"
#include "platform/text/white_space.h"

namespace process {
namespace {

constexpr const char* kStatPath = "/proc/self/stat";
constexpr const char* kBootPath = "/proc/stat";
constexpr const char* kFdPath = "/proc/self/fd";

// Fields of /proc/self/stat counted from the state, the first after the
// command name (proc(5) numbers them from 1, the state being field 3).
constexpr std::size_t kUserTime = 11;    // utime, clock ticks
constexpr std::size_t kSystemTime = 12;  // stime, clock ticks
constexpr std::size_t kStartTime = 19;   // starttime, clock ticks after boot
constexpr std::size_t kVirtual = 20;     // vsize, bytes
constexpr std::size_t kResident = 21;    // rss, pages

// Returns the whole of the file at `path`; files under /proc have no size
// to read up to, so it reads until the end.
utils::Result<std::string> readAll(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utils::MakeError("open {}: {}", path, text::ErrorReason(errno));
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return utils::MakeError("read {}: {}", path, text::ErrorReason(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Returns `field` read as a whole unsigned decimal number, or false.
bool readNumber(std::string_view field, std::uint64_t& value) {
  const char* end = field.data() + field.size();
  auto [ptr, error] = std::from_chars(field.data(), end, value);
  return error == std::errc() && ptr == end && !field.empty();
}

// Returns the number of entries of /proc/self/fd, the descriptor that
// reads it included.
utils::Result<double> countOpenFds() {
  DIR* dir = ::opendir(kFdPath);
  if (dir == nullptr) return utils::MakeError("open {}: {}", kFdPath, text::ErrorReason(errno));
  double count = 0;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  int error = errno;
  ::closedir(dir);
  if (error != 0) return utils::MakeError("read {}: {}", kFdPath, text::ErrorReason(error));
  return count;
}

}  // namespace

utils::Result<SelfUsage> ParseSelfStat(std::string_view stat, std::string_view boot,
                                       long ticks_per_second, long page_size) {
  // The command name sits in parentheses and may hold blanks and
  // parentheses of its own: the fields begin after the last ")".
  auto close = stat.rfind(')');
  if (close == std::string_view::npos || ticks_per_second <= 0) {
    return utils::MakeError("{}: unexpected format", kStatPath);
  }
  std::uint64_t fields[kResident + 1] = {};
  text::Fields walk(stat.substr(close + 1));
  walk.Next();  // the state, a letter
  for (std::size_t i = 1; i <= kResident; ++i) {
    auto field = walk.Next();
    // Only the fields read need be numbers; some before them may be negative.
    const bool wanted = i == kUserTime || i == kSystemTime || i >= kStartTime;
    if (field.empty() || (wanted && !readNumber(field, fields[i]))) {
      return utils::MakeError("{}: unexpected format", kStatPath);
    }
  }

  std::uint64_t boot_time = 0;
  bool found = false;
  for (std::size_t at = 0; at < boot.size() && !found;) {
    auto end = boot.find('\n', at);
    if (end == std::string_view::npos) end = boot.size();
    text::Fields line(boot.substr(at, end - at));
    if (line.Next() == "btime") found = readNumber(line.Next(), boot_time);
    at = end + 1;
  }
  if (!found) return utils::MakeError("{}: no btime line", kBootPath);

  const auto ticks = static_cast<double>(ticks_per_second);
  SelfUsage usage;
  usage.cpu_seconds = static_cast<double>(fields[kUserTime] + fields[kSystemTime]) / ticks;
  usage.start_time_seconds =
      static_cast<double>(boot_time) + static_cast<double>(fields[kStartTime]) / ticks;
  usage.virtual_bytes = static_cast<double>(fields[kVirtual]);
  usage.resident_bytes = static_cast<double>(fields[kResident]) * static_cast<double>(page_size);
  return usage;
}

utils::Result<SelfUsage> ReadSelfUsage() {
  auto stat = readAll(kStatPath);
  if (!stat) return utils::Unexpected(stat.error());
  auto boot = readAll(kBootPath);
  if (!boot) return utils::Unexpected(boot.error());
  auto usage = ParseSelfStat(*stat, *boot, ::sysconf(_SC_CLK_TCK), ::sysconf(_SC_PAGESIZE));
  if (!usage) return usage;
  auto open_fds = countOpenFds();
  if (!open_fds) return utils::Unexpected(open_fds.error());
  usage->open_fds = *open_fds;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return utils::MakeError("getrlimit RLIMIT_NOFILE: {}", text::ErrorReason(errno));
  }
  usage->max_fds = limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<double>::infinity()
                                                   : static_cast<double>(limit.rlim_cur);
  return usage;
}

}  // namespace process
