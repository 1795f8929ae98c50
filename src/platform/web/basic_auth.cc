#include "platform/web/basic_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <utility>

#include <fmt/format.h>

#include "platform/text/ascii.h"
#include "platform/web/bcrypt.h"

namespace web {
namespace {

// Successes kept before the cache starts over: far above the users a
// configuration holds, low enough that guessing cannot grow it for long.
constexpr std::size_t kCacheLimit = 1000;

// Returns the value of one character of standard base64, or -1.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes standard base64 with its padding, refusing anything else: white
// space, missing or extra padding, and bits left over in the last character.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const int value = j >= 4 - static_cast<std::size_t>(pad) ? 0 : base64Value(text[i + j]);
      if (value < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    if ((pad == 1 && (group & 0xff) != 0) || (pad == 2 && (group & 0xffff) != 0)) {
      return std::nullopt;
    }
    out += static_cast<char>(group >> 16 & 0xff);
    if (pad < 2) out += static_cast<char>(group >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

// Returns a hash of bcrypt's form at `cost` that no password gives: an
// unknown user is checked against it, so that telling one from a wrong
// password takes as long as guessing a password.
std::string dummyHash(int cost) { return fmt::format("$2b${:02}${}", cost, std::string(53, '.')); }

}  // namespace

BasicAuth::BasicAuth(std::map<std::string, std::string, std::less<>> users)
    : users_(std::move(users)), hmac_key_(32, '\0') {
  int cost = 4;
  for (const auto& [user, hash] : users_) cost = std::max(cost, BcryptCost(hash).value_or(4));
  dummy_hash_ = dummyHash(cost);
  // Without randomness the key is a fixed one; the cache then still never
  // holds a password, only a hash of it an attacker could test guesses on.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(hmac_key_.data()),
                 static_cast<int>(hmac_key_.size())) != 1) {
    hmac_key_.assign(32, '\x5c');
  }
}

BasicAuth::~BasicAuth() { OPENSSL_cleanse(hmac_key_.data(), hmac_key_.size()); }

bool BasicAuth::Enabled() const { return !users_.empty(); }

std::optional<BasicAuth::Credentials> BasicAuth::parse(
    std::optional<std::string_view> authorization) {
  if (!authorization) return std::nullopt;
  constexpr std::string_view kScheme = "Basic ";
  if (!text::StartsWithFoldAscii(*authorization, kScheme)) return std::nullopt;
  auto decoded = decodeBase64(authorization->substr(kScheme.size()));
  if (!decoded) return std::nullopt;
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) {
    OPENSSL_cleanse(decoded->data(), decoded->size());
    return std::nullopt;
  }
  Credentials credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return credentials;
}

std::string BasicAuth::cacheKey(const Credentials& credentials) const {
  // The NUL keeps "ab" + "c" apart from "a" + "bc": no name holds one.
  std::string message = credentials.user;
  message += '\0';
  message += credentials.password;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), hmac_key_.data(), static_cast<int>(hmac_key_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
       &length);
  OPENSSL_cleanse(message.data(), message.size());
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::optional<bool> BasicAuth::CachedAllows(std::optional<std::string_view> authorization) const {
  auto credentials = parse(authorization);
  if (!credentials) return false;
  const std::string key = cacheKey(*credentials);
  OPENSSL_cleanse(credentials->password.data(), credentials->password.size());
  utils::MutexLock lock(mu_);
  if (cache_.contains(key)) return true;
  return std::nullopt;
}

bool BasicAuth::Allows(std::optional<std::string_view> authorization) const {
  auto credentials = parse(authorization);
  if (!credentials) return false;
  const std::string key = cacheKey(*credentials);
  {
    utils::MutexLock lock(mu_);
    if (cache_.contains(key)) {
      OPENSSL_cleanse(credentials->password.data(), credentials->password.size());
      return true;
    }
  }
  const auto user = users_.find(credentials->user);
  const bool known = user != users_.end();
  // Runs bcrypt whether or not the user exists, so both cost the same.
  const bool matches = BcryptMatches(credentials->password, known ? user->second : dummy_hash_);
  OPENSSL_cleanse(credentials->password.data(), credentials->password.size());
  if (!known || !matches) return false;
  utils::MutexLock lock(mu_);
  if (cache_.size() >= kCacheLimit) cache_.clear();
  cache_.insert(key);
  return true;
}

}  // namespace web
