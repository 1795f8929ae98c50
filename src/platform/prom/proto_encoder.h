// The protocol-buffer exposition forms: delimited, text and compact text.
#pragma once

#include <string>
#include <vector>

#include "platform/prom/escaping.h"
#include "platform/prom/registry.h"

namespace prom {

// Appends one io.prometheus.client.MetricFamily message per family to `out`,
// each preceded by its length as a varint. Names are exposed by `scheme`.
// Families without metrics are skipped.
void EncodeDelimited(const std::vector<MetricFamily>& families, EscapingScheme scheme,
                     std::string& out);

// Appends each family as protocol-buffer text, several lines per family,
// followed by an empty line.
void EncodeProtoText(const std::vector<MetricFamily>& families, EscapingScheme scheme,
                     std::string& out);

// Appends each family as protocol-buffer text on one line of its own.
void EncodeCompactText(const std::vector<MetricFamily>& families, EscapingScheme scheme,
                       std::string& out);

}  // namespace prom
