#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace support {
namespace {

constexpr int kReadTimeoutMs = 10000;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Fills the status and headers of `reply` from `head`, the bytes before the empty line.
void parseHead(std::string_view head, Reply& reply) {
  auto line_end = head.find("\r\n");
  reply.status_line = std::string(head.substr(0, line_end));
  if (reply.status_line.size() >= 12) {
    reply.status = std::atoi(reply.status_line.substr(9, 3).c_str());
  }
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    auto line = head.substr(0, line_end);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    reply.headers[lower(line.substr(0, colon))] = std::string(value);
  }
}

}  // namespace

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

std::optional<std::string> Reply::Header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

Reply ParseReply(const std::string& raw, bool head) {
  Reply reply;
  reply.raw = raw;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  parseHead(std::string_view(raw).substr(0, end), reply);
  if (!head) reply.body = raw.substr(end + 4);
  return reply;
}

RawClient::RawClient(int port) : fd_(Connect(port)) {}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool RawClient::fill() {
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, kReadTimeoutMs) != 1) return false;
  char chunk[65536];
  auto got = ::recv(fd_, chunk, sizeof chunk, 0);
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
  parseHead(std::string_view(buffer_).substr(0, end), reply);
  buffer_.erase(0, end + 4);
  std::size_t length = 0;
  if (auto it = reply.headers.find("content-length"); it != reply.headers.end() && !head) {
    length = std::stoul(it->second);
  } else if (!head && reply.Header("connection") == "close") {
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
  if (::poll(&waiting, 1, kReadTimeoutMs) != 1) return false;
  char byte;
  return ::recv(fd_, &byte, 1, 0) <= 0;
}

std::optional<Reply> RoundTrip(int port, std::string_view request) {
  RawClient client(port);
  if (!client.connected() || !client.Send(request)) return std::nullopt;
  return client.Read();
}

std::string RawExchange(int port, std::string_view request) {
  int fd = Connect(port);
  if (fd < 0) return "";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char chunk[65536];
  for (;;) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

Reply Request(int port, const std::string& method, const std::string& target,
              const std::vector<std::string>& headers) {
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& header : headers) request += header + "\r\n";
  request += "\r\n";
  return ParseReply(RawExchange(port, request), method == "HEAD");
}

Reply Get(int port, const std::string& target, const std::vector<std::string>& headers) {
  return Request(port, "GET", target, headers);
}

}  // namespace support
