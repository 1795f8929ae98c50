// What one client may send and how long each step of its requests may take.
#pragma once

#include <chrono>
#include <cstddef>

namespace http {

// Limits on what one request may send. Beyond them the connection answers
// and closes: 414 for a longer request-target (or a request line longer
// than kMaxHeaderBytes), 431 for more header bytes (every field line
// together, chunked trailers counted with them), 413 for a larger body.
// The header limit stays below the 64 KiB that Beast can hold in one
// field, so no field can reach that bound.
inline constexpr std::size_t kMaxTargetBytes = 8 << 10;
inline constexpr std::size_t kMaxHeaderBytes = 64 << 10;
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// Timeouts bounds the steps of a connection; none of them runs while a
// handler works on an answer, so a slow scrape is never cut.
struct Timeouts {
  // A request's header, from the connection's start for its first request
  // and from the request's first byte for later ones: cuts clients that
  // connect and never send, or send a byte now and then.
  std::chrono::nanoseconds header = std::chrono::seconds(30);
  // A request's body, from the end of its header.
  std::chrono::nanoseconds body = std::chrono::seconds(30);
  // Each write of an answer: a client that reads nothing for this long is
  // cut, and the answer it held is freed.
  std::chrono::nanoseconds write = std::chrono::seconds(30);
  // The wait for the next request on a connection that has served one.
  // Longer than the five minutes a Prometheus server keeps an idle
  // connection, so the scraper closes first and never sends a scrape on a
  // connection the server is closing.
  std::chrono::nanoseconds idle = std::chrono::minutes(6);
};

}  // namespace http
