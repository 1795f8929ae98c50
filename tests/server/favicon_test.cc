#include "server/favicon.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/message.h"

namespace server {
namespace {

// Reads little-endian fields the way an icon reader does.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  std::uint32_t U8(std::size_t at) const { return static_cast<unsigned char>(bytes_.at(at)); }
  std::uint32_t U16(std::size_t at) const { return U8(at) | U8(at + 1) << 8; }
  std::uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }

 private:
  const std::string& bytes_;
};

TEST(Favicon, IsOneIcoImageOf32By32At32Bits) {
  const std::string& icon = NewFavicon().body();
  ASSERT_EQ(icon.size(), 4286u);
  const Reader r(icon);
  static const struct {
    const char* field;
    std::size_t offset;
    int width;
    std::uint32_t value;
  } fields[] = {
      {"reserved", 0, 2, 0},          {"type icon", 2, 2, 1},
      {"image count", 4, 2, 1},       {"entry width", 6, 1, 32},
      {"entry height", 7, 1, 32},     {"palette colours", 8, 1, 0},
      {"entry reserved", 9, 1, 0},    {"entry planes", 10, 2, 1},
      {"entry bit count", 12, 2, 32}, {"image bytes", 14, 4, 4264},
      {"image offset", 18, 4, 22},    {"dib header size", 22, 4, 40},
      {"dib width", 26, 4, 32},       {"dib height (picture+mask)", 30, 4, 64},
      {"dib planes", 34, 2, 1},       {"dib bit count", 36, 2, 32},
      {"dib compression", 38, 4, 0},  {"dib image size", 42, 4, 4096},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.field);
    const std::uint32_t got = f.width == 1   ? r.U8(f.offset)
                              : f.width == 2 ? r.U16(f.offset)
                                             : r.U32(f.offset);
    EXPECT_EQ(got, f.value);
  }
  EXPECT_EQ(22u + 4264u, icon.size());
}

TEST(Favicon, MaskMarksExactlyTheFullyTransparentPixels) {
  const std::string& icon = NewFavicon().body();
  const Reader r(icon);
  constexpr std::size_t kPixels = 22 + 40;
  constexpr std::size_t kMask = kPixels + 4096;
  int transparent = 0;
  int opaque = 0;
  for (std::size_t row = 0; row < 32; ++row) {
    for (std::size_t x = 0; x < 32; ++x) {
      const std::uint32_t alpha = r.U8(kPixels + (row * 32 + x) * 4 + 3);
      const std::uint32_t byte = r.U8(kMask + row * 4 + x / 8);
      const bool masked = (byte >> (7 - x % 8)) & 1u;
      EXPECT_EQ(masked, alpha == 0) << "row " << row << " x " << x;
      transparent += alpha == 0;
      opaque += alpha == 255;
    }
  }
  // A round picture: clear corners, a solid middle.
  EXPECT_EQ(r.U8(kPixels + 3), 0u);
  EXPECT_GT(transparent, 0);
  EXPECT_GT(opaque, 600);
}

TEST(Favicon, ServesIconForAnyRequest) {
  const Favicon favicon = NewFavicon();
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    http::Request request;
    request.method = method;
    request.path = "/favicon.ico";
    http::BufferedResponse response;
    favicon(response, request);
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.headers().Get("Content-Type"), "image/x-icon");
    EXPECT_EQ(response.body(), favicon.body());
  }
}

}  // namespace
}  // namespace server
