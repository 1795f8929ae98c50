// The web configuration file: TLS, response headers and basic-auth users for the HTTP server.
#pragma once

#include <openssl/tls1.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace web {

// ClientAuth is how the server asks for client certificates, by the
// toolkit's five names (NoClientCert, RequestClientCert, ...).
enum class ClientAuth {
  kNoClientCert,
  kRequestClientCert,
  kRequireAnyClientCert,
  kVerifyClientCertIfGiven,
  kRequireAndVerifyClientCert
};

// TlsServerConfig is tls_server_config as read; paths are already resolved
// against the web configuration file's directory.
struct TlsServerConfig {
  std::string cert_file, key_file;  // or the inline PEM below
  std::string cert, key;            // `key` is a secret: never in a log line or error text
  ClientAuth client_auth = ClientAuth::kNoClientCert;
  std::string client_ca_file;
  std::vector<std::string> client_allowed_sans;
  int min_version = TLS1_2_VERSION;            // OpenSSL's protocol version numbers
  int max_version = 0;                         // 0: no upper bound
  std::vector<std::string> cipher_suites;      // as written (IANA names), validated
  std::vector<std::string> curve_preferences;  // as written, validated
  bool prefer_server_cipher_suites = true;
};

// WebConfig is one web configuration file, decoded and checked.
struct WebConfig {
  // Empty: plain HTTP, as for a tls_server_config that names no certificate.
  std::optional<TlsServerConfig> tls;
  std::vector<std::pair<std::string, std::string>> headers;  // http_server_config.headers
  bool http2 = true;
  std::map<std::string, std::string, std::less<>> users;  // basic_auth_users: name -> bcrypt hash
  std::vector<std::string> files;  // every file read: the config itself, cert, key, client CA
};

// Decodes `contents`; relative paths resolve against `dir`. Every problem
// fails with a text naming the key (and the line where the YAML reader gives
// one); an unknown key, a key it cannot honour, a bad version or cipher or
// curve name, a header the toolkit forbids, a hash that is not bcrypt
// ($2a$/$2b$/$2y$) all fail. No error text holds a private key or a hash.
[[nodiscard]] utils::Result<WebConfig> DecodeWebConfig(std::string_view contents,
                                                       const std::string& dir);

// Reads and decodes the file at `path`, then loads what it names: a missing
// file, bad PEM, a key that does not match the certificate fail here too, by
// building the TLS context once.
[[nodiscard]] utils::Result<WebConfig> ReadWebConfig(const std::string& path);

}  // namespace web
