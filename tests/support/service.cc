#include "support/service.h"

#include <unistd.h>

#include <thread>

#include "support/files.h"
#include "support/http_client.h"

namespace support {

std::string Service::WriteConfig(const std::string& targets_yaml, const std::string& extra) {
  port_ = FreePort();
  std::string path = dir_ / "echolark.yaml";
  WriteFile(path, "address: 127.0.0.1\nport: " + std::to_string(port_) +
                      "\nfping_targets: " + targets_yaml + "\nlog:\n  level: debug\n  log_path: " +
                      (dir_ / "log/echolark.log") + "\n" + extra);
  return path;
}

bool Service::Start(const std::vector<std::string>& args, const std::string& path_prefix) {
  std::vector<std::string> argv = launcher_;
  argv.push_back(ECHOLARK_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return child_.Start(argv, stdout_path(), stderr_path(), "/dev/null",
                      EnvironmentWith(path_prefix, extra_env_));
}

bool Service::WaitListening(std::chrono::seconds limit) {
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

std::string Service::Stdout() const { return ReadFile(stdout_path()); }

std::string Service::Stderr() const { return ReadFile(stderr_path()); }

std::string Service::Log() const { return ReadFile(dir_ / "log/echolark.log"); }

}  // namespace support
