#include "support/fake_fping.h"

#include <stdlib.h>

#include <filesystem>

#include "support/files.h"

namespace support {

void WriteFakeFping(const std::string& dir, std::string_view body) {
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/fping", "#!/bin/sh\n" + std::string(body), 0755);
}

std::string FakeFpingDir(std::string_view scenario) {
  return std::string(ECHOLARK_TESTDATA "/fping/") + std::string(scenario);
}

FakeFping::FakeFping(std::string_view scenario) {
  const char* path = ::getenv("PATH");
  old_path_ = path == nullptr ? "" : path;
  SetPath(FakeFpingDir(scenario) + ":" + old_path_);
}

FakeFping::~FakeFping() { SetPath(old_path_); }

void FakeFping::SetPath(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

}  // namespace support
