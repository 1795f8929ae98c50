#include "logger/fd_writer.h"

#include <errno.h>
#include <unistd.h>

#include <utility>

#include "platform/text/error_reason.h"

namespace logger {

FdWriter::FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

utils::Result<std::size_t> FdWriter::Write(std::string_view bytes) {
  const auto [written, error] = WriteAll(fd_, bytes);
  if (error != 0) return utils::MakeError("write {}: {}", name_, text::ErrorReason(error));
  return written;
}

}  // namespace logger
