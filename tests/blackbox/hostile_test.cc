// The running binary against malformed, hostile and slow clients on raw sockets.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_fping.h"
#include "support/http_client.h"
#include "support/service.h"
#include "support/temp_dir.h"

namespace {

using namespace support;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr const char* kGetMetrics = "GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n";

// Reply is what a raw client saw on one connection.
struct Reply {
  std::string raw;
  bool closed = false;  // the server closed (or reset) the connection
};

// Reads from `fd` until the server closes it or nothing arrives for `quiet`.
Reply readUntilClose(int fd, std::chrono::milliseconds quiet) {
  Reply reply;
  char buffer[65536];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(quiet.count())) <= 0) return reply;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      reply.closed = true;
      return reply;
    }
    reply.raw.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads one answer with a Content-Length from `fd`; empty when none comes
// whole within a few seconds.
std::string readOneAnswer(int fd) {
  std::string raw;
  char buffer[65536];
  for (;;) {
    auto end = raw.find("\r\n\r\n");
    if (end != std::string::npos) {
      auto length = ParseReply(raw).Header("content-length");
      if (length && raw.size() >= end + 4 + std::stoul(*length)) return raw;
    }
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) return "";
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return "";
    raw.append(buffer, static_cast<std::size_t>(n));
  }
}

// Sends `bytes` on a fresh connection (as far as the server takes them) and
// reads what comes back.
Reply exchange(int port, const std::string& bytes, std::chrono::milliseconds quiet = 3s) {
  int fd = Connect(port);
  if (fd < 0) return {};
  timeval send_limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  Reply reply = readUntilClose(fd, quiet);
  ::close(fd);
  return reply;
}

int countAnswers(const std::string& raw) {
  int count = 0;
  for (auto at = raw.find("HTTP/1.1 "); at != std::string::npos; at = raw.find("HTTP/1.1 ", at + 1))
    ++count;
  return count;
}

class Hostile : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra_args = {},
             const std::string& fping = kLossyFping) {
    WriteFakeFping(dir_ / "bin", fping);
    std::vector<std::string> args{"--config", service_.WriteConfig("[127.0.0.1]")};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    ASSERT_TRUE(service_.Start(args, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }

  void ExpectScrapeAnswered() {
    auto scrape = Get(service_.port(), "/metrics");
    EXPECT_EQ(scrape.status, 200);
    EXPECT_THAT(scrape.body, HasSubstr("fping_rtt{target=\"127.0.0.1\"} 0.15"));
  }

  TempDir dir_;
  Service service_{dir_};
};

TEST_F(Hostile, AnswersMalformedRequestsOnceAndCloses) {
  Start();
  std::string many_fields;
  for (int i = 0; i < 80; ++i)
    many_fields += "X-F" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  static const std::string kPost = "POST /metrics HTTP/1.1\r\nHost: t\r\n";
  const struct {
    const char* name;
    std::string bytes;
    int status;
    const char* body = nullptr;  // the whole answer's body, where it tells the cases apart
  } cases[] = {
      // Beast keeps a field in 16 bits and threw for these, ending the process.
      {"field of 65,534 bytes",
       "GET / HTTP/1.1\r\nHost: t\r\nX-A: " + std::string(65534, 'a') + "\r\n\r\n", 431},
      {"name of 65,534 bytes",
       "GET / HTTP/1.1\r\nHost: t\r\n" + std::string(65534, 'n') + ": a\r\n\r\n", 431},
      {"Accept of 100 KB",
       "GET /metrics HTTP/1.1\r\nHost: t\r\nAccept: " + std::string(100000, 'a') + "\r\n\r\n", 431},
      {"trailer of 65,534 bytes",
       kPost + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " + std::string(65534, 'a') +
           "\r\n\r\n",
       431},
      {"headers of 80 KB in all", "GET / HTTP/1.1\r\nHost: t\r\n" + many_fields + "\r\n", 431},
      {"target of 9 KiB", "GET /" + std::string(9 << 10, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n",
       414},
      {"request line of 70 KB", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n",
       414},
      // The body must not be read as the next request.
      {"Transfer-Encoding gzip",
       kPost + "Transfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"Transfer-Encoding identity",
       kPost + "Transfer-Encoding: identity\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"Transfer-Encoding chunked, gzip",
       kPost + "Transfer-Encoding: chunked, gzip\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n",
       400},
      {"Transfer-Encoding gzip, chunked",
       kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"Transfer-Encoding in HTTP/1.0",
       "POST /metrics HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"Transfer-Encoding after Content-Length",
       kPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"Content-Length after Transfer-Encoding",
       kPost + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
      {"conflicting lengths", kPost + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef", 400},
      {"conflicting length list", kPost + "Content-Length: 5, 6\r\n\r\nabcdef", 400},
      {"body over 1 MiB", kPost + "Content-Length: 2000000\r\n\r\nabc", 413},
      {"bare LF after the version", "GET /metrics HTTP/1.1\nHost: t\n\n", 400},
      {"bare LF after a field", "GET /metrics HTTP/1.1\r\nHost: t\n\n", 400},
      {"version 2.0", "GET /metrics HTTP/2.0\r\nHost: t\r\n\r\n", 505},
      {"Transfer-Encoding chunked;x=1",
       kPost + "Transfer-Encoding: chunked;x=1\r\n\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: "
               "t\r\n\r\n",
       501},
      // The client then waits for an answer, which must not wait for the body timeout.
      {"trailer ended by a bare LF",
       kPost + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: a\n", 400},
      {"no Host in HTTP/1.1", "GET /metrics HTTP/1.1\r\n\r\n", 400,
       "400 Bad Request: missing required Host header"},
      {"two Host fields", "GET /metrics HTTP/1.1\r\nHost: t\r\nHost: t\r\n\r\n", 400,
       "400 Bad Request: too many Host headers"},
      {"two Host fields in HTTP/1.0", "GET /metrics HTTP/1.0\r\nHost: t\r\nhost: u\r\n\r\n", 400,
       "400 Bad Request: too many Host headers"},
      {"Host list", "GET /metrics HTTP/1.1\r\nHost: t, u\r\n\r\n", 400,
       "400 Bad Request: malformed Host header"},
      {"Host with a blank", "GET /metrics HTTP/1.1\r\nHost: t u\r\n\r\n", 400,
       "400 Bad Request: malformed Host header"},
      {"Host with letters for a port", "GET /metrics HTTP/1.1\r\nHost: t:80a\r\n\r\n", 400,
       "400 Bad Request: malformed Host header"},
      {"Host with an open bracket", "GET /metrics HTTP/1.1\r\nHost: [::1\r\n\r\n", 400,
       "400 Bad Request: malformed Host header"},
      {"Host with user information", "GET /metrics HTTP/1.1\r\nHost: u@t\r\n\r\n", 400,
       "400 Bad Request: malformed Host header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = exchange(service_.port(), c.bytes);
    EXPECT_EQ(ParseReply(reply.raw).status, c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(ParseReply(reply.raw).body, c.body);
    }
    EXPECT_EQ(countAnswers(reply.raw), 1) << reply.raw;
    EXPECT_THAT(reply.raw, HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_TRUE(reply.closed);
  }
  ExpectScrapeAnswered();
  EXPECT_THAT(service_.Log(), ::testing::Not(HasSubstr("smuggled")));
}

TEST_F(Hostile, AnswersPipelinedRequestsInOrderAndKeepsTheConnection) {
  Start();
  int fd = Connect(service_.port());
  ASSERT_GE(fd, 0);
  // Empty lines before a request line, as some clients send after a body, are no request.
  std::string two =
      "\r\n\n" + std::string(kGetMetrics) + "\r\n\r\n\nGET /nothing HTTP/1.1\r\nHost: t\r\n\r\n";
  ASSERT_EQ(::send(fd, two.data(), two.size(), MSG_NOSIGNAL), static_cast<ssize_t>(two.size()));
  Reply reply = readUntilClose(fd, 1500ms);
  ::close(fd);
  EXPECT_FALSE(reply.closed);
  ASSERT_EQ(countAnswers(reply.raw), 2) << reply.raw;
  EXPECT_EQ(reply.raw.find("HTTP/1.1 200 OK"), 0u);
  EXPECT_THAT(reply.raw.substr(reply.raw.rfind("HTTP/1.1 ")),
              ::testing::StartsWith("HTTP/1.1 404"));
}

TEST_F(Hostile, CutsSlowAndSilentClientsButNeverAScrapeInProgress) {
  // The probe outlasts every bound below.
  Start({"--header_timeout=1s", "--body_timeout=1s", "--write_timeout=1s", "--idle_timeout=3s"},
        std::string("sleep 2\n") + kLossyFping);

  const struct {
    const char* name;
    std::string bytes;
    int status;  // 0: closed without an answer
  } cases[] = {
      {"never sends", "", 0},
      {"header never ends", "GET /metrics HTTP/1.1\r\nHost: t\r\n", 408},
      {"body never arrives", "POST /metrics HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nab",
       408},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = Clock::now();
    Reply reply = exchange(service_.port(), c.bytes, 5s);
    EXPECT_TRUE(reply.closed);
    EXPECT_LT(Clock::now() - start, 4s);
    EXPECT_EQ(ParseReply(reply.raw).status, c.status) << reply.raw;
  }

  // A client trickling its header byte by byte is cut at the bound, not
  // kept while bytes keep coming.
  int slow = Connect(service_.port());
  ASSERT_GE(slow, 0);
  auto start = Clock::now();
  std::string header = "GET /metrics HTTP/1.1\r\nHost: t\r\nX-Slow: ";
  bool cut = false;
  for (std::size_t i = 0; !cut && Clock::now() - start < 5s; ++i) {
    cut = ::send(slow, &header[i % header.size()], 1, MSG_NOSIGNAL) != 1;
    pollfd ready{slow, POLLIN, 0};
    cut = cut || ::poll(&ready, 1, 100) > 0;
  }
  EXPECT_TRUE(cut);
  EXPECT_LT(Clock::now() - start, 4s);
  EXPECT_EQ(ParseReply(readUntilClose(slow, 2s).raw).status, 408);
  ::close(slow);

  // The scrape takes two seconds, twice the header, body and write bounds.
  int kept = Connect(service_.port());
  ASSERT_GE(kept, 0);
  ASSERT_GT(::send(kept, kGetMetrics, std::strlen(kGetMetrics), MSG_NOSIGNAL), 0);
  std::string scrape = readOneAnswer(kept);
  EXPECT_EQ(ParseReply(scrape).status, 200);
  EXPECT_THAT(scrape, HasSubstr("fping_rtt{target=\"127.0.0.1\"} 0.15"));
  // Idle after its answer, the connection outlives the header bound and
  // closes at the idle bound.
  start = Clock::now();
  Reply idle = readUntilClose(kept, 6s);
  EXPECT_TRUE(idle.closed);
  EXPECT_EQ(idle.raw, "");
  EXPECT_GT(Clock::now() - start, 2s);
  ::close(kept);
}

TEST_F(Hostile, RefusesTimeoutsThatAreNotPositive) {
  WriteFakeFping(dir_ / "bin", kLossyFping);
  ASSERT_TRUE(
      service_.Start({"--config", service_.WriteConfig(), "--idle_timeout=0s"}, dir_ / "bin"));
  EXPECT_EQ(service_.Wait(), 1);
  EXPECT_THAT(service_.Stderr(), HasSubstr("invalid --idle_timeout 0s: it must be positive\n"));
}

TEST_F(Hostile, KeepsServingPastAFileSizeLimit) {
  // The limit holds for the service's log and output files alike; a write
  // past it must fail like any other, not end the process with SIGXFSZ.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 16 << 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  WriteFakeFping(dir_ / "bin", kLossyFping);
  std::string config = service_.WriteConfig("[127.0.0.1]");
  bool started = service_.Start({"--config", config}, dir_ / "bin");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(started);
  ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();

  // Each scrape logs several debug lines; these go on well past 16 KiB, in
  // files rotated at the limit.
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ(Get(service_.port(), "/metrics").status, 200) << "scrape " << i;
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "log/echolark.log.1"));
  EXPECT_LE(service_.Log().size(), 16u << 10);
  ExpectScrapeAnswered();
  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.Wait(), 0);
}

TEST_F(Hostile, AnswersScrapesBesideSlowClientsAndManyIdleConnections) {
  constexpr int kIdle = 10000;
  constexpr int kSlow = 1000;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max < kIdle + kSlow + 100) GTEST_SKIP() << "hard descriptor limit too low";
  rlimit raised = files;
  raised.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  Start();

  std::vector<int> fds;
  fds.reserve(kIdle + kSlow);
  // Idle keep-alive connections, each after a request of its own.
  const std::string landing = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";
  for (int i = 0; i < kIdle; ++i) {
    int fd = Connect(service_.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    fds.push_back(fd);
    ASSERT_EQ(::send(fd, landing.data(), landing.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(landing.size()));
  }
  for (int fd : fds) ASSERT_EQ(ParseReply(readOneAnswer(fd)).status, 200);
  // Slow clients, each in the middle of its header.
  const std::string partial = "GET /metrics HTTP/1.1\r\nHost: t\r\nX-Slow: a";
  for (int i = 0; i < kSlow; ++i) {
    int fd = Connect(service_.port());
    ASSERT_GE(fd, 0) << "slow client " << i;
    fds.push_back(fd);
    ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
  }

  for (int i = 0; i < 3; ++i) ExpectScrapeAnswered();
  for (int fd : fds) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace
