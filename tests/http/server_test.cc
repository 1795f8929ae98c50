/*
 * Drives a real Server over loopback sockets, through keep-alive, malformed requests, blocking
 * handlers, write timeouts, shutdown and listen addresses. Typically a test hands a router to a
 * RunningServer, which serves it on another thread, then sends raw bytes with a RawClient and
 * reads the answers. Blocking handlers are held on a Latch, so that a test knows a request is
 * running before it sends others or begins a stop; the latch has to be opened for them to end.
 * Tests of bind failures and bad addresses call ListenAndServe directly to see the status it
 * returns.
 */
#include "platform/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/running_server.h"
#include "platform/http/listen_address.h"
#include "support/http_client.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using support::RawClient;
using support::RoundTrip;

// Latch holds blocking handlers until a test opens it.
class Latch {
 public:
  // Announces the arrival before it sleeps, so that AwaitWaiting can see a handler that is already
  // held. Once the latch is open it returns without blocking.
  void Wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // There is no way to close the latch again, so handlers that arrive later pass straight through.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns once `count` handlers are waiting.
  void AwaitWaiting(int count) {
    // Tests for at least `count`, since more handlers may have arrived by the time this thread
    // wakes.
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }

 private:
  // Guards waiting_ and open_.
  std::mutex mu_;
  // Shared by handlers waiting for open_ and tests waiting for waiting_, which is why both sides
  // use notify_all: waking a single thread could pick one whose condition still does not hold.
  std::condition_variable changed_;
  // Handlers that have ever arrived; it does not go down when they leave.
  int waiting_ = 0;
  bool open_ = false;
};

// The router keeps the raw `latch` pointer, so the latch must outlive every handler that waits on
// it. With null, /slow answers at once.
std::shared_ptr<Router> EchoRouter(Latch* latch = nullptr) {
  auto router = std::make_shared<Router>();
  // The "/" route takes any path without a route of its own. Its answer always has two spaces, so
  // a request without a body is echoed with a trailing one, as in "GET /hello ".
  EXPECT_TRUE(router->TryHandle("/", [](ResponseWriter& writer, const Request& request) {
    writer.Header().Set("Content-Type", "text/plain");
    writer.Write(request.method + " " + request.target + " " + request.body);
  }));
  // Marked as blocking because Wait can hold its thread for as long as the test likes, which an
  // I/O thread could not afford.
  EXPECT_TRUE(router->TryHandle(
      "/slow",
      [latch](ResponseWriter& writer, const Request&) {
        if (latch != nullptr) latch->Wait();
        writer.Write("slow done");
      },
      /*blocking=*/true));
  return router;
}

const char kGet[] = "GET /hello HTTP/1.1\r\nHost: t\r\n\r\n";

TEST(Server, KeepsHttp11ConnectionsOpenUntilAskedToClose) {
  RunningServer running(EchoRouter());
  RawClient client(running.port());
  ASSERT_TRUE(client.Send(kGet));
  auto first = client.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(first->body, "GET /hello ");
  // "GET /hello " is 3 + 1 + 6 + 1 = 11 bytes.
  EXPECT_EQ(first->headers["content-length"], "11");
  EXPECT_TRUE(first->headers.contains("date"));
  // HTTP/1.1 connections persist by default, so the header would say nothing new.
  EXPECT_FALSE(first->headers.contains("connection"));

  // Two pipelined requests, the second asking to close.
  ASSERT_TRUE(
      client.Send("POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc"
                  "GET /b HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  // The first body ends after the 3 announced bytes, and the GET that came in the same send must
  // be kept and answered second, in the order of the requests.
  auto second = client.Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "POST /a abc");
  auto third = client.Read();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, "GET /b ");
  EXPECT_EQ(third->headers["connection"], "close");
  EXPECT_TRUE(client.ReadsClose());
}

// The default is the reverse of HTTP/1.1: the connection closes after one answer unless the client
// asks to keep it, and the server then has to confirm that in its own Connection header.
TEST(Server, ClosesHttp10UnlessKeptAlive) {
  RunningServer running(EchoRouter());
  {
    RawClient client(running.port());
    ASSERT_TRUE(client.Send("GET /old HTTP/1.0\r\n\r\n"));
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "GET /old ");
    EXPECT_EQ(reply->headers["connection"], "close");
    EXPECT_TRUE(client.ReadsClose());
  }
  RawClient client(running.port());
  // The second round shows that the connection really stayed open and did not merely promise to.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.Send("GET /kept HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto reply = client.Read();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->headers["connection"], "keep-alive");
    EXPECT_EQ(reply->body, "GET /kept ");
  }
}

TEST(Server, AnswersHeadWithTheHeadersOfGetAndNoBody) {
  RunningServer running(EchoRouter());
  RawClient client(running.port());
  ASSERT_TRUE(client.Send("HEAD /x HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The flag tells the client not to wait for the 8 bytes that Content-Length announces.
  auto head = client.Read(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers["content-length"], "8");  // "HEAD /x "
  EXPECT_EQ(head->headers["content-type"], "text/plain");
  // Any body bytes sent after the headers would garble this answer.
  ASSERT_TRUE(client.Send(kGet));
  auto next = client.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(next->body, "GET /hello ");
}

TEST(Server, RedirectsAndAnswersNotFoundThroughTheRouter) {
  auto router = std::make_shared<Router>();
  ASSERT_TRUE(router->TryHandle("/metrics",
                                [](ResponseWriter& writer, const Request&) { writer.Write("m"); }));
  RunningServer running(router);
  // The doubled slash is cleaned away in the Location, while the query is carried over unchanged.
  auto moved = RoundTrip(running.port(), "GET //metrics?a=b HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status_line, "HTTP/1.1 301 Moved Permanently");
  EXPECT_EQ(moved->headers["location"], "/metrics?a=b");
  // This router has no "/" route, unlike EchoRouter, so an unknown path really finds nothing.
  auto missing = RoundTrip(running.port(), "GET /nothing HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "404 page not found\n");
  EXPECT_EQ(missing->headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(missing->headers["x-content-type-options"], "nosniff");
}

// Each case gets its own connection, which must bring the expected status and then close. The
// oversized body is refused on its announced length alone, as only 3 bytes of it are ever sent,
// and a Host field in a trailer does not make up for one missing from the header.
TEST(Server, RejectsMalformedRequestsAndKeepsServing) {
  RunningServer running(EchoRouter());
  static const struct {
    const char* name;
    // A std::string, because the garbage case contains zero bytes; it is built with its length of
    // 15, as a plain literal would end at the first of them.
    std::string bytes;
    int status;  // 0: the connection just closes
  } cases[] = {
      {"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},
      {"bad request line", "GET\r\n\r\n", 400},
      {"no version", "GET /\r\nHost: t\r\n\r\n", 400},
      {"invalid method token", "G@T / HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"bad header line", "GET / HTTP/1.1\r\nHost t\r\n\r\n", 400},
      {"bad target", "GET metrics HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"missing host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"unsupported version", "GET / HTTP/2.0\r\nHost: t\r\n\r\n", 505},
      {"oversized headers",
       "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n", 431},
      {"oversized body", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999\r\n\r\nabc", 413},
      {"bad content length", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: x\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: t\r\nHost: t\r\n\r\n", 400},
      {"host list", "GET / HTTP/1.1\r\nHost: t, u\r\n\r\n", 400},
      {"invalid host", "GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", 400},
      {"host only in a trailer",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nHost: t\r\n\r\n", 400},
      {"chunked with a parameter",
       "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked;x=1\r\n\r\n0\r\n\r\n", 501},
      // The client waits for an answer; the line it sent never ends in CRLF.
      {"trailer ended by a bare LF, then nothing",
       "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: "
       "a\n",
       400},
  };
  for (const auto& c : cases) {
    RawClient client(running.port());
    client.Send(c.bytes);  // the server may close before reading everything
    auto reply = client.Read();
    if (c.status == 0) {
      EXPECT_FALSE(reply) << c.name;
    } else {
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->status, c.status) << c.name;
      // After a request that could not be read, there is no telling where the next one would
      // begin, so the connection cannot be reused.
      EXPECT_EQ(reply->headers["connection"], "close") << c.name;
    }
    EXPECT_TRUE(client.ReadsClose()) << c.name;
  }
  // A new connection shows that the refusals above harmed only their own.
  auto after = RoundTrip(running.port(), kGet);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST(Server, IgnoresEmptyLinesBeforeARequestLine) {
  RunningServer running(EchoRouter());
  auto first = RoundTrip(running.port(), "\r\n\n\r\nGET /a HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "GET /a ");

  // Between requests too, and with a CRLF split across reads.
  RawClient client(running.port());
  // The CRLF after "hi" lies beyond the 2 announced bytes, so it becomes an empty line in front of
  // the next request.
  ASSERT_TRUE(client.Send("POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nhi\r\n"));
  auto second = client.Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "POST /b hi");
  ASSERT_TRUE(client.Send("\r"));
  // Gives the server time to read the CR by itself. It must then keep it and wait, as only the LF
  // shows that this is an empty line and not a bad request.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(client.Send("\nGET /c HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto third = client.Read();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 200);
  EXPECT_EQ(third->body, "GET /c ");
}

TEST(Server, RefusesAHeaderLineEndedByABareLfAfterAPause) {
  RunningServer running(EchoRouter());
  RawClient client(running.port());
  // Once part of a header has come, the parser waits for the empty line
  // that ends it before it looks again.
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: t\r\nX-A: a"));
  std::this_thread::sleep_for(50ms);
  // No CRLF CRLF ever comes, so a server that only waited for the end of the header would never
  // answer. The 400 has to come from noticing the bare LF.
  ASSERT_TRUE(client.Send("\nX-B: b\n"));
  auto reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_TRUE(client.ReadsClose());
}

TEST(Server, AnswersTheAnnouncedBodyAndRejectsWhatFollows) {
  RunningServer running(EchoRouter());
  RawClient client(running.port());
  ASSERT_TRUE(
      client.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nabcdef\r\n\r\n"));
  auto reply = client.Read();
  ASSERT_TRUE(reply);
  // Content-Length is 2, so "ab" is the body and "cdef" starts what is read as the next request
  // line.
  EXPECT_EQ(reply->body, "POST /p ab");
  // The surplus reads as a request of its own, and not a valid one.
  auto surplus = client.Read();
  ASSERT_TRUE(surplus);
  EXPECT_EQ(surplus->status, 400);
  EXPECT_TRUE(client.ReadsClose());
}

// The clients leave inside a header field, after 3 of 10 body bytes, and after 2 of 5 bytes of a
// chunk.
TEST(Server, SurvivesClientsThatLeaveMidRequest) {
  RunningServer running(EchoRouter());
  for (const char* partial :
       {"GET /half HTTP/1.1\r\nHost:",
        "POST / HTTP/1.1\r\nHost: t\r\n"
        "Content-Length: 10\r\n\r\nabc",
        "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"}) {
    RawClient client(running.port());
    ASSERT_TRUE(client.Send(partial));
    client.Close();
  }
  auto after = RoundTrip(running.port(), kGet);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  // A connection still counted as busy after its client left would hold the stop until its
  // deadline and change the outcome.
  EXPECT_EQ(running.Stop().outcome, ShutdownOutcome::kGracefullyStopped);
}

TEST(Server, ReadsChunkedBodiesAndAnswersExpectContinue) {
  RunningServer running(EchoRouter());
  auto chunked = RoundTrip(running.port(),
                           "POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked);
  // The chunks of 3 and 2 bytes reach the handler joined, without their size lines.
  EXPECT_EQ(chunked->body, "POST /c abcde");

  RawClient client(running.port());
  ASSERT_TRUE(
      client.Send("PUT /e HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\n"
                  "Content-Length: 2\r\n\r\n"));
  // An interim 100 answer has headers but no body, so it is read the way an answer to HEAD is.
  auto go_on = client.Read(/*head=*/true);
  ASSERT_TRUE(go_on);
  EXPECT_EQ(go_on->status, 100);
  // The body goes out only after the go-ahead, so a server that waited for it before sending 100
  // would stall here.
  ASSERT_TRUE(client.Send("hi"));
  auto reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "PUT /e hi");
}

TEST(Server, SlowBlockingRoutesDoNotDelayOthers) {
  // Declared before the server so that it is destroyed after it.
  Latch latch;
  RunningServer running(EchoRouter(&latch));
  // More slow requests than there are I/O threads, all held until the
  // quick ones are answered: if they held I/O threads, nothing would be.
  constexpr int kSlow = 8;
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawClient>(running.port()));
    ASSERT_TRUE(slow.back()->Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  }
  // Returns only when all eight handlers are inside Wait at the same time, so the quick requests
  // below cannot slip in before the slow ones have started.
  latch.AwaitWaiting(kSlow);
  for (int i = 0; i < 3; ++i) {
    auto quick = RoundTrip(running.port(), kGet);
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->status, 200);
  }
  latch.Open();
  for (auto& client : slow) {
    auto reply = client->Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "slow done");
  }
}

TEST(Server, ClosesOnlyTheConnectionWhoseAnswerCannotBeBuilt) {
  auto router = EchoRouter();
  // The HTTP library throws for a field of 64 KiB or more.
  ASSERT_TRUE(router->TryHandle("/huge-header", [](ResponseWriter& writer, const Request&) {
    // 70,000 bytes is over the limit of 65,536. The handler itself returns normally; the failure
    // comes later, when the answer is put together.
    writer.Header().Set("X-Huge", std::string(70000, 'a'));
  }));
  RunningServer running(router);
  // Opened and used before the failure, to show that the exception does not reach connections that
  // already exist.
  RawClient other(running.port());
  ASSERT_TRUE(other.Send(kGet));
  ASSERT_TRUE(other.Read());

  RawClient client(running.port());
  ASSERT_TRUE(client.Send("GET /huge-header HTTP/1.1\r\nHost: t\r\n\r\n"));
  // Nothing at all is sent, rather than part of an answer.
  EXPECT_FALSE(client.Read());
  EXPECT_TRUE(client.ReadsClose());
  // The connection that was open before is served on, as are new ones.
  ASSERT_TRUE(other.Send(kGet));
  auto reply = other.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  auto after = RoundTrip(running.port(), kGet);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// Returns a loopback connection with a small receive buffer, so that an
// answer of megabytes waits on the server's side for the client to read.
int connectWithSmallWindow(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect, so that the small buffer already limits the window TCP offers from the
  // handshake on.
  int size = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // On failure the descriptor is closed here and -1 returned; otherwise the caller owns it and
  // must close it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the server closes; `pause` between reads makes a slow reader.
std::size_t drain(int fd, std::chrono::milliseconds pause) {
  std::size_t total = 0;
  char buffer[16384];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    // Five seconds of silence end the loop as an error does, so a server that neither sends nor
    // closes cannot hang the test.
    if (::poll(&ready, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 is an orderly close and a negative result a reset; a connection that is cut may end either
    // way.
    if (n <= 0) break;
    // Counts every byte received, the status line and headers as well as the body.
    total += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(pause);
  }
  return total;
}

TEST(Server, CutsAClientThatStopsReadingButNotASlowReader) {
  // 67,108,864 bytes, meant to be far more than the socket buffers on both sides hold. If it all
  // fitted, the server would finish writing and never notice the stall.
  constexpr std::size_t kBody = 64 << 20;
  auto router = std::make_shared<Router>();
  ASSERT_TRUE(router->TryHandle("/large", [](ResponseWriter& writer, const Request& request) {
    // The query "small" selects 8 MiB, so that the slow reader finishes in reasonable time.
    writer.Write(std::string(request.raw_query == "small" ? 8 << 20 : kBody, 'x'));
  }));
  Timeouts timeouts;
  timeouts.write = 2s;
  RunningServer running(router, "127.0.0.1:0", timeouts);

  int stalled = connectWithSmallWindow(running.port());
  ASSERT_GE(stalled, 0);
  // With Connection: close the end of the answer is the end of the connection, which is what drain
  // reads up to.
  const std::string get = "GET /large HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(stalled, get.data(), get.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(get.size()));
  // Stalls from the first byte of the answer on, whenever the handler is done.
  pollfd answering{stalled, POLLIN, 0};
  // Waits for the first bytes without reading them, so the time the handler needs to build the
  // body does not count as part of the stall.
  ASSERT_EQ(::poll(&answering, 1, 10000), 1);
  // More than twice the 2 s bound, so the cut has come before drain starts to read and make room
  // again.
  std::this_thread::sleep_for(4500ms);
  // Whatever the socket buffers held arrives, then the cut.
  EXPECT_LT(drain(stalled, 0ms), kBody);
  ::close(stalled);

  // The bound is on progress: a reader slower than it in all is served
  // whole, as long as it drains what the socket holds within the bound.
  int slow = connectWithSmallWindow(running.port());
  ASSERT_GE(slow, 0);
  const std::string small = "GET /large?small HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(slow, small.data(), small.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(small.size()));
  auto start = std::chrono::steady_clock::now();
  // Strictly more than 8 MiB, because the headers are counted too; a body cut short by more than
  // their size would fail here.
  EXPECT_GT(drain(slow, 1ms), std::size_t{8} << 20);
  // Shows that the transfer as a whole outlasted the write bound; had it been faster, its success
  // would prove nothing about slow readers.
  EXPECT_GT(std::chrono::steady_clock::now() - start, 2s);
  ::close(slow);
  EXPECT_EQ(running.Stop().outcome, ShutdownOutcome::kGracefullyStopped);
}

TEST(Server, ShutdownClosesIdleConnectionsAndStopsGracefully) {
  // A connection woken with nothing to read is still idle, and the wake-up
  // comes only now and then: enough rounds to meet it, each stopped within
  // the service's own stop deadline.
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    // A new server for each round, as the round ends by stopping it.
    RunningServer running(EchoRouter());
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 20; ++i) {
      idle.push_back(std::make_unique<RawClient>(running.port()));
      // Half have served a request, half never sent one.
      if (i % 2 == 0) {
        ASSERT_TRUE(idle.back()->Send(kGet));
        ASSERT_TRUE(idle.back()->Read());
      }
    }
    // Stop also takes the result of ListenAndServe, after which the destructor of RunningServer
    // does not stop a second time.
    ASSERT_EQ(running.Stop(1s).outcome, ShutdownOutcome::kGracefullyStopped);
    for (auto& client : idle) EXPECT_TRUE(client->ReadsClose());
    // The port number can still be asked for after the stop, but nothing may accept connections on
    // it.
    EXPECT_FALSE(RawClient(running.port()).connected());
  }
}

TEST(Server, ShutdownLetsARunningRequestFinishAndThenCloses) {
  Latch latch;
  RunningServer running(EchoRouter(&latch));
  RawClient client(running.port());
  ASSERT_TRUE(client.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  latch.AwaitWaiting(1);
  // Stop returns only when the request has ended, so it needs a thread of its own while this one
  // releases the handler. The 60 s are generous so that the deadline plays no part in the outcome.
  auto result = std::async(std::launch::async, [&] { return running.Stop(60s); });
  // Give the stop time to begin before the answer is released.
  std::this_thread::sleep_for(100ms);
  latch.Open();
  auto reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "slow done");
  // The request came before the stop, yet its answer must tell the client that the connection
  // ends.
  EXPECT_EQ(reply->headers["connection"], "close");
  EXPECT_EQ(result.get().outcome, ShutdownOutcome::kGracefullyStopped);
}

TEST(Server, ShutdownGivesUpAtTheDeadline) {
  auto latch = std::make_shared<Latch>();
  // The router gets the bare pointer, so `latch` in this test is what keeps the object alive for
  // the handler.
  RunningServer running(EchoRouter(latch.get()));
  RawClient client(running.port());
  ASSERT_TRUE(client.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  latch->AwaitWaiting(1);
  auto start = std::chrono::steady_clock::now();
  auto result = running.Stop(300ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.outcome, ShutdownOutcome::kTimedOut);
  // The stop may not give up early: a request that ended within the grace period would still have
  // counted.
  EXPECT_GE(took, 300ms);
  // The handler thread outlives the server; let it end before the latch goes.
  latch->Open();
  std::this_thread::sleep_for(50ms);
}

TEST(Server, ShutdownCallsItsHookWhenRequestsStillRunThen) {
  Latch latch;
  RunningServer running(EchoRouter(&latch));
  RawClient client(running.port());
  ASSERT_TRUE(client.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  latch.AwaitWaiting(1);
  int calls = 0;
  const auto now = std::chrono::steady_clock::now();
  // Called on the server itself, since Stop takes no hook. The hook is due after 100 ms and opens
  // the latch, so the request ends long before the 60 s deadline. The destructor of RunningServer
  // then shuts down once more and collects the served status.
  auto result = running.server().Shutdown(now + 60s, {now + 100ms, [&] {
                                                        ++calls;
                                                        latch.Open();
                                                      }});
  EXPECT_EQ(result.outcome, ShutdownOutcome::kGracefullyStopped);
  EXPECT_EQ(calls, 1);
  auto reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "slow done");
}

TEST(Server, AClientThatGoesAwayCancelsItsBlockingRequest) {
  // The handler captures both counters by reference; declared before the server, they are
  // destroyed after it.
  std::atomic<int> cancelled{0};
  std::atomic<int> finished{0};
  auto router = std::make_shared<Router>();
  ASSERT_TRUE(router->TryHandle(
      "/watch",
      [&](ResponseWriter& writer, const Request& request) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        const bool wait = request.raw_query == "wait";
        // Polls for the cancellation for at most 5 s, so that a missed one shows up as a wrong
        // count and not as a hang.
        while (wait && !request.context->Cancelled() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(5ms);
        }
        if (request.context->Cancelled()) ++cancelled;
        // Raised after `cancelled`, so once the test sees a finished handler the other counter is
        // already final.
        ++finished;
        writer.Write("watched");
      },
      /*blocking=*/true));
  RunningServer running(router);
  {
    RawClient client(running.port());
    ASSERT_TRUE(client.Send("GET /watch?wait HTTP/1.1\r\nHost: t\r\n\r\n"));
  }  // closes the connection while the handler waits
  while (finished.load() == 0) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(cancelled.load(), 1);

  // A client that stays, even one that sends its next request early, is no cancellation.
  RawClient client(running.port());
  // The second request arrives while the first may still be running. Bytes on the socket must be
  // kept for later and not be taken for a client that has left.
  ASSERT_TRUE(
      client.Send("GET /watch HTTP/1.1\r\nHost: t\r\n\r\nGET /watch HTTP/1.1\r\nHost: t\r\n\r\n"));
  for (int i = 0; i < 2; ++i) {
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "watched");
  }
  // Still the 1 from the client that left; neither of these two requests added to it.
  EXPECT_EQ(cancelled.load(), 1);
}

TEST(Server, ShutdownBeforeListeningMakesListenAndServeReturn) {
  Server server("127.0.0.1:0", EchoRouter());
  // The deadline has already been reached, but with nothing running there is nothing to wait for,
  // so the outcome is graceful.
  EXPECT_EQ(server.Shutdown(std::chrono::steady_clock::now()).outcome,
            ShutdownOutcome::kGracefullyStopped);
  // The earlier stop is remembered: the call returns success where it would otherwise serve until
  // someone stopped it.
  EXPECT_TRUE(server.ListenAndServe());
}

TEST(Server, ReportsABindFailureWithTheSystemReason) {
  RunningServer first(EchoRouter());
  // The first server holds a free port that the system picked, so the second is sure to find it
  // taken.
  std::string address = "127.0.0.1:" + std::to_string(first.port());
  Server second(address, EchoRouter());
  auto status = second.ListenAndServe();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "listen tcp " + address + ": bind: address already in use");
}

TEST(Server, SaysItListensOnlyOnceThePortTakesConnections) {
  Server server("127.0.0.1:0", EchoRouter());
  std::atomic<int> calls{0};
  std::atomic<bool> connected{false};
  auto served = std::async(std::launch::async, [&] {
    // The callback connects to its own server, which works only if the port is already bound and
    // listening when it is called.
    return server.ListenAndServe([&] {
      ++calls;
      const int fd = support::Connect(server.BoundPort());
      connected = fd >= 0;
      if (fd >= 0) ::close(fd);
    });
  });
  // Also ends when ListenAndServe returns early, so a failure to listen fails the test below
  // instead of looping forever.
  while (calls == 0 && served.wait_for(1ms) == std::future_status::timeout) {
  }
  // Without this ListenAndServe would keep serving and get() would not return.
  server.Shutdown(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(served.get());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(connected);

  // Nothing listens after a failed bind or a shutdown that came first.
  RunningServer first(EchoRouter());
  Server taken("127.0.0.1:" + std::to_string(first.port()), EchoRouter());
  EXPECT_FALSE(taken.ListenAndServe([&] { ++calls; }));
  Server stopped("127.0.0.1:0", EchoRouter());
  stopped.Shutdown(std::chrono::steady_clock::now());
  // A stop that came first is a success and a taken port a failure, but the callback stays silent
  // in both, which the unchanged count confirms.
  EXPECT_TRUE(stopped.ListenAndServe([&] { ++calls; }));
  EXPECT_EQ(calls, 1);
}

// 65536 is one past the highest port. 4294967377 is 2^32 + 81 and would pass as port 81 if it
// wrapped in 32 bits, and the longest number does not fit in 64 bits either. A bad number is
// reported by itself, a misplaced colon or bracket with the whole address.
TEST(Server, RefusesMalformedListenAddresses) {
  static const struct {
    const char* address;
    const char* message;
  } errors[] = {
      {"::1:8080", "listen tcp: address ::1:8080: too many colons in address"},
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:65536", "listen tcp: address 65536: invalid port"},
      {"127.0.0.1:-1", "listen tcp: address -1: invalid port"},
      {"127.0.0.1:4294967377", "listen tcp: address 4294967377: invalid port"},
      {"127.0.0.1:99999999999999999999999",
       "listen tcp: address 99999999999999999999999: invalid port"},
      {"127.0.0.1:http", "listen tcp: lookup tcp/http: unknown port"},
      {"[::1:8080", "listen tcp: address [::1:8080: missing ']' in address"},
      {"[::1]]:8080", "listen tcp: address [::1]]:8080: missing port in address"},
      {"a]:8080", "listen tcp: address a]:8080: unexpected ']' in address"},
  };
  for (const auto& e : errors) {
    Server server(e.address, EchoRouter());
    // The constructor accepts any text; a malformed address comes to light only here, as a
    // returned status.
    auto status = server.ListenAndServe();
    ASSERT_FALSE(status) << e.address;
    EXPECT_EQ(status.error().message(), e.message);
  }
}

TEST(ListenAddress, SplitsHostAndPort) {
  static const struct {
    const char* text;
    const char* host;
    int port;
    // What String makes of the parsed address, which can differ from `text`.
    const char* shown;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, "127.0.0.1:8080"},
      {":8080", "", 8080, ":8080"},
      {"[::1]:9", "::1", 9, "[::1]:9"},
      {"[::]:65535", "::", 65535, "[::]:65535"},
      {"localhost:0", "localhost", 0, "localhost:0"},
      {"127.0.0.1:", "127.0.0.1", 0, "127.0.0.1:0"},
  };
  for (const auto& c : cases) {
    auto address = ParseListenAddress(c.text);
    ASSERT_TRUE(address) << c.text << ": " << address.error().message();
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->String(), c.shown);
  }
}

TEST(Server, ListensOnIpv6LoopbackAndEveryInterface) {
  for (const char* address : {"[::1]:0", ":0"}) {
    RunningServer running(EchoRouter(), address);
    // RunningServer stops waiting when ListenAndServe returns early, and the port is then still 0,
    // so this catches a failed bind.
    ASSERT_NE(running.port(), 0) << address;
    if (std::string(address) == ":0") {
      auto reply = RoundTrip(running.port(), kGet);  // IPv4 loopback reaches it
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200);
    }
  }
}

}  // namespace
}  // namespace http
