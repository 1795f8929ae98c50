#include "platform/text/ascii.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(ToLowerAscii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ToLowerAscii("GiB Info-9 @[`{"), "gib info-9 @[`{");
  // UTF-8 stays as it is, whatever the locale would do to its bytes.
  EXPECT_EQ(ToLowerAscii("\xc3\x89T\xc3\xa9"), "\xc3\x89t\xc3\xa9");
  EXPECT_EQ(ToLowerAscii('Z'), 'z');
  EXPECT_EQ(ToLowerAscii('['), '[');
}

TEST(EqualFoldAscii, ComparesWithLettersFolded) {
  static const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"gzip", "GZip", true},          {"", "", true},    {"Content-Type", "content-type", true},
      {"gzip", "gzip2", false},        {"@", "`", false}, {"[", "{", false},
      {"\xc3\xa9", "\xc3\x89", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(StartsWithFoldAscii, MatchesAPrefixWithLettersFolded) {
  EXPECT_TRUE(StartsWithFoldAscii("<html>", "<HTML"));
  EXPECT_TRUE(StartsWithFoldAscii("<HtMl", "<HTML"));
  EXPECT_TRUE(StartsWithFoldAscii("x", ""));
  EXPECT_FALSE(StartsWithFoldAscii("<HTM", "<HTML"));
  EXPECT_FALSE(StartsWithFoldAscii("<HEAD", "<HTML"));
}

TEST(TrimBlanks, RemovesSpacesAndTabsOnly) {
  EXPECT_EQ(TrimBlanks(" \t gzip ; q=1\t "), "gzip ; q=1");
  EXPECT_EQ(TrimBlanks(" \t "), "");
  EXPECT_EQ(TrimBlanks(""), "");
  EXPECT_EQ(TrimBlanks("\ra\n"), "\ra\n");
}

}  // namespace
}  // namespace text
