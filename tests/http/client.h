// A raw loopback HTTP client for driving the server byte by byte in tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace http::testing {

// Reply is one parsed answer.
struct Reply {
  int status = 0;
  std::string status_line;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// RawClient is one TCP connection to 127.0.0.1:port. Reads give up after
// a few seconds, so a server that never answers fails the test instead of
// hanging it.
class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends all of `bytes`; returns false when the server has gone.
  bool Send(std::string_view bytes);
  // Reads one answer; `head` means the answer has no body whatever its length.
  // Returns nothing when the connection closes or times out first.
  std::optional<Reply> Read(bool head = false);
  // Returns true when the server closes the connection with nothing more to read.
  bool ReadsClose();
  void Close();

 private:
  bool fill();

  int fd_ = -1;
  std::string buffer_;
};

// Sends `request` on a new connection and reads the answer.
std::optional<Reply> RoundTrip(int port, std::string_view request);

}  // namespace http::testing
