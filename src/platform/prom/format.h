// Exposition formats: the choice of encoder, its Content-Type and encoding.
#pragma once

#include <string>
#include <vector>

#include "platform/prom/compression.h"
#include "platform/prom/escaping.h"
#include "platform/prom/model.h"

namespace prom {

enum class FormatType { kText, kProtoDelimited, kProtoText, kProtoCompactText };

// Format is one negotiated answer form: an encoder and a name escaping scheme.
struct Format {
  FormatType type = FormatType::kText;
  EscapingScheme escaping = EscapingScheme::kUnderscores;
  friend bool operator==(const Format&, const Format&) = default;
};

// Returns the Content-Type of `format`, for example
// "text/plain; version=0.0.4; charset=utf-8; escaping=underscores".
std::string ContentType(const Format& format);

// Returns `families` encoded in `format`.
std::string Encode(const std::vector<MetricFamily>& families, const Format& format);

// Returns `families` encoded in `format` and compressed by `compression`.
// The encoder hands its text to the compressor in pieces, so the plain body
// is never held whole; decompressed, the answer is exactly Encode's. Fails
// only when the compressor does, with its message.
[[nodiscard]] utils::Result<std::string> EncodeCompressed(const std::vector<MetricFamily>& families,
                                                          const Format& format,
                                                          Compression compression);

}  // namespace prom
