#include "platform/http/after_answer.h"

#include <utility>

namespace http {
namespace {

thread_local Leftovers* current = nullptr;

}  // namespace

void DestroyAfterAnswer(std::shared_ptr<void> leftover) {
  if (current != nullptr) current->held_.push_back(std::move(leftover));
}

Leftovers::Leftovers() : outer_(current) { current = this; }

Leftovers::~Leftovers() {
  // A destructor run below may hand on leftovers of its own: they go to
  // the collector before this one, or at once.
  current = outer_;
  held_.clear();
}

}  // namespace http
