#include "platform/prom/registry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/prom/multi_error.h"
#include "platform/prom/quote.h"
#include "platform/prom/validity.h"
#include "platform/text/sort_key.h"

namespace prom {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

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

// Returns the label names of a descriptor in sorted order.
std::vector<std::string> sortedLabelNames(const Desc& desc) {
  std::vector<std::string> names;
  names.reserve(desc.const_labels.size() + desc.variable_labels.size());
  for (const auto& label : desc.const_labels) names.push_back(label.name);
  names.insert(names.end(), desc.variable_labels.begin(), desc.variable_labels.end());
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the labels of a sample of `desc`, viewing the constant ones and
// the variable ones with `values`, sorted by name.
std::vector<LabelView> labelPairs(const Desc& desc, const LabelValues& values) {
  std::vector<LabelView> labels;
  labels.reserve(desc.const_labels.size() + desc.variable_labels.size());
  for (const auto& label : desc.const_labels) labels.push_back(LabelView{label.name, label.value});
  for (std::size_t l = 0; l < desc.variable_labels.size() && l < values.size(); ++l) {
    labels.push_back(LabelView{desc.variable_labels[l], values[l]});
  }
  std::sort(labels.begin(), labels.end(),
            [](const LabelView& a, const LabelView& b) { return a.name < b.name; });
  return labels;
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

// Returns a sample as messages show it.
std::string describe(const Sample& sample) {
  return describe(sample.desc->fq_name, labelPairs(*sample.desc, sample.label_values));
}

// ---- Comparing series

// The metrics of one family share their label names, in the same order:
// their label values compare one by one.
bool lessByLabelValues(const GatheredMetric& a, const GatheredMetric& b) {
  if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size();
  for (std::size_t k = 0; k < a.labels.size(); ++k) {
    if (const int order = a.labels[k].value.compare(b.labels[k].value); order != 0) {
      return order < 0;
    }
  }
  return false;
}

bool sameLabelValues(const GatheredMetric& a, const GatheredMetric& b) {
  if (a.labels.size() != b.labels.size()) return false;
  for (std::size_t k = 0; k < a.labels.size(); ++k) {
    if (a.labels[k].value != b.labels[k].value) return false;
  }
  return true;
}

// ---- Checking and placing

// How a descriptor fits the family of its name, whose first descriptor set
// the help and the label names.
enum class Fit { kSame, kOtherHelp, kOtherLabelNames };

// LabelText owns the labels of one gathering's metrics and the text they
// view. Each text and each array of labels keeps its place: a deque never
// moves its elements as it grows, and a block of labels is never moved.
class LabelText {
 public:
  // Keeps `text` and returns a view of the copy kept.
  std::string_view Keep(std::string text) { return texts_.emplace_back(std::move(text)); }

  // Returns room for `count` labels, kept with the text, for the caller
  // to fill.
  std::span<LabelView> MakeLabels(std::size_t count) {
    if (count == 0) return {};
    if (room_ < count) {
      const std::size_t size = std::max(kBlock, count);
      blocks_.push_back(std::make_unique<LabelView[]>(size));
      next_ = blocks_.back().get();
      room_ = size;
    }
    LabelView* const kept = next_;
    next_ += count;
    room_ -= count;
    return {kept, count};
  }

 private:
  // Labels kept a block at a time: 32 KiB.
  static constexpr std::size_t kBlock = 1024;

  std::deque<std::string> texts_;
  std::vector<std::unique_ptr<LabelView[]>> blocks_;
  LabelView* next_ = nullptr;  // in the last block
  std::size_t room_ = 0;       // left in the last block
};

// Where a label of a descriptor's samples takes its value from: one of the
// descriptor's constant labels or one of the sample's label values. The
// name, and the value of a constant one, are kept in the gathering's
// label text: a descriptor need not outlive the families.
struct LabelSource {
  bool constant = false;
  std::size_t index = 0;
  std::string_view name;
  std::string_view value;  // of a constant label
};

// Returns where each label of a descriptor's samples comes from, in the order
// of the label names, the order gathered metrics carry them in.
std::vector<LabelSource> labelSources(const Desc& desc, LabelText& text) {
  std::vector<LabelSource> sources;
  sources.reserve(desc.const_labels.size() + desc.variable_labels.size());
  for (std::size_t i = 0; i < desc.const_labels.size(); ++i) {
    const LabelPair& label = desc.const_labels[i];
    sources.push_back(LabelSource{true, i, text.Keep(label.name), text.Keep(label.value)});
  }
  for (std::size_t i = 0; i < desc.variable_labels.size(); ++i) {
    sources.push_back(LabelSource{false, i, text.Keep(desc.variable_labels[i]), {}});
  }
  // Checking has made the names unique.
  std::sort(sources.begin(), sources.end(),
            [](const LabelSource& a, const LabelSource& b) { return a.name < b.name; });
  return sources;
}

// What one gathering learns about a descriptor. Collectors reuse a few
// descriptors for many samples, so this is worked out once for each.
struct DescFacts {
  // Held to the end of the gathering: descriptor addresses are the keys
  // here, and one freed while gathering could come back as another.
  std::shared_ptr<const Desc> held;
  std::string problem;         // why it cannot describe samples; empty when it can
  std::size_t family = kNone;  // the family of its name, once a sample joined it
  Fit fit = Fit::kSame;
  std::vector<LabelSource> sources;  // set when it joins a family
};

// Gatherer receives the samples of a collection and, in their order,
// decides whether each is kept and in which family, noting why when it is
// not; a kept one becomes a metric of its family at once. The first sample
// kept under a name makes its family and sets its help, type and label
// names. Building the metrics as the samples arrive spares holding the
// whole collection twice.
class Gatherer final : public SampleSink {
 public:
  // `size_hints` are the sizes of the families of the last gathering, in
  // the order they were made: collections rarely change in size, and a
  // family of tens of thousands of metrics should not grow by doubling.
  Gatherer(const utils::Context* context, std::vector<std::string>& problems,
           std::vector<std::size_t> size_hints)
      : SampleSink(context),
        problems_(problems),
        size_hints_(std::move(size_hints)),
        text_(std::make_shared<LabelText>()) {}

  void Send(Sample sample) override {
    if (!sample.desc) {
      problems_.push_back("collected a sample without a descriptor");
      return;
    }
    DescFacts& facts = factsOf(sample.desc);
    std::string problem = sampleProblem(sample, facts);
    if (problem.empty()) {
      if (facts.family == kNone) join(sample, facts);
      problem = familyProblem(sample, facts);
    }
    if (!problem.empty()) {
      problems_.push_back(std::move(problem));
      return;
    }
    place(facts, sample.value, keepLabels(facts, [&](std::size_t index) {
            return text_->Keep(std::move(sample.label_values[index]));
          }));
  }

  // Checks the label value once for the row and places each sample whose
  // descriptor is known to fit its family directly; any other goes through
  // Send, which joins it or says what is wrong, in its turn.
  void SendRow(std::span<const std::shared_ptr<const Desc>> descs, ValueType type,
               const std::string& label_value, std::span<const double> values) override {
    const bool valid = IsValidUtf8(label_value);
    if (valid && planRow(descs, values.size(), type)) {
      placeRow(label_value, values);
      return;
    }
    std::optional<std::string_view> kept;  // the row's one label text
    for (std::size_t i = 0; i < descs.size() && i < values.size(); ++i) {
      DescFacts* facts = valid && descs[i] ? &factsOf(descs[i]) : nullptr;
      if (facts == nullptr || !fitsRow(*facts, *descs[i], type)) {
        Send(Sample{descs[i], type, values[i], {label_value}});
        continue;
      }
      if (!kept) kept = text_->Keep(label_value);
      place(*facts, values[i], keepLabels(*facts, [&kept](std::size_t) { return *kept; }));
    }
  }

  // Returns the families in the order their first samples came. Their
  // labels view text that every family holds (MetricFamily::label_text).
  std::vector<MetricFamily>& families() { return families_; }
  // Returns for each family whether its series came strictly in order:
  // sorted, none repeated.
  const std::vector<char>& ordered() const { return ordered_; }

 private:
  DescFacts& factsOf(const std::shared_ptr<const Desc>& desc) {
    // Collectors interleave the samples of a few descriptors (one per
    // gauge, target after target): the last few found answer nearly every
    // sample without a lookup in the map.
    for (const auto& [seen, facts] : recent_) {
      if (seen == desc.get()) return *facts;
    }
    auto [found, made] = facts_.try_emplace(desc.get());
    DescFacts& facts = found->second;
    if (made) {
      facts.held = desc;
      facts.problem = descProblem(*desc);
    }
    recent_[next_recent_] = {desc.get(), &facts};
    next_recent_ = (next_recent_ + 1) % recent_.size();
    return facts;
  }

  // Returns true when a sample of `desc`, described by `facts`, goes
  // straight into its family as a row's sample: its family is made and
  // fits it, of `type`, with one variable label.
  bool fitsRow(const DescFacts& facts, const Desc& desc, ValueType type) const {
    return facts.problem.empty() && facts.family != kNone && facts.fit == Fit::kSame &&
           families_[facts.family].type == type && desc.variable_labels.size() == 1;
  }

  // A collector sends its rows with the same descriptors, one per family,
  // row after row: what the samples of such a row need is looked up once.
  // Keyed by the descriptors themselves, which the facts hold alive: a
  // sender may well pass other descriptors in the same array.
  struct RowPlan {
    std::vector<const Desc*> descs;
    ValueType type = ValueType::kGauge;
    std::vector<DescFacts*> facts;  // per descriptor
    // Per descriptor: whether its metrics take the labels of the one
    // before, both having one variable label of the same name and no other.
    std::vector<bool> same_labels;
    std::string_view last_value;       // the label text of the last row placed
    std::size_t placed_after = kNone;  // placed_ after that row
  };

  // Makes or keeps the plan for rows of the first `count` of `descs` and
  // returns true when every one of them fits a family of its own directly.
  bool planRow(std::span<const std::shared_ptr<const Desc>> descs, std::size_t count,
               ValueType type) {
    descs = descs.first(std::min(count, descs.size()));
    if (!plan_.facts.empty() && plan_.type == type &&
        std::equal(descs.begin(), descs.end(), plan_.descs.begin(), plan_.descs.end(),
                   [](const auto& desc, const Desc* planned) { return desc.get() == planned; })) {
      return true;
    }
    plan_ = RowPlan{{}, type, {}, {}, {}, kNone};
    std::vector<DescFacts*> facts;
    for (const auto& desc : descs) {
      if (!desc) return false;
      DescFacts& found = factsOf(desc);
      if (!fitsRow(found, *desc, type)) return false;
      for (const DescFacts* other : facts) {
        if (other->family == found.family) return false;
      }
      facts.push_back(&found);
      plan_.descs.push_back(desc.get());
    }
    const auto oneVariable = [](const DescFacts& f) {
      return f.sources.size() == 1 && !f.sources[0].constant;
    };
    for (std::size_t i = 0; i < facts.size(); ++i) {
      plan_.same_labels.push_back(i > 0 && oneVariable(*facts[i]) && oneVariable(*facts[i - 1]) &&
                                  facts[i]->sources[0].name == facts[i - 1]->sources[0].name);
    }
    plan_.facts = std::move(facts);
    return !plan_.facts.empty();
  }

  // Places one sample of each planned descriptor. Right after the plan's
  // row before, with nothing placed in between, the last metric of each of
  // its families carries that row's label value: one comparison tells
  // whether the row keeps them all in order.
  void placeRow(const std::string& label_value, std::span<const double> values) {
    std::optional<bool> in_order;
    if (plan_.placed_after == placed_) in_order = plan_.last_value < label_value;
    // One copy of the text serves the row's metrics in every family, and
    // one array of labels those whose labels are alike.
    const std::string_view kept = text_->Keep(label_value);
    Labels labels;
    for (std::size_t i = 0; i < plan_.facts.size(); ++i) {
      if (!plan_.same_labels[i]) {
        labels = keepLabels(*plan_.facts[i], [kept](std::size_t) { return kept; });
      }
      place(*plan_.facts[i], values[i], labels, in_order);
    }
    plan_.last_value = kept;
    plan_.placed_after = placed_;
  }

  // Returns why `sample` is wrong on its own, or an empty text.
  static std::string sampleProblem(const Sample& sample, const DescFacts& facts) {
    if (!facts.problem.empty()) return facts.problem;
    const Desc& desc = *sample.desc;
    const auto& values = sample.label_values;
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

  // Finds or makes the family of the sample's name and tells how the
  // sample's descriptor fits it.
  void join(const Sample& sample, DescFacts& facts) {
    const Desc& desc = *sample.desc;
    facts.sources = labelSources(desc, *text_);
    auto [found, made] = family_by_name_.try_emplace(desc.fq_name, families_.size());
    facts.family = found->second;
    if (made) {
      families_.push_back(MetricFamily{desc.fq_name, desc.help, sample.type, {}, 0, text_});
      ordered_.push_back(1);
      if (facts.family < size_hints_.size()) {
        families_.back().metrics.reserve(size_hints_[facts.family]);
      }
      first_desc_.push_back(&desc);
      return;
    }
    const Desc& first = *first_desc_[facts.family];
    if (&desc == &first) return;
    if (desc.help != first.help) {
      facts.fit = Fit::kOtherHelp;
    } else if (sortedLabelNames(desc) != sortedLabelNames(first)) {
      facts.fit = Fit::kOtherLabelNames;
    }
  }

  // Returns why `sample` does not fit its family, or an empty text.
  std::string familyProblem(const Sample& sample, const DescFacts& facts) const {
    const MetricFamily& family = families_[facts.family];
    if (sample.type != family.type) {
      return fmt::format("collected metric {} should be a {}", describe(sample),
                         TypeName(family.type));
    }
    switch (facts.fit) {
      case Fit::kSame:
        return {};
      case Fit::kOtherHelp:
        return fmt::format("collected metric {} has help {} but should have {}", describe(sample),
                           Quote(sample.desc->help), Quote(family.help));
      case Fit::kOtherLabelNames:
        return fmt::format("collected metric {} has label names {} but should have {}",
                           describe(sample), QuoteList(sortedLabelNames(*sample.desc)),
                           QuoteList(sortedLabelNames(*first_desc_[facts.family])));
    }
    return {};
  }

  // Keeps the labels of a metric of the descriptor of `facts`, in name
  // order; `variable(i)` gives the kept text of its variable label i.
  template <typename VariableValue>
  Labels keepLabels(const DescFacts& facts, const VariableValue& variable) {
    const std::span<LabelView> labels = text_->MakeLabels(facts.sources.size());
    for (std::size_t l = 0; l < labels.size(); ++l) {
      const LabelSource& source = facts.sources[l];
      labels[l] = LabelView{source.name, source.constant ? source.value : variable(source.index)};
    }
    return labels;
  }

  // Adds a metric of the descriptor of `facts`, which fits its family,
  // with `value` and `labels`, kept and in name order. `in_order`, when
  // known, tells whether the metric comes after the family's last.
  void place(const DescFacts& facts, double value, Labels labels,
             std::optional<bool> in_order = std::nullopt) {
    MetricFamily& family = families_[facts.family];
    auto& metrics = family.metrics;
    const GatheredMetric& metric = metrics.emplace_back(GatheredMetric{labels, value});
    for (const LabelView& label : labels) {
      family.label_bytes += label.name.size() + label.value.size();
    }
    ++placed_;
    // Compared while the metric before is still in the cache, a family
    // sent in order needs no pass of its own for sorting or repeats.
    char& ordered = ordered_[facts.family];
    if (ordered != 0 && in_order) {
      ordered = *in_order ? 1 : 0;
    } else if (ordered != 0 && metrics.size() > 1) {
      ordered = lessByLabelValues(metrics[metrics.size() - 2], metric) ? 1 : 0;
    }
  }

  std::vector<std::string>& problems_;
  std::vector<std::size_t> size_hints_;
  std::vector<MetricFamily> families_;
  std::vector<char> ordered_;            // per family, see ordered()
  std::vector<const Desc*> first_desc_;  // per family
  // Keyed by views of descriptor names, which the facts hold alive.
  std::unordered_map<std::string_view, std::size_t> family_by_name_;
  std::unordered_map<const Desc*, DescFacts> facts_;
  // The map's values stay where they are as it grows, so these may point at them.
  std::array<std::pair<const Desc*, DescFacts*>, 8> recent_{};
  std::size_t next_recent_ = 0;
  RowPlan plan_;
  std::size_t placed_ = 0;  // metrics placed so far
  std::shared_ptr<LabelText> text_;
};

// ---- Sorting and dropping repeated series

// Returns the first label value of `metric`, empty without labels.
std::string_view firstValue(const GatheredMetric& metric) {
  return metric.labels.empty() ? std::string_view() : metric.labels[0].value;
}

// Returns the order of the unsorted `metrics` by label values, equal ones
// in collection order. Comparing fixed-size prefixes first spares most
// string comparisons, which otherwise dominate gathering of large families.
std::vector<std::size_t> sortedOrder(const std::vector<GatheredMetric>& metrics) {
  // Sorting these small keys in place reads the metrics only on ties.
  struct Key {
    std::size_t labels;
    std::uint64_t high;
    std::uint64_t low;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(metrics.size());
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    const std::string_view first = firstValue(metrics[i]);
    const std::string_view rest = first.size() > 8 ? first.substr(8) : std::string_view();
    keys.push_back(
        Key{metrics[i].labels.size(), text::SortPrefix(first), text::SortPrefix(rest), i});
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.labels != b.labels) return a.labels < b.labels;
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    if (lessByLabelValues(metrics[a.index], metrics[b.index])) return true;
    if (lessByLabelValues(metrics[b.index], metrics[a.index])) return false;
    return a.index < b.index;
  });
  std::vector<std::size_t> order;
  order.reserve(keys.size());
  for (const auto& key : keys) order.push_back(key.index);
  return order;
}

// Returns true when `order` puts `metrics` in the same series, one by one,
// as `sorted`: then `metrics` carried the series `sorted` had before it was
// sorted, in the same order, and sorts alike.
bool sortsAs(const std::vector<GatheredMetric>& metrics, const std::vector<std::size_t>& order,
             const std::vector<GatheredMetric>& sorted) {
  if (metrics.size() != sorted.size()) return false;
  for (std::size_t p = 0; p < order.size(); ++p) {
    if (!sameLabelValues(metrics[order[p]], sorted[p])) return false;
  }
  return true;
}

// Sorts the metrics of each family by label values, equal ones in
// collection order. A collector that sends its series in order spares the
// sort; families that carry the same series in the same order, as the
// gauges of one collector keyed by the same label do, share one.
// Families marked in `ordered` are left as they are.
void sortMetrics(std::vector<MetricFamily>& families, const std::vector<char>& ordered) {
  std::vector<std::size_t> order;                         // of the family sorted last
  const std::vector<GatheredMetric>* previous = nullptr;  // that family, sorted
  for (std::size_t f = 0; f < families.size(); ++f) {
    if (ordered[f] != 0) continue;
    auto& metrics = families[f].metrics;
    if (std::is_sorted(metrics.begin(), metrics.end(), lessByLabelValues)) continue;
    if (previous == nullptr || !sortsAs(metrics, order, *previous)) order = sortedOrder(metrics);
    std::vector<GatheredMetric> sorted;
    sorted.reserve(metrics.size());
    for (const std::size_t i : order) sorted.push_back(metrics[i]);
    metrics = std::move(sorted);
    previous = &metrics;
  }
}

// Drops each metric whose label values repeat those of the metric before it
// in sorted order, so the first collected of equal series stays, and notes
// each one dropped in `problems`. Families marked in `ordered` have none.
void dropRepeatedSeries(std::vector<MetricFamily>& families, const std::vector<char>& ordered,
                        std::vector<std::string>& problems) {
  for (std::size_t f = 0; f < families.size(); ++f) {
    if (ordered[f] != 0) continue;
    auto& family = families[f];
    auto& metrics = family.metrics;
    auto last = metrics.begin();
    for (auto it = metrics.begin(); it != metrics.end(); ++it) {
      if (it != metrics.begin() && sameLabelValues(*it, *(last - 1))) {
        problems.push_back(fmt::format(
            "collected metric {} was collected before with the same name and label values",
            describe(family.name, it->labels)));
        continue;
      }
      if (last != it) *last = *it;
      ++last;
    }
    metrics.erase(last, metrics.end());
  }
}

}  // namespace

utils::Status Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return utils::MakeError("cannot register a null collector");
  std::lock_guard lock(mu_);
  collectors_.push_back(std::move(collector));
  return utils::Ok();
}

GatherResult Registry::Gather(const utils::Context* context) {
  std::vector<std::shared_ptr<Collector>> collectors;
  std::vector<std::size_t> size_hints;
  {
    std::lock_guard lock(mu_);
    collectors = collectors_;
    size_hints = family_sizes_;
  }
  // The collectors are held to the end: samples may borrow descriptors
  // they own.
  std::vector<std::string> problems;
  Gatherer gatherer(context, problems, std::move(size_hints));
  for (const auto& collector : collectors) collector->Collect(gatherer);
  std::vector<MetricFamily>& families = gatherer.families();
  {
    std::vector<std::size_t> sizes;
    sizes.reserve(families.size());
    for (const auto& family : families) sizes.push_back(family.metrics.size());
    std::lock_guard lock(mu_);
    family_sizes_ = std::move(sizes);
  }
  sortMetrics(families, gatherer.ordered());
  dropRepeatedSeries(families, gatherer.ordered(), problems);
  GatherResult result;
  result.families = std::move(families);
  std::sort(result.families.begin(), result.families.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.name < b.name; });
  if (!problems.empty()) result.error = JoinErrors(problems);
  return result;
}

}  // namespace prom
