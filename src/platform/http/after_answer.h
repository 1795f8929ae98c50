// Freeing what a handler built once its answer is on its way.
#pragma once

#include <memory>
#include <vector>

namespace http {

// Keeps `leftover` until the answer of the blocking request served on this
// thread has been handed to its connection, then destroys it on this
// thread while the connection sends the answer. Freeing a large structure
// the answer was built from (the gathered metrics of a big scrape) would
// otherwise hold the answer back for as long as freeing takes. On a thread
// that does not serve a blocking request, `leftover` is destroyed at once.
void DestroyAfterAnswer(std::shared_ptr<void> leftover);

// Leftovers collects what DestroyAfterAnswer is given on this thread while
// it lives, and destroys it when it ends. The runner of blocking requests
// makes one before it calls a handler and ends it once the answer is
// handed on.
class Leftovers {
 public:
  Leftovers();
  ~Leftovers();
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;

 private:
  friend void DestroyAfterAnswer(std::shared_ptr<void> leftover);

  Leftovers* outer_;  // the thread's collector before this one, usually none
  std::vector<std::shared_ptr<void>> held_;
};

}  // namespace http
