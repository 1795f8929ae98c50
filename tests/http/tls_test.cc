#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/running_server.h"
#include "platform/http/asio.h"
#include "platform/http/error_log.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"

namespace http {
namespace {

using namespace std::chrono_literals;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kClientPatience = 10s;

// Returns a server context for the certificate and key of `files`.
std::shared_ptr<asio::ssl::context> ServerContext(const support::TlsFiles& files) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  beast::error_code error;
  context->use_certificate_chain_file(files.server_chain, error);
  EXPECT_FALSE(error) << error.message();
  context->use_private_key_file(files.server_key, asio::ssl::context::pem, error);
  EXPECT_FALSE(error) << error.message();
  return context;
}

// Returns the DER encoding of the first certificate in the PEM file at `path`.
std::string CertificateDer(const std::string& path) {
  std::string pem = support::ReadFile(path);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return "";
  unsigned char* der = nullptr;
  int size = i2d_X509(cert, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(std::max(size, 0)));
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

// TlsClient is one TLS connection to 127.0.0.1:port that trusts the given
// CAs and checks the server's name. Every step gives up after ten seconds,
// so a server that never answers fails the test instead of hanging it.
class TlsClient {
 public:
  // `version`, when given, is the one protocol version the client offers.
  TlsClient(int port, const std::vector<std::string>& cas, int version = 0) {
    if (version != 0) {
      SSL_set_min_proto_version(stream_.native_handle(), version);
      SSL_set_max_proto_version(stream_.native_handle(), version);
    }
    for (const auto& ca : cas) context_.load_verify_file(ca);
    context_.set_verify_mode(asio::ssl::verify_peer);
    stream_.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
    stream_.lowest_layer().connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, error_);
    if (error_) return;
    error_ = run([&](auto done) { stream_.async_handshake(asio::ssl::stream_base::client, done); });
  }

  // Returns the connection's failure so far, if any.
  const beast::error_code& error() const { return error_; }

  // Writes `request` as one TLS record.
  bool Send(std::string_view request) {
    return !run([&](auto done) { asio::async_write(stream_, asio::buffer(request), done); });
  }

  // Reads one answer; nothing when the connection fails or closes first.
  std::optional<bhttp::response<bhttp::string_body>> Read() {
    bhttp::response<bhttp::string_body> response;
    if (run([&](auto done) { bhttp::async_read(stream_, buffer_, response, done); })) {
      return std::nullopt;
    }
    return response;
  }

  // Reads until the stream ends and returns why it ended: eof after the
  // server's close alert, stream_truncated without one.
  beast::error_code ReadToEnd() {
    char chunk[512];
    for (;;) {
      auto error = run([&](auto done) { stream_.async_read_some(asio::buffer(chunk), done); });
      if (error) return error;
    }
  }

  // Reports whether the server closes the TCP connection, with nothing more to read.
  bool TcpCloses() {
    char byte = 0;
    auto error =
        run([&](auto done) { stream_.next_layer().async_read_some(asio::buffer(&byte, 1), done); });
    return error == asio::error::eof;
  }

  // Sends the close alert and waits for the server's.
  beast::error_code Shutdown() {
    return run([&](auto done) { stream_.async_shutdown(done); });
  }

  // Returns the protocol version agreed.
  int Version() { return SSL_version(stream_.native_handle()); }

  // Returns the DER encoding of the server's certificate.
  std::string PeerCertificateDer() {
    X509* cert = SSL_get1_peer_certificate(stream_.native_handle());
    if (cert == nullptr) return "";
    unsigned char* der = nullptr;
    int size = i2d_X509(cert, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(std::max(size, 0)));
    OPENSSL_free(der);
    X509_free(cert);
    return out;
  }

  // Holds back the socket's sends while `cork`, so that what is written
  // meanwhile leaves in one segment.
  void Cork(bool cork) {
    int on = cork ? 1 : 0;
    ::setsockopt(stream_.lowest_layer().native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  }

 private:
  // Starts one operation with a completion that records its error, and runs
  // it to its end or the client's patience.
  template <typename Start>
  beast::error_code run(Start start) {
    std::optional<beast::error_code> result;
    start([&](beast::error_code error, auto&&...) { result = error; });
    io_.restart();
    io_.run_for(kClientPatience);
    if (!result) {
      beast::error_code ignored;
      stream_.lowest_layer().close(ignored);
      io_.restart();
      io_.run();
      return asio::error::timed_out;
    }
    return *result;
  }

  asio::io_context io_;
  asio::ssl::context context_{asio::ssl::context::tls_client};
  asio::ssl::stream<tcp::socket> stream_{io_, context_};
  beast::flat_buffer buffer_;
  beast::error_code error_;
};

// Returns all that arrives on `fd` until the server closes it, or nothing
// when it stays open for ten seconds.
std::optional<std::string> ReadUntilClose(int fd) {
  std::string out;
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(kClientPatience / 1ms)) != 1) return std::nullopt;
    char chunk[4096];
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(got));
  }
}

std::shared_ptr<Router> HelloRouter() {
  auto router = std::make_shared<Router>();
  EXPECT_TRUE(router->TryHandle("/", [](ResponseWriter& writer, const Request& request) {
    writer.Write("hello " + request.path);
  }));
  return router;
}

const char kGet[] = "GET /a HTTP/1.1\r\nHost: t\r\n\r\n";

// The certificates are made once for every test here; making them runs
// openssl a dozen times.
class Tls : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new support::TempDir();
    std::string error;
    // Two sets, each with a CA of its own: a certificate and its replacement.
    for (auto [name, files] : {std::pair{"a", &a_}, std::pair{"b", &b_}}) {
      std::filesystem::create_directory(*dir_ / name);
      ASSERT_TRUE(support::MakeTlsFiles(*dir_ / name, *files, error)) << error;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    SetErrorSink([this](std::string_view message, const std::source_location&) {
      std::lock_guard lock(mu_);
      reported_.emplace_back(message);
    });
  }
  void TearDown() override {
    SetErrorSink([](std::string_view text, const std::source_location&) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    });
  }

  std::vector<std::string> reported() {
    std::lock_guard lock(mu_);
    return reported_;
  }

  static support::TempDir* dir_;
  static support::TlsFiles a_, b_;
  std::mutex mu_;
  std::vector<std::string> reported_;
};

support::TempDir* Tls::dir_ = nullptr;
support::TlsFiles Tls::a_, Tls::b_;

TEST_F(Tls, ServesKeptAliveAndPipelinedRequests) {
  auto context = ServerContext(a_);
  RunningServer running(HelloRouter(), "127.0.0.1:0", {}, [context] { return context; });
  TlsClient client(running.port(), {a_.ca_cert});
  ASSERT_FALSE(client.error()) << client.error().message();
  ASSERT_TRUE(client.Send(kGet));
  auto first = client.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->result_int(), 200);
  EXPECT_EQ(first->body(), "hello /a");
  // Two requests in two records of one segment: the second is already in
  // the server's TLS stream, not its socket, when the first is answered.
  client.Cork(true);
  ASSERT_TRUE(client.Send("GET /b HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(client.Send("GET /c HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  client.Cork(false);
  auto second = client.Read();
  auto third = client.Read();
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second->body(), "hello /b");
  EXPECT_EQ(third->body(), "hello /c");
  // The close comes with TLS's close alert, and without waiting for the
  // client's: a client that keeps its end open still sees the server go.
  EXPECT_EQ(client.ReadToEnd(), asio::error::eof);
  EXPECT_TRUE(client.TcpCloses());
  EXPECT_TRUE(reported().empty());
}

TEST_F(Tls, ServesEachProtocolVersion) {
  auto context = ServerContext(a_);
  RunningServer running(HelloRouter(), "127.0.0.1:0", {}, [context] { return context; });
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    TlsClient client(running.port(), {a_.ca_cert}, version);
    ASSERT_FALSE(client.error()) << client.error().message();
    EXPECT_EQ(client.Version(), version);
    ASSERT_TRUE(client.Send(kGet));
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body(), "hello /a");
  }
}

TEST_F(Tls, AnswersAPlainRequestWithTheTextHttpsServersSend) {
  auto context = ServerContext(a_);
  RunningServer running(HelloRouter(), "127.0.0.1:0", {}, [context] { return context; });
  for (std::string_view request :
       {"GET / HTTP/1.1\r\nHost: t\r\n\r\n", "HEAD / HTTP/1.0\r\n\r\n",
        "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n", "PUT / HTTP/1.1\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(support::RawExchange(running.port(), request),
              "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n");
  }
  TlsClient client(running.port(), {a_.ca_cert});
  ASSERT_FALSE(client.error()) << client.error().message();
}

TEST_F(Tls, ClosesOnHandshakeGarbageWithoutReportingIt) {
  auto context = ServerContext(a_);
  RunningServer running(HelloRouter(), "127.0.0.1:0", {}, [context] { return context; });
  static const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a handshake record of garbage", std::string("\x16\x03\x01\x00\x05hello", 10)},
      {"another protocol", "SSH-2.0-OpenSSH_9.2\r\n"},
      {"a method the sniffing does not know", "DELETE / HTTP/1.1\r\nHost: t\r\n\r\n"},
      {"an SSLv2 hello",
       std::string("\x80\x2e\x01\x00\x02\x00\x15\x00\x00\x00\x10", 11) + std::string(37, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = support::Connect(running.port());
    ASSERT_GE(fd, 0);
    ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    auto got = ReadUntilClose(fd);
    ::close(fd);
    ASSERT_TRUE(got) << "still open";
    EXPECT_FALSE(got->starts_with("HTTP/")) << *got;
  }
  TlsClient client(running.port(), {a_.ca_cert});
  EXPECT_FALSE(client.error()) << client.error().message();
  EXPECT_TRUE(reported().empty()) << reported().front();
}

TEST_F(Tls, CutsAHandshakeThatTakesLongerThanAHeader) {
  auto context = ServerContext(a_);
  Timeouts timeouts;
  timeouts.header = 300ms;
  RunningServer running(HelloRouter(), "127.0.0.1:0", timeouts, [context] { return context; });
  // The start of a ClientHello that announces 512 bytes.
  const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  static const struct {
    const char* name;
    std::size_t sent;  // bytes of `hello` sent at once
    bool trickle;      // then the rest one byte at a time
  } cases[] = {
      {"silent", 0, false},
      {"part of the record header", 2, false},
      {"part of a ClientHello", 11, false},
      {"a ClientHello trickled", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = support::Connect(running.port());
    ASSERT_GE(fd, 0);
    ::send(fd, hello.data(), c.sent, MSG_NOSIGNAL);
    bool closed = false;
    if (c.trickle) {
      // A byte every 100ms, so each read by itself is quick; the handshake
      // as a whole would take seconds more than the timeout.
      std::string rest = hello.substr(c.sent) + std::string(60, '\x01');
      for (char byte : rest) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 100) == 1) {
          closed = true;
          break;
        }
        ::send(fd, &byte, 1, MSG_NOSIGNAL);
      }
    }
    auto got = closed ? std::optional<std::string>("") : ReadUntilClose(fd);
    ::close(fd);
    EXPECT_TRUE(closed || (got && got->empty())) << "not cut";
  }
  TlsClient client(running.port(), {a_.ca_cert});
  EXPECT_FALSE(client.error()) << client.error().message();
  EXPECT_TRUE(reported().empty());
}

TEST_F(Tls, ANewContextReachesNewConnectionsWhileOpenOnesKeepTheirs) {
  std::mutex mu;
  std::shared_ptr<asio::ssl::context> current = ServerContext(a_);
  TlsSource source = [&] {
    std::lock_guard lock(mu);
    return current;
  };
  RunningServer running(HelloRouter(), "127.0.0.1:0", {}, source);
  TlsClient old_client(running.port(), {a_.ca_cert, b_.ca_cert});
  ASSERT_FALSE(old_client.error()) << old_client.error().message();
  ASSERT_TRUE(old_client.Send(kGet));
  ASSERT_TRUE(old_client.Read());
  EXPECT_EQ(old_client.PeerCertificateDer(), CertificateDer(a_.server_cert));

  // The server's connection now holds the only reference to the old context.
  {
    std::lock_guard lock(mu);
    current = ServerContext(b_);
  }
  TlsClient new_client(running.port(), {a_.ca_cert, b_.ca_cert});
  ASSERT_FALSE(new_client.error()) << new_client.error().message();
  EXPECT_EQ(new_client.PeerCertificateDer(), CertificateDer(b_.server_cert));
  ASSERT_TRUE(new_client.Send(kGet));
  ASSERT_TRUE(new_client.Read());

  ASSERT_TRUE(old_client.Send("GET /again HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto again = old_client.Read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body(), "hello /again");

  // No context: the next connection is served in plain HTTP.
  {
    std::lock_guard lock(mu);
    current = nullptr;
  }
  auto plain = support::RoundTrip(running.port(), kGet);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "hello /a");
}

TEST_F(Tls, WatchesTheClientWhileABlockingRouteRuns) {
  std::atomic<bool> cancelled{false}, finished{false};
  auto router = std::make_shared<Router>();
  ASSERT_TRUE(router->TryHandle(
      "/watch",
      [&](ResponseWriter& writer, const Request& request) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!request.context->Cancelled() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(5ms);
        }
        cancelled = request.context->Cancelled();
        finished = true;
        writer.Write("watched");
      },
      /*blocking=*/true));
  ASSERT_TRUE(router->TryHandle(
      "/nap",
      [](ResponseWriter& writer, const Request&) {
        std::this_thread::sleep_for(200ms);
        writer.Write("rested");
      },
      /*blocking=*/true));
  ASSERT_TRUE(
      router->TryHandle("/a", [](ResponseWriter& writer, const Request&) { writer.Write("a"); }));
  auto context = ServerContext(a_);
  RunningServer running(router, "127.0.0.1:0", {}, [context] { return context; });
  // A request that comes while a blocking one runs is read by the watch,
  // and served next.
  TlsClient pipelining(running.port(), {a_.ca_cert});
  ASSERT_TRUE(pipelining.Send("GET /nap HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(pipelining.Send(kGet));
  auto rested = pipelining.Read();
  auto next = pipelining.Read();
  ASSERT_TRUE(rested && next);
  EXPECT_EQ(rested->body(), "rested");
  EXPECT_EQ(next->body(), "a");

  TlsClient client(running.port(), {a_.ca_cert});
  ASSERT_TRUE(client.Send("GET /watch HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The close alert comes before the end of the stream, as bytes to read.
  EXPECT_FALSE(client.Shutdown());
  while (!finished) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(cancelled);
}

TEST_F(Tls, ShutdownClosesIdleTlsConnectionsAtOnce) {
  auto context = ServerContext(a_);
  RunningServer running(HelloRouter(), "127.0.0.1:0", {}, [context] { return context; });
  // Connections are accepted in order: once the second is served, the
  // server holds the first too, which has not begun its handshake.
  support::RawClient silent(running.port());
  ASSERT_TRUE(silent.connected());
  TlsClient served(running.port(), {a_.ca_cert});
  ASSERT_TRUE(served.Send(kGet));
  ASSERT_TRUE(served.Read());
  EXPECT_EQ(running.Stop(2s).outcome, ShutdownOutcome::kGracefullyStopped);
  EXPECT_TRUE(silent.ReadsClose());
}

}  // namespace
}  // namespace http
