#include "metrics/fping_collector.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exporter/registry.h"
#include "metrics/fping_run.h"
#include "support/fake_fping.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "utils/context.h"

namespace metrics {
namespace {

using support::FakeFping;
using support::LogCapture;

// Keeps every sample sent to it.
class RecordingSink : public prom::SampleSink {
 public:
  explicit RecordingSink(const utils::Context* context = nullptr) : SampleSink(context) {}
  void Send(prom::Sample sample) override { samples.push_back(std::move(sample)); }

  // Returns the values by (metric name, target label).
  std::map<std::pair<std::string, std::string>, double> Values() const {
    std::map<std::pair<std::string, std::string>, double> values;
    for (const auto& sample : samples) {
      // A later sample with the same name and target replaces the earlier one. Duplicates are thus
      // invisible in the map, which is why tests also compare the number of samples.
      values[{sample.desc->fq_name, sample.label_values.at(0)}] = sample.value;
    }
    return values;
  }

  std::vector<prom::Sample> samples;
};

TEST(NewFpingCollector, HoldsTheFiveGauges) {
  auto collector = NewFpingCollector({"router1"});
  static const struct {
    const baseMetrics& (FpingCollector::*gauge)() const;
    const char* name;
    const char* help;
  } cases[] = {
      {&FpingCollector::sentCount, "fping_sent_count", "Number of sent probes"},
      {&FpingCollector::lostCount, "fping_lost_count", "Number of lost probes"},
      {&FpingCollector::rttCount, "fping_rtt_count",
       "Number of measured latencies (successful probes)"},
      {&FpingCollector::rttSum, "fping_rtt_sum", "Sum of measured latencies"},
      {&FpingCollector::rttAvg, "fping_rtt", "Average of measured latencies"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table holds pointers to member functions, so one loop can call a different accessor for
    // each row. The collector is dereferenced first because smart pointers offer no ->* operator.
    const baseMetrics& metric = ((*collector).*c.gauge)();
    EXPECT_EQ(metric.labels, std::vector<std::string>{"target"});
    EXPECT_EQ(metric.desc->fq_name, c.name);
    EXPECT_EQ(metric.desc->help, c.help);
    EXPECT_EQ(metric.desc->variable_labels, std::vector<std::string>{"target"});
    EXPECT_TRUE(metric.desc->const_labels.empty());
  }
  EXPECT_EQ(collector->targets(), std::vector<std::string>{"router1"});
}

TEST(FpingCollector, SendsFiveGaugesPerResultKey) {
  FakeFping fake("fixed");
  auto collector = NewFpingCollector({"router1", "router2"});
  RecordingSink sink;
  collector->Collect(sink);

  // Three keys, router1, router2 and ICMP, with five gauges each. The check is fatal because the
  // rest relies on complete groups of five.
  ASSERT_EQ(sink.samples.size(), 15u);
  static const char* const kOrder[] = {"fping_sent_count", "fping_lost_count", "fping_rtt_count",
                                       "fping_rtt_sum", "fping_rtt"};
  for (std::size_t i = 0; i < sink.samples.size(); ++i) {
    const auto& sample = sink.samples[i];
    EXPECT_EQ(sample.type, prom::ValueType::kGauge);
    EXPECT_EQ(sample.label_values.size(), 1u);
    // Five in a row per key, always in the same order.
    EXPECT_EQ(sample.desc->fq_name, kOrder[i % 5]);
    // The index i - i % 5 is the first sample of the group: for i = 7 it is 5, so samples 5 to 9
    // must share one label.
    EXPECT_EQ(sample.label_values.at(0), sink.samples[i - i % 5].label_values.at(0));
  }
  // For router1, 3 sent less 1 lost leaves 2 latencies, and 0.75 / 2 gives 0.375. With no
  // latencies, as for router2, the average is 0 and not the NaN of a division by zero.
  std::map<std::pair<std::string, std::string>, double> want = {
      {{"fping_sent_count", "router1"}, 3},
      {{"fping_lost_count", "router1"}, 1},
      {{"fping_rtt_count", "router1"}, 2},
      {{"fping_rtt_sum", "router1"}, 0.75},
      {{"fping_rtt", "router1"}, 0.375},
      {{"fping_sent_count", "router2"}, 3},
      {{"fping_lost_count", "router2"}, 3},
      {{"fping_rtt_count", "router2"}, 0},
      {{"fping_rtt_sum", "router2"}, 0},
      {{"fping_rtt", "router2"}, 0},
      // A diagnostic line is an entry of its own, keyed by its first word.
      {{"fping_sent_count", "ICMP"}, 4},
      {{"fping_lost_count", "ICMP"}, 0},
      {{"fping_rtt_count", "ICMP"}, 0},
      {{"fping_rtt_sum", "ICMP"}, 0},
      {{"fping_rtt", "ICMP"}, 0},
  };
  EXPECT_EQ(sink.Values(), want);
}

TEST(FpingCollector, SendsNothingWhenTheRunFails) {
  auto log = LogCapture::Start();
  // In the first row one invalid name among three targets fails the whole run, so the valid two
  // get no samples either.
  static const struct {
    const char* scenario;
    std::vector<std::string> targets;
    const char* logged;
  } cases[] = {
      {"echo",
       {"127.0.0.1", "bad_name", "router1"},
       "Error running fping: invalid target: bad_name"},
      {"longline", {"router1"}, "Error running fping: scanner error: line longer than 65535 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    FakeFping fake(c.scenario);
    RecordingSink sink;
    auto collector = NewFpingCollector(c.targets);
    collector->Collect(sink);
    EXPECT_TRUE(sink.samples.empty());
    // The capture spans both rows, but their messages differ, so each is still expected exactly
    // once.
    EXPECT_EQ(log->Matching(c.logged).size(), 1u);
  }
}

// The configured list is checked when it is set, not on each scrape: a list
// replaced by one with an invalid target fails every scrape from then on,
// and fping never sees the bad argument.
TEST(FpingCollector, ChecksTargetsAgainWhenTheyAreReplaced) {
  auto log = LogCapture::Start();
  FakeFping fake("echo");
  auto collector = NewFpingCollector({"127.0.0.1"});
  RecordingSink valid;
  collector->Collect(valid);
  EXPECT_EQ(valid.samples.size(), 5u);
  // The leading dash would make fping read this target as an option.
  collector->updateTargets({"127.0.0.1", "-f"});
  for (int scrape = 0; scrape < 2; ++scrape) {
    RecordingSink sink;
    collector->Collect(sink);
    EXPECT_TRUE(sink.samples.empty());
  }
  // Two scrapes, one line each: the failure is reported again on every scrape, not just when the
  // list is replaced.
  EXPECT_EQ(log->Matching("Error running fping: invalid target: -f").size(), 2u);
}

TEST(FpingCollector, SplitRunsLeaveOutOnlyTheFailedRunsTargets) {
  auto log = LogCapture::Start();
  FakeFping fake("echo");
  auto collector = NewFpingCollector({"10.0.0.1", "10.0.0.2", "bad_name", "10.0.0.4", "10.0.0.5"});
  collector->setTargetsPerRun(2);
  RecordingSink sink;
  collector->Collect(sink);
  std::vector<std::string> labelled;
  for (const auto& sample : sink.samples) {
    if (sample.desc->fq_name == "fping_sent_count") labelled.push_back(sample.label_values.at(0));
  }
  // Sorted first, so the test does not depend on the order in which the runs' results are sent.
  std::sort(labelled.begin(), labelled.end());
  EXPECT_EQ(labelled, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.5"}));
  EXPECT_EQ(sink.samples.size(), 15u);
  EXPECT_EQ(log->Matching("Error running fping: invalid target: bad_name (run 2 of 3: 2 targets "
                          "from bad_name left out)")
                .size(),
            1u);
}

TEST(FpingCollector, RunsUnderTheSinksContext) {
  FakeFping fake("interruptible");
  auto log = LogCapture::Start();
  auto collector = NewFpingCollector({"router1"});
  {
    // The deadline of the sink's context reaches the run: fping is
    // interrupted and its partial results are sent.
    utils::Context context;
    context.SetDeadline(std::chrono::steady_clock::now() + kInterruptLead +
                        std::chrono::milliseconds(300));
    RecordingSink sink(&context);
    collector->Collect(sink);
    EXPECT_EQ(
        sink.Values()[std::make_pair(std::string("fping_sent_count"), std::string("router1"))], 2);
    EXPECT_EQ(log->Matching("fping cut at the scrape deadline").size(), 1u);
  }
  {
    // A client already gone: nothing is sent and no error is logged.
    utils::Context context;
    context.Cancel();
    RecordingSink sink(&context);
    collector->Collect(sink);
    auto split = NewFpingCollector({"router1", "router2"});
    split->setTargetsPerRun(1);
    split->Collect(sink);
    collector->CollectTargets(sink, std::vector<std::string>{"router1"}, 0);
    EXPECT_TRUE(sink.samples.empty());
    EXPECT_TRUE(log->Matching("Error running fping").empty());
  }
  {
    // Every concurrent run gets the same deadline, though it runs on a
    // thread of its own.
    auto split = NewFpingCollector({"router1", "router2"});
    split->setTargetsPerRun(1);
    utils::Context context;
    context.SetDeadline(std::chrono::steady_clock::now() + kInterruptLead +
                        std::chrono::milliseconds(300));
    RecordingSink sink(&context);
    split->Collect(sink);
    EXPECT_EQ(sink.Values().at({"fping_sent_count", "router2"}), 2);
    EXPECT_EQ(sink.samples.size(), 10u);
    EXPECT_EQ(log->Matching("fping cut at the scrape deadline").size(), 3u);
  }
}

TEST(FpingCollector, LeavesOutAKeyThatIsNotUtf8) {
  auto log = LogCapture::Start();
  FakeFping fake("badkey");
  RecordingSink sink;
  auto collector = NewFpingCollector({"router1"});
  collector->Collect(sink);
  // Only the unreadable key is dropped; the five gauges of router1 from the same run are still
  // sent.
  ASSERT_EQ(sink.samples.size(), 5u);
  for (const auto& sample : sink.samples) EXPECT_EQ(sample.label_values.at(0), "router1");
  EXPECT_EQ(log->Matching("not valid UTF-8").size(), 1u);
}

TEST(FpingCollector, SendsOneSetPerDistinctKey) {
  FakeFping fake("echo");
  RecordingSink sink;
  auto collector = NewFpingCollector({"router1", "router1", "10.0.0.1"});
  collector->Collect(sink);
  // Three configured targets but two distinct keys, so 2 * 5 = 10 samples. A repeated target must
  // not send the same metric and label twice.
  EXPECT_EQ(sink.samples.size(), 10u);
  EXPECT_DOUBLE_EQ(sink.Values().at({"fping_rtt", "router1"}), 0.2);
}

// A key printed more than once, in one run or a later one, gets the counts
// of its last line, and the keys go out sorted, so gathering finds each
// family in order.
TEST(FpingCollector, SendsEachKeysLastLineInKeyOrder) {
  support::TempDir dir;
  // The run whose first target is "b" prints one set of lines, the other
  // run another; "a" is a key of no target.
  support::WriteFakeFping(dir.path().string(), R"(shift 3
if [ "$1" = b ]; then
  printf 'b : - - -\ndup : - 0.5 -\na : 0.1 0.2 0.3\n' >&2
else
  printf 'dup : 0.1 0.1 0.1\nd : 0.2 - 0.3\ndup : 1 1 1\nb : 1 1 1\n' >&2
fi
)");
  const char* path = ::getenv("PATH");
  const std::string original_path = path == nullptr ? "" : path;
  FakeFping::SetPath(dir.path().string() + ":" + original_path);
  auto collector = NewFpingCollector({"b", "dup", "c", "d"});
  collector->setTargetsPerRun(2);
  RecordingSink sink;
  collector->Collect(sink);
  FakeFping::SetPath(original_path);

  std::vector<std::string> keys;
  for (std::size_t i = 0; i < sink.samples.size(); i += 5) {
    keys.push_back(sink.samples[i].label_values.at(0));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "d", "dup"}));
  const auto values = sink.Values();
  EXPECT_EQ(values.at({"fping_rtt_count", "a"}), 3);
  EXPECT_EQ(values.at({"fping_rtt_sum", "b"}), 3);  // the later run's line
  EXPECT_EQ(values.at({"fping_lost_count", "d"}), 1);
  EXPECT_EQ(values.at({"fping_rtt_sum", "dup"}), 3);  // its last line
  EXPECT_EQ(values.at({"fping_lost_count", "dup"}), 0);
}

// Returns the value of every sample named `name` in `sink`, in order.
std::vector<double> valuesOf(const RecordingSink& sink, const std::string& name) {
  std::vector<double> values;
  for (const auto& sample : sink.samples) {
    if (sample.desc->fq_name == name) values.push_back(sample.value);
  }
  return values;
}

TEST(FpingCollector, SendsTheExporterMetricsWhenTheConfigurationSaysSo) {
  auto log = LogCapture::Start();
  support::TempDir dir;
  // The run whose first target is 10.0.0.3 cannot open its sockets.
  support::WriteFakeFping(dir.path().string(), R"(shift 3
[ "$1" = 10.0.0.3 ] && { echo "fping: can't create socket" >&2; exit 4; }
for t in "$@"; do printf '%s : 0.1 0.2 0.3\n' "$t" >&2; done
)");
  const char* path = ::getenv("PATH");
  const std::string original_path = path == nullptr ? "" : path;
  FakeFping::SetPath(dir.path().string() + ":" + original_path);
  auto collector = NewFpingCollector({});
  exporter::Config config;
  config.FpingTargets = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
  config.FpingTargetsPerRun = 2;

  RecordingSink off;
  collector->applyConfig(config);
  collector->Collect(off);
  EXPECT_TRUE(valuesOf(off, "echolark_probe_success").empty());
  // The five gauges of each key printed, fping's own message among them, and nothing else.
  EXPECT_EQ(off.samples.size(), 20u);

  config.ExporterMetrics = true;
  collector->applyConfig(config);
  EXPECT_EQ(collector->targets(), config.FpingTargets);
  EXPECT_EQ(collector->targetsPerRun(), 2u);
  RecordingSink on;
  collector->Collect(on);
  EXPECT_EQ(valuesOf(on, "echolark_probe_success"), std::vector<double>{0});
  EXPECT_EQ(valuesOf(on, "echolark_probe_targets"), std::vector<double>{5});
  EXPECT_EQ(valuesOf(on, "echolark_probe_targets_answered"), std::vector<double>{3});
  EXPECT_EQ(valuesOf(on, "echolark_probe_cut"), std::vector<double>{0});
  EXPECT_EQ(valuesOf(on, "echolark_build_info").size(), 1u);
  EXPECT_EQ(valuesOf(on, "process_open_fds").size(), 1u);
  EXPECT_EQ(valuesOf(on, "echolark_config_last_reload_successful"), std::vector<double>{1});
  // Both collections counted: runs 1 and 3 ok, run 2 failed, each time.
  EXPECT_EQ(collector->exporterMetrics().Runs(FpingOutcome::kOk), 4u);
  EXPECT_EQ(collector->exporterMetrics().Runs(FpingOutcome::kFailed), 2u);
  EXPECT_EQ(log->Matching("fping could not open its sockets; does the service hold CAP_NET_RAW? "
                          "(exit status 4, run 2 of 3: 2 targets from 10.0.0.3)")
                .size(),
            2u);

  // A probe of its own targets carries the summary of its scrape alone.
  RecordingSink probe;
  collector->CollectTargets(probe, std::vector<std::string>{"10.0.0.1", "10.0.0.2"}, 0, true);
  EXPECT_EQ(valuesOf(probe, "echolark_probe_success"), std::vector<double>{1});
  EXPECT_EQ(valuesOf(probe, "echolark_probe_targets_answered"), std::vector<double>{2});
  EXPECT_TRUE(valuesOf(probe, "echolark_build_info").empty());
  EXPECT_EQ(probe.samples.size(), 15u);

  // A cancelled scrape sends nothing and counts each of its runs.
  utils::Context context;
  context.Cancel();
  RecordingSink cancelled(&context);
  collector->Collect(cancelled);
  EXPECT_TRUE(cancelled.samples.empty());
  EXPECT_EQ(collector->exporterMetrics().Runs(FpingOutcome::kCancelled), 3u);
  FakeFping::SetPath(original_path);
}

// Returns each sample as "name{label=value,...}", its labels named after
// its descriptor's, in order.
std::vector<std::string> seriesOf(const RecordingSink& sink) {
  std::vector<std::string> series;
  for (const auto& sample : sink.samples) {
    std::string text = sample.desc->fq_name + "{";
    for (std::size_t l = 0; l < sample.label_values.size(); ++l) {
      if (l > 0) text += ",";
      text += sample.desc->variable_labels.at(l) + "=" + sample.label_values[l];
    }
    series.push_back(text + "}");
  }
  return series;
}

TEST(FpingCollector, LabelsOnlyTheConfiguredTargetsOfItsOwnList) {
  FakeFping fake("echo");
  auto collector = NewFpingCollector({});
  exporter::Config config;
  config.FpingTargets = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  config.FpingTargetLabels = {{"10.0.0.1", {{"site", "ams"}, {"role", "core"}}},
                              {"10.0.0.3", {{"site", "fra"}}}};
  collector->applyConfig(config);
  EXPECT_EQ(collector->targetLabels(), config.FpingTargetLabels);
  RecordingSink sink;
  collector->Collect(sink);
  const std::vector<std::string> series = seriesOf(sink);
  ASSERT_EQ(series.size(), 15u);
  EXPECT_EQ(series[0], "fping_sent_count{target=10.0.0.1,role=core,site=ams}");
  EXPECT_EQ(series[4], "fping_rtt{target=10.0.0.1,role=core,site=ams}");
  EXPECT_EQ(series[5], "fping_sent_count{target=10.0.0.2}");
  EXPECT_EQ(series[14], "fping_rtt{target=10.0.0.3,site=fra}");
  // Targets with the same label names share their descriptors.
  EXPECT_NE(sink.samples[0].desc, sink.samples[5].desc);
  EXPECT_EQ(sink.samples[5].desc, collector->sentCount().desc);

  // A probe names its own targets, which carry no configured labels.
  RecordingSink probe;
  collector->CollectTargets(probe, std::vector<std::string>{"10.0.0.1"}, 0);
  EXPECT_EQ(seriesOf(probe)[0], "fping_sent_count{target=10.0.0.1}");

  config.FpingTargetLabels = {{"10.0.0.2", {{"site", "ams"}}}};
  collector->applyConfig(config);
  RecordingSink next;
  collector->Collect(next);
  EXPECT_EQ(seriesOf(next)[0], "fping_sent_count{target=10.0.0.1}");
  EXPECT_EQ(seriesOf(next)[5], "fping_sent_count{target=10.0.0.2,site=ams}");
}

TEST(FpingCollector, NamesAtMostTenTargetsWithoutAResult) {
  auto log = LogCapture::Start();
  support::TempDir dir;
  support::WriteFakeFping(dir.path().string(), "echo 'h0 : 0.1 0.2 0.3' >&2\nexit 2\n");
  const char* path = ::getenv("PATH");
  const std::string original_path = path == nullptr ? "" : path;
  FakeFping::SetPath(dir.path().string() + ":" + original_path);
  std::vector<std::string> targets;
  for (int i = 0; i < 13; ++i) targets.push_back("h" + std::to_string(i));
  RecordingSink sink;
  NewFpingCollector(targets)->Collect(sink);
  FakeFping::SetPath(original_path);
  EXPECT_EQ(sink.samples.size(), 5u);
  EXPECT_EQ(log->Matching("fping printed no result for 12 targets, left out of the answer: h1, "
                          "h2, h3, h4, h5, h6, h7, h8, h9, h10 and 2 more (exit status 2, 13 "
                          "targets)")
                .size(),
            1u);
}

// Covers the module's whole life in order, since its state is process-wide.
TEST(FpingCollectorModule, TakesBuiltinThenConfiguredTargets) {
  auto log = LogCapture::Start();
  // The registry has to be set up before the lookups below and before the collector is registered
  // in it.
  exporter::InitRegistry();
  auto registered = [](const std::shared_ptr<FpingCollector>& collector) {
    auto all = exporter::ProcessRegistry()->GetMetrics();
    // Shared pointers compare by address, so this asks for this very collector and not for one
    // with equal contents.
    return std::find(all.begin(), all.end(), collector) != all.end();
  };

  // A configuration handed over before the collector exists is only stored.
  exporter::Config early;
  early.FpingTargets = {"x"};
  SetConfig(early);
  EXPECT_EQ(ModuleCollector(), nullptr);
  EXPECT_TRUE(log->Matching("Updated fping targets").empty());
  InitFpingCollector();
  ASSERT_NE(ModuleCollector(), nullptr);
  // The targets come from the configuration stored above, not from the built-in list.
  EXPECT_EQ(ModuleCollector()->targets(), std::vector<std::string>{"x"});
  EXPECT_TRUE(registered(ModuleCollector()));

  exporter::Config config;
  config.FpingTargets = {"a", "b", "c"};
  SetConfig(config);
  EXPECT_EQ(ModuleCollector()->targets(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(log->Matching("Updated fping targets: [a b c]").size(), 1u);

  // An empty configured list empties the targets; it does not restore the built-in ones.
  exporter::Config empty;
  empty.FpingTargets.clear();
  SetConfig(empty);
  EXPECT_TRUE(ModuleCollector()->targets().empty());
  EXPECT_EQ(log->Matching("Updated fping targets: []").size(), 1u);

  // Initialisation, unlike SetConfig, falls back to the built-in list.
  InitFpingCollector();
  // The configuration stored last has an empty list, which is what makes this call choose the
  // built-in targets.
  EXPECT_EQ(ModuleCollector()->targets(), exporter::BuiltinTargets());
  EXPECT_TRUE(registered(ModuleCollector()));
}

TEST(FpingCollector, CollectsConcurrently) {
  FakeFping fake("echo");
  auto collector = NewFpingCollector({"router1", "router2"});
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates under them. Each thread adds
  // only to its own element, which needs no lock.
  std::vector<std::size_t> counts(4, 0);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        RecordingSink sink;
        collector->Collect(sink);
        counts[t] += sink.samples.size();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Five scrapes * 2 targets * 5 gauges = 50 for each thread. Results leaking from one scrape into
  // another would change the count.
  for (std::size_t count : counts) EXPECT_EQ(count, 50u);
}

}  // namespace
}  // namespace metrics
