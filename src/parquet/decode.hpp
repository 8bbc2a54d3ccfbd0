#pragma once
// Value and level decoders of the Parquet encodings, each bounded by the bytes it is
// given. Internal to the reader; exposed for its tests and fuzz target.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "parquet/blocks.hpp"

namespace qx::parquet {

// A cursor over bytes; reads past the end fail it.
struct ByteCursor {
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  bool ok = true;
  size_t left() const { return size_t(end - p); }
  uint64_t uleb();
  int64_t zigzag() {
    const uint64_t z = uleb();
    return int64_t((z >> 1) ^ (0ull - (z & 1)));
  }
};

// RLE/bit-packed hybrid: `n` values of `bit_width` bits (0..32) into `out`.
bool decode_rle_hybrid(ByteCursor& c, int bit_width, size_t n, uint32_t* out);
// The same into `out`, which ends `n` long on success and grows only as values are
// decoded, so a count the runs do not hold takes no room for it.
bool decode_rle_hybrid(ByteCursor& c, int bit_width, size_t n, PodVector<uint32_t>& out);

// The same section read as `n` indices into a dictionary of `dict_size` values, each
// value appended to `out`. Both `out` and `scratch` (the indices of one bit-packed
// run) grow only as the runs are decoded, so a count the bytes do not hold takes no
// room for it. Bytes that decode_rle_hybrid refuses are Damaged (whatever the
// indices); otherwise an index past the dictionary is OutOfRange. After a failure
// `out` is as it was.
enum class DictionaryDecode : uint8_t { Ok, Damaged, OutOfRange };
template <typename T>
DictionaryDecode decode_dictionary_indices(ByteCursor& c, int bit_width, size_t n, const T* dict, size_t dict_size,
                                           PodVector<T>& out, PodVector<uint32_t>& scratch);
// Definition levels of `bit_width` bits (0..8), a byte each: `n` of them appended to
// `out`, which grows only as they are decoded. After a failure `out` is as it was.
bool decode_levels(ByteCursor& c, int bit_width, size_t n, PodVector<uint8_t>& out);
// The deprecated BIT_PACKED levels (most significant bit first); bytes hold levels of
// up to 8 bits.
bool decode_bit_packed_levels(ByteCursor& c, int bit_width, size_t n, uint32_t* out);
bool decode_bit_packed_levels(ByteCursor& c, int bit_width, size_t n, uint8_t* out);
// DELTA_BINARY_PACKED: `n` values (wrapping 64-bit arithmetic); the cursor ends after
// the last miniblock that holds a value. `total` receives the header's value count.
bool decode_delta_binary(ByteCursor& c, size_t n, int64_t* out, uint64_t* total = nullptr);
// The same appended to `out`, which grows as values are decoded: a count the bytes
// do not hold takes no room for it. `out` holds no meaning after a failure.
bool decode_delta_binary(ByteCursor& c, size_t n, std::vector<int64_t>& out, uint64_t* total = nullptr);
// BYTE_STREAM_SPLIT of `n` values of `width` bytes; the cursor holds exactly their bytes.
bool decode_byte_stream_split(ByteCursor& c, size_t width, size_t n, uint8_t* out);

}  // namespace qx::parquet
