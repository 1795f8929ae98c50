// A raw loopback HTTP client that sends bytes as given and parses what comes back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Returns a loopback port that was free a moment ago, or 0 when the socket
// calls failed.
int FreePort();

// Returns a socket connected to 127.0.0.1:port, whose reads give up after
// thirty seconds, or -1 when nothing listens there.
int Connect(int port);

// Reply is one parsed answer.
struct Reply {
  int status = 0;  // 0 when no whole status line and header came
  std::string status_line;
  std::map<std::string, std::string> headers;  // names in lower case; the last of a repeated one
  std::string body;
  std::string raw;  // the bytes received, when the answer was read to the close

  // Returns the value of the header `name` (lower case), or nothing.
  std::optional<std::string> Header(const std::string& name) const;
};

// Parses `raw` as one answer whose body runs to the end; `head` means there is no body.
Reply ParseReply(const std::string& raw, bool head = false);

// RawClient is one TCP connection to 127.0.0.1:port. Reads give up after
// ten seconds, so a server that never answers fails the test instead of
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
  // Reads one answer framed by its Content-Length, or by the close when it
  // says "Connection: close" without one; `head` means the answer has no
  // body whatever its length. Returns nothing when the connection closes or
  // times out first.
  std::optional<Reply> Read(bool head = false);
  // Returns true when the server closes the connection with nothing more to read.
  bool ReadsClose();
  void Close();

 private:
  bool fill();

  int fd_ = -1;
  std::string buffer_;
};

// Sends `request` on a new connection and reads one answer.
std::optional<Reply> RoundTrip(int port, std::string_view request);

// Sends `request` as is on a new connection and returns all that arrives
// until the server closes it; empty when nothing listens.
std::string RawExchange(int port, std::string_view request);

// Sends one request with "Connection: close" and `headers` (whole lines
// without their CRLF), and parses the answer.
Reply Request(int port, const std::string& method, const std::string& target,
              const std::vector<std::string>& headers = {});

// Sends one GET request; see Request.
Reply Get(int port, const std::string& target, const std::vector<std::string>& headers = {});

}  // namespace support
