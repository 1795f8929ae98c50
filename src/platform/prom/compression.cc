#include "platform/prom/compression.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <zstd.h>

namespace prom {
namespace {

// Level 1 compresses an exposition about 20 times faster than zlib's
// default level to within a few percent of its size; level 3 is no smaller
// than zlib and several times slower.
constexpr std::uint32_t kGzipLevel = 1;
constexpr std::size_t kGzipLevelBufferSize = ISAL_DEF_LVL1_DEFAULT;
constexpr int kZstdFastest = 1;
// Expositions compress about 15-fold; starting at a tenth of the plain size
// seldom needs more than one growth.
constexpr std::size_t kExpectedRatio = 10;
constexpr std::size_t kMinOutput = 4096;

// Grows `out` so that at least `room` bytes follow its first `used` ones,
// at least doubling it so growth stays amortised.
void makeRoom(std::string& out, std::size_t used, std::size_t room) {
  if (out.size() - used >= room) return;
  out.resize(std::max(out.size() * 2, used + room));
}

// Returns `out` cut to `used` bytes, its buffer no larger than needed: the
// body waits for a slow reader with this buffer, and a compressed body is
// small enough to copy once.
std::string trimmed(std::string out, std::size_t used) {
  out.resize(used);
  if (out.capacity() - used > used / 4) out.shrink_to_fit();
  return out;
}

class IdentityCompressor final : public Compressor {
 public:
  explicit IdentityCompressor(std::size_t expected_size) { out_.reserve(expected_size); }
  utils::Status Write(std::string_view piece) override {
    out_.append(piece);
    return utils::Ok();
  }
  utils::Result<std::string> Finish() override { return std::move(out_); }

 private:
  std::string out_;
};

class GzipCompressor final : public Compressor {
 public:
  explicit GzipCompressor(std::size_t expected_size)
      : level_buffer_(kGzipLevelBufferSize),
        out_(std::max(kMinOutput, expected_size / kExpectedRatio), '\0') {
    // The stream holds its history window inline, too large for a stack.
    stream_ = std::make_unique<isal_zstream>();
    isal_deflate_init(stream_.get());
    stream_->gzip_flag = IGZIP_GZIP;
    stream_->level = kGzipLevel;
    stream_->level_buf = level_buffer_.data();
    stream_->level_buf_size = static_cast<std::uint32_t>(level_buffer_.size());
    stream_->flush = NO_FLUSH;
  }

  utils::Status Write(std::string_view piece) override {
    // avail_in is 32 bits wide; larger pieces go in slices.
    constexpr std::size_t kMaxSlice = std::numeric_limits<std::uint32_t>::max() / 2;
    while (!piece.empty()) {
      const std::string_view slice = piece.substr(0, kMaxSlice);
      piece.remove_prefix(slice.size());
      stream_->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(slice.data()));
      stream_->avail_in = static_cast<std::uint32_t>(slice.size());
      if (auto status = run(); !status) return status;
    }
    return utils::Ok();
  }

  utils::Result<std::string> Finish() override {
    stream_->next_in = nullptr;
    stream_->avail_in = 0;
    stream_->end_of_stream = 1;
    if (auto status = run(); !status) return utils::Unexpected(status.error());
    return trimmed(std::move(out_), used_);
  }

 private:
  // Compresses what the stream holds until the input is taken (and, at the
  // end of the stream, the trailer written), growing the output as needed.
  utils::Status run() {
    for (;;) {
      makeRoom(out_, used_, kMinOutput);
      const std::size_t room =
          std::min<std::size_t>(out_.size() - used_, std::numeric_limits<std::uint32_t>::max());
      stream_->next_out = reinterpret_cast<std::uint8_t*>(out_.data() + used_);
      stream_->avail_out = static_cast<std::uint32_t>(room);
      const int rc = isal_deflate(stream_.get());
      used_ += room - stream_->avail_out;
      if (rc != COMP_OK) return utils::MakeError("gzip: igzip error {}", rc);
      const bool done = stream_->end_of_stream != 0 ? stream_->internal_state.state == ZSTATE_END
                                                    : stream_->avail_in == 0;
      if (done) return utils::Ok();
    }
  }

  std::vector<std::uint8_t> level_buffer_;
  std::unique_ptr<isal_zstream> stream_;
  std::string out_;
  std::size_t used_ = 0;
};

class ZstdCompressor final : public Compressor {
 public:
  ZstdCompressor(ZSTD_CCtx* context, std::size_t expected_size)
      : context_(context), out_(std::max(kMinOutput, expected_size / kExpectedRatio), '\0') {}
  ~ZstdCompressor() override { ZSTD_freeCCtx(context_); }
  ZstdCompressor(const ZstdCompressor&) = delete;
  ZstdCompressor& operator=(const ZstdCompressor&) = delete;

  utils::Status Write(std::string_view piece) override {
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    while (in.pos < in.size) {
      if (auto left = run(in, ZSTD_e_continue); !left) return utils::Unexpected(left.error());
    }
    return utils::Ok();
  }

  utils::Result<std::string> Finish() override {
    ZSTD_inBuffer in{nullptr, 0, 0};
    for (;;) {
      auto left = run(in, ZSTD_e_end);
      if (!left) return utils::Unexpected(left.error());
      if (*left == 0) return trimmed(std::move(out_), used_);
    }
  }

 private:
  // Runs one step of the stream; returns what zstd still has to flush.
  utils::Result<std::size_t> run(ZSTD_inBuffer& in, ZSTD_EndDirective directive) {
    makeRoom(out_, used_, ZSTD_CStreamOutSize());
    ZSTD_outBuffer out{out_.data(), out_.size(), used_};
    const std::size_t left = ZSTD_compressStream2(context_, &out, &in, directive);
    used_ = out.pos;
    if (ZSTD_isError(left)) return utils::MakeError("zstd: {}", ZSTD_getErrorName(left));
    return left;
  }

  ZSTD_CCtx* context_;
  std::string out_;
  std::size_t used_ = 0;
};

utils::Result<std::unique_ptr<Compressor>> newZstd(std::size_t expected_size) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (context == nullptr) return utils::MakeError("zstd: cannot allocate a context");
  const std::size_t rc = ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kZstdFastest);
  if (ZSTD_isError(rc)) {
    ZSTD_freeCCtx(context);
    return utils::MakeError("zstd: {}", ZSTD_getErrorName(rc));
  }
  return std::unique_ptr<Compressor>(new ZstdCompressor(context, expected_size));
}

}  // namespace

std::string_view ContentCoding(Compression compression) {
  switch (compression) {
    case Compression::kIdentity:
      return "identity";
    case Compression::kGzip:
      return "gzip";
    case Compression::kZstd:
      return "zstd";
  }
  return "identity";
}

utils::Result<std::unique_ptr<Compressor>> Compressor::New(Compression compression,
                                                           std::size_t expected_size) {
  switch (compression) {
    case Compression::kIdentity:
      break;
    case Compression::kGzip:
      return std::unique_ptr<Compressor>(new GzipCompressor(expected_size));
    case Compression::kZstd:
      return newZstd(expected_size);
  }
  return std::unique_ptr<Compressor>(new IdentityCompressor(expected_size));
}

utils::Result<std::string> Compress(std::string_view data, Compression compression) {
  if (compression == Compression::kIdentity) return std::string(data);
  auto compressor = Compressor::New(compression, data.size());
  if (!compressor) return utils::Unexpected(compressor.error());
  if (auto status = (*compressor)->Write(data); !status) return utils::Unexpected(status.error());
  return (*compressor)->Finish();
}

}  // namespace prom
