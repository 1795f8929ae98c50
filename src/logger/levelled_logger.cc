#include "logger/levelled_logger.h"

#include <unistd.h>

#include <utility>

#include <fmt/format.h>

#include "logger/console_formatter.h"
#include "logger/fd_writer.h"
#include "logger/file_formatter.h"
#include "logger/level.h"
#include "platform/text/ascii.h"

namespace logger {

Logger::Logger(Options options)
    : options_(std::move(options)),
      threshold_(static_cast<int>(Level::kInfo)),
      output_(options_.console),
      formatter_(std::make_unique<ConsoleFormatter>(options_.terminal, true, options_.zone)) {}

void Logger::Write(Level level, const std::source_location& location, std::string_view message) {
  Entry entry{.level = level, .message = message, .time = options_.clock->Now()};
  utils::MutexLock lock(mu_);
  if (report_caller_) entry.location = &location;
  line_.clear();
  formatter_->Format(entry, line_);
  auto written = output_->Write(line_);
  if (!written) {
    // The entry is lost; the next one tries the output again.
    const std::string report = fmt::format("Failed to write to log, {}\n", written.error());
    (void)options_.errors->Write(report);
  }
}

void Logger::InitDefaultLog() {
  Init(nullptr, "info");
  utils::MutexLock lock(mu_);
  formatter_ = std::make_unique<ConsoleFormatter>(options_.terminal, false, options_.zone);
}

void Logger::Init(std::shared_ptr<Writer> output, std::string_view level) {
  if (output) {
    utils::MutexLock lock(mu_);
    report_caller_ = true;
    formatter_ = std::make_unique<FileFormatter>(std::string(), options_.zone);
    output_ = std::move(output);
  }
  if (const auto parsed = ParseLevel(level)) {
    threshold_.store(static_cast<int>(*parsed), std::memory_order_relaxed);
    return;
  }
  threshold_.store(static_cast<int>(Level::kWarn), std::memory_order_relaxed);
  Write(Level::kWarn, std::source_location::current(),
        fmt::format("unknown log level: {}, use default level: warn", text::ToLowerAscii(level)));
  Write(Level::kWarn, std::source_location::current(), "support level is [debug,info,warn]");
}

Logger& Default() {
  static Logger* logger = [] {
    auto stderr_writer = std::make_shared<FdWriter>(STDERR_FILENO, "/dev/stderr");
    return new Logger(Logger::Options{.console = stderr_writer,
                                      .errors = stderr_writer,
                                      .terminal = ::isatty(STDERR_FILENO) == 1});
  }();
  return *logger;
}

}  // namespace logger
