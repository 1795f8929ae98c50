/*
 * Formats decoding errors as they are met and joins them into one error at the end. Add and
 * AddProblem store finished strings, so a node need not outlive the call. ToStatus leaves the
 * lines in place and may be called again.
 */
#include "platform/yaml/type_errors.h"

#include <fmt/format.h>

#include "platform/yaml/scalar.h"

namespace yaml {
namespace {

// Returns the byte length of the first `count` characters of UTF-8 `text`,
// so a cut never splits a character.
std::size_t prefixBytes(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

std::string QuoteValue(std::string_view value) {
  // Characters are counted, not bytes: ten two-byte letters are shown whole although they take 20
  // bytes, while `abcdefghijk` becomes `abcdefg...`.
  if (characters(value) >= 11)
    return fmt::format("`{}...`", value.substr(0, prefixBytes(value, 7)));
  return fmt::format("`{}`", value);
}

void TypeErrors::Add(const Node& node, std::string_view type) {
  std::string tag = ResolvedTag(node);
  std::string value;
  // A sequence or mapping has no text of its own to quote, so its line names only the tag.
  if (node.kind == Kind::kScalar || node.kind == Kind::kNull) value = " " + QuoteValue(node.value);
  lines_.push_back(
      fmt::format("line {}: cannot unmarshal {}{} into {}", node.line, tag, value, type));
}

void TypeErrors::AddProblem(int line, std::string_view problem) {
  lines_.push_back(fmt::format("line {}: {}", line, problem));
}

utils::Status TypeErrors::ToStatus() const {
  if (lines_.empty()) return utils::Ok();
  std::string text = "yaml: unmarshal errors:";
  for (const auto& line : lines_) {
    text += "\n  ";
    text += line;
  }
  return utils::Unexpected(utils::Error(std::move(text)));
}

}  // namespace yaml
