// Test support: temporary directories, fake tools, the running binary and raw HTTP.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

// TempDir is a fresh directory removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "echolark-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline void WriteFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  ::chmod(path.c_str(), mode);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Writes an executable `fping` shell script with `body` into `dir`.
inline void WriteFakeFping(const std::string& dir, const std::string& body) {
  fs::create_directories(dir);
  WriteFile(dir + "/fping", "#!/bin/sh\n" + body, 0755);
}

// Returns a loopback port that was free a moment ago.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Returns a connected loopback socket, or -1.
inline int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

struct HttpResponse {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string raw;

  std::optional<std::string> Header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

inline HttpResponse ParseResponse(const std::string& raw, bool head = false) {
  HttpResponse r;
  r.raw = raw;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.size() < 12) return r;
  r.status = std::atoi(raw.substr(9, 3).c_str());
  std::istringstream lines(raw.substr(0, end));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace(name, value);
  }
  if (!head) r.body = raw.substr(end + 4);
  return r;
}

// Sends `request` as is and reads until the server closes the connection.
inline std::string RawExchange(int port, const std::string& request) {
  int fd = Connect(port);
  if (fd < 0) return "";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Sends one request with "Connection: close" and parses the answer.
inline HttpResponse Request(int port, const std::string& method, const std::string& target,
                            const std::vector<std::string>& headers = {}) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req += "\r\n";
  return ParseResponse(RawExchange(port, req), method == "HEAD");
}

inline HttpResponse Get(int port, const std::string& target,
                        const std::vector<std::string>& headers = {}) {
  return Request(port, "GET", target, headers);
}

// Service runs the echolark binary with its output in files.
class Service {
 public:
  explicit Service(const TempDir& dir) : dir_(dir) {}
  ~Service() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Writes a configuration listening on a free loopback port, with the
  // log file inside the temporary directory; `extra` is appended as is.
  std::string WriteConfig(const std::string& targets_yaml = "[127.0.0.1]",
                          const std::string& extra = "") {
    port_ = FreePort();
    std::string path = dir_ / "echolark.yaml";
    WriteFile(path, "address: 127.0.0.1\nport: " + std::to_string(port_) +
                        "\nfping_targets: " + targets_yaml + "\nlog:\n  level: debug\n  log_path: " +
                        (dir_ / "log/echolark.log") + "\n" + extra);
    return path;
  }

  // Starts the binary with `args`; `path_prefix` goes before PATH.
  bool Start(const std::vector<std::string>& args, const std::string& path_prefix = "") {
    std::vector<std::string> argv_s{ECHOLARK_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("PATH=", 0) == 0 && !path_prefix.empty()) {
        entry = "PATH=" + path_prefix + ":" + entry.substr(5);
      }
      env_s.push_back(entry);
    }
    for (const auto& extra : extra_env_) env_s.push_back(extra);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string out = stdout_path(), err = stderr_path();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }

  void AddEnv(const std::string& entry) { extra_env_.push_back(entry); }

  // Waits until the port accepts connections or the process ended.
  bool WaitListening(std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int fd = Connect(port_);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      if (Exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Signals the service; does nothing once it has been reaped (kill(0) would hit the test itself).
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // Returns true once the process has ended (and records its status).
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    return false;
  }

  // Waits for the end; returns the exit status, or -1 on time-out.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Exited()) return exit_status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  int port() const { return port_; }
  void set_port(int port) { port_ = port; }
  std::string stdout_path() const { return dir_ / "stdout"; }
  std::string stderr_path() const { return dir_ / "stderr"; }
  std::string Stdout() const { return ReadFile(stdout_path()); }
  std::string Stderr() const { return ReadFile(stderr_path()); }
  std::string Log() const { return ReadFile(dir_ / "log/echolark.log"); }

 private:
  const TempDir& dir_;
  pid_t pid_ = 0;
  int port_ = 0;
  int exit_status_ = -1;
  std::vector<std::string> extra_env_;
};

}  // namespace testing_support
