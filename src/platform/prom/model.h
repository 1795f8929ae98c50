// The metric model: descriptors, samples, gathered families, and collectors.
#pragma once

#include <memory>
#include <span>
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
  // Owning, or borrowing one that outlives the gathering (see BorrowDesc).
  std::shared_ptr<const Desc> desc;
  ValueType type = ValueType::kGauge;
  double value = 0;
  LabelValues label_values;
};

// Returns a pointer to `desc` that does not own it: copying it costs no
// reference count. For samples whose descriptor outlives the gathering, as
// a collector's own do (the registry holds its collectors until gathering
// ends); a large collection would otherwise pay a locked increment and
// decrement per sample.
inline std::shared_ptr<const Desc> BorrowDesc(const std::shared_ptr<const Desc>& desc) {
  return std::shared_ptr<const Desc>(std::shared_ptr<const Desc>(), desc.get());
}

// Builds a constant sample. Fails when the number of label values differs
// from the descriptor's variable labels, or a label value is not valid
// UTF-8 ("label value \"...\" is not valid UTF-8").
[[nodiscard]] utils::Result<Sample> NewConstMetric(std::shared_ptr<const Desc> desc, ValueType type,
                                                   double value, LabelValues label_values);

// A label of a gathered metric. The text it views is held by its family's
// label_text; a family made by hand must keep its text alive itself.
struct LabelView {
  std::string_view name;
  std::string_view value;
};

// The labels of a gathered metric, constant and variable ones together,
// sorted by name: a view of label views that its family's label_text holds
// as it holds their text (a family made by hand must keep both alive).
using Labels = std::span<const LabelView>;

// A gathered metric: its labels and the value. A gathering writes tens of
// thousands of these and each encoding reads them back, so they are kept
// small, 24 bytes where a metric holding its label inline took 64; the
// metrics of a collector's row share one array of labels.
struct GatheredMetric {
  Labels labels;
  double value = 0;
};

// A metric family: one name, help and type, its metrics sorted by label
// values. What gathering hands to the encoders.
struct MetricFamily {
  std::string name;
  std::string help;
  ValueType type = ValueType::kGauge;
  std::vector<GatheredMetric> metrics;
  // The sizes of the label names and values of `metrics`, summed, or
  // more: what sizing an encoding would otherwise read every metric for.
  std::size_t label_bytes = 0;
  // Owns the labels of `metrics` and the text they view; every copy of the
  // family shares it. The metrics of a large collection share a few label
  // texts (a collector's rows repeat one value in several families), so
  // each text, and each row's labels, is kept once instead of copied into
  // every metric.
  std::shared_ptr<const void> label_text{};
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

  virtual void Send(Sample sample) = 0;
  // Sends one sample for each of `descs` in turn, of `type`, with the one
  // label value `label_value` and the value at the same index of `values`
  // (as many as `descs`): the same as that many Send calls in that order.
  // For a collector with several metrics per key; a sink may take a row in
  // without a Sample for each, as gathering does. This one calls Send.
  virtual void SendRow(std::span<const std::shared_ptr<const Desc>> descs, ValueType type,
                       const std::string& label_value, std::span<const double> values);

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
