/*
 * Picks the format and compression of an answer from the request's Accept and Accept-Encoding
 * values. Accept is split into media ranges and sorted by preference, and the first range that an
 * encoder serves wins. Accept-Encoding is read left to right into a flat list, against which a
 * fixed row of offers is scored. Neither path reports failure: unreadable input is skipped or ends
 * the reading, and the fallbacks are text and identity.
 */
#include "platform/prom/negotiation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "platform/text/ascii.h"

namespace prom {
namespace {

constexpr std::string_view kProtoType = "application/vnd.google.protobuf";
constexpr std::string_view kProtoProtocol = "io.prometheus.client.MetricFamily";

// Keeps empty parts, so "a,,b" gives three and an empty text gives one. The result therefore has
// at least one element, which parseAccept relies on when it reads index 0. The parts view `text`
// and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

struct MediaRange {
  std::string type;
  std::string subtype;
  double quality = 1;
  // The transparent comparator lets param() search by string_view without building a string.
  std::map<std::string, std::string, std::less<>> params;

  bool wildcard() const { return type == "*" || subtype == "*"; }
  // A missing parameter and an empty one both read as empty. The view points into `params` and
  // lives no longer than the range.
  std::string_view param(std::string_view name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string_view() : std::string_view(it->second);
  }
};

double parseQuality(std::string_view text) {
  double quality = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), quality);
  // An unreadable quality ranks the entry last rather than dropping it.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return 0;
  // "nan" reads as a number but compares with nothing, which would leave the
  // ranking without an order; it is as unreadable as any other word.
  if (std::isnan(quality)) return 0;
  return quality;
}

std::vector<MediaRange> parseAccept(std::string_view header) {
  std::vector<MediaRange> ranges;
  for (auto part : split(header, ',')) {
    const auto pieces = split(text::TrimBlanks(part), ';');
    const auto type_and_subtype = split(pieces[0], '/');
    MediaRange range;
    range.type = text::ToLowerAscii(text::TrimBlanks(type_and_subtype[0]));
    if (type_and_subtype.size() == 1 && range.type == "*") {
      range.subtype = "*";
    } else if (type_and_subtype.size() == 2) {
      range.subtype = text::ToLowerAscii(text::TrimBlanks(type_and_subtype[1]));
    } else {
      continue;
    }
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      const auto equals = pieces[i].find('=');
      if (equals == std::string_view::npos) continue;
      const auto name = text::ToLowerAscii(text::TrimBlanks(pieces[i].substr(0, equals)));
      auto value = text::TrimBlanks(pieces[i].substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (name == "q") {
        range.quality = parseQuality(value);
      } else {
        // A repeated parameter keeps its last value.
        range.params[name] = std::string(value);
      }
    }
    ranges.push_back(std::move(range));
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.quality != b.quality) return a.quality > b.quality;
    return !a.wildcard() && b.wildcard();
  });
  return ranges;
}

bool isTokenChar(char c) {
  if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"[]?={}").find(c) == std::string_view::npos;
}

struct CodingPreference {
  // Views the header text, which must outlive the preference.
  std::string_view coding;
  double quality = 1;
};

std::string_view skipSpace(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  return begin == std::string_view::npos ? std::string_view() : text.substr(begin);
}

// Reads a quality of the form 0, 1, 0.xyz or 1.0; returns a negative value
// when malformed.
double expectQuality(std::string_view& text) {
  // Consumes what it reads from `text` and leaves the rest for the caller to judge. "0.25" sums 0
  // + 2 * 0.1 + 5 * 0.01.
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
  double quality = text[0] == '0' ? 0 : 1;
  text.remove_prefix(1);
  if (text.empty() || text[0] != '.') return quality;
  text.remove_prefix(1);
  double scale = 0.1;
  while (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    quality += (text[0] - '0') * scale;
    scale /= 10;
    text.remove_prefix(1);
  }
  return quality;
}

// Appends to `preferences`, so several header values add up to one list. The first malformed entry
// ends the reading of this value: entries before it stay, while it and those after it are left
// out.
void parseAcceptEncoding(std::string_view text, std::vector<CodingPreference>& preferences) {
  text = skipSpace(text);
  while (true) {
    std::size_t length = 0;
    while (length < text.size() && (isTokenChar(text[length]) || text[length] == '/')) ++length;
    if (length == 0) return;
    CodingPreference preference{text.substr(0, length), 1};
    text = skipSpace(text.substr(length));
    if (!text.empty() && text[0] == ';') {
      text = skipSpace(text.substr(1));
      // Only "q=" directly after the semicolon and blanks is accepted; any other parameter ends
      // the reading.
      if (!text.starts_with("q=")) return;
      text.remove_prefix(2);
      preference.quality = expectQuality(text);
      if (preference.quality < 0) return;
    }
    preferences.push_back(preference);
    text = skipSpace(text);
    if (text.empty() || text[0] != ',') return;
    text = skipSpace(text.substr(1));
  }
}

}  // namespace

Format NegotiateFormat(std::string_view accept) {
  Format format;
  for (const auto& range : parseAccept(accept)) {
    // Read before the type is tested, so a range that no encoder serves can still set the scheme.
    // It holds until a later range names another, and the fallback below keeps it too.
    if (auto scheme = ParseEscapingScheme(range.param("escaping"))) format.escaping = *scheme;
    if (range.type + "/" + range.subtype == kProtoType && range.param("proto") == kProtoProtocol) {
      const auto encoding = range.param("encoding");
      if (encoding == "delimited") {
        format.type = FormatType::kProtoDelimited;
        return format;
      }
      if (encoding == "text") {
        format.type = FormatType::kProtoText;
        return format;
      }
      if (encoding == "compact-text") {
        format.type = FormatType::kProtoCompactText;
        return format;
      }
    }
    const auto version = range.param("version");
    // A missing version is accepted as the one served; any other version moves on to the next
    // range.
    if (range.type == "text" && range.subtype == "plain" &&
        (version == "0.0.4" || version.empty())) {
      format.type = FormatType::kText;
      return format;
    }
  }
  // Reached for an empty header and for wildcards, which match none of the tests above.
  format.type = FormatType::kText;
  return format;
}

Compression NegotiateCompression(const std::vector<std::string_view>& accept_encoding) {
  std::vector<CodingPreference> preferences;
  for (const auto value : accept_encoding) parseAcceptEncoding(value, preferences);
  // The order settles ties, because a later offer must score strictly higher: "gzip, zstd" gives
  // gzip, and "*" alone gives identity.
  constexpr std::array kOffers = {Compression::kIdentity, Compression::kGzip, Compression::kZstd};
  Compression best = Compression::kIdentity;
  // Below every quality the parser stores, so even a zero can match at first. "gzip;q=0.5, zstd"
  // moves from gzip at 0.5 to zstd at 1.
  double best_quality = -1;
  for (const auto offer : kOffers) {
    for (const auto& preference : preferences) {
      if (preference.quality > best_quality &&
          (preference.coding == "*" ||
           text::EqualFoldAscii(preference.coding, ContentCoding(offer)))) {
        best_quality = preference.quality;
        best = offer;
      }
    }
  }
  // A best of zero means that every match was refused: "gzip;q=0" selects gzip in the loop and is
  // turned back to identity here.
  if (best_quality == 0) return Compression::kIdentity;
  return best;
}

}  // namespace prom
