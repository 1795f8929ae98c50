#include "metrics/target.h"

#include <string>

#include <gtest/gtest.h>

namespace metrics {
namespace {

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(IsHostnameValid, FollowsTheHostNameRule) {
  const std::string label63 = Repeat('a', 63);
  const std::string name255 = label63 + "." + label63 + "." + label63 + "." + label63;
  static const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"router1", true},
      {"Router-1.Example.ORG", true},
      {"a.-b-.c", true},    // only the ends of the whole text are tested for "-"
      {"999.1.1.1", true},  // numbers pass as host names; isValidTarget refuses them
      {"010.0.0.1", true},
      {"1", true},
      {label63, true},
      {label63 + "a", false},
      {name255, true},
      {name255 + ".a", false},
      {"", false},
      {"-router", false},
      {"router-", false},
      {"a..b", false},
      {"router.", false},
      {".router", false},
      {".", false},
      {"router_1", false},
      {"router 1", false},
      {"a:b", false},
      {"r\xc3\xa4ksm\xc3\xb6rg\xc3\xa5s", false},  // non-ASCII letters
      {"router\xff", false},                       // invalid UTF-8
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isHostnameValid(c.name), c.valid);
  }
}

TEST(IsValidTarget, AcceptsAddressesAndHostNames) {
  static const struct {
    std::string target;
    bool valid;
  } cases[] = {
      {"127.0.0.1", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"::1", true},
      {"fe80::1", true},
      {"2001:db8::ffff:1.2.3.4", true},
      {"1:2:3:4:5:6:7:8", true},
      {"fe80::1%eth0", false},  // a zone suffix is no address, and "%" no host name
      {"::1%lo", false},
      {"1::2::3", false},
      {"[::1]", false},
      {"router1", true},
      {"router_1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(isValidTarget(c.target), c.valid);
  }
}

TEST(IsValidTarget, RefusesNamesThatAreNumbers) {
  // The resolver reads each of these as an address other than its text says
  // (010.0.0.1 is 8.0.0.1), or its last label is all digits, as no
  // top-level domain is.
  static const char* const errors[] = {
      "010.0.0.1",   "0177.0.0.1", "127.1",       "0x7f.1",     "2130706433",
      "256.1.1.1",   "1.2.3",      "999.1.1.1",   "1.2.3.4.5",  "4294967296",
      "0",           "08",         "0x7f",        "0X7F.0.0.1", "1.0x7f",
      "127.0.0.0x1", "0x7f000001", "example.123", " 127.1 ",    "a.b.c.1",
  };
  for (const char* target : errors) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(isValidTarget(target));
  }
  // A name that merely begins with or holds digits stays a name.
  static const char* const names[] = {
      "example.com", "host-1.example", "a1",      "1e100.net", "123.example", "0x7f.example",
      "0xg",         "10.0.0.1a",      "1-2.3-4", "0x",        "router1",     "1a.2b.3c.4d",
  };
  for (const char* target : names) {
    SCOPED_TRACE(target);
    EXPECT_TRUE(isValidTarget(target));
  }
}

TEST(IsValidTarget, JudgesTheTextTrimmedOfUnicodeWhiteSpace) {
  static const struct {
    std::string target;
    bool valid;
  } cases[] = {
      {" router1 ", true},
      {"\trouter1\n", true},
      {"\xc2\xa0router1", true},              // U+00A0 no-break space
      {"router1\xe2\x80\x83", true},          // U+2003 em space
      {"\xe3\x80\x80router1", true},          // U+3000 ideographic space
      {"\xc2\x85router1\xc2\x85", true},      // U+0085 next line
      {"\xe2\x80\xa8::1\xe2\x80\xa9", true},  // U+2028, U+2029
      {" 127.0.0.1 ", true},
      {"\xe2\x80\x8brouter1", false},  // U+200B is no White_Space
      {"\xa0router1", false},          // a lone continuation byte is not U+00A0
      {"", false},
      {" ", false},
      {"\xc2\xa0\xe3\x80\x80", false},
      {"router 1", false},  // white space inside still fails
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(isValidTarget(c.target), c.valid);
  }
}

TEST(IsValidTarget, NeverPassesWhatFpingCouldReadAsAnOption) {
  static const char* const errors[] = {
      "-",   "--",   "-q",         "-C",         "--help", "-f/etc/passwd",
      " -q", "\t-q", "\xc2\xa0-q", "-127.0.0.1", "-::1",   "-router1",
  };
  for (const char* target : errors) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(isValidTarget(target));
  }
}

}  // namespace
}  // namespace metrics
