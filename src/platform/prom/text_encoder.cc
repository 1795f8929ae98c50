#include "platform/prom/text_encoder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/prom/float_text.h"
#include "platform/prom/validity.h"

namespace prom {
namespace {

// Copies `part` to `out` and returns the end of the copy.
char* copyTo(char* out, std::string_view part) {
  std::memcpy(out, part.data(), part.size());
  return out + part.size();
}

// Writes `text` at `out`, which has room for twice its size, with "\" and
// line feeds escaped, and '"' too when `escape_quotes`; returns the end of
// what it wrote.
char* writeEscaped(char* out, std::string_view text, bool escape_quotes) {
  for (const char c : text) {
    if (c == '\\' || c == '\n' || (c == '"' && escape_quotes)) {
      *out++ = '\\';
      *out++ = c == '\n' ? 'n' : c;
    } else {
      *out++ = c;
    }
  }
  return out;
}

void appendEscaped(std::string& out, std::string_view text, bool escape_quotes) {
  const std::size_t size = out.size();
  out.resize_and_overwrite(size + 2 * text.size(), [&](char* data, std::size_t) {
    return static_cast<std::size_t>(writeEscaped(data + size, text, escape_quotes) - data);
  });
}

// Writes a name as is when legacy-valid, else quoted.
void appendName(std::string& out, std::string_view name) {
  if (IsValidLegacyName(name)) {
    out.append(name);
    return;
  }
  out.push_back('"');
  appendEscaped(out, name, true);
  out.push_back('"');
}

// Returns `name` exposed by `scheme` without copying the common case.
std::string_view exposed(std::string_view name, EscapingScheme scheme, std::string& storage) {
  if (scheme == EscapingScheme::kAllowUtf8 || IsValidLegacyName(name)) return name;
  storage = EscapeName(name, scheme);
  return storage;
}

// Metrics of one family mostly share their label names, so the text
// around the label values is the same from line to line: written once, a
// line is a few appends. before_value()[l] runs up to label value l's opening quote;
// after_values() from the last value's closing quote (or the name, without
// labels) up to the sample value. Made for a line without labels, and
// again whenever the label names change.
class LineFrame {
 public:
  // `head` is the line's start: the name, or "{" and the quoted name when
  // `name_in_braces`.
  LineFrame(std::string head, bool name_in_braces, EscapingScheme scheme)
      : head_(std::move(head)),
        name_in_braces_(name_in_braces),
        scheme_(scheme),
        after_no_labels_(head_ + (name_in_braces ? "} " : " ")),
        after_values_(after_no_labels_) {}

  // Makes the frame fit a line with `labels`.
  void Fit(const std::vector<LabelPair>& labels) {
    if (sameNames(labels)) return;
    names_.clear();
    before_value_.clear();
    for (const LabelPair& label : labels) {
      names_.push_back(label.name);
      std::string written = before_value_.empty() ? head_ + (name_in_braces_ ? ',' : '{') : "\",";
      appendName(written, exposed(label.name, scheme_, storage_));
      written += "=\"";
      before_value_.push_back(std::move(written));
    }
    after_values_ = labels.empty() ? after_no_labels_ : "\"} ";
  }

  const std::vector<std::string>& before_value() const { return before_value_; }
  const std::string& after_values() const { return after_values_; }

 private:
  // Returns whether `labels` have the names of the line before, as the
  // metrics of a gathered family mostly do.
  bool sameNames(const std::vector<LabelPair>& labels) const {
    return std::equal(
        labels.begin(), labels.end(), names_.begin(), names_.end(),
        [](const LabelPair& label, std::string_view name) { return label.name == name; });
  }

  std::string head_;
  bool name_in_braces_;
  EscapingScheme scheme_;
  // The names of the line before: views, valid while the families being
  // encoded are.
  std::vector<std::string_view> names_;
  std::vector<std::string> before_value_;
  const std::string after_no_labels_;
  std::string after_values_;
  std::string storage_;  // for exposed label names
};

}  // namespace

void EncodeText(const std::vector<MetricFamily>& families, EscapingScheme scheme, std::string& out,
                const PieceSink& flush) {
  const bool in_pieces = static_cast<bool>(flush);
  std::string name_storage;
  for (const auto& family : families) {
    if (family.metrics.empty()) continue;
    const std::string_view name = exposed(family.name, scheme, name_storage);
    const bool name_in_braces = !IsValidLegacyName(name);

    out += "# HELP ";
    appendName(out, name);
    out.push_back(' ');
    appendEscaped(out, family.help, false);
    out += "\n# TYPE ";
    appendName(out, name);
    out.push_back(' ');
    out += TypeName(family.type);
    out.push_back('\n');

    std::string head;  // the line's start: the name, or "{" and the quoted name
    if (name_in_braces) {
      head.push_back('{');
      appendName(head, name);
    } else {
      head.append(name);
    }
    LineFrame frame(std::move(head), name_in_braces, scheme);
    for (const auto& metric : family.metrics) {
      frame.Fit(metric.labels);
      const std::vector<std::string>& before_value = frame.before_value();
      const std::string& after_values = frame.after_values();
      // The line is written in place: one size check, no append per piece.
      std::size_t most = after_values.size() + kMaxFloatText + 1;
      for (std::size_t l = 0; l < metric.labels.size(); ++l) {
        most += before_value[l].size() + 2 * metric.labels[l].value.size();
      }
      const std::size_t size = out.size();
      out.resize_and_overwrite(size + most, [&](char* data, std::size_t) {
        char* end = data + size;
        for (std::size_t l = 0; l < metric.labels.size(); ++l) {
          end = copyTo(end, before_value[l]);
          end = writeEscaped(end, metric.labels[l].value, true);
        }
        end = copyTo(end, after_values);
        end = WriteFloat(end, metric.value);
        *end++ = '\n';
        return static_cast<std::size_t>(end - data);
      });
      if (in_pieces && out.size() >= kPieceSize) flush(out);
    }
  }
}

}  // namespace prom
