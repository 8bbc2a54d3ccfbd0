// Arbitrary bytes as page headers and encoded values: the page header decoder, the
// level decoders and the delta and byte-stream-split decoders stay inside the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "parquet/decode.hpp"
#include "parquet/metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::parquet;
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 5;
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
    case 1:
      (void)decode_rle_hybrid(c, width, u.size(), u.data());
      break;
    case 2:
      (void)decode_bit_packed_levels(c, width, u.size(), u.data());
      break;
    case 3:
      (void)decode_delta_binary(c, s.size(), s.data());
      break;
    case 4:
      (void)decode_byte_stream_split(c, size_t(width % 9), 512, b.data());
      break;
  }
  if (c.p > c.end) __builtin_trap();
  return 0;
}
