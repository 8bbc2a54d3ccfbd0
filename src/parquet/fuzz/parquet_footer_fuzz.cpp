// Arbitrary bytes as a whole Parquet file: opening it and reading every chunk of every
// readable column never crashes or reads outside the bytes; a fixed-width column read
// with its nulls filled in place agrees with the same chunk read with its flags, in
// the error too; and the file read from a descriptor (fixed-width chunks straight into
// their columns) agrees with it read from memory, chunk by chunk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "parquet/reader.hpp"
#include "parquet/tests/both_ways.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!qx::parquet::read_both_ways_mismatch(std::string(reinterpret_cast<const char*>(data), size)).empty())
    __builtin_trap();
  auto r = qx::parquet::ParquetReader::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  for (size_t g = 0; g < r->num_row_groups(); ++g) {
    for (size_t c = 0; c < r->num_columns(); ++c) {
      qx::parquet::ColumnValues v;
      v.type = *r->column(c).type;
      const auto flagged = r->read_chunk(g, c, v);
      if (v.type != qx::parquet::PhysicalType::Int32 && v.type != qx::parquet::PhysicalType::Int64 &&
          v.type != qx::parquet::PhysicalType::Double)
        continue;
      qx::parquet::ColumnValues f;
      f.type = v.type;
      f.fill_nulls = true;
      f.null_fill = 0x7FF8000000000000ull;
      const auto filled = r->read_chunk(g, c, f);
      if (bool(flagged) != bool(filled) || (!flagged && flagged.error().text != filled.error().text)) __builtin_trap();
      if (!flagged) continue;
      if (!f.defined.empty() || f.entries != v.entries || f.present() != v.entries) __builtin_trap();
      const size_t w = v.type == qx::parquet::PhysicalType::Int32 ? 4 : 8;
      auto bytes = [](const qx::parquet::ColumnValues& x) {
        return x.type == qx::parquet::PhysicalType::Int32   ? reinterpret_cast<const uint8_t*>(x.i32.data())
               : x.type == qx::parquet::PhysicalType::Int64 ? reinterpret_cast<const uint8_t*>(x.i64.data())
                                                            : reinterpret_cast<const uint8_t*>(x.f64.data());
      };
      const uint8_t *a = bytes(v), *b = bytes(f);
      size_t k = 0;
      for (size_t i = 0; i < v.entries; ++i) {
        const bool present = v.defined.empty() || v.defined[i];
        const uint8_t* want = present ? a + w * k++ : reinterpret_cast<const uint8_t*>(&f.null_fill);
        if (std::memcmp(b + w * i, want, w) != 0) __builtin_trap();
      }
    }
  }
  return 0;
}
