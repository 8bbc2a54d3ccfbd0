// Codecs of the Parquet format: SNAPPY (raw snappy blocks), GZIP (gzip framing, one or
// more members), ZSTD (one or more frames), BROTLI, LZ4_RAW (one raw LZ4 block) and
// the deprecated LZ4, which writers filled either with Hadoop's framing (blocks of a
// 4-byte big-endian decompressed length, then 4-byte big-endian compressed length and
// a raw LZ4 block, repeated) or with one raw block: the framing is tried first.
#include "parquet/codec.hpp"

#include <brotli/decode.h>
#include <lz4.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace qx::parquet {

namespace {

ParquetError damaged(const char* codec) {
  return format_error(std::string("damaged ") + codec + " page");
}

std::expected<void, ParquetError> gunzip(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(damaged("gzip"));
  size_t in_at = 0, out_at = 0;
  bool ok = true;
  while (ok) {
    const size_t in_n = std::min<size_t>(src_len - in_at, UINT_MAX);
    const size_t out_n = std::min<size_t>(dst_len - out_at, UINT_MAX);
    z.next_in = const_cast<Bytef*>(src + in_at);
    z.avail_in = uInt(in_n);
    z.next_out = dst + out_at;
    z.avail_out = uInt(out_n);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t took = in_n - z.avail_in, gave = out_n - z.avail_out;
    in_at += took;
    out_at += gave;
    if (rc == Z_STREAM_END) {
      if (in_at == src_len) break;
      // another member follows
      if (inflateReset(&z) != Z_OK) ok = false;
      continue;
    }
    // stuck: the input ended inside a member, or the output is full before its end
    if (rc != Z_OK || (took == 0 && gave == 0)) ok = false;
  }
  inflateEnd(&z);
  if (!ok || out_at != dst_len) return std::unexpected(damaged("gzip"));
  return {};
}

// One decompression context per thread, kept: a fresh one per page costs its
// allocation and set-up on every page.
ZSTD_DCtx* zstd_context() {
  struct Free {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
  };
  thread_local std::unique_ptr<ZSTD_DCtx, Free> ctx(ZSTD_createDCtx());
  return ctx.get();
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool lz4_hadoop(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len) {
  size_t in = 0, out = 0;
  while (in < src_len) {
    if (src_len - in < 8) return false;
    const uint32_t total = be32(src + in);
    in += 4;
    if (total > dst_len - out) return false;
    size_t produced = 0;
    while (produced < total) {
      if (src_len - in < 4) return false;
      const uint32_t clen = be32(src + in);
      in += 4;
      if (clen > src_len - in || clen > INT_MAX) return false;
      const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(src + in), reinterpret_cast<char*>(dst + out),
                                        int(clen), int(std::min<size_t>(total - produced, INT_MAX)));
      if (n <= 0) return false;
      in += clen;
      out += size_t(n);
      produced += size_t(n);
    }
  }
  return out == dst_len;
}

bool lz4_raw(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len) {
  if (src_len > INT_MAX || dst_len > INT_MAX) return false;
  const int n =
      LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst), int(src_len), int(dst_len));
  return n >= 0 && size_t(n) == dst_len;
}

}  // namespace

std::expected<void, ParquetError> decompress_page(Codec codec, const uint8_t* src, size_t src_len, uint8_t* dst,
                                                  size_t dst_len) {
  switch (codec) {
    case Codec::Uncompressed:
      if (src_len != dst_len) return std::unexpected(format_error("page sizes disagree"));
      if (dst_len) std::memcpy(dst, src, dst_len);
      return {};
    case Codec::Snappy: {
      size_t n = 0;
      if (snappy_uncompressed_length(reinterpret_cast<const char*>(src), src_len, &n) != SNAPPY_OK || n != dst_len)
        return std::unexpected(damaged("snappy"));
      size_t out = dst_len;
      if (snappy_uncompress(reinterpret_cast<const char*>(src), src_len, reinterpret_cast<char*>(dst), &out) !=
              SNAPPY_OK ||
          out != dst_len)
        return std::unexpected(damaged("snappy"));
      return {};
    }
    case Codec::Gzip:
      return gunzip(src, src_len, dst, dst_len);
    case Codec::Zstd: {
      ZSTD_DCtx* ctx = zstd_context();
      const size_t n =
          ctx ? ZSTD_decompressDCtx(ctx, dst, dst_len, src, src_len) : ZSTD_decompress(dst, dst_len, src, src_len);
      if (ZSTD_isError(n) || n != dst_len) return std::unexpected(damaged("zstd"));
      return {};
    }
    case Codec::Brotli: {
      size_t out = dst_len;
      if (BrotliDecoderDecompress(src_len, src, &out, dst) != BROTLI_DECODER_RESULT_SUCCESS || out != dst_len)
        return std::unexpected(damaged("brotli"));
      return {};
    }
    case Codec::Lz4Raw:
      if (!lz4_raw(src, src_len, dst, dst_len)) return std::unexpected(damaged("lz4"));
      return {};
    case Codec::Lz4:
      if (lz4_hadoop(src, src_len, dst, dst_len) || lz4_raw(src, src_len, dst, dst_len)) return {};
      return std::unexpected(damaged("lz4"));
    case Codec::Lzo:
      return std::unexpected(ParquetError{ParquetErrc::Unsupported, "lzo compression is not supported"});
  }
  return std::unexpected(
      ParquetError{ParquetErrc::Unsupported, "unknown compression codec " + std::to_string(int32_t(codec))});
}

}  // namespace qx::parquet
