#include "platform/prom/compression.h"

#include <gtest/gtest.h>

#include "prom/fixtures.h"

namespace prom {
namespace {

std::string body() {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += "fping_rtt{target=\"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
            "\"} 0.375\n";
  }
  return text;
}

TEST(Compress, RoundTripsThroughTheRealTools) {
  static const struct {
    Compression compression;
    const char* tool;
    const char* command;
  } cases[] = {
      {Compression::kGzip, "gzip", "gzip -dc"},
      {Compression::kZstd, "zstd", "zstd -dc"},
  };
  if (!prom_test::HaveTool("gzip") || !prom_test::HaveTool("zstd")) {
    GTEST_SKIP() << "gzip or zstd not installed";
  }
  for (const auto& c : cases) {
    for (const std::string& input : {body(), std::string()}) {
      auto compressed = Compress(input, c.compression);
      ASSERT_TRUE(compressed) << c.tool;
      if (!input.empty()) {
        EXPECT_LT(compressed->size(), input.size() / 4) << c.tool;
      }
      auto result = prom_test::RunTool(c.command, *compressed);
      EXPECT_EQ(result.exit_code, 0) << c.tool << ": " << result.output;
      EXPECT_EQ(result.output, input) << c.tool;
    }
  }
}

TEST(Compress, IdentityKeepsTheBytes) {
  auto out = Compress("abc", Compression::kIdentity);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "abc");
  EXPECT_EQ(ContentCoding(Compression::kIdentity), "identity");
  EXPECT_EQ(ContentCoding(Compression::kGzip), "gzip");
  EXPECT_EQ(ContentCoding(Compression::kZstd), "zstd");
}

}  // namespace
}  // namespace prom
