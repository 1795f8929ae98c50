// The metric model: descriptors, samples, gathered families, and collectors.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "utils/context.h"
#include "utils/error.h"

namespace prom {

struct LabelPair {
  std::string name;
  std::string value;
  friend bool operator==(const LabelPair&, const LabelPair&) = default;
};

// The label values of one sample, in the order of the descriptor's variable
// labels. Samples nearly always carry one label and a large collection
// yields tens of thousands of them: keeping that one inline spares an
// allocation and a free per sample.
using LabelValues = boost::container::small_vector<std::string, 1>;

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

// Sample is one metric value as a collector yields it: its descriptor, type,
// value and label values in the order of the descriptor's variable labels.
// Nothing about it is trusted: gathering checks every sample.
// Moves never throw: small_vector moves its heap buffer whole, or its one
// inline element with std::string's noexcept move; the check cannot see that.
struct Sample {  // NOLINT(bugprone-exception-escape)
  std::shared_ptr<const Desc> desc;
  ValueType type = ValueType::kGauge;
  double value = 0;
  LabelValues label_values;
};

// Builds a constant sample. Fails when the number of label values differs
// from the descriptor's variable labels, or a label value is not valid
// UTF-8 ("label value \"...\" is not valid UTF-8").
[[nodiscard]] utils::Result<Sample> NewConstMetric(std::shared_ptr<const Desc> desc, ValueType type,
                                                   double value, LabelValues label_values);

// A gathered metric: its labels, constant and variable ones together,
// sorted by name, and its value.
struct GatheredMetric {
  std::vector<LabelPair> labels;
  double value = 0;
};

// A metric family: one name, help and type, and its metrics. What
// gathering hands to the encoders, its metrics then sorted by their labels;
// their label names may differ from metric to metric. It owns all of its
// text.
struct MetricFamily {
  std::string name;
  std::string help;
  ValueType type = ValueType::kGauge;
  std::vector<GatheredMetric> metrics;
};

// SampleSink receives the samples of one collection, and tells collectors
// the context of the request it serves.
class SampleSink {
 public:
  // Makes a sink for a collection under `context`, which may be null (no
  // deadline, never cancelled) and must outlive the sink.
  explicit SampleSink(const utils::Context* context) : context_(context) {}
  virtual ~SampleSink() = default;
  SampleSink(const SampleSink&) = delete;
  SampleSink& operator=(const SampleSink&) = delete;

  // Returns the deadline and cancellation of the request this collection
  // serves, or null when it serves none. Collectors that run slow work
  // (a probe) hand it on, so the work ends when the request must.
  const utils::Context* context() const { return context_; }

  // Takes one sample of the collection.
  virtual void Send(Sample sample) = 0;

 private:
  const utils::Context* context_;
};

// Collector is anything that yields samples on demand. Its samples are
// checked against each other when they are gathered.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Collect(SampleSink& sink) = 0;
};

}  // namespace prom
