#include "server/ratelimit_middleware.h"

#include <utility>

#include "logger/logger.h"
#include "platform/text/duration.h"

namespace server {

HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter,
                      std::chrono::nanoseconds interval, std::int64_t size) {
  logger::Info("ratelimit middleware init");
  logger::Debugf("ratelimit middleware init rateLimitInterval: {}, rateLimitSize: {}\n",
                 text::FormatDuration(interval), size);
  return [limiter = std::move(limiter)](Request& request) {
    auto status = limiter->Get();
    if (status) return;
    request.Error = std::move(status).error();
    request.Fail(429);
  };
}

}  // namespace server
