#include "platform/prom/registry.h"

#include <fmt/format.h>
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
    for (const auto& label : metric.labels)
      joined += fmt::format("{}={};", label.name, label.value);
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
  auto result = RegistryWith(samples)->Gather(nullptr);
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
                    ->Gather(nullptr);
  ASSERT_FALSE(result.error) << result.error->message();
  EXPECT_EQ(labelValues(result.families[0]),
            (std::vector<std::string>{"dc=x;host=h1;zone=z1;", "dc=x;host=h1;zone=z2;",
                                      "dc=x;host=h2;zone=z1;"}));
}

// Series of one family may carry different label names, as Prometheus
// allows; they are ordered pair by pair, name before value, as Prometheus
// orders label sets, and only equal label sets repeat a series.
TEST(Gather, KeepsSeriesOfOneFamilyWithDifferentLabelNames) {
  auto plain = NewDesc("m", "h", {"target"});
  auto site = NewDesc("m", "h", {"target", "site"});
  auto role = NewDesc("m", "h", {"target", "role"});
  auto both = NewDesc("m", "h", {"target", "role", "site"});
  auto result = RegistryWith({Gauge(plain, 1, {"a"}), Gauge(site, 2, {"b", "ams"}),
                              Gauge(role, 3, {"c", "core"}), Gauge(site, 4, {"a", "ams"}),
                              Gauge(both, 5, {"d", "core", "ams"}), Gauge(plain, 6, {"b"})})
                    ->Gather(nullptr);
  ASSERT_FALSE(result.error) << result.error->message();
  ASSERT_EQ(result.families.size(), 1u);
  EXPECT_EQ(labelValues(result.families[0]),
            (std::vector<std::string>{"role=core;site=ams;target=d;", "role=core;target=c;",
                                      "site=ams;target=a;", "site=ams;target=b;", "target=a;",
                                      "target=b;"}));
}

TEST(Gather, SortsValuesThatShareLongPrefixes) {
  auto desc = NewDesc("m", "h", {"t"});
  std::vector<Sample> samples;
  for (const char* value : {"common-prefix-of-many-2", "common-prefix-of-many-10", "a", "",
                            "common-prefix-of-many-1", "abcdefgh", "abcdefg"}) {
    samples.push_back(Gauge(desc, 1, {value}));
  }
  samples.push_back(Gauge(desc, 1, {std::string("a\0", 2)}));
  auto result = RegistryWith(samples)->Gather(nullptr);
  ASSERT_FALSE(result.error) << result.error->message();
  std::vector<std::string> values;
  for (const auto& metric : result.families[0].metrics) values.emplace_back(metric.labels[0].value);
  EXPECT_EQ(values, (std::vector<std::string>{"", "a", std::string("a\0", 2), "abcdefg", "abcdefgh",
                                              "common-prefix-of-many-1", "common-prefix-of-many-10",
                                              "common-prefix-of-many-2"}));
}

TEST(Gather, EmptyCollectionIsNoError) {
  auto result = RegistryWith({})->Gather(nullptr);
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
       "collected metric \"fping_rtt\" {target=\"b\"} should be a gauge",
       1},
      {"duplicate series with labels in another order",
       {Gauge(rtt, 1, {"a"}),
        Gauge(NewDesc("fping_rtt", "Average", {"target", "site"}), 2, {"b", "x"}),
        Gauge(NewDesc("fping_rtt", "Average", {"site", "target"}), 3, {"x", "b"})},
       "collected metric \"fping_rtt\" {site=\"x\",target=\"b\"} was collected before with the "
       "same name and label values",
       2},
      {"wrong number of label values",
       {Gauge(rtt, 1, {"a"}), Gauge(rtt, 2, {"b", "c"})},
       "inconsistent label cardinality: \"fping_rtt\" has 1 variable labels named [\"target\"] "
       "but 2 values [\"b\" \"c\"] were provided",
       1},
      {"empty metric name",
       {Gauge(rtt, 1, {"a"}), Gauge(NewDesc("", "h", {}), 2, {})},
       "\"\" is not a valid metric name",
       1},
      {"reserved label name",
       {Gauge(rtt, 1, {"a"}), Gauge(NewDesc("fping_rtt", "Average", {"__x"}), 2, {"b"})},
       "\"__x\" is not a valid label name for metric \"fping_rtt\"",
       1},
      {"label name twice",
       {Gauge(rtt, 1, {"a"}), Gauge(NewDesc("other", "h", {"t"}, {{"t", "x"}}), 2, {"b"})},
       "duplicate label names in constant and variable labels for metric \"other\"",
       1},
  };
  for (const auto& e : errors) {
    auto result = RegistryWith(e.samples)->Gather(nullptr);
    ASSERT_TRUE(result.error) << e.what;
    EXPECT_EQ(result.error->message(), std::string("1 error(s) occurred:\n* ") + e.error) << e.what;
    ASSERT_EQ(result.families.size(), 1u) << e.what;
    EXPECT_EQ(result.families[0].metrics.size(), e.kept) << e.what;
  }
}

TEST(Gather, ListsSeveralErrorsInOneText) {
  auto rtt = NewDesc("fping_rtt", "Average", {"target"});
  auto result = RegistryWith({Gauge(rtt, 1, {"a"}), Gauge(rtt, 2, {"bad\xff"}),
                              Gauge(rtt, 3, {"a"}), Gauge(rtt, 4, {"b"})})
                    ->Gather(nullptr);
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

TEST(Register, AcceptsAnyCollectorButNull) {
  Registry registry;
  auto collector = std::make_shared<FixedCollector>(ProbeSamples("a", 3, 0, 3, 0.75));
  EXPECT_TRUE(registry.Register(collector));
  EXPECT_EQ(registry.Register(nullptr).error().message(), "cannot register a null collector");
  // One registered twice is collected twice; its samples then repeat.
  EXPECT_TRUE(registry.Register(collector));
  auto result = registry.Gather(nullptr);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(
      result.error->message().starts_with("5 error(s) occurred:\n* collected metric "
                                          "\"fping_sent_count\" {target=\"a\"} was "
                                          "collected before"))
      << result.error->message();
  EXPECT_EQ(familyNames(result).size(), 5u);
}

// Families that carry the same series, or nearly, are each sorted and rid
// of their repeats, which are listed family by family in the order the
// families were first collected.
TEST(Gather, SortsEachFamilyAndListsItsRepeatsInCollectionOrder) {
  std::vector<Sample> samples;
  auto add = [&](const char* name, std::vector<const char*> values) {
    auto desc = NewDesc(name, "h", {"t"});
    for (std::size_t i = 0; i < values.size(); ++i) {
      samples.push_back(Gauge(desc, static_cast<double>(i), {values[i]}));
    }
  };
  add("a", {"q", "b", "x", "b", "a"});  // "b" twice: the first stays
  add("b", {"q", "b", "x", "b", "a"});
  add("e", {"b", "q", "x", "b", "a"});
  add("c", {"q", "b", "y", "b", "a"});
  add("d", {"q", "b", "x", "a"});
  auto result = RegistryWith(samples)->Gather(nullptr);
  ASSERT_TRUE(result.error);
  std::string repeated;
  for (const char* name : {"a", "b", "e", "c"}) {
    repeated += fmt::format(
        "\n* collected metric \"{}\" {{t=\"b\"}} was collected before with the same name and "
        "label values",
        name);
  }
  EXPECT_EQ(result.error->message(), "4 error(s) occurred:" + repeated);
  ASSERT_EQ(familyNames(result), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  const std::vector<std::string> sorted = {"t=a;", "t=b;", "t=q;", "t=x;"};
  for (std::size_t f : {0u, 1u, 3u, 4u}) EXPECT_EQ(labelValues(result.families[f]), sorted);
  EXPECT_EQ(labelValues(result.families[2]),
            (std::vector<std::string>{"t=a;", "t=b;", "t=q;", "t=y;"}));
  EXPECT_EQ(result.families[0].metrics[1].value, 1);  // the first "b" of "a"
  EXPECT_EQ(result.families[4].metrics[1].value, 0);  // the first "b" of "e"
}

// Repeated series are told by whole values, also where values share a long
// start or differ only by a trailing NUL, and across descriptors that give
// the same label as a constant or a variable.
TEST(Gather, DropsRepeatedSeriesByWholeValues) {
  auto desc = NewDesc("m", "h", {"t"});
  std::vector<Sample> samples;
  for (const std::string& value :
       {std::string("0123456789abcdef"), std::string("0123456789abcdeF"),
        std::string("0123456789abcdef-x"), std::string("0123456789abcdef-y"), std::string("a\0", 2),
        std::string("a"), std::string("0123456789abcdef-x"), std::string("0123456789abcdef"),
        std::string("a")}) {
    samples.push_back(Gauge(desc, static_cast<double>(samples.size()), {value}));
  }
  auto constant = NewDesc("n", "h", {"t"}, {{"a", "1"}});
  auto variable = NewDesc("n", "h", {"t", "a"});
  samples.push_back(Gauge(variable, 1, {"x", "1"}));
  samples.push_back(Gauge(constant, 2, {"x"}));
  samples.push_back(Gauge(constant, 3, {"w"}));
  auto result = RegistryWith(samples)->Gather(nullptr);
  ASSERT_TRUE(result.error);
  std::string repeated;
  for (const char* series : {"\"m\" {t=\"0123456789abcdef\"}", "\"m\" {t=\"0123456789abcdef-x\"}",
                             "\"m\" {t=\"a\"}", "\"n\" {a=\"1\",t=\"x\"}"}) {
    repeated += fmt::format(
        "\n* collected metric {} was collected before with the same name and label values", series);
  }
  EXPECT_EQ(result.error->message(), "4 error(s) occurred:" + repeated);
  ASSERT_EQ(familyNames(result), (std::vector<std::string>{"m", "n"}));
  EXPECT_EQ(labelValues(result.families[0]),
            (std::vector<std::string>{"t=0123456789abcdeF;", "t=0123456789abcdef;",
                                      "t=0123456789abcdef-x;", "t=0123456789abcdef-y;", "t=a;",
                                      std::string("t=a\0;", 5)}));
  EXPECT_EQ(result.families[0].metrics[1].value, 0);  // the first of the repeated ones
  EXPECT_EQ(result.families[0].metrics[4].value, 5);
  EXPECT_EQ(labelValues(result.families[1]), (std::vector<std::string>{"a=1;t=w;", "a=1;t=x;"}));
  EXPECT_EQ(result.families[1].metrics[1].value, 1);
}

// A collector may make a descriptor for each sample and let it go once
// sent: the allocator then hands the next one the same address, which must
// not make it the descriptor before.
class FreshDescCollector : public Collector {
 public:
  void Collect(SampleSink& sink) override {
    for (int i = 0; i < 6; ++i) {
      const std::string name = i % 2 == 0 ? "even" : "odd";
      sink.Send(Gauge(NewDesc(name, name + " help", {"i"}), i, {std::to_string(i)}));
    }
  }
};

TEST(Gather, TellsApartDescriptorsFreedAfterTheirSample) {
  Registry registry;
  ASSERT_TRUE(registry.Register(std::make_shared<FreshDescCollector>()));
  auto result = registry.Gather(nullptr);
  ASSERT_FALSE(result.error) << result.error->message();
  ASSERT_EQ(familyNames(result), (std::vector<std::string>{"even", "odd"}));
  EXPECT_EQ(result.families[0].help, "even help");
  EXPECT_EQ(labelValues(result.families[0]), (std::vector<std::string>{"i=0;", "i=2;", "i=4;"}));
  EXPECT_EQ(labelValues(result.families[1]), (std::vector<std::string>{"i=1;", "i=3;", "i=5;"}));
}

// A family in order up to its last series, or repeating only its last, is
// still sorted and rid of the repeat, on every gathering.
TEST(Gather, SortsAFamilyThatLeavesOrderOnlyAtItsEnd) {
  auto late = NewDesc("late", "h", {"t"});
  auto repeat = NewDesc("repeat", "h", {"t"});
  auto registry =
      RegistryWith({Gauge(late, 1, {"b"}), Gauge(late, 2, {"c"}), Gauge(late, 3, {"a"}),
                    Gauge(repeat, 1, {"a"}), Gauge(repeat, 2, {"b"}), Gauge(repeat, 3, {"b"})});
  for (int round = 0; round < 2; ++round) {
    auto result = registry->Gather(nullptr);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message(),
              "1 error(s) occurred:\n* collected metric \"repeat\" {t=\"b\"} was collected "
              "before with the same name and label values");
    ASSERT_EQ(familyNames(result), (std::vector<std::string>{"late", "repeat"}));
    EXPECT_EQ(labelValues(result.families[0]), (std::vector<std::string>{"t=a;", "t=b;", "t=c;"}));
    EXPECT_EQ(labelValues(result.families[1]), (std::vector<std::string>{"t=a;", "t=b;"}));
    EXPECT_EQ(result.families[1].metrics[1].value, 2);
  }
}

// Errors of different checks keep the order of the samples they concern.
TEST(Gather, ListsErrorsInCollectionOrder) {
  auto rtt = NewDesc("fping_rtt", "Average", {"target"});
  auto other_help = NewDesc("fping_rtt", "Other", {"target"});
  auto result = RegistryWith({Gauge(rtt, 1, {"a"}), Sample{rtt, ValueType::kCounter, 2, {"b"}},
                              Gauge(rtt, 3, {"c\xff"}), Gauge(other_help, 4, {"d"}),
                              Gauge(nullptr, 5, {}), Gauge(rtt, 6, {"a"})})
                    ->Gather(nullptr);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(),
            "5 error(s) occurred:\n"
            "* collected metric \"fping_rtt\" {target=\"b\"} should be a gauge\n"
            "* collected metric \"fping_rtt\" {target=\"c\\xff\"} has a label named \"target\" "
            "whose value is not utf8: \"c\\xff\"\n"
            "* collected metric \"fping_rtt\" {target=\"d\"} has help \"Other\" but should have "
            "\"Average\"\n"
            "* collected a sample without a descriptor\n"
            "* collected metric \"fping_rtt\" {target=\"a\"} was collected before with the same "
            "name and label values");
  ASSERT_EQ(result.families.size(), 1u);
  EXPECT_EQ(labelValues(result.families[0]), std::vector<std::string>{"target=a;"});
}

// Gathered families own their text: they stay whole when the registry,
// its collectors and their descriptors are gone.
TEST(Gather, FamiliesOutliveTheRegistryAndItsCollectors) {
  std::vector<MetricFamily> families;
  {
    auto desc = NewDesc("m", "help text", {"target"}, {{"dc", "north"}});
    families = RegistryWith({Gauge(desc, 1, {"a long label value, past any inline buffer"})})
                   ->Gather(nullptr)
                   .families;
  }
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families[0].help, "help text");
  EXPECT_EQ(
      labelValues(families[0]),
      std::vector<std::string>{"dc=north;target=a long label value, past any inline buffer;"});
}

}  // namespace
}  // namespace prom
