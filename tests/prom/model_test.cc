/*
 * Checks that NewConstMetric either builds a sample tied to its descriptor or returns an error
 * that explains the refusal. The label values have to match the descriptor's labels in number and
 * be valid UTF-8.
 */
#include "platform/prom/model.h"

#include <gtest/gtest.h>

namespace prom {
namespace {

TEST(NewConstMetric, BuildsSampleWithDescriptor) {
  auto desc = NewDesc("fping_rtt", "Average of measured latencies", {"target"});
  auto sample = NewConstMetric(desc, ValueType::kGauge, 0.375, {"router1"});
  ASSERT_TRUE(sample) << sample.error().message();
  // Compares pointers: the sample refers to the same descriptor object, not to an equal copy.
  EXPECT_EQ(sample->desc, desc);
  EXPECT_EQ(sample->value, 0.375);
  EXPECT_EQ(sample->label_values, prom::LabelValues{"router1"});
}

TEST(NewConstMetric, RejectsBadLabelValues) {
  auto desc = NewDesc("fping_rtt", "help", {"target"});
  static const struct {
    LabelValues values;
    // The full text, which names the metric and lists labels and values, so a change of wording
    // fails here.
    const char* error;
  } errors[] = {
      {{"a", "b"},
       "inconsistent label cardinality: \"fping_rtt\" has 1 variable labels named [\"target\"] "
       "but 2 values [\"a\" \"b\"] were provided"},
      {{},
       "inconsistent label cardinality: \"fping_rtt\" has 1 variable labels named "
       "[\"target\"] but 0 values [] were provided"},
      {{"bad\xff"}, "label value \"bad\\xff\" is not valid UTF-8"},
  };
  for (const auto& e : errors) {
    auto sample = NewConstMetric(desc, ValueType::kGauge, 1, e.values);
    ASSERT_FALSE(sample) << e.error;
    EXPECT_EQ(sample.error().message(), e.error);
  }
  // A null descriptor is answered with an error too, and is not dereferenced to count its labels.
  EXPECT_FALSE(NewConstMetric(nullptr, ValueType::kGauge, 1, {}));
}

}  // namespace
}  // namespace prom
