// Conversions between Beast's messages and the handler-facing types.
#pragma once

#include <chrono>
#include <string>

#include "platform/http/asio.h"
#include "platform/http/message.h"
#include "utils/error.h"

namespace http {

using BeastRequest = beast::http::request<beast::http::string_body>;
using BeastResponse = beast::http::response<beast::http::string_body>;

// Builds the handler-facing request, taking the body. Fails (the caller
// answers 400) for a target that cannot be parsed.
[[nodiscard]] utils::Result<Request> FromBeast(BeastRequest& request);

// Builds the wire response for `request` from what a handler wrote, taking
// the body out of `response`: adds Date, Content-Length and a sniffed
// Content-Type where missing, drops the body of HEAD answers and of statuses
// that carry none, and sets the Connection header from `keep_alive`.
BeastResponse ToBeast(BufferedResponse& response, const Request& request, bool keep_alive);

// Returns `time` in the form HTTP dates take, "Mon, 02 Jan 2006 15:04:05 GMT".
std::string HttpDate(std::chrono::system_clock::time_point time);

// Returns a Content-Type for a body that came without one.
std::string SniffContentType(std::string_view body);

// Returns the whole text of a reply to a request that could not be read,
// sent just before the connection closes: "400 Bad Request" and the like.
std::string ErrorReply(int status, std::string_view text);
// Returns the reply as above, with the header fields of `extra` too.
std::string ErrorReply(int status, std::string_view text, const Headers& extra);

}  // namespace http
