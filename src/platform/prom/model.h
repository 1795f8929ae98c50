// The sample model: descriptors, constant samples, sinks and collectors.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/prom/small_list.h"
#include "utils/error.h"

namespace prom {

struct LabelPair {
  std::string name;
  std::string value;
  friend bool operator==(const LabelPair&, const LabelPair&) = default;
};

// The label values of one sample, in the order of the descriptor's variable
// labels.
using LabelValues = SmallList<std::string>;

enum class ValueType { kCounter, kGauge, kUntyped };

// Returns the name the text format gives `type`: "counter", "gauge", "untyped".
std::string_view TypeName(ValueType type);

// Desc describes one metric: its name, help text, the names of its variable
// labels and its constant labels. Immutable once made; shared by samples.
struct Desc {
  std::string fq_name;
  std::string help;
  std::vector<std::string> variable_labels;
  std::vector<LabelPair> const_labels;
};

// Returns a shared descriptor. Validity of the name and labels is checked
// when samples are gathered, not here.
std::shared_ptr<const Desc> NewDesc(std::string fq_name, std::string help,
                                    std::vector<std::string> variable_labels,
                                    std::vector<LabelPair> const_labels = {});

// Sample is one constant metric value with its label values, in the order of
// the descriptor's variable labels.
struct Sample {
  std::shared_ptr<const Desc> desc;
  ValueType type = ValueType::kGauge;
  double value = 0;
  LabelValues label_values;
  // True when the label values are known to be valid UTF-8 (NewConstMetric
  // checks them, a collector may have checked them itself); gathering then
  // does not check them again. Whoever changes label_values afterwards must
  // clear it.
  bool label_values_checked = false;
};

// Builds a constant sample. Fails when the number of label values differs
// from the descriptor's variable labels, or a label value is not valid
// UTF-8 ("label value \"...\" is not valid UTF-8").
[[nodiscard]] utils::Result<Sample> NewConstMetric(std::shared_ptr<const Desc> desc,
                                                   ValueType type, double value,
                                                   LabelValues label_values);

// SampleSink receives the samples of one collection.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void Send(Sample sample) = 0;
};

// DescSink receives the descriptors a collector announces.
class DescSink {
 public:
  virtual ~DescSink() = default;
  virtual void Send(std::shared_ptr<const Desc> desc) = 0;
};

// Collector is anything that yields samples on demand. A collector whose
// Describe sends nothing is unchecked: its samples are only checked
// against each other at gathering time.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Describe(DescSink& sink) = 0;
  virtual void Collect(SampleSink& sink) = 0;
};

}  // namespace prom
