#include "platform/prom/compression.h"

#include <zlib.h>
#include <zstd.h>

namespace prom {
namespace {

// zlib's window bits plus 16 select the gzip wrapper instead of zlib's own.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kZstdFastest = 1;

utils::Result<std::string> gzip(std::string_view data) {
  z_stream stream{};
  if (int rc = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                            Z_DEFAULT_STRATEGY);
      rc != Z_OK) {
    return utils::MakeError("gzip: {}", zError(rc));
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  const auto written = stream.total_out;
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return utils::MakeError("gzip: {}", zError(rc));
  out.resize(written);
  return out;
}

utils::Result<std::string> zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t written =
      ZSTD_compress(out.data(), out.size(), data.data(), data.size(), kZstdFastest);
  if (ZSTD_isError(written)) return utils::MakeError("zstd: {}", ZSTD_getErrorName(written));
  out.resize(written);
  return out;
}

}  // namespace

std::string_view ContentCoding(Compression compression) {
  switch (compression) {
    case Compression::kIdentity: return "identity";
    case Compression::kGzip: return "gzip";
    case Compression::kZstd: return "zstd";
  }
  return "identity";
}

utils::Result<std::string> Compress(std::string_view data, Compression compression) {
  switch (compression) {
    case Compression::kIdentity: return std::string(data);
    case Compression::kGzip: return gzip(data);
    case Compression::kZstd: return zstd(data);
  }
  return std::string(data);
}

}  // namespace prom
