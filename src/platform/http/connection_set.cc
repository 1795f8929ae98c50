#include "platform/http/connection_set.h"

#include <vector>

#include "platform/http/connection.h"

namespace http {

void ConnectionSet::Add(const std::shared_ptr<Connection>& connection) {
  utils::MutexLock lock(mu_);
  live_.emplace(connection.get(), connection);
}

void ConnectionSet::Remove(const Connection* connection) {
  utils::MutexLock lock(mu_);
  live_.erase(connection);
}

void ConnectionSet::BeginStop() {
  std::vector<std::weak_ptr<Connection>> snapshot;
  {
    utils::MutexLock lock(mu_);
    stopping_.store(true, std::memory_order_release);
    snapshot.reserve(live_.size());
    for (const auto& [key, connection] : live_) snapshot.push_back(connection);
  }
  // Ask outside the lock: a connection closing now removes itself from the set.
  for (const auto& weak : snapshot) {
    if (auto connection = weak.lock()) connection->CloseIfIdle();
  }
}

}  // namespace http
