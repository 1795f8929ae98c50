#include "platform/web/web_config.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"

namespace web {
namespace {

// A hash of bcrypt's form at cost 4; what it hashes does not matter to the reader.
constexpr std::string_view kHash = "$2y$04$vUPJ2ykB3sqlNEaX0z1wuuqSC8CAhw/0Qm2vbu5m3BR8EsB/QEoJa";

TEST(DecodeWebConfig, ReadsEverySetting) {
  const std::string text = std::string(R"(
tls_server_config:
  cert_file: server.pem
  key_file: /abs/server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca/ca.pem
  client_allowed_sans: [client.test, 127.0.0.2]
  min_version: TLS13
  max_version: TLS13
  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256, TLS_RSA_WITH_AES_256_GCM_SHA384]
  curve_preferences: [X25519, CurveP256]
  prefer_server_cipher_suites: false
http_server_config:
  http2: false
  headers:
    X-Frame-Options: deny
    Content-Security-Policy: "default-src 'self'"
    X-XSS-Protection: ""
basic_auth_users:
  alice: ")") + std::string(kHash) +
                           R"("
  bob: ")" + std::string(kHash) +
                           "\"\n";
  auto config = DecodeWebConfig(text, "/etc/echolark");
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_TRUE(config->tls);
  const TlsServerConfig& tls = *config->tls;
  EXPECT_EQ(tls.cert_file, "/etc/echolark/server.pem");
  EXPECT_EQ(tls.key_file, "/abs/server.key");
  EXPECT_EQ(tls.client_ca_file, "/etc/echolark/ca/ca.pem");
  EXPECT_EQ(tls.client_auth, ClientAuth::kRequireAndVerifyClientCert);
  EXPECT_EQ(tls.client_allowed_sans, (std::vector<std::string>{"client.test", "127.0.0.2"}));
  EXPECT_EQ(tls.min_version, TLS1_3_VERSION);
  EXPECT_EQ(tls.max_version, TLS1_3_VERSION);
  EXPECT_EQ(tls.cipher_suites.size(), 2u);
  EXPECT_EQ(tls.curve_preferences, (std::vector<std::string>{"X25519", "CurveP256"}));
  EXPECT_FALSE(tls.prefer_server_cipher_suites);
  EXPECT_FALSE(config->http2);
  // A blank value leaves its header unset.
  EXPECT_EQ(config->headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"X-Frame-Options", "deny"}, {"Content-Security-Policy", "default-src 'self'"}}));
  EXPECT_EQ(config->users.size(), 2u);
  EXPECT_EQ(config->users.at("alice"), kHash);
  EXPECT_EQ(config->files, (std::vector<std::string>{"/etc/echolark/server.pem", "/abs/server.key",
                                                     "/etc/echolark/ca/ca.pem"}));
}

TEST(DecodeWebConfig, TakesDefaultsAndPlainHttpWithoutCertificate) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"empty", ""},
      {"null document", "~\n"},
      {"empty sections", "tls_server_config:\nhttp_server_config:\nbasic_auth_users:\n"},
      {"null values", "http_server_config:\n  http2:\n  headers:\n"},
      {"TLS settings but no certificate", "tls_server_config:\n  min_version: TLS13\n"},
  };
  for (const auto& c : cases) {
    auto config = DecodeWebConfig(c.text, "/d");
    ASSERT_TRUE(config) << c.name << ": " << config.error().message();
    EXPECT_FALSE(config->tls) << c.name;
    EXPECT_TRUE(config->users.empty()) << c.name;
    EXPECT_TRUE(config->http2) << c.name;
    EXPECT_TRUE(config->files.empty()) << c.name;
  }
  auto config = DecodeWebConfig(
      "tls_server_config:\n  cert: PEM\n  key: PEM\n  prefer_server_cipher_suites:\n", "/d");
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_TRUE(config->tls);
  EXPECT_EQ(config->tls->min_version, TLS1_2_VERSION);
  EXPECT_EQ(config->tls->max_version, 0);
  EXPECT_EQ(config->tls->client_auth, ClientAuth::kNoClientCert);
  EXPECT_TRUE(config->tls->prefer_server_cipher_suites);
  EXPECT_TRUE(config->files.empty());
}

TEST(DecodeWebConfig, RefusesWhatItCannotHonourByKeyAndLine) {
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"unknown top key", "tls_server_config:\n  cert_file: a\n  key_file: b\nlisten: x\n",
       R"(unknown key "listen" (line 4))"},
      {"unknown nested keys",
       "tls_server_config:\n  cert_file: a\n  key_file: b\n  certfile: c\nhttp_server_config:\n"
       "  http3: true\n",
       R"(unknown key "tls_server_config.certfile" (line 4); unknown key "http_server_config.http3" (line 6))"},
      {"inline client CA", "tls_server_config:\n  client_ca: PEM\n",
       "tls_server_config.client_ca (line 2): an inline client CA is not supported; name a file "
       "with client_ca_file"},
      {"rate limit", "rate_limit:\n  interval: 1s\n",
       "rate_limit (line 1): not supported here; limit requests with --use_ratelimit and its "
       "rate_limit_ options"},
      {"bad version", "tls_server_config:\n  cert: a\n  key: b\n  min_version: TLS14\n",
       R"(tls_server_config.min_version (line 4): unknown TLS version "TLS14"; use TLS10, TLS11, TLS12 or TLS13)"},
      {"versions crossed", "tls_server_config:\n  cert: a\n  key: b\n  max_version: TLS11\n",
       "tls_server_config.max_version (line 4): TLS11 is below min_version TLS12"},
      {"bad cipher",
       "tls_server_config:\n  cert: a\n  key: b\n  cipher_suites:\n    - "
       "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256\n    - ECDHE-RSA-AES128-SHA\n",
       R"(tls_server_config.cipher_suites (line 5): unknown cipher suite "ECDHE-RSA-AES128-SHA")"},
      {"TLS 1.3 cipher",
       "tls_server_config:\n  cert: a\n  key: b\n  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
       "tls_server_config.cipher_suites (line 4): TLS_AES_128_GCM_SHA256 is a TLS 1.3 suite, and "
       "TLS 1.3's suites are not configurable"},
      {"bad curve", "tls_server_config:\n  cert: a\n  key: b\n  curve_preferences: [P-256]\n",
       R"(tls_server_config.curve_preferences (line 4): unknown curve "P-256"; use CurveP256, CurveP384, CurveP521 or X25519)"},
      {"bad client auth", "tls_server_config:\n  cert: a\n  key: b\n  client_auth_type: Always\n",
       R"(tls_server_config.client_auth_type (line 4): unknown mode "Always"; use NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven or RequireAndVerifyClientCert)"},
      {"verifying without CA",
       "tls_server_config:\n  cert: a\n  key: b\n  client_auth_type: VerifyClientCertIfGiven\n",
       "tls_server_config.client_auth_type (line 4): VerifyClientCertIfGiven needs client_ca_file "
       "to verify certificates with"},
      {"CA without a mode", "tls_server_config:\n  cert: a\n  key: b\n  client_ca_file: ca.pem\n",
       "tls_server_config.client_ca_file (line 4): a client CA is given but client_auth_type asks "
       "for no client certificate"},
      {"SANs a client may leave out",
       "tls_server_config:\n  cert: a\n  key: b\n  client_auth_type: RequestClientCert\n"
       "  client_allowed_sans: [x]\n",
       "tls_server_config.client_allowed_sans (line 5): needs client_auth_type "
       "RequireAnyClientCert or RequireAndVerifyClientCert, which make every client send a "
       "certificate"},
      {"client certificates without TLS",
       "tls_server_config:\n  client_auth_type: RequireAnyClientCert\n",
       "tls_server_config (line 2): client certificates are asked for, but no server certificate "
       "is given (cert_file and key_file)"},
      {"cert without key", "tls_server_config:\n  cert_file: a.pem\n",
       "tls_server_config (line 2): a certificate is given without its key"},
      {"key without cert", "tls_server_config:\n  key: PEM\n",
       "tls_server_config (line 2): a key is given without its certificate"},
      {"inline and file at once",
       "tls_server_config:\n  cert_file: a.pem\n  cert: PEM\n  key_file: b\n",
       "tls_server_config (line 2): cert and cert_file are both given; give one"},
      {"forbidden header", "http_server_config:\n  headers:\n    Server: me\n",
       "http_server_config.headers.Server (line 3): this header cannot be set; the headers that "
       "can are Content-Security-Policy, X-Frame-Options, X-Content-Type-Options, "
       "X-XSS-Protection and Strict-Transport-Security"},
      {"header value not allowed", "http_server_config:\n  headers:\n    X-Frame-Options: allow\n",
       R"(http_server_config.headers.X-Frame-Options (line 3): "allow" is not a value it takes; use deny or sameorigin)"},
      {"header value splitting the response",
       "http_server_config:\n  headers:\n    Content-Security-Policy: \"a\\r\\nSet-Cookie: x\"\n",
       "http_server_config.headers.Content-Security-Policy (line 3): the value holds a control "
       "character"},
      // The hash never appears in the message, nor does a part of it.
      {"bad hash", "basic_auth_users:\n  alice: $1$abcdefgh$0123456789abcdefghijkl\n",
       "basic_auth_users.alice (line 2): the password hash is not bcrypt ($2a$, $2b$ or $2y$, a "
       "cost and 53 characters)"},
      {"hash of the wrong length", "basic_auth_users:\n  alice: \"" + std::string(kHash) + "x\"\n",
       "basic_auth_users.alice (line 2): the password hash is not bcrypt ($2a$, $2b$ or $2y$, a "
       "cost and 53 characters)"},
      {"name with a colon", "basic_auth_users:\n  \"a:b\": \"" + std::string(kHash) + "\"\n",
       "basic_auth_users.a:b (line 2): a user name cannot hold \":\""},
      {"users as a list", "basic_auth_users: [alice]\n",
       "basic_auth_users (line 1): must be a mapping of user names to bcrypt hashes"},
      {"type error", "http_server_config:\n  http2: maybe\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `maybe` into bool"},
      {"syntax error", "tls_server_config: [\n",
       "yaml: line 2: did not find expected node content"},
  };
  for (const auto& c : cases) {
    auto config = DecodeWebConfig(c.text, "/d");
    ASSERT_FALSE(config) << c.name;
    EXPECT_EQ(config.error().message(), c.error) << c.name;
    EXPECT_EQ(config.error().message().find("$2y$04$"), std::string::npos) << c.name;
  }
}

TEST(DecodeWebConfig, NeverQuotesAnInlineKey) {
  auto config = DecodeWebConfig(
      "tls_server_config:\n  cert_file: a\n  key: \"-----BEGIN PRIVATE KEY-----\"\n"
      "  key_file: b\n",
      "/d");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(),
            "tls_server_config (line 2): key and key_file are both given; give one");
}

class ReadWebConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(support::MakeTlsFiles(dir_.path().string(), files_, error)) << error;
  }
  std::string write(std::string_view text) {
    const std::string path = dir_ / "web.yml";
    support::WriteFile(path, text);
    return path;
  }
  support::TempDir dir_;
  support::TlsFiles files_;
};

TEST_F(ReadWebConfigTest, LoadsFilesNamedRelativeToItself) {
  const std::string path = write(
      "tls_server_config:\n  cert_file: server-chain.pem\n  key_file: server.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.pem\n");
  auto config = ReadWebConfig(path);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->files, (std::vector<std::string>{path, files_.server_chain, files_.server_key,
                                                     files_.ca_cert}));
}

TEST_F(ReadWebConfigTest, FailsOnWhatTheFilesHold) {
  const struct {
    const char* name;
    std::string text;
    std::string error;  // after "<path>: "
  } cases[] = {
      {"missing file", "tls_server_config:\n  cert_file: none.pem\n  key_file: server.key\n",
       "cert_file: open " + (dir_ / "none.pem") + ": no such file or directory"},
      {"bad PEM", "tls_server_config:\n  cert_file: garbage.pem\n  key_file: server.key\n",
       "cert_file " + files_.garbage + ": no certificate in PEM form (bad end line)"},
      {"key not matching",
       "tls_server_config:\n  cert_file: server.pem\n  key_file: unmatched.key\n",
       "key_file " + files_.unmatched_key + ": the key does not match the certificate"},
      {"key that is a certificate",
       "tls_server_config:\n  cert_file: server.pem\n  key_file: server.pem\n",
       "key_file " + files_.server_cert +
           ": no private key in PEM form, or one locked by a passphrase"},
      {"decoding fails", "tls_server_config:\n  cert_file: server.pem\n",
       "tls_server_config (line 2): a certificate is given without its key"},
  };
  for (const auto& c : cases) {
    const std::string path = write(c.text);
    auto config = ReadWebConfig(path);
    ASSERT_FALSE(config) << c.name;
    EXPECT_EQ(config.error().message(), path + ": " + c.error) << c.name;
  }
  auto missing = ReadWebConfig(dir_ / "absent.yml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "open " + (dir_ / "absent.yml") + ": no such file or directory");
  // Read as empty, a directory would turn TLS and authentication off.
  auto directory = ReadWebConfig(dir_.path().string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read " + dir_.path().string() + ": is a directory");
}

}  // namespace
}  // namespace web
