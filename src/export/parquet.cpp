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
#include "core/helpers.hpp"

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

// The footer's description of a column: every column is REQUIRED; kinds carry the
// physical type and the annotations the table of kinds gives them.
parquet::ColumnDescription description_of(const ColumnSpec& c) {
  parquet::ColumnDescription d;
  d.name = c.name;
  switch (c.kind) {
    case ColumnKind::Int32:
      d.type = parquet::PhysicalType::Int32;
      break;
    case ColumnKind::Double:
      d.type = parquet::PhysicalType::Double;
      break;
    case ColumnKind::Text:
      d.type = parquet::PhysicalType::ByteArray;
      d.converted_type = parquet::kConvertedUtf8;
      d.logical.kind = parquet::LogicalKind::String;
      break;
    case ColumnKind::UInt64:
      d.type = parquet::PhysicalType::Int64;
      d.converted_type = parquet::kConvertedUint64;
      d.logical.kind = parquet::LogicalKind::Integer;
      d.logical.bit_width = 64;
      d.logical.is_signed = false;
      break;
    case ColumnKind::TimestampNanos:
      d.type = parquet::PhysicalType::Int64;
      d.logical.kind = parquet::LogicalKind::Timestamp;
      d.logical.adjusted_utc = true;
      d.logical.unit = 3;
      break;
    default:
      d.type = parquet::PhysicalType::Int64;
      break;
  }
  return d;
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
    return std::unexpected(io_error_invalid(core::count_text(buffers_.size(), "column") + " given, the schema has " +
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
    parquet::encode_data_page_header(thrift_, static_cast<int32_t>(len), static_cast<int32_t>(n), 0, 3, 3);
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
  std::vector<parquet::ColumnDescription> described;
  described.reserve(columns_.size());
  for (const ColumnSpec& c : columns_) described.push_back(description_of(c));
  parquet::encode_file_metadata(t, "schema", described, static_cast<int64_t>(num_rows_), row_groups_, key_values_,
                                kCreatedBy);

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
