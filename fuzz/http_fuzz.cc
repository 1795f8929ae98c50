// Fuzzes the service over its socket as a client would: the input is sent
// as is on a fresh connection to the whole service (HTTP parser, router,
// rate limiter, landing page, icon and metrics with a fake fping), and
// whatever comes back must be well-framed HTTP responses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/entry.h"
#include "server/server.h"

namespace {

namespace fs = std::filesystem;

// Longest wait for the service to answer and close; far beyond any answer
// it gives a client that has finished sending.
constexpr int kAnswerTimeoutMs = 20'000;

// The fake fping answers for the two loopback targets the configuration
// names; with PATH holding only its directory no real fping can run.
constexpr std::string_view kFakeFping =
    "#!/bin/sh\n"
    "printf '127.0.0.1 : 0.05 0.07 -\\n::1       : 0.03 0.04 0.05\\n' >&2\n"
    "exit 1\n";

struct Service {
  fs::path dir;
  std::uint16_t port = 0;
  std::unique_ptr<server::Server> server;
  std::thread serving;
};

Service* service = nullptr;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  // A signal can cut the call short while the connection goes on being
  // made: wait for it to finish and take its outcome.
  if (fd >= 0 && errno == EINTR) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    if (::poll(&p, 1, 5000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0) {
      if (error == 0) return fd;
      errno = error;
    }
  }
  // The caller reports errno: the failed call's, not close's.
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  errno = saved;
  return -1;
}

void writeFile(const fs::path& path, std::string_view text, fs::perms perms) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

void stopService() {
  if (service == nullptr) return;
  service->server->Stop();
  if (service->serving.joinable()) service->serving.join();
  std::error_code ignored;
  fs::remove_all(service->dir, ignored);
}

// Sends `request`, half-closes, and returns everything the service wrote
// until it closed.
std::string exchange(std::string_view request) {
  int fd = connectTo(service->port);
  // The reason tells a refused or unreachable service from this process
  // running out of descriptors or local ports.
  if (fd < 0) fail("the service does not accept connections", std::strerror(errno));
  // The service may close early (after a 400); what it answered still counts.
  while (!request.empty()) {
    ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kAnswerTimeoutMs);
    if (ready == 0) fail("the service neither answered nor closed", answer);
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

bool startsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool containsFolded(std::string_view text, std::string_view lower_word) {
  for (std::size_t i = 0; i + lower_word.size() <= text.size(); ++i) {
    if (startsWithFolded(text.substr(i), lower_word)) return true;
  }
  return false;
}

// Checks that `answer` is a sequence of complete responses, each framed by
// its Content-Length, with nothing after one that announced a close.
void checkFraming(std::string_view answer, bool may_be_head) {
  while (!answer.empty()) {
    if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) fail("not a status line", answer);
    int status = 0;
    auto [end, ec] = std::from_chars(answer.data() + 9, answer.data() + 12, status);
    if (ec != std::errc() || end != answer.data() + 12 || status < 100 || status > 599) {
      fail("bad status code", answer.substr(0, 40));
    }
    std::size_t header_end = answer.find("\r\n\r\n");
    if (header_end == std::string_view::npos) fail("unterminated header", answer);
    std::string_view header = answer.substr(0, header_end + 2);
    answer.remove_prefix(header_end + 4);

    bool close = false;
    std::optional<std::size_t> length;
    for (std::size_t pos = header.find("\r\n") + 2; pos < header.size();) {
      std::size_t eol = header.find("\r\n", pos);
      std::string_view line = header.substr(pos, eol - pos);
      pos = eol + 2;
      if (startsWithFolded(line, "connection:") && line.find("close") != std::string_view::npos) {
        close = true;
      }
      if (startsWithFolded(line, "content-length:")) {
        if (length) fail("two Content-Length fields", header);
        std::string_view value = line.substr(15);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        std::size_t n = 0;
        auto [p, e] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (e != std::errc() || p != value.data() + value.size()) fail("bad Content-Length", line);
        length = n;
      }
      if (startsWithFolded(line, "transfer-encoding:")) fail("a chunked answer", header);
    }
    bool bodyless = status < 200 || status == 204 || status == 304;
    if (status == 100) continue;
    if (!bodyless && !length) fail("an answer without Content-Length", header);
    std::size_t body = bodyless ? 0 : *length;
    // A HEAD answer announces the length of a body it does not carry.
    if (may_be_head && body > 0 && (answer.empty() || answer.starts_with("HTTP/1.1 "))) body = 0;
    if (body > answer.size()) fail("a truncated body", header);
    answer.remove_prefix(body);
    if (close && !answer.empty()) fail("an answer after Connection: close", answer.substr(0, 80));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  service = new Service();
  char pattern[] = "/tmp/echolark-fuzz-http-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail("no temporary directory");
  service->dir = pattern;
  writeFile(service->dir / "fping", kFakeFping, fs::perms::owner_all);
  ::setenv("PATH", service->dir.c_str(), 1);

  service->port = freePort();
  std::string config = "address: 127.0.0.1\nport: " + std::to_string(service->port) +
                       "\nfping_targets: [\"127.0.0.1\", \"::1\"]\nlog:\n  level: warn\n"
                       "  log_path: " +
                       (service->dir / "echolark.log").string() + "\n";
  writeFile(service->dir / "echolark.yaml", config, fs::perms::owner_read | fs::perms::owner_write);

  server::InitModules();
  std::string config_flag = "--config=" + (service->dir / "echolark.yaml").string();
  // A bucket large enough that scrapes are served, so the limiter is on the
  // path without turning every scrape into a 429.
  std::vector<std::string> args = {(*argv)[0], config_flag, "--use_ratelimit",
                                   "--rate_limit_size=1000000000"};
  std::vector<char*> arg_pointers;
  for (auto& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);
  service->server = server::NewServer("echolark", "fuzz");
  if (auto status = service->server->SetUp(static_cast<int>(args.size()), arg_pointers.data());
      !status) {
    fail("set-up failed", status.error().message());
  }
  service->serving = std::thread([] {
    if (auto status = service->server->Run(); !status)
      fail("serving failed", status.error().message());
  });
  // The service takes SIGINT and SIGTERM; they end the fuzzer as they would it.
  std::thread([] {
    service->server->ExitSignal.Wait();
    std::fprintf(stderr, "stopped by a signal\n");
    std::_Exit(0);
  }).detach();
  for (int i = 0; i < 200; ++i) {
    if (int fd = connectTo(service->port); fd >= 0) {
      ::close(fd);
      std::atexit(stopService);
      (void)argc;
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fail("the service did not start listening");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view request(reinterpret_cast<const char*>(data), size);
  std::string answer = exchange(request);
  checkFraming(answer, request.find("HEAD") != std::string_view::npos);
  // A whole request without a body is owed an answer, if only a 400. The
  // request line must be well-formed: a parser may wait for more bytes of a
  // broken one ("GET / 2.0") and then meet the end of input, which owes
  // nothing.
  std::string_view header = request.substr(0, request.find("\r\n\r\n"));
  std::string_view line = header.substr(0, header.find("\r\n"));
  bool well_formed = (line.starts_with("GET /") || line.starts_with("HEAD /")) &&
                     (line.ends_with(" HTTP/1.1") || line.ends_with(" HTTP/1.0")) &&
                     std::count(line.begin(), line.end(), ' ') == 2;
  bool whole_bodyless =
      well_formed && header.size() < request.size() && !containsFolded(header, "content-length") &&
      !containsFolded(header, "transfer-encoding") && !containsFolded(header, "expect");
  // The metrics path probes on a worker while the connection watches its
  // client, and a client that half-closes (as this one does after sending)
  // counts as gone there: its scrape is cancelled and owed nothing.
  std::string_view target = line.substr(line.find(' ') + 1);
  target = target.substr(0, target.find_first_of(" ?"));
  bool probes = target == "/metrics";
  if (whole_bodyless && !probes && answer.empty()) fail("a whole request went unanswered", request);
  return 0;
}
