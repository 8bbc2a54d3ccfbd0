#pragma once
// The export's own Parquet writer: one flat schema of required columns, values
// buffered per row group of at most 131,072 rows, one PLAIN data page per column
// chunk, no compression, dictionary, statistics or page index.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/error.hpp"
#include "export/thrift.hpp"
#include "parquet/metadata.hpp"

namespace qx::exporter {

struct ExportProgress;

// Parquet types of a column and the buffer that holds its values.
enum class ColumnKind : uint8_t { Int64 = 0, UInt64 = 1, Int32 = 2, Double = 3, Text = 4, TimestampNanos = 5 };

struct ColumnSpec {
  std::string name;
  ColumnKind kind = ColumnKind::Int64;
};

inline constexpr uint64_t kRowGroupRows = 131'072;
inline constexpr uint32_t kProgressRows = 4'096;
inline constexpr uint64_t kMaxRowGroupRows = 0x0FFF'FFFF;
inline constexpr size_t kWriteBufferBytes = 8'192;
inline constexpr std::string_view kCreatedBy = "Ostrevo qx-export 0.1 (personal use)";

// The values of one column for the row group being built. Texts are kept in their
// PLAIN form (4-byte little-endian length, then the bytes) with a count beside.
struct ColumnBuffer {
  enum class Tag : uint8_t { I64 = 0, I32 = 1, F64 = 2, Text = 3 };
  Tag tag = Tag::I64;
  std::vector<int64_t> i64;
  std::vector<int32_t> i32;
  std::vector<double> f64;
  std::vector<uint8_t> text;
  uint64_t text_count = 0;
  uint64_t size() const;
};

// A written chunk and row group, as the footer records them.
using ColumnChunkMeta = parquet::ChunkWritten;
using RowGroupMeta = parquet::RowGroupWritten;

// Whether an export goes on after a row.
enum class RowStep : uint8_t { Go, Cancelled };

class ParquetWriter {
 public:
  // Creates (truncates) the file and writes the magic. No file is touched when the
  // column list is empty ("a Parquet file needs at least one column").
  static std::expected<std::unique_ptr<ParquetWriter>, IoError> create(const std::string& path,
                                                                       std::vector<ColumnSpec> columns,
                                                                       ExportProgress* progress);
  // Flushes what is buffered (errors ignored) and closes the file.
  ~ParquetWriter();
  ParquetWriter(const ParquetWriter&) = delete;
  ParquetWriter& operator=(const ParquetWriter&) = delete;

  // Appends a value to column i; a value of the wrong type is dropped and surfaces at
  // the next row group as "column {} has the wrong type or length".
  void append_i64(size_t i, int64_t v) {
    if (buffers_[i].tag == ColumnBuffer::Tag::I64) buffers_[i].i64.push_back(v);
  }
  void append_i32(size_t i, int32_t v) {
    if (buffers_[i].tag == ColumnBuffer::Tag::I32) buffers_[i].i32.push_back(v);
  }
  void append_f64(size_t i, double v) {
    if (buffers_[i].tag == ColumnBuffer::Tag::F64) buffers_[i].f64.push_back(v);
  }
  void append_text(size_t i, std::string_view v);
  // Ends one row: reports progress and reads the cancel flag every 4,096 rows, and
  // writes a row group once 131,072 rows are buffered.
  std::expected<RowStep, IoError> end_row() {
    ++rows_in_group_;
    if (++ticks_ >= kProgressRows) {
      ticks_ = 0;
      if (report_progress()) return RowStep::Cancelled;
    }
    if (rows_in_group_ >= kRowGroupRows) {
      if (auto w = flush_row_group(); !w) return std::unexpected(w.error());
    }
    return RowStep::Go;
  }
  // Bulk forms for rows appended column by column: at most rows_before_check() rows,
  // then end_rows with their count, which does what as many end_row calls would.
  void append_i64s(size_t i, const int64_t* v, size_t n) {
    if (buffers_[i].tag == ColumnBuffer::Tag::I64) buffers_[i].i64.insert(buffers_[i].i64.end(), v, v + n);
  }
  // Rows of the bulk values before the next progress check or row group.
  uint64_t rows_before_check() const {
    return std::min<uint64_t>(kProgressRows - ticks_, kRowGroupRows - rows_in_group_);
  }
  std::expected<RowStep, IoError> end_rows(uint64_t n) {
    if (n == 0) return RowStep::Go;
    rows_in_group_ += n - 1;
    ticks_ += uint32_t(n - 1);
    return end_row();
  }
  // Columns' buffers for appending in place; the tag must fit the column's kind.
  ColumnBuffer& buffer(size_t i) { return buffers_[i]; }
  // Writes the buffered rows as one row group; nothing when no row is buffered.
  std::expected<void, IoError> flush_row_group();
  void set_key_values(std::vector<std::pair<std::string, std::string>> kv) { key_values_ = std::move(kv); }
  // Writes the footer, its length and the magic, and flushes the write buffer.
  std::expected<void, IoError> finish();
  // Writes bytes through the write buffer (pages larger than it go straight to the file).
  std::expected<void, IoError> write_all(const void* data, size_t len);

  uint64_t num_rows() const { return num_rows_; }
  uint64_t rows_in_group() const { return rows_in_group_; }
  uint64_t position() const { return position_; }
  int fd() const { return fd_; }
  const std::vector<RowGroupMeta>& row_groups() const { return row_groups_; }

 private:
  ParquetWriter(int fd, std::vector<ColumnSpec> columns, ExportProgress* progress);
  bool report_progress();
  std::expected<void, IoError> flush_buffer();
  std::expected<void, IoError> write_raw(const uint8_t* data, size_t len);

  int fd_ = -1;
  std::vector<uint8_t> wbuf_;
  uint64_t position_ = 0;
  std::vector<ColumnSpec> columns_;
  std::vector<std::pair<std::string, std::string>> key_values_;
  std::vector<RowGroupMeta> row_groups_;
  uint64_t num_rows_ = 0;
  std::vector<ColumnBuffer> buffers_;
  uint64_t rows_in_group_ = 0;
  uint32_t ticks_ = 0;
  ExportProgress* progress_ = nullptr;
  ThriftCompactWriter thrift_;
};

}  // namespace qx::exporter
