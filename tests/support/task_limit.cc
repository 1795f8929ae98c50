#include "support/task_limit.h"

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "support/run_tool.h"

namespace support {
namespace {

namespace fs = std::filesystem;

// Far above the ids of real users and of the system's own, so that no
// process but the test's child is counted; one per test process, so that
// tests running at the same time do not count each other's children.
uid_t childUser() { return static_cast<uid_t>(1'500'000'000 + ::getpid()); }

std::vector<std::string> limitCommand(int tasks) {
  const std::string limit = std::to_string(tasks);
  const std::string user = std::to_string(childUser());
  return {"prlimit",
          "--nproc=" + limit + ":" + limit,
          "setpriv",
          "--reuid=" + user,
          "--regid=" + user,
          "--clear-groups",
          "--"};
}

bool chownAll(const fs::path& root, uid_t user) {
  if (::chown(root.c_str(), user, user) != 0) return false;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (::lchown(it->path().c_str(), user, user) != 0) return false;
  }
  return !error;
}

}  // namespace

std::optional<std::vector<std::string>> TaskLimit(int tasks, const TempDir& dir, std::string& why) {
  if (::geteuid() != 0) {
    why = "a limit of the child's own needs root: the kernel counts it per user, the tests' own";
    return std::nullopt;
  }
  if (!HaveTool("prlimit") || !HaveTool("setpriv")) {
    why = "prlimit or setpriv is missing";
    return std::nullopt;
  }
  // A shell under the limit starts the command it is given when it has room
  // for one more task, and cannot with none.
  auto trial = [](int limit) {
    auto command = limitCommand(limit);
    command.insert(command.end(), {"/bin/sh", "-c", "/bin/true && echo started"});
    return RunTool(command, "");
  };
  if (auto roomy = trial(2); roomy.out != "started\n") {
    why = "a child cannot be run as another user under a limit (status " +
          std::to_string(roomy.status) + ": " + roomy.err + ")";
    return std::nullopt;
  }
  if (auto tight = trial(1); tight.out.find("started") != std::string::npos) {
    why = "the process limit does not hold here";
    return std::nullopt;
  }
  if (dir.path().empty() || !chownAll(dir.path(), childUser())) {
    why = "cannot hand " + dir.path().string() + " to the child's user";
    return std::nullopt;
  }
  return limitCommand(tasks);
}

bool LimitOwnTasks(int tasks) {
  const auto limit = static_cast<rlim_t>(tasks);
  const rlimit tight{limit, limit};
  const uid_t user = childUser();
  return ::setrlimit(RLIMIT_NPROC, &tight) == 0 && ::setgroups(0, nullptr) == 0 &&
         ::setgid(user) == 0 && ::setuid(user) == 0;
}

}  // namespace support
