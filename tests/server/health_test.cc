#include "server/health.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "server/config_check.h"

namespace server {
namespace {

struct Answer {
  int status;
  std::string body;
};

Answer Serve(const http::Handler& handler, const std::string& method) {
  http::Request request;
  request.method = method;
  http::BufferedResponse response;
  handler(response, request);
  EXPECT_EQ(response.headers().Get("Content-Type"), "text/plain; charset=utf-8");
  return {response.status(), response.body()};
}

TEST(Readiness, IsReadyOnlyBetweenSetUpAndTheStop) {
  auto readiness = std::make_shared<Readiness>();
  auto ready = NewReadyHandler(readiness);
  auto healthy = NewHealthyHandler();
  const struct {
    void (Readiness::*step)();
    int ready_status;
    const char* ready_body;
  } steps[] = {
      {nullptr, 503, "Not ready\n"},
      {&Readiness::SetReady, 200, "Ready\n"},
      {&Readiness::SetStopping, 503, "Not ready\n"},
      // A stop is for good: nothing makes the service ready again.
      {&Readiness::SetReady, 503, "Not ready\n"},
  };
  for (const auto& s : steps) {
    if (s.step != nullptr) (readiness.get()->*s.step)();
    for (const char* method : {"GET", "HEAD", "POST"}) {
      auto r = Serve(ready, method);
      EXPECT_EQ(r.status, s.ready_status) << method;
      EXPECT_EQ(r.body, s.ready_body) << method;
      auto h = Serve(healthy, method);
      EXPECT_EQ(h.status, 200) << method;
      EXPECT_EQ(h.body, "OK\n") << method;
    }
  }
}

TEST(Readiness, AStopBeforeSetUpEndsKeepsItUnready) {
  Readiness readiness;
  readiness.SetStopping();
  readiness.SetReady();
  EXPECT_FALSE(readiness.Ready());
}

TEST(ValidateMetricsPath, RefusesEmptyAndTheServicesOwnPaths) {
  for (const char* good : {"/metrics", "/-/metrics", "/-/healthy/", "/x/-/ready"}) {
    EXPECT_TRUE(ValidateMetricsPath(good)) << good;
  }
  for (const char* bad : {"", "/", "/favicon.ico", "/-/healthy", "/-/ready", "/-/reload"}) {
    auto status = ValidateMetricsPath(bad);
    ASSERT_FALSE(status) << bad;
    EXPECT_EQ(status.error().message(),
              "invalid metrics path \"" + std::string(bad) +
                  "\": it must not be empty nor one of \"/\", \"/favicon.ico\", \"/-/healthy\", "
                  "\"/-/ready\", \"/-/reload\"");
  }
}

}  // namespace
}  // namespace server
