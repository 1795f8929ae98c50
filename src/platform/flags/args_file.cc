#include "platform/flags/args_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text/error_reason.h"
#include "platform/text/quote.h"

namespace flags {
namespace {

// Splits like a line scanner: "\n" ends a line, a last line without one
// still counts, and "\r\n" endings read the same as "\n".
std::vector<std::string> splitLines(std::string_view content) {
  std::vector<std::string> lines;
  while (!content.empty()) {
    std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with('#')) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

utils::Result<std::vector<std::string>> ReadArgsFile(std::string_view path) {
  if (path.empty()) return utils::MakeError("expected @ file to expand arguments from");
  std::string name(path);
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return utils::MakeError("failed to open arguments file {}: {}", text::Quote(path),
                            text::ErrorReason(error));
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return utils::MakeError("failed to read arguments from {}: {}", text::Quote(path),
                              text::ErrorReason(error));
    }
    if (content.size() + static_cast<std::size_t>(n) > kMaxArgsFileBytes) {
      ::close(fd);
      return utils::MakeError("failed to read arguments from {}: file larger than {} MiB",
                              text::Quote(path), kMaxArgsFileBytes >> 20);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return splitLines(content);
}

}  // namespace flags
