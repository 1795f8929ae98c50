// A datagram socket standing in for the service manager's notification socket (NOTIFY_SOCKET).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace support {

// NotifySocket binds a datagram socket at a path of the test's own and
// receives what a process started with NOTIFY_SOCKET=<path> reports. The
// destructor closes it and removes the path. Not thread-safe.
class NotifySocket {
 public:
  // Binds at `path`; ok() is false when that fails.
  explicit NotifySocket(std::string path);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Returns "NOTIFY_SOCKET=<path>", for a child's environment.
  std::string Environment() const { return "NOTIFY_SOCKET=" + path_; }

  // Returns the next message, or nothing when none comes within `limit`.
  std::optional<std::string> Next(std::chrono::milliseconds limit);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace support
