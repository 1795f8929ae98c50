// The running binary: targets with labels of their own, in every answer form, and their faults.
#include <signal.h>

#include <string>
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
using ::testing::Not;

// Answers every target with three latencies whose average is exact.
constexpr const char* kEvenFping =
    "shift 3\nfor t in \"$@\"; do echo \"$t : 0.50 0.50 0.50\" >&2; done\n";

// A plain target, one with two labels in flow form and one in block form
// whose values need escaping.
constexpr const char* kLabelledTargets =
    "\n"
    "  - 127.0.0.1\n"
    "  - {target: 127.0.0.2, labels: {site: ams, role: core}}\n"
    "  - target: \"::1\"\n"
    "    labels:\n"
    "      site: 'fra \"b\\c\"'\n"
    "      note: \"two\\nlines\"\n";

// Each test calls StartWith once before its first request. TearDown then stops the service, so
// every test here also checks a clean exit.
class Labels : public ::testing::Test {
 protected:
  void StartWith(const std::string& targets, const std::string& extra = "",
                 std::vector<std::string> args = {}) {
    WriteFakeFping(dir_ / "bin", kEvenFping);
    config_ = service_.WriteConfig(targets, extra);
    // The config path goes in front of the caller's flags, so {"--enable_reload"} becomes
    // --config, the path, --enable_reload.
    args.insert(args.begin(), {"--config", config_});
    ASSERT_TRUE(service_.Start(args, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }
  void TearDown() override {
    service_.Signal(SIGTERM);
    EXPECT_EQ(service_.Wait(), 0);
  }

  // service_ is built from dir_, so dir_ must be declared first. Destruction runs the other way
  // round, so the directory outlives the service.
  TempDir dir_;
  Service service_{dir_};
  // Kept after the start so that a test can rewrite the file and ask for a reload.
  std::string config_;
};

// The series of one family, as the text format orders them: label sets
// compared pair by pair, so the plain target comes last here.
std::string textFamily(const std::string& name, const std::string& help, const std::string& value) {
  return "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n" + name +
         "{note=\"two\\nlines\",site=\"fra \\\"b\\\\c\\\"\",target=\"::1\"} " + value + "\n" +
         name + "{role=\"core\",site=\"ams\",target=\"127.0.0.2\"} " + value + "\n" + name +
         "{target=\"127.0.0.1\"} " + value + "\n";
}

TEST_F(Labels, TextCarriesEachTargetsLabelsBesideTarget) {
  StartWith(kLabelledTargets);
  auto r = Get(service_.port(), "/metrics");
  ASSERT_EQ(r.status, 200);
  // The whole body is compared, so an extra family or a changed order fails too. Three replies of
  // 0.50 give a count of 3, a sum of 1.5, an average of 1.5 / 3 = 0.5 and no loss.
  EXPECT_EQ(r.body, textFamily("fping_lost_count", "Number of lost probes", "0") +
                        textFamily("fping_rtt", "Average of measured latencies", "0.5") +
                        textFamily("fping_rtt_count",
                                   "Number of measured latencies (successful probes)", "3") +
                        textFamily("fping_rtt_sum", "Sum of measured latencies", "1.5") +
                        textFamily("fping_sent_count", "Number of sent probes", "3"));
  // fping sees the targets alone, in their order.
  EXPECT_THAT(service_.Log(), HasSubstr("Updated fping targets: [127.0.0.1 127.0.0.2 ::1]"));
  // OpenMetrics is answered in the text format, labels and all.
  auto om =
      Get(service_.port(), "/metrics", {"Accept: application/openmetrics-text;version=1.0.0"});
  EXPECT_EQ(om.body, r.body);
}

TEST_F(Labels, ProtobufCarriesEachTargetsLabels) {
  StartWith(kLabelledTargets);
  auto r = Get(service_.port(), "/metrics",
               {"Accept: application/vnd.google.protobuf;"
                "proto=io.prometheus.client.MetricFamily;encoding=compact-text"});
  ASSERT_EQ(r.status, 200);
  // A family takes one line in this form, and the line feeds at both ends pin the match to that
  // whole line. Labels are sorted by name with target among them, and the series keep the order of
  // the text format.
  EXPECT_THAT(r.body,
              HasSubstr("\nname: \"fping_rtt\" help: \"Average of measured latencies\" type: GAUGE "
                        "metric { label { name: \"note\" value: \"two\\nlines\" } "
                        "label { name: \"site\" value: \"fra \\\"b\\\\c\\\"\" } "
                        "label { name: \"target\" value: \"::1\" } gauge { value: 0.5 } } "
                        "metric { label { name: \"role\" value: \"core\" } "
                        "label { name: \"site\" value: \"ams\" } "
                        "label { name: \"target\" value: \"127.0.0.2\" } gauge { value: 0.5 } } "
                        "metric { label { name: \"target\" value: \"127.0.0.1\" } "
                        "gauge { value: 0.5 } }\n"))
      << r.body;
}

TEST_F(Labels, TheProbePathLabelsItsTargetsByTargetAlone) {
  StartWith(kLabelledTargets, "probe_path: /probe\n");
  auto r = Get(service_.port(), "/probe?target=127.0.0.2");
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr("\nfping_rtt{target=\"127.0.0.2\"} 0.5\n"));
  EXPECT_THAT(r.body, Not(HasSubstr("site=")));
}

// A lenient start logs each faulty entry with its line and probes what fits.
TEST_F(Labels, FaultyEntriesAreLoggedWithTheirLinesAndTheRestApplies) {
  StartWith(
      "\n"
      "  - {target: 127.0.0.1, labels: {site: ams, __x: y}}\n"
      "  - {labels: {site: fra}}\n"
      "  - {target: 127.0.0.1, labels: {site: fra}}\n"
      "  - {target: 127.0.0.2, labels: {role: [core]}}\n");
  auto r = Get(service_.port(), "/metrics");
  // The first entry loses its bad label __x and keeps site. The last one loses role, whose value
  // is a list, and is still probed without labels.
  EXPECT_THAT(r.body, HasSubstr("\nfping_rtt{site=\"ams\",target=\"127.0.0.1\"} 0.5\n"));
  EXPECT_THAT(r.body, HasSubstr("\nfping_rtt{target=\"127.0.0.2\"} 0.5\n"));
  EXPECT_THAT(r.body, Not(HasSubstr("fra")));
  // Logged on the console: the log file is set up after the file is read.
  EXPECT_THAT(service_.Stderr(),
              HasSubstr("Failed to parse config file: yaml: unmarshal errors:\\n"
                        "  line 4: invalid label name \\\"__x\\\": names beginning with "
                        "\\\"__\\\" are Prometheus's own\\n"
                        "  line 5: missing key \\\"target\\\" in exporter.FpingTarget\\n"
                        "  line 7: cannot unmarshal !!seq into string\\n"
                        "  line 6: target \\\"127.0.0.1\\\" is given on line 4 with other labels"))
      << service_.Stderr();
  EXPECT_THAT(service_.Log(), HasSubstr("Updated fping targets: [127.0.0.1 127.0.0.2]"));
}

TEST_F(Labels, AReloadAppliesChangedLabelsToTheNextScrapeOrRefusesBadOnes) {
  StartWith("[{target: 127.0.0.1, labels: {site: ams}}]", "", {"--enable_reload"});
  EXPECT_THAT(Get(service_.port(), "/metrics").body,
              HasSubstr("\nfping_rtt{site=\"ams\",target=\"127.0.0.1\"} 0.5\n"));

  std::string file = ReadFile(config_);
  // Each rewrite starts from the original text in `file`, not from the file on disk, so the second
  // call still finds {site: ams}. If `from` were absent, find would give npos and replace would
  // throw.
  auto rewrite = [&](const std::string& from, const std::string& to) {
    std::string next = file;
    next.replace(next.find(from), from.size(), to);
    WriteFile(config_, next);
  };
  rewrite("{site: ams}", "{site: fra, rack: r1}");
  ASSERT_EQ(Request(service_.port(), "POST", "/-/reload").status, 200);
  EXPECT_THAT(Get(service_.port(), "/metrics").body,
              HasSubstr("\nfping_rtt{rack=\"r1\",site=\"fra\",target=\"127.0.0.1\"} 0.5\n"));
  EXPECT_THAT(service_.Log(), HasSubstr(": fping_targets (1 targets) changed"));

  // This differs from the applied labels just in the name 0rack, which begins with a digit. A
  // reload is stricter than a start: it refuses the whole file instead of dropping the one label.
  rewrite("{site: ams}", "{site: fra, 0rack: r1}");
  auto refused = Request(service_.port(), "POST", "/-/reload");
  EXPECT_EQ(refused.status, 500);
  EXPECT_THAT(refused.body, HasSubstr("line 3: invalid label name \"0rack\""));
  // The labels of the last good reload are still served after the refusal.
  EXPECT_THAT(Get(service_.port(), "/metrics").body,
              HasSubstr("\nfping_rtt{rack=\"r1\",site=\"fra\",target=\"127.0.0.1\"} 0.5\n"));
}

}  // namespace
