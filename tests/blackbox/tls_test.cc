// The running binary behind a web configuration file: TLS, client certificates and basic auth.
#include <errno.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_fping.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/run_tool.h"
#include "support/service.h"
#include "support/temp_dir.h"
#include "support/tls_client.h"
#include "support/tls_files.h"

namespace {

using namespace std::chrono_literals;
using namespace support;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kQuickFping =
    "shift 3\nfor t in \"$@\"; do echo \"$t : 0.10 0.20 0.30\" >&2; done\n";

// bcrypt of "s3cret" at cost 4, which keeps each check quick.
constexpr const char* kHash = "$2b$04$.89XFQWPA/7W4Mf0w.Kp3.tX/gHM4M49AHMDT8tBNBWhP/KtFhtem";
constexpr const char* kPassword = "s3cret";
// base64("prometheus:s3cret"), as a client sends it.
constexpr const char* kAuthorization = "Basic cHJvbWV0aGV1czpzM2NyZXQ=";

// Returns a connection to the service whose reads give up after ten seconds.
int connectFor10s(int port) {
  const int fd = Connect(port);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads what the server sends until it closes the connection; false when
// it still holds it open when the read gives up.
bool closedByServer(int fd) {
  char chunk[4096];
  for (;;) {
    const auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got == 0) return true;
    if (got < 0) return errno == ECONNRESET;
  }
}

// Returns options verifying the server against `ca`, within the protocol bounds given.
TlsClientOptions trusting(const std::string& ca, int min_version = 0, int max_version = 0) {
  TlsClientOptions options;
  options.ca_file = ca;
  options.min_version = min_version;
  options.max_version = max_version;
  return options;
}

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFakeFping(dir_ / "bin", kQuickFping);
    std::string error;
    std::filesystem::create_directory(dir_ / "tls");
    ASSERT_TRUE(MakeTlsFiles(dir_ / "tls", files_, error)) << error;
    config_ = service_.WriteConfig("[127.0.0.1]", "probe_path: /probe\n");
  }

  // Returns a tls_server_config naming the test's certificate and key, with `more` after it.
  std::string tlsConfig(const std::string& more = "") const {
    return "tls_server_config:\n  cert_file: " + files_.server_cert +
           "\n  key_file: " + files_.server_key + "\n" + more;
  }
  std::string usersConfig() const {
    return std::string("basic_auth_users:\n  prometheus: ") + kHash + "\n";
  }

  void writeWeb(const std::string& text) { WriteFile(web_, text); }

  // Starts the service on the web configuration written last.
  void start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--config", config_, "--web_config_file", web_});
    ASSERT_TRUE(service_.Start(args, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr() << service_.Log();
  }

  void stop() {
    service_.Signal(SIGTERM);
    EXPECT_EQ(service_.Wait(), 0);
  }

  // Runs curl against `path` on the service's TLS port with `args`;
  // returns the status code it saw, or curl's own failure as "curl <exit>".
  std::string curl(const std::string& path, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {"curl", "-sS", "--noproxy", "*",  "--max-time",
                                     "10",   "-o",  "/dev/null", "-w", "%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("https://127.0.0.1:" + std::to_string(service_.port()) + path);
    auto result = RunTool(argv, "");
    if (result.status != 0) return "curl " + std::to_string(result.status);
    return result.out;
  }

  // Waits until the log holds `text` `count` times.
  bool waitForLog(const std::string& text, int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string log = service_.Log();
      int seen = 0;
      for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++seen;
      if (seen >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Opens connections, which is when the service looks at its files, until
  // the log holds `text`.
  bool connectUntilLogged(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      TlsClient client(service_.port(), verified());
      if (service_.Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Fails when the log or the output holds a secret of the test's.
  void expectNoSecretsLogged() {
    const std::string key_body = ReadFile(files_.server_key).substr(40, 40);
    for (const std::string& output : {service_.Log(), service_.Stdout(), service_.Stderr()}) {
      for (const std::string& secret : {std::string(kHash), std::string(kPassword),
                                        std::string("cHJvbWV0aGV1czpzM2NyZXQ="), key_body}) {
        EXPECT_THAT(output, Not(HasSubstr(secret)));
      }
    }
  }

  TlsClientOptions verified() const { return trusting(files_.ca_cert); }

  TempDir dir_;
  Service service_{dir_};
  TlsFiles files_;
  std::string config_;
  std::string web_ = dir_ / "web.yml";
};

// Each broken file: what start-up, --check_config and a reload all refuse.
struct BrokenCase {
  const char* name;
  std::string web;      // the web configuration file
  std::string message;  // part of the reason every refusal gives
};

std::vector<BrokenCase> brokenCases(const TlsFiles& files, const std::string& dir) {
  const std::string key = "\n  key_file: " + files.server_key + "\n";
  return {
      {"MissingFile", "tls_server_config:\n  cert_file: " + dir + "/none.pem" + key,
       dir + "/none.pem"},
      {"BadPem", "tls_server_config:\n  cert_file: " + files.garbage + key, "PEM"},
      {"KeyNotMatching",
       "tls_server_config:\n  cert_file: " + files.server_cert +
           "\n  key_file: " + files.unmatched_key + "\n",
       "the key does not match the certificate"},
      {"UnknownKey",
       "tls_server_config:\n  cert_file: " + files.server_cert + key + "  verify: 1\n", "verify"},
      {"BadVersionName",
       "tls_server_config:\n  cert_file: " + files.server_cert + key + "  min_version: TLS14\n",
       "min_version"},
      {"BadCipherName",
       "tls_server_config:\n  cert_file: " + files.server_cert + key +
           "  cipher_suites: [TLS_RSA_WITH_RC4_128_MD5_NOT]\n",
       "cipher_suites"},
      {"BadHash", "basic_auth_users:\n  prometheus: $1$notbcrypt$0123456789\n", "basic_auth_users"},
  };
}

TEST_F(Tls, StartupRefusesEachBrokenFileWithItsReason) {
  for (const auto& c : brokenCases(files_, dir_.path())) {
    SCOPED_TRACE(c.name);
    writeWeb(c.web);
    TempDir run_dir;
    Service service(run_dir);
    ASSERT_TRUE(service.Start({"--config", config_, "--web_config_file", web_, "--check_config"},
                              dir_ / "bin"));
    EXPECT_EQ(service.Wait(), 1);
    EXPECT_THAT(service.Stderr(), HasSubstr(c.message));
    EXPECT_THAT(service.Stderr(), Not(HasSubstr("notbcrypt")));

    // Both runs log to the one file of the configuration.
    const std::size_t logged = service_.Log().size();
    ASSERT_TRUE(service.Start({"--config", config_, "--web_config_file", web_}, dir_ / "bin"));
    EXPECT_EQ(service.Wait(), 1);
    const std::string log = service_.Log().substr(logged);
    EXPECT_THAT(log, HasSubstr("SetUp error: invalid web configuration: " + web_ + ": "));
    EXPECT_THAT(log, HasSubstr(c.message));
  }
  // The refused hash is named by its user, never shown.
  EXPECT_THAT(service_.Log(), Not(HasSubstr("notbcrypt")));
}

TEST_F(Tls, ReloadKeepsTheRunningVersionOfABrokenFile) {
  writeWeb(tlsConfig() + usersConfig());
  start({"--enable_reload"});
  const std::vector<std::string> auth = {"--cacert", files_.ca_cert, "-u",
                                         std::string("prometheus:") + kPassword};
  auto cases = brokenCases(files_, dir_.path());
  // Caught half-written or emptied, a file must not open the port.
  cases.push_back({"Emptied", "", "serving http instead of https needs a restart"});
  cases.push_back(
      {"UsersRemoved", tlsConfig(), "turning basic authentication off needs a restart"});
  int failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeWeb(c.web);
    service_.Signal(SIGHUP);
    ASSERT_TRUE(waitForLog("Reload failed: invalid web configuration: ", ++failures))
        << service_.Log();
    EXPECT_THAT(service_.Log(), HasSubstr(c.message));
    EXPECT_EQ(curl("/metrics", auth), "200");
    // POST /-/reload says so too, and still behind the running version.
    EXPECT_EQ(curl("/-/reload", {"--cacert", files_.ca_cert, "-u",
                                 std::string("prometheus:") + kPassword, "-X", "POST"}),
              "500");
    ++failures;
  }
  // A sound version is taken up: a new password, a new CA-signed certificate.
  writeWeb(tlsConfig() + "basic_auth_users:\n  other: " + kHash + "\n");
  service_.Signal(SIGHUP);
  ASSERT_TRUE(waitForLog("Reloaded web configuration")) << service_.Log();
  EXPECT_EQ(curl("/metrics", auth), "401");
  EXPECT_EQ(curl("/metrics", {"--cacert", files_.ca_cert, "-u", "other:s3cret"}), "200");
  stop();
  expectNoSecretsLogged();
}

TEST_F(Tls, ServesTheConfiguredProtocolsOnly) {
  writeWeb(tlsConfig("  min_version: TLS12\n"));
  start();
  EXPECT_EQ(curl("/metrics", {"--cacert", files_.ca_cert, "--tlsv1.2", "--tls-max", "1.2"}), "200");
  EXPECT_EQ(curl("/metrics", {"--cacert", files_.ca_cert, "--tlsv1.3"}), "200");
  // Without the CA the certificate is not trusted.
  EXPECT_EQ(curl("/metrics"), "curl 60");

  const std::string connect = "127.0.0.1:" + std::to_string(service_.port());
  for (const auto& [flag, accepted] :
       {std::pair{"-tls1_2", true}, std::pair{"-tls1_3", true}, std::pair{"-tls1_1", false}}) {
    SCOPED_TRACE(flag);
    auto result =
        RunShell(std::string("echo | timeout 10 openssl s_client -brief -connect ") + connect +
                     " -CAfile " + files_.ca_cert + " " + flag + " -cipher DEFAULT@SECLEVEL=0",
                 "");
    EXPECT_EQ(result.status == 0, accepted) << result.out;
    if (accepted) {
      EXPECT_THAT(result.out, HasSubstr("Verification: OK"));
    }
  }

  TlsClient old_client(service_.port(), trusting(files_.ca_cert, TLS1_VERSION, TLS1_1_VERSION));
  EXPECT_FALSE(old_client.connected());
  TlsClient limited(service_.port(), trusting(files_.ca_cert, 0, TLS1_2_VERSION));
  ASSERT_TRUE(limited.connected()) << limited.error();
  EXPECT_EQ(limited.Version(), "TLSv1.2");
  stop();
}

TEST_F(Tls, AsksForClientCertificatesAsConfigured) {
  enum Cert { kNone, kSigned, kRogue, kOther };
  static const struct {
    const char* mode;
    bool allowed[4];  // by Cert
  } cases[] = {
      {"NoClientCert", {true, true, true, true}},
      {"RequestClientCert", {true, true, true, true}},
      {"RequireAnyClientCert", {false, true, true, true}},
      {"VerifyClientCertIfGiven", {true, true, false, true}},
      {"RequireAndVerifyClientCert", {false, true, false, true}},
  };
  const std::pair<std::string, std::string> certs[] = {
      {"", ""},
      {files_.client_cert, files_.client_key},
      {files_.rogue_cert, files_.rogue_key},
      {files_.other_client_cert, files_.other_client_key}};
  for (const auto& c : cases) {
    const std::string mode = c.mode;
    writeWeb(
        tlsConfig("  client_auth_type: " + mode + "\n" +
                  (mode == "NoClientCert" ? "" : "  client_ca_file: " + files_.ca_cert + "\n")));
    start();
    for (int cert = kNone; cert <= kOther; ++cert) {
      SCOPED_TRACE(std::string(c.mode) + " with certificate " + std::to_string(cert));
      std::vector<std::string> args = {"--cacert", files_.ca_cert};
      if (cert != kNone)
        args.insert(args.end(), {"--cert", certs[cert].first, "--key", certs[cert].second});
      EXPECT_EQ(curl("/metrics", args) == "200", c.allowed[cert]);
    }
    stop();
  }

  // Only a certificate with an allowed SAN passes, whatever else vouches for it.
  writeWeb(tlsConfig("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " +
                     files_.ca_cert + "\n  client_allowed_sans: [spiffe://client.test/scraper]\n"));
  start();
  EXPECT_EQ(curl("/metrics", {"--cacert", files_.ca_cert, "--cert", files_.client_cert, "--key",
                              files_.client_key}),
            "200");
  EXPECT_NE(curl("/metrics", {"--cacert", files_.ca_cert, "--cert", files_.other_client_cert,
                              "--key", files_.other_client_key}),
            "200");
  stop();
}

TEST_F(Tls, PutsEveryRouteBehindBasicAuth) {
  writeWeb(tlsConfig() + usersConfig() +
           "http_server_config:\n  http2: true\n  headers:\n    X-Frame-Options: deny\n");
  start({"--enable_reload"});
  static const struct {
    const char* path;
    const char* method;
    const char* answer;  // with the right credentials
  } routes[] = {
      {"/metrics", "GET", "200"},   {"/probe?target=127.0.0.1", "GET", "200"},
      {"/", "GET", "200"},          {"/favicon.ico", "GET", "200"},
      {"/-/healthy", "GET", "200"}, {"/-/ready", "GET", "200"},
      {"/-/reload", "POST", "200"}, {"/nowhere", "GET", "404"},
  };
  const std::vector<std::string> ca = {"--cacert", files_.ca_cert};
  for (const auto& route : routes) {
    SCOPED_TRACE(route.path);
    std::vector<std::string> args = ca;
    args.insert(args.end(), {"-X", route.method});
    auto with = [&](std::vector<std::string> more) {
      more.insert(more.begin(), args.begin(), args.end());
      return curl(route.path, more);
    };
    EXPECT_EQ(with({"-u", std::string("prometheus:") + kPassword}), route.answer);
    EXPECT_EQ(with({}), "401");
    EXPECT_EQ(with({"-u", "prometheus:wrong"}), "401");
    EXPECT_EQ(with({"-u", std::string("nobody:") + kPassword}), "401");
    EXPECT_EQ(with({"-H", "Authorization: Bearer x"}), "401");
  }

  // The refusal says which scheme to use and nothing more, with the
  // configured headers, as every answer has them.
  TlsClient client(service_.port(), verified());
  ASSERT_TRUE(client.connected()) << client.error();
  auto refused = client.Get("/metrics", {"Authorization: Basic cHJvbWV0aGV1czp3cm9uZw=="});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->Header("www-authenticate"), "Basic");
  EXPECT_EQ(refused->Header("x-frame-options"), "deny");
  EXPECT_EQ(refused->body, "Unauthorized\n");
  // The same connection goes on once the credentials are right.
  auto served = client.Get("/metrics", {std::string("Authorization: ") + kAuthorization});
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->Header("x-frame-options"), "deny");
  EXPECT_THAT(served->body, HasSubstr("fping_sent_count{target=\"127.0.0.1\"} 3"));
  stop();
  EXPECT_THAT(service_.Log(), HasSubstr("HTTP/2 is not offered"));
  expectNoSecretsLogged();
}

TEST_F(Tls, AnswersAPlainRequestOnTheTlsPortAsGoDoes) {
  writeWeb(tlsConfig());
  start();
  auto raw = RawExchange(service_.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "HTTP/1.0 400 Bad Request");
  EXPECT_THAT(raw, HasSubstr("\r\n\r\nClient sent an HTTP request to an HTTPS server.\n"));
  EXPECT_EQ(curl("/metrics", {"--cacert", files_.ca_cert}), "200");
  stop();
}

TEST_F(Tls, RotatedCertificatesServeNewConnectionsAndSpareOpenOnes) {
  writeWeb(tlsConfig());
  start();
  const std::string old_cert = CertificateOf(files_.server_cert);
  TlsClient kept(service_.port(), verified());
  ASSERT_TRUE(kept.connected()) << kept.error();
  EXPECT_EQ(kept.PeerCertificate(), old_cert);

  TlsFiles next;
  std::string error;
  std::filesystem::create_directory(dir_ / "next");
  ASSERT_TRUE(MakeTlsFiles(dir_ / "next", next, error)) << error;
  // A half-done rotation (a new certificate beside the old key) is refused
  // and the running pair kept; the finished one is taken up.
  auto replace = [](const std::string& from, const std::string& to) {
    WriteFile(to + ".new", ReadFile(from));
    ASSERT_EQ(::rename((to + ".new").c_str(), to.c_str()), 0);
  };
  replace(next.server_cert, files_.server_cert);
  ASSERT_TRUE(connectUntilLogged("changed, keeping the running version")) << service_.Log();
  {
    TlsClient during(service_.port(), verified());
    ASSERT_TRUE(during.connected()) << during.error();
    EXPECT_EQ(during.PeerCertificate(), old_cert);
  }
  replace(next.server_key, files_.server_key);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string seen;
  while (std::chrono::steady_clock::now() < deadline) {
    TlsClient fresh(service_.port(), trusting(next.ca_cert));
    if (fresh.connected()) {
      seen = fresh.PeerCertificate();
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(seen, CertificateOf(next.server_cert));
  EXPECT_TRUE(waitForLog("changed: reloaded")) << service_.Log();
  // The connection opened before the rotation still serves, on its certificate.
  auto reply = kept.Get("/-/healthy");
  ASSERT_TRUE(reply) << kept.error();
  EXPECT_EQ(reply->status, 200);
  // One line for the refused state, however many connections came meanwhile.
  const std::string log = service_.Log();
  const std::string refused = "changed, keeping the running version";
  EXPECT_EQ(log.find(refused), log.rfind(refused));
  stop();
  expectNoSecretsLogged();
}

TEST_F(Tls, CutsHandshakesThatOutlastTheHeaderTimeout) {
  writeWeb(tlsConfig());
  start({"--header_timeout=1s"});
  const std::string hello = ClientHello();
  ASSERT_GT(hello.size(), 100u);

  // Connects and never says anything.
  const int silent = connectFor10s(service_.port());
  // Sends a whole ClientHello, then never answers the server.
  const int stalled = connectFor10s(service_.port());
  ASSERT_TRUE(sendAll(stalled, hello));
  // Sends bytes that are no TLS record at all.
  const int garbage = connectFor10s(service_.port());
  ASSERT_TRUE(sendAll(garbage, std::string("\x16\x03\x01\x00\x05garbage-garbage-garbage", 28)));
  // Sends its ClientHello a few bytes at a time, for twice the timeout.
  const int slow = connectFor10s(service_.port());
  for (std::size_t at = 0; at < 80 && sendAll(slow, hello.substr(at, 4)); at += 4) {
    std::this_thread::sleep_for(100ms);
  }
  // Meanwhile the service serves others.
  EXPECT_EQ(curl("/-/healthy", {"--cacert", files_.ca_cert}), "200");
  for (int fd : {silent, stalled, garbage, slow}) {
    EXPECT_TRUE(closedByServer(fd)) << "connection " << fd;
    ::close(fd);
  }
  EXPECT_EQ(curl("/metrics", {"--cacert", files_.ca_cert}), "200");
  stop();
}

}  // namespace
