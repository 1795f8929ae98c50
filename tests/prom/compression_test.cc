/*
 * Compresses text with Compress, Compressor and EncodeCompressed, then feeds the result to the
 * installed gzip and zstd programs and compares what they print with the input. An independent
 * decoder is the judge, so an error shared by both directions of the library could not hide. Tests
 * that need the programs are skipped if either is absent. The inputs range from nothing at all to
 * an exposition of 30000 samples, and the size checks make sure that real compression took place.
 */
#include "platform/prom/compression.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/prom/format.h"
#include "platform/prom/pieces.h"
#include "prom/fixtures.h"
#include "support/run_tool.h"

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
  if (!support::HaveTool("gzip") || !support::HaveTool("zstd")) {
    GTEST_SKIP() << "gzip or zstd not installed";
  }
  for (const auto& c : cases) {
    // Empty input must still yield a complete stream, one the tool accepts with status 0 and turns
    // into nothing.
    for (const std::string& input : {body(), std::string()}) {
      auto compressed = Compress(input, c.compression);
      ASSERT_TRUE(compressed) << c.tool;
      // An empty input is left out because its stream still has a header and cannot be smaller
      // than zero bytes.
      if (!input.empty()) {
        EXPECT_LT(compressed->size(), input.size() / 4) << c.tool;
      }
      auto result = support::RunShell(c.command, *compressed);
      EXPECT_EQ(result.status, 0) << c.tool << ": " << result.out;
      EXPECT_EQ(result.out, input) << c.tool;
    }
  }
}

// Pieces of every awkward size decompress to exactly their concatenation:
// empty pieces, one byte, and pieces larger than the compressors' windows
// and first output buffers.
TEST(Compressor, PiecesDecompressToTheirConcatenation) {
  static const struct {
    Compression compression;
    const char* command;
  } cases[] = {
      {Compression::kGzip, "gzip -dc"},
      {Compression::kZstd, "zstd -dc"},
      {Compression::kIdentity, "cat"},
  };
  if (!support::HaveTool("gzip") || !support::HaveTool("zstd")) {
    GTEST_SKIP() << "gzip or zstd not installed";
  }
  std::string large;
  while (large.size() < (600 << 10)) large += body();
  // The 70000 equal bytes exceed deflate's 32 KiB window.
  const std::vector<std::string> pieces = {"", "f", large, "", std::string(70000, 'x'), body()};
  std::string whole;
  for (const auto& piece : pieces) whole += piece;
  for (const auto& c : cases) {
    // An expected size far too small makes the output grow several times.
    auto compressor = Compressor::New(c.compression, 10);
    ASSERT_TRUE(compressor) << c.command;
    // Pieces go in order, and Finish comes once after the last one to hand over the output.
    for (const auto& piece : pieces) ASSERT_TRUE((*compressor)->Write(piece)) << c.command;
    auto compressed = (*compressor)->Finish();
    ASSERT_TRUE(compressed) << c.command;
    // Identity output is as long as the input, so neither the ratio nor the limit on spare
    // capacity is asked of it.
    if (c.compression != Compression::kIdentity) {
      EXPECT_LT(compressed->size(), whole.size() / 4) << c.command;
      // Growing the buffer may leave much unused room; the returned string may keep at most a
      // quarter of its size as spare.
      EXPECT_LE(compressed->capacity(), compressed->size() + compressed->size() / 4) << c.command;
    }
    auto result = support::RunShell(c.command, *compressed);
    EXPECT_EQ(result.status, 0) << c.command << ": " << result.out.substr(0, 200);
    // EXPECT_TRUE on a comparison keeps a failure from printing both texts of more than half a
    // megabyte.
    EXPECT_TRUE(result.out == whole) << c.command;
  }
}

// An exposition large enough to go to the compressor in many pieces comes
// out exactly as the plain encoder writes it, in every format.
TEST(EncodeCompressed, DecompressesToThePlainEncoding) {
  if (!support::HaveTool("gzip") || !support::HaveTool("zstd")) {
    GTEST_SKIP() << "gzip or zstd not installed";
  }
  std::vector<Sample> samples;
  // Values vary with i: for i = 5 one probe is lost and two are measured with a sum of 0.625,
  // giving an average of 0.3125.
  for (int i = 0; i < 6000; ++i) {
    auto five = prom_test::ProbeSamples("host-" + std::to_string(i) + ".example.net", 3, i % 2,
                                        3 - i % 2, 0.125 * i);
    samples.insert(samples.end(), five.begin(), five.end());
  }
  // Gathered once, so the plain and the compressed encodings start from the same families.
  const auto families = prom_test::RegistryWith(std::move(samples))->Gather().families;
  for (FormatType type : {FormatType::kText, FormatType::kProtoDelimited,
                          FormatType::kProtoCompactText}) {
    const Format format{type, EscapingScheme::kUnderscores};
    const std::string plain = Encode(families, format);
    // Guards the test itself: with a smaller text the compressor might get a single piece, and the
    // joins between pieces would go untested.
    ASSERT_GT(plain.size(), 4 * kPieceSize);
    for (auto [compression, command] : {std::pair{Compression::kGzip, "gzip -dc"},
                                        std::pair{Compression::kZstd, "zstd -dc"}}) {
      auto compressed = EncodeCompressed(families, format, compression);
      ASSERT_TRUE(compressed) << command;
      auto result = support::RunShell(command, *compressed);
      EXPECT_EQ(result.status, 0) << command;
      EXPECT_TRUE(result.out == plain) << command << " of format " << static_cast<int>(type);
    }
  }
}

TEST(Compress, IdentityKeepsTheBytes) {
  auto out = Compress("abc", Compression::kIdentity);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "abc");
  // These are the tokens that HTTP uses in Accept-Encoding and Content-Encoding.
  EXPECT_EQ(ContentCoding(Compression::kIdentity), "identity");
  EXPECT_EQ(ContentCoding(Compression::kGzip), "gzip");
  EXPECT_EQ(ContentCoding(Compression::kZstd), "zstd");
}

}  // namespace
}  // namespace prom
