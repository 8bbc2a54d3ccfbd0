// Reading Parquet files.
//
// File: "PAR1", column chunks, the footer (FileMetaData, Thrift compact), its length
// as u32 little-endian, "PAR1". An encrypted footer ends in "PARE" and is refused.
// A column chunk starts at its dictionary_page_offset when that is above 0 and below
// its data_page_offset, else at its data_page_offset, and spans total_compressed_size
// bytes: a sequence of (PageHeader, page bytes). Chunks need not be adjacent.
// Page kinds read: DICTIONARY_PAGE (PLAIN values), DATA_PAGE (levels then values, the
// whole page compressed; RLE levels carry a 4-byte length prefix, BIT_PACKED levels
// none), DATA_PAGE_V2 (repetition then definition levels, uncompressed and unprefixed,
// then the values, compressed unless is_compressed is false). Other pages are skipped.
#include "parquet/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/utf8.hpp"
#include "parquet/codec.hpp"
#include "parquet/decode.hpp"

namespace qx::parquet {

namespace {

constexpr size_t kMaxFooterBytes = size_t(256) << 20;
// Entries of one page: a page that says more is refused before anything is sized by it.
constexpr uint64_t kMaxPageEntries = uint64_t(1) << 27;
// Bytes read for a page header before its values are read straight into a column.
constexpr size_t kDirectHeaderWindow = 256;

ParquetError err(std::string t) {
  return format_error(std::move(t));
}
ParquetError unsupported(std::string t) {
  return ParquetError{ParquetErrc::Unsupported, std::move(t)};
}

size_t width_of(PhysicalType t) {
  switch (t) {
    case PhysicalType::Int32:
    case PhysicalType::Float:
      return 4;
    case PhysicalType::Int64:
    case PhysicalType::Double:
      return 8;
    default:
      return 0;
  }
}

bool readable_type(PhysicalType t) {
  return t == PhysicalType::Int32 || t == PhysicalType::Int64 || t == PhysicalType::Double ||
         t == PhysicalType::ByteArray;
}

// Calls f with the value type of a fixed-width column type (a type tag), and the
// vector of that type among a column's or a dictionary's.
template <typename F>
void with_fixed(PhysicalType t, F&& f) {
  if (t == PhysicalType::Int32)
    f(std::type_identity<int32_t>{});
  else if (t == PhysicalType::Int64)
    f(std::type_identity<int64_t>{});
  else
    f(std::type_identity<double>{});
}
template <typename T, typename Holder>
auto& values_of(std::type_identity<T>, Holder& h) {
  if constexpr (std::is_same_v<T, int32_t>)
    return h.i32;
  else if constexpr (std::is_same_v<T, int64_t>)
    return h.i64;
  else
    return h.f64;
}

// Fixed-width values as raw bytes go to the right vector.
uint8_t* grow_fixed(ColumnValues& out, size_t n) {
  switch (out.type) {
    case PhysicalType::Int32: {
      const size_t at = out.i32.size();
      out.i32.resize(at + n);
      return reinterpret_cast<uint8_t*>(out.i32.data() + at);
    }
    case PhysicalType::Int64: {
      const size_t at = out.i64.size();
      out.i64.resize(at + n);
      return reinterpret_cast<uint8_t*>(out.i64.data() + at);
    }
    default: {
      const size_t at = out.f64.size();
      out.f64.resize(at + n);
      return reinterpret_cast<uint8_t*>(out.f64.data() + at);
    }
  }
}

void shrink_fixed(ColumnValues& out, size_t n) {
  switch (out.type) {
    case PhysicalType::Int32:
      out.i32.resize(out.i32.size() - n);
      break;
    case PhysicalType::Int64:
      out.i64.resize(out.i64.size() - n);
      break;
    default:
      out.f64.resize(out.f64.size() - n);
      break;
  }
}

// A byte buffer left uninitialised (every byte is written before it is read).
struct Buffer {
  std::shared_ptr<uint8_t[]> bytes;
  size_t size = 0;
  static Buffer of(size_t n) { return Buffer{std::shared_ptr<uint8_t[]>(new uint8_t[n ? n : 1]), n}; }
  uint8_t* data() const { return bytes.get(); }
  std::shared_ptr<const void> keep() const { return std::shared_ptr<const void>(bytes, bytes.get()); }
};

// The chunk's dictionary: fixed values as bytes, or texts.
struct Dictionary {
  bool present = false;
  PodVector<int32_t> i32;
  PodVector<int64_t> i64;
  PodVector<double> f64;
  PodVector<std::string_view> texts;
  size_t size = 0;
};

// Spreads the `present` values appended last to a fixed-width column over the page's
// `n` entries, from the back so that no value is overwritten before it moves; nulls
// take `fill`.
template <typename T>
void spread_nulls(T* page_values, const uint8_t* levels, size_t n, size_t present, uint64_t fill) {
  T null;
  std::memcpy(&null, &fill, sizeof(T));
  size_t from = present;
  for (size_t i = n; i-- > 0;) page_values[i] = levels[i] ? page_values[--from] : null;
}

// Texts copied out of their pages into blocks that the column keeps, so that pages
// are decoded in buffers reused from page to page. A text equal to the one before it
// shares its bytes (data files hold runs of one key), and blocks grow with what a
// page still holds, so that a page of runs keeps little.
struct TextArena {
  std::vector<std::shared_ptr<const void>>& storage;
  Buffer block;
  size_t used = 0;
  std::string_view last;
  bool any = false;
  // `left`: the bytes of the section still to come, this text's included.
  std::string_view add(const uint8_t* p, size_t len, size_t left) {
    if (any && len == last.size() && same_bytes(p, last.data(), len)) return last;
    return copy(p, len, left);
  }

 private:
  // word by word, inline: texts of a run are short keys (the last word may overlap
  // the one before it)
  static bool same_bytes(const uint8_t* a, const char* b, size_t n) {
    auto word = [&](size_t at) {
      uint64_t x, y;
      std::memcpy(&x, a + at, 8);
      std::memcpy(&y, b + at, 8);
      return x == y;
    };
    if (n >= 8) {
      for (size_t at = 0; at + 8 < n; at += 8)
        if (!word(at)) return false;
      return word(n - 8);
    }
    for (size_t i = 0; i < n; ++i)
      if (a[i] != uint8_t(b[i])) return false;
    return true;
  }
  [[gnu::noinline]] std::string_view copy(const uint8_t* p, size_t len, size_t left) {
    if (len > block.size - used) {
      const size_t grow = std::max<size_t>(4096, 2 * block.size);
      block = Buffer::of(std::max(len, std::min(grow, left)));
      used = 0;
      storage.push_back(block.keep());
    }
    char* dst = reinterpret_cast<char*>(block.data()) + used;
    if (len) std::memcpy(dst, p, len);
    used += len;
    last = std::string_view(dst, len);
    any = true;
    return last;
  }
};

bool plain_texts(ByteCursor& c, size_t n, PodVector<std::string_view>& out, TextArena& arena) {
  if (n <= c.left() / 4 && out.capacity() < out.size() + n) out.reserve(std::max(out.size() + n, 2 * out.capacity()));
  for (size_t i = 0; i < n; ++i) {
    if (c.left() < 4) return false;
    uint32_t len;
    std::memcpy(&len, c.p, 4);
    c.p += 4;
    if (len > c.left()) return false;
    out.push_back(arena.add(c.p, len, c.left()));
    c.p += len;
  }
  return true;
}

// Decodes `n` present values of one page's value section into `out`.
std::expected<void, ParquetError> decode_values(int32_t encoding, ByteCursor c, size_t n, const Dictionary& dict,
                                                ColumnValues& out, TextArena& arena, PodVector<uint32_t>& idx) {
  const PhysicalType t = out.type;
  const size_t w = width_of(t);
  switch (Encoding(encoding)) {
    case Encoding::Plain: {
      if (t == PhysicalType::ByteArray) {
        if (!plain_texts(c, n, out.bytes, arena)) return std::unexpected(err("page values end early"));
        return {};
      }
      if (n != 0 && w > c.left() / n) return std::unexpected(err("page values end early"));
      if (n != 0) std::memcpy(grow_fixed(out, n), c.p, n * w);
      return {};
    }
    case Encoding::PlainDictionary:
    case Encoding::RleDictionary: {
      if (!dict.present) return std::unexpected(err("dictionary page missing"));
      if (c.left() < 1 && n > 0) return std::unexpected(err("page values end early"));
      if (n == 0) return {};
      const int bw = *c.p++;
      if (bw > 32) return std::unexpected(err("bad dictionary index width"));
      // the column grows as indices are decoded: the page's count is only a claim
      DictionaryDecode d;
      if (t == PhysicalType::ByteArray) {
        d = decode_dictionary_indices(c, bw, n, dict.texts.data(), dict.size, out.bytes, idx);
      } else {
        with_fixed(t, [&](auto type) {
          d = decode_dictionary_indices(c, bw, n, values_of(type, dict).data(), dict.size, values_of(type, out), idx);
        });
      }
      if (d == DictionaryDecode::Damaged) return std::unexpected(err("damaged dictionary indices"));
      if (d == DictionaryDecode::OutOfRange) return std::unexpected(err("dictionary index out of range"));
      return {};
    }
    case Encoding::DeltaBinaryPacked: {
      if (t != PhysicalType::Int32 && t != PhysicalType::Int64)
        return std::unexpected(err("delta encoding on a non-integer column"));
      std::vector<int64_t> v;
      if (!decode_delta_binary(c, n, v)) return std::unexpected(err("damaged delta values"));
      if (t == PhysicalType::Int64) {
        const size_t at = out.i64.size();
        out.i64.insert(out.i64.end(), v.begin(), v.end());
        (void)at;
      } else {
        for (int64_t x : v) out.i32.push_back(int32_t(uint32_t(uint64_t(x))));
      }
      return {};
    }
    case Encoding::DeltaLengthByteArray: {
      if (t != PhysicalType::ByteArray) return std::unexpected(err("delta length encoding on a non-text column"));
      std::vector<int64_t> lens;
      if (!decode_delta_binary(c, n, lens)) return std::unexpected(err("damaged text lengths"));
      for (int64_t len : lens) {
        if (len < 0 || uint64_t(len) > c.left()) return std::unexpected(err("page values end early"));
        out.bytes.push_back(arena.add(c.p, size_t(len), c.left()));
        c.p += len;
      }
      return {};
    }
    case Encoding::DeltaByteArray: {
      if (t != PhysicalType::ByteArray) return std::unexpected(err("delta encoding on a non-text column"));
      std::vector<int64_t> prefix, suffix;
      if (!decode_delta_binary(c, n, prefix)) return std::unexpected(err("damaged text prefixes"));
      if (!decode_delta_binary(c, n, suffix)) return std::unexpected(err("damaged text lengths"));
      // the values are rebuilt into a buffer of their own
      uint64_t total = 0;
      uint64_t prev_len = 0;
      for (size_t i = 0; i < n; ++i) {
        if (prefix[i] < 0 || suffix[i] < 0 || uint64_t(prefix[i]) > prev_len || uint64_t(suffix[i]) > c.left())
          return std::unexpected(err("damaged text prefixes"));
        prev_len = uint64_t(prefix[i]) + uint64_t(suffix[i]);
        total += prev_len;
        if (total > kMaxPageBytes) return std::unexpected(err("page too large"));
      }
      Buffer buf = Buffer::of(size_t(total));
      // kept before the first text points into it: a page that ends early leaves the
      // texts already appended pointing at live bytes
      out.storage.push_back(buf.keep());
      size_t at = 0;
      const char* prev = nullptr;
      const size_t first = out.bytes.size();
      for (size_t i = 0; i < n; ++i) {
        const auto p = size_t(prefix[i]);
        const auto s = size_t(suffix[i]);
        if (s > c.left()) return std::unexpected(err("page values end early"));
        char* dst = reinterpret_cast<char*>(buf.data()) + at;
        if (p) std::memcpy(dst, prev, p);
        if (s) std::memcpy(dst + p, c.p, s);
        c.p += s;
        prev = dst;
        at += p + s;
        out.bytes.emplace_back(dst, p + s);
      }
      (void)first;
      return {};
    }
    case Encoding::ByteStreamSplit: {
      if (w == 0) return std::unexpected(err("byte stream split on a text column"));
      if (n != 0 && w > c.left() / n) return std::unexpected(err("page values end early"));
      if (w * n != c.left()) return std::unexpected(err("byte stream split values do not fill their page"));
      uint8_t* dst = grow_fixed(out, n);
      if (!decode_byte_stream_split(c, w, n, dst)) {
        shrink_fixed(out, n);
        return std::unexpected(err("page values end early"));
      }
      return {};
    }
    default:
      return std::unexpected(unsupported("unsupported encoding " + std::to_string(encoding)));
  }
}

std::expected<void, ParquetError> decode_dictionary(const uint8_t* data, size_t len, size_t n, PhysicalType t,
                                                    Dictionary& dict, TextArena& arena) {
  ByteCursor c{data, data + len};
  dict = Dictionary{};
  dict.present = true;
  dict.size = n;
  if (t == PhysicalType::ByteArray) {
    if (n > len / 4 + 1) return std::unexpected(err("dictionary page ends early"));
    dict.texts.reserve(n);
    if (!plain_texts(c, n, dict.texts, arena)) return std::unexpected(err("dictionary page ends early"));
    return {};
  }
  const size_t w = width_of(t);
  if (n != 0 && w > len / n) return std::unexpected(err("dictionary page ends early"));
  auto copy = [&](auto& values) {
    values.resize(n);
    if (n != 0) std::memcpy(values.data(), data, n * w);
  };
  with_fixed(t, [&](auto type) { copy(values_of(type, dict)); });
  return {};
}

}  // namespace

size_t ColumnValues::present() const {
  switch (type) {
    case PhysicalType::Int32:
      return i32.size();
    case PhysicalType::Int64:
      return i64.size();
    case PhysicalType::Double:
      return f64.size();
    default:
      return bytes.size();
  }
}

void ColumnValues::reserve(size_t n) {
  switch (type) {
    case PhysicalType::Int32:
      i32.reserve(i32.size() + n);
      break;
    case PhysicalType::Int64:
      i64.reserve(i64.size() + n);
      break;
    case PhysicalType::Double:
      f64.reserve(f64.size() + n);
      defined.reserve(defined.size() + n);
      break;
    default:
      bytes.reserve(bytes.size() + n);
      break;
  }
}

void ColumnValues::clear() {
  defined.clear();
  i32.clear();
  i64.clear();
  f64.clear();
  bytes.clear();
  storage.clear();
  entries = 0;
}

ParquetReader::ParquetReader(ParquetReader&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      memory_(std::move(o.memory_)),
      in_memory_(o.in_memory_),
      size_(o.size_),
      data_end_(o.data_end_),
      meta_(std::move(o.meta_)),
      chunk_scratch_(std::move(o.chunk_scratch_)),
      page_scratch_(std::move(o.page_scratch_)),
      index_scratch_(std::move(o.index_scratch_)),
      level_scratch_(std::move(o.level_scratch_)) {}

ParquetReader& ParquetReader::operator=(ParquetReader&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    memory_ = std::move(o.memory_);
    in_memory_ = o.in_memory_;
    size_ = o.size_;
    data_end_ = o.data_end_;
    meta_ = std::move(o.meta_);
    chunk_scratch_ = std::move(o.chunk_scratch_);
    page_scratch_ = std::move(o.page_scratch_);
    index_scratch_ = std::move(o.index_scratch_);
    level_scratch_ = std::move(o.level_scratch_);
  }
  return *this;
}

std::expected<ParquetReader, ParquetError> ParquetReader::another() const {
  ParquetReader r;
  if (in_memory_) {
    r.memory_ = memory_;
    r.in_memory_ = true;
  } else {
    r.fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (r.fd_ < 0) return std::unexpected(ParquetError{ParquetErrc::Io, std::strerror(errno)});
  }
  r.size_ = size_;
  r.data_end_ = data_end_;
  r.meta_ = meta_;
  return r;
}

ParquetReader::~ParquetReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, ParquetError> ParquetReader::read_at(uint64_t offset, size_t len, uint8_t* dst) const {
  if (offset > size_ || len > size_ - offset) return std::unexpected(err("read past the end of the file"));
  if (in_memory_) {
    if (len) std::memcpy(dst, memory_.data() + offset, len);
    return {};
  }
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd_, dst + done, len - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ParquetError{ParquetErrc::Io, std::strerror(errno)});
    }
    if (n == 0) return std::unexpected(err("file ended early"));
    done += size_t(n);
  }
  return {};
}

std::expected<ParquetReader, ParquetError> ParquetReader::open(const std::string& path) {
  ParquetReader r;
  r.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.fd_ < 0) return std::unexpected(ParquetError{ParquetErrc::Io, std::strerror(errno)});
  struct stat st {};
  if (::fstat(r.fd_, &st) != 0) return std::unexpected(ParquetError{ParquetErrc::Io, std::strerror(errno)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ParquetError{ParquetErrc::Io, "not a regular file"});
  r.size_ = uint64_t(st.st_size);
  if (auto i = r.init(); !i) return std::unexpected(i.error());
  return r;
}

std::expected<ParquetReader, ParquetError> ParquetReader::from_bytes(std::string bytes) {
  ParquetReader r;
  r.memory_ = std::move(bytes);
  r.in_memory_ = true;
  r.size_ = r.memory_.size();
  if (auto i = r.init(); !i) return std::unexpected(i.error());
  return r;
}

std::expected<void, ParquetError> ParquetReader::init() {
  if (size_ < 12) return std::unexpected(err("not a parquet file (too short)"));
  uint8_t head[4], tail[8];
  if (auto h = read_at(0, 4, head); !h) return h;
  if (auto t = read_at(size_ - 8, 8, tail); !t) return t;
  if (std::memcmp(tail + 4, "PARE", 4) == 0) return std::unexpected(unsupported("encrypted files are not supported"));
  if (std::memcmp(head, "PAR1", 4) != 0 || std::memcmp(tail + 4, "PAR1", 4) != 0)
    return std::unexpected(err("not a parquet file (no PAR1 magic)"));
  uint32_t flen;
  std::memcpy(&flen, tail, 4);
  if (flen == 0 || flen > size_ - 12 || flen > kMaxFooterBytes) return std::unexpected(err("bad footer length"));
  std::vector<uint8_t> footer(flen);
  data_end_ = size_ - 8 - flen;
  if (auto f = read_at(data_end_, flen, footer.data()); !f) return f;
  auto m = decode_file_metadata(footer.data(), footer.size());
  if (!m) return std::unexpected(m.error());
  meta_ = std::move(*m);
  if (meta_.encrypted) return std::unexpected(unsupported("encrypted files are not supported"));
  if (meta_.schema.empty()) return std::unexpected(err("the file has no schema"));
  const SchemaElement& root = meta_.schema[0];
  if (root.num_children < 0 || size_t(root.num_children) != meta_.schema.size() - 1)
    return std::unexpected(unsupported("nested schemas are not supported"));
  for (size_t i = 1; i < meta_.schema.size(); ++i) {
    const SchemaElement& e = meta_.schema[i];
    if (!e.type || e.num_children != 0) return std::unexpected(unsupported("nested schemas are not supported"));
    if (e.repetition == Repetition::Repeated) return std::unexpected(unsupported("repeated columns are not supported"));
  }
  if (meta_.num_rows < 0) return std::unexpected(err("negative row count"));
  for (const RowGroup& g : meta_.row_groups) {
    if (g.num_rows < 0) return std::unexpected(err("negative row count"));
    if (g.columns.size() != num_columns()) return std::unexpected(err("row group columns disagree with the schema"));
    for (size_t c = 0; c < g.columns.size(); ++c) {
      const ColumnChunk& ch = g.columns[c];
      if (ch.encrypted) return std::unexpected(unsupported("encrypted columns are not supported"));
      if (ch.has_file_path) return std::unexpected(unsupported("external column chunks are not supported"));
      if (!ch.has_meta) return std::unexpected(err("column chunk without metadata"));
    }
  }
  return {};
}

// A REQUIRED fixed-width chunk of uncompressed PLAIN v1 pages holds its values as they
// are stored: each page's values are read from the file straight into the column, with
// no chunk buffer and no second copy. Anything else, or any check failing, leaves the
// column as it was and gives false, and the chunk is read the general way, which alone
// decides what is refused and with which text.
bool ParquetReader::read_plain_direct(uint64_t start, size_t total, uint64_t rows, ColumnValues& out) {
  const size_t w = width_of(out.type);
  size_t appended = 0;
  auto undo = [&] {
    if (appended != 0) shrink_fixed(out, appended);
    return false;
  };
  uint8_t head[kDirectHeaderWindow];
  size_t at = 0;
  uint64_t got = 0;
  while (got < rows) {
    if (at >= total) return undo();
    const size_t win = std::min(sizeof head, total - at);
    if (!read_at(start + at, win, head)) return undo();
    size_t hlen = 0;
    auto hdr = decode_page_header(head, win, hlen);
    if (!hdr || hlen > win) return undo();
    const PageHeader& h = *hdr;
    if (h.type != int32_t(PageType::DataPage) || !h.has_data_header || h.encoding != int32_t(Encoding::Plain))
      return undo();
    if (h.compressed_page_size < 0 || h.compressed_page_size != h.uncompressed_page_size || h.num_values < 0)
      return undo();
    const auto clen = size_t(h.compressed_page_size);
    const auto n = uint64_t(h.num_values);
    if (clen > total - at - hlen || clen > kMaxPageBytes || n > rows - got || n > kMaxPageEntries || clen != n * w)
      return undo();
    if (n != 0) {
      uint8_t* dst = grow_fixed(out, size_t(n));
      appended += size_t(n);
      if (!read_at(start + at + hlen, clen, dst)) return undo();
    }
    at += hlen + clen;
    got += n;
  }
  out.entries += got;
  return true;
}

// What a chunk really holds may be more than the system gives room for: that is the
// chunk's error, returned like any other (the column then holds no meaning), never an
// exception out of the reader.
std::expected<void, ParquetError> ParquetReader::read_chunk(size_t g, size_t c, ColumnValues& out) {
  try {
    return read_chunk_pages(g, c, out);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ParquetError{ParquetErrc::Memory, "not enough memory for the column"});
  }
}

std::expected<void, ParquetError> ParquetReader::read_chunk_pages(size_t g, size_t c, ColumnValues& out) {
  if (g >= meta_.row_groups.size() || c >= num_columns()) return std::unexpected(err("no such column chunk"));
  const SchemaElement& e = column(c);
  const PhysicalType t = *e.type;
  if (!readable_type(t))
    return std::unexpected(unsupported(std::string("columns of type ") + physical_type_name(t) + " are not read"));
  if (out.type != t) return std::unexpected(ParquetError{ParquetErrc::Mismatch, "column type differs"});
  const bool optional = e.repetition.value_or(Repetition::Required) == Repetition::Optional;
  const RowGroup& rg = meta_.row_groups[g];
  const ColumnChunk& ch = rg.columns[c];
  const auto rows = uint64_t(rg.num_rows);
  int64_t start = ch.data_page_offset;
  if (ch.dictionary_page_offset > 0 && ch.dictionary_page_offset < ch.data_page_offset)
    start = ch.dictionary_page_offset;
  if (start < 4 || uint64_t(start) > data_end_) return std::unexpected(err("column chunk outside the file"));
  if (ch.total_compressed_size < 0 || uint64_t(ch.total_compressed_size) > data_end_ - uint64_t(start))
    return std::unexpected(err("column chunk outside the file"));
  if (ch.type != t) {
    const bool an = t == PhysicalType::Int32 || t == PhysicalType::Int64;
    return std::unexpected(ParquetError{
        ParquetErrc::Mismatch, std::string(an ? "expected an " : "expected a ") + physical_type_name(t) + " column"});
  }
  if (ch.num_values < 0 || uint64_t(ch.num_values) < rows) return std::unexpected(err("column ended early"));
  if (uint64_t(ch.num_values) > rows) return std::unexpected(err("column chunk holds more values than its rows"));

  if (!in_memory_ && !optional && ch.codec == Codec::Uncompressed && width_of(t) != 0 &&
      read_plain_direct(uint64_t(start), size_t(ch.total_compressed_size), rows, out))
    return {};

  const size_t total = size_t(ch.total_compressed_size);
  // Values are copied out of the chunk and its pages (texts into blocks of their own),
  // so both are read and decompressed into buffers reused from chunk to chunk.
  const uint8_t* base;
  if (in_memory_) {
    base = reinterpret_cast<const uint8_t*>(memory_.data()) + start;
  } else {
    chunk_scratch_.resize(std::max<size_t>(total, 1));
    if (auto rd = read_at(uint64_t(start), total, chunk_scratch_.data()); !rd) return rd;
    base = chunk_scratch_.data();
  }
  TextArena arena{out.storage};

  Dictionary dict;
  uint64_t got = 0;
  size_t at = 0;
  PodVector<uint8_t>& levels = level_scratch_;
  const bool fill = optional && out.fill_nulls && t != PhysicalType::ByteArray;
  while (got < rows) {
    if (at >= total) return std::unexpected(err("column ended early"));
    size_t hlen = 0;
    auto hdr = decode_page_header(base + at, total - at, hlen);
    if (!hdr) return std::unexpected(hdr.error());
    at += hlen;
    const PageHeader& h = *hdr;
    const auto clen = size_t(h.compressed_page_size);
    if (clen > total - at) return std::unexpected(err("page runs past its column chunk"));
    const uint8_t* page = base + at;
    at += clen;
    const auto ulen = size_t(h.uncompressed_page_size);
    if (ulen > kMaxPageBytes) return std::unexpected(err("page too large"));

    if (h.type == int32_t(PageType::DictionaryPage)) {
      if (!h.has_dict_header) return std::unexpected(err("dictionary page without its header"));
      if (h.encoding != int32_t(Encoding::Plain) && h.encoding != int32_t(Encoding::PlainDictionary))
        return std::unexpected(unsupported("unsupported dictionary encoding"));
      const uint8_t* data = page;
      if (ch.codec != Codec::Uncompressed) {
        if (auto d = decompress_page(ch.codec, page, clen, ulen, page_scratch_); !d) return d;
        data = page_scratch_.data();
      } else if (ulen != clen) {
        return std::unexpected(err("page sizes disagree"));
      }
      if (auto d = decode_dictionary(data, ulen, size_t(h.num_values), t, dict, arena); !d) return d;
      continue;
    }
    const bool v1 = h.type == int32_t(PageType::DataPage);
    const bool v2 = h.type == int32_t(PageType::DataPageV2);
    if (!v1 && !v2) continue;  // index pages and kinds we do not know
    if ((v1 && !h.has_data_header) || (v2 && !h.has_v2_header))
      return std::unexpected(err("data page without its header"));
    const auto n = uint64_t(h.num_values);
    if (n > rows - got) return std::unexpected(err("page holds more values than its column chunk"));
    if (n > kMaxPageEntries) return std::unexpected(err("page too large"));

    // the page's bytes after decompression (v2: its levels stay as they are)
    const uint8_t* body = page;
    size_t body_len = clen;
    const uint8_t* lv = nullptr;
    size_t lv_len = 0;
    if (v2) {
      if (h.definition_levels_byte_length < 0 || h.repetition_levels_byte_length < 0)
        return std::unexpected(err("negative level length"));
      const size_t rl = size_t(h.repetition_levels_byte_length), dl = size_t(h.definition_levels_byte_length);
      if (rl > clen || dl > clen - rl || rl + dl > ulen) return std::unexpected(err("level lengths exceed the page"));
      if (rl != 0) return std::unexpected(unsupported("repeated columns are not supported"));
      lv = page;
      lv_len = dl;
      body = page + dl;
      body_len = clen - dl;
      const size_t want = ulen - dl;
      if (h.is_compressed && ch.codec != Codec::Uncompressed) {
        if (auto d = decompress_page(ch.codec, body, body_len, want, page_scratch_); !d) return d;
        body = page_scratch_.data();
        body_len = want;
      } else if (body_len != want) {
        return std::unexpected(err("page sizes disagree"));
      }
    } else {
      if (ch.codec != Codec::Uncompressed) {
        if (auto d = decompress_page(ch.codec, page, clen, ulen, page_scratch_); !d) return d;
        body = page_scratch_.data();
        body_len = ulen;
      } else if (ulen != clen) {
        return std::unexpected(err("page sizes disagree"));
      }
    }

    ByteCursor cur{body, body + body_len};
    size_t present = size_t(n);
    if (optional) {
      // levels a byte each (a flat column's levels are 0 or 1), straight into the
      // column's flags unless nulls are filled; they grow as they are decoded: a count
      // is a claim, and a run holds many
      PodVector<uint8_t>& lvl = fill ? levels : out.defined;
      if (fill) lvl.clear();
      const size_t from = lvl.size();
      bool ok = true;
      if (v2) {
        ByteCursor lc{lv, lv + lv_len};
        ok = decode_levels(lc, 1, size_t(n), lvl);
      } else if (h.definition_level_encoding == int32_t(Encoding::Rle)) {
        if (cur.left() < 4) return std::unexpected(err("definition levels end early"));
        uint32_t llen;
        std::memcpy(&llen, cur.p, 4);
        cur.p += 4;
        if (llen > cur.left()) return std::unexpected(err("definition levels end early"));
        ByteCursor lc{cur.p, cur.p + llen};
        ok = decode_levels(lc, 1, size_t(n), lvl);
        cur.p += llen;
      } else if (h.definition_level_encoding == int32_t(Encoding::BitPacked)) {
        // one bit a level: room only for what the bytes hold
        ok = size_t(n) / 8 <= cur.left();
        if (ok) lvl.resize(from + size_t(n));
        ok = ok && decode_bit_packed_levels(cur, 1, size_t(n), lvl.data() + from);
        if (!ok) lvl.resize(from);
      } else {
        return std::unexpected(unsupported("unsupported level encoding"));
      }
      if (!ok) return std::unexpected(err("damaged definition levels"));
      uint8_t any = 0;
      present = 0;
      for (size_t i = from; i < from + size_t(n); ++i) {
        any |= lvl[i];
        present += lvl[i];
      }
      if (any > 1) {
        lvl.resize(from);
        return std::unexpected(err("definition level out of range"));
      }
    }
    if (auto d = decode_values(h.encoding, cur, present, dict, out, arena, index_scratch_); !d) return d;
    if (fill && present != size_t(n)) {
      auto spread = [&](auto& column) {
        column.resize(column.size() + (size_t(n) - present));
        spread_nulls(column.data() + column.size() - size_t(n), levels.data(), size_t(n), present, out.null_fill);
      };
      with_fixed(t, [&](auto type) { spread(values_of(type, out)); });
    }
    got += n;
    out.entries += n;
  }
  return {};
}

std::optional<std::string> pattern_mismatch(const SchemaElement& e, char letter) {
  const PhysicalType t = e.type.value_or(PhysicalType::Boolean);
  switch (letter) {
    case 'i': {
      const bool plain = !e.converted_type && e.logical.kind == LogicalKind::None;
      const bool signed64 = (e.logical.kind == LogicalKind::Integer && e.logical.bit_width == 64 &&
                             e.logical.is_signed && (!e.converted_type || *e.converted_type == kConvertedInt64)) ||
                            (e.logical.kind == LogicalKind::None && e.converted_type == kConvertedInt64);
      if (t == PhysicalType::Int64 && (plain || signed64)) return std::nullopt;
      return "column " + e.name + " is not a 64-bit integer";
    }
    case 'f':
      if (t == PhysicalType::Double) return std::nullopt;
      return "column " + e.name + " is not a double";
    case 's': {
      const bool utf8 = e.converted_type == kConvertedUtf8 || e.logical.kind == LogicalKind::String;
      const bool other = (e.converted_type && *e.converted_type != kConvertedUtf8) ||
                         (e.logical.kind != LogicalKind::None && e.logical.kind != LogicalKind::String);
      if (t == PhysicalType::ByteArray && utf8 && !other) return std::nullopt;
      return "column " + e.name + " is not a text";
    }
    default:
      return "bad pattern letter";
  }
}

bool valid_utf8(std::string_view s) {
  return core::utf8_valid(s);
}

}  // namespace qx::parquet
