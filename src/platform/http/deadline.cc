#include "platform/http/deadline.h"

namespace http {

Deadline::Deadline(asio::ip::tcp::socket& socket)
    : state_(std::make_shared<State>(State{&socket})), timer_(socket.get_executor()) {}

Deadline::~Deadline() {
  // Asio reports a failed cancel only by throwing, which must not leave a destructor.
  try {
    Disarm();
  } catch (...) {
  }
}

void Deadline::Arm(std::chrono::nanoseconds timeout) {
  std::uint64_t generation = ++state_->generation;
  state_->expired = false;
  timer_.expires_after(timeout);
  timer_.async_wait(
      [weak = std::weak_ptr<State>(state_), generation](const beast::error_code& error) {
        auto state = weak.lock();
        // A newer Arm or a Disarm may have come after this wait completed.
        if (error || !state || state->generation != generation) return;
        state->expired = true;
        beast::error_code ignored;
        state->socket->cancel(ignored);
      });
}

void Deadline::Disarm() {
  ++state_->generation;
  timer_.cancel();
}

}  // namespace http
