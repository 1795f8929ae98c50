#include "utils/context.h"

#include <utility>

namespace utils {

std::optional<Context::Clock::time_point> Context::Deadline() const {
  MutexLock lock(mu_);
  return deadline_;
}

void Context::SetDeadline(Clock::time_point deadline) {
  MutexLock lock(mu_);
  deadline_ = deadline;
}

void Context::Cancel() {
  MutexLock lock(mu_);
  if (cancelled_) return;
  cancelled_ = true;
  // Runs under the lock so that a subscription being destroyed waits for
  // its callback instead of leaving it to run on what it has released.
  for (auto& [id, callback] : callbacks_) callback();
  callbacks_.clear();
}

bool Context::Cancelled() const {
  MutexLock lock(mu_);
  return cancelled_;
}

Context::Subscription Context::OnCancel(std::function<void()> callback) const {
  MutexLock lock(mu_);
  if (cancelled_) {
    callback();
    return {};
  }
  const std::uint64_t id = next_id_++;
  callbacks_.emplace(id, std::move(callback));
  return Subscription(this, id);
}

Context::Subscription::Subscription(Subscription&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), id_(other.id_) {}

Context::Subscription& Context::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    context_ = std::exchange(other.context_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

Context::Subscription::~Subscription() { reset(); }

void Context::Subscription::reset() {
  if (context_ == nullptr) return;
  MutexLock lock(context_->mu_);
  context_->callbacks_.erase(id_);
  context_ = nullptr;
}

}  // namespace utils
