#include "platform/prom/registry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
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

// Returns the labels of a sample of `desc`: the constant ones and the
// variable ones with `values`, sorted by name.
Labels labelPairs(const Desc& desc, const LabelValues& values) {
  Labels labels;
  labels.reserve(desc.const_labels.size() + desc.variable_labels.size());
  labels.insert(labels.end(), desc.const_labels.begin(), desc.const_labels.end());
  for (std::size_t l = 0; l < desc.variable_labels.size() && l < values.size(); ++l) {
    labels.push_back(LabelPair{desc.variable_labels[l], values[l]});
  }
  std::sort(labels.begin(), labels.end(),
            [](const LabelPair& a, const LabelPair& b) { return a.name < b.name; });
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

// ---- Collecting

class VectorSampleSink : public SampleSink {
 public:
  void Send(Sample sample) override { samples.push_back(std::move(sample)); }
  std::vector<Sample> samples;
};

// Returns the samples of every collector, in registration order.
std::vector<Sample> collect(const std::vector<std::shared_ptr<Collector>>& collectors,
                            std::size_t expected) {
  VectorSampleSink sink;
  sink.samples.reserve(expected);
  for (const auto& collector : collectors) collector->Collect(sink);
  return std::move(sink.samples);
}

// ---- Checking

// Where the samples go: the families in the order of their first sample,
// still without metrics, how many samples each will hold, and for each
// sample the index of its family, or kNone when it is left out.
struct Placement {
  std::vector<MetricFamily> families;
  std::vector<std::size_t> sizes;
  std::vector<std::size_t> family_of;
};

// How a descriptor fits the family of its name, whose first descriptor set
// the help and the label names.
enum class Fit { kSame, kOtherHelp, kOtherLabelNames };

// What one gathering learns about a descriptor. Collectors reuse a few
// descriptors for many samples, so this is worked out once for each.
struct DescFacts {
  bool described = false;
  std::string problem;         // why it cannot describe samples; empty when it can
  std::size_t family = kNone;  // the family of its name, once a sample joined it
  Fit fit = Fit::kSame;
};

// Checker decides for each sample, in collection order, whether it is kept
// and in which family, noting why when it is not. The first sample kept
// under a name makes its family and sets its help, type and label names.
class Checker {
 public:
  explicit Checker(std::vector<std::string>& problems) : problems_(problems) {}

  // Returns the index of the family `sample` joins, or kNone when it is left out.
  std::size_t place(const Sample& sample) {
    if (!sample.desc) {
      problems_.push_back("collected a sample without a descriptor");
      return kNone;
    }
    DescFacts& facts = factsOf(*sample.desc);
    std::string problem = sampleProblem(sample, facts);
    if (problem.empty()) {
      if (facts.family == kNone) join(sample, facts);
      problem = familyProblem(sample, facts);
    }
    if (!problem.empty()) {
      problems_.push_back(std::move(problem));
      return kNone;
    }
    ++placement_.sizes[facts.family];
    return facts.family;
  }

  Placement& placement() { return placement_; }

 private:
  DescFacts& factsOf(const Desc& desc) {
    // Collectors interleave the samples of a few descriptors (one per
    // gauge, target after target): the last few found answer nearly every
    // sample without a lookup in the map.
    for (const auto& [seen, facts] : recent_) {
      if (seen == &desc) return *facts;
    }
    DescFacts& facts = facts_[&desc];
    if (!facts.described) {
      facts.problem = descProblem(desc);
      facts.described = true;
    }
    recent_[next_recent_] = {&desc, &facts};
    next_recent_ = (next_recent_ + 1) % recent_.size();
    return facts;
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
    auto [found, made] = family_by_name_.try_emplace(desc.fq_name, placement_.families.size());
    facts.family = found->second;
    if (made) {
      placement_.families.push_back(MetricFamily{desc.fq_name, desc.help, sample.type, {}});
      placement_.sizes.push_back(0);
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
    const MetricFamily& family = placement_.families[facts.family];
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

  std::vector<std::string>& problems_;
  Placement placement_;
  std::vector<const Desc*> first_desc_;  // per family
  // Keyed by views of descriptor names, which stay alive throughout (see Gather).
  std::unordered_map<std::string_view, std::size_t> family_by_name_;
  std::unordered_map<const Desc*, DescFacts> facts_;
  // The map's values stay where they are as it grows, so these may point at them.
  std::array<std::pair<const Desc*, DescFacts*>, 8> recent_{};
  std::size_t next_recent_ = 0;
};

// Returns where each of `samples` goes, noting each one left out in `problems`.
Placement check(const std::vector<Sample>& samples, std::vector<std::string>& problems) {
  Checker checker(problems);
  std::vector<std::size_t> family_of;
  family_of.reserve(samples.size());
  for (const auto& sample : samples) family_of.push_back(checker.place(sample));
  Placement placement = std::move(checker.placement());
  placement.family_of = std::move(family_of);
  return placement;
}

// ---- Sorting and dropping repeated series

// Where a label of a descriptor's samples takes its value from: one of the
// descriptor's constant labels or one of the sample's label values.
struct LabelSource {
  bool constant = false;
  std::size_t index = 0;
};

// Returns where each label of a descriptor's samples comes from, in the order
// of the label names, the order gathered metrics carry them in.
std::vector<LabelSource> labelSources(const Desc& desc) {
  std::vector<std::pair<std::string_view, LabelSource>> named;
  named.reserve(desc.const_labels.size() + desc.variable_labels.size());
  for (std::size_t i = 0; i < desc.const_labels.size(); ++i) {
    named.emplace_back(desc.const_labels[i].name, LabelSource{true, i});
  }
  for (std::size_t i = 0; i < desc.variable_labels.size(); ++i) {
    named.emplace_back(desc.variable_labels[i], LabelSource{false, i});
  }
  // Checking has made the names unique.
  std::sort(named.begin(), named.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LabelSource> sources;
  sources.reserve(named.size());
  for (const auto& [name, source] : named) sources.push_back(source);
  return sources;
}

// Returns the label value `source` names in `sample`.
std::string_view sourceValue(const Sample& sample, const LabelSource& source) {
  return source.constant ? std::string_view(sample.desc->const_labels[source.index].value)
                         : std::string_view(sample.label_values[source.index]);
}

// A kept sample with the sources of its labels, so its label values can be
// read in name order before the metric holding them is made. The first
// value and the count are kept here: sorting reads them many times, and
// reaching into samples scattered across the collection costs a cache
// miss each time.
struct Member {
  std::string_view first;  // the first label value in name order; empty without labels
  // The first 16 bytes of `first` as numbers that order like them. Zero
  // padding keeps their order consistent with string order; together with
  // the length they tell a short value whole.
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::size_t labels = 0;
  std::size_t index = 0;  // the place among the family's samples in collection order
  Sample* sample = nullptr;
  const std::vector<LabelSource>* sources = nullptr;

  std::string_view value(std::size_t k) const {
    return k == 0 ? first : sourceValue(*sample, (*sources)[k]);
  }
};

// The label sources of each descriptor. Collectors reuse a few descriptors
// for many samples; the map's values stay where they are as it grows, so
// members may point at them.
using SourceTable = std::unordered_map<const Desc*, std::vector<LabelSource>>;

// Returns the kept samples of each family, in collection order, their label
// sources kept in `sources`.
std::vector<std::vector<Member>> members(std::vector<Sample>& samples, const Placement& placement,
                                         SourceTable& sources) {
  std::vector<std::vector<Member>> families(placement.families.size());
  for (std::size_t f = 0; f < families.size(); ++f) families[f].reserve(placement.sizes[f]);
  // The descriptor each family saw last: collectors interleave the samples
  // of their families, but a family's samples nearly always share one.
  std::vector<std::pair<const Desc*, const std::vector<LabelSource>*>> last(families.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t f = placement.family_of[i];
    if (f == kNone) continue;
    const Desc* desc = samples[i].desc.get();
    if (desc != last[f].first) {
      auto [found, made] = sources.try_emplace(desc);
      if (made) found->second = labelSources(*desc);
      last[f] = {desc, &found->second};
    }
    const std::vector<LabelSource>& table = *last[f].second;
    const std::string_view first =
        table.empty() ? std::string_view() : sourceValue(samples[i], table.front());
    const std::string_view rest = first.size() > 8 ? first.substr(8) : std::string_view();
    families[f].push_back(Member{first, text::SortPrefix(first), text::SortPrefix(rest),
                                 table.size(), families[f].size(), &samples[i], &table});
  }
  return families;
}

bool lessByLabelValues(const Member& a, const Member& b) {
  if (a.labels != b.labels) return a.labels < b.labels;
  for (std::size_t k = 0; k < a.labels; ++k) {
    if (a.value(k) != b.value(k)) return a.value(k) < b.value(k);
  }
  return false;
}

bool sameLabelValues(const Member& a, const Member& b) {
  if (a.labels != b.labels || a.first.size() != b.first.size() || a.high != b.high ||
      a.low != b.low) {
    return false;
  }
  // Spares reading the values, which lie scattered across the collection.
  if (a.labels == 1 && a.first.size() <= 16) return true;
  for (std::size_t k = 0; k < a.labels; ++k) {
    if (a.value(k) != b.value(k)) return false;
  }
  return true;
}

// Returns the order of `family` by label values, equal ones in collection
// order, or nothing when it is in that order already. Comparing fixed-size
// prefixes first spares most string comparisons, which otherwise dominate
// gathering of large families.
std::optional<std::vector<std::size_t>> sortedOrder(const std::vector<Member>& family) {
  // Sorting these small keys in place reads the members only on ties.
  struct Key {
    std::size_t labels;
    std::uint64_t high;
    std::uint64_t low;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(family.size());
  for (std::size_t i = 0; i < family.size(); ++i) {
    keys.push_back(Key{family[i].labels, family[i].high, family[i].low, i});
  }
  const auto less = [&](const Key& a, const Key& b) {
    if (a.labels != b.labels) return a.labels < b.labels;
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    if (lessByLabelValues(family[a.index], family[b.index])) return true;
    if (lessByLabelValues(family[b.index], family[a.index])) return false;
    return a.index < b.index;
  };
  // A collector that sends its series in order spares the sort and every
  // move after it.
  if (std::is_sorted(keys.begin(), keys.end(), less)) return std::nullopt;
  std::sort(keys.begin(), keys.end(), less);
  std::vector<std::size_t> order;
  order.reserve(keys.size());
  for (const auto& key : keys) order.push_back(key.index);
  return order;
}

// Returns true when `family` carries the label values of `other`, one by
// one in collection order: one sort then sorts both alike.
bool sameSeries(const std::vector<Member>& family, const std::vector<Member>& other) {
  if (family.size() != other.size()) return false;
  for (std::size_t i = 0; i < family.size(); ++i) {
    if (!sameLabelValues(family[i], other[i])) return false;
  }
  return true;
}

// Sorts the members of each family by label values. Families that carry the
// same series in the same order, as the gauges of one collector keyed by the
// same label do, share one sort. Only the members move here: each sample
// becomes a metric once, already in its place.
void sortMembers(std::vector<std::vector<Member>>& families) {
  std::optional<std::vector<std::size_t>> order;  // nothing: in order already
  std::vector<Member> moved;  // the family before in collection order, once sorted
  const std::vector<Member>* previous = nullptr;
  for (auto& family : families) {
    if (previous == nullptr || !sameSeries(family, *previous)) order = sortedOrder(family);
    if (!order) {
      previous = &family;
      continue;
    }
    std::vector<Member> sorted;
    sorted.reserve(family.size());
    for (std::size_t i : *order) sorted.push_back(family[i]);
    moved = std::exchange(family, std::move(sorted));
    previous = &moved;
  }
}

// Drops each member whose label values repeat those of the member before it
// in sorted order, so the first collected of equal series stays, and notes
// each one dropped in `problems`.
void dropRepeatedSeries(std::vector<std::vector<Member>>& families,
                        std::vector<std::string>& problems) {
  for (auto& family : families) {
    auto last = family.begin();
    for (auto it = family.begin(); it != family.end(); ++it) {
      if (it != family.begin() && sameLabelValues(*it, *(last - 1))) {
        problems.push_back(fmt::format(
            "collected metric {} was collected before with the same name and label values",
            describe(*it->sample)));
        continue;
      }
      *last++ = *it;
    }
    family.erase(last, family.end());
  }
}

// ---- Grouping

// Fills the empty `labels` with those of `member`, its label values moved
// out of its sample.
void takeLabels(const Member& member, Labels& labels) {
  const Desc& desc = *member.sample->desc;
  auto& values = member.sample->label_values;
  labels.reserve(member.labels);
  for (const LabelSource& source : *member.sources) {
    if (source.constant) {
      labels.push_back(desc.const_labels[source.index]);
    } else {
      labels.emplace_back(desc.variable_labels[source.index], std::move(values[source.index]));
    }
  }
}

// Moves the samples of `sorted` into `metrics` in the same order. They are
// read in collection order and written to their places: the samples lie
// scattered among those of other families, while the metrics of one family
// lie close together, so the scattered accesses stay in the nearer cache.
void makeMetrics(const std::vector<Member>& sorted, std::size_t collected,
                 std::vector<GatheredMetric>& metrics) {
  std::vector<std::size_t> place(collected, kNone);
  for (std::size_t p = 0; p < sorted.size(); ++p) place[sorted[p].index] = p;
  metrics.resize(sorted.size());
  for (const std::size_t p : place) {
    if (p == kNone) continue;
    const Member& member = sorted[p];
    metrics[p].value = member.sample->value;
    takeLabels(member, metrics[p].labels);
  }
}

// Makes each kept sample a metric of its family, in the members' order.
std::vector<MetricFamily> group(Placement placement,
                                const std::vector<std::vector<Member>>& members) {
  auto& families = placement.families;
  for (std::size_t f = 0; f < families.size(); ++f) {
    makeMetrics(members[f], placement.sizes[f], families[f].metrics);
  }
  return std::move(families);
}

}  // namespace

utils::Status Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return utils::MakeError("cannot register a null collector");
  std::lock_guard lock(mu_);
  collectors_.push_back(std::move(collector));
  return utils::Ok();
}

GatherResult Registry::Gather() {
  std::vector<std::shared_ptr<Collector>> collectors;
  {
    std::lock_guard lock(mu_);
    collectors = collectors_;
  }
  // The samples keep their descriptors alive to the end, or borrow ones
  // their collectors own, held here as long: descriptor addresses and names
  // stay valid keys throughout.
  std::vector<Sample> samples =
      collect(collectors, last_sample_count_.load(std::memory_order_relaxed));
  last_sample_count_.store(samples.size(), std::memory_order_relaxed);

  std::vector<std::string> problems;
  Placement placement = check(samples, problems);
  SourceTable sources;
  std::vector<std::vector<Member>> kept = members(samples, placement, sources);
  sortMembers(kept);
  dropRepeatedSeries(kept, problems);
  GatherResult result;
  result.families = group(std::move(placement), kept);
  std::sort(result.families.begin(), result.families.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.name < b.name; });
  if (!problems.empty()) result.error = JoinErrors(problems);
  return result;
}

}  // namespace prom
