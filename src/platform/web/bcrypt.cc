#include "platform/web/bcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

namespace web {
namespace {

constexpr std::string_view kBase64 =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::optional<int> BcryptCost(std::string_view hash) {
  // "$2b$" "10" "$" and 22 characters of salt and 31 of digest.
  if (hash.size() != 60 || hash.substr(0, 2) != "$2" || hash[3] != '$' || hash[6] != '$') {
    return std::nullopt;
  }
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return std::nullopt;
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return std::nullopt;
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return std::nullopt;
  if (hash.substr(7).find_first_not_of(kBase64) != std::string_view::npos) return std::nullopt;
  return cost;
}

bool BcryptMatches(std::string_view password, const std::string& hash) {
  // crypt_r reads a C string: a password with a NUL in it would be checked
  // as its part before the NUL.
  if (!BcryptCost(hash) || password.find('\0') != std::string_view::npos) return false;
  // struct crypt_data is tens of kilobytes: too much for a small thread stack.
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const char* result = crypt_r(phrase.c_str(), hash.c_str(), data.get());
  const bool matches = result != nullptr && std::strlen(result) == hash.size() &&
                       CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return matches;
}

std::string BcryptHash(std::string_view password, int cost) {
  if (password.find('\0') != std::string_view::npos) return {};
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                       sizeof(setting)) == nullptr) {
    return {};
  }
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const char* result = crypt_r(phrase.c_str(), setting, data.get());
  std::string hash = result != nullptr && BcryptCost(result) ? std::string(result) : std::string();
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return hash;
}

}  // namespace web
