#include "server/favicon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace server {
namespace {

constexpr int kSide = 32;
constexpr std::uint32_t kPixelBytes = kSide * kSide * 4;
constexpr std::uint32_t kMaskBytes = kSide * 4;
constexpr std::uint32_t kDibHeaderBytes = 40;
constexpr std::uint32_t kImageOffset = 6 + 16;

void PutU8(std::string& out, unsigned value) { out.push_back(static_cast<char>(value & 0xffu)); }

void PutU16(std::string& out, std::uint32_t value) {
  PutU8(out, value);
  PutU8(out, value >> 8);
}

void PutU32(std::string& out, std::uint32_t value) {
  PutU16(out, value & 0xffffu);
  PutU16(out, value >> 16);
}

struct Rgba {
  double r, g, b, a;
};

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Paints the picture: a disc in the landing page's blue gradient with a
// white source dot and two sound-wave arcs leaving it towards the upper
// right, an echo of a probe going out. Edges are anti-aliased by coverage.
Rgba PixelAt(int x, int y) {
  const double px = x + 0.5;
  const double py = y + 0.5;
  const double disc = Clamp01(15.5 - std::hypot(px - 16.0, py - 16.0));
  if (disc <= 0.0) return {0, 0, 0, 0};

  // The gradient runs from the lower left to the upper right, as on the page.
  const double t = Clamp01((px + (kSide - py)) / (2.0 * kSide));
  Rgba colour{0x6e + t * (0x00 - 0x6e), 0x7d + t * (0xb5 - 0x7d), 0xff + t * (0xe2 - 0xff), disc};

  const double sx = 9.5;
  const double sy = 22.5;
  const double dx = px - sx;
  const double dy = sy - py;
  const double r = std::hypot(dx, dy);
  double white = Clamp01(3.0 - r);
  const double angle = std::atan2(dy, dx) * 180.0 / std::numbers::pi;
  if (angle > 8.0 && angle < 82.0) {
    for (const double ring : {8.5, 14.5})
      white = std::max(white, Clamp01(1.4 - std::abs(r - ring)));
  }
  colour.r += white * (255.0 - colour.r);
  colour.g += white * (255.0 - colour.g);
  colour.b += white * (255.0 - colour.b);
  return colour;
}

std::string BuildIcon() {
  std::string out;
  out.reserve(kFaviconSize);

  // Icon header: reserved, type 1 (icon), one image.
  PutU16(out, 0);
  PutU16(out, 1);
  PutU16(out, 1);

  // Directory entry: 32x32, no palette, reserved, 1 plane, 32 bits, size, offset.
  PutU8(out, kSide);
  PutU8(out, kSide);
  PutU8(out, 0);
  PutU8(out, 0);
  PutU16(out, 1);
  PutU16(out, 32);
  PutU32(out, kDibHeaderBytes + kPixelBytes + kMaskBytes);
  PutU32(out, kImageOffset);

  // Bitmap header; the height counts picture and mask together.
  PutU32(out, kDibHeaderBytes);
  PutU32(out, kSide);
  PutU32(out, 2 * kSide);
  PutU16(out, 1);
  PutU16(out, 32);
  PutU32(out, 0);  // no compression
  PutU32(out, kPixelBytes);
  PutU32(out, 0);  // horizontal resolution
  PutU32(out, 0);  // vertical resolution
  PutU32(out, 0);  // colours used
  PutU32(out, 0);  // important colours

  // Bitmaps are stored bottom row first, each pixel as blue, green, red, alpha.
  std::string mask;
  for (int row = kSide - 1; row >= 0; --row) {
    std::uint32_t mask_bits = 0;
    for (int x = 0; x < kSide; ++x) {
      const Rgba pixel = PixelAt(x, row);
      const auto alpha = static_cast<unsigned>(std::lround(pixel.a * 255.0));
      PutU8(out, static_cast<unsigned>(std::lround(pixel.b)));
      PutU8(out, static_cast<unsigned>(std::lround(pixel.g)));
      PutU8(out, static_cast<unsigned>(std::lround(pixel.r)));
      PutU8(out, alpha);
      // Readers that ignore alpha fall back to the mask: set means transparent.
      if (alpha == 0) mask_bits |= 1u << (31 - x);
    }
    // Mask rows are big-endian bit strings, leftmost pixel in the top bit.
    PutU8(mask, mask_bits >> 24);
    PutU8(mask, mask_bits >> 16);
    PutU8(mask, mask_bits >> 8);
    PutU8(mask, mask_bits);
  }
  out += mask;
  return out;
}

}  // namespace

void Favicon::ServeHTTP(http::ResponseWriter& writer, const http::Request&) const {
  writer.Header().Set("Content-Type", "image/x-icon");
  writer.WriteHeader(200);
  writer.Write(*body_);
}

Favicon NewFavicon() {
  static const auto kIcon = std::make_shared<const std::string>(BuildIcon());
  return Favicon(kIcon);
}

}  // namespace server
