#include "platform/text/white_space.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace text {
namespace {

// Returns every field of `line` as NextField walks them.
std::vector<std::string> fieldsOf(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  for (auto field = NextField(line, pos); !field.empty(); field = NextField(line, pos)) {
    fields.emplace_back(field);
    EXPECT_LE(pos, line.size());
  }
  EXPECT_EQ(pos, line.size()) << "trailing white space is consumed";
  return fields;
}

// Returns every field of `line` as Fields walks them.
std::vector<std::string> walkedFields(std::string_view line) {
  std::vector<std::string> fields;
  Fields walk(line);
  for (auto field = walk.Next(); !field.empty(); field = walk.Next()) fields.emplace_back(field);
  return fields;
}

// Fields, quick on ASCII lines, splits every line as NextField does.
TEST(NextField, SplitsAtEveryUnicodeWhiteSpace) {
  static const struct {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"a b", {"a", "b"}},
      {"  a\t\tb  ", {"a", "b"}},
      {"a\u00a0b\u2003c\u3000d\u0085e\u1680f", {"a", "b", "c", "d", "e", "f"}},
      {"a\u200bb", {"a\u200bb"}},   // zero-width space is not White_Space
      {"a\xc2 b", {"a\xc2", "b"}},  // invalid bytes stay in their field
      {"a\xa0"
       "b",
       {"a\xa0"
        "b"}},  // a lone 0xA0 byte is not U+00A0
      {"x\vy\fz", {"x", "y", "z"}},
      {"a\xe2\x80\xa8"
       "b",
       {"a", "b"}},                  // U+2028 LINE SEPARATOR
      {"a\xe2\x80", {"a\xe2\x80"}},  // truncated at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fieldsOf(c.line), c.want) << c.line;
    EXPECT_EQ(walkedFields(c.line), c.want) << c.line;
  }
}

TEST(NextField, ResumesWhereTheLastFieldEnded) {
  const std::string_view line = "host : 0.5 -";
  std::size_t pos = 0;
  EXPECT_EQ(NextField(line, pos), "host");
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(NextField(line, pos), ":");
  EXPECT_EQ(NextField(line, pos), "0.5");
  EXPECT_EQ(NextField(line, pos), "-");
  EXPECT_EQ(NextField(line, pos), "");
  EXPECT_EQ(pos, line.size());
  EXPECT_EQ(NextField(line, pos), "");
}

TEST(TrimSpace, RemovesWhiteSpaceAtBothEnds) {
  EXPECT_EQ(TrimSpace(" router1 "), "router1");
  EXPECT_EQ(TrimSpace("\u3000a b\u00a0"), "a b");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace("a\xc2"), "a\xc2");
  EXPECT_EQ(TrimSpace("\xa0"
                      "a\xa0"),
            "\xa0"
            "a\xa0");  // lone 0xA0 bytes are not U+00A0
  EXPECT_EQ(TrimSpace("\u2003\u2003"), "");
}

TEST(IsWhiteSpace, FollowsTheUnicodeProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680',
                     U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(IsWhiteSpace(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'\0', U'\u200b', U'\u180e', U'\ufeff', U'\ufffd'}) {
    EXPECT_FALSE(IsWhiteSpace(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace text
