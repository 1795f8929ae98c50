#include "platform/web/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/web/cipher_suites.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"

namespace web {
namespace {

// What a client saw of one handshake.
struct Outcome {
  bool ok = false;
  int version = 0;
  std::string cipher;  // IANA name
  bool asked_for_certificate = false;
};

struct ClientSide {
  std::string cert, key;  // PEM files; empty: the client sends none
  int max_version = 0;
  std::string ciphers;  // OpenSSL's names, for TLS 1.2 and below
};

// Runs one handshake between `server` and a client over a pair of memory
// BIOs, without sockets, and tells how it ended.
Outcome handshake(boost::asio::ssl::context& server, const support::TlsFiles& files,
                  const ClientSide& side) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client_ctx(SSL_CTX_new(TLS_client_method()),
                                                               SSL_CTX_free);
  SSL_CTX_set_security_level(client_ctx.get(), 0);
  SSL_CTX_set_min_proto_version(client_ctx.get(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(client_ctx.get(), side.max_version);
  SSL_CTX_load_verify_locations(client_ctx.get(), files.ca_cert.c_str(), nullptr);
  SSL_CTX_set_verify(client_ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (!side.ciphers.empty()) SSL_CTX_set_cipher_list(client_ctx.get(), side.ciphers.c_str());
  if (!side.cert.empty()) {
    SSL_CTX_use_certificate_file(client_ctx.get(), side.cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(client_ctx.get(), side.key.c_str(), SSL_FILETYPE_PEM);
  }
  bool asked = false;
  SSL_CTX_set_client_cert_cb(client_ctx.get(), [](SSL* ssl, X509**, EVP_PKEY**) {
    *static_cast<bool*>(SSL_get_app_data(ssl)) = true;
    return 0;  // the certificate set above, if any, goes out
  });

  std::unique_ptr<SSL, decltype(&SSL_free)> client(SSL_new(client_ctx.get()), SSL_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> srv(SSL_new(server.native_handle()), SSL_free);
  SSL_set_app_data(client.get(), &asked);
  SSL_set_tlsext_host_name(client.get(), "localhost");
  SSL_set1_host(client.get(), "localhost");
  BIO *client_bio = nullptr, *server_bio = nullptr;
  BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
  SSL_set_bio(client.get(), client_bio, client_bio);
  SSL_set_bio(srv.get(), server_bio, server_bio);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(srv.get());

  bool client_done = false, server_done = false;
  for (int round = 0; round < 20 && !(client_done && server_done); ++round) {
    for (auto [ssl, done] : {std::pair{client.get(), &client_done}, {srv.get(), &server_done}}) {
      if (*done) continue;
      const int result = SSL_do_handshake(ssl);
      if (result == 1) {
        *done = true;
      } else {
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
          ERR_clear_error();
          return {false, 0, "", asked};
        }
      }
    }
  }
  // A TLS 1.3 server may refuse the client's certificate after the client
  // thinks it is done; a read on each side settles it.
  char byte = 0;
  SSL_write(client.get(), "x", 1);
  const bool server_reads = SSL_read(srv.get(), &byte, 1) == 1;
  ERR_clear_error();
  if (!client_done || !server_done || !server_reads) return {false, 0, "", asked};
  return {true, SSL_version(client.get()),
          SSL_CIPHER_standard_name(SSL_get_current_cipher(client.get())), asked};
}

class MakeTlsContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(support::MakeTlsFiles(dir_.path().string(), files_, error)) << error;
  }
  TlsServerConfig server() const {
    TlsServerConfig config;
    config.cert_file = files_.server_chain;
    config.key_file = files_.server_key;
    return config;
  }
  support::TempDir dir_;
  support::TlsFiles files_;
};

TEST_F(MakeTlsContextTest, ServesFromFilesOrInlinePem) {
  TlsServerConfig inline_config;
  inline_config.cert = support::ReadFile(files_.server_chain);
  inline_config.key = support::ReadFile(files_.server_key);
  for (const auto& config : {server(), inline_config}) {
    auto context = MakeTlsContext(config);
    ASSERT_TRUE(context) << context.error().message();
    const Outcome outcome = handshake(**context, files_, {});
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.version, TLS1_3_VERSION);
    EXPECT_FALSE(outcome.asked_for_certificate);
  }
}

TEST_F(MakeTlsContextTest, FailsClearlyOnBadFiles) {
  const auto with = [this](auto change) {
    TlsServerConfig config = server();
    change(config);
    return config;
  };
  const std::string secret_key = support::ReadFile(files_.unmatched_key);
  const struct {
    const char* name;
    TlsServerConfig config;
    std::string error;
  } cases[] = {
      {"missing cert", with([&](auto& c) { c.cert_file = dir_ / "none.pem"; }),
       "cert_file: open " + (dir_ / "none.pem") + ": no such file or directory"},
      {"garbage cert", with([&](auto& c) { c.cert_file = files_.garbage; }),
       "cert_file " + files_.garbage + ": no certificate in PEM form (bad end line)"},
      {"garbage inline cert", with([&](auto& c) {
         c.cert_file.clear();
         c.cert = "not PEM";
       }),
       "cert: no certificate in PEM form (no start line)"},
      {"key of another certificate", with([&](auto& c) { c.key_file = files_.unmatched_key; }),
       "key_file " + files_.unmatched_key + ": the key does not match the certificate"},
      {"inline key of another certificate", with([&](auto& c) {
         c.key_file.clear();
         c.key = secret_key;
       }),
       "key: the key does not match the certificate"},
      {"garbage key", with([&](auto& c) { c.key_file = files_.garbage; }),
       "key_file " + files_.garbage +
           ": no private key in PEM form, or one locked by a passphrase"},
      {"missing client CA", with([&](auto& c) {
         c.client_auth = ClientAuth::kRequireAndVerifyClientCert;
         c.client_ca_file = dir_ / "none.pem";
       }),
       "client_ca_file: open " + (dir_ / "none.pem") + ": no such file or directory"},
      {"garbage client CA", with([&](auto& c) {
         c.client_auth = ClientAuth::kRequireAndVerifyClientCert;
         c.client_ca_file = files_.garbage;
       }),
       "client_ca_file " + files_.garbage + ": no CA certificate in PEM form (bad end line)"},
  };
  for (const auto& c : cases) {
    auto context = MakeTlsContext(c.config);
    ASSERT_FALSE(context) << c.name;
    EXPECT_EQ(context.error().message(), c.error) << c.name;
    EXPECT_EQ(context.error().message().find("PRIVATE"), std::string::npos) << c.name;
  }
}

TEST_F(MakeTlsContextTest, AsksForAndChecksClientCertificatesByMode) {
  const ClientSide none{}, trusted{files_.client_cert, files_.client_key, 0, ""},
      rogue{files_.rogue_cert, files_.rogue_key, 0, ""};
  const struct {
    ClientAuth mode;
    bool with_ca;
    bool none_ok, trusted_ok, rogue_ok;
  } cases[] = {
      {ClientAuth::kNoClientCert, false, true, true, true},
      {ClientAuth::kRequestClientCert, false, true, true, true},
      {ClientAuth::kRequireAnyClientCert, false, false, true, true},
      {ClientAuth::kVerifyClientCertIfGiven, true, true, true, false},
      {ClientAuth::kRequireAndVerifyClientCert, true, false, true, false},
  };
  for (const auto& c : cases) {
    TlsServerConfig config = server();
    config.client_auth = c.mode;
    if (c.with_ca) config.client_ca_file = files_.ca_cert;
    auto context = MakeTlsContext(config);
    ASSERT_TRUE(context) << context.error().message();
    const auto mode = static_cast<int>(c.mode);
    const Outcome without = handshake(**context, files_, none);
    EXPECT_EQ(without.ok, c.none_ok) << "mode " << mode << ", no certificate";
    EXPECT_EQ(without.asked_for_certificate, c.mode != ClientAuth::kNoClientCert) << mode;
    EXPECT_EQ(handshake(**context, files_, trusted).ok, c.trusted_ok) << "mode " << mode;
    EXPECT_EQ(handshake(**context, files_, rogue).ok, c.rogue_ok) << "mode " << mode;
  }
}

TEST_F(MakeTlsContextTest, AdmitsOnlyClientsWithAnAllowedSan) {
  const ClientSide trusted{files_.client_cert, files_.client_key, 0, ""},
      other{files_.other_client_cert, files_.other_client_key, 0, ""},
      rogue{files_.rogue_cert, files_.rogue_key, 0, ""};
  const struct {
    const char* san;
    bool trusted_ok;
  } cases[] = {
      {"client.test", true},     {"127.0.0.2", true},
      {"ops@client.test", true}, {"spiffe://client.test/scraper", true},
      {"client.tes", false},  // exact matches only
      {"CN=client.test", false},
  };
  for (const auto& c : cases) {
    for (const ClientAuth mode :
         {ClientAuth::kRequireAndVerifyClientCert, ClientAuth::kRequireAnyClientCert}) {
      TlsServerConfig config = server();
      config.client_auth = mode;
      config.client_ca_file = files_.ca_cert;
      config.client_allowed_sans = {"unrelated.test", c.san};
      auto context = MakeTlsContext(config);
      ASSERT_TRUE(context) << context.error().message();
      EXPECT_EQ(handshake(**context, files_, trusted).ok, c.trusted_ok) << c.san;
      EXPECT_FALSE(handshake(**context, files_, other).ok) << c.san;
      // An unverified certificate passes on its SANs only where any
      // certificate is taken.
      EXPECT_EQ(handshake(**context, files_, rogue).ok,
                c.trusted_ok && mode == ClientAuth::kRequireAnyClientCert)
          << c.san;
    }
  }
}

TEST_F(MakeTlsContextTest, KeepsToProtocolBoundsAndCipherList) {
  TlsServerConfig config = server();
  config.max_version = TLS1_2_VERSION;
  config.cipher_suites = {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"};
  auto context = MakeTlsContext(config);
  ASSERT_TRUE(context) << context.error().message();
  Outcome outcome = handshake(**context, files_, {});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.version, TLS1_2_VERSION);
  EXPECT_EQ(outcome.cipher, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384");
  EXPECT_FALSE(handshake(**context, files_, {"", "", 0, "ECDHE-ECDSA-AES128-GCM-SHA256"}).ok);

  config = server();  // at least TLS 1.2 by default
  context = MakeTlsContext(config);
  ASSERT_TRUE(context) << context.error().message();
  EXPECT_FALSE(handshake(**context, files_, {"", "", TLS1_1_VERSION, ""}).ok);
  config.min_version = TLS1_VERSION;
  context = MakeTlsContext(config);
  ASSERT_TRUE(context) << context.error().message();
  outcome = handshake(**context, files_, {"", "", TLS1_1_VERSION, ""});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.version, TLS1_1_VERSION);
}

TEST(Tls12CipherSuites, EachNameIsOneOpensslOffersUnderItsIanaName) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()),
                                                        SSL_CTX_free);
  for (const auto& [iana, openssl] : Tls12CipherSuites()) {
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx.get(), std::string(openssl).c_str()), 1) << openssl;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx.get());
    // The list holds TLS 1.3's suites too; the one set above is the last.
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, sk_SSL_CIPHER_num(ciphers) - 1);
    EXPECT_EQ(SSL_CIPHER_standard_name(cipher), iana);
    EXPECT_FALSE(IsTls13Suite(iana));
  }
  EXPECT_TRUE(IsTls13Suite("TLS_AES_256_GCM_SHA384"));
  EXPECT_FALSE(OpensslCipherName("TLS_AES_256_GCM_SHA384"));
}

}  // namespace
}  // namespace web
