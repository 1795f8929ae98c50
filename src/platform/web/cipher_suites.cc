/*
 * Translates IANA cipher suite names into OpenSSL's through one fixed table for TLS 1.2 and older,
 * and recognises TLS 1.3 names from a second list. The web configuration's checks ask the table
 * first and turn to the second list only to word the fault of a name the table lacks; the TLS
 * context builder joins the translated names into OpenSSL's cipher list. The data is constant, so
 * the lookups need no lock and the views they return stay valid for the life of the program.
 */
#include "platform/web/cipher_suites.h"

#include <array>
#include <utility>

namespace web {
namespace {

// The suites for TLS 1.2 and older that OpenSSL 3 offers at its default
// security level, by IANA name. RC4, 3DES and the export and anonymous
// suites are left out: OpenSSL 3 no longer offers them by default.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kSuites = {{
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
}};

// Kept out of kSuites because SSL_CTX_set_cipher_list does not govern TLS 1.3's suites.
constexpr std::array<std::string_view, 5> kTls13Suites = {
    "TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256",
    "TLS_AES_128_CCM_SHA256", "TLS_AES_128_CCM_8_SHA256"};

}  // namespace

// The match is exact: "TLS_RSA_WITH_AES_128_CBC_SHA" gives "AES128-SHA", while "AES128-SHA" itself
// gives nullopt.
std::optional<std::string_view> OpensslCipherName(std::string_view iana_name) {
  for (const auto& [iana, openssl] : kSuites) {
    if (iana == iana_name) return openssl;
  }
  return std::nullopt;
}

std::span<const std::pair<std::string_view, std::string_view>> Tls12CipherSuites() {
  return kSuites;
}

bool IsTls13Suite(std::string_view iana_name) {
  for (const auto suite : kTls13Suites) {
    if (suite == iana_name) return true;
  }
  return false;
}

}  // namespace web
