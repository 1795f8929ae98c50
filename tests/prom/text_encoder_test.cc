#include "platform/prom/text_encoder.h"

#include <limits>

#include <gtest/gtest.h>

#include "prom/fixtures.h"

namespace prom {
namespace {

constexpr const char* kRouter1 =
    "# HELP fping_lost_count Number of lost probes\n"
    "# TYPE fping_lost_count gauge\n"
    "fping_lost_count{target=\"router1\"} 1\n"
    "# HELP fping_rtt Average of measured latencies\n"
    "# TYPE fping_rtt gauge\n"
    "fping_rtt{target=\"router1\"} 0.375\n"
    "# HELP fping_rtt_count Number of measured latencies (successful probes)\n"
    "# TYPE fping_rtt_count gauge\n"
    "fping_rtt_count{target=\"router1\"} 2\n"
    "# HELP fping_rtt_sum Sum of measured latencies\n"
    "# TYPE fping_rtt_sum gauge\n"
    "fping_rtt_sum{target=\"router1\"} 0.75\n"
    "# HELP fping_sent_count Number of sent probes\n"
    "# TYPE fping_sent_count gauge\n"
    "fping_sent_count{target=\"router1\"} 4\n";

std::string encode(const std::vector<MetricFamily>& families,
                   EscapingScheme scheme = EscapingScheme::kUnderscores) {
  std::string out;
  EncodeText(families, scheme, out);
  return out;
}

std::vector<MetricFamily> gathered(std::vector<Sample> samples) {
  auto result = prom_test::RegistryWith(std::move(samples))->Gather(nullptr);
  EXPECT_FALSE(result.error);
  return result.families;
}

TEST(EncodeText, WritesGatheredProbeGauges) {
  EXPECT_EQ(encode(gathered(prom_test::ProbeSamples("router1", 4, 1, 2, 0.75))), kRouter1);
}

TEST(EncodeText, EscapesHelpAndLabelValues) {
  std::vector<MetricFamily> families = {
      {"a", "line1\nback\\slash \"quoted\"", ValueType::kGauge, {{{{"l", "a\"b\\c\nd"}}, 1}}},
      {"b", "", ValueType::kCounter, {{{}, -std::numeric_limits<double>::infinity()}}},
      {"c", "untyped", ValueType::kUntyped, {{{{"x", "1"}, {"y", ""}}, 1e-7}}},
      {"empty", "skipped", ValueType::kGauge, {}},
  };
  EXPECT_EQ(encode(families),
            "# HELP a line1\\nback\\\\slash \"quoted\"\n"
            "# TYPE a gauge\n"
            "a{l=\"a\\\"b\\\\c\\nd\"} 1\n"
            "# HELP b \n"
            "# TYPE b counter\n"
            "b -Inf\n"
            "# HELP c untyped\n"
            "# TYPE c untyped\n"
            "c{x=\"1\",y=\"\"} 1e-07\n");
}

// A byte to escape is found wherever it stands, in a label value or the
// help, and a quote is escaped only in the value.
TEST(EncodeText, EscapesAByteAnywhereInAText) {
  const auto escaped = [](const std::string& text, bool quotes) {
    std::string out;
    for (char c : text) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '"' && quotes) {
        out += "\\\"";
      } else {
        out.push_back(c);
      }
    }
    return out;
  };
  for (const std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 20u}) {
    for (char special : {'\\', '\n', '"'}) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text = std::string("0123456789abcdefghij").substr(0, length);
        text[at] = special;
        std::vector<MetricFamily> families = {{"m", text, ValueType::kGauge, {{{{"l", text}}, 1}}}};
        EXPECT_EQ(encode(families), "# HELP m " + escaped(text, false) +
                                        "\n# TYPE m gauge\nm{l=\"" + escaped(text, true) +
                                        "\"} 1\n")
            << "byte " << static_cast<int>(special) << " at " << at << " of " << length;
      }
    }
  }
}

// A family made by hand may change its label names from metric to metric:
// each line carries its own.
TEST(EncodeText, WritesEachLineWithItsOwnLabelNames) {
  std::vector<MetricFamily> families = {
      {"m",
       "h",
       ValueType::kGauge,
       {{{{"a", "1"}}, 1}, {{{"b", "2"}}, 2}, {{}, 3}, {{{"a", "4"}, {"b", "5"}}, 4}}},
  };
  EXPECT_EQ(encode(families),
            "# HELP m h\n# TYPE m gauge\n"
            "m{a=\"1\"} 1\nm{b=\"2\"} 2\nm 3\nm{a=\"4\",b=\"5\"} 4\n");
}

TEST(EncodeText, ExposesNamesByScheme) {
  std::vector<MetricFamily> families = {
      {"my.metric", "h", ValueType::kGauge, {{{{"label.name", "v"}, {"target", "t"}}, 2}}},
      {"no.labels", "h", ValueType::kGauge, {{{}, 3}}},
  };
  static const struct {
    EscapingScheme scheme;
    const char* text;
  } cases[] = {
      {EscapingScheme::kUnderscores,
       "# HELP my_metric h\n# TYPE my_metric gauge\nmy_metric{label_name=\"v\",target=\"t\"} "
       "2\n"
       "# HELP no_labels h\n# TYPE no_labels gauge\nno_labels 3\n"},
      {EscapingScheme::kDots,
       "# HELP my_dot_metric h\n# TYPE my_dot_metric gauge\n"
       "my_dot_metric{label_dot_name=\"v\",target=\"t\"} 2\n"
       "# HELP no_dot_labels h\n# TYPE no_dot_labels gauge\nno_dot_labels 3\n"},
      {EscapingScheme::kValues,
       "# HELP U__my_2e_metric h\n# TYPE U__my_2e_metric gauge\n"
       "U__my_2e_metric{U__label_2e_name=\"v\",target=\"t\"} 2\n"
       "# HELP U__no_2e_labels h\n# TYPE U__no_2e_labels gauge\nU__no_2e_labels 3\n"},
      {EscapingScheme::kAllowUtf8,
       "# HELP \"my.metric\" h\n# TYPE \"my.metric\" gauge\n"
       "{\"my.metric\",\"label.name\"=\"v\",target=\"t\"} 2\n"
       "# HELP \"no.labels\" h\n# TYPE \"no.labels\" gauge\n{\"no.labels\"} 3\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(families, c.scheme), c.text) << EscapingSchemeName(c.scheme);
  }
}

}  // namespace
}  // namespace prom
