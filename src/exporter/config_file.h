// Reading the configuration file from disk, with the system's error texts.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "utils/error.h"

namespace exporter {

// The largest configuration file read; a larger one (or an endless one such
// as /dev/zero) fails instead of taking the memory of the process.
inline constexpr std::size_t kMaxConfigBytes = 8 << 20;

// Returns "<op> <path>: <reason>" for the system error `error_number`, the
// reason in lower case as operators see it ("open /x: no such file or directory").
utils::Error SystemError(std::string_view op, const std::string& path, int error_number);

// Reads the whole file at `path`. Fails with "open <path>: <reason>" or
// "read <path>: <reason>" (a directory fails at the read; a file larger
// than kMaxConfigBytes with the reason "file larger than 8 MiB").
[[nodiscard]] utils::Result<std::string> ReadFile(const std::string& path);

// FileStream reads a file through a buffer of its own, keeping the system's
// reason when a read fails (std::ifstream loses it). Not thread-safe.
class FileStream : public std::istream {
 public:
  // Opens `path` for reading. Fails with "open <path>: <reason>".
  [[nodiscard]] static utils::Result<std::unique_ptr<FileStream>> Open(const std::string& path);

  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Returns "read <path>: <reason>" once a read has failed or the file has
  // gone past kMaxConfigBytes; the stream then looks ended to its reader.
  std::optional<utils::Error> ReadError() const;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(int fd) : fd_(fd), data_(std::size_t{64} * 1024) {}
    int fd() const { return fd_; }
    int error_number() const { return error_number_; }
    bool too_large() const { return too_large_; }

   protected:
    int_type underflow() override;

   private:
    int fd_;
    int error_number_ = 0;
    bool too_large_ = false;
    std::size_t total_ = 0;
    std::vector<char> data_;
  };

  FileStream(int fd, std::string path);

  std::string path_;
  Buffer buffer_;
};

}  // namespace exporter
