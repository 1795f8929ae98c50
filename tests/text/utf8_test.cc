#include "platform/text/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(DecodeUtf8, DecodesOneCharacterOrNothing) {
  static const struct {
    std::string bytes;
    std::size_t length;
    char32_t code_point;
  } cases[] = {
      {"a", 1, U'a'},
      {std::string("\0x", 2), 1, 0},
      {"\x7f", 1, 0x7F},
      {"\xc2\x80", 2, 0x80},
      {"\xc3\xa9tail", 2, 0xE9},
      {"\xdf\xbf", 2, 0x7FF},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xe2\x82\xac", 3, 0x20AC},
      {"\xed\x9f\xbf", 3, 0xD7FF},
      {"\xee\x80\x80", 3, 0xE000},
      {"\xef\xbf\xbd", 3, 0xFFFD},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf0\x9f\x92\xa9", 4, 0x1F4A9},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
  };
  for (const auto& c : cases) {
    char32_t point = 0;
    EXPECT_EQ(DecodeUtf8(c.bytes, point), c.length) << c.bytes;
    EXPECT_EQ(point, c.code_point) << c.bytes;
  }
  static const char* const errors[] = {
      "",
      "\x80",              // stray continuation byte
      "\xc0\xaf",          // overlong
      "\xc1\xbf",          // overlong
      "\xe0\x80\xaf",      // overlong
      "\xe0\x9f\xbf",      // overlong
      "\xf0\x8f\xbf\xbf",  // overlong
      "\xed\xa0\x80",      // surrogate
      "\xed\xbf\xbf",      // surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf5\x80\x80\x80",  // no such lead byte
      "\xff",
      "\xc3",              // truncated
      "\xe2\x82",          // truncated
      "\xe2\x28\xa1",      // second byte no continuation
      "\xf0\x9f\x92\x28",  // last byte no continuation
  };
  for (const char* bytes : errors) {
    char32_t point = 0;
    EXPECT_EQ(DecodeUtf8(bytes, point), 0u) << bytes;
    EXPECT_EQ(point, kReplacementCharacter) << bytes;
  }
}

TEST(IsValidUtf8, TellsWellFormedFromBroken) {
  static const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"h\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x92\xa9", true},
      {"\u00e9\u4e2d\U0001f600\ufffd", true},
      {"eight bytes of ASCII, then \xc3\xa9 and more ASCII after it", true},
      {"\xff", false},
      {"\xc3", false},              // truncated
      {"\xe4\xb8", false},          // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"a\x80", false},             // stray continuation byte
      {"sixteen ascii b\xff", false},
      {"sixteen ascii bytes then a truncated \xe2\x82", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

// Encodes `c` the plain way, surrogates included, as a reference.
std::string encode(char32_t c) {
  auto byte = [](char32_t v) { return static_cast<char>(v); };
  if (c < 0x80) return {byte(c)};
  if (c < 0x800) return {byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F))};
  if (c < 0x10000) {
    return {byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))};
  }
  return {byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)),
          byte(0x80 | (c & 0x3F))};
}

TEST(DecodeUtf8, RoundTripsEveryScalarValueAndRejectsSurrogates) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const std::string bytes = encode(c);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    char32_t point = 0;
    const std::size_t length = DecodeUtf8(bytes, point);
    ASSERT_EQ(length, surrogate ? 0 : bytes.size()) << static_cast<unsigned>(c);
    ASSERT_EQ(point, surrogate ? kReplacementCharacter : c) << static_cast<unsigned>(c);
    ASSERT_EQ(IsValidUtf8(bytes), !surrogate) << static_cast<unsigned>(c);
    // Cut short, no sequence is whole.
    if (bytes.size() > 1) {
      ASSERT_FALSE(IsValidUtf8(bytes.substr(0, bytes.size() - 1))) << static_cast<unsigned>(c);
    }
  }
}

}  // namespace
}  // namespace text
