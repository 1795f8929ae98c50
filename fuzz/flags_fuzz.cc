// Fuzzes the command line against the service's own options, with "@file"
// arguments files. The input is NUL-separated: first the contents of an
// arguments file, then the arguments. Every argument (or file line) that
// starts with "@" names that same file, so no other file is ever read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "exporter/options.h"
#include "platform/flags/parse.h"
#include "platform/flags/split.h"
#include "server/options.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

const std::string& argsFile() {
  static const std::string path = [] {
    char pattern[] = "/tmp/echolark-fuzz-args-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd < 0) fail("cannot create the arguments file", pattern);
    ::close(fd);
    return std::string(pattern);
  }();
  return path;
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string redirect(std::string_view arg) {
  if (arg.size() > 1 && arg.front() == '@') return "@" + argsFile();
  return std::string(arg);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  flags::OptionSet& options = flags::CommandLine();
  config::RegisterOptions(options);
  exporter::RegisterOptions(options);
  server::RegisterOptions(options);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parts = splitAt(input, '\0');

  std::string file;
  auto lines = splitAt(parts[0], '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) file += '\n';
    file += redirect(lines[i]);
  }
  // Made afresh and removed after every input, so no run leaves it behind.
  int fd = ::open(argsFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    fail("cannot write the arguments file", argsFile());
  }
  ::close(fd);

  std::vector<std::string> args;
  for (std::size_t i = 1; i < parts.size(); ++i) args.push_back(redirect(parts[i]));

  const flags::OptionSet& options = flags::CommandLine();
  flags::Outcome outcome = flags::Evaluate(options, "echolark", args, 80);
  if (!outcome.exit_status) {
    // Success gives every option a value and says nothing.
    if (outcome.values.size() != options.options().size()) fail("an option without a value", input);
    if (!outcome.out.empty() || !outcome.err.empty())
      fail("a successful parse printed", outcome.err);
  } else if (*outcome.exit_status == 1) {
    if (!outcome.err.starts_with("echolark: error: ") || !outcome.err.ends_with(", try --help\n")) {
      fail("a malformed error text", outcome.err);
    }
    if (!outcome.out.empty()) fail("an error printed to standard output", outcome.out);
  } else if (*outcome.exit_status != 0) {
    fail("an unexpected exit status", input);
  }

  // The split alone agrees with the whole evaluation on whether the line is
  // well-formed: an evaluation that succeeds never follows a failed split.
  auto given = flags::Split(options, args);
  if (!given && !outcome.exit_status) fail("a failed split evaluated fine", input);
  ::unlink(argsFile().c_str());
  return 0;
}
