#include "logger/logger.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace logger {
namespace {

struct State {
  std::mutex mu;
  std::shared_ptr<Writer> output;  // null: standard error
};

State& state() {
  static auto* s = new State();  // never destroyed: logging may run during exit
  return *s;
}

std::atomic<int> threshold{static_cast<int>(Level::kInfo)};

const char* LevelName(Level level) {
  switch (level) {
    case Level::kError: return "error";
    case Level::kWarn: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
  }
  return "unknown";
}

bool IsBare(std::string_view value) {
  for (unsigned char c : value) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '/' || c == '_' || c == '@' || c == '^' || c == '+';
    if (!ok) return false;
  }
  return true;
}

void AppendValue(std::string& out, std::string_view value) {
  if (IsBare(value)) {
    out.append(value);
    return;
  }
  out.push_back('"');
  for (unsigned char c : value) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\t': out.append("\\t"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out.append(fmt::format("\\x{:02x}", c));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string ConsoleLine(Level level, std::string_view message) {
  std::string line = "level=";
  line.append(LevelName(level));
  if (!message.empty()) {
    line.append(" msg=");
    AppendValue(line, message);
  }
  line.push_back('\n');
  return line;
}

}  // namespace

bool Enabled(Level level) {
  return static_cast<int>(level) <= threshold.load(std::memory_order_relaxed);
}

void Write(Level level, const std::source_location& /*location*/, std::string_view message) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  std::string line = ConsoleLine(level, message);
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Nowhere left to report a failed write to standard error.
  }
}

void InitDefaultLog() { Init(nullptr, "info"); }

void Init(std::shared_ptr<Writer> output, std::string_view level) {
  if (output) {
    std::lock_guard lock(state().mu);
    state().output = std::move(output);
  }
  std::string lower(level);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "info") {
    threshold = static_cast<int>(Level::kInfo);
  } else if (lower == "warn") {
    threshold = static_cast<int>(Level::kWarn);
  } else if (lower == "debug") {
    threshold = static_cast<int>(Level::kDebug);
  } else {
    threshold = static_cast<int>(Level::kWarn);
    Warnf("unknown log level: {}, use default level: warn", lower);
    Warn("support level is [debug,info,warn]");
  }
}

}  // namespace logger
