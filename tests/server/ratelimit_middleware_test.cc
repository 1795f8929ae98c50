#include "server/ratelimit_middleware.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logger/logger.h"
#include "platform/http/message.h"
#include "support/log_capture.h"

namespace server {
namespace {

struct Outcome {
  bool rejected;
  int status;
  std::string content_type;
  std::string body;
};

Outcome Serve(const HandlerFunc& middleware) {
  http::Request http_request;
  http_request.method = "GET";
  http_request.path = "/metrics";
  http::BufferedResponse response;
  Request request = NewRequest(response, http_request);
  middleware(request);
  if (request.Error) {
    EXPECT_EQ(request.Error->message(), "rate limited");
  }
  return {request.Error.has_value(), response.status(),
          std::string(response.headers().Get("Content-Type").value_or("")), response.body()};
}

TEST(Ratelimit, PassesBurstOfSizeThenAnswers429) {
  static const struct {
    std::int64_t size;
    int requests;
    int ticks_after;  // refills before one more request
  } cases[] = {
      {1, 1, 1}, {3, 3, 1}, {3, 3, 5},  // a long pause refills to size only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    auto limiter = std::make_shared<ratelimit::RateLimiter>(std::chrono::seconds(1), c.size);
    HandlerFunc middleware = Ratelimit(limiter, std::chrono::seconds(1), c.size);
    for (int i = 0; i < c.requests; ++i) {
      const Outcome passed = Serve(middleware);
      EXPECT_FALSE(passed.rejected);
      // A passing request is left untouched for the next handler.
      EXPECT_EQ(passed.content_type, "");
      EXPECT_EQ(passed.body, "");
    }
    const Outcome limited = Serve(middleware);
    EXPECT_TRUE(limited.rejected);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.content_type, "text/html");
    EXPECT_EQ(limited.body, "rate limited");

    for (int i = 0; i < c.ticks_after; ++i) limiter->Tick();
    const auto refilled = std::min<std::int64_t>(c.ticks_after, c.size);
    for (std::int64_t i = 0; i < refilled; ++i) EXPECT_FALSE(Serve(middleware).rejected);
    EXPECT_TRUE(Serve(middleware).rejected);
  }
}

TEST(Ratelimit, LogsSetUpWithIntervalAsDurationText) {
  static const struct {
    std::chrono::nanoseconds interval;
    std::int64_t size;
    const char* message;
  } cases[] = {
      {std::chrono::seconds(1), 100,
       "ratelimit middleware init rateLimitInterval: 1s, rateLimitSize: 100\n"},
      {std::chrono::seconds(90), 3,
       "ratelimit middleware init rateLimitInterval: 1m30s, rateLimitSize: 3\n"},
      {std::chrono::milliseconds(500), 1,
       "ratelimit middleware init rateLimitInterval: 500ms, rateLimitSize: 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto capture = support::LogCapture::Start();
    auto limiter = std::make_shared<ratelimit::RateLimiter>(c.interval, c.size);
    (void)Ratelimit(limiter, c.interval, c.size);
    logger::InitDefaultLog();

    const auto lines = capture->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("ratelimit middleware init"), std::string::npos);
    EXPECT_EQ(lines[0].find("rateLimitInterval"), std::string::npos);
    EXPECT_NE(lines[1].find(c.message), std::string::npos) << lines[1];
  }
}

}  // namespace
}  // namespace server
