// The running binary telling about itself: fping's endings in the log, and its own metrics.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_fping.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/run_tool.h"
#include "support/service.h"
#include "support/temp_dir.h"

namespace {

using namespace support;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kTargets = "[127.0.0.1, 127.0.0.2, 127.0.0.3]";

// A fake fping that ends as the file "mode" beside it says.
constexpr const char* kModalFping = R"sh(shift 3
case "$(cat "$(dirname "$0")/mode" 2>/dev/null)" in
unreachable) echo "$1 : 0.10 0.20 0.30" >&2; shift
             for t in "$@"; do echo "$t : - - -" >&2; done; exit 1 ;;
unresolved)  echo "$1: Name or service not known" >&2; shift
             for t in "$@"; do echo "$t : 0.10 0.20 0.30" >&2; done; exit 2 ;;
arguments)   echo "fping: invalid option -- 'C'" >&2; exit 3 ;;
sockets)     echo "fping: can't create socket (must run as root?)" >&2; exit 4 ;;
signal)      echo "$1 : 0.10 0.20 0.30" >&2; kill -TERM $$ ;;
leftout)     echo "$1 : 0.10 0.20 0.30" >&2; echo "$2 : 0.10 - 0.30" >&2; exit 0 ;;
silent)      exit 0 ;;
interrupt)   trap 'for t in "$@"; do echo "$t : 0.10" >&2; done; exit 0' INT
             sleep 30 & wait ;;
*)           for t in "$@"; do echo "$t : 0.10 0.20 0.30" >&2; done; exit 0 ;;
esac
)sh";

// Returns the value of `series` (its name and labels as written) in the
// text answer `body`, or nothing when it has none.
std::optional<double> valueOf(const std::string& body, const std::string& series) {
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(series + " "))
      return std::strtod(line.c_str() + series.size() + 1, nullptr);
  }
  return std::nullopt;
}

std::string runs(const std::string& outcome) {
  return "echolark_fping_runs_total{outcome=\"" + outcome + "\"}";
}

// Returns field `number` (from 1, as proc(5) counts) of /proc/<pid>/stat.
std::string statField(pid_t pid, std::size_t number) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (std::size_t i = 3; i <= number; ++i) fields >> field;
  return field;
}

class ExporterMetrics : public ::testing::Test {
 protected:
  void SetUp() override { WriteFakeFping(dir_ / "bin", kModalFping); }

  // Writes the configuration on the service's port, `extra` after the
  // targets and the log section.
  void write(const std::string& extra) {
    WriteFile(dir_ / "c.yaml", "address: 127.0.0.1\nport: " + std::to_string(port_) +
                                   "\nfping_targets: " + kTargets +
                                   "\nprobe_path: /probe\nlog:\n  level: debug\n  log_path: " +
                                   (dir_ / "log/echolark.log") + "\n" + extra);
  }

  // Starts under the strict rules, which know every key.
  void start(const std::string& extra = "exporter_metrics: true\n") {
    write(extra);
    service_.set_port(port_);
    ASSERT_TRUE(service_.Start({"--config", dir_ / "c.yaml", "--strict_config", "--enable_reload"},
                               dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }

  void mode(const std::string& name) { WriteFile(dir_ / "bin/mode", name); }

  // Returns what the log gained since the last call.
  std::string newLog() {
    std::string log = service_.Log();
    std::string gained = log.substr(std::min(seen_, log.size()));
    seen_ = log.size();
    return gained;
  }

  void TearDown() override {
    service_.Signal(SIGTERM);
    EXPECT_EQ(service_.Wait(), 0);
  }

  TempDir dir_;
  Service service_{dir_};
  int port_ = FreePort();
  std::size_t seen_ = 0;
};

TEST_F(ExporterMetrics, TellsEveryEndingApartInTheLogAndTheCounters) {
  static const struct {
    const char* mode;
    const char* level;    // of the line logged, null for none
    const char* message;  // the whole message logged
    const char* outcome;
    double success;
    double answered;
  } cases[] = {
      {"ok", nullptr, "", "ok", 1, 3},
      {"unreachable", "[DEBUG]",
       "fping exit with non-zero status (expected when some hosts are unreachable): exit status 1",
       "unreachable", 1, 1},
      {"unresolved", "[WARNING]",
       "fping printed no result for 1 targets, left out of the answer: 127.0.0.1 (exit status 2, "
       "3 targets)",
       "unresolved", 0, 2},
      // Its run ended well, but the scrape lacks a target.
      {"leftout", nullptr, "", "ok", 0, 2},
      {"arguments", "[ERROR]",
       "fping refused its arguments: this fping does not take -C 3 -q, or a target is malformed "
       "(exit status 3, 3 targets)",
       "failed", 0, 0},
      {"sockets", "[ERROR]",
       "fping could not open its sockets; does the service hold CAP_NET_RAW? (exit status 4, 3 "
       "targets)",
       "failed", 0, 0},
      {"signal", "[ERROR]",
       "fping was ended by a signal echolark did not send: it crashed or something else killed "
       "it, so its results are incomplete (signal: Terminated, 3 targets)",
       "failed", 0, 1},
      {"silent", "[ERROR]",
       "fping printed no result line: nothing was measured (exit status 0, 3 targets)", "failed", 0,
       0},
  };
  start();
  std::map<std::string, double> counted;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    mode(c.mode);
    auto reply = Get(port_, "/metrics");
    EXPECT_EQ(reply.status, 200);
    ++counted[c.outcome];
    for (const char* outcome : {"ok", "unreachable", "unresolved", "failed", "cut", "cancelled"}) {
      EXPECT_EQ(valueOf(reply.body, runs(outcome)), counted[outcome]) << outcome;
    }
    EXPECT_EQ(valueOf(reply.body, "echolark_probe_success"), c.success);
    EXPECT_EQ(valueOf(reply.body, "echolark_probe_targets"), 3);
    EXPECT_EQ(valueOf(reply.body, "echolark_probe_targets_answered"), c.answered);
    EXPECT_EQ(valueOf(reply.body, "echolark_probe_cut"), 0);
    EXPECT_GT(valueOf(reply.body, "echolark_probe_duration_seconds").value_or(0), 0);

    const std::string log = newLog();
    EXPECT_THAT(log, Not(HasSubstr("Error running fping")));
    if (c.level == nullptr) {
      EXPECT_THAT(log, Not(HasSubstr("[WARNING]")));
      EXPECT_THAT(log, Not(HasSubstr("[ERROR]")));
      continue;
    }
    std::istringstream lines(log);
    std::vector<std::string> logged;
    for (std::string line; std::getline(lines, line);) {
      if (line.ends_with(std::string("]:  ") + c.message)) logged.push_back(line);
    }
    ASSERT_EQ(logged.size(), 1u) << log;
    EXPECT_THAT(logged[0], ::testing::StartsWith(std::string(c.level) + " "));
  }
}

TEST_F(ExporterMetrics, MarksACutScrapeAndCountsItsRun) {
  start();
  mode("interrupt");
  auto reply = Get(port_, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: 2"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(reply.body, HasSubstr("fping_sent_count{target=\"127.0.0.1\"} 1\n"));
  EXPECT_EQ(valueOf(reply.body, "echolark_probe_cut"), 1);
  EXPECT_EQ(valueOf(reply.body, "echolark_probe_success"), 0);
  EXPECT_EQ(valueOf(reply.body, "echolark_probe_targets_answered"), 3);
  EXPECT_EQ(valueOf(reply.body, runs("cut")), 1);
  EXPECT_THAT(service_.Log(), Not(HasSubstr("[ERROR]")));
}

TEST_F(ExporterMetrics, ProcessMetricsAgreeWithProc) {
  start();
  auto reply = Get(port_, "/metrics");
  ASSERT_EQ(reply.status, 200);
  const pid_t pid = service_.pid();
  ASSERT_GT(pid, 0);
  const std::string proc = "/proc/" + std::to_string(pid);

  std::istringstream limits(ReadFile(proc + "/limits"));
  std::string soft;
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max open files")) {
      std::istringstream(line.substr(std::string("Max open files").size())) >> soft;
    }
  }
  EXPECT_EQ(valueOf(reply.body, "process_max_fds"), std::stod(soft));

  // The service holds the same descriptors between scrapes, give or take
  // the connection and the reading of its own list.
  double open = 0;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    (void)entry;
    ++open;
  }
  EXPECT_NEAR(valueOf(reply.body, "process_open_fds").value_or(0), open, 3);

  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::istringstream boot(ReadFile("/proc/stat"));
  double btime = 0;
  for (std::string word; boot >> word;) {
    if (word == "btime") boot >> btime;
  }
  const double started = btime + std::stod(statField(pid, 22)) / ticks;
  EXPECT_NEAR(valueOf(reply.body, "process_start_time_seconds").value_or(0), started, 1);

  const double cpu = (std::stod(statField(pid, 14)) + std::stod(statField(pid, 15))) / ticks;
  EXPECT_LE(valueOf(reply.body, "process_cpu_seconds_total").value_or(-1), cpu);
  EXPECT_GE(valueOf(reply.body, "process_cpu_seconds_total").value_or(-1), 0);
  // Memory moves a little from the scrape to the reading here.
  const double resident = std::stod(statField(pid, 24)) * static_cast<double>(::getpagesize());
  EXPECT_NEAR(valueOf(reply.body, "process_resident_memory_bytes").value_or(0), resident,
              resident / 4);
  const double address_space = std::stod(statField(pid, 23));
  EXPECT_NEAR(valueOf(reply.body, "process_virtual_memory_bytes").value_or(0), address_space,
              address_space / 4);
}

TEST_F(ExporterMetrics, NamesTheBuildAndPassesPromtool) {
  start();
  auto reply = Get(port_, "/metrics");
  ASSERT_EQ(reply.status, 200);
  std::smatch version;
  const std::string err = service_.Stderr();
  ASSERT_TRUE(std::regex_search(err, version, std::regex("echolark version: ([^\\\\\"]+)")));
  EXPECT_THAT(reply.body,
              ::testing::ContainsRegex("\necholark_build_info\\{revision=\"([0-9a-f]+|unknown)\","
                                       "version=\"" +
                                       version[1].str() + "\"\\} 1\n"));

  if (!HaveTool("promtool")) GTEST_SKIP() << "promtool is not installed";
  auto lint = RunTool({"promtool", "check", "metrics"}, reply.body);
  // Only the five gauges' names, which predate these rules and stay, draw
  // a remark; nothing else may.
  std::istringstream remarks(lint.out + lint.err);
  for (std::string line; std::getline(remarks, line);) {
    EXPECT_THAT(line, ::testing::MatchesRegex(
                          "fping_(sent|lost|rtt)_(count|sum) non-histogram and non-summary "
                          "metrics should not have \"_(count|sum)\" suffix"));
  }
  EXPECT_NE(lint.status, -1);
}

TEST_F(ExporterMetrics, TheProbePathAnswersItsOwnScrape) {
  start();
  auto probe = Get(port_, "/probe?target=127.0.0.1&target=127.0.0.2");
  ASSERT_EQ(probe.status, 200);
  EXPECT_EQ(valueOf(probe.body, "echolark_probe_targets"), 2);
  EXPECT_EQ(valueOf(probe.body, "echolark_probe_targets_answered"), 2);
  EXPECT_EQ(valueOf(probe.body, "echolark_probe_success"), 1);
  for (const char* other : {"echolark_build_info", "echolark_fping_runs_total", "process_",
                            "echolark_config_last_reload"}) {
    EXPECT_THAT(probe.body, Not(HasSubstr(other)));
  }
  mode("sockets");
  probe = Get(port_, "/probe?target=127.0.0.1");
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(valueOf(probe.body, "echolark_probe_success"), 0);
  // The probes' runs count among the exporter's.
  auto metrics = Get(port_, "/metrics");
  EXPECT_EQ(valueOf(metrics.body, runs("ok")), 1);
  EXPECT_EQ(valueOf(metrics.body, runs("failed")), 2);
}

TEST_F(ExporterMetrics, ReloadsAreRecordedAndTurnThemOnAndOff) {
  const double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  start();
  auto first = Get(port_, "/metrics");
  EXPECT_EQ(valueOf(first.body, "echolark_config_last_reload_successful"), 1);
  const double loaded =
      valueOf(first.body, "echolark_config_last_reload_success_timestamp_seconds").value_or(0);
  EXPECT_NEAR(loaded, before, 5);

  write("exporter_metrics: maybe\n");
  EXPECT_EQ(Request(port_, "POST", "/-/reload").status, 500);
  auto failed = Get(port_, "/metrics");
  EXPECT_EQ(valueOf(failed.body, "echolark_config_last_reload_successful"), 0);
  EXPECT_EQ(valueOf(failed.body, "echolark_config_last_reload_success_timestamp_seconds"), loaded);

  write("exporter_metrics: false\n");
  EXPECT_EQ(Request(port_, "POST", "/-/reload").status, 200);
  auto off = Get(port_, "/metrics");
  EXPECT_THAT(off.body, Not(HasSubstr("echolark_")));
  EXPECT_THAT(off.body, Not(HasSubstr("process_")));
  EXPECT_THAT(off.body, HasSubstr("fping_sent_count{target=\"127.0.0.1\"} 3\n"));
  EXPECT_THAT(service_.Log(), HasSubstr("exporter_metrics false changed"));

  write("exporter_metrics: true\n");
  EXPECT_EQ(Request(port_, "POST", "/-/reload").status, 200);
  auto on = Get(port_, "/metrics");
  EXPECT_EQ(valueOf(on.body, "echolark_config_last_reload_successful"), 1);
  EXPECT_GT(valueOf(on.body, "echolark_config_last_reload_success_timestamp_seconds").value_or(0),
            loaded);
}

}  // namespace
