#include "platform/process/look_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/text/error_reason.h"

namespace process {
namespace {

// Returns 0 when `file` is a regular file the process may execute, else an errno value.
int checkExecutable(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::eaccess(file.c_str(), X_OK) != 0) return errno;
  return 0;
}

}  // namespace

utils::Result<std::string> LookPath(std::string_view name, std::string_view path_list) {
  if (name.empty()) return utils::MakeError("exec: no command");
  if (name.find('/') != std::string_view::npos) {
    std::string file(name);
    if (int err = checkExecutable(file); err != 0) {
      return utils::MakeError("exec: \"{}\": {}", name, text::ErrorReason(err));
    }
    return file;
  }
  // An empty PATH has no entries at all, unlike an empty entry inside a list.
  if (!path_list.empty()) {
    std::size_t start = 0;
    while (true) {
      std::size_t end = path_list.find(':', start);
      std::string_view dir = path_list.substr(
          start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (dir.empty()) dir = ".";
      std::string file(dir);
      file += '/';
      file += name;
      if (checkExecutable(file) == 0) {
        // Refuses a program that the working directory picked, since whoever
        // controls that directory would otherwise choose what runs.
        if (dir.front() != '/') {
          return utils::MakeError(
              "exec: \"{}\": cannot run executable found relative to current directory", name);
        }
        return file;
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  return utils::MakeError("exec: \"{}\": executable file not found in $PATH", name);
}

utils::Result<std::string> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return LookPath(name, path == nullptr ? std::string_view() : std::string_view(path));
}

}  // namespace process
