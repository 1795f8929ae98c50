#include "platform/prom/proto_encoder.h"

#include <gtest/gtest.h>

namespace prom {
namespace {

std::vector<MetricFamily> families() {
  return {
      {"fping_rtt",
       "Average of measured latencies",
       ValueType::kGauge,
       {{{{"target", "a"}}, 0.375}, {{{"target", "h\xc3\xa9"}}, 4}}},
      {"my.total", "Things", ValueType::kCounter, {{{}, 1e6}}},
      {"empty", "skipped", ValueType::kGauge, {}},
  };
}

TEST(EncodeCompactText, WritesOneLinePerFamily) {
  std::string out;
  EncodeCompactText(families(), EscapingScheme::kUnderscores, out);
  EXPECT_EQ(
      out,
      "name: \"fping_rtt\" help: \"Average of measured latencies\" type: GAUGE "
      "metric { label { name: \"target\" value: \"a\" } gauge { value: 0.375 } } "
      "metric { label { name: \"target\" value: \"h\xc3\xa9\" } gauge { value: 4 } }\n"
      "name: \"my_total\" help: \"Things\" type: COUNTER metric { counter { value: 1000000 } }\n");
}

TEST(EncodeProtoText, WritesIndentedBlocks) {
  std::string out;
  EncodeProtoText({families()[1]}, EscapingScheme::kAllowUtf8, out);
  EXPECT_EQ(out,
            "name: \"my.total\"\n"
            "help: \"Things\"\n"
            "type: COUNTER\n"
            "metric {\n"
            "  counter {\n"
            "    value: 1000000\n"
            "  }\n"
            "}\n"
            "\n");
}

}  // namespace
}  // namespace prom
