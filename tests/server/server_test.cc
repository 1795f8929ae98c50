#include "server/server.h"

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/message.h"

namespace server {
namespace {

TEST(NewServer, FallsBackToTheBuiltInVersion) {
  // The build's version is debian/changelog's.
  EXPECT_EQ(NewServer("echolark", "")->Version, ECHOLARK_VERSION);
  auto srv = NewServer("echolark", "2.3.4");
  EXPECT_EQ(srv->Name, "echolark");
  EXPECT_EQ(srv->Version, "2.3.4");
  EXPECT_EQ(srv->CommonConfig, exporter::Config{});
  EXPECT_EQ(srv->ExporterConfig, config::Settings{});
  EXPECT_FALSE(srv->ExitSignal.IsSet());
}

TEST(Server, ExitSetsTheSignalOnceFromAnyNumberOfCallers) {
  auto srv = NewServer("echolark", "");
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { srv->Exit(); });
  for (auto& t : callers) t.join();
  EXPECT_TRUE(srv->ExitSignal.IsSet());
  srv->ExitSignal.Wait();  // returns at once
}

TEST(Server, MiddlewareRunsInOrderAndARejectionStopsTheChain) {
  auto srv = NewServer("echolark", "");
  std::vector<std::string> seen;
  srv->Use({[&](Request&) { seen.push_back("first"); },
            [&](Request& r) {
              seen.push_back("second");
              r.Error = utils::Error("rate limited");
              r.Fail(429);
            }});
  srv->Use({[&](Request&) { seen.push_back("third"); }});

  http::Request request;
  request.method = "GET";
  request.path = "/metrics";
  http::BufferedResponse response;
  srv->ServeHTTP(response, request);

  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(response.status(), 429);
  EXPECT_EQ(response.headers().Get("Content-Type"), "text/html");
  EXPECT_EQ(response.body(), "rate limited");
}

TEST(Server, PassingMiddlewareLeavesTheExposition) {
  auto srv = NewServer("echolark", "");
  int calls = 0;
  srv->Use({[&](Request&) { ++calls; }});
  http::Request request;
  http::BufferedResponse response;
  srv->ServeHTTP(response, request);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.headers().Get("Content-Type"),
            "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
}

TEST(Server, ReleasingTheRecordAfterAFailedRunEndsItsSignalTask) {
  {
    auto srv = NewServer("echolark", "");
    // Run starts the signal task, then fails: no HTTP server was set up.
    ASSERT_FALSE(srv->Run());
  }
  // The signal task must be gone with the record: were it still waiting,
  // it would now call Exit on freed memory (a sanitizer build reports it).
  ASSERT_EQ(::raise(SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace server
