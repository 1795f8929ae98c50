// Negotiation of the answer's format (Accept) and compression (Accept-Encoding).
#pragma once

#include <string_view>
#include <vector>

#include "platform/prom/compression.h"
#include "platform/prom/format.h"

namespace prom {

// Returns the format for an Accept header value (empty when absent).
// Entries are considered by descending quality; among equal quality, those
// without a wildcard type or subtype first, otherwise in header order. The
// first entry that decides wins: application/vnd.google.protobuf with
// proto=io.prometheus.client.MetricFamily and encoding delimited, text or
// compact-text, or text/plain with version 0.0.4 or none. Without a
// deciding entry the text format is used. The escaping scheme is the last
// known "escaping" value among the entries considered up to the deciding
// one (all entries when none decides), else underscores. Types and
// parameter names compare without case.
Format NegotiateFormat(std::string_view accept);

// Returns the compression for the values of the Accept-Encoding header.
// The offers identity, gzip and zstd are tried in this order against every
// listed coding ("*" matches each); the highest quality wins and an earlier
// offer wins a tie. No usable entry, or a best quality of 0, means identity.
// Parsing of a header value stops at its first malformed entry, keeping the
// entries before it.
Compression NegotiateCompression(const std::vector<std::string_view>& accept_encoding);

}  // namespace prom
