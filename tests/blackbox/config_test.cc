// The running binary: the configuration file and the command line.
#include <signal.h>

#include <string>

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
using ::testing::Not;

constexpr const char* kRecordingFping =
    "echo \"$@\" >> \"$FPING_ARGS\"\nshift 3\nfor t in \"$@\"; do echo \"$t : 0.1 0.1 0.1\"; "
    "done\n";

class ConfigFile : public ::testing::Test {
 protected:
  // Starts the service on `yaml` (which must set port and log_path itself).
  void StartWithYaml(const std::string& yaml, std::vector<std::string> args = {}) {
    WriteFakeFping(dir_ / "bin", kRecordingFping);
    service_.AddEnv("FPING_ARGS=" + (dir_ / "args"));
    WriteFile(dir_ / "c.yaml", yaml);
    args.insert(args.begin(), {"--config", dir_ / "c.yaml"});
    ASSERT_TRUE(service_.Start(args, dir_ / "bin"));
  }
  std::string LogPath() { return dir_ / "log/echolark.log"; }

  TempDir dir_;
  Service service_{dir_};
};

TEST_F(ConfigFile, ListensWhereConfiguredAndProbesTheConfiguredTargets) {
  int port = FreePort();
  service_.set_port(port);
  StartWithYaml("port: " + std::to_string(port) + "\nmetricsPath: /stats\n" +
                "fping_targets:\n  - 127.0.0.1\n  - ::1\n  - 127.0.0.1\nlog:\n  log_path: " +
                LogPath() + "\n  level: info\nfoo: bar\n");
  ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  auto r = Get(port, "/stats");
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr("fping_sent_count{target=\"::1\"} 3"));
  EXPECT_EQ(ReadFile(dir_ / "args"), "-C 3 -q 127.0.0.1 ::1 127.0.0.1\n");
  EXPECT_EQ(Get(port, "/metrics").status, 404);
  EXPECT_THAT(Get(port, "/").body, HasSubstr("href=\"/stats\""));
  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.Wait(), 0);

  std::string err = service_.Stderr();
  EXPECT_THAT(err, HasSubstr("Loaded config file from: " + (dir_ / "c.yaml")));
  EXPECT_THAT(err, HasSubstr("CommonConfig file loaded"));
  std::string log = service_.Log();
  EXPECT_THAT(log, HasSubstr("Updated fping targets: [127.0.0.1 ::1 127.0.0.1]"));
  EXPECT_THAT(log, HasSubstr("Using command-line parameters to override configuration parameters"));
  EXPECT_THAT(log, Not(HasSubstr("[DEBUG]")));  // level info
}

TEST_F(ConfigFile, TypeErrorsKeepTheRestOfTheFile) {
  int port = FreePort();
  service_.set_port(port);
  // A bad port would leave 8080; the address still applies.
  StartWithYaml("address: 127.0.0.1\nport: " + std::to_string(port) +
                "\ninsecure: maybe\nfping_targets: [127.0.0.1]\nlog: {log_path: " + LogPath() +
                "}\n");
  ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.Wait(), 0);
  EXPECT_THAT(service_.Log(),
              HasSubstr("Failed to unpack config: yaml: unmarshal errors:\n  line 3: "
                        "cannot unmarshal !!str `maybe` into bool"));
  EXPECT_THAT(service_.Log(), HasSubstr("Use default config"));
}

TEST_F(ConfigFile, UnusableMaxSizeStopsStartUpBeforeTheLogIsTouched) {
  StartWithYaml("port: " + std::to_string(FreePort()) +
                "\nlog:\n  log_path: " + (dir_ / "sub/x.log") + "\n  max_size: 10XB\n");
  EXPECT_EQ(service_.Wait(), 1);
  std::string err = service_.Stderr();
  EXPECT_THAT(err,
              HasSubstr("level=error msg=\"Parsing log size failed: unhandled size name: xb\"\n"));
  EXPECT_THAT(err, HasSubstr("level=error msg=\"SetUp error: unhandled size name: xb\"\n"));
  EXPECT_THAT(err, ::testing::EndsWith("\nunhandled size name: xb\n"));
  EXPECT_THAT(service_.Stdout(), Not(HasSubstr("Listening")));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sub"));
}

TEST_F(ConfigFile, PortOutsideTheValidRangeIsRefusedNotWrapped) {
  StartWithYaml("port: 65616\nlog: {log_path: " + LogPath() + "}\n");  // 65616 - 65536 = 80
  EXPECT_EQ(service_.Wait(), 1);
  EXPECT_THAT(service_.Log(), HasSubstr("ListenAndServe Error:"));
}

TEST(CommandLine, BadArgumentsEndWithStatusOneBeforeAnythingIsRead) {
  TempDir dir;
  Service service(dir);
  ASSERT_TRUE(service.Start({"--config", dir / "c.yaml", "--rate_limit_size=abc"}));
  EXPECT_EQ(service.Wait(), 1);
  std::string err = service.Stderr();
  EXPECT_THAT(err, HasSubstr("echolark: error: "));
  EXPECT_THAT(err, HasSubstr(", try --help\n"));
  EXPECT_THAT(err, Not(HasSubstr("Failed to read config file")));
  EXPECT_EQ(service.Stdout(), "");
}

TEST(CommandLine, HelpGoesToStderrWithStatusZero) {
  TempDir dir;
  Service service(dir);
  ASSERT_TRUE(service.Start({"-h"}));
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_THAT(service.Stderr(), HasSubstr("usage: echolark [<flags>]\n\nFlags:\n"));
  EXPECT_THAT(service.Stderr(), Not(HasSubstr("Failed to read config file")));
}

TEST_F(ConfigFile, ScrapeUriFromTheCommandLineIsCheckedAndWarned) {
  int port = FreePort();
  service_.set_port(port);
  StartWithYaml("port: " + std::to_string(port) +
                    "\nscrape_uri: http://file/x\nlog: {log_path: " + LogPath() + "}\n",
                {"--scrape_uri=ftp://h/x", "--insecure"});
  ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.Wait(), 0);
  std::string err = service_.Stderr();
  EXPECT_THAT(err,
              HasSubstr("level=warning msg=\"Invalid scrape uri: unsupported scheme: ftp\"\n"));
  EXPECT_THAT(err, HasSubstr("level=warning msg=\"Use default scrape uri: \"\n"));
  EXPECT_THAT(err, HasSubstr("Insecure mode enabled, this is not recommended for production use."));
}

}  // namespace
