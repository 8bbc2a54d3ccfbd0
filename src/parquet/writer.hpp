#pragma once
// One file writer for whole columns: the schema comes from a message text, values
// from typed lists. Defaults: the message's root name, REQUIRED or OPTIONAL columns
// (OPTIONAL ones carry RLE/bit-packed definition levels of bit width 1 behind a 4-byte
// length), one v1 PLAIN uncompressed page per column chunk, encodings [PLAIN, RLE],
// row groups of 131,072 rows, no statistics.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "parquet/error.hpp"
#include "parquet/schema.hpp"

namespace qx::parquet {

inline constexpr uint64_t kWriterRowGroupRows = 131'072;

// One column's values. For an OPTIONAL column `nulls` marks the null entries (one flag
// per row, 1 = null); the value at a null row is ignored. Empty `nulls`: no nulls.
struct ColumnInput {
  std::variant<std::vector<int64_t>, std::vector<int32_t>, std::vector<double>, std::vector<std::string>> values;
  std::vector<uint8_t> nulls;
  size_t size() const;
};

struct WriteOptions {
  std::string created_by;
  uint64_t row_group_rows = kWriterRowGroupRows;
};

// Writes the whole file to `fd` (opened for writing, positioned at 0). Columns must
// match the message in number, in type (INT64 / INT32 / DOUBLE / BINARY) and in
// length; "missing writer column" when the list is shorter than the message.
std::expected<void, ParquetError> write_parquet_columns(int fd, const MessageSchema& schema,
                                                        const std::vector<ColumnInput>& columns,
                                                        const WriteOptions& options);

// The same into bytes in memory.
std::expected<std::string, ParquetError> write_parquet_bytes(const MessageSchema& schema,
                                                             const std::vector<ColumnInput>& columns,
                                                             const WriteOptions& options);

}  // namespace qx::parquet
