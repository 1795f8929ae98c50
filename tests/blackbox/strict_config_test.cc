// Broken configuration files, started three ways: by default, with
// --strict_config and with --check_config.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_fping.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/service.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace support;
using ::testing::HasSubstr;
using ::testing::Not;

// What a default start does with the file: goes on serving, or fails.
enum class ByDefault { kServes, kFails };

// Runs the service on configuration files that are wrong in one way each and checks how it reports
// them. A BrokenFile row holds the text and the expected messages, and BrokenConfig writes it out
// and starts the service in namespaces of its own. Three tests take each row: a default start,
// which serves or fails as by_default says, a strict start and a check, which both end with status
// 1. CheckConfig covers --check_config further with a sound file, a file with several problems and
// a missing one.
struct BrokenFile {
  // Also becomes the last part of the test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  // May hold "@DIR@" once; SetUp replaces the first occurrence only.
  std::string yaml;
  // Decides whether the default start is expected to reach serving and then be stopped, or to end
  // by itself with status 1.
  ByDefault by_default;
  // Logged by a default start.
  std::string default_message;
  // Named by --strict_config and --check_config.
  std::string problem;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BrokenFile& file, std::ostream* out) { *out << file.name; }

// The brackets are balanced, so the text is well formed and depth is the only thing wrong with it:
// 500 levels against the limit of 100 that the message names.
std::string deepFlow(std::size_t levels) {
  return "fping_targets: " + std::string(levels, '[') + std::string(levels, ']') + "\n";
}

// Most default messages are matched inside a quoted log field, so quotes and newlines appear
// escaped there, as \" and \n. The problem column is matched in plain output and has them bare.
// RefusedMetricsPath is the exception: its default message begins with a real newline, because it
// is matched as a plain line of its own.
const std::vector<BrokenFile>& brokenFiles() {
  static const std::vector<BrokenFile> files = {
      {"KeyAloneOnTheLastLine", "port: 9100\naddress", ByDefault::kServes,
       "Failed to parse config file: yaml: line 2: could not find expected ':'",
       "yaml: line 2: could not find expected ':'"},
      {"PortAloneOnTheLastLine", "address: 127.0.0.1\nport", ByDefault::kServes,
       "Failed to parse config file: yaml: line 2: could not find expected ':'",
       "yaml: line 2: could not find expected ':'"},
      {"TargetsAloneOnTheLastLine", "port: 9100\nfping_targets", ByDefault::kServes,
       "Failed to parse config file: yaml: line 2: could not find expected ':'",
       "yaml: line 2: could not find expected ':'"},
      {"UnclosedQuoteOnTheLastLine", "port: 9100\nlog:\n  level: \"info", ByDefault::kServes,
       "Failed to parse config file: yaml: line 3: found unexpected end of stream",
       "yaml: line 3: found unexpected end of stream"},
      {"UnclosedQuoteEarlier", "log:\n  level: \"info\nport: 9100\naddress: 127.0.0.1\n",
       ByDefault::kServes,
       "Failed to parse config file: yaml: line 2: found unexpected end of stream",
       "yaml: line 2: found unexpected end of stream"},
      {"BlockScalarWithoutIndentation", "address: |\n127.0.0.1\nport: 9100\n", ByDefault::kServes,
       "Failed to parse config file: yaml: line 2: could not find expected ':'",
       "yaml: line 2: could not find expected ':'"},
      {"DeepFlowNesting", deepFlow(500), ByDefault::kServes,
       "Failed to parse config file: yaml: line 1: document nested deeper than 100 levels",
       "yaml: line 1: document nested deeper than 100 levels"},
      {"TabIndentation", "log:\n\tlevel: info\n", ByDefault::kServes,
       "Failed to parse config file: yaml: line 2: found character that cannot start any token",
       "yaml: line 2: found character that cannot start any token"},
      {"QuotedPort", "port: \"9100\"\n", ByDefault::kServes,
       "Failed to parse config file: yaml: unmarshal errors:\\n  line 1: cannot unmarshal !!str",
       "yaml: line 1: cannot unmarshal !!str `9100`"},
      {"ScalarWhereAListBelongs", "fping_targets: 127.0.0.1\n", ByDefault::kServes,
       "Failed to parse config file: yaml: unmarshal errors:",
       "yaml: line 1: cannot unmarshal !!str `127.0.0.1`"},
      {"MisspeltKey", "fping_target: [127.0.0.1]\n", ByDefault::kServes,
       "Ignoring unknown configuration key \\\"fping_target\\\" (line 1)",
       "unknown configuration key \"fping_target\" (line 1)"},
      {"InvalidTarget", "fping_targets: [127.0.0.1, -f]\nlog: {log_path: @DIR@/log/echolark.log}\n",
       ByDefault::kServes, "Updated fping targets: [127.0.0.1 -f]",
       "fping_targets: invalid target \"-f\""},
      {"ReservedLabelName", "fping_targets:\n  - {target: 127.0.0.1, labels: {__name__: x}}\n",
       ByDefault::kServes,
       "Failed to parse config file: yaml: unmarshal errors:\\n  line 2: invalid label name "
       "\\\"__name__\\\"",
       "yaml: line 2: invalid label name \"__name__\": names beginning with \"__\" are "
       "Prometheus's own"},
      {"EntryWithoutTarget", "fping_targets:\n  - 127.0.0.1\n  - labels: {site: ams}\n",
       ByDefault::kServes,
       "Failed to parse config file: yaml: unmarshal errors:\\n  line 3: missing key "
       "\\\"target\\\"",
       "yaml: line 3: missing key \"target\" in exporter.FpingTarget"},
      {"TargetWithTwoLabelSets",
       "fping_targets:\n  - {target: 127.0.0.1, labels: {site: ams}}\n  - 127.0.0.1\n",
       ByDefault::kServes,
       "Failed to parse config file: yaml: unmarshal errors:\\n  line 3: target "
       "\\\"127.0.0.1\\\" is given on line 2 with other labels",
       "yaml: line 3: target \"127.0.0.1\" is given on line 2 with other labels"},
      {"MisspeltEntryKey", "fping_targets:\n  - {target: 127.0.0.1, lables: {site: ams}}\n",
       ByDefault::kServes,
       "Ignoring unknown configuration key \\\"fping_targets.lables\\\" (line 2)",
       "unknown configuration key \"fping_targets.lables\" (line 2)"},
      {"RefusedMetricsPath", "metricsPath: /favicon.ico\n", ByDefault::kFails,
       "\ninvalid metrics path \"/favicon.ico\"", "invalid metrics path \"/favicon.ico\""},
  };
  return files;
}

// Each test gets a fresh directory and service; SetUp prepares them, and the test calls start with
// the flags it is about.
class BrokenConfig : public ::testing::TestWithParam<BrokenFile> {
 protected:
  void SetUp() override {
    // A broken file falls back to the built-in values: port 8080, the log
    // in /var/log and public targets. The service therefore runs in
    // namespaces of its own, with a tmpfs over /var/log, a loopback of its
    // own and the fake fping.
    if (::geteuid() != 0) GTEST_SKIP() << "namespaces of its own need root";
    // The launcher below runs both tools, so without them the case is skipped rather than failed.
    if (!HaveTool("unshare") || !HaveTool("ip")) GTEST_SKIP() << "unshare or ip missing";
    WriteFakeFping(dir_ / "bin", kAnsweringFping);
    // "@DIR@" stands for the test's directory: a log file the test can read.
    std::string yaml = GetParam().yaml;
    // Only rows that name a log file carry the mark; 5 is its length.
    if (auto at = yaml.find("@DIR@"); at != std::string::npos)
      yaml.replace(at, 5, dir_.path().string());
    WriteFile(dir_ / "c.yaml", yaml);
    // Private propagation keeps the tmpfs from showing up outside the new mount namespace, and a
    // new network namespace begins with its loopback down. The "sh" at the end becomes $0, so "$@"
    // is exactly the service's command line. The && chain means the service never starts if the
    // mount or the link fails. exec replaces the shell, so the process that is signalled and
    // waited for is the service itself.
    service_.SetLauncher({"unshare", "--mount", "--net", "--propagation", "private", "sh", "-c",
                          "mount -t tmpfs none /var/log && ip link set lo up && exec \"$@\"",
                          "sh"});
  }

  // Puts --config in front of the flags of the test, so callers pass only what differs between the
  // three ways of starting.
  bool start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", dir_ / "c.yaml"});
    return service_.Start(args, dir_ / "bin");
  }

  // Waits until standard output holds `text` or the process ends.
  bool waitForStdout(const std::string& text) {
    // The steady clock keeps the 20 s bound unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (service_.Stdout().find(text) != std::string::npos) return true;
      // Gives up as soon as the process has ended, so a failed start does not cost the full 20 s.
      if (service_.Exited()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Waits until the service handles `signal` itself, as /proc tells.
  bool waitUntilCatching(int signal) {
    const std::string status_path = "/proc/" + std::to_string(service_.pid()) + "/status";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls until the handler is installed; an early exit of the service ends the loop too, and
    // the result is then false.
    while (std::chrono::steady_clock::now() < deadline && !service_.Exited()) {
      const std::string status = ReadFile(status_path);
      if (auto at = status.find("SigCgt:\t"); at != std::string::npos) {
        // The 8 skips "SigCgt:" and its tab; the 16 hex digits after it are the mask of caught
        // signals, in which signal n is bit n - 1. SIGTERM is 15, so a mask of 0000000000004000
        // shifted right by 14 leaves 1, and the signal is caught.
        const auto caught = std::stoull(status.substr(at + 8, 16), nullptr, 16);
        if ((caught >> (signal - 1) & 1U) != 0) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TempDir dir_;
  Service service_{dir_};
};

// Covers both outcomes. A row marked kServes must reach serving despite its file and then stop
// with status 0; one marked kFails must end with status 1 unprompted.
TEST_P(BrokenConfig, DefaultStartLogsItAndGoesOnAsBefore) {
  const BrokenFile& file = GetParam();
  ASSERT_TRUE(start({}));
  if (file.by_default == ByDefault::kFails) {
    EXPECT_EQ(service_.Wait(), 1);
  } else {
    ASSERT_TRUE(waitForStdout("Listening and serving")) << service_.Stderr();
    // Its port is in a namespace of its own, so the test cannot see it
    // listen; the service takes SIGTERM once it serves.
    ASSERT_TRUE(waitUntilCatching(SIGTERM)) << service_.Stderr();
    service_.Signal(SIGTERM);
    EXPECT_EQ(service_.Wait(), 0);
  }
  // The console until the log file is set up, the log file afterwards
  // when the case names one (the fallback's goes with the namespace).
  std::string logged = service_.Stderr() + service_.Log();
  EXPECT_THAT(logged, HasSubstr(file.default_message)) << logged;
}

// The same files that a default start tolerates are fatal here. The problem must be named on
// standard error, and nothing may have been announced as listening.
TEST_P(BrokenConfig, StrictStartEndsWithStatusOneNamingTheProblem) {
  const BrokenFile& file = GetParam();
  ASSERT_TRUE(start({"--strict_config"}));
  EXPECT_EQ(service_.Wait(), 1);
  std::string err = service_.Stderr();
  EXPECT_THAT(err, HasSubstr("level=error msg=\"SetUp error: invalid config file "));
  // The last line is the error itself, as for every failed set-up.
  EXPECT_THAT(err, HasSubstr("\ninvalid config file " + (dir_ / "c.yaml") + ": "));
  EXPECT_THAT(err, HasSubstr(file.problem));
  EXPECT_THAT(service_.Stdout(), Not(HasSubstr("Listening")));
}

// A check reports the path and the problem directly, without the "SetUp error" wording of a strict
// start, and keeps standard output empty.
TEST_P(BrokenConfig, CheckEndsWithStatusOneAndStartsNothing) {
  const BrokenFile& file = GetParam();
  ASSERT_TRUE(start({"--check_config"}));
  EXPECT_EQ(service_.Wait(), 1);
  std::string err = service_.Stderr();
  EXPECT_THAT(err, HasSubstr((dir_ / "c.yaml") + ": " + file.problem));
  EXPECT_THAT(err, Not(HasSubstr("SetUp error")));
  EXPECT_EQ(service_.Stdout(), "");
}

// Names each instance after its row instead of its index, so adding a row does not rename the
// others.
INSTANTIATE_TEST_SUITE_P(Files, BrokenConfig, ::testing::ValuesIn(brokenFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs no root or namespaces, unlike BrokenConfig: these tests only run --check_config, which
// ends without serving.
class CheckConfig : public ::testing::Test {
 protected:
  TempDir dir_;
  Service service_{dir_};
};

TEST_F(CheckConfig, SoundFileExitsZeroWithoutListeningOrLogging) {
  std::string path = service_.WriteConfig("[127.0.0.1, \"::1\"]");
  // No fake fping is supplied, as a check probes nothing.
  ASSERT_TRUE(service_.Start({"--config", path, "--check_config"}));
  EXPECT_EQ(service_.Wait(), 0);
  EXPECT_EQ(service_.Stdout(), path + ": configuration is sound\n");
  // The log directory would exist had the service opened its log, so its absence shows that the
  // check stopped short of that.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "log"));
}

// One run must report all six problems: a bad flag, two values of the wrong type, an unknown key,
// a bad size and a bad target. An error of one kind must not hide those of another.
TEST_F(CheckConfig, ListsEveryProblemOnALineOfItsOwn) {
  WriteFile(dir_ / "c.yaml",
            "port: abc\ninsecure: maybe\nfping_targets: [127.0.0.1, -x]\nlog:\n  levl: info\n"
            "  max_size: 10XB\n");
  ASSERT_TRUE(service_.Start({"--config", dir_ / "c.yaml", "--check_config", "--idle_timeout=0s"}));
  EXPECT_EQ(service_.Wait(), 1);
  const std::string c = dir_ / "c.yaml";
  std::string err = service_.Stderr();
  for (const std::string& line : {
           std::string("invalid --idle_timeout 0s: it must be positive\n"),
           c + ": yaml: line 1: cannot unmarshal !!str `abc` into int64\n",
           c + ": yaml: line 2: cannot unmarshal !!str `maybe` into bool\n",
           c + ": unknown configuration key \"log.levl\" (line 5)\n",
           c + ": log.max_size: unhandled size name: xb\n",
           c + ": fping_targets: invalid target \"-x\"\n",
       }) {
    EXPECT_THAT(err, HasSubstr(line));
  }
}

// A file that cannot be opened gives status 1 like a broken one, with the path and the system's
// reason in the message.
TEST_F(CheckConfig, MissingFileIsAProblem) {
  ASSERT_TRUE(service_.Start({"--config", dir_ / "none.yaml", "--check_config"}));
  EXPECT_EQ(service_.Wait(), 1);
  EXPECT_THAT(service_.Stderr(),
              HasSubstr(": open " + (dir_ / "none.yaml") + ": no such file or directory\n"));
}

}  // namespace
