// The middleware that guards the metrics path with the token bucket.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "ratelimit/rate_limiter.h"
#include "server/request.h"

namespace server {

// Returns a middleware that takes one token from `limiter` per request and,
// when the bucket is empty, sets the request's Error to "rate limited" and
// answers 429 through Fail. Logs its set-up at info, and at debug with the
// option values `interval` and `size` it was built from. Shares ownership
// of `limiter`, which must not be null.
HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter,
                      std::chrono::nanoseconds interval, std::int64_t size);

}  // namespace server
