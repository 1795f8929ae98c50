#include "platform/http/error_log.h"

#include <cstdio>
#include <string>
#include <utility>

namespace http {
namespace {

ErrorSink& sink() {
  static ErrorSink current = [](std::string_view message, const std::source_location&) {
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
  return current;
}

}  // namespace

void SetErrorSink(ErrorSink new_sink) {
  if (new_sink) sink() = std::move(new_sink);
}

void ReportError(std::string_view message, const std::source_location& where) {
  sink()(message, where);
}

}  // namespace http
