// Parquet files of the export.
//
// File, front to back:
//   "PAR1"
//   per row group, per column in schema order: a PageHeader (Thrift compact) directly
//     followed by the page's PLAIN values, nothing else. One DATA_PAGE (v1) per chunk,
//     uncompressed; every column is REQUIRED, so there are no repetition or definition
//     levels. PLAIN values, all little-endian: INT64 8 bytes two's complement, INT32 4,
//     DOUBLE 8 (IEEE 754), BYTE_ARRAY a 4-byte length then the UTF-8 bytes.
//   FileMetaData (Thrift compact), then its length as u32 little-endian, then "PAR1".
// PageHeader: 1 type=0 (DATA_PAGE), 2 uncompressed_page_size, 3 compressed_page_size
//   (both the data's length L), 5 data_page_header {1 num_values, 2 encoding=0 PLAIN,
//   3 definition_level_encoding=3 RLE, 4 repetition_level_encoding=3 RLE}. No CRC, no
//   statistics.
// FileMetaData: 1 version=1; 2 schema (root "schema" with num_children, then one
//   element per column: 1 type, 3 repetition=0 REQUIRED, 4 name, 6 converted_type and
//   10 logicalType where the kind has them); 3 num_rows; 4 row_groups (per group:
//   1 columns (per chunk: 2 file_offset, 3 ColumnMetaData {1 type, 2 encodings
//   [PLAIN, RLE], 3 path_in_schema [name], 4 codec=0, 5 num_values, 6/7 sizes = header
//   + data, 9 data_page_offset}), 2 total_byte_size, 3 num_rows); 5 key_value_metadata
//   when there is any; 6 created_by.
// A file whose writer failed or was dropped before the footer has no trailing magic:
// every reader refuses it, and the export's caller deletes it.
#include "export/parquet.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "export/export.hpp"

namespace qx::exporter {

static_assert(std::endian::native == std::endian::little, "PLAIN values are written as they lie in memory");

namespace {

constexpr uint8_t kMagic[4] = {'P', 'A', 'R', '1'};

// Physical types of the Parquet format.
int32_t physical_type(ColumnKind k) {
  switch (k) {
    case ColumnKind::Int32:
      return 1;
    case ColumnKind::Double:
      return 5;
    case ColumnKind::Text:
      return 6;
    default:
      return 2;  // INT64
  }
}

ColumnBuffer::Tag tag_of(ColumnKind k) {
  switch (k) {
    case ColumnKind::Int32:
      return ColumnBuffer::Tag::I32;
    case ColumnKind::Double:
      return ColumnBuffer::Tag::F64;
    case ColumnKind::Text:
      return ColumnBuffer::Tag::Text;
    default:
      return ColumnBuffer::Tag::I64;
  }
}

void write_page_header(ThriftCompactWriter& t, int32_t len, int32_t n) {
  t.clear();
  t.begin_struct();
  t.i32_field(1, 0);
  t.i32_field(2, len);
  t.i32_field(3, len);
  t.begin_struct_field(5);
  t.i32_field(1, n);
  t.i32_field(2, 0);
  t.i32_field(3, 3);
  t.i32_field(4, 3);
  t.end_struct();
  t.end_struct();
}

void write_schema_element(ThriftCompactWriter& t, const ColumnSpec& c) {
  t.begin_struct();
  t.i32_field(1, physical_type(c.kind));
  t.i32_field(3, 0);
  t.binary_field(4, c.name);
  switch (c.kind) {
    case ColumnKind::UInt64:
      t.i32_field(6, 14);
      t.begin_struct_field(10);
      t.begin_struct_field(10);
      t.byte_field(1, 64);
      t.bool_field(2, false);
      t.end_struct();
      t.end_struct();
      break;
    case ColumnKind::Text:
      t.i32_field(6, 0);
      t.begin_struct_field(10);
      t.begin_struct_field(1);
      t.end_struct();
      t.end_struct();
      break;
    case ColumnKind::TimestampNanos:
      t.begin_struct_field(10);
      t.begin_struct_field(8);
      t.bool_field(1, true);
      t.begin_struct_field(2);
      t.begin_struct_field(3);
      t.end_struct();
      t.end_struct();
      t.end_struct();
      t.end_struct();
      break;
    default:
      break;
  }
  t.end_struct();
}

}  // namespace

uint64_t ColumnBuffer::size() const {
  switch (tag) {
    case Tag::I64:
      return i64.size();
    case Tag::I32:
      return i32.size();
    case Tag::F64:
      return f64.size();
    case Tag::Text:
      return text_count;
  }
  return 0;
}

ParquetWriter::ParquetWriter(int fd, std::vector<ColumnSpec> columns, ExportProgress* progress)
    : fd_(fd), columns_(std::move(columns)), progress_(progress) {
  wbuf_.reserve(kWriteBufferBytes);
  buffers_.resize(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) buffers_[i].tag = tag_of(columns_[i].kind);
}

std::expected<std::unique_ptr<ParquetWriter>, IoError> ParquetWriter::create(const std::string& path,
                                                                             std::vector<ColumnSpec> columns,
                                                                             ExportProgress* progress) {
  if (columns.empty()) return std::unexpected(io_error_invalid("a Parquet file needs at least one column"));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(io_error_from_errno());
  std::unique_ptr<ParquetWriter> w(new ParquetWriter(fd, std::move(columns), progress));
  if (auto m = w->write_all(kMagic, sizeof kMagic); !m) return std::unexpected(m.error());
  return w;
}

ParquetWriter::~ParquetWriter() {
  (void)flush_buffer();
  if (fd_ >= 0) ::close(fd_);
}

void ParquetWriter::append_text(size_t i, std::string_view v) {
  ColumnBuffer& b = buffers_[i];
  if (b.tag != ColumnBuffer::Tag::Text) return;
  const auto len = static_cast<uint32_t>(v.size());
  uint8_t le[4];
  std::memcpy(le, &len, 4);
  b.text.insert(b.text.end(), le, le + 4);
  b.text.insert(b.text.end(), v.begin(), v.end());
  ++b.text_count;
}

bool ParquetWriter::report_progress() {
  if (!progress_) return false;
  progress_->rows.store(num_rows_ + rows_in_group_, std::memory_order_relaxed);
  return progress_->cancel.load(std::memory_order_relaxed) != 0;
}

std::expected<void, IoError> ParquetWriter::write_raw(const uint8_t* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd_, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno());
    }
    if (n == 0) return std::unexpected(IoError{IoErrorKind::WriteZero, 0, {}});
    data += n;
    len -= size_t(n);
  }
  return {};
}

std::expected<void, IoError> ParquetWriter::flush_buffer() {
  if (wbuf_.empty() || fd_ < 0) return {};
  auto r = write_raw(wbuf_.data(), wbuf_.size());
  wbuf_.clear();
  return r;
}

std::expected<void, IoError> ParquetWriter::write_all(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  position_ += len;
  if (wbuf_.size() + len <= kWriteBufferBytes) {
    wbuf_.insert(wbuf_.end(), p, p + len);
    return {};
  }
  if (auto f = flush_buffer(); !f) return f;
  if (len < kWriteBufferBytes) {
    wbuf_.insert(wbuf_.end(), p, p + len);
    return {};
  }
  return write_raw(p, len);
}

std::expected<void, IoError> ParquetWriter::flush_row_group() {
  if (rows_in_group_ == 0) return {};
  if (buffers_.size() != columns_.size())
    return std::unexpected(io_error_invalid(std::to_string(buffers_.size()) + " columns given, the schema has " +
                                            std::to_string(columns_.size())));
  const uint64_t n = buffers_[0].size();
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (buffers_[i].size() != n || buffers_[i].tag != tag_of(columns_[i].kind))
      return std::unexpected(io_error_invalid("column " + columns_[i].name + " has the wrong type or length"));
  }
  if (n > kMaxRowGroupRows) return std::unexpected(io_error_invalid("row group too large"));

  RowGroupMeta group;
  group.columns.reserve(columns_.size());
  for (ColumnBuffer& b : buffers_) {
    const uint8_t* data = nullptr;
    uint64_t len = 0;
    switch (b.tag) {
      case ColumnBuffer::Tag::I64:
        data = reinterpret_cast<const uint8_t*>(b.i64.data());
        len = n * 8;
        break;
      case ColumnBuffer::Tag::I32:
        data = reinterpret_cast<const uint8_t*>(b.i32.data());
        len = n * 4;
        break;
      case ColumnBuffer::Tag::F64:
        data = reinterpret_cast<const uint8_t*>(b.f64.data());
        len = n * 8;
        break;
      case ColumnBuffer::Tag::Text:
        data = b.text.data();
        len = b.text.size();
        break;
    }
    // A text page can outgrow a page's signed 32-bit size even below the row limit.
    if (len > uint64_t(INT32_MAX)) return std::unexpected(io_error_invalid("row group too large"));
    write_page_header(thrift_, static_cast<int32_t>(len), static_cast<int32_t>(n));
    const auto header = thrift_.bytes();
    const auto at = static_cast<int64_t>(position_);
    if (auto w = write_all(header.data(), header.size()); !w) return w;
    if (len > 0) {
      if (auto w = write_all(data, len); !w) return w;
    }
    const auto size = static_cast<int64_t>(header.size() + len);
    group.columns.push_back({at, static_cast<int64_t>(n), size, size, at});
    group.total_byte_size += size;
  }
  group.num_rows = static_cast<int64_t>(n);
  row_groups_.push_back(std::move(group));
  num_rows_ += n;
  for (ColumnBuffer& b : buffers_) {
    b.i64.clear();
    b.i32.clear();
    b.f64.clear();
    b.text.clear();
    b.text_count = 0;
  }
  rows_in_group_ = 0;
  return {};
}

std::expected<void, IoError> ParquetWriter::finish() {
  ThriftCompactWriter& t = thrift_;
  t.clear();
  t.begin_struct();
  t.i32_field(1, 1);
  t.list_field(2, ThriftType::Struct, static_cast<uint32_t>(columns_.size() + 1));
  t.begin_struct();
  t.binary_field(4, "schema");
  t.i32_field(5, static_cast<int32_t>(columns_.size()));
  t.end_struct();
  for (const ColumnSpec& c : columns_) write_schema_element(t, c);
  t.i64_field(3, static_cast<int64_t>(num_rows_));
  t.list_field(4, ThriftType::Struct, static_cast<uint32_t>(row_groups_.size()));
  for (const RowGroupMeta& g : row_groups_) {
    t.begin_struct();
    t.list_field(1, ThriftType::Struct, static_cast<uint32_t>(g.columns.size()));
    for (size_t i = 0; i < g.columns.size(); ++i) {
      const ColumnChunkMeta& c = g.columns[i];
      t.begin_struct();
      t.i64_field(2, c.file_offset);
      t.begin_struct_field(3);
      t.i32_field(1, physical_type(columns_[i].kind));
      t.list_field(2, ThriftType::I32, 2);
      t.i32_value(0);
      t.i32_value(3);
      t.list_field(3, ThriftType::Binary, 1);
      t.binary_value(columns_[i].name);
      t.i32_field(4, 0);
      t.i64_field(5, c.num_values);
      t.i64_field(6, c.total_uncompressed_size);
      t.i64_field(7, c.total_compressed_size);
      t.i64_field(9, c.data_page_offset);
      t.end_struct();
      t.end_struct();
    }
    t.i64_field(2, g.total_byte_size);
    t.i64_field(3, g.num_rows);
    t.end_struct();
  }
  if (!key_values_.empty()) {
    t.list_field(5, ThriftType::Struct, static_cast<uint32_t>(key_values_.size()));
    for (const auto& [k, v] : key_values_) {
      t.begin_struct();
      t.binary_field(1, k);
      t.binary_field(2, v);
      t.end_struct();
    }
  }
  t.binary_field(6, kCreatedBy);
  t.end_struct();

  const auto footer = t.bytes();
  const auto len = static_cast<uint32_t>(footer.size());
  uint8_t tail[8];
  std::memcpy(tail, &len, 4);
  std::memcpy(tail + 4, kMagic, 4);
  if (auto w = write_all(footer.data(), footer.size()); !w) return w;
  if (auto w = write_all(tail, sizeof tail); !w) return w;
  return flush_buffer();
}

}  // namespace qx::exporter
