#include "platform/prom/text_encoder.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/prom/float_text.h"
#include "platform/prom/validity.h"

namespace prom {
namespace {

// Marks the bytes that escaping replaces: 1 in help and label values, 2 in
// label values only.
constexpr std::array<unsigned char, 256> kSpecial = [] {
  std::array<unsigned char, 256> table{};
  table['\\'] = 1;
  table['\n'] = 1;
  table['"'] = 2;
  return table;
}();

void appendEscaped(std::string& out, std::string_view text, bool escape_quotes) {
  const unsigned char mask = escape_quotes ? 3 : 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((kSpecial[static_cast<unsigned char>(text[i])] & mask) == 0) continue;
    out.append(text.substr(start, i - start));
    switch (text[i]) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += "\\\"";
        break;
    }
    start = i + 1;
  }
  // Most texts need no escaping and go out here in one piece.
  out.append(text.substr(start));
}

// Writes a name as is when legacy-valid, else quoted.
void appendName(std::string& out, std::string_view name) {
  if (IsValidLegacyName(name)) {
    out.append(name);
    return;
  }
  out.push_back('"');
  appendEscaped(out, name, true);
  out.push_back('"');
}

// Returns `name` exposed by `scheme` without copying the common case.
std::string_view exposed(const std::string& name, EscapingScheme scheme, std::string& storage) {
  if (scheme == EscapingScheme::kAllowUtf8 || IsValidLegacyName(name)) return name;
  storage = EscapeName(name, scheme);
  return storage;
}

}  // namespace

void EncodeText(const std::vector<MetricFamily>& families, EscapingScheme scheme, std::string& out,
                const PieceSink& flush) {
  const bool in_pieces = static_cast<bool>(flush);
  std::string name_storage;
  std::string label_storage;
  for (const auto& family : families) {
    if (family.metrics.empty()) continue;
    const std::string_view name = exposed(family.name, scheme, name_storage);
    const bool name_in_braces = !IsValidLegacyName(name);

    out += "# HELP ";
    appendName(out, name);
    out.push_back(' ');
    appendEscaped(out, family.help, false);
    out += "\n# TYPE ";
    appendName(out, name);
    out.push_back(' ');
    out += TypeName(family.type);
    out.push_back('\n');

    // Metrics of one family share their label names; escape them once.
    std::vector<std::string> label_names;
    std::vector<std::string> exposed_names;  // written form, up to the opening quote

    for (const auto& metric : family.metrics) {
      if (label_names.size() != metric.labels.size() ||
          !std::equal(
              label_names.begin(), label_names.end(), metric.labels.begin(),
              [](const std::string& name, const LabelPair& label) { return name == label.name; })) {
        label_names.clear();
        exposed_names.clear();
        for (const auto& label : metric.labels) {
          label_names.push_back(label.name);
          std::string written;
          appendName(written, exposed(label.name, scheme, label_storage));
          written += "=\"";
          exposed_names.push_back(std::move(written));
        }
      }
      char separator = '{';
      if (name_in_braces) {
        out.push_back('{');
        appendName(out, name);
        separator = ',';
      } else {
        out.append(name);
      }
      for (std::size_t l = 0; l < metric.labels.size(); ++l) {
        const auto& label = metric.labels[l];
        out.push_back(separator);
        out += exposed_names[l];
        appendEscaped(out, label.value, true);
        out.push_back('"');
        separator = ',';
      }
      if (separator == ',') out.push_back('}');
      out.push_back(' ');
      AppendFloat(out, metric.value);
      out.push_back('\n');
      if (in_pieces && out.size() >= kPieceSize) flush(out);
    }
  }
}

}  // namespace prom
