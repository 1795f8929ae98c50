#include "platform/systemd/notify.h"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/notify_socket.h"
#include "support/temp_dir.h"

namespace systemd {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;

// Points NOTIFY_SOCKET at `path` for one test, or unsets it for an empty path.
class NotifySocketVariable {
 public:
  explicit NotifySocketVariable(const std::string& path) {
    if (path.empty()) {
      ::unsetenv("NOTIFY_SOCKET");
    } else {
      ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
  }
  ~NotifySocketVariable() { ::unsetenv("NOTIFY_SOCKET"); }
  NotifySocketVariable(const NotifySocketVariable&) = delete;
  NotifySocketVariable& operator=(const NotifySocketVariable&) = delete;
};

std::uint64_t monotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000U;
}

TEST(Notify, SendsEachStateWithItsStatusOnOneLine) {
  const struct {
    const char* name;
    std::function<utils::Status()> notify;
    const char* message;  // a regular expression
  } cases[] = {
      {"ready", [] { return NotifyReady("Serving on 127.0.0.1:9605"); },
       "READY=1\nSTATUS=Serving on 127\\.0\\.0\\.1:9605"},
      {"a status of two lines", [] { return NotifyReady("Reload failed:\nline 3"); },
       "READY=1\nSTATUS=Reload failed: line 3"},
      {"reloading", [] { return NotifyReloading("Reloading"); },
       "RELOADING=1\nMONOTONIC_USEC=[0-9]+\nSTATUS=Reloading"},
      {"stopping", [] { return NotifyStopping("Stopping"); }, "STOPPING=1\nSTATUS=Stopping"},
      {"as given", [] { return Notify("WATCHDOG=1"); }, "WATCHDOG=1"},
  };
  support::TempDir dir;
  support::NotifySocket manager(dir / "notify");
  ASSERT_TRUE(manager.ok());
  NotifySocketVariable variable(manager.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = c.notify();
    ASSERT_TRUE(status) << status.error().message();
    auto message = manager.Next(5s);
    ASSERT_TRUE(message);
    EXPECT_THAT(*message, MatchesRegex(c.message));
  }
}

TEST(Notify, StampsAReloadWithTheMonotonicClock) {
  support::TempDir dir;
  support::NotifySocket manager(dir / "notify");
  ASSERT_TRUE(manager.ok());
  NotifySocketVariable variable(manager.path());
  const auto before = monotonicMicroseconds();
  ASSERT_TRUE(NotifyReloading("Reloading"));
  const auto after = monotonicMicroseconds();
  auto message = manager.Next(5s);
  ASSERT_TRUE(message);
  const auto at = message->find("MONOTONIC_USEC=");
  ASSERT_NE(at, std::string::npos) << *message;
  const auto stamp = std::stoull(message->substr(at + 15));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST(Notify, DoesNothingOutsideAServiceManager) {
  NotifySocketVariable unset("");
  EXPECT_TRUE(NotifyReady("Serving"));
  EXPECT_TRUE(NotifyStopping("Stopping"));
}

TEST(Notify, FailsWithTheReasonWhenTheManagerIsGone) {
  support::TempDir dir;
  NotifySocketVariable variable(dir / "no-such-socket");
  auto status = NotifyReady("Serving");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "sd_notify: no such file or directory");
}

}  // namespace
}  // namespace systemd
