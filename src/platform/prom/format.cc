#include "platform/prom/format.h"

#include "platform/prom/proto_encoder.h"
#include "platform/prom/text_encoder.h"

namespace prom {
namespace {

constexpr const char* kProtoType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";

}  // namespace

std::string ContentType(const Format& format) {
  std::string type;
  switch (format.type) {
    case FormatType::kText: type = "text/plain; version=0.0.4; charset=utf-8"; break;
    case FormatType::kProtoDelimited: type = std::string(kProtoType) + "delimited"; break;
    case FormatType::kProtoText: type = std::string(kProtoType) + "text"; break;
    case FormatType::kProtoCompactText: type = std::string(kProtoType) + "compact-text"; break;
  }
  type += "; escaping=";
  type += EscapingSchemeName(format.escaping);
  return type;
}

std::string Encode(const std::vector<MetricFamily>& families, const Format& format) {
  std::string out;
  std::size_t metrics = 0;
  for (const auto& family : families) metrics += family.metrics.size();
  // Most lines of a probe exposition are well under 64 bytes; one growth
  // at most keeps large scrapes from copying the body repeatedly.
  out.reserve(metrics * 64 + families.size() * 128);
  switch (format.type) {
    case FormatType::kText: EncodeText(families, format.escaping, out); break;
    case FormatType::kProtoDelimited: EncodeDelimited(families, format.escaping, out); break;
    case FormatType::kProtoText: EncodeProtoText(families, format.escaping, out); break;
    case FormatType::kProtoCompactText: EncodeCompactText(families, format.escaping, out); break;
  }
  return out;
}

}  // namespace prom
