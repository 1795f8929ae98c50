// The running binary: start-up, serving, stop by signal, and failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_fping.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/service.h"
#include "support/temp_dir.h"

namespace {

using namespace support;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A stand-in for the probe tool: one summary line per target, on stderr like the real one.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& needles) {
  // `last` moves past each match, so the needles must appear in order and without overlap, while
  // other text may stand between them. A needle given twice must occur twice.
  size_t last = 0;
  for (const auto& n : needles) {
    size_t at = text.find(n, last);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << n << "\n---\n" << text;
    last = at + n.size();
  }
}

// There is no TearDown to stop the service, since how it ends is part of what is tested. A test
// that calls StartWith sends the signal and checks the exit status itself.
class Lifecycle : public ::testing::Test {
 protected:
  // The body of the fake tool is a parameter because tests need probes that answer at once, hang,
  // or wait for a file.
  void StartWith(const std::string& fping_body, const std::string& extra = "") {
    WriteFakeFping(dir_ / "bin", fping_body);
    std::string config = service_.WriteConfig("[127.0.0.1]", extra);
    ASSERT_TRUE(service_.Start({"--config", config}, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }

  TempDir dir_;
  Service service_{dir_};
};

// The parameter is the number of the signal to send.
class StopBySignal : public Lifecycle, public ::testing::WithParamInterface<int> {};

TEST_P(StopBySignal, StopsGracefullyWithStatusZero) {
  StartWith(kLossyFping);
  service_.Signal(GetParam());
  ASSERT_EQ(service_.Wait(), 0) << service_.Stderr();

  // Standard output is compared whole, so any further output there fails the test.
  EXPECT_EQ(service_.Stdout(), "Listening and serving echolark on [http://127.0.0.1:" +
                                   std::to_string(service_.port()) + "]\nShutting down server...");
  const std::string name = GetParam() == SIGINT ? "interrupt" : "terminated";
  ExpectInOrder(service_.Log(),
                {"service received signal: " + name, "Stopping Server", "Shutting down server...",
                 "Server gracefully stopped", "Exit exporter server completed"});
  // Before the log file takes over, stderr carries only logger lines.
  std::string err = service_.Stderr();
  // The version message itself ends in a line feed, which the logger writes as \n inside the
  // quotes.
  EXPECT_THAT(err, StartsWith("level=info msg=\"echolark version: 1.0.0\\n\"\n"));
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) EXPECT_THAT(line, StartsWith("level="));
}

// The generator turns the signal into a readable suffix, so SIGTERM runs as
// Signals/StopBySignal.StopsGracefullyWithStatusZero/Term.
INSTANTIATE_TEST_SUITE_P(Signals, StopBySignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGINT ? "Int" : "Term"; });

TEST_F(Lifecycle, StopEndsAProbeThatWouldRunPastTheDeadline) {
  // The probe's ten seconds exceed the five that Wait allows below, so an exit in time shows that
  // the probe was cut short.
  StartWith("sleep 10\n");
  // The request blocks until the probe ends, so it needs a thread of its own while the test sends
  // the signal.
  auto scrape = std::async(std::launch::async, [&] { return Get(service_.port(), "/metrics"); });
  // Gives the scrape time to start its probe. With a signal sent before that, there would be
  // nothing to interrupt and the log line expected below would be missing.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  service_.Signal(SIGTERM);
  // The deadline is one second; the stuck probe is interrupted before it
  // and must not hold the exit.
  ASSERT_EQ(service_.Wait(std::chrono::seconds(5)), 0) << service_.Stderr();
  ExpectInOrder(service_.Log(), {"Stopping Server", "Interrupting 1 probe(s) still running",
                                 "Server gracefully stopped", "Exit exporter server completed"});
  // The client whose probe was interrupted still gets an answer instead of a dropped connection.
  EXPECT_EQ(scrape.get().status, 200);
}

TEST_F(Lifecycle, IdleKeepAliveConnectionsDoNotHoldTheStop) {
  StartWith(kLossyFping);
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) {
    int fd = Connect(service_.port());
    ASSERT_GE(fd, 0);
    std::string req = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[4096];
    // Waiting for the answer makes sure that the request was served before the signal. HTTP/1.1
    // keeps the connection open afterwards, as the request does not ask to close it.
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    idle.push_back(fd);
  }
  idle.push_back(Connect(service_.port()));  // never sends anything
  service_.Signal(SIGTERM);
  ASSERT_EQ(service_.Wait(std::chrono::seconds(5)), 0);
  EXPECT_THAT(service_.Log(), HasSubstr("Server gracefully stopped"));
  // Closed after the service has ended, so that the stop cannot owe anything to clients hanging
  // up.
  for (int fd : idle) ::close(fd);
}

TEST_F(Lifecycle, AddressInUseEndsWithStatusOne) {
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = FreePort();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The port must be taken and listening before the service starts.
  ASSERT_EQ(::listen(blocker, 1), 0);

  WriteFakeFping(dir_ / "bin", kLossyFping);
  std::string config = service_.WriteConfig();
  // Replaces all that WriteConfig wrote, keeping just its path, so that the service is told to use
  // the blocked port.
  WriteFile(config, "address: 127.0.0.1\nport: " + std::to_string(port) +
                        "\nlog: {log_path: " + (dir_ / "log/echolark.log") + "}\n");
  ASSERT_TRUE(service_.Start({"--config", config}, dir_ / "bin"));
  ASSERT_EQ(service_.Wait(), 1);
  const std::string reason =
      "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use";
  // Standard error ends in the bare reason, while the log has it behind a prefix, followed by the
  // usual steps of a stop.
  EXPECT_THAT(service_.Stderr(), ::testing::EndsWith(reason + "\n"));
  ExpectInOrder(service_.Log(),
                {"ListenAndServe Error: " + reason, "Run error: " + reason, "Stopping Server",
                 "Server gracefully stopped", "Exit exporter server completed"});
  ::close(blocker);
}

TEST_F(Lifecycle, RefusesMetricsPathsThatCollideWithFixedRoutes) {
  for (const char* path : {"/", "/favicon.ico", "\"\""}) {
    // A fresh directory and service for each path, so that no output of one run can satisfy the
    // check of the next.
    TempDir dir;
    Service service(dir);
    std::string config =
        service.WriteConfig("[127.0.0.1]", std::string("metricsPath: ") + path + "\n");
    ASSERT_TRUE(service.Start({"--config", config}));
    EXPECT_EQ(service.Wait(), 1) << path;
    EXPECT_THAT(service.Stderr(), HasSubstr("invalid metrics path")) << path;
  }
}

TEST_F(Lifecycle, SlowScrapesNeverDelayOtherPaths) {
  // Each scrape waits on a tool that only ends when the test lets it.
  std::string gate = dir_ / "gate";
  // The script looks for the gate file every 0.05 seconds and then reports three latencies, which
  // gives the count of 3 checked at the end.
  StartWith("while [ ! -e " + gate + " ]; do sleep 0.05; done\necho \"127.0.0.1 : 0.1 0.1 0.1\"\n");
  std::atomic<int> finished{0};
  std::vector<std::future<Reply>> scrapes;
  for (int i = 0; i < 16; ++i) {
    scrapes.push_back(std::async(std::launch::async, [&] {
      auto r = Get(service_.port(), "/metrics");
      ++finished;
      return r;
    }));
  }
  // Lets the scrapes reach the service, so that the requests below compete with them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Get(service_.port(), "/").status, 200);
    EXPECT_EQ(Get(service_.port(), "/favicon.ico").status, 200);
  }
  // Zero shows that all 16 scrapes were still waiting when the other paths had been answered.
  EXPECT_EQ(finished.load(), 0) << "the slow scrapes ended before the fast answers";
  // Opens the gate. This has to come before the get() calls, which would otherwise wait for
  // scrapes that cannot end.
  WriteFile(gate, "");
  for (auto& s : scrapes) {
    auto r = s.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr("fping_rtt_count{target=\"127.0.0.1\"} 3"));
  }
  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.Wait(), 0);
}

TEST_F(Lifecycle, MalformedHttpNeverTakesTheServiceDown) {
  StartWith(kLossyFping);
  // The first case needs its length spelled out, because it begins with a NUL byte that would end
  // a plain C string: 3 control bytes, 7 letters and 4 line-end bytes make 14. The others include
  // a 2 MiB header, a body shorter than announced, a chunk size that is not hexadecimal and a
  // request cut off within a header name.
  const std::string cases[] = {
      std::string("\x00\x01\x02garbage\r\n\r\n", 14),
      "GET\r\n\r\n",
      "G(T / HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET / HTTP/9.9\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nshort",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET / HTTP/1.1\r\nHo",
  };
  for (const auto& raw : cases) {
    std::string answer;
    std::thread client([&] {
      int fd = Connect(service_.port());
      ASSERT_GE(fd, 0);
      ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);  // a client that gives up mid-request
      // Reads until the service closes the connection or an error occurs, so a reply that arrives
      // in pieces is collected whole.
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
      ::close(fd);
    });
    // Joined before `answer` is read, so the two threads do not touch it at the same time.
    client.join();
    // Closing without a reply is accepted as well; a status is checked just when something came
    // back.
    if (!answer.empty()) {
      int status = ParseReply(answer).status;
      // 505 is the one 5xx that names the client's fault: an HTTP version we do not speak.
      EXPECT_TRUE((status >= 400 && status < 500) || status == 505 || status == 200)
          << raw.substr(0, 40) << " -> " << status;
    }
    // Asked after every case, so that a crash is pinned to the input that caused it. The cut to 40
    // characters keeps the 2 MiB header out of the message.
    ASSERT_EQ(Get(service_.port(), "/").status, 200) << "after " << raw.substr(0, 40);
  }
  service_.Signal(SIGTERM);
  // Status 0 shows that the process that took all the cases was still able to stop in the normal
  // way.
  EXPECT_EQ(service_.Wait(), 0);
}

}  // namespace
