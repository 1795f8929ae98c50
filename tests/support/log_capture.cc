#include "support/log_capture.h"

namespace support {

std::shared_ptr<LogCapture> LogCapture::Start(std::string_view level) {
  auto capture = std::make_shared<LogCapture>();
  logger::Init(capture, level);
  return capture;
}

utils::Result<std::size_t> LogCapture::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (failing_) return utils::MakeError("open /x/log: permission denied");
  lines_.emplace_back(bytes);
  return bytes.size();
}

void LogCapture::SetFailing(bool failing) {
  std::lock_guard lock(mu_);
  failing_ = failing;
}

std::string LogCapture::Text() const {
  std::lock_guard lock(mu_);
  std::string text;
  for (const auto& line : lines_) text += line;
  return text;
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::Matching(std::string_view text) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> found;
  for (const auto& line : lines_) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::size_t LogCapture::Count() const {
  std::lock_guard lock(mu_);
  return lines_.size();
}

}  // namespace support
