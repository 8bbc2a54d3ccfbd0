// Whole-column Parquet files.
//
// File, front to back: "PAR1"; per row group, per column: a v1 DATA_PAGE header (type
// 0, both sizes the page's length, data_page_header {num_values, PLAIN, RLE, RLE})
// directly followed by the page: for an OPTIONAL column a 4-byte little-endian length
// and the definition levels (RLE/bit-packed hybrid, bit width 1: runs of equal levels
// as RLE runs), then the PLAIN values of the present entries; the footer
// (FileMetaData with the message's root name, created_by from the options), its
// length as u32 little-endian, "PAR1".
#include "parquet/writer.hpp"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace qx::parquet {

// The 4-byte lengths of levels, strings and footer are copied from memory in the same way and
// depend on this too.
static_assert(std::endian::native == std::endian::little, "PLAIN values are written as they lie in memory");

size_t ColumnInput::size() const {
  return std::visit([](const auto& v) { return v.size(); }, values);
}

namespace {

// Collects output and hands it to the string when `mem` is set, otherwise to `fd`. `position`
// counts every byte put, including those still in `buf`, so it serves as a file offset as long as
// the output starts at 0.
struct Sink {
  int fd = -1;
  std::string* mem = nullptr;
  std::vector<uint8_t> buf;
  uint64_t position = 0;

  std::expected<void, ParquetError> flush() {
    if (mem) {
      mem->append(reinterpret_cast<const char*>(buf.data()), buf.size());
      buf.clear();
      return {};
    }
    const uint8_t* p = buf.data();
    size_t left = buf.size();
    while (left > 0) {
      // A write may take only part of the data, so the loop goes on from where it stopped, and an
      // interrupted call is repeated.
      const ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(ParquetError{ParquetErrc::Io, std::strerror(errno)});
      }
      // Without this a write that keeps accepting nothing would loop forever.
      if (n == 0) return std::unexpected(ParquetError{ParquetErrc::Io, "write accepted no bytes"});
      p += n;
      left -= size_t(n);
    }
    buf.clear();
    return {};
  }
  std::expected<void, ParquetError> put(const void* data, size_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    buf.insert(buf.end(), p, p + len);
    position += len;
    // Up to 1 MiB may stay in the buffer after a put, so the last put has to be followed by a
    // flush.
    if (buf.size() >= (size_t(1) << 20)) return flush();
    return {};
  }
};

PhysicalType type_of(const ColumnInput& c) {
  switch (c.values.index()) {
    // The numbers follow the order of the alternatives in ColumnInput::values and must change with
    // it. A new alternative would fall to ByteArray until it gets its own case.
    case 0:
      return PhysicalType::Int64;
    case 1:
      return PhysicalType::Int32;
    case 2:
      return PhysicalType::Double;
    default:
      return PhysicalType::ByteArray;
  }
}

void uleb(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out.push_back(uint8_t(v));
}

// Definition levels (1 = present) of rows [from, to) as RLE runs of bit width 1.
void encode_levels(const std::vector<uint8_t>& nulls, size_t from, size_t to, std::vector<uint8_t>& out) {
  size_t i = from;
  while (i < to) {
    // Empty `nulls` means every row is present, which gives a single run for the whole range.
    const uint8_t level = nulls.empty() ? 1 : uint8_t(nulls[i] ? 0 : 1);
    size_t j = i + 1;
    while (j < to && (nulls.empty() ? 1 : uint8_t(nulls[j] ? 0 : 1)) == level) ++j;
    // The low bit 0 marks an RLE run, and the level then takes one byte. Flags 0, 0, 1, 0 give 04
    // 01, 02 00, 02 01: two present, one null, one present.
    uleb(out, uint64_t(j - i) << 1);
    out.push_back(level);
    i = j;
  }
}

std::expected<void, ParquetError> write_all(Sink& sink, const MessageSchema& schema,
                                            const std::vector<ColumnInput>& columns, const WriteOptions& options) {
  // The checks on columns run before the first byte is put, so mismatched input leaves the output
  // untouched.
  if (columns.size() < schema.fields.size())
    return std::unexpected(ParquetError{ParquetErrc::Mismatch, "missing writer column"});
  if (columns.size() > schema.fields.size())
    return std::unexpected(ParquetError{ParquetErrc::Mismatch, "more columns than the schema has"});
  const size_t rows = columns.empty() ? 0 : columns[0].size();
  for (size_t i = 0; i < columns.size(); ++i) {
    const MessageField& f = schema.fields[i];
    if (type_of(columns[i]) != f.type)
      return std::unexpected(ParquetError{ParquetErrc::Mismatch, "column " + f.name + " has the wrong type"});
    if (columns[i].size() != rows || (!columns[i].nulls.empty() && columns[i].nulls.size() != rows))
      return std::unexpected(ParquetError{ParquetErrc::Mismatch, "column " + f.name + " has the wrong length"});
    if (f.repetition == Repetition::Repeated)
      return std::unexpected(ParquetError{ParquetErrc::Unsupported, "repeated columns are not supported"});
    // A REQUIRED column may still come with flags, provided none of them is set.
    if (f.repetition == Repetition::Required && !columns[i].nulls.empty())
      for (uint8_t n : columns[i].nulls)
        if (n) return std::unexpected(ParquetError{ParquetErrc::Mismatch, "column " + f.name + " is required"});
  }
  const std::vector<ColumnDescription> described = message_columns(schema);
  if (auto m = sink.put("PAR1", 4); !m) return m;
  ThriftCompactWriter t;
  std::vector<RowGroupWritten> groups;
  std::vector<uint8_t> page;
  // At least one row per group, since a step of 0 would never move `from` forward.
  const uint64_t per_group = std::max<uint64_t>(1, options.row_group_rows);
  // Ten rows with groups of four give [0, 4), [4, 8) and [8, 10). With no rows there is no group,
  // and the file is just the magic and the footer.
  for (size_t from = 0; from < rows; from += size_t(per_group)) {
    const size_t to = std::min(rows, from + size_t(per_group));
    RowGroupWritten g;
    g.num_rows = int64_t(to - from);
    for (size_t ci = 0; ci < columns.size(); ++ci) {
      const ColumnInput& c = columns[ci];
      page.clear();
      const bool optional = schema.fields[ci].repetition == Repetition::Optional;
      if (optional) {
        // Holds the place of the length, which is known only once the levels are encoded behind
        // it.
        page.resize(4);
        encode_levels(c.nulls, from, to, page);
        // The length covers the levels only, not its own four bytes.
        const auto len = uint32_t(page.size() - 4);
        std::memcpy(page.data(), &len, 4);
      }
      auto is_null = [&](size_t r) { return !c.nulls.empty() && c.nulls[r]; };
      std::visit(
          [&](const auto& v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            for (size_t r = from; r < to; ++r) {
              // A null takes no space among the values; only its definition level tells the reader
              // that the row exists.
              if (is_null(r)) continue;
              if constexpr (std::is_same_v<T, std::string>) {
                // A string is its byte length and then its bytes, so "ab" becomes 02 00 00 00 61
                // 62.
                const auto len = uint32_t(v[r].size());
                const auto* lp = reinterpret_cast<const uint8_t*>(&len);
                page.insert(page.end(), lp, lp + 4);
                page.insert(page.end(), v[r].begin(), v[r].end());
              } else {
                const auto* p = reinterpret_cast<const uint8_t*>(&v[r]);
                page.insert(page.end(), p, p + sizeof(T));
              }
            }
          },
          c.values);
      // The page header takes the size as a signed 32-bit number, so a larger page cannot be
      // described. Each column of each group is one page, so fewer rows per group make it smaller.
      if (page.size() > size_t(INT32_MAX))
        return std::unexpected(ParquetError{ParquetErrc::Mismatch, "row group too large"});
      // The count is that of all rows in the group, nulls included, and not of the values stored.
      encode_data_page_header(t, int32_t(page.size()), int32_t(to - from), int32_t(Encoding::Plain),
                              int32_t(Encoding::Rle), int32_t(Encoding::Rle));
      // Taken before the header is put, so the recorded offset is that of the page header and not
      // of its data.
      const auto at = int64_t(sink.position);
      const auto header = t.bytes();
      if (auto w = sink.put(header.data(), header.size()); !w) return w;
      if (auto w = sink.put(page.data(), page.size()); !w) return w;
      // The chunk's size includes the page header. It is recorded twice below because nothing is
      // compressed.
      const auto size = int64_t(header.size() + page.size());
      g.columns.push_back({at, int64_t(to - from), size, size, at});
      g.total_byte_size += size;
    }
    groups.push_back(std::move(g));
  }
  // The footer can be encoded only now, as it carries the offsets and sizes gathered while the
  // pages were written.
  encode_file_metadata(t, schema.name, described, int64_t(rows), groups, {}, options.created_by);
  const auto footer = t.bytes();
  const auto flen = uint32_t(footer.size());
  if (auto w = sink.put(footer.data(), footer.size()); !w) return w;
  // The length comes after the footer so that a reader can start from the end: the last eight
  // bytes give the length and the magic, and from there the footer's start.
  if (auto w = sink.put(&flen, 4); !w) return w;
  if (auto w = sink.put("PAR1", 4); !w) return w;
  return sink.flush();
}

}  // namespace

// Writes from the descriptor's current place without seeking, and leaves it open for the caller.
// After an I/O error part of the file may already be written.
std::expected<void, ParquetError> write_parquet_columns(int fd, const MessageSchema& schema,
                                                        const std::vector<ColumnInput>& columns,
                                                        const WriteOptions& options) {
  Sink s;
  s.fd = fd;
  return write_all(s, schema, columns, options);
}

std::expected<std::string, ParquetError> write_parquet_bytes(const MessageSchema& schema,
                                                             const std::vector<ColumnInput>& columns,
                                                             const WriteOptions& options) {
  std::string out;
  Sink s;
  s.mem = &out;
  // On failure the partly filled string is dropped and only the error is returned.
  if (auto w = write_all(s, schema, columns, options); !w) return std::unexpected(w.error());
  return out;
}

}  // namespace qx::parquet
