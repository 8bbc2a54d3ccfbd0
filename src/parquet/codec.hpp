#pragma once
// Page decompression with the Debian codec libraries.
#include <cstddef>
#include <cstdint>
#include <expected>

#include "parquet/blocks.hpp"
#include "parquet/error.hpp"
#include "parquet/metadata.hpp"

namespace qx::parquet {

// The largest page we decompress.
inline constexpr size_t kMaxPageBytes = size_t(1) << 30;

// Decompresses `src` into exactly `dst_len` bytes at `dst`; any other outcome
// (a short or long result, damaged input, an unsupported codec) is an error.
std::expected<void, ParquetError> decompress_page(Codec codec, const uint8_t* src, size_t src_len, uint8_t* dst,
                                                  size_t dst_len);

// The same into `out`, which ends exactly `want` bytes long. `out` is sized by what
// the compressed bytes can really produce, never by `want` alone: a claim past the
// most those bytes can expand to is refused before room for it is taken (a page
// header is outside input), and a codec without such a bound (brotli) grows `out` as
// it decompresses.
std::expected<void, ParquetError> decompress_page(Codec codec, const uint8_t* src, size_t src_len, size_t want,
                                                  PodVector<uint8_t>& out);

}  // namespace qx::parquet
