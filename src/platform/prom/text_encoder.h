// The text exposition format, version 0.0.4.
#pragma once

#include <string>
#include <vector>

#include "platform/prom/escaping.h"
#include "platform/prom/model.h"
#include "platform/prom/pieces.h"

namespace prom {

// Appends `families` to `out` in the text format: per family a "# HELP"
// line (help with "\" and line feeds escaped), a "# TYPE" line and one line
// per metric, label values with "\", '"' and line feeds escaped. Names are
// exposed by `scheme`; a name that is still not legacy-valid (only under
// allow-utf-8) is written in double quotes, a metric name then inside the
// braces. Families without metrics are skipped. When `flush` is given, the
// text goes to it in pieces (see PieceSink).
void EncodeText(const std::vector<MetricFamily>& families, EscapingScheme scheme, std::string& out,
                const PieceSink& flush = {});

}  // namespace prom
