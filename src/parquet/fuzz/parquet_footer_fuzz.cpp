// Arbitrary bytes as a whole Parquet file: opening it and reading every chunk of every
// readable column never crashes or reads outside the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "parquet/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = qx::parquet::ParquetReader::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  for (size_t g = 0; g < r->num_row_groups(); ++g) {
    for (size_t c = 0; c < r->num_columns(); ++c) {
      qx::parquet::ColumnValues v;
      v.type = *r->column(c).type;
      (void)r->read_chunk(g, c, v);
    }
  }
  return 0;
}
