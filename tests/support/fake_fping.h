// Fake fping tools: written on the spot, or canned under tests/testdata/fping, put first on PATH.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

// Bodies for WriteFakeFping that answer at once, reading the targets after
// "-C 3 -q". kAnsweringFping gives every target three replies and exits 0;
// kLossyFping loses each target's third probe and exits 1, as fping does
// when any probe is lost.
inline constexpr const char* kAnsweringFping =
    "shift 3\nfor t in \"$@\"; do echo \"$t : 0.10 0.20 0.30\" >&2; done\n";
inline constexpr const char* kLossyFping =
    "shift 3\nfor t in \"$@\"; do echo \"$t : 0.10 0.20 -\" >&2; done\nexit 1\n";

// Writes an executable `fping` shell script running `body` into `dir`
// (created when missing), for a child started with `dir` first on PATH.
void WriteFakeFping(const std::string& dir, std::string_view body);

// Writes into `dir` a fake fping that records its arguments, one a line,
// in a file of its own under `record_dir` (one per run), then reads the
// options it was given (-C's count, and one value after each of -i -p -t
// -b -O -H -S) and answers every target after them with that many
// replies of 0.10 ms.
void WriteRecordingFakeFping(const std::string& dir, const std::string& record_dir);

// Returns the arguments of every run the recording fake saw under
// `record_dir`, sorted.
std::vector<std::vector<std::string>> RecordedRuns(const std::string& record_dir);

// Returns the directory holding the canned fake fping `scenario`
// (tests/testdata/fping/<scenario>).
std::string FakeFpingDir(std::string_view scenario);

// FakeFping puts a directory holding a fake fping first on this process's
// PATH for the life of the object, so no real fping sees the targets, and
// puts the old PATH back at the end. Not thread-safe: PATH is process-wide.
class FakeFping {
 public:
  // Uses the canned fake `scenario`.
  explicit FakeFping(std::string_view scenario);
  FakeFping(const FakeFping&) = delete;
  FakeFping& operator=(const FakeFping&) = delete;
  ~FakeFping();

  // Replaces PATH outright, for lookups that must fail.
  static void SetPath(const std::string& path);

 private:
  std::string old_path_;
};

}  // namespace support
