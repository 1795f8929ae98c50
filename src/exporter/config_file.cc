/*
 * Reads a file through a descriptor-backed stream buffer that remembers why reading stopped.
 * Stream readers see a failure or an oversized file as plain end of input, so they must call
 * ReadError after reading to tell a complete file from a cut one.
 */
#include "exporter/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text/error_reason.h"

namespace exporter {

utils::Error SystemError(std::string_view op, const std::string& path, int error_number) {
  return utils::Error(fmt::format("{} {}: {}", op, path, text::ErrorReason(error_number)));
}

utils::Result<std::string> ReadFile(const std::string& path) {
  auto stream = FileStream::Open(path);
  if (!stream) return utils::Unexpected(stream.error());
  std::string contents((std::istreambuf_iterator<char>(**stream)),
                       std::istreambuf_iterator<char>());
  if (auto error = (*stream)->ReadError()) return utils::Unexpected(*error);
  return contents;
}

utils::Result<std::unique_ptr<FileStream>> FileStream::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utils::Unexpected(SystemError("open", path, errno));
  return std::unique_ptr<FileStream>(new FileStream(fd, path));
}

// The base is built before buffer_ exists, so it starts with a null buffer; rdbuf then attaches
// the real one and clears the error state the null one set.
FileStream::FileStream(int fd, std::string path)
    : std::istream(nullptr), path_(std::move(path)), buffer_(fd) {
  rdbuf(&buffer_);
}

FileStream::~FileStream() { ::close(buffer_.fd()); }

std::optional<utils::Error> FileStream::ReadError() const {
  if (buffer_.too_large()) {
    return utils::Error(
        fmt::format("read {}: file larger than {} MiB", path_, kMaxConfigBytes >> 20));
  }
  if (buffer_.error_number() == 0) return std::nullopt;
  return SystemError("read", path_, buffer_.error_number());
}

FileStream::Buffer::int_type FileStream::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (error_number_ != 0 || too_large_) return traits_type::eof();
  ssize_t n;
  do {
    n = ::read(fd_, data_.data(), data_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    error_number_ = errno;
    return traits_type::eof();
  }
  if (n == 0) return traits_type::eof();
  total_ += static_cast<std::size_t>(n);
  // The limit is inclusive: 128 full reads of 64 KiB total exactly 8 MiB and pass, and one more
  // byte fails. The chunk that crosses it is never exposed, and the flag makes later calls return
  // end of input without reading.
  if (total_ > kMaxConfigBytes) {
    too_large_ = true;
    return traits_type::eof();
  }
  setg(data_.data(), data_.data(), data_.data() + n);
  return traits_type::to_int_type(*gptr());
}

}  // namespace exporter
