#include "platform/prom/registry.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "platform/prom/multi_error.h"
#include "platform/prom/quote.h"
#include "platform/prom/validity.h"
#include "platform/text/sort_key.h"

namespace prom {
namespace {

// Separates parts of identities; valid UTF-8 never holds this byte, and
// every part is checked to be valid UTF-8 before it is joined.
constexpr char kSeparator = '\xff';

class VectorDescSink : public DescSink {
 public:
  void Send(std::shared_ptr<const Desc> desc) override { descs.push_back(std::move(desc)); }
  std::vector<std::shared_ptr<const Desc>> descs;
};

class VectorSampleSink : public SampleSink {
 public:
  void Send(Sample sample) override { samples.push_back(std::move(sample)); }
  std::vector<Sample> samples;
};

// Returns why `desc` cannot describe samples, or an empty text when it can.
std::string descProblem(const Desc& desc) {
  if (!IsValidMetricName(desc.fq_name)) {
    return fmt::format("{} is not a valid metric name", Quote(desc.fq_name));
  }
  if (!IsValidUtf8(desc.help)) {
    return fmt::format("help of metric {} is not valid UTF-8", Quote(desc.fq_name));
  }
  std::vector<std::string_view> names;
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

// Returns the identity of a descriptor: its name and constant label values.
std::string descId(const Desc& desc) {
  std::vector<const LabelPair*> labels;
  for (const auto& label : desc.const_labels) labels.push_back(&label);
  std::sort(labels.begin(), labels.end(),
            [](const LabelPair* a, const LabelPair* b) { return a->name < b->name; });
  std::string id = desc.fq_name;
  for (const auto* label : labels) {
    id.push_back(kSeparator);
    id += label->value;
  }
  return id;
}

// Returns the label names of a descriptor in sorted order.
std::vector<std::string> sortedLabelNames(const Desc& desc) {
  std::vector<std::string> names;
  for (const auto& label : desc.const_labels) names.push_back(label.name);
  for (const auto& name : desc.variable_labels) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// Returns what a name's descriptors must share: help and label names.
std::string descShape(const Desc& desc) {
  std::string shape = desc.help;
  for (const auto& name : sortedLabelNames(desc)) {
    shape.push_back(kSeparator);
    shape += name;
  }
  return shape;
}

std::string describe(const Desc& desc) {
  std::string const_labels;
  for (const auto& label : desc.const_labels) {
    if (!const_labels.empty()) const_labels.push_back(',');
    const_labels += fmt::format("{}={}", label.name, Quote(label.value));
  }
  return fmt::format("Desc{{fqName: {}, help: {}, constLabels: {{{}}}, variableLabels: {}}}",
                     Quote(desc.fq_name), Quote(desc.help), const_labels,
                     QuoteList(desc.variable_labels));
}

// Returns a metric as messages show it: "name" {a="x",b="y"}.
std::string describe(std::string_view name, const Labels& labels) {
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

bool lessByLabelValues(const GatheredMetric& a, const GatheredMetric& b) {
  if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size();
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    if (a.labels[i].value != b.labels[i].value) return a.labels[i].value < b.labels[i].value;
  }
  return false;
}

// Sorts metrics by label values, keeping the collection order of equals.
// Comparing fixed-size prefixes first spares most string comparisons, which
// otherwise dominate gathering of large families.
void sortByLabelValues(std::vector<GatheredMetric>& metrics) {
  struct Key {
    std::size_t labels;
    std::uint64_t high;
    std::uint64_t low;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(metrics.size());
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    std::string_view first;
    if (!metrics[i].labels.empty()) first = metrics[i].labels[0].value;
    // Zero padding keeps prefix order consistent with string order; equal
    // prefixes fall back to the full comparison.
    const std::string_view rest = first.size() > 8 ? first.substr(8) : std::string_view();
    keys.push_back(Key{metrics[i].labels.size(), text::SortPrefix(first), text::SortPrefix(rest), i});
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.labels != b.labels) return a.labels < b.labels;
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    if (lessByLabelValues(metrics[a.index], metrics[b.index])) return true;
    if (lessByLabelValues(metrics[b.index], metrics[a.index])) return false;
    return a.index < b.index;
  });
  std::vector<GatheredMetric> sorted;
  sorted.reserve(metrics.size());
  for (const auto& key : keys) sorted.push_back(std::move(metrics[key.index]));
  metrics = std::move(sorted);
}

bool sameLabelValues(const GatheredMetric& a, const GatheredMetric& b) {
  if (a.labels.size() != b.labels.size()) return false;
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    if (a.labels[i].value != b.labels[i].value) return false;
  }
  return true;
}

// Family bookkeeping that the result does not carry.
struct FamilyShape {
  const Desc* desc;  // the first descriptor seen for the name
  std::vector<std::string> label_names;
};

constexpr std::size_t kNoFamily = static_cast<std::size_t>(-1);

// What one gathering learns about a descriptor.
struct DescFacts {
  std::string problem;  // empty when the descriptor is valid
  std::string id;       // worked out on first need
  std::size_t family = kNoFamily;
  // The collector whose registered descriptors were found to hold this one.
  std::size_t registered_for = kNoFamily;
  std::size_t samples = 0;  // how many samples of this gathering it describes
  bool described = false;   // whether `problem` has been worked out
};

// Returns the labels of a sample of `desc`: the constant ones and the
// variable ones with `values`, sorted by name.
template <typename Values>
Labels labelPairs(const Desc& desc, Values&& values) {
  Labels labels;
  labels.reserve(desc.const_labels.size() + desc.variable_labels.size());
  labels.append(desc.const_labels.begin(), desc.const_labels.end());
  for (std::size_t l = 0; l < desc.variable_labels.size(); ++l) {
    if constexpr (std::is_rvalue_reference_v<Values&&>) {
      labels.emplace_back(desc.variable_labels[l], std::move(values[l]));
    } else {
      labels.emplace_back(desc.variable_labels[l], values[l]);
    }
  }
  if (labels.size() > 1) {
    std::sort(labels.begin(), labels.end(),
              [](const LabelPair& a, const LabelPair& b) { return a.name < b.name; });
  }
  return labels;
}

}  // namespace

utils::Status Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return utils::MakeError("cannot register a null collector");
  VectorDescSink sink;
  collector->Describe(sink);
  std::lock_guard lock(mu_);
  if (sink.descs.empty()) {
    collectors_.push_back(Entry{std::move(collector), {}});
    return utils::Ok();
  }
  for (const auto& entry : collectors_) {
    if (entry.collector == collector) {
      return utils::MakeError("duplicate metrics collector registration attempted");
    }
  }
  Entry entry{collector, {}};
  std::unordered_map<std::string, std::string> new_shapes;
  for (const auto& desc : sink.descs) {
    if (!desc) return utils::MakeError("collector described a null descriptor");
    if (auto problem = descProblem(*desc); !problem.empty()) {
      return utils::MakeError("descriptor {} is invalid: {}", describe(*desc), problem);
    }
    auto id = descId(*desc);
    if (desc_ids_.contains(id) || entry.desc_ids.contains(id)) {
      return utils::MakeError(
          "descriptor {} already exists with the same fully-qualified name and const label "
          "values",
          describe(*desc));
    }
    const auto shape = descShape(*desc);
    auto known = shapes_.find(desc->fq_name);
    auto fresh = new_shapes.find(desc->fq_name);
    if ((known != shapes_.end() && known->second != shape) ||
        (fresh != new_shapes.end() && fresh->second != shape)) {
      return utils::MakeError(
          "a previously registered descriptor with the same fully-qualified name as {} has "
          "different label names or a different help string",
          describe(*desc));
    }
    new_shapes.emplace(desc->fq_name, shape);
    entry.desc_ids.insert(std::move(id));
  }
  desc_ids_.insert(entry.desc_ids.begin(), entry.desc_ids.end());
  shapes_.merge(new_shapes);
  collectors_.push_back(std::move(entry));
  return utils::Ok();
}

GatherResult Registry::Gather() {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mu_);
    entries = collectors_;
  }

  // Keeps every sample alive until the end, so descriptor addresses stay
  // unique keys for the caches below.
  VectorSampleSink sink;
  sink.samples.reserve(last_sample_count_.load(std::memory_order_relaxed));
  std::vector<std::size_t> ends;
  ends.reserve(entries.size());
  for (const auto& entry : entries) {
    entry.collector->Collect(sink);
    ends.push_back(sink.samples.size());
  }
  last_sample_count_.store(sink.samples.size(), std::memory_order_relaxed);

  GatherResult result;
  std::vector<std::string> errors;
  std::vector<FamilyShape> shapes;
  std::unordered_map<std::string_view, std::size_t> family_index;
  // Collectors reuse a few descriptors for many samples; what is known about
  // each is worked out once per gathering.
  std::unordered_map<const Desc*, DescFacts> facts_by_desc;
  const Desc* last_desc = nullptr;
  DescFacts* last_facts = nullptr;

  // Counts the samples of each descriptor first, so each family's metrics
  // are allocated once instead of regrown sample by sample.
  for (const auto& sample : sink.samples) {
    if (sample.desc.get() != last_desc) {
      last_desc = sample.desc.get();
      last_facts = &facts_by_desc[last_desc];
    }
    ++last_facts->samples;
  }
  last_desc = nullptr;
  last_facts = nullptr;

  std::size_t entry_index = 0;
  for (std::size_t i = 0; i < sink.samples.size(); ++i) {
    while (i >= ends[entry_index]) ++entry_index;
    Sample& sample = sink.samples[i];
    if (!sample.desc) {
      errors.push_back("collected a sample without a descriptor");
      continue;
    }
    const Desc& desc = *sample.desc;
    if (&desc != last_desc) {
      last_desc = &desc;
      last_facts = &facts_by_desc[&desc];
      if (!last_facts->described) {
        last_facts->problem = descProblem(desc);
        last_facts->described = true;
      }
    }
    DescFacts& facts = *last_facts;
    if (!facts.problem.empty()) {
      errors.push_back(facts.problem);
      continue;
    }
    if (sample.label_values.size() != desc.variable_labels.size()) {
      errors.push_back(fmt::format(
          "inconsistent label cardinality: {} has {} variable labels named {} but {} values {} "
          "were provided",
          Quote(desc.fq_name), desc.variable_labels.size(), QuoteList(desc.variable_labels),
          sample.label_values.size(),
          QuoteList(std::vector<std::string>(sample.label_values.begin(),
                                             sample.label_values.end()))));
      continue;
    }

    // Values already known valid (see Sample::label_values_checked) are not checked again.
    if (!sample.label_values_checked) {
      std::size_t l = 0;
      while (l < sample.label_values.size() && IsValidUtf8(sample.label_values[l])) ++l;
      if (l < sample.label_values.size()) {
        errors.push_back(fmt::format(
            "collected metric {} has a label named {} whose value is not utf8: {}",
            describe(desc.fq_name, labelPairs(desc, sample.label_values)),
            Quote(desc.variable_labels[l]), Quote(sample.label_values[l])));
        continue;
      }
    }

    const auto& checked_ids = entries[entry_index].desc_ids;
    if (!checked_ids.empty() && facts.registered_for != entry_index) {
      if (facts.id.empty()) facts.id = descId(desc);
      if (checked_ids.contains(facts.id)) {
        facts.registered_for = entry_index;
      } else {
        errors.push_back(fmt::format("collected metric {} with unregistered descriptor {}",
                                     describe(desc.fq_name, labelPairs(desc, sample.label_values)),
                                     describe(desc)));
        continue;
      }
    }

    if (facts.family == kNoFamily) {
      auto found = family_index.find(desc.fq_name);
      if (found != family_index.end()) facts.family = found->second;
    }
    if (facts.family == kNoFamily) {
      facts.family = result.families.size();
      family_index.emplace(desc.fq_name, facts.family);
      result.families.push_back(MetricFamily{desc.fq_name, desc.help, sample.type, {}});
      result.families.back().metrics.reserve(facts.samples);
      shapes.push_back(FamilyShape{&desc, sortedLabelNames(desc)});
    } else if (sample.type != result.families[facts.family].type) {
      errors.push_back(fmt::format("collected metric {} should be a {}",
                                   describe(desc.fq_name, labelPairs(desc, sample.label_values)),
                                   TypeName(result.families[facts.family].type)));
      continue;
    }

    // Built in place: the samples are this gathering's own, so their values
    // move straight into the family rather than through temporaries.
    MetricFamily& family = result.families[facts.family];
    GatheredMetric& metric = family.metrics.emplace_back();
    metric.value = sample.value;
    metric.labels = labelPairs(desc, std::move(sample.label_values));

    const FamilyShape& shape = shapes[facts.family];
    if (&desc != shape.desc) {
      if (desc.help != family.help) {
        errors.push_back(fmt::format("collected metric {} has help {} but should have {}",
                                     describe(desc.fq_name, metric.labels), Quote(desc.help),
                                     Quote(family.help)));
        family.metrics.pop_back();
        continue;
      }
      bool same_names = metric.labels.size() == shape.label_names.size();
      for (std::size_t l = 0; same_names && l < metric.labels.size(); ++l) {
        same_names = metric.labels[l].name == shape.label_names[l];
      }
      if (!same_names) {
        std::vector<std::string> names;
        for (const auto& label : metric.labels) names.push_back(label.name);
        errors.push_back(fmt::format("collected metric {} has label names {} but should have {}",
                                     describe(desc.fq_name, metric.labels), QuoteList(names),
                                     QuoteList(shape.label_names)));
        family.metrics.pop_back();
        continue;
      }
    }
  }

  for (auto& family : result.families) {
    // Equal series stay in collection order, so the first collected is kept.
    // Collectors that send in order spare the sort.
    if (!std::is_sorted(family.metrics.begin(), family.metrics.end(), lessByLabelValues)) {
      sortByLabelValues(family.metrics);
    }
    auto last = family.metrics.begin();
    for (auto it = family.metrics.begin(); it != family.metrics.end(); ++it) {
      if (it != family.metrics.begin() && sameLabelValues(*it, *(last - 1))) {
        errors.push_back(fmt::format(
            "collected metric {} was collected before with the same name and label values",
            describe(family.name, it->labels)));
        continue;
      }
      if (it != last) *last = std::move(*it);
      ++last;
    }
    family.metrics.erase(last, family.metrics.end());
  }
  std::sort(result.families.begin(), result.families.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.name < b.name; });

  if (!errors.empty()) result.error = JoinErrors(errors);
  return result;
}

}  // namespace prom
