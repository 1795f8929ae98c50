// FdWriter: a Writer over an open file descriptor such as standard error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "logger/logger.h"

namespace logger {

// FdWriter writes whole texts to a descriptor it does not own, retrying
// short writes and interruptions. Not safe for concurrent calls.
class FdWriter final : public Writer {
 public:
  // `name` is used in error texts, for instance "/dev/stderr".
  FdWriter(int fd, std::string name);

  // Fails with "write <name>: <reason>" when the descriptor refuses bytes.
  utils::Result<std::size_t> Write(std::string_view bytes) override;

  int fd() const { return fd_; }

 private:
  int fd_;
  std::string name_;
};

// Writes all of `bytes` to `fd`; returns the count written before any
// failure and the errno of that failure, 0 when all went through.
std::pair<std::size_t, int> WriteAll(int fd, std::string_view bytes);

}  // namespace logger
