// The request and response types that handlers, the router and middleware see.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/context.h"

namespace http {

// Headers keeps name/value pairs in arrival order; names compare without case.
class Headers {
 public:
  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string value);
  // Appends one more value for `name`.
  void Add(std::string_view name, std::string value);
  // Removes every value of `name`.
  void Del(std::string_view name);
  // Returns the first value of `name`, if any.
  std::optional<std::string_view> Get(std::string_view name) const;
  // Returns every value of `name` in order.
  std::vector<std::string_view> Values(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Request is one parsed HTTP request. `path` is the path of the target
// (percent-decoded, as a router matches it), `raw_path` the path as sent and
// `raw_query` what follows "?" (without it). `received` is when the server
// had read the request; `context` is set for blocking routes and cancelled
// when the client goes away before the answer is ready.
struct Request {
  std::string method;
  std::string target;
  std::string raw_path;
  std::string path;
  std::string raw_query;
  std::string host;
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  std::string body;
  std::chrono::steady_clock::time_point received{};
  std::shared_ptr<utils::Context> context;
};

// ResponseWriter collects one answer. The status is fixed by the first
// WriteHeader or Write (200 then); header changes after that are ignored.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  virtual void WriteHeader(int status) = 0;
  virtual void Write(std::string_view bytes) = 0;
  // Writes `bytes` as Write does, taking the text itself where the writer
  // can: an exposition of megabytes is then never copied.
  virtual void WriteOwned(std::string&& bytes) { Write(std::string_view(bytes)); }
};

// Handler answers one request. It runs on the calling thread and must not
// keep references to either argument after it returns.
using Handler = std::function<void(ResponseWriter&, const Request&)>;

// Writes the standard error reply: `status`, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options "nosniff", and the
// message followed by a line feed.
void Error(ResponseWriter& writer, std::string_view message, int status);

// Writes the standard 404 reply, "404 page not found".
void NotFound(ResponseWriter& writer, const Request& request);

// BufferedResponse is a ResponseWriter that keeps everything in memory; the
// server sends it once the handler returns, and tests read it directly.
class BufferedResponse : public ResponseWriter {
 public:
  Headers& Header() override { return headers_; }
  void WriteHeader(int status) override;
  void Write(std::string_view bytes) override;
  void WriteOwned(std::string&& bytes) override;

  int status() const { return status_ == 0 ? 200 : status_; }
  const Headers& headers() const { return headers_; }
  const std::string& body() const { return body_; }
  // Moves the body out, leaving it empty.
  std::string TakeBody() { return std::move(body_); }

 private:
  int status_ = 0;
  Headers headers_;
  std::string body_;
};

}  // namespace http
