// A timer that cuts a connection's socket operations when a step takes too long.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/http/asio.h"

namespace http {

// Deadline bounds the socket operations of one connection: once armed, the
// socket's pending operations are cancelled (they end with
// operation_aborted) unless Disarm or another Arm comes first.
//
// Thread safety: every member runs on the socket's executor, a strand; the
// socket must outlive the Deadline.
class Deadline {
 public:
  explicit Deadline(asio::ip::tcp::socket& socket);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Starts (or restarts) the bound: `timeout` from now.
  void Arm(std::chrono::nanoseconds timeout);
  // Stops the bound; pending operations run on unbounded.
  void Disarm();
  // Reports whether the bound armed last has passed and cancelled the socket.
  bool Expired() const { return state_->expired; }

 private:
  struct State {
    asio::ip::tcp::socket* socket;
    std::uint64_t generation = 0;
    bool expired = false;
  };

  // Shared with the timer's handler, which must see a Deadline destroyed
  // after its timer fired but before the handler ran.
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

}  // namespace http
