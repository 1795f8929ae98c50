/*
 * Builds the descriptors and samples that collectors send, and names value types for the text
 * format. NewConstMetric checks label values against their descriptor up front; gathering repeats
 * those checks, because a Sample can also be filled in directly.
 */
#include "platform/prom/model.h"

#include "platform/prom/quote.h"
#include "platform/prom/validity.h"

namespace prom {

std::string_view TypeName(ValueType type) {
  switch (type) {
    case ValueType::kCounter:
      return "counter";
    case ValueType::kGauge:
      return "gauge";
    case ValueType::kUntyped:
      return "untyped";
  }
  // Reached only when a cast gave the enum a value outside its enumerators.
  return "untyped";
}

std::shared_ptr<const Desc> NewDesc(std::string fq_name, std::string help,
                                    std::vector<std::string> variable_labels,
                                    std::vector<LabelPair> const_labels) {
  return std::make_shared<const Desc>(Desc{std::move(fq_name), std::move(help),
                                           std::move(variable_labels), std::move(const_labels)});
}

utils::Result<Sample> NewConstMetric(std::shared_ptr<const Desc> desc, ValueType type, double value,
                                     LabelValues label_values) {
  if (!desc) return utils::MakeError("constant metric has no descriptor");
  // Values pair with label names by position, so the counts must match: two labels with one value
  // fail, none with none pass.
  if (label_values.size() != desc->variable_labels.size()) {
    return utils::MakeError(
        "inconsistent label cardinality: {} has {} variable labels named {} but {} values {} "
        "were provided",
        Quote(desc->fq_name), desc->variable_labels.size(), QuoteList(desc->variable_labels),
        label_values.size(),
        QuoteList(std::vector<std::string>(label_values.begin(), label_values.end())));
  }
  for (const auto& label_value : label_values) {
    if (!IsValidUtf8(label_value)) {
      return utils::MakeError("label value {} is not valid UTF-8", Quote(label_value));
    }
  }
  // The moves come last because the checks above still read both.
  return Sample{std::move(desc), type, value, std::move(label_values)};
}

}  // namespace prom
