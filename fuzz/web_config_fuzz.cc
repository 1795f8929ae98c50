// Fuzzes the reading of a web configuration: what it accepts must be a
// configuration the server can honour, what it refuses must say so without
// repeating or hinting at a password hash, and reading the same text twice must agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/bcrypt.h"
#include "platform/web/cipher_suites.h"
#include "platform/web/web_config.h"
#include "platform/yaml/parse.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Returns the scalar values written under a top-level basic_auth_users.
std::vector<std::string> userValues(std::string_view contents) {
  std::vector<std::string> values;
  auto root = yaml::ParseFirstDocument(contents);
  if (!root || !*root || (*root)->kind != yaml::Kind::kMapping) return values;
  const auto& items = (*root)->items;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i]->value != "basic_auth_users") continue;
    const auto& users = items[i + 1]->items;
    for (std::size_t j = 1; j < users.size(); j += 2) {
      if (users[j]->kind == yaml::Kind::kScalar) values.push_back(users[j]->value);
    }
  }
  return values;
}

// Returns `c` changed to a neighbour of the same kind that keeps a YAML
// scalar (an escape's hex digit included) and a bcrypt hash valid, or NUL.
char neighbour(char c) {
  if (c >= '0' && c <= '8') return static_cast<char>(c + 1);
  if (c == '9') return '0';
  if ((c >= 'a' && c <= 'e') || (c >= 'A' && c <= 'E')) return static_cast<char>(c + 1);
  return '\0';
}

// Checks that a message does not depend on a password hash: with one
// character of a hash changed, the outcome reads the same. Aliases are left
// out, as one could show a hash's text again where it may be quoted.
void checkHashesUnquoted(std::string_view contents, const std::string& message) {
  if (contents.find('*') != std::string_view::npos) return;
  for (const auto& value : userValues(contents)) {
    if (value.empty() || count(contents, value) != 1) continue;
    const std::size_t last = contents.find(value) + value.size() - 1;
    const char changed = neighbour(contents[last]);
    if (changed == '\0') continue;
    std::string variant(contents);
    variant[last] = changed;
    auto other = web::DecodeWebConfig(variant, "/d");
    if (other || other.error().message() != message) {
      fail("a message depends on a password hash", message);
    }
  }
}

void checkAccepted(const web::WebConfig& config) {
  for (const auto& [user, hash] : config.users) {
    if (!web::BcryptCost(hash)) fail("a hash not of bcrypt's form was accepted", user);
    if (user.find(':') != std::string::npos) fail("a user name with a colon was accepted", user);
  }
  for (const auto& [name, value] : config.headers) {
    if (value.empty()) fail("a blank header was kept", name);
    for (const char c : value) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
        fail("a header value with a control character was accepted", name);
      }
    }
  }
  for (const auto& file : config.files) {
    if (file.empty() || file.front() != '/') fail("a path was not resolved", file);
  }
  if (!config.tls) return;
  const web::TlsServerConfig& tls = *config.tls;
  if ((tls.cert.empty() == tls.cert_file.empty()) || (tls.key.empty() == tls.key_file.empty())) {
    fail("TLS was accepted without exactly one certificate and one key", tls.cert_file);
  }
  if (tls.max_version != 0 && tls.min_version > tls.max_version) {
    fail("crossed TLS versions were accepted", "");
  }
  for (const auto& suite : tls.cipher_suites) {
    if (!web::OpensslCipherName(suite)) fail("an unknown cipher suite was accepted", suite);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  auto config = web::DecodeWebConfig(contents, "/d");
  auto again = web::DecodeWebConfig(contents, "/d");
  if (config.has_value() != again.has_value() ||
      (!config && config.error().message() != again.error().message())) {
    fail("a second reading differed", contents);
  }
  if (config) {
    checkAccepted(*config);
    return 0;
  }
  const std::string& message = config.error().message();
  if (message.empty()) fail("an error without a message", contents);
  checkHashesUnquoted(contents, message);
  return 0;
}
