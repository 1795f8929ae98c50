#include "logger/file_rotator.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "logger/fd_writer.h"
#include "platform/text/error_reason.h"

namespace logger {
namespace {

// Returns `now - start` in nanoseconds, held at the limits of the type
// where it would overflow: a file time some 292 years off, whether set by
// hand or by a broken clock, must not make the subtraction undefined.
template <typename TimePoint>
std::chrono::nanoseconds saturatingSince(TimePoint now, TimePoint start) {
  const auto a =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const auto b =
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  std::chrono::nanoseconds::rep difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return a > b ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds::min();
  }
  return std::chrono::nanoseconds(difference);
}

// Returns a file time as a wall-clock time, held at the limits of the
// clock's range (some 292 years either side of 1970).
std::chrono::system_clock::time_point wallTime(const timespec& time) {
  using Limits = std::numeric_limits<std::chrono::nanoseconds::rep>;
  constexpr auto kMaxSeconds = Limits::max() / 1'000'000'000 - 1;
  if (time.tv_sec > kMaxSeconds) return std::chrono::system_clock::time_point::max();
  if (time.tv_sec < -kMaxSeconds) return std::chrono::system_clock::time_point::min();
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

std::string dirName(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Creates `dir` and every missing parent; the first failure ends it quietly
// because the failure shows up again, with its path, when the file is opened.
void makeDirs(const std::string& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) return;
  if (errno != ENOENT) return;
  const std::string parent = dirName(dir);
  if (parent != dir) makeDirs(parent);
  ::mkdir(dir.c_str(), 0755);
}

utils::Status fileError(std::string_view op, std::string_view path, int errnum) {
  return utils::MakeError("{} {}: {}", op, path, text::ErrorReason(errnum));
}

bool noRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Returns true unless the file at `path`, `size` bytes long, is known to
// end without a line feed. A file that cannot be read counts as whole: a
// line feed added to every start would leave an empty line each time.
bool endsWholeLine(const std::string& path, off_t size) {
  if (size == 0) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char last = '\n';
  const bool read = ::pread(fd, &last, 1, size - 1) == 1;
  ::close(fd);
  return !read || last == '\n';
}

// Returns standard output or error when `info` describes the same file,
// else -1.
int standardStream(const struct stat& info) {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat standard {};
    if (::fstat(fd, &standard) == 0 && standard.st_dev == info.st_dev &&
        standard.st_ino == info.st_ino) {
      return fd;
    }
  }
  return -1;
}

// Returns a descriptor connected to the socket at `path`, as a stream or,
// where the socket takes datagrams, for datagrams; -1 with errno set on failure.
int connectSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    if (error != EPROTOTYPE) return -1;
  }
  return -1;
}

}  // namespace

int ReserveRoom(int fd, off_t end, std::size_t length) {
  // The kernel would write up to the limit and refuse the rest, cutting
  // the line; refusing it first keeps it whole.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(end) + length > limit.rlim_cur) {
    return EFBIG;
  }
  // Room allocated beyond the end cannot run out during the write, which
  // would otherwise stop at the last free block with the line cut short.
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, end, static_cast<off_t>(length)) != 0 && noRoom(errno)) {
    return errno;
  }
  return 0;
}

FileRotator::FileRotator(std::string base_path, std::int64_t max_size,
                         std::chrono::nanoseconds max_age, std::shared_ptr<const Clock> clock,
                         Reserve reserve)
    : base_path_(std::move(base_path)),
      max_size_(max_size),
      max_age_(max_age),
      clock_(std::move(clock)),
      reserve_(std::move(reserve)) {}

FileRotator::~FileRotator() { (void)Close(); }

utils::Result<std::size_t> FileRotator::Write(std::string_view bytes) {
  if (auto status = setupCurrent(); !status) return utils::Unexpected(status.error());
  if (stream_) {
    const auto [written, error] = WriteAll(current_, bytes);
    if (error != 0) {
      (void)Close();
      return utils::Unexpected(fileError("write", base_path_, error).error());
    }
    size_ += static_cast<std::int64_t>(written);
    return bytes.size();
  }
  if (shouldRotate()) {
    if (auto status = rotate(); !status) return utils::Unexpected(status.error());
  }
  int error = append(bytes);
  if (noRoom(error)) {
    auto retried = appendWithRoom(bytes, error);
    if (!retried) return utils::Unexpected(retried.error());
    error = *retried;
  }
  if (error != 0) return utils::Unexpected(fileError("write", base_path_, error).error());
  return bytes.size();
}

int FileRotator::append(std::string_view bytes) {
  std::string joined;
  if (torn_) {
    joined.reserve(bytes.size() + 1);
    joined += '\n';
    joined += bytes;
    bytes = joined;
  }
  // A file whose end cannot be told gets no reservation; its write is checked afterwards.
  const off_t end = ::lseek(current_, 0, SEEK_END);
  if (end >= 0) {
    if (const int error = reserve_(current_, end, bytes.size()); error != 0) return error;
  }
  const auto [written, error] = WriteAll(current_, bytes);
  if (error != 0) {
    // Where no room could be reserved the write may stop part-way; the
    // part is taken back so that the next line starts a line of its own,
    // or, where that fails, the next line begins after a line feed.
    if (written > 0 && (end < 0 || ::ftruncate(current_, end) != 0)) torn_ = true;
    return error;
  }
  size_ += static_cast<std::int64_t>(written);
  torn_ = false;
  return 0;
}

utils::Result<int> FileRotator::appendWithRoom(std::string_view bytes, int error) {
  // A fresh file is what a file-size limit needs, and what lets the
  // removals below free room. An empty base file is fresh already: that is
  // where a run of failures leaves it, so only the run's first line
  // rotates, and a disk that stays full costs no more files.
  if (size_ > 0) {
    if (auto status = rotate(); !status) return utils::Unexpected(status.error());
    error = append(bytes);
  }
  // The disk (or quota) may be full of more than this writer's files; the
  // newest lines matter more than the oldest, so predecessors go, oldest
  // first, until the line fits or none is left.
  while (error == ENOSPC || error == EDQUOT) {
    auto removed = removeOldest();
    if (!removed) return utils::Unexpected(removed.error());
    if (!*removed) break;
    error = append(bytes);
  }
  return error;
}

utils::Result<bool> FileRotator::removeOldest() {
  for (int n = kKeepFiles - 1; n >= 1; --n) {
    const std::string path = getLogPath(n);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;
    if (::unlink(path.c_str()) != 0) {
      return utils::Unexpected(fileError("remove", path, errno).error());
    }
    return true;
  }
  return false;
}

utils::Status FileRotator::Close() {
  if (current_ < 0) return utils::Ok();
  const int fd = std::exchange(current_, -1);
  // Linux releases the descriptor even when close reports an error.
  if (::close(fd) != 0) return fileError("close", base_path_, errno);
  return utils::Ok();
}

utils::Status FileRotator::setupCurrent() {
  if (current_ >= 0) return utils::Ok();
  struct stat info {};
  if (::stat(base_path_.c_str(), &info) != 0) {
    if (errno != ENOENT) return fileError("stat", base_path_, errno);
    return createBase();
  }
  if (!S_ISREG(info.st_mode) || standardStream(info) >= 0) return openStream(info);
  const int fd = ::open(base_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fileError("open", base_path_, errno);
  current_ = fd;
  stream_ = false;
  size_ = static_cast<std::int64_t>(info.st_size);
  torn_ = !endsWholeLine(base_path_, info.st_size);
  start_is_wall_ = true;
  start_wall_ = wallTime(info.st_mtim);
  return utils::Ok();
}

utils::Status FileRotator::openStream(const struct stat& info) {
  int fd = -1;
  std::string_view op = "open";
  if (const int standard = standardStream(info); standard >= 0) {
    op = "dup";
    fd = ::fcntl(standard, F_DUPFD_CLOEXEC, 0);
  } else if (S_ISSOCK(info.st_mode)) {
    op = "connect";
    fd = connectSocket(base_path_);
  } else {
    // A FIFO without a reader would block the open, and every task that
    // logs with it; without waiting the open fails, and the next line
    // tries again.
    const int nonblocking = S_ISFIFO(info.st_mode) ? O_NONBLOCK : 0;
    fd = ::open(base_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | nonblocking);
    if (fd >= 0 && nonblocking != 0) {
      // Lines wait for a slow reader as they would on standard error.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
  }
  if (fd < 0) return fileError(op, base_path_, errno);
  current_ = fd;
  stream_ = true;
  size_ = 0;
  torn_ = false;
  return utils::Ok();
}

utils::Status FileRotator::createBase() {
  int fd = ::open(base_path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ENOENT) {
    // Recreates a log directory that was missing or blocked earlier, so
    // logging resumes once the obstacle is gone.
    makeDirs(dirName(base_path_));
    fd = ::open(base_path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND | O_CLOEXEC, 0666);
  }
  if (fd < 0) return fileError("open", base_path_, errno);
  current_ = fd;
  stream_ = false;
  size_ = 0;
  torn_ = false;
  start_is_wall_ = false;
  start_monotonic_ = clock_->MonotonicNow();
  return utils::Ok();
}

bool FileRotator::shouldRotate() const {
  if (size_ > max_size_) return true;
  const std::chrono::nanoseconds elapsed =
      start_is_wall_ ? saturatingSince(clock_->Now(), start_wall_)
                     : saturatingSince(clock_->MonotonicNow(), start_monotonic_);
  return elapsed > max_age_;
}

utils::Status FileRotator::rotate() {
  // Ends a torn last line where there is room for it, so that the line
  // after it in the next file does not read as its continuation.
  if (torn_ && current_ >= 0) (void)append("");
  // Records no handle from here on, so a rotation that fails part-way is
  // retried from the start by the next write instead of ending all logging.
  if (auto status = Close(); !status) return status;
  for (int n = kKeepFiles - 1; n >= 1; --n) {
    const std::string path = getLogPath(n);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;
    if (n == kKeepFiles - 1) {
      if (::unlink(path.c_str()) != 0) return fileError("remove", path, errno);
    } else {
      const std::string next = getLogPath(n + 1);
      if (::rename(path.c_str(), next.c_str()) != 0) {
        return utils::MakeError("rename {} {}: {}", path, next, text::ErrorReason(errno));
      }
    }
  }
  const std::string first = getLogPath(1);
  if (::rename(base_path_.c_str(), first.c_str()) != 0) {
    return utils::MakeError("rename {} {}: {}", base_path_, first, text::ErrorReason(errno));
  }
  return createBase();
}

std::string FileRotator::getLogPath(int n) const { return fmt::format("{}.{}", base_path_, n); }

std::shared_ptr<FileRotator> NewFileRotator(std::string base_path, std::int64_t max_size,
                                            std::chrono::nanoseconds max_age,
                                            std::shared_ptr<const Clock> clock, Reserve reserve) {
  makeDirs(dirName(base_path));
  return std::make_shared<FileRotator>(std::move(base_path), max_size, max_age, std::move(clock),
                                       std::move(reserve));
}

}  // namespace logger
