#include "platform/text/byte_size.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(ParseByteSize, ReadsEveryUnit) {
  static const struct {
    const char* text;
    std::uint64_t want;
  } cases[] = {
      {"100", 100},
      {"1,024", 1024},
      {"10MB", 10'000'000},
      {"10 mb", 10'000'000},
      {"10MiB", 10ULL << 20},
      {"1.5GB", 1'500'000'000},
      {"7b", 7},
      {"1k", 1000},
      {"1KB", 1000},
      {"1ki", 1024},
      {"1KiB", 1024},
      {"1m", 1'000'000},
      {"1mi", 1ULL << 20},
      {"1g", 1'000'000'000},
      {"1gi", 1ULL << 30},
      {"1gib", 1ULL << 30},
      {"1t", 1'000'000'000'000},
      {"1tb", 1'000'000'000'000},
      {"1ti", 1ULL << 40},
      {"1tib", 1ULL << 40},
      {"1p", 1'000'000'000'000'000},
      {"1pb", 1'000'000'000'000'000},
      {"1pi", 1ULL << 50},
      {"1pib", 1ULL << 50},
      {"1e", 1'000'000'000'000'000'000},
      {"1eb", 1'000'000'000'000'000'000},
      {"1ei", 1ULL << 60},
      {"1EiB", 1ULL << 60},
      {"8EiB", 1ULL << 63},
      {"2.5 kb ", 2500},
      {"0", 0},
  };
  for (const auto& c : cases) {
    auto got = ParseByteSize(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseByteSize, RejectsBadTexts) {
  static const struct {
    const char* text;
    const char* error;
  } errors[] = {
      {"10XB", "unhandled size name: xb"},
      {"5 Bytes", "unhandled size name: bytes"},
      {"", "invalid number \"\""},
      {"MB", "invalid number \"\""},
      {"1.2.3MB", "invalid number \"1.2.3\""},
      {"16EiB", "too large: 16EiB"},
      {"20 EB", "too large: 20 EB"},
  };
  for (const auto& e : errors) {
    auto got = ParseByteSize(e.text);
    ASSERT_FALSE(got) << e.text;
    EXPECT_EQ(got.error().message(), e.error) << e.text;
  }
}

}  // namespace
}  // namespace text
