// bcrypt hashes: recognising their form and checking a password against one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

// Returns the cost of a bcrypt hash written as $2a$, $2b$ or $2y$, two cost
// digits (04 to 31), "$" and 53 characters of bcrypt's base64; nullopt for
// any other text.
std::optional<int> BcryptCost(std::string_view hash);

// Returns true when `password` hashes to `hash` (checked with crypt_r and a
// constant-time comparison). False for a hash that is not bcrypt.
bool BcryptMatches(std::string_view password, const std::string& hash);

// Returns a bcrypt hash of `password` at `cost` with a random salt, or an
// empty text when the system cannot make one.
std::string BcryptHash(std::string_view password, int cost);

}  // namespace web
