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
  // What sizing the encoding counts on: every label's name and value.
  EXPECT_EQ(result.families[0].label_bytes, 3u * (2 + 1 + 4 + 2 + 4 + 2));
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

// Families whose series arrive in the same order share one sort; families
// that differ in one series, in its place or in their number must still be
// sorted on their own.
TEST(Gather, SortsFamiliesThatShareOrNearlyShareTheirSeries) {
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

// Repeated series are told by whole values, also where values agree in
// their first 16 bytes or differ only by a trailing NUL, and across
// descriptors that give the same label as a constant or a variable.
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
// still sorted and rid of the repeat; a second gathering, sized after the
// first, answers the same.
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

// Sends each row either with SendRow or as the Sends it stands for.
class RowCollector : public Collector {
 public:
  struct Row {
    std::vector<std::shared_ptr<const Desc>> descs;
    ValueType type;
    std::string label_value;
    std::vector<double> values;
    bool as_samples = false;  // sent as samples even when the others go as rows
  };
  RowCollector(std::vector<Row> rows, bool as_rows) : rows_(std::move(rows)), as_rows_(as_rows) {}
  void Collect(SampleSink& sink) override {
    for (const auto& row : rows_) {
      if (as_rows_ && !row.as_samples) {
        sink.SendRow(row.descs, row.type, row.label_value, row.values);
        continue;
      }
      for (std::size_t i = 0; i < row.descs.size(); ++i) {
        sink.Send(Sample{row.descs[i], row.type, row.values[i], {row.label_value}});
      }
    }
  }

 private:
  std::vector<Row> rows_;
  bool as_rows_;
};

// A row gathers exactly as its samples sent one by one: the same families,
// series and values, and the same errors in the same order, whether a
// sample fits or is wrong on its own or for its family.
TEST(Gather, TakesARowAsTheSamplesItStandsFor) {
  auto a = NewDesc("a", "h", {"t"});
  auto b = NewDesc("b", "h", {"t"}, {{"c", "1"}});
  auto other_help = NewDesc("a", "other", {"t"});
  auto two_labels = NewDesc("b", "h", {"t", "u"});
  auto bad_name = NewDesc("bad\xff", "h", {"t"});
  const std::vector<RowCollector::Row> rows = {
      {{a, b}, ValueType::kGauge, "y", {1, 2}},
      {{a, b}, ValueType::kGauge, "x", {3, 4}},
      {{a, b}, ValueType::kGauge, "x", {5, 6}},        // repeats the row before
      {{a, b}, ValueType::kGauge, "bad\xff", {7, 8}},  // not UTF-8
      {{b, a}, ValueType::kCounter, "z", {9, 10}},     // other type
      {{other_help, two_labels, bad_name}, ValueType::kGauge, "w", {11, 12, 13}},
      {{nullptr, a}, ValueType::kGauge, "v", {14, 15}},
      {{a, b}, ValueType::kGauge, "z", {16, 17}},
  };
  auto gather = [&rows](bool as_rows) {
    Registry registry;
    EXPECT_TRUE(registry.Register(std::make_shared<RowCollector>(rows, as_rows)));
    return registry.Gather(nullptr);
  };
  const GatherResult want = gather(false);
  const GatherResult got = gather(true);
  ASSERT_TRUE(want.error);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->message(), want.error->message());
  ASSERT_EQ(familyNames(got), familyNames(want));
  for (std::size_t f = 0; f < want.families.size(); ++f) {
    EXPECT_EQ(labelValues(got.families[f]), labelValues(want.families[f]));
    for (std::size_t m = 0; m < want.families[f].metrics.size(); ++m) {
      EXPECT_EQ(got.families[f].metrics[m].value, want.families[f].metrics[m].value);
    }
  }
  ASSERT_EQ(familyNames(got), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(labelValues(got.families[0]),
            (std::vector<std::string>{"t=v;", "t=x;", "t=y;", "t=z;"}));
  EXPECT_EQ(labelValues(got.families[1]),
            (std::vector<std::string>{"c=1;t=x;", "c=1;t=y;", "c=1;t=z;"}));
}

// The metrics of a row share their labels where they are alike: one
// variable label of the same name. Any other row's labels are its own.
TEST(Gather, GivesEachOfARowsMetricsItsOwnLabelNames) {
  auto a = NewDesc("a", "h", {"t"});
  auto b = NewDesc("b", "h", {"t"});
  auto c = NewDesc("c", "h", {"u"});
  auto d = NewDesc("d", "h", {"u"}, {{"k", "1"}});
  auto e = NewDesc("e", "h", {"u"});
  const std::vector<RowCollector::Row> rows = {
      {{a, b, c, d, e}, ValueType::kGauge, "x", {1, 2, 3, 4, 5}},
      {{a, b, c, d, e}, ValueType::kGauge, "y", {6, 7, 8, 9, 10}},
  };
  Registry registry;
  ASSERT_TRUE(registry.Register(std::make_shared<RowCollector>(rows, true)));
  const GatherResult got = registry.Gather(nullptr);
  ASSERT_FALSE(got.error);
  ASSERT_EQ(familyNames(got), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  const std::vector<std::string> want[] = {{"t=x;", "t=y;"},
                                           {"t=x;", "t=y;"},
                                           {"u=x;", "u=y;"},
                                           {"k=1;u=x;", "k=1;u=y;"},
                                           {"u=x;", "u=y;"}};
  for (std::size_t f = 0; f < got.families.size(); ++f) {
    EXPECT_EQ(labelValues(got.families[f]), want[f]) << got.families[f].name;
  }
}

// Rows of the same descriptors that follow each other are told in order by
// one comparison; anything sent between them, or another set of
// descriptors, must not let an out-of-order series pass as sorted.
TEST(Gather, SortsRowsInterleavedWithOtherSamples) {
  auto a = NewDesc("a", "h", {"t"});
  auto b = NewDesc("b", "h", {"t"});
  auto c = NewDesc("c", "h", {"t"});
  using Rows = std::vector<RowCollector::Row>;
  const struct {
    const char* name;
    Rows rows;
  } cases[] = {
      {"a sample between rows", Rows{{{a, b, c}, ValueType::kGauge, "k", {1, 2, 3}},
                                     {{a, b, c}, ValueType::kGauge, "m", {1, 2, 3}},
                                     {{a}, ValueType::kGauge, "z", {4}, true},
                                     {{a, b, c}, ValueType::kGauge, "n", {5, 6, 7}},
                                     {{a, b, c}, ValueType::kGauge, "o", {8, 9, 10}}}},
      {"other descriptors between rows",
       Rows{{{a, b, c}, ValueType::kGauge, "k", {1, 2, 3}},
            {{a, b, c}, ValueType::kGauge, "m", {1, 2, 3}},
            {{b, a}, ValueType::kGauge, "z", {4, 5}},
            {{a, b, c}, ValueType::kGauge, "n", {5, 6, 7}},
            {{c, c}, ValueType::kGauge, "y", {13, 14}},  // one family twice
            {{a, b, c}, ValueType::kGauge, "o", {8, 9, 10}}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto gather = [&test](bool as_rows) {
      Registry registry;
      EXPECT_TRUE(registry.Register(std::make_shared<RowCollector>(test.rows, as_rows)));
      return registry.Gather(nullptr);
    };
    const GatherResult want = gather(false);
    const GatherResult got = gather(true);
    EXPECT_EQ(got.error.has_value(), want.error.has_value());
    if (got.error && want.error) {
      EXPECT_EQ(got.error->message(), want.error->message());
    }
    ASSERT_EQ(familyNames(got), familyNames(want));
    for (std::size_t f = 0; f < want.families.size(); ++f) {
      EXPECT_EQ(labelValues(got.families[f]), labelValues(want.families[f]));
    }
    EXPECT_EQ(labelValues(got.families[0]),
              (std::vector<std::string>{"t=k;", "t=m;", "t=n;", "t=o;", "t=z;"}));
  }
}
}  // namespace
}  // namespace prom
