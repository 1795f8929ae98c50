// The TLS 1.2 and older cipher suites a configuration may name, by their IANA names.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace web {

// Returns OpenSSL's name for the IANA name of a cipher suite OpenSSL offers
// for TLS 1.2 and older; nullopt for an unknown name or a TLS 1.3 suite.
std::optional<std::string_view> OpensslCipherName(std::string_view iana_name);

// Returns every suite OpensslCipherName knows, as pairs of IANA and OpenSSL names.
std::span<const std::pair<std::string_view, std::string_view>> Tls12CipherSuites();

// Returns true when `iana_name` is one of TLS 1.3's suites, which are not
// configurable.
bool IsTls13Suite(std::string_view iana_name);

}  // namespace web
