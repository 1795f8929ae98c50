// A Server serving on a free loopback port for the length of one test.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/http/server.h"

namespace http {

// RunningServer serves a router on a free loopback port for one test.
class RunningServer {
 public:
  explicit RunningServer(std::shared_ptr<Router> router, std::string address = "127.0.0.1:0",
                         Timeouts timeouts = {}, TlsSource tls = {},
                         std::shared_ptr<const Gate> gate = {})
      : server_(std::move(address), std::move(router), timeouts, std::move(tls), std::move(gate)) {
    served_ = std::async(std::launch::async, [this] { return server_.ListenAndServe(); });
    while (server_.BoundPort() == 0 &&
           served_.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
    }
  }
  ~RunningServer() {
    if (served_.valid()) Stop();
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  int port() const { return server_.BoundPort(); }
  Server& server() { return server_; }

  // Shuts down with `grace` and returns the outcome after ListenAndServe has returned.
  ShutdownResult Stop(std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    auto result = server_.Shutdown(std::chrono::steady_clock::now() + grace);
    auto served = served_.get();
    EXPECT_TRUE(served) << served.error().message();
    return result;
  }

 private:
  Server server_;
  std::future<utils::Status> served_;
};

}  // namespace http
