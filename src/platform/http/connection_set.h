// The set of open connections that a shutdown closes or waits for.
#pragma once

#include <atomic>
#include <memory>
#include <unordered_map>

#include "utils/mutex.h"

namespace http {

class Connection;

// ConnectionSet tracks the live connections of one server.
//
// Thread safety: every member may be called from any thread.
class ConnectionSet {
 public:
  void Add(const std::shared_ptr<Connection>& connection);
  void Remove(const Connection* connection);

  // Marks the set as stopping and asks every connection to close as soon as
  // it is idle; connections check Stopping before waiting for a new request.
  void BeginStop();
  bool Stopping() const { return stopping_.load(std::memory_order_acquire); }

 private:
  utils::Mutex mu_;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> live_ GUARDED_BY(mu_);
  std::atomic<bool> stopping_{false};
};

}  // namespace http
