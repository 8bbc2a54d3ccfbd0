// Arbitrary bytes as page headers and encoded values: the page header decoder, the
// level decoders and the delta and byte-stream-split decoders stay inside the bytes
// (the RLE, level and delta decoders agree with themselves writing into vectors that
// grow); dictionary indices decoded straight into values agree with indices looked up
// after.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "parquet/decode.hpp"
#include "parquet/metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::parquet;
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 6;
  const int width = data[1] % 33;
  data += 2;
  size -= 2;
  ByteCursor c{data, data + size};
  std::vector<uint32_t> u(512);
  std::vector<int64_t> s(512);
  std::vector<uint8_t> b(512 * 8);
  size_t consumed = 0;
  switch (mode) {
    case 0:
      (void)decode_page_header(data, size, consumed);
      if (consumed > size) __builtin_trap();
      break;
    case 1: {
      ByteCursor g = c, l = c;
      PodVector<uint32_t> grown;
      const bool ok = decode_rle_hybrid(c, width, u.size(), u.data());
      if (decode_rle_hybrid(g, width, u.size(), grown) != ok || g.p != c.p) __builtin_trap();
      if (ok && (grown.size() != u.size() || !std::equal(u.begin(), u.end(), grown.begin()))) __builtin_trap();
      // levels a byte each, appended after what is there: the same verdict and values
      if (width <= 8) {
        PodVector<uint8_t> levels(1, 7);
        if (decode_levels(l, width, u.size(), levels) != ok || levels[0] != 7) __builtin_trap();
        if (levels.size() != (ok ? u.size() + 1 : 1) || (ok && l.p != c.p)) __builtin_trap();
        if (ok && !std::equal(u.begin(), u.end(), levels.begin() + 1)) __builtin_trap();
      }
      break;
    }
    case 2:
      (void)decode_bit_packed_levels(c, width, u.size(), u.data());
      break;
    case 3: {
      // decoded into a vector that grows as values come, the same verdict and values
      ByteCursor g = c;
      std::vector<int64_t> grown;
      const bool ok = decode_delta_binary(c, s.size(), s.data());
      if (decode_delta_binary(g, s.size(), grown) != ok || g.p != c.p) __builtin_trap();
      if (ok && grown != s) __builtin_trap();
      break;
    }
    case 4:
      (void)decode_byte_stream_split(c, size_t(width % 9), 512, b.data());
      break;
    case 5: {
      // a dictionary of `width` entries (0..32) read at the smallest width that holds it
      const size_t dict_size = size_t(width);
      int bw = 0;
      while (bw < 32 && (uint64_t(1) << bw) < dict_size + 1) ++bw;
      std::vector<int64_t> dict(dict_size + 1);
      PodVector<int64_t> values;
      for (size_t k = 0; k < dict.size(); ++k) dict[k] = int64_t(k * 7919 + 1);
      ByteCursor r = c;
      DictionaryDecode want = DictionaryDecode::Ok;
      if (!decode_rle_hybrid(r, bw, u.size(), u.data()))
        want = DictionaryDecode::Damaged;
      else
        for (uint32_t i : u)
          if (i >= dict_size) want = DictionaryDecode::OutOfRange;
      PodVector<uint32_t> scratch;
      if (decode_dictionary_indices(c, bw, u.size(), dict.data(), dict_size, values, scratch) != want) __builtin_trap();
      if (values.size() != (want == DictionaryDecode::Ok ? u.size() : 0)) __builtin_trap();
      if (want == DictionaryDecode::Ok) {
        if (c.p != r.p) __builtin_trap();
        for (size_t i = 0; i < u.size(); ++i)
          if (values[i] != dict[u[i]]) __builtin_trap();
      }
      break;
    }
  }
  if (c.p > c.end) __builtin_trap();
  return 0;
}
