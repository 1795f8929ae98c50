// The check every request passes before it is routed, and what a refusal writes.
#pragma once

#include <functional>
#include <optional>

#include "platform/http/message.h"

namespace http {

// Gate runs before routing for every request (every route, a 404, a
// redirect alike).
//
// Thread safety: `quick` and `refuse` run on the I/O threads, `slow` on a
// worker thread, each for many connections at once.
struct Gate {
  // Answers at once when it can; nullopt: the slow check must run, which the
  // connection does off the I/O threads (as a blocking route runs). Empty:
  // every request may pass, and the gate only adds its headers.
  std::function<std::optional<bool>(const Request&)> quick;
  // An exception it throws refuses the request.
  std::function<bool(const Request&)> slow;
  // Writes the refusal (the 401).
  std::function<void(ResponseWriter&, const Request&)> refuse;
  // Headers added to every response this server writes, the refusals and
  // errors included. They are set before a route runs, which may replace
  // one with a value of its own.
  Headers headers;
};

}  // namespace http
