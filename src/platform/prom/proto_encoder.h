// The protocol-buffer exposition forms: delimited, text and compact text.
#pragma once

#include <string>
#include <vector>

#include "platform/prom/escaping.h"
#include "platform/prom/model.h"
#include "platform/prom/pieces.h"

namespace prom {

// Appends one io.prometheus.client.MetricFamily message per family to `out`,
// each preceded by its length as a varint. Names are exposed by `scheme`.
// Families without metrics are skipped. When `flush` is given, the
// messages go to it in pieces (see PieceSink).
void EncodeDelimited(const std::vector<MetricFamily>& families, EscapingScheme scheme,
                     std::string& out, const PieceSink& flush = {});

// Appends each family as protocol-buffer text, several lines per family,
// followed by an empty line. `flush` as for EncodeDelimited.
void EncodeProtoText(const std::vector<MetricFamily>& families, EscapingScheme scheme,
                     std::string& out, const PieceSink& flush = {});

// Appends each family as protocol-buffer text on one line of its own.
// `flush` as for EncodeDelimited.
void EncodeCompactText(const std::vector<MetricFamily>& families, EscapingScheme scheme,
                       std::string& out, const PieceSink& flush = {});

}  // namespace prom
