#include "platform/prom/compression.h"

#include <gtest/gtest.h>

namespace prom {
namespace {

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
