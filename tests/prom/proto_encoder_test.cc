#include "platform/prom/proto_encoder.h"

#include <gtest/gtest.h>

#include "prom/fixtures.h"
#include "support/run_tool.h"

namespace prom {
namespace {

std::vector<MetricFamily> families() {
  return {
      {"fping_rtt", "Average of measured latencies", ValueType::kGauge,
       {{{{"target", "a"}}, 0.375}, {{{"target", "h\xc3\xa9"}}, 4}}},
      {"my.total", "Things", ValueType::kCounter, {{{}, 1e6}}},
      {"empty", "skipped", ValueType::kGauge, {}},
  };
}

TEST(EncodeCompactText, WritesOneLinePerFamily) {
  std::string out;
  EncodeCompactText(families(), EscapingScheme::kUnderscores, out);
  EXPECT_EQ(out,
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

// Splits a delimited stream into its messages; fails the test on a bad length.
std::vector<std::string> splitDelimited(const std::string& stream) {
  std::vector<std::string> messages;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    std::uint64_t length = 0;
    int shift = 0;
    while (true) {
      const auto byte = static_cast<unsigned char>(stream.at(pos++));
      length |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
      shift += 7;
    }
    EXPECT_LE(pos + length, stream.size());
    messages.push_back(stream.substr(pos, length));
    pos += length;
  }
  return messages;
}

TEST(EncodeDelimited, DecodesWithProtoc) {
  if (!support::HaveTool("protoc")) GTEST_SKIP() << "protoc not installed";
  // Enough metrics that the length prefix needs more than one varint byte.
  std::vector<MetricFamily> many = families();
  for (int i = 0; i < 20; ++i) many[0].metrics.push_back({{{"target", std::to_string(i)}}, static_cast<double>(i)});
  std::string out;
  EncodeDelimited(many, EscapingScheme::kValues, out);
  const auto messages = splitDelimited(out);
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_GT(static_cast<unsigned char>(out[0]), 0x7F);

  const std::string decode = "protoc --proto_path=" ECHOLARK_TESTDATA "/../../src/platform/prom"
                             " --decode=io.prometheus.client.MetricFamily metrics.proto";
  auto first = support::RunShell(decode, messages[0]);
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(first.out.starts_with(
      "name: \"fping_rtt\"\nhelp: \"Average of measured latencies\"\ntype: GAUGE\nmetric {\n"
      "  label {\n    name: \"target\"\n    value: \"a\"\n  }\n  gauge {\n    value: 0.375\n"))
      << first.out;
  auto second = support::RunShell(decode, messages[1]);
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out,
            "name: \"U__my_2e_total\"\nhelp: \"Things\"\ntype: COUNTER\nmetric {\n"
            "  counter {\n    value: 1000000\n  }\n}\n");
}

}  // namespace
}  // namespace prom
