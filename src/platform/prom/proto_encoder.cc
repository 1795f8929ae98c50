#include "platform/prom/proto_encoder.h"

#include <google/protobuf/text_format.h>

// The generated header sits under the source-relative path of the .proto.
#include "src/platform/prom/metrics.pb.h"

namespace prom {
namespace {

namespace pb = io::prometheus::client;

pb::MetricType wireType(ValueType type) {
  switch (type) {
    case ValueType::kCounter:
      return pb::COUNTER;
    case ValueType::kGauge:
      return pb::GAUGE;
    case ValueType::kUntyped:
      return pb::UNTYPED;
  }
  return pb::UNTYPED;
}

void toMessage(const MetricFamily& family, EscapingScheme scheme, pb::MetricFamily& message) {
  message.Clear();
  message.set_name(ExposedName(family.name, scheme));
  message.set_help(family.help);
  message.set_type(wireType(family.type));
  message.mutable_metric()->Reserve(static_cast<int>(family.metrics.size()));
  for (const auto& metric : family.metrics) {
    auto* out = message.add_metric();
    for (const auto& label : metric.labels) {
      auto* pair = out->add_label();
      pair->set_name(ExposedName(label.name, scheme));
      pair->set_value(label.value);
    }
    switch (family.type) {
      case ValueType::kCounter:
        out->mutable_counter()->set_value(metric.value);
        break;
      case ValueType::kGauge:
        out->mutable_gauge()->set_value(metric.value);
        break;
      case ValueType::kUntyped:
        out->mutable_untyped()->set_value(metric.value);
        break;
    }
  }
}

void appendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Hands `out` on once a piece's worth has gathered.
void maybeFlush(std::string& out, const PieceSink& flush) {
  if (flush && out.size() >= kPieceSize) flush(out);
}

void encodeText(const std::vector<MetricFamily>& families, EscapingScheme scheme, bool single_line,
                std::string& out, const PieceSink& flush) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(single_line);
  // Keeps label values readable instead of octal escapes of every byte.
  printer.SetUseUtf8StringEscaping(true);
  pb::MetricFamily message;
  for (const auto& family : families) {
    if (family.metrics.empty()) continue;
    toMessage(family, scheme, message);
    std::string text;
    printer.PrintToString(message, &text);
    if (single_line) {
      // The single-line printer leaves a blank after the last field.
      while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    out += text;
    out.push_back('\n');
    maybeFlush(out, flush);
  }
}

}  // namespace

void EncodeDelimited(const std::vector<MetricFamily>& families, EscapingScheme scheme,
                     std::string& out, const PieceSink& flush) {
  pb::MetricFamily message;
  for (const auto& family : families) {
    if (family.metrics.empty()) continue;
    toMessage(family, scheme, message);
    const std::size_t size = message.ByteSizeLong();
    appendVarint(out, size);
    const std::size_t offset = out.size();
    out.resize(offset + size);
    message.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out.data() + offset));
    maybeFlush(out, flush);
  }
}

void EncodeProtoText(const std::vector<MetricFamily>& families, EscapingScheme scheme,
                     std::string& out, const PieceSink& flush) {
  encodeText(families, scheme, false, out, flush);
}

void EncodeCompactText(const std::vector<MetricFamily>& families, EscapingScheme scheme,
                       std::string& out, const PieceSink& flush) {
  encodeText(families, scheme, true, out, flush);
}

}  // namespace prom
