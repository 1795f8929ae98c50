// Basic authentication against the web configuration's bcrypt-hashed users.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "utils/mutex.h"

namespace web {

// BasicAuth checks Authorization values against a fixed set of users.
// Thread-safe; it holds a copy of the users map and never a password. A new
// configuration gets a new BasicAuth, so a changed hash has no stale cache.
class BasicAuth {
 public:
  explicit BasicAuth(std::map<std::string, std::string, std::less<>> users);
  ~BasicAuth();
  BasicAuth(const BasicAuth&) = delete;
  BasicAuth& operator=(const BasicAuth&) = delete;

  // Returns false when there are no users: every request passes.
  bool Enabled() const;

  // Answers from the cache of verified credentials alone: true/false when it
  // knows, nullopt when a bcrypt must run. A missing or malformed
  // Authorization value is a known false.
  std::optional<bool> CachedAllows(std::optional<std::string_view> authorization) const;

  // Full check (may run bcrypt, tens of milliseconds): constant-time
  // comparisons, an unknown user costs a bcrypt like a wrong password; a
  // success is cached, keyed by a keyed hash (per-process random key) of
  // user and password, never the password itself.
  bool Allows(std::optional<std::string_view> authorization) const;

 private:
  struct Credentials {
    std::string user, password;
  };
  static std::optional<Credentials> parse(std::optional<std::string_view> authorization);
  std::string cacheKey(const Credentials& credentials) const;

  std::map<std::string, std::string, std::less<>> users_;
  std::string dummy_hash_;  // checked for unknown users, at the highest cost configured
  std::string hmac_key_;    // random, this object's own: the cache's keys mean nothing elsewhere
  mutable utils::Mutex mu_;
  // The keyed hashes of credentials that bcrypt accepted; cleared when full.
  mutable std::set<std::string> cache_ GUARDED_BY(mu_);
};

}  // namespace web
