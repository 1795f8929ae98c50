#include "platform/http/gate.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/running_server.h"
#include "support/http_client.h"

namespace http {
namespace {

// Records the threads that ran each part of a test, and holds slow checks
// until the test lets them go.
class Threads {
 public:
  enum Part { kQuick, kSlow, kRoute };

  void Record(Part part) {
    std::lock_guard lock(mu_);
    ran_[part].push_back(std::this_thread::get_id());
  }
  // Returns the threads that ran `part`, once for each time it ran.
  std::vector<std::thread::id> Ran(Part part) {
    std::lock_guard lock(mu_);
    return ran_[part];
  }

  // Makes slow checks wait, from now on, until Release.
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void WaitIfHeld() {
    std::unique_lock lock(mu_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
  }
  // Returns once `count` slow checks are waiting, or false after ten seconds.
  bool AwaitWaiting(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= count; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool held_ = false;
  std::vector<std::thread::id> ran_[3];
};

// Builds a gate that reads the request's X-Key: "yes" and "no" answer at
// once, "slow-yes" passes only the slow check, "throw" makes it throw, and
// anything else fails it.
std::shared_ptr<Gate> KeyGate(Threads& threads) {
  auto gate = std::make_shared<Gate>();
  gate->quick = [&threads](const Request& request) -> std::optional<bool> {
    threads.Record(Threads::kQuick);
    auto key = request.headers.Get("X-Key");
    if (key == "yes") return true;
    if (key == "no") return false;
    return std::nullopt;
  };
  gate->slow = [&threads](const Request& request) {
    threads.Record(Threads::kSlow);
    threads.WaitIfHeld();
    auto key = request.headers.Get("X-Key");
    if (key == "throw") throw std::runtime_error("bad key");
    return key == "slow-yes";
  };
  gate->refuse = [](ResponseWriter& writer, const Request&) {
    writer.Header().Set("WWW-Authenticate", "Basic");
    Error(writer, "Unauthorized", 401);
  };
  gate->headers.Add("X-Frame-Options", "deny");
  gate->headers.Add("Cache-Control", "no-store");
  return gate;
}

std::shared_ptr<Router> MetricsRouter(Threads& threads) {
  auto router = std::make_shared<Router>();
  EXPECT_TRUE(router->TryHandle("/metrics", [&threads](ResponseWriter& writer, const Request&) {
    threads.Record(Threads::kRoute);
    // A route's own value wins over the gate's.
    writer.Header().Set("Cache-Control", "max-age=1");
    writer.Write("m");
  }));
  return router;
}

TEST(Gate, DecidesEveryRequestBeforeItIsRouted) {
  Threads threads;
  RunningServer running(MetricsRouter(threads), "127.0.0.1:0", {}, {}, KeyGate(threads));
  static const struct {
    std::string request_line;
    std::string key;
    int status;
  } cases[] = {
      {"GET /metrics", "yes", 200},
      {"GET /metrics", "no", 401},
      {"GET /metrics", "slow-yes", 200},
      {"GET /metrics", "slow-no", 401},
      {"GET /metrics", "throw", 401},
      {"GET /metrics", "", 401},
      // A 404, a redirect and the "*" target are refused like any route.
      {"GET /nothing", "no", 401},
      {"GET /nothing", "yes", 404},
      {"GET //metrics", "no", 401},
      {"GET //metrics", "yes", 301},
      {"OPTIONS *", "no", 401},
      {"OPTIONS *", "yes", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request_line + " " + c.key);
    std::string request = c.request_line + " HTTP/1.1\r\nHost: t\r\n";
    if (!c.key.empty()) request += "X-Key: " + c.key + "\r\n";
    auto reply = support::RoundTrip(running.port(), request + "\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->Header("x-frame-options"), "deny");
    if (c.status == 401) {
      EXPECT_EQ(reply->Header("www-authenticate"), "Basic");
      EXPECT_EQ(reply->body, "Unauthorized\n");
      EXPECT_EQ(reply->Header("cache-control"), "no-store");
    }
    if (c.status == 200) {
      EXPECT_EQ(reply->body, "m");
      EXPECT_EQ(reply->Header("cache-control"), "max-age=1");
    }
  }
  // A refused request never reaches its route; the others run it once.
  EXPECT_EQ(threads.Ran(Threads::kRoute).size(), 2u);
  EXPECT_EQ(threads.Ran(Threads::kSlow).size(), 4u);
  // The slow check runs on a worker, never on an I/O thread, where the
  // quick check and the route run.
  auto io = threads.Ran(Threads::kQuick);
  for (const auto& id : threads.Ran(Threads::kSlow)) {
    EXPECT_EQ(std::count(io.begin(), io.end(), id), 0);
  }
}

TEST(Gate, SlowChecksHoldNoIoThread) {
  Threads threads;
  RunningServer running(MetricsRouter(threads), "127.0.0.1:0", {}, {}, KeyGate(threads));
  // Lets the held checks go, whatever fails, before the server stops.
  struct ReleaseAtEnd {
    Threads& threads;
    ~ReleaseAtEnd() { threads.Release(); }
  } release{threads};
  threads.Hold();
  // More slow checks at once than there are I/O threads.
  std::vector<std::unique_ptr<support::RawClient>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<support::RawClient>(running.port()));
    ASSERT_TRUE(
        waiting.back()->Send("GET /metrics HTTP/1.1\r\nHost: t\r\nX-Key: slow-yes\r\n\r\n"));
  }
  ASSERT_TRUE(threads.AwaitWaiting(3));
  auto quick =
      support::RoundTrip(running.port(), "GET /metrics HTTP/1.1\r\nHost: t\r\nX-Key: yes\r\n\r\n");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->status, 200);
  threads.Release();
  for (auto& client : waiting) {
    auto reply = client->Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
}

TEST(Gate, ItsHeadersGoOnTheServersOwnErrorReplies) {
  Threads threads;
  RunningServer running(MetricsRouter(threads), "127.0.0.1:0", {}, {}, KeyGate(threads));
  static const struct {
    const char* name;
    std::string bytes;
    int status;
  } cases[] = {
      {"bad request line", "GET\r\n\r\n", 400},
      {"no host", "GET /metrics HTTP/1.1\r\n\r\n", 400},
      {"unknown version", "GET /metrics HTTP/2.0\r\nHost: t\r\n\r\n", 505},
      {"long target", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n", 414},
      {"large body", "POST /metrics HTTP/1.1\r\nHost: t\r\nContent-Length: 9999999\r\n\r\n", 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = support::ParseReply(support::RawExchange(running.port(), c.bytes));
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(reply.Header("x-frame-options"), "deny") << reply.raw;
    EXPECT_EQ(reply.Header("connection"), "close") << reply.raw;
  }
  // None of them was read far enough to be checked.
  EXPECT_TRUE(threads.Ran(Threads::kQuick).empty());
}

}  // namespace
}  // namespace http
