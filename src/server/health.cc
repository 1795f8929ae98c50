#include "server/health.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace server {
namespace {

// Answers `status` with `text` and a line feed as plain text, as a probe
// of an orchestrator or a person with curl expects it.
void answer(http::ResponseWriter& writer, int status, std::string_view text) {
  writer.Header().Set("Content-Type", "text/plain; charset=utf-8");
  writer.WriteHeader(status);
  writer.Write(fmt::format("{}\n", text));
}

}  // namespace

bool IsOwnPath(std::string_view path) {
  return std::find(kOwnPaths.begin(), kOwnPaths.end(), path) != kOwnPaths.end();
}

std::string OwnPathsText() { return fmt::format("\"{}\"", fmt::join(kOwnPaths, "\", \"")); }

void Readiness::SetReady() {
  auto starting = State::kStarting;
  // A stop that began first stays in force.
  state_.compare_exchange_strong(starting, State::kReady);
}

void Readiness::SetStopping() { state_.store(State::kStopping); }

bool Readiness::Ready() const { return state_.load() == State::kReady; }

http::Handler NewHealthyHandler() {
  return [](http::ResponseWriter& writer, const http::Request&) { answer(writer, 200, "OK"); };
}

http::Handler NewReadyHandler(std::shared_ptr<const Readiness> readiness) {
  return [readiness = std::move(readiness)](http::ResponseWriter& writer, const http::Request&) {
    if (readiness->Ready()) {
      answer(writer, 200, "Ready");
    } else {
      answer(writer, 503, "Not ready");
    }
  };
}

}  // namespace server
