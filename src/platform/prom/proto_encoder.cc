#include "platform/prom/proto_encoder.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace prom {
namespace {

// The messages are io.prometheus.client's (metrics.proto beside this file),
// written by hand: the protobuf runtime cost the idle service more memory
// than all of its own code, for three messages of a few fields.

enum WireType : std::uint8_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2 };

constexpr char tag(int field, WireType type) { return static_cast<char>((field << 3) | type); }

// MetricFamily
constexpr char kFamilyName = tag(1, kLengthDelimited);
constexpr char kFamilyHelp = tag(2, kLengthDelimited);
constexpr char kFamilyType = tag(3, kVarint);
constexpr char kFamilyMetric = tag(4, kLengthDelimited);
// Metric
constexpr char kMetricLabel = tag(1, kLengthDelimited);
// LabelPair
constexpr char kLabelName = tag(1, kLengthDelimited);
constexpr char kLabelValue = tag(2, kLengthDelimited);
// Gauge, Counter and Untyped alike
constexpr char kValue = tag(1, kFixed64);
constexpr std::size_t kValueMessageSize = 1 + sizeof(double);

// How a value type appears: the MetricType number, the Metric field that
// carries the value, and the names text forms print for both.
struct TypeForm {
  int number;
  int field;
  std::string_view type_name;
  std::string_view field_name;
};

TypeForm typeForm(ValueType type) {
  switch (type) {
    case ValueType::kCounter:
      return {0, 3, "COUNTER", "counter"};
    case ValueType::kGauge:
      return {1, 2, "GAUGE", "gauge"};
    case ValueType::kUntyped:
      return {3, 5, "UNTYPED", "untyped"};
  }
  return {3, 5, "UNTYPED", "untyped"};
}

void appendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::size_t varintSize(std::uint64_t value) {
  std::size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

// The size of a length-delimited field whose payload is `size` bytes.
std::size_t fieldSize(std::size_t size) { return 1 + varintSize(size) + size; }

void appendField(std::string& out, char field_tag, std::string_view bytes) {
  out.push_back(field_tag);
  appendVarint(out, bytes.size());
  out.append(bytes);
}

// The names of a family as exposed: its own and each label's, worked out
// once per family rather than for every metric.
struct ExposedNames {
  std::string family;
  std::vector<std::string> labels;  // of the metric seen last
  std::vector<std::string_view> raw;

  ExposedNames(const MetricFamily& metric_family, EscapingScheme scheme)
      : family(ExposedName(metric_family.name, scheme)), scheme_(scheme) {}

  // Returns the exposed label names of `metric`.
  const std::vector<std::string>& of(const GatheredMetric& metric) {
    bool same = raw.size() == metric.labels.size();
    for (std::size_t l = 0; same && l < raw.size(); ++l) same = raw[l] == metric.labels[l].name;
    if (!same) {
      raw.clear();
      labels.clear();
      for (const auto& label : metric.labels) {
        raw.push_back(label.name);
        labels.push_back(ExposedName(label.name, scheme_));
      }
    }
    return labels;
  }

 private:
  EscapingScheme scheme_;
};

std::size_t labelSize(std::string_view name, std::string_view value) {
  return fieldSize(name.size()) + fieldSize(value.size());
}

std::size_t metricSize(const GatheredMetric& metric, const std::vector<std::string>& names) {
  std::size_t size = fieldSize(kValueMessageSize);
  for (std::size_t l = 0; l < names.size(); ++l) {
    size += fieldSize(labelSize(names[l], metric.labels[l].value));
  }
  return size;
}

void appendMessage(std::string& out, const MetricFamily& family, EscapingScheme scheme) {
  const TypeForm form = typeForm(family.type);
  ExposedNames names(family, scheme);
  std::size_t size = fieldSize(names.family.size()) + fieldSize(family.help.size()) + 1 +
                     varintSize(static_cast<std::uint64_t>(form.number));
  for (const auto& metric : family.metrics) size += fieldSize(metricSize(metric, names.of(metric)));

  appendVarint(out, size);
  appendField(out, kFamilyName, names.family);
  appendField(out, kFamilyHelp, family.help);
  out.push_back(kFamilyType);
  appendVarint(out, static_cast<std::uint64_t>(form.number));
  for (const auto& metric : family.metrics) {
    const auto& label_names = names.of(metric);
    out.push_back(kFamilyMetric);
    appendVarint(out, metricSize(metric, label_names));
    for (std::size_t l = 0; l < label_names.size(); ++l) {
      const std::string_view value = metric.labels[l].value;
      out.push_back(kMetricLabel);
      appendVarint(out, labelSize(label_names[l], value));
      appendField(out, kLabelName, label_names[l]);
      appendField(out, kLabelValue, value);
    }
    out.push_back(tag(form.field, kLengthDelimited));
    appendVarint(out, kValueMessageSize);
    out.push_back(kValue);
    auto bits = std::bit_cast<std::uint64_t>(metric.value);
    for (std::size_t b = 0; b < sizeof bits; ++b, bits >>= 8) {
      out.push_back(static_cast<char>(bits & 0xFF));  // little-endian, as fixed64 is
    }
  }
}

// ---- Text forms, as protobuf's own text printer lays them out

// Appends `text` quoted, escaped as the printer does with UTF-8 kept:
// the short escapes, octal for other control bytes, all else as is.
void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          char octal[5];
          std::snprintf(octal, sizeof octal, "\\%03o", byte);
          out += octal;
        } else {
          out.push_back(c);
        }
      }
    }
  }
  out.push_back('"');
}

// Appends `value` as the printer does: 15 significant digits when they
// read back exactly, else 17.
void appendDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  if (std::strtod(buffer, nullptr) != value) std::snprintf(buffer, sizeof buffer, "%.17g", value);
  out += buffer;
}

// Lays out fields and nested messages: one per line, indented two spaces a
// level, or all on one line, each followed by a blank.
class TextPrinter {
 public:
  TextPrinter(std::string& out, bool single_line) : out_(out), single_line_(single_line) {}

  void Open(std::string_view name) {
    start();
    out_.append(name);
    out_ += single_line_ ? " { " : " {\n";
    ++depth_;
  }
  void Close() {
    --depth_;
    start();
    out_ += single_line_ ? "} " : "}\n";
  }
  void String(std::string_view name, std::string_view value) {
    field(name);
    appendQuoted(out_, value);
    end();
  }
  void Word(std::string_view name, std::string_view value) {
    field(name);
    out_.append(value);
    end();
  }
  void Double(std::string_view name, double value) {
    field(name);
    appendDouble(out_, value);
    end();
  }

 private:
  void start() {
    if (!single_line_) out_.append(2 * depth_, ' ');
  }
  void field(std::string_view name) {
    start();
    out_.append(name);
    out_ += ": ";
  }
  void end() { out_.push_back(single_line_ ? ' ' : '\n'); }

  std::string& out_;
  bool single_line_;
  std::size_t depth_ = 0;
};

void appendText(std::string& out, const MetricFamily& family, EscapingScheme scheme,
                bool single_line) {
  const TypeForm form = typeForm(family.type);
  ExposedNames names(family, scheme);
  TextPrinter printer(out, single_line);
  printer.String("name", names.family);
  printer.String("help", family.help);
  printer.Word("type", form.type_name);
  for (const auto& metric : family.metrics) {
    const auto& label_names = names.of(metric);
    printer.Open("metric");
    for (std::size_t l = 0; l < label_names.size(); ++l) {
      printer.Open("label");
      printer.String("name", label_names[l]);
      printer.String("value", metric.labels[l].value);
      printer.Close();
    }
    printer.Open(form.field_name);
    printer.Double("value", metric.value);
    printer.Close();
    printer.Close();
  }
  // The one-line form leaves a blank after the last field.
  if (single_line) {
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  out.push_back('\n');
}

// Hands `out` on once a piece's worth has gathered.
void maybeFlush(std::string& out, const PieceSink& flush) {
  if (flush && out.size() >= kPieceSize) flush(out);
}

}  // namespace

void EncodeDelimited(const std::vector<MetricFamily>& families, EscapingScheme scheme,
                     std::string& out, const PieceSink& flush) {
  for (const auto& family : families) {
    if (family.metrics.empty()) continue;
    appendMessage(out, family, scheme);
    maybeFlush(out, flush);
  }
}

void EncodeProtoText(const std::vector<MetricFamily>& families, EscapingScheme scheme,
                     std::string& out, const PieceSink& flush) {
  for (const auto& family : families) {
    if (family.metrics.empty()) continue;
    appendText(out, family, scheme, false);
    maybeFlush(out, flush);
  }
}

void EncodeCompactText(const std::vector<MetricFamily>& families, EscapingScheme scheme,
                       std::string& out, const PieceSink& flush) {
  for (const auto& family : families) {
    if (family.metrics.empty()) continue;
    appendText(out, family, scheme, true);
    maybeFlush(out, flush);
  }
}

}  // namespace prom
