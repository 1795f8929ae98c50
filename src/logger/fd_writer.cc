#include "logger/fd_writer.h"

#include <errno.h>
#include <unistd.h>

#include <utility>

#include "platform/text/error_reason.h"

namespace logger {

std::pair<std::size_t, int> WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, errno};
    }
    done += static_cast<std::size_t>(n);
  }
  return {done, 0};
}

FdWriter::FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

utils::Result<std::size_t> FdWriter::Write(std::string_view bytes) {
  const auto [written, error] = WriteAll(fd_, bytes);
  if (error != 0) return utils::MakeError("write {}: {}", name_, text::ErrorReason(error));
  return written;
}

}  // namespace logger
