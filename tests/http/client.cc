/*
 * Drives one blocking TCP connection and parses the answers that come back on it. fill() appends
 * whatever has arrived to buffer_; Read() cuts one answer off its front and leaves the surplus for
 * the next Read(), so pipelined answers come out in order. ReadsClose() relies on that buffer too:
 * bytes still in it mean the server said more than the test has read.
 */
#include "client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace http::testing {
namespace {

constexpr int kReadTimeoutMs = 10000;

std::string lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

RawClient::RawClient(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect resets fd_ to -1, which is what connected() looks at.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a lost peer an error return instead of a SIGPIPE that would kill the
    // test.
    auto sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool RawClient::fill() {
  pollfd waiting{fd_, POLLIN, 0};
  // The limit applies to one wait, not to a whole answer.
  if (poll(&waiting, 1, kReadTimeoutMs) != 1) return false;
  char chunk[65536];
  auto got = recv(fd_, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<Reply> RawClient::Read(bool head) {
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  Reply reply;
  std::string_view header(buffer_.data(), end);
  auto line_end = header.find("\r\n");
  reply.status_line = std::string(header.substr(0, line_end));
  // In "HTTP/1.1 200 OK" the three characters from index 9 are "200".
  reply.status = std::atoi(reply.status_line.substr(9, 3).c_str());
  while (line_end != std::string_view::npos) {
    // The first pass drops the status line; the last field has no CRLF after it here, so npos ends
    // the loop.
    header.remove_prefix(line_end + 2);
    line_end = header.find("\r\n");
    auto line = header.substr(0, line_end);
    auto colon = line.find(':');
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    reply.headers[lower(std::string(line.substr(0, colon)))] = std::string(value);
  }
  // header is a view into buffer_, so the fields must be copied out before this erase.
  buffer_.erase(0, end + 4);
  std::size_t length = 0;
  if (auto it = reply.headers.find("content-length"); it != reply.headers.end() && !head) {
    length = std::stoul(it->second);
  } else if (!head && reply.headers["connection"] == "close") {
    // Without a length the body runs until the connection ends or falls silent.
    while (fill()) {
    }
    length = buffer_.size();
  }
  while (buffer_.size() < length) {
    if (!fill()) return std::nullopt;
  }
  reply.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return reply;
}

bool RawClient::ReadsClose() {
  if (!buffer_.empty()) return false;
  pollfd waiting{fd_, POLLIN, 0};
  if (poll(&waiting, 1, kReadTimeoutMs) != 1) return false;
  char byte;
  return recv(fd_, &byte, 1, 0) <= 0;
}

std::optional<Reply> RoundTrip(int port, std::string_view request) {
  RawClient client(port);
  if (!client.connected() || !client.Send(request)) return std::nullopt;
  return client.Read();
}

}  // namespace http::testing
