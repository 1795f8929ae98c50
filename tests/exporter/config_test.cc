/*
 * Checks how YAML files turn into the exporter's two records, Config through LoadConfig and
 * DecodeConfig, and config::Settings through Unpack, and what is logged on the way. The fixture
 * writes a file into a temporary directory, a helper loads it repeatedly at different log
 * thresholds, and the test compares the whole record and the captured lines. Both records are laid
 * over the values they already hold, so the helpers must give every run a known starting record.
 * The last test decodes the example configuration with both loaders.
 */
#include "exporter/config.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logger/logger.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace exporter {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Runs `action` with the logger at `threshold` and returns the lines it logged.
std::vector<std::string> logged(std::string_view threshold, const std::function<void()>& action) {
  // The capture has to be in place before the action runs, and it is read only after the logger
  // has been handed on.
  auto capture = support::LogCapture::Start(threshold);
  action();
  // A fresh capture at info takes over, so neither this capture nor its threshold stays in force
  // for whatever is logged next.
  logger::Init(std::make_shared<support::LogCapture>(), "info");
  return capture->Lines();
}

// Checks that `lines` hold the messages, one per line, in order. The line
// format belongs to the logger, so only the message text is compared.
void expectMessages(const std::vector<std::string>& lines,
                    const std::vector<std::string>& messages) {
  // A fatal assertion leaves only this helper, and the calling test goes on. It also keeps the
  // loop from indexing past the end of the messages when more lines came than expected.
  ASSERT_EQ(lines.size(), messages.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr(messages[i]));
}

// Gives each test its own directory, with one file name for written contents, one name that is
// never created, and the directory itself as a path that opens but cannot be read as a file.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    // A fatal failure in SetUp keeps the test body from running. With an empty dir_ the paths
    // would be relative, and the files would land in the working directory.
    ASSERT_FALSE(dir_.empty());
  }

  // Every call overwrites the same file, so a path from an earlier call now leads to the new
  // contents. The temporary stream closes at the end of its statement, which puts the text on disk
  // before the path is returned.
  std::string write(const std::string& contents) {
    std::string path = (dir_ / "echolark.yaml").string();
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::string missing() const { return (dir_ / "absent.yaml").string(); }
  std::string directory() const { return dir_.string(); }

  support::TempDir tmp_;
  std::filesystem::path dir_;
};

// Loads `path` at thresholds warn, info and debug: what appears at each
// tells the level of every message without depending on the line format.
struct Logged {
  // The lists are cumulative, since a lower threshold lets the higher levels through too. A failed
  // parse gives one line in errors, and that line plus "Use default config" in infos.
  std::vector<std::string> errors, infos, debugs;
};
// Loads the file three times. The first two runs fill a scratch record; only the debug run touches
// the caller's config, which keeps whatever values it came with as the base.
Logged loadAtEachLevel(const std::string& path, Config& config) {
  Logged out;
  Config scratch;
  out.errors = logged("warn", [&] { LoadConfig(path, scratch); });
  // Without the reset the second run would start from what the first one assigned, as loading
  // leaves unmentioned values alone.
  scratch = Config();
  out.infos = logged("info", [&] { LoadConfig(path, scratch); });
  out.debugs = logged("debug", [&] { LoadConfig(path, config); });
  return out;
}

// One row of the table: a file's text, the changes it makes to a default Config, and the expected
// log. The error is given without the "Failed to parse config file: " prefix, which the test adds,
// and a row has room for a single warning.
struct LoadCase {
  const char* name;
  const char* yaml;
  std::function<void(Config&)> change;  // applied to the built-in record
  const char* error;                    // the decoder's error; empty on success
  const char* warning = "";             // logged before the outcome; empty for none
};

// An error does not mean that nothing was assigned. With "port: abc" and a valid address the port
// keeps its default and the address is taken; only a syntax error leaves the whole record alone.
// The port in the 64-bit row is 2^63, one more than the largest int64.
const LoadCase kLoadCases[] = {
    {"port only", "port: 9100\n", [](Config& c) { c.Port = 9100; }, ""},
    {"partial log section", "log:\n  level: info\n", [](Config& c) { c.Logging.Level = "info"; },
     ""},
    {"null log section", "log:\n",
     [](Config& c) {
       // A key that is present with a null value clears its section, whereas a key left out keeps
       // the defaults.
       c.Logging = {"", "", "", nanoseconds(0)};
     },
     ""},
    {"type error keeps other values", "port: abc\naddress: 0.0.0.0\n",
     [](Config& c) { c.Address = "0.0.0.0"; },
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int64"},
    {"one target", "fping_targets: [10.0.0.1]\n", [](Config& c) { c.FpingTargets = {"10.0.0.1"}; },
     ""},
    {"no targets", "fping_targets: []\n", [](Config& c) { c.FpingTargets.clear(); }, ""},
    {"targets with labels",
     "fping_targets:\n  - 10.0.0.1\n  - target: 10.0.0.2\n    labels: {site: ams, role: core}\n"
     "  - {target: 10.0.0.3, labels: {rack: 12, note: \"Zürich, 2. OG\"}}\n  - {target: "
     "10.0.0.4}\n",
     [](Config& c) {
       c.FpingTargets = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
       c.FpingTargetLabels = {{"10.0.0.2", {{"role", "core"}, {"site", "ams"}}},
                              {"10.0.0.3", {{"note", "Zürich, 2. OG"}, {"rack", "12"}}}};
     },
     ""},
    // Each fault loses only its own value; a target's entry goes only when
    // it has no target, or repeats one with other labels.
    {"faulty labelled entries",
     "fping_targets:\n"
     "  - {target: 10.0.0.1, labels: {site: ams}}\n"
     "  - {labels: {site: ams}}\n"
     "  - {target: 10.0.0.2, labels: {target: x, __meta: y, 1x: z, site-id: w, ok: v}}\n"
     "  - {target: 10.0.0.3, labels: {site: [ams]}}\n"
     "  - {target: 10.0.0.1, labels: {site: fra}}\n"
     "  - 10.0.0.1\n"
     "  - {target: 10.0.0.1, labels: {site: ams}}\n"
     "  - {target: 10.0.0.4, labels: [site]}\n",
     [](Config& c) {
       c.FpingTargets = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1", "10.0.0.4"};
       c.FpingTargetLabels = {{"10.0.0.1", {{"site", "ams"}}}, {"10.0.0.2", {{"ok", "v"}}}};
     },
     "yaml: unmarshal errors:\n"
     "  line 3: missing key \"target\" in exporter.FpingTarget\n"
     "  line 4: invalid label name \"target\": the exporter sets it to the target itself\n"
     "  line 4: invalid label name \"__meta\": names beginning with \"__\" are Prometheus's own\n"
     "  line 4: invalid label name \"1x\": it must match [a-zA-Z_][a-zA-Z0-9_]*\n"
     "  line 4: invalid label name \"site-id\": it must match [a-zA-Z_][a-zA-Z0-9_]*\n"
     "  line 5: cannot unmarshal !!seq into string\n"
     "  line 9: cannot unmarshal !!seq into map[string]string\n"
     "  line 6: target \"10.0.0.1\" is given on line 2 with other labels\n"
     "  line 7: target \"10.0.0.1\" is given on line 2 with other labels"},
    {"misspelt key of an entry", "fping_targets: [{target: 10.0.0.1, lables: {site: ams}}]\n",
     [](Config& c) { c.FpingTargets = {"10.0.0.1"}; }, "",
     "Ignoring unknown configuration key \"fping_targets.lables\" (line 1)"},
    {"plain targets drop the labels of the list before",
     "fping_targets: [{target: 10.0.0.1, labels: {site: ams}}]\nfping_targets: [10.0.0.1]\n",
     [](Config& c) { c.FpingTargets = {"10.0.0.1"}; }, ""},
    {"exporter metrics", "exporter_metrics: yes\n", [](Config& c) { c.ExporterMetrics = true; },
     ""},
    {"max_age nanoseconds", "log: {max_age: 3600}\n",
     [](Config& c) { c.Logging.MaxAge = nanoseconds(3600); }, ""},
    {"max_age day", "log: {max_age: 24h}\n", [](Config& c) { c.Logging.MaxAge = hours(24); }, ""},
    {"max_age fraction", "log: {max_age: 1.5h}\n",
     [](Config& c) { c.Logging.MaxAge = minutes(90); }, ""},
    {"wrong case ignored", "metricspath: /x\n", [](Config&) {}, "",
     "Ignoring unknown configuration key \"metricspath\" (line 1)"},
    {"exact case", "metricsPath: /x\n", [](Config& c) { c.MetricsPath = "/x"; }, ""},
    {"repeated key", "port: 1\nport: 2\n", [](Config& c) { c.Port = 2; }, ""},
    {"empty file", "", [](Config&) {}, ""},
    {"null document", "---\n",
     [](Config& c) {
       // Null clears the whole record, unlike the empty file above, which changes nothing. Members
       // that the braces do not reach take their own defaults, so the following four are set to
       // zero by name.
       c = {{"", "", "", nanoseconds(0)}, "", 0, "", {}, {}, 0, "", 0};
       c.FpingCount = 0;
       c.FpingMinInterval = nanoseconds(0);
       c.FpingMaxRuns = 0;
       c.FpingBudget = nanoseconds(0);
     },
     ""},
    {"unknown key", "foo: bar\nscrape_uri: http://x\ninsecure: maybe\n", [](Config&) {}, "",
     "Ignoring unknown configuration key \"foo\" (line 1)"},
    {"port beyond 64 bits", "port: 9223372036854775808\n", [](Config&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9223372...` into int64"},
    {"runs, probe path and probe limit",
     "fping_targets_per_run: 250\nprobe_path: /probe\nprobe_max_targets: 20\n",
     [](Config& c) {
       c.FpingTargetsPerRun = 250;
       c.ProbePath = "/probe";
       c.ProbeMaxTargets = 20;
     },
     ""},
    {"runs and probe limit must be whole numbers from zero",
     "fping_targets_per_run: -3\nprobe_max_targets: 2.5\nport: 9100\n",
     [](Config& c) { c.Port = 9100; },
     "yaml: unmarshal errors:\n"
     "  line 1: cannot unmarshal !!int `-3` into uint\n"
     "  line 2: cannot unmarshal !!float `2.5` into uint"},
    {"syntax error assigns nothing", "port: 9100\nfping_targets: [a\n", [](Config&) {},
     "yaml: line 3: did not find expected ',' or ']'"},
    {"wrong shapes", "log: [a]\nfping_targets: 127.0.0.1\naddress: {a: b}\n", [](Config&) {},
     "yaml: unmarshal errors:\n"
     "  line 1: cannot unmarshal !!seq into logger.Config\n"
     "  line 2: cannot unmarshal !!str `127.0.0.1` into []string\n"
     "  line 3: cannot unmarshal !!map into string"},
};

// Runs each row through a real file and compares the complete record, so a value changed by
// mistake shows up as well as one that was not set.
TEST_F(ConfigFileTest, LoadConfigLaysFileOverDefaultsAndLogsOutcome) {
  for (const auto& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    std::string path = write(c.yaml);
    Config got;
    Logged log = loadAtEachLevel(path, got);
    Config want;
    c.change(want);
    EXPECT_EQ(got, want);
    std::vector<std::string> errors, infos;
    if (*c.error == '\0') {
      // Success is reported at info only, and the warn list stays empty.
      infos = {"Loaded config file from: " + path, "CommonConfig file loaded"};
    } else {
      errors = {std::string("Failed to parse config file: ") + c.error};
      infos = {errors[0], "Use default config"};
    }
    // The warning passes every threshold and is logged before the outcome, so it goes to the front
    // of both lists.
    if (*c.warning != '\0') {
      errors.insert(errors.begin(), c.warning);
      infos.insert(infos.begin(), c.warning);
    }
    expectMessages(log.errors, errors);
    expectMessages(log.infos, infos);
    // Comparing the debug run with the info list shows that nothing is logged at debug level
    // alone.
    expectMessages(log.debugs, infos);
  }
}

// An unreadable file leaves the defaults untouched. The failure itself passes the warn threshold,
// while the note about using defaults appears only from info down.
TEST_F(ConfigFileTest, LoadConfigKeepsDefaultsWhenFileUnreadable) {
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {missing(), "open " + missing() + ": no such file or directory"},
      {directory(), "read " + directory() + ": is a directory"},
      // An endless file is cut at the bound instead of filling memory.
      {"/dev/zero", "read /dev/zero: file larger than 8 MiB"},
  };
  for (const auto& c : cases) {
    Config got;
    Logged log = loadAtEachLevel(c.path, got);
    EXPECT_EQ(got, Config());
    expectMessages(log.errors, {"Failed to read config file: " + c.error});
    expectMessages(log.infos, {"Failed to read config file: " + c.error, "Use default config"});
  }
}

// Loading starts from the record passed in, not from the built-in defaults: the port goes from 1
// to 2, and the address set beforehand survives.
TEST_F(ConfigFileTest, LoadConfigOverCurrentValues) {
  Config config;
  config.Port = 1;
  config.Address = "0.0.0.0";
  logged("warn", [&] { LoadConfig(write("port: 2\n"), config); });
  EXPECT_EQ(config.Port, 2);
  EXPECT_EQ(config.Address, "0.0.0.0");
}

TEST_F(ConfigFileTest, UnknownKeysAreThoseNeitherRecordBinds) {
  Config config;
  std::vector<yaml::UnknownKey> unknown;
  ASSERT_TRUE(
      DecodeConfig("foo: bar\nscrape_uri: http://x\nmetricspath: /x\ninsecure: no\n"
                   "log:\n  levl: info\n  level: info\n",
                   config, unknown));
  EXPECT_EQ(unknown,
            (std::vector<yaml::UnknownKey>{{"foo", 1}, {"metricspath", 3}, {"log.levl", 6}}));
  EXPECT_EQ(config.Logging.Level, "info");
  EXPECT_EQ(UnknownKeyText(unknown[2]), "unknown configuration key \"log.levl\" (line 6)");

  std::string path = write("fping_target: [a]\n");
  auto warnings = logged("warn", [&] { LoadConfig(path, config); });
  EXPECT_THAT(warnings, ::testing::ElementsAre(::testing::HasSubstr(
                            "Ignoring unknown configuration key \"fping_target\" (line 1)")));
}

// Settings and status come from the debug run, errors from the separate warn run before it.
struct UnpackResult {
  config::Settings settings;
  utils::Status status;
  std::vector<std::string> errors, debugs;
};

// Both runs begin with a copy of the same starting settings, so the second does not build on the
// first.
UnpackResult unpackAtEachLevel(const std::string& path, const config::Settings& start) {
  UnpackResult out;
  config::Settings scratch = start;
  out.errors = logged("warn", [&] { (void)Unpack(path, scratch); });
  out.settings = start;
  out.debugs = logged("debug", [&] { out.status = Unpack(path, out.settings); });
  return out;
}

// Each case starts from {"start", true}, values that differ from the cleared ones. That separates
// a null document, which succeeds and gives {"", false}, from an empty or comment-only file, which
// reports EOF and changes nothing. Keys of the other record, such as a malformed port, cause no
// error here.
TEST_F(ConfigFileTest, UnpackDecodesFirstDocument) {
  static const struct {
    const char* yaml;
    config::Settings want;
    const char* error;
  } cases[] = {
      {"scrape_uri: http://127.0.0.1:9/x\ninsecure: yes\n", {"http://127.0.0.1:9/x", true}, ""},
      {"insecure: maybe\nscrape_uri: u\n",
       {"u", true},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `maybe` into bool"},
      {"port: abc\nlog: 1\n", {"start", true}, ""},
      {"---\n", {"", false}, ""},
      {"scrape_uri: a\n---\nscrape_uri: b\n", {"a", true}, ""},
      {"", {"start", true}, "EOF"},
      {"# comments only\n", {"start", true}, "EOF"},
      {"scrape_uri: a\ninsecure: [\n",
       {"start", true},
       "yaml: line 3: did not find expected node content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto got = unpackAtEachLevel(write(c.yaml), {"start", true});
    EXPECT_EQ(got.settings, c.want);
    if (*c.error == '\0') {
      EXPECT_TRUE(got.status);
    } else {
      // Fatal, because the next line reads the error that only a failed status is expected to
      // carry.
      ASSERT_FALSE(got.status);
      EXPECT_EQ(got.status.error().message(), c.error);
    }
    // Decoding failures are the caller's to log.
    expectMessages(got.debugs, {});
  }
}

// For Unpack a missing file counts as success with the settings unchanged, and only the log tells
// of it; LoadConfig logs the same situation as a failure to read.
TEST_F(ConfigFileTest, UnpackToleratesMissingFile) {
  auto got = unpackAtEachLevel(missing(), {"start", true});
  EXPECT_TRUE(got.status);
  EXPECT_EQ(got.settings, (config::Settings{"start", true}));
  expectMessages(got.errors, {missing() + " file not found"});
  expectMessages(got.debugs, {missing() + " file not found", "Use default config"});
}

TEST_F(ConfigFileTest, UnpackReportsFileThatCannotBeOpened) {
  // A socket exists for stat yet refuses open, even for root.
  std::string path = (dir_ / "sock").string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The strict comparison leaves room for the terminating zero. The copy below does not add one,
  // but the address was zeroed when it was declared.
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  path.copy(addr.sun_path, path.size());
  // Binding is what creates the socket file at this path.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  auto got = unpackAtEachLevel(path, {"start", true});
  ::close(fd);
  std::string error = "open " + path + ": no such device or address";
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().message(), error);
  EXPECT_EQ(got.settings, (config::Settings{"start", true}));
  // A failure to open is both logged and returned, unlike a decoding failure, which is only
  // returned.
  expectMessages(got.debugs, {"Failed to open config file: " + error});
}

// A directory can be opened, and the failure comes with the first read. It therefore surfaces
// through the YAML reader with the "yaml: input error" prefix instead of as an open error.
TEST_F(ConfigFileTest, UnpackReportsReadFailure) {
  auto got = unpackAtEachLevel(directory(), {"start", true});
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().message(),
            "yaml: input error: read " + directory() + ": is a directory");
  EXPECT_EQ(got.settings, (config::Settings{"start", true}));

  // A comment the parser would read to its end goes past the bound first.
  std::string large = write("# " + std::string(9 << 20, 'x') + "\n");
  // The file holds a little over 9 MiB (9 << 20 is 9437184 bytes), against a bound of 8 MiB
  // (8388608).
  got = unpackAtEachLevel(large, {"start", true});
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().message(),
            "yaml: input error: read " + large + ": file larger than 8 MiB");
  EXPECT_EQ(got.settings, (config::Settings{"start", true}));
}

// Keeps the example in step with the code: an unknown key or a bad value in it would log a line at
// warn and fail the empty comparison. Its targets are the two loopback addresses, so running it as
// it stands probes no other host.
TEST(ExampleConfig, DecodesCleanlyAndProbesOnlyLoopback) {
  std::string path = std::string(ECHOLARK_TESTDATA) + "/../../examples/echolark.yaml";
  Config config;
  auto lines = logged("warn", [&] { LoadConfig(path, config); });
  expectMessages(lines, {});
  EXPECT_EQ(config.FpingTargets, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(config.FpingTargetsPerRun, 0);
  EXPECT_EQ(config.ProbePath, "/probe");
  EXPECT_EQ(config.ProbeMaxTargets, 100);
  EXPECT_TRUE(config.ExporterMetrics);
  EXPECT_TRUE(config.SelfTest);
  config::Settings settings;
  // A missing file would pass this check too; it is the empty log from LoadConfig above that shows
  // the file was found.
  EXPECT_TRUE(Unpack(path, settings));
}

}  // namespace
}  // namespace exporter
