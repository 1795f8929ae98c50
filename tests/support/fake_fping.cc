#include "support/fake_fping.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/files.h"

namespace support {

void WriteFakeFping(const std::string& dir, std::string_view body) {
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/fping", "#!/bin/sh\n" + std::string(body), 0755);
}

void WriteRecordingFakeFping(const std::string& dir, const std::string& record_dir) {
  std::filesystem::create_directories(record_dir);
  // Written whole, then renamed, so a reader never sees half a record.
  WriteFakeFping(dir, "out=" + record_dir + "/$$\n" + R"(
for a in "$@"; do printf '%s\n' "$a"; done > "$out.tmp"
mv "$out.tmp" "$out"
count=3
while [ $# -gt 0 ]; do
  case "$1" in
    -C) count=$2; shift 2 ;;
    -i|-p|-t|-b|-O|-H|-S) shift 2 ;;
    -q|-4|-6) shift ;;
    *) break ;;
  esac
done
for t in "$@"; do
  line="$t :"; i=0
  while [ $i -lt "$count" ]; do line="$line 0.10"; i=$((i+1)); done
  echo "$line" >&2
done
)");
}

std::vector<std::vector<std::string>> RecordedRuns(const std::string& record_dir) {
  std::vector<std::vector<std::string>> runs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(record_dir, ec)) {
    if (entry.path().extension() == ".tmp") continue;
    std::istringstream in(ReadFile(entry.path().string()));
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    runs.push_back(std::move(args));
  }
  std::sort(runs.begin(), runs.end());
  return runs;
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
