#include "platform/prom/registry.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/prom/multi_error.h"
#include "platform/prom/quote.h"
#include "platform/prom/validity.h"

namespace prom {
namespace {

// ---- Describing samples

// Returns why `desc` cannot describe samples, or an empty text when it can.
std::string descProblem(const Desc& desc) {
  if (!IsValidMetricName(desc.fq_name)) {
    return fmt::format("{} is not a valid metric name", Quote(desc.fq_name));
  }
  if (!IsValidUtf8(desc.help)) {
    return fmt::format("help of metric {} is not valid UTF-8", Quote(desc.fq_name));
  }
  std::vector<std::string_view> names;
  names.reserve(desc.const_labels.size() + desc.variable_labels.size());
  for (const auto& label : desc.const_labels) {
    if (!IsValidLabelName(label.name)) {
      return fmt::format("{} is not a valid label name for metric {}", Quote(label.name),
                         Quote(desc.fq_name));
    }
    if (!IsValidUtf8(label.value)) {
      return fmt::format("label value {} is not valid UTF-8", Quote(label.value));
    }
    names.push_back(label.name);
  }
  for (const auto& name : desc.variable_labels) {
    if (!IsValidLabelName(name)) {
      return fmt::format("{} is not a valid label name for metric {}", Quote(name),
                         Quote(desc.fq_name));
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    return fmt::format("duplicate label names in constant and variable labels for metric {}",
                       Quote(desc.fq_name));
  }
  return {};
}

// Returns the labels of a sample of `desc` with `values`, the constant ones
// and the variable ones together, sorted by name.
std::vector<LabelPair> labelsOf(const Desc& desc, LabelValues&& values) {
  std::vector<LabelPair> labels;
  labels.reserve(desc.const_labels.size() + desc.variable_labels.size());
  labels.insert(labels.end(), desc.const_labels.begin(), desc.const_labels.end());
  for (std::size_t l = 0; l < desc.variable_labels.size() && l < values.size(); ++l) {
    labels.emplace_back(desc.variable_labels[l], std::move(values[l]));
  }
  std::sort(labels.begin(), labels.end(),
            [](const LabelPair& a, const LabelPair& b) { return a.name < b.name; });
  return labels;
}

// Returns a metric as messages show it: "name" {a="x",b="y"}.
std::string describe(std::string_view name, const std::vector<LabelPair>& labels) {
  std::string text = Quote(name) + " {";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) text.push_back(',');
    text += labels[i].name;
    text.push_back('=');
    text += Quote(labels[i].value);
  }
  text.push_back('}');
  return text;
}

// Returns a sample as messages show it.
std::string describe(const Sample& sample) {
  return describe(sample.desc->fq_name, labelsOf(*sample.desc, LabelValues(sample.label_values)));
}

// ---- Checking and joining

// Returns why the label values of `sample`, whose descriptor is valid, are
// wrong, or an empty text.
std::string valuesProblem(const Sample& sample) {
  const Desc& desc = *sample.desc;
  const LabelValues& values = sample.label_values;
  if (values.size() != desc.variable_labels.size()) {
    return fmt::format(
        "inconsistent label cardinality: {} has {} variable labels named {} but {} values {} "
        "were provided",
        Quote(desc.fq_name), desc.variable_labels.size(), QuoteList(desc.variable_labels),
        values.size(), QuoteList(std::vector<std::string>(values.begin(), values.end())));
  }
  for (std::size_t l = 0; l < values.size(); ++l) {
    if (!IsValidUtf8(values[l])) {
      return fmt::format("collected metric {} has a label named {} whose value is not utf8: {}",
                         describe(sample), Quote(desc.variable_labels[l]), Quote(values[l]));
    }
  }
  return {};
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Gatherer takes the samples of a collection in their order: it checks
// each and adds one that passes to the family of its name as a metric,
// noting why when one does not. The first sample kept under a name makes
// its family and sets its help, type and label names.
class Gatherer final : public SampleSink {
 public:
  Gatherer(const utils::Context* context, std::vector<std::string>& problems)
      : SampleSink(context), problems_(problems) {}

  void Send(Sample sample) override {
    if (std::string problem = add(sample); !problem.empty()) {
      problems_.push_back(std::move(problem));
    }
  }

  // Returns the families in the order their first samples came.
  std::vector<MetricFamily> TakeFamilies() { return std::move(families_); }

 private:
  // A descriptor whose sample joined a family: it passed every check of its
  // own and fits that family, so its later samples skip those checks.
  // Held, so that no other descriptor comes to its address while gathering.
  struct Joined {
    std::shared_ptr<const Desc> desc;
    std::size_t family;
  };

  // Adds `sample` to its family; returns why it is left out, or an empty text.
  std::string add(Sample& sample) {
    if (!sample.desc) return "collected a sample without a descriptor";
    const Desc& desc = *sample.desc;
    std::size_t family = kNone;
    const auto joined = joined_.find(&desc);
    const bool known = joined != joined_.end();
    if (known) {
      family = joined->second.family;
    } else {
      if (std::string problem = descProblem(desc); !problem.empty()) return problem;
      if (const auto found = family_of_.find(desc.fq_name); found != family_of_.end()) {
        family = found->second;
      }
    }
    if (std::string problem = valuesProblem(sample); !problem.empty()) return problem;
    std::vector<LabelPair> labels = labelsOf(desc, std::move(sample.label_values));
    if (family == kNone) {
      family = families_.size();
      family_of_.emplace(desc.fq_name, family);
      families_.push_back(MetricFamily{desc.fq_name, desc.help, sample.type, {}});
    } else if (std::string problem = familyProblem(desc, sample.type, labels, family, known);
               !problem.empty()) {
      return problem;
    }
    if (!known) joined_.emplace(&desc, Joined{sample.desc, family});
    families_[family].metrics.emplace_back(std::move(labels), sample.value);
    return {};
  }

  // Returns why a sample of `desc` and `type` with `labels` does not fit
  // `family`, or an empty text. A `known` descriptor, one that joined the
  // family before, fits it in all but the type. Label names may differ
  // between the metrics of a family, as Prometheus allows: a series is
  // known by its name and all of its labels.
  std::string familyProblem(const Desc& desc, ValueType type, const std::vector<LabelPair>& labels,
                            std::size_t family, bool known) const {
    const MetricFamily& made = families_[family];
    if (type != made.type) {
      return fmt::format("collected metric {} should be a {}", describe(desc.fq_name, labels),
                         TypeName(made.type));
    }
    if (known) return {};
    if (desc.help != made.help) {
      return fmt::format("collected metric {} has help {} but should have {}",
                         describe(desc.fq_name, labels), Quote(desc.help), Quote(made.help));
    }
    return {};
  }

  std::vector<std::string>& problems_;
  std::vector<MetricFamily> families_;
  std::unordered_map<std::string, std::size_t> family_of_;  // by name
  std::unordered_map<const Desc*, Joined> joined_;
};

// ---- Sorting and dropping repeated series

// Compares two metrics of one family by their labels, each sorted by
// name, pair by pair, name before value, then by their count: the order
// Prometheus gives label sets. Where the names agree, as they mostly do,
// that is the order of the label values.
bool lessByLabelValues(const GatheredMetric& a, const GatheredMetric& b) {
  return std::lexicographical_compare(a.labels.begin(), a.labels.end(), b.labels.begin(),
                                      b.labels.end(), [](const LabelPair& x, const LabelPair& y) {
                                        if (x.name != y.name) return x.name < y.name;
                                        return x.value < y.value;
                                      });
}

bool sameLabelValues(const GatheredMetric& a, const GatheredMetric& b) {
  return a.labels == b.labels;
}

// Returns whether each metric of `family` comes after the one before it:
// sorted, and none repeated.
bool strictlyInOrder(const MetricFamily& family) {
  return std::adjacent_find(family.metrics.begin(), family.metrics.end(),
                            [](const GatheredMetric& a, const GatheredMetric& b) {
                              return !lessByLabelValues(a, b);
                            }) == family.metrics.end();
}

// Sorts the metrics of `family` by label values; stable, so equal series
// keep their collection order.
void sortMetrics(MetricFamily& family) {
  std::stable_sort(family.metrics.begin(), family.metrics.end(), lessByLabelValues);
}

// Drops each metric of the sorted `family` whose label values repeat those
// of the metric before it, so the first collected of equal series stays,
// and notes each one dropped in `problems`.
void dropRepeatedSeries(MetricFamily& family, std::vector<std::string>& problems) {
  auto& metrics = family.metrics;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    if (kept > 0 && sameLabelValues(metrics[i], metrics[kept - 1])) {
      problems.push_back(fmt::format(
          "collected metric {} was collected before with the same name and label values",
          describe(family.name, metrics[i].labels)));
      continue;
    }
    if (kept != i) metrics[kept] = std::move(metrics[i]);
    ++kept;
  }
  metrics.erase(metrics.begin() + static_cast<std::ptrdiff_t>(kept), metrics.end());
}

void sortFamiliesByName(std::vector<MetricFamily>& families) {
  std::sort(families.begin(), families.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.name < b.name; });
}

}  // namespace

utils::Status Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return utils::MakeError("cannot register a null collector");
  utils::MutexLock lock(mu_);
  collectors_.push_back(std::move(collector));
  return utils::Ok();
}

GatherResult Registry::Gather(const utils::Context* context) {
  std::vector<std::shared_ptr<Collector>> collectors;
  {
    utils::MutexLock lock(mu_);
    collectors = collectors_;
  }
  std::vector<std::string> problems;
  Gatherer gatherer(context, problems);
  for (const auto& collector : collectors) collector->Collect(gatherer);
  GatherResult result;
  result.families = gatherer.TakeFamilies();
  for (auto& family : result.families) {
    // As a collector that sends its series sorted sends them.
    if (strictlyInOrder(family)) continue;
    sortMetrics(family);
    dropRepeatedSeries(family, problems);
  }
  sortFamiliesByName(result.families);
  if (!problems.empty()) result.error = JoinErrors(problems);
  return result;
}

}  // namespace prom
