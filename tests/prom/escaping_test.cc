/*
 * Checks how metric names outside the legacy character set are rewritten under each escaping
 * scheme, and which names count as valid at all. EscapeName applies a scheme directly, while
 * ExposedName first lets legacy names through untouched; the two differ under kDots. Scheme names
 * also have to survive being written and parsed again.
 */
#include "platform/prom/escaping.h"

#include <gtest/gtest.h>

#include "platform/prom/validity.h"

namespace prom {
namespace {

TEST(EscapeName, FollowsEachScheme) {
  static const struct {
    // Raw UTF-8 bytes. One literal below is split before its "b" because a hex escape takes in
    // every hex digit that follows.
    const char* name;
    // One underscore per code point, not per byte: the two bytes of U+00E9 become a single "_". A
    // digit is replaced only in first place.
    const char* underscores;
    // "." becomes "_dot_", while "_" and any other replaced character become "__".
    const char* dots;
    // Legacy names stay as they are. Others get the prefix "U__", doubled underscores and code
    // points in hex: "a_b.c" becomes "U__a__b_2e_c", as "." is 0x2e.
    const char* values;
  } cases[] = {
      {"fping_rtt", "fping_rtt", "fping__rtt", "fping_rtt"},
      {"my.metric", "my_metric", "my_dot_metric", "U__my_2e_metric"},
      {"a_b.c", "a_b_c", "a__b_dot_c", "U__a__b_2e_c"},
      {"0starts", "_starts", "__starts", "U___30_starts"},
      {"h\xc3\xa9llo", "h_llo", "h__llo", "U__h_e9_llo"},
      {"\xf0\x9f\x92\xa9", "_", "__", "U___1f4a9_"},
      {"ns:sub_total", "ns:sub_total", "ns:sub__total", "ns:sub_total"},
      // Each byte that is not UTF-8 counts as one U+FFFD.
      {"a\xff\xe2\x82"
       "b",
       "a___b", "a______b", "U__a_fffd__fffd__fffd_b"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::kUnderscores), c.underscores) << c.name;
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::kDots), c.dots) << c.name;
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::kValues), c.values) << c.name;
    // The name comes back byte for byte, even where it is not valid UTF-8.
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::kAllowUtf8), c.name) << c.name;
  }
}

TEST(ExposedName, LeavesLegacyNamesAloneUnderEveryScheme) {
  // EscapeName would double the underscore here and give "fping__rtt".
  EXPECT_EQ(ExposedName("fping_rtt", EscapingScheme::kDots), "fping_rtt");
  EXPECT_EQ(ExposedName("my.metric", EscapingScheme::kDots), "my_dot_metric");
  EXPECT_EQ(ExposedName("my.metric", EscapingScheme::kAllowUtf8), "my.metric");
}

TEST(EscapingScheme, NamesRoundTrip) {
  for (auto scheme : {EscapingScheme::kAllowUtf8, EscapingScheme::kUnderscores,
                      EscapingScheme::kDots, EscapingScheme::kValues}) {
    EXPECT_EQ(ParseEscapingScheme(EscapingSchemeName(scheme)), scheme);
  }
  // Unknown text yields nullopt and not a default scheme.
  EXPECT_EQ(ParseEscapingScheme("utf-8"), std::nullopt);
  EXPECT_EQ(ParseEscapingScheme(""), std::nullopt);
}

TEST(Validity, Names) {
  EXPECT_TRUE(IsValidLegacyName("a:b_c9"));
  EXPECT_FALSE(IsValidLegacyName("9a"));
  EXPECT_FALSE(IsValidLegacyName("a.b"));
  EXPECT_FALSE(IsValidLegacyName(""));
  EXPECT_TRUE(IsValidMetricName("a.b"));
  EXPECT_FALSE(IsValidMetricName(""));
  EXPECT_FALSE(IsValidMetricName("\xff"));
  EXPECT_TRUE(IsValidLabelName("target"));
  // Its characters are all legal, but Prometheus keeps this label for the metric name.
  EXPECT_FALSE(IsValidLabelName("__name__"));
  EXPECT_FALSE(IsValidLabelName(""));
}

}  // namespace
}  // namespace prom
