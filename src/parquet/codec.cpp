// Codecs of the Parquet format: SNAPPY (raw snappy blocks), GZIP (gzip framing, one or
// more members), ZSTD (one or more frames), BROTLI, LZ4_RAW (one raw LZ4 block) and
// the deprecated LZ4, which writers filled either with Hadoop's framing (blocks of a
// 4-byte big-endian decompressed length, then 4-byte big-endian compressed length and
// a raw LZ4 block, repeated) or with one raw block: the framing is tried first.
//
// What a page's compressed bytes can expand to is bounded by each format: a snappy
// element gives at most 64 bytes for 3 (a copy with a 2-byte offset), an LZ4 length
// byte at most 255, two deflate bits at most a 258-byte match (1032 to 1), and a zstd
// frame declares its content size or is bounded by its blocks' (ZSTD_decompressBound).
// A page whose header claims more is damaged; brotli has no useful bound (one
// metablock header may declare 16 MiB), so its output grows as it comes.
#include "parquet/codec.hpp"

#include <brotli/decode.h>
#include <lz4.h>
#include <snappy-c.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_decompressBound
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

// The most bytes `src` can decompress to with `codec`; SIZE_MAX where the format
// gives no bound.
size_t expansion_bound(Codec codec, const uint8_t* src, size_t src_len) {
  auto times = [&](size_t k, size_t slack) {
    return src_len > (SIZE_MAX - slack) / k ? SIZE_MAX : src_len * k + slack;
  };
  switch (codec) {
    case Codec::Uncompressed:
      return src_len;
    case Codec::Snappy:
      return times(22, 0);
    case Codec::Lz4:
    case Codec::Lz4Raw:
      return times(255, 64);
    case Codec::Gzip:
      return times(1032, 258);
    case Codec::Zstd: {
      const unsigned long long n = ZSTD_decompressBound(src, src_len);
      return n == ZSTD_CONTENTSIZE_ERROR ? 0 : size_t(std::min<unsigned long long>(n, SIZE_MAX));
    }
    default:
      return SIZE_MAX;
  }
}

const char* codec_word(Codec codec) {
  switch (codec) {
    case Codec::Snappy:
      return "snappy";
    case Codec::Gzip:
      return "gzip";
    case Codec::Zstd:
      return "zstd";
    case Codec::Brotli:
      return "brotli";
    default:
      return "lz4";
  }
}

// Brotli into `out`, grown as the stream produces bytes, to `want` at most.
std::expected<void, ParquetError> unbrotli(const uint8_t* src, size_t src_len, size_t want, PodVector<uint8_t>& out) {
  struct Free {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, Free> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::unexpected(damaged("brotli"));
  size_t room = std::min(want, std::max<size_t>(size_t(64) << 10, src_len > SIZE_MAX / 8 ? want : src_len * 8));
  out.resize(std::max<size_t>(room, 1));
  size_t in_left = src_len, done = 0;
  const uint8_t* in = src;
  while (true) {
    size_t out_left = room - done;
    uint8_t* next = out.data() + done;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next, nullptr);
    done = room - out_left;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) break;
    // more output than the page claims, or a stream cut short or broken
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || room == want) return std::unexpected(damaged("brotli"));
    room = want - room < room ? want : 2 * room;
    out.resize(room);
  }
  if (done != want) return std::unexpected(damaged("brotli"));
  out.resize(std::max<size_t>(want, 1));
  return {};
}

}  // namespace

std::expected<void, ParquetError> decompress_page(Codec codec, const uint8_t* src, size_t src_len, size_t want,
                                                  PodVector<uint8_t>& out) {
  if (codec == Codec::Brotli) return unbrotli(src, src_len, want, out);
  const size_t bound = expansion_bound(codec, src, src_len);
  // (codecs we do not read have no bound and are refused below)
  if (want > bound)
    return std::unexpected(codec == Codec::Uncompressed ? format_error("page sizes disagree")
                                                        : damaged(codec_word(codec)));
  out.resize(std::max<size_t>(want, 1));
  return decompress_page(codec, src, src_len, out.data(), want);
}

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
