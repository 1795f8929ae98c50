#include "platform/prom/format.h"

#include <algorithm>
#include <optional>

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
    case FormatType::kText:
      type = "text/plain; version=0.0.4; charset=utf-8";
      break;
    case FormatType::kProtoDelimited:
      type = std::string(kProtoType) + "delimited";
      break;
    case FormatType::kProtoText:
      type = std::string(kProtoType) + "text";
      break;
    case FormatType::kProtoCompactText:
      type = std::string(kProtoType) + "compact-text";
      break;
  }
  type += "; escaping=";
  type += EscapingSchemeName(format.escaping);
  return type;
}

namespace {

// Returns about the size of the text encoding of `families`, rather more
// than less: a line's name, labels and punctuation, and the widest value.
std::size_t expectedSize(const std::vector<MetricFamily>& families) {
  constexpr std::size_t kWidestValue = 24;      // "-2.2250738585072014e-308"
  constexpr std::size_t kLabelPunctuation = 4;  // =""  and , or }
  std::size_t size = 0;
  for (const auto& family : families) {
    size += 2 * family.name.size() + family.help.size() + 32;
    for (const auto& metric : family.metrics) {
      size += family.name.size() + kWidestValue + 3;
      for (const auto& label : metric.labels) {
        size += label.name.size() + label.value.size() + kLabelPunctuation;
      }
    }
  }
  return size;
}

void encodeInto(const std::vector<MetricFamily>& families, const Format& format, std::string& out,
                const PieceSink& flush) {
  switch (format.type) {
    case FormatType::kText:
      EncodeText(families, format.escaping, out, flush);
      break;
    case FormatType::kProtoDelimited:
      EncodeDelimited(families, format.escaping, out, flush);
      break;
    case FormatType::kProtoText:
      EncodeProtoText(families, format.escaping, out, flush);
      break;
    case FormatType::kProtoCompactText:
      EncodeCompactText(families, format.escaping, out, flush);
      break;
  }
}

}  // namespace

std::string Encode(const std::vector<MetricFamily>& families, const Format& format) {
  std::string out;
  // Sized once from the families, so large scrapes neither copy the body
  // while it grows nor hold much more than it while it is sent.
  out.reserve(expectedSize(families));
  encodeInto(families, format, out, {});
  return out;
}

utils::Result<std::string> EncodeCompressed(const std::vector<MetricFamily>& families,
                                            const Format& format, Compression compression) {
  const std::size_t expected = expectedSize(families);
  auto compressor = Compressor::New(compression, expected);
  if (!compressor) return utils::Unexpected(compressor.error());
  std::optional<utils::Error> failure;
  std::string piece;
  // A line or message may end a little past the piece size.
  piece.reserve(std::min(expected, kPieceSize + kPieceSize / 2));
  encodeInto(families, format, piece, [&](std::string& out) {
    if (!failure) {
      if (auto status = (*compressor)->Write(out); !status) failure = status.error();
    }
    out.clear();
  });
  if (failure) return utils::Unexpected(*failure);
  if (auto status = (*compressor)->Write(piece); !status) return utils::Unexpected(status.error());
  return (*compressor)->Finish();
}

}  // namespace prom
