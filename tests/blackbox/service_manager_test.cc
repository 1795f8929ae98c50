// What the running binary tells a service manager that listens on NOTIFY_SOCKET.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_fping.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/notify_socket.h"
#include "support/service.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace support;
using ::testing::MatchesRegex;

// Plays the service manager: it owns the notification socket, starts the service with that socket
// in its environment and reads the messages one by one. The expected order is readiness, a begin
// and end pair for each SIGHUP, then the stop. Each message is taken before the next signal is
// sent, so an extra or missing one shows up at the following check.
TEST(ServiceManager, HearsReadyOnceListeningThenEachReloadAndTheStop) {
  TempDir dir;
  NotifySocket manager(dir / "notify");
  ASSERT_TRUE(manager.ok());
  WriteFakeFping(dir / "bin", kAnsweringFping);
  Service service(dir);
  const std::string config = service.WriteConfig("[127.0.0.1]");
  service.AddEnv(manager.Environment());
  // Strict mode makes the misspelt key below fail the reload; a default start only logs an unknown
  // key and ignores it.
  ASSERT_TRUE(service.Start({"--config", config, "--strict_config"}, dir / "bin"));

  // The first word is readiness, and by then the port takes connections.
  auto ready = manager.Next(20s);
  ASSERT_TRUE(ready) << service.Stderr();
  const int fd = Connect(service.port());
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(*ready, "READY=1\nSTATUS=Serving on 127.0.0.1:" + std::to_string(service.port()));

  const std::string sound = ReadFile(config);
  const struct {
    const char* name;
    std::string config;
    std::string status;  // of the READY=1 that ends the reload
  } reloads[] = {
      {"sound", sound + "fping_targets_per_run: 1\n", "Serving; configuration reloaded"},
      {"broken", sound + "fping_target: [127.0.0.2]\n",
       "Serving on the previous configuration; reload failed: unknown configuration key "
       "\"fping_target\" (line 7)"},
  };
  for (const auto& reload : reloads) {
    SCOPED_TRACE(reload.name);
    WriteFile(config, reload.config);
    service.Signal(SIGHUP);
    auto begun = manager.Next(20s);
    ASSERT_TRUE(begun);
    EXPECT_THAT(*begun, MatchesRegex("RELOADING=1\nMONOTONIC_USEC=[0-9]+\n"
                                     "STATUS=Reloading the configuration file"));
    auto ended = manager.Next(20s);
    ASSERT_TRUE(ended);
    // A failed reload ends with READY=1 as well, because the service goes on with the
    // configuration it had; the scrape after it proves that.
    EXPECT_EQ(*ended, "READY=1\nSTATUS=" + reload.status);
    EXPECT_EQ(Get(service.port(), "/metrics").status, 200);
  }

  service.Signal(SIGTERM);
  auto stopping = manager.Next(20s);
  ASSERT_TRUE(stopping);
  EXPECT_EQ(*stopping, "STOPPING=1\nSTATUS=Stopping");
  EXPECT_EQ(service.Wait(), 0) << service.Stderr();
  // The process has ended by now, so nothing more can arrive and no waiting is needed.
  EXPECT_FALSE(manager.Next(0ms));
}

}  // namespace
