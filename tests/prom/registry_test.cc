#include "platform/prom/registry.h"

#include <gtest/gtest.h>

#include "prom/fixtures.h"

namespace prom {
namespace {

using prom_test::FixedCollector;
using prom_test::Gauge;
using prom_test::ProbeSamples;
using prom_test::RegistryWith;

std::vector<std::string> familyNames(const GatherResult& result) {
  std::vector<std::string> names;
  for (const auto& family : result.families) names.push_back(family.name);
  return names;
}

std::vector<std::string> labelValues(const MetricFamily& family) {
  std::vector<std::string> values;
  for (const auto& metric : family.metrics) {
    std::string joined;
    for (const auto& label : metric.labels) joined += label.name + "=" + label.value + ";";
    values.push_back(joined);
  }
  return values;
}

TEST(Gather, GroupsFamiliesSortedByNameAndMetricsByLabelValues) {
  std::vector<Sample> samples;
  for (const char* target : {"b", "127.0.0.1", "a"}) {
    auto more = ProbeSamples(target, 3, 0, 3, 0.75);
    samples.insert(samples.end(), more.begin(), more.end());
  }
  auto result = RegistryWith(samples)->Gather();
  ASSERT_FALSE(result.error) << result.error->message();
  EXPECT_EQ(familyNames(result),
            (std::vector<std::string>{"fping_lost_count", "fping_rtt", "fping_rtt_count",
                                      "fping_rtt_sum", "fping_sent_count"}));
  for (const auto& family : result.families) {
    EXPECT_EQ(family.type, ValueType::kGauge);
    EXPECT_EQ(labelValues(family),
              (std::vector<std::string>{"target=127.0.0.1;", "target=a;", "target=b;"}));
  }
  EXPECT_EQ(result.families[1].help, "Average of measured latencies");
  EXPECT_EQ(result.families[1].metrics[0].value, 0.25);
}

TEST(Gather, SortsLabelsByNameAndCompareValuesInThatOrder) {
  auto desc = NewDesc("m", "h", {"zone", "host"}, {{"dc", "x"}});
  auto result = RegistryWith({Gauge(desc, 1, {"z2", "h1"}), Gauge(desc, 2, {"z1", "h2"}),
                              Gauge(desc, 3, {"z1", "h1"})})
                    ->Gather();
  ASSERT_FALSE(result.error) << result.error->message();
  EXPECT_EQ(labelValues(result.families[0]),
            (std::vector<std::string>{"dc=x;host=h1;zone=z1;", "dc=x;host=h1;zone=z2;",
                                      "dc=x;host=h2;zone=z1;"}));
}

TEST(Gather, SortsValuesThatShareLongPrefixes) {
  auto desc = NewDesc("m", "h", {"t"});
  std::vector<Sample> samples;
  for (const char* value : {"common-prefix-of-many-2", "common-prefix-of-many-10", "a", "",
                            "common-prefix-of-many-1", "abcdefgh", "abcdefg"}) {
    samples.push_back(Gauge(desc, 1, {value}));
  }
  samples.push_back(Gauge(desc, 1, {std::string("a\0", 2)}));
  auto result = RegistryWith(samples)->Gather();
  ASSERT_FALSE(result.error) << result.error->message();
  std::vector<std::string> values;
  for (const auto& metric : result.families[0].metrics) values.push_back(metric.labels[0].value);
  EXPECT_EQ(values, (std::vector<std::string>{"", "a", std::string("a\0", 2), "abcdefg",
                                               "abcdefgh", "common-prefix-of-many-1",
                                               "common-prefix-of-many-10",
                                               "common-prefix-of-many-2"}));
}

TEST(Gather, EmptyCollectionIsNoError) {
  auto result = RegistryWith({})->Gather();
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(result.families.empty());
}

TEST(Gather, ReportsEachInconsistencyAndKeepsTheRest) {
  auto rtt = NewDesc("fping_rtt", "Average", {"target"});
  static const struct {
    const char* what;
    std::vector<Sample> samples;
    const char* error;
    std::size_t kept;  // metrics left in fping_rtt
  } errors[] = {
      {"duplicate series",
       {Gauge(rtt, 1, {"a"}), Gauge(rtt, 2, {"a"})},
       "collected metric \"fping_rtt\" {target=\"a\"} was collected before with the same name "
       "and label values",
       1},
      {"invalid UTF-8 label value",
       {Gauge(rtt, 1, {"a"}), Gauge(rtt, 2, {"b\xff"})},
       "collected metric \"fping_rtt\" {target=\"b\\xff\"} has a label named \"target\" whose "
       "value is not utf8: \"b\\xff\"",
       1},
      {"other help",
       {Gauge(rtt, 1, {"a"}), Gauge(NewDesc("fping_rtt", "Other", {"target"}), 2, {"b"})},
       "collected metric \"fping_rtt\" {target=\"b\"} has help \"Other\" but should have "
       "\"Average\"",
       1},
      {"other type",
       {Gauge(rtt, 1, {"a"}), Sample{rtt, ValueType::kCounter, 2, {"b"}}},
       "collected metric \"fping_rtt\" {target=\"b\"} should be a gauge", 1},
      {"other label names",
       {Gauge(rtt, 1, {"a"}), Gauge(NewDesc("fping_rtt", "Average", {"host"}), 2, {"b"})},
       "collected metric \"fping_rtt\" {host=\"b\"} has label names [\"host\"] but should have "
       "[\"target\"]",
       1},
      {"wrong number of label values",
       {Gauge(rtt, 1, {"a"}), Gauge(rtt, 2, {"b", "c"})},
       "inconsistent label cardinality: \"fping_rtt\" has 1 variable labels named [\"target\"] "
       "but 2 values [\"b\" \"c\"] were provided",
       1},
      {"empty metric name",
       {Gauge(rtt, 1, {"a"}), Gauge(NewDesc("", "h", {}), 2, {})},
       "\"\" is not a valid metric name", 1},
      {"reserved label name",
       {Gauge(rtt, 1, {"a"}), Gauge(NewDesc("fping_rtt", "Average", {"__x"}), 2, {"b"})},
       "\"__x\" is not a valid label name for metric \"fping_rtt\"", 1},
      {"label name twice",
       {Gauge(rtt, 1, {"a"}), Gauge(NewDesc("other", "h", {"t"}, {{"t", "x"}}), 2, {"b"})},
       "duplicate label names in constant and variable labels for metric \"other\"", 1},
  };
  for (const auto& e : errors) {
    auto result = RegistryWith(e.samples)->Gather();
    ASSERT_TRUE(result.error) << e.what;
    EXPECT_EQ(result.error->message(), std::string("1 error(s) occurred:\n* ") + e.error)
        << e.what;
    ASSERT_EQ(result.families.size(), 1u) << e.what;
    EXPECT_EQ(result.families[0].metrics.size(), e.kept) << e.what;
  }
}

TEST(Gather, ListsSeveralErrorsInOneText) {
  auto rtt = NewDesc("fping_rtt", "Average", {"target"});
  auto result = RegistryWith({Gauge(rtt, 1, {"a"}), Gauge(rtt, 2, {"bad\xff"}),
                              Gauge(rtt, 3, {"a"}), Gauge(rtt, 4, {"b"})})
                    ->Gather();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(),
            "2 error(s) occurred:\n"
            "* collected metric \"fping_rtt\" {target=\"bad\\xff\"} has a label named \"target\" "
            "whose value is not utf8: \"bad\\xff\"\n"
            "* collected metric \"fping_rtt\" {target=\"a\"} was collected before with the same "
            "name and label values");
  ASSERT_EQ(result.families.size(), 1u);
  ASSERT_EQ(result.families[0].metrics.size(), 2u);
  EXPECT_EQ(result.families[0].metrics[0].value, 1);  // the first of the duplicates stays
}

TEST(Register, AcceptsUncheckedCollectorsWithoutTests) {
  Registry registry;
  auto collector = std::make_shared<FixedCollector>(std::vector<Sample>{});
  EXPECT_TRUE(registry.Register(collector));
  EXPECT_TRUE(registry.Register(collector));
  EXPECT_FALSE(registry.Register(nullptr));
}

TEST(Register, ChecksDescribedCollectors) {
  auto a = NewDesc("a", "help", {"x"});
  auto a_again = NewDesc("a", "help", {"x"});
  auto a_other_help = NewDesc("a", "other", {"x"}, {{"c", "1"}});
  auto bad = NewDesc("b", "help", {"__x"});

  Registry registry;
  auto first = std::make_shared<FixedCollector>(std::vector<Sample>{},
                                                std::vector<std::shared_ptr<const Desc>>{a});
  ASSERT_TRUE(registry.Register(first));
  static const struct {
    std::shared_ptr<const Desc> desc;
    const char* error;
  } errors[] = {
      {a_again,
       "descriptor Desc{fqName: \"a\", help: \"help\", constLabels: {}, variableLabels: [\"x\"]} "
       "already exists with the same fully-qualified name and const label values"},
      {a_other_help,
       "a previously registered descriptor with the same fully-qualified name as "
       "Desc{fqName: \"a\", help: \"other\", constLabels: {c=\"1\"}, variableLabels: [\"x\"]} "
       "has different label names or a different help string"},
      {bad,
       "descriptor Desc{fqName: \"b\", help: \"help\", constLabels: {}, variableLabels: "
       "[\"__x\"]} is invalid: \"__x\" is not a valid label name for metric \"b\""},
  };
  for (const auto& e : errors) {
    auto status = registry.Register(std::make_shared<FixedCollector>(
        std::vector<Sample>{}, std::vector<std::shared_ptr<const Desc>>{e.desc}));
    ASSERT_FALSE(status) << e.error;
    EXPECT_EQ(status.error().message(), e.error);
  }
  EXPECT_EQ(registry.Register(first).error().message(),
            "duplicate metrics collector registration attempted");
}

TEST(Gather, RejectsSamplesOfUndescribedDescriptorsFromCheckedCollectors) {
  auto described = NewDesc("a", "help", {"x"});
  auto other = NewDesc("b", "help", {"x"});
  Registry registry;
  ASSERT_TRUE(registry.Register(std::make_shared<FixedCollector>(
      std::vector<Sample>{Gauge(described, 1, {"1"}), Gauge(other, 2, {"2"})},
      std::vector<std::shared_ptr<const Desc>>{described})));
  auto result = registry.Gather();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(),
            "1 error(s) occurred:\n* collected metric \"b\" {x=\"2\"} with unregistered "
            "descriptor Desc{fqName: \"b\", help: \"help\", constLabels: {}, variableLabels: "
            "[\"x\"]}");
  EXPECT_EQ(familyNames(result), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace prom
