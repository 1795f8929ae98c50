#include "platform/text/quote.h"

#include <string>

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(Quote, EscapesWhatWouldBeAmbiguousOrInvisible) {
  using namespace std::string_literals;
  static const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"a", R"("a")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"nul\0\x01\x1f\x7f"s, R"("nul\x00\x01\x1f\x7f")"},
      {"h\xc3\xa9 1.5\xc2\xb5s \xe4\xb8\xad \xf0\x9f\x98\x80",
       "\"h\xc3\xa9 1.5\xc2\xb5s \xe4\xb8\xad \xf0\x9f\x98\x80\""},
      // Bytes that are not UTF-8 read back as the bytes they were.
      {"bad\xff\xc3", R"("bad\xff\xc3")"},
      {"\xc0\xaf\xed\xa0\x80", R"("\xc0\xaf\xed\xa0\x80")"},
      {"\xe2\x82"
       "x",
       R"("\xe2\x82x")"},
      // Characters a reader could not see or would misread.
      {"nbsp\xc2\xa0", R"("nbsp\u00a0")"},
      {"\xc2\x85\xc2\xad\xe2\x80\x8b\xe2\x80\xae\xe2\x80\xa8\xe3\x80\x80\xef\xbb\xbf",
       R"("\u0085\u00ad\u200b\u202e\u2028\u3000\ufeff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.quoted) << c.quoted;
}

TEST(Quote, WritesEveryControlInHexWhenAsked) {
  EXPECT_EQ(Quote("a\n\t\x7f\"\\\xff\xc2\xa0", ControlEscapes::kHex),
            R"("a\x0a\x09\x7f\"\\\xff\u00a0")");
}

TEST(AppendQuoted, AppendsToWhatIsThere) {
  std::string out = "msg=";
  AppendQuoted(out, "a b");
  EXPECT_EQ(out, R"(msg="a b")");
}

TEST(QuoteList, QuotesEachTextInBrackets) {
  EXPECT_EQ(QuoteList({"a", "b"}), R"(["a" "b"])");
  EXPECT_EQ(QuoteList({"x\"y", ""}), R"(["x\"y" ""])");
  EXPECT_EQ(QuoteList({}), "[]");
}

TEST(EscapeControls, KeepsQuotesAndBackslashesButNotLineBreaks) {
  EXPECT_EQ(EscapeControls("say \"hi\" C:\\dir\n\tnext\xff"), "say \"hi\" C:\\dir\\n\\tnext\\xff");
  EXPECT_EQ(EscapeControls(""), "");
}

}  // namespace
}  // namespace text
