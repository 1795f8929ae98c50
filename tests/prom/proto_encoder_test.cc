#include "platform/prom/proto_encoder.h"

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <gtest/gtest.h>

#include "metrics.pb.h"
#include "prom/fixtures.h"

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

namespace pb = io::prometheus::client;

// Builds the message protobuf's own runtime would send for `family`.
pb::MetricFamily referenceMessage(const MetricFamily& family, EscapingScheme scheme) {
  pb::MetricFamily message;
  message.set_name(ExposedName(family.name, scheme));
  message.set_help(family.help);
  message.set_type(family.type == ValueType::kCounter ? pb::COUNTER
                   : family.type == ValueType::kGauge ? pb::GAUGE
                                                      : pb::UNTYPED);
  for (const auto& metric : family.metrics) {
    auto* out = message.add_metric();
    for (const auto& label : metric.labels) {
      auto* pair = out->add_label();
      pair->set_name(ExposedName(label.name, scheme));
      pair->set_value(label.value);
    }
    if (family.type == ValueType::kCounter) out->mutable_counter()->set_value(metric.value);
    if (family.type == ValueType::kGauge) out->mutable_gauge()->set_value(metric.value);
    if (family.type == ValueType::kUntyped) out->mutable_untyped()->set_value(metric.value);
  }
  return message;
}

// Families that reach every path of the encoders: all three types, no label
// and several, names each scheme rewrites, escapes, and awkward values.
std::vector<MetricFamily> awkwardFamilies() {
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "quote\"s 'n' \\",
                                          "new\nline\ttab\rret",
                                          "h\xc3\xa9",
                                          "\x01\x1f\x7f end",
                                          "9\x08digit",
                                          std::string(300, 'x')};
  const std::vector<double> values = {0,
                                      -0.0,
                                      3,
                                      0.375,
                                      0.043333333333333335,
                                      1e-300,
                                      -2.5e300,
                                      1e6,
                                      123456789012345678.0,
                                      4.9e-324,
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::nan("")};
  std::mt19937 random(7);
  std::vector<MetricFamily> families;
  const ValueType types[] = {ValueType::kCounter, ValueType::kGauge, ValueType::kUntyped};
  const char* const names[] = {"fping_rtt", "my.total", "odd-name"};
  for (int f = 0; f < 3; ++f) {
    MetricFamily family{names[f], texts[static_cast<std::size_t>(f) * 2 + 1], types[f], {}};
    for (std::size_t m = 0; m < 40; ++m) {
      std::vector<LabelPair> labels;
      for (std::size_t l = 0; l < m % 3; ++l) {
        labels.push_back({l == 0 ? "target" : "la.bel1", texts[random() % texts.size()]});
      }
      family.metrics.push_back({std::move(labels), values[m % values.size()]});
    }
    families.push_back(std::move(family));
  }
  families.push_back({"help_escapes", texts[3] + texts[5], ValueType::kGauge, {{{}, 1}}});
  return families;
}

TEST(ProtoEncoders, WriteWhatProtobufsOwnRuntimeWrites) {
  const auto families = awkwardFamilies();
  for (const auto scheme : {EscapingScheme::kAllowUtf8, EscapingScheme::kUnderscores,
                            EscapingScheme::kDots, EscapingScheme::kValues}) {
    std::ostringstream want_delimited;
    std::string want_text;
    std::string want_compact;
    google::protobuf::TextFormat::Printer printer;
    printer.SetUseUtf8StringEscaping(true);
    google::protobuf::TextFormat::Printer compact;
    compact.SetUseUtf8StringEscaping(true);
    compact.SetSingleLineMode(true);
    for (const auto& family : families) {
      const pb::MetricFamily message = referenceMessage(family, scheme);
      ASSERT_TRUE(google::protobuf::util::SerializeDelimitedToOstream(message, &want_delimited));
      std::string text;
      printer.PrintToString(message, &text);
      want_text += text + "\n";
      compact.PrintToString(message, &text);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      want_compact += text + "\n";
    }
    std::string delimited;
    EncodeDelimited(families, scheme, delimited);
    EXPECT_EQ(delimited, want_delimited.str()) << static_cast<int>(scheme);
    std::string text;
    EncodeProtoText(families, scheme, text);
    EXPECT_EQ(text, want_text) << static_cast<int>(scheme);
    std::string compact_text;
    EncodeCompactText(families, scheme, compact_text);
    EXPECT_EQ(compact_text, want_compact) << static_cast<int>(scheme);
  }
}

}  // namespace
}  // namespace prom
