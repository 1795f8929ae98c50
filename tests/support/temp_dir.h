// A fresh temporary directory, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// TempDir creates a new directory under the system's temporary directory and
// removes it, with its contents, when destroyed; entries a test made
// unreadable are made the owner's again first so they go too. The path is
// empty when the directory could not be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Returns the path of `name` inside the directory.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace support
