// The per-request record of the metrics path and the middleware type.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/http/message.h"
#include "utils/error.h"

namespace server {

struct Request;

// HandlerFunc is one middleware of the metrics path. To reject the request
// it sets Error and writes the whole answer itself (normally with Fail).
using HandlerFunc = std::function<void(Request&)>;

// Request travels through the middleware chain of one metrics request.
struct Request {
  const http::Request& request;           // borrowed
  http::ResponseWriter& response_writer;  // borrowed
  std::optional<utils::Error> Error;
  std::vector<HandlerFunc> handlers;

  // Writes the rejection: Content-Type "text/html", `status`, and the text
  // of Error as the body without a line feed. Requires Error to be set.
  void Fail(int status);
};

// Returns a record with no error and no handlers.
Request NewRequest(http::ResponseWriter& writer, const http::Request& request);

}  // namespace server
