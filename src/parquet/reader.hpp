#pragma once
// The Parquet reader: any valid flat file of INT32, INT64, DOUBLE and BYTE_ARRAY
// columns (other types reach only the mismatch messages), DATA_PAGE v1 and v2 and
// dictionary pages, every encoding of the format for those types, the codecs of
// codec.hpp. Files are outside input: every length is checked against the bytes
// that hold it, and a damaged file is an error, never a read past its end.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parquet/blocks.hpp"
#include "parquet/error.hpp"
#include "parquet/metadata.hpp"

namespace qx::parquet {

// The entries of one column, appended chunk by chunk. Values are stored for present
// entries only; `defined` holds one flag per entry for a column that may be null
// (maximum definition level 1) and stays empty for a REQUIRED column.
struct ColumnValues {
  PhysicalType type = PhysicalType::Int64;
  PodVector<uint8_t> defined;
  PodVector<int32_t> i32;
  PodVector<int64_t> i64;
  PodVector<double> f64;
  // Texts point into `storage`, which the values keep alive; entries of one
  // dictionary share their bytes, so equal dictionary texts have equal pointers, and
  // a text equal to the one before it shares that one's bytes.
  PodVector<std::string_view> bytes;
  std::vector<std::shared_ptr<const void>> storage;
  uint64_t entries = 0;
  // Set by the caller for a fixed-width column that may be null: every entry then
  // holds a value, nulls the bits of `null_fill` (the low bytes for INT32), and
  // `defined` stays empty.
  bool fill_nulls = false;
  uint64_t null_fill = 0;
  // Present values of the column's type.
  size_t present() const;
  // Room for n more entries.
  void reserve(size_t n);
  void clear();
};

class ParquetReader {
 public:
  // Opens a file and decodes its footer; checks the magic at both ends, the footer's
  // length, a flat schema, and every chunk's placement inside the file.
  static std::expected<ParquetReader, ParquetError> open(const std::string& path);
  // The same over bytes held in memory (kept by the reader).
  static std::expected<ParquetReader, ParquetError> from_bytes(std::string bytes);
  ParquetReader(ParquetReader&&) noexcept;
  ParquetReader& operator=(ParquetReader&&) noexcept;
  ~ParquetReader();

  const FileMetaData& metadata() const { return meta_; }
  size_t num_columns() const { return meta_.schema.size() - 1; }
  const SchemaElement& column(size_t i) const { return meta_.schema[i + 1]; }
  size_t num_row_groups() const { return meta_.row_groups.size(); }
  int64_t row_group_rows(size_t g) const { return meta_.row_groups[g].num_rows; }
  uint64_t file_size() const { return size_; }

  // Appends the entries of column `c` in row group `g` to `out` (whose type must be
  // the column's). Chunks shorter than the row group are errors of their own, and so
  // is a chunk whose entries the system has no room for (ParquetErrc::Memory).
  std::expected<void, ParquetError> read_chunk(size_t g, size_t c, ColumnValues& out);

  // Another reader of the same open file and footer, for reading other chunks on
  // another thread (a reader is used by one thread at a time).
  std::expected<ParquetReader, ParquetError> another() const;

 private:
  ParquetReader() = default;
  std::expected<void, ParquetError> read_at(uint64_t offset, size_t len, uint8_t* dst) const;
  bool read_plain_direct(uint64_t start, size_t total, uint64_t rows, ColumnValues& out);
  std::expected<void, ParquetError> read_chunk_pages(size_t g, size_t c, ColumnValues& out);
  std::expected<void, ParquetError> init();

  int fd_ = -1;
  std::string memory_;  // from_bytes
  bool in_memory_ = false;
  uint64_t size_ = 0;
  uint64_t data_end_ = 0;  // where the footer begins
  FileMetaData meta_;
  // Reused from chunk to chunk for fixed-width columns, whose values are copied out
  // (texts point into buffers of their own, which they keep).
  PodVector<uint8_t> chunk_scratch_, page_scratch_;
  PodVector<uint32_t> index_scratch_;
  PodVector<uint8_t> level_scratch_;
};

// Whether a cell of column `e` can be read under a pattern letter: "i" INT64 without
// annotation or a signed 64-bit integer annotation, "f" DOUBLE, "s" BYTE_ARRAY
// annotated UTF8 or STRING. Gives the mismatch message, or none.
std::optional<std::string> pattern_mismatch(const SchemaElement& e, char letter);

// Whether the bytes are valid UTF-8.
bool valid_utf8(std::string_view s);

}  // namespace qx::parquet
