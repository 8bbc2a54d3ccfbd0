// The Thrift compact encoder and the Parquet writer: byte-exact forms, row groups,
// progress and cancellation, refusals, and files read back by two outside readers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "export/export.hpp"
#include "export/parquet.hpp"
#include "export/tests/readers.hpp"
#include "export/thrift.hpp"
#include "store/tests/test_util.hpp"

namespace qx::exporter {
namespace {

namespace fs = std::filesystem;
using test::bits_text;
using test::hex_text;
using Bytes = std::vector<uint8_t>;

// The process id and the counter keep directories apart between processes and within one. Tests
// declare it before their writer, so on return the writer is destroyed first and the directory
// after it.
struct TempDir {
  fs::path path;
  TempDir() {
    static int n = 0;
    path = fs::temp_directory_path() / ("qx-export-writer-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    // A dead process with the same id may have left files here.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

Bytes file_bytes(const fs::path& p) {
  return store::test::read_bytes(p);
}

// A Parquet file ends with the footer, its length as 4 little-endian bytes and the magic "PAR1".
// The length is copied straight into an integer, which relies on a little-endian host, and the
// file must hold at least those 8 bytes.
Bytes footer_of(const Bytes& file) {
  uint32_t len;
  std::memcpy(&len, file.data() + file.size() - 8, 4);
  return Bytes(file.end() - 8 - len, file.end() - 8);
}

bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// begin_struct writes no byte but gives the fields a previous id to count from; without it
// field_header aborts. The struct is left open, so the expected bytes hold no final stop byte.
Bytes encoded(void (*write)(ThriftCompactWriter&)) {
  ThriftCompactWriter t;
  t.begin_struct();
  write(t);
  return Bytes(t.bytes().begin(), t.bytes().end());
}

TEST(ThriftCompact, FieldsValuesAndListsHaveTheirCompactForms) {
  struct Case {
    const char* what;
    void (*write)(ThriftCompactWriter&);
    Bytes want;
  };
  // Worked examples: i32 7 zig-zags to 14, 0x0E, and field 1 of type 5 is (1 << 4) | 5 = 0x15. 64
  // zig-zags to 128, which needs two bytes, 0x80 0x01. A jump of 16 does not fit the four delta
  // bits, so the bare type 0x06 is followed by the id 16 zig-zagged to 0x20. The count 300 is 2 x
  // 128 + 44, hence 0xAC 0x02.
  const Case cases[] = {
      {"field 1 then field 3, i32",
       [](ThriftCompactWriter& t) { t.i32_field(1, 7), t.i32_field(3, 7); },
       {0x15, 0x0E, 0x25, 0x0E}},
      {"an id not above the previous one",
       [](ThriftCompactWriter& t) { t.i32_field(5, 0), t.i32_field(5, 0); },
       {0x55, 0x00, 0x05, 0x0A, 0x00}},
      {"an id below the previous one",
       [](ThriftCompactWriter& t) { t.i32_field(4, 0), t.i32_field(2, 0); },
       {0x45, 0x00, 0x05, 0x04, 0x00}},
      {"a jump of 16", [](ThriftCompactWriter& t) { t.i64_field(16, 0); }, {0x06, 0x20, 0x00}},
      {"i32 1, -1, 64",
       [](ThriftCompactWriter& t) { t.i32_field(1, 1), t.i32_field(2, -1), t.i32_field(3, 64); },
       {0x15, 0x02, 0x15, 0x01, 0x15, 0x80, 0x01}},
      {"i64 extremes",
       [](ThriftCompactWriter& t) { t.i64_field(1, INT64_MIN), t.i64_field(2, INT64_MAX); },
       {0x16, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
        0x16, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"booleans in the type code",
       [](ThriftCompactWriter& t) { t.bool_field(1, true), t.bool_field(2, false); },
       {0x11, 0x12}},
      {"a byte unchanged", [](ThriftCompactWriter& t) { t.byte_field(1, 64); }, {0x13, 0x40}},
      {"an empty binary", [](ThriftCompactWriter& t) { t.binary_field(1, ""); }, {0x18, 0x00}},
      {"list of 14 structs", [](ThriftCompactWriter& t) { t.list_header(ThriftType::Struct, 14); }, {0xEC}},
      {"list of 15 structs", [](ThriftCompactWriter& t) { t.list_header(ThriftType::Struct, 15); }, {0xFC, 0x0F}},
      {"list of 300 binaries",
       [](ThriftCompactWriter& t) { t.list_header(ThriftType::Binary, 300); },
       {0xF8, 0xAC, 0x02}},
      {"two i32 elements",
       [](ThriftCompactWriter& t) { t.list_field(2, ThriftType::I32, 2), t.i32_value(0), t.i32_value(3); },
       {0x29, 0x25, 0x00, 0x06}},
      {"nested struct keeps its own last id",
       [](ThriftCompactWriter& t) {
         t.i32_field(3, 0);
         // The header counts from the outer id: 5 - 3 = 2 gives 0x2C. Only then does a fresh id of
         // 0 start for the inner struct, so its field 1 is 0x15 again.
         t.begin_struct_field(5);
         t.i32_field(1, 0);
         // After the stop byte the outer struct goes on from id 5, so field 6 has delta 1.
         t.end_struct();
         t.i32_field(6, 0);
       },
       {0x35, 0x00, 0x2C, 0x15, 0x00, 0x00, 0x15, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.write), c.want) << c.what;
}

// Misuse aborts the process, so each block runs in a child process and its stderr is matched
// against the message.
TEST(ThriftCompactDeath, AFieldOutsideAStructStops) {
  EXPECT_DEATH(
      {
        ThriftCompactWriter t;
        t.i32_field(1, 0);
      },
      "field outside a struct");
  EXPECT_DEATH(
      {
        ThriftCompactWriter t;
        t.end_struct();
      },
      "open struct");
}

// A failed create is reported here and gives a null pointer. ASSERT macros can't be used because
// the function returns a value. The writer keeps the progress pointer and updates it while rows
// are added, so the progress object has to outlive it.
std::unique_ptr<ParquetWriter> make_writer(const fs::path& p, std::vector<ColumnSpec> cols,
                                           ExportProgress* progress = nullptr) {
  auto w = ParquetWriter::create(p.string(), std::move(cols), progress);
  EXPECT_TRUE(w.has_value()) << (w ? "" : io_error_text(w.error()));
  return w ? std::move(*w) : nullptr;
}

// Pins the file byte by byte: magic at 0 to 3, page header at 4 to 20, values at 21 to 44. A
// change in the page layout shows up here before the outside readers are asked.
TEST(ParquetWriter, ThreeInt64RowsGiveTheKnownPageHeader) {
  TempDir dir;
  const fs::path p = dir.path / "three.parquet";
  auto w = make_writer(p, {{"v", ColumnKind::Int64}});
  for (int64_t v : {int64_t{1}, int64_t{-2}, INT64_MAX}) {
    w->append_i64(0, v);
    ASSERT_EQ(*w->end_row(), RowStep::Go);
  }
  ASSERT_TRUE(w->flush_row_group());
  ASSERT_TRUE(w->finish());
  w.reset();
  const Bytes b = file_bytes(p);
  // The magic, a 17-byte page header, three 8-byte values, and the footer length with the closing
  // magic.
  ASSERT_GT(b.size(), 4u + 17 + 24 + 8);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{'P', 'A', 'R', '1'}));
  // Field by field: page type 0 (data page), uncompressed and compressed size 24 (zig-zagged to
  // 0x30), then field 5, the data page struct, with 3 values, encoding 0 (PLAIN) and 3 (RLE) for
  // both level encodings. The two zeros close the inner and the outer struct.
  EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 21), (Bytes{0x15, 0x00, 0x15, 0x30, 0x15, 0x30, 0x2C, 0x15, 0x06, 0x15,
                                                         0x00, 0x15, 0x06, 0x15, 0x06, 0x00, 0x00}));
  Bytes data(24);
  const int64_t vals[3] = {1, -2, INT64_MAX};
  std::memcpy(data.data(), vals, 24);
  // PLAIN integers are raw little-endian bytes with nothing before them, as required columns store
  // no levels.
  EXPECT_EQ(Bytes(b.begin() + 21, b.begin() + 45), data);
  EXPECT_EQ(Bytes(b.end() - 4, b.end()), (Bytes{'P', 'A', 'R', '1'}));

  const auto d = test::read_with_outside_readers(p.string());
  ASSERT_EQ(d.hp_chunks.size(), 1u);
  EXPECT_EQ(d.hp_chunks[0][2], "4");   // file_offset
  // The chunk size counts the page header too: 17 + 24.
  EXPECT_EQ(d.hp_chunks[0][7], "41");  // header and data
  EXPECT_EQ(d.hp_cols.at("v"), (std::vector<std::string>{"1", "-2", "9223372036854775807"}));
  EXPECT_EQ(d.dk_cols.at("v"), d.hp_cols.at("v"));
}

// The schema list also holds a root element, so 13 columns make 14 elements and still fit the
// short header 0xEC, while 14 columns make 15 and need 0xFC 0x0F. The list of key/value pairs
// crosses the same limit at 15 pairs.
TEST(ParquetWriter, FooterListsUseTheLongHeaderFromFifteenElements) {
  TempDir dir;
  struct Case {
    size_t columns;
    size_t pairs;
    Bytes footer_start;
    Bytes created_by_header;
  };
  // version 1, then field 2: the schema list (columns + 1 elements); key/value
  // pairs make field 5, and without them created_by follows row_groups (delta 2).
  const Case cases[] = {
      {13, 0, {0x15, 0x02, 0x19, 0xEC}, {0x28, 0x24}},
      {14, 15, {0x15, 0x02, 0x19, 0xFC, 0x0F}, {0x18, 0x24}},
      {3, 1, {0x15, 0x02, 0x19, 0x4C}, {0x18, 0x24}},
  };
  for (const Case& c : cases) {
    const fs::path p = dir.path / ("f" + std::to_string(c.columns) + ".parquet");
    std::vector<ColumnSpec> cols;
    for (size_t i = 0; i < c.columns; ++i) cols.push_back({"c" + std::to_string(i), ColumnKind::Int32});
    auto w = make_writer(p, cols);
    std::vector<std::pair<std::string, std::string>> kv;
    for (size_t i = 0; i < c.pairs; ++i) kv.emplace_back("k" + std::to_string(i), "v");
    // The pairs are part of the footer, so they must be set before finish writes it.
    w->set_key_values(kv);
    ASSERT_TRUE(w->finish());
    w.reset();
    const Bytes f = footer_of(file_bytes(p));
    EXPECT_EQ(Bytes(f.begin(), f.begin() + long(c.footer_start.size())), c.footer_start) << c.columns;
    // created_by is the footer's last field: its header, a length of 0x24 = 36 bytes, the text,
    // then the stop byte. Changing the length of kCreatedBy changes the second byte of
    // created_by_header as well.
    Bytes tail = c.created_by_header;
    tail.insert(tail.end(), kCreatedBy.begin(), kCreatedBy.end());
    tail.push_back(0x00);
    EXPECT_EQ(Bytes(f.end() - long(tail.size()), f.end()), tail) << c.columns;
    // Field 5 as a list of 15 structs; the first struct opens with its key, a binary field 1 of
    // length 2.
    if (c.pairs == 15) EXPECT_TRUE(contains(f, {0x19, 0xFC, 0x0F, 0x18, 0x02, 'k', '0'}));
  }
}

// Flushing without rows must add no row group and no page, yet the file still has to open in both
// readers with its columns and types.
TEST(ParquetWriter, ZeroRowsAndTheTimestampSchemaElement) {
  TempDir dir;
  const fs::path p = dir.path / "empty.parquet";
  auto w = make_writer(p, {{"ts_recv", ColumnKind::TimestampNanos}, {"s", ColumnKind::Text}});
  ASSERT_TRUE(w->flush_row_group());
  ASSERT_TRUE(w->finish());
  w.reset();
  const Bytes b = file_bytes(p);
  const Bytes f = footer_of(b);
  // Only the opening magic, the footer, its length and the closing magic are there.
  EXPECT_EQ(b.size(), 4 + f.size() + 8);
  // INT64, REQUIRED and the 7-byte name, then 0x6C jumps from field 4 to field 10, the logical
  // type, which leaves out the converted type, field 6. Inside it, 0x8C is TIMESTAMP, 0x11
  // adjusted to UTC, and 0x1C 0x3C the unit NANOS. Five zeros close the five open structs, the
  // schema element last.
  Bytes ts = {0x15, 0x04, 0x25, 0x00, 0x18, 0x07, 't',  's',  '_',  'r',  'e', 'c',
              'v',  0x6C, 0x8C, 0x11, 0x1C, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_TRUE(contains(f, ts));
  // the text column (UTF8, logical STRING), then num_rows 0 and an empty row group list
  EXPECT_TRUE(contains(f, {'s', 0x25, 0x00, 0x4C, 0x1C, 0x00, 0x00, 0x00, 0x16, 0x00, 0x19, 0x0C, 0x28}));

  const auto d = test::read_with_outside_readers(p.string());
  ASSERT_EQ(d.hp_meta.size(), 4u);
  EXPECT_EQ(d.hp_meta[1], "0");
  EXPECT_EQ(d.hp_meta[2], "0");
  EXPECT_EQ(d.hp_meta[3], kCreatedBy);
  // at() also demands that the column is listed, which an empty default would hide.
  EXPECT_TRUE(d.hp_cols.at("ts_recv").empty());
  EXPECT_TRUE(d.dk_cols.at("s").empty());
  EXPECT_EQ(d.dk_types.at("s"), "VARCHAR");
}

// Values of one kind drawn from a seeded stream, with the edge values first.
int64_t i64_value(std::mt19937_64& rng, uint64_t row) {
  // The edge rows draw nothing from the generator.
  static const int64_t edges[] = {0, -1, 1, INT64_MIN, INT64_MAX};
  return row < 5 ? edges[row] : int64_t(rng());
}
// Shifting by 11 leaves 53 bits, which a double holds exactly. The edges include both zeros, a
// NaN, the smallest subnormal and the largest finite value, so these columns are compared as bits.
double f64_value(std::mt19937_64& rng, uint64_t row) {
  static const double edges[] = {0.0, -0.0, std::nan(""), INFINITY, -INFINITY, 5e-324, 1.7976931348623157e308};
  if (row < 7) return edges[row];
  return double(int64_t(rng() >> 11)) * 1e-6 - 4e6;
}
// The edges hold an empty text, multi-byte UTF-8, and a space and a tab, which also separate the
// dump's fields and pass through it only as hex. Later rows repeat one letter 0 to 11 times. C++
// leaves the order of the two draws open, so the texts may differ between compilers; the expected
// values are taken from the same string and still match.
std::string text_value(std::mt19937_64& rng, uint64_t row) {
  static const char* edges[] = {"", "buy", "Grüße 東京", "a b\tc"};
  if (row < 4) return edges[row];
  return std::string(size_t(rng() % 12), char('a' + rng() % 26));
}
// The edges include times before 1970 that are not whole microseconds, where cutting and rounding
// down differ. Later rows lie from -10^18 up to 3 x 10^18 ns, well inside 64 bits.
int64_t ts_value(std::mt19937_64& rng, uint64_t row) {
  static const int64_t edges[] = {0, -1, 1'704'067'200'123'456'789, -86'400'000'000'001};
  return row < 4 ? edges[row] : int64_t(rng() % 4'000'000'000'000'000'000ull) - 1'000'000'000'000'000'000;
}

// Writes seeded values of the given kinds with 15 key/value pairs and checks every
// value, the schema and the chunks as both readers see them.
void write_and_read_back(const std::vector<ColumnKind>& kinds, uint64_t rows) {
  TempDir dir;
  const fs::path p = dir.path / "kinds.parquet";
  std::vector<ColumnSpec> cols;
  for (size_t i = 0; i < kinds.size(); ++i) cols.push_back({"col_" + std::to_string(i), kinds[i]});
  const size_t n = cols.size();
  ExportProgress progress;
  auto w = make_writer(p, cols, &progress);
  const uint64_t kRows = rows;
  std::vector<std::vector<std::string>> want(n);
  // Timestamps are kept as numbers too, because the DuckDB comparison needs a tolerance, not equal
  // text.
  std::vector<std::vector<int64_t>> want_ts(n);
  // A fixed seed makes a failure repeatable.
  std::mt19937_64 rng(12648430);
  for (uint64_t r = 0; r < kRows; ++r) {
    for (size_t c = 0; c < n; ++c) {
      switch (cols[c].kind) {
        case ColumnKind::Int64:
        case ColumnKind::UInt64: {
          const int64_t v = i64_value(rng, r);
          w->append_i64(c, v);
          // Unsigned columns take the same 64 bits through append_i64; only the reading differs,
          // so -1 is expected as 18446744073709551615.
          want[c].push_back(cols[c].kind == ColumnKind::Int64 ? std::to_string(v) : std::to_string(uint64_t(v)));
          break;
        }
        case ColumnKind::Int32: {
          // Taking the upper half turns the 64-bit extremes into the 32-bit ones: INT64_MIN gives
          // INT32_MIN and INT64_MAX gives INT32_MAX.
          const auto v = int32_t(i64_value(rng, r) >> 32);
          w->append_i32(c, v);
          want[c].push_back(std::to_string(v));
          break;
        }
        case ColumnKind::Double: {
          const double v = f64_value(rng, r);
          w->append_f64(c, v);
          want[c].push_back(bits_text(v));
          break;
        }
        case ColumnKind::Text: {
          const std::string v = text_value(rng, r);
          w->append_text(c, v);
          want[c].push_back(hex_text(v));
          break;
        }
        case ColumnKind::TimestampNanos: {
          const int64_t v = ts_value(rng, r);
          w->append_i64(c, v);
          want[c].push_back(std::to_string(v));
          want_ts[c].push_back(v);
          break;
        }
      }
    }
    ASSERT_EQ(*w->end_row(), RowStep::Go);
    // end_row closes a group by itself on the row that fills it, not one row earlier or on the
    // next one.
    if (r + 1 == kRowGroupRows - 1) EXPECT_TRUE(w->row_groups().empty());
    if (r + 1 == kRowGroupRows) EXPECT_EQ(w->row_groups().size(), 1u);
    // The row count is published every 4,096 rows, so it is read exactly on such a step; shorter
    // runs skip these checks.
    if (r + 1 == 4'096) EXPECT_EQ(progress.rows.load(), 4'096u);
    if (r + 1 == kRowGroupRows + 4'096) EXPECT_EQ(progress.rows.load(), kRowGroupRows + 4'096);
  }
  // Rounds up: kRowGroupRows + 1 rows make 2 groups, of which one is closed by now and the other
  // holds 1 row.
  const uint64_t groups = (kRows + kRowGroupRows - 1) / kRowGroupRows;
  EXPECT_EQ(w->row_groups().size(), groups - 1);
  EXPECT_EQ(w->rows_in_group(), kRows - (groups - 1) * kRowGroupRows);
  // The last, partly filled group is closed by hand before finish.
  ASSERT_TRUE(w->flush_row_group());
  std::vector<std::pair<std::string, std::string>> kv;
  for (int i = 0; i < 15; ++i) kv.emplace_back("key_" + std::to_string(i), "value " + std::to_string(i * 7));
  w->set_key_values(kv);
  ASSERT_TRUE(w->finish());
  EXPECT_EQ(w->num_rows(), kRows);
  // The first chunk starts right after the 4-byte magic.
  EXPECT_EQ(w->row_groups()[0].columns[0].file_offset, 4);
  w.reset();

  const auto d = test::read_with_outside_readers(p.string());
  ASSERT_EQ(d.hp_meta.size(), 4u);
  EXPECT_EQ(d.hp_meta[0], "1");
  EXPECT_EQ(d.hp_meta[1], std::to_string(kRows));
  EXPECT_EQ(d.hp_meta[2], std::to_string(groups));
  EXPECT_EQ(d.hp_kv, kv);
  EXPECT_EQ(d.dk_kv, kv);
  // hyparquet's schema: required columns, their annotations
  ASSERT_EQ(d.hp_schema.size(), n + 1);
  EXPECT_EQ(d.hp_schema[0][0], "schema");
  // These tables, like dk_types below, are indexed by the numeric value of ColumnKind, so a new or
  // reordered kind needs them changed to match.
  const char* hp_types[6] = {"INT64", "INT64", "INT32", "DOUBLE", "BYTE_ARRAY", "INT64"};
  const char* hp_converted[6] = {"", "UINT_64", "", "", "UTF8", ""};
  for (size_t c = 0; c < n; ++c) {
    const auto& s = d.hp_schema[c + 1];
    const int k = int(kinds[c]);
    EXPECT_EQ(s[0], cols[c].name);
    EXPECT_EQ(s[1], hp_types[k]) << s[0];
    EXPECT_EQ(s[2], "REQUIRED") << s[0];
    EXPECT_EQ(s[3], hp_converted[k]) << s[0];
    const std::string& logical = s[4];
    if (kinds[c] == ColumnKind::UInt64) {
      EXPECT_NE(logical.find("\"bitWidth\":64"), std::string::npos) << logical;
      EXPECT_NE(logical.find("\"isSigned\":false"), std::string::npos) << logical;
    }
    if (kinds[c] == ColumnKind::Text) EXPECT_NE(logical.find("STRING"), std::string::npos) << logical;
    if (kinds[c] == ColumnKind::TimestampNanos) {
      EXPECT_NE(logical.find("\"isAdjustedToUTC\":true"), std::string::npos) << logical;
      EXPECT_NE(logical.find("NANOS"), std::string::npos) << logical;
    }
  }
  // DuckDB's view of the same schema and chunks
  const char* dk_types[6] = {"BIGINT", "UBIGINT", "INTEGER", "DOUBLE", "VARCHAR", ""};
  for (size_t c = 0; c < n; ++c) {
    if (kinds[c] == ColumnKind::TimestampNanos) {
      // DuckDB reads UTC nanoseconds as a microsecond TIMESTAMPTZ; the schema it
      // reports still holds the nanosecond unit
      EXPECT_EQ(d.dk_types.at(cols[c].name), "TIMESTAMP WITH TIME ZONE");
      // Element 0 is the schema root, so column c is at c + 1.
      const auto& schema = d.dk_schema.at(c + 1);
      EXPECT_EQ(schema.at(0), cols[c].name);
      EXPECT_NE(schema.at(4).find("isAdjustedToUTC=1"), std::string::npos) << schema.at(4);
      EXPECT_NE(schema.at(4).find("NANOS=NanoSeconds()"), std::string::npos) << schema.at(4);
      EXPECT_EQ(schema.at(3), "") << "no converted type";
    } else {
      EXPECT_EQ(d.dk_types.at(cols[c].name), dk_types[int(kinds[c])]) << cols[c].name;
    }
  }
  // Each group holds one chunk per column.
  ASSERT_EQ(d.hp_chunks.size(), n * groups);
  for (const auto& c : d.hp_chunks) {
    EXPECT_EQ(c[3], "UNCOMPRESSED");
    EXPECT_EQ(c[4], "PLAIN,RLE");
    EXPECT_EQ(c[2], c[6]) << "the chunk starts with its data page";
  }
  EXPECT_EQ(d.hp_chunks[0][2], "4");
  ASSERT_EQ(d.dk_meta.size(), n * groups);
  for (const auto& m : d.dk_meta) {
    // Every group but the last is full; the last has the remaining rows.
    EXPECT_EQ(m[1], std::stoull(m[0]) + 1 < groups ? std::to_string(kRowGroupRows)
                                                   : std::to_string(kRows - (groups - 1) * kRowGroupRows));
    // DuckDB puts a space after the comma where hyparquet puts none.
    EXPECT_EQ(m[4], "PLAIN, RLE");
    EXPECT_EQ(m[5], "UNCOMPRESSED");
    EXPECT_EQ(m[7], "") << "no statistics";
  }
  for (size_t c = 0; c < n; ++c) {
    const std::string& name = cols[c].name;
    // Comparing inside EXPECT_TRUE makes a mismatch report the reader and column, not the long
    // value lists.
    EXPECT_TRUE(d.hp_cols.at(name) == want[c]) << "hyparquet, " << name;
    if (kinds[c] != ColumnKind::TimestampNanos) {
      EXPECT_TRUE(d.dk_cols.at(name) == want[c]) << "DuckDB, " << name;
      continue;
    }
    // DuckDB may hold UTC nanoseconds as microseconds: then each value is the
    // nanoseconds cut to a whole microsecond.
    const auto& got = d.dk_cols.at(name);
    ASSERT_EQ(got.size(), want_ts[c].size());
    const bool micros = d.dk_types.at(name) == "TIMESTAMP WITH TIME ZONE";
    size_t bad = 0;
    for (size_t r = 0; r < got.size(); ++r) {
      const int64_t v = std::stoll(got[r]), x = want_ts[c][r];
      // The window is open on both sides, so cutting toward zero and rounding down both pass: for
      // -1 ns, 0 and -1000 are accepted. A file read at full precision must match exactly.
      const bool ok = micros ? (v % 1000 == 0 && v > x - 1000 && v < x + 1000) : v == x;
      // Bad rows are counted so that a broken column gives one failure, not one for each row.
      bad += !ok;
    }
    EXPECT_EQ(bad, 0u) << "DuckDB, " << name;
  }
}

// Fifteen columns make the schema list and each group's column list use the long list header, and
// i % 6 gives every kind at least two columns.
TEST(ParquetWriter, FifteenColumnsOfEveryKindReadBackExactly) {
  std::vector<ColumnKind> kinds;
  for (int i = 0; i < 15; ++i) kinds.push_back(static_cast<ColumnKind>(i % 6));
  write_and_read_back(kinds, 3'000);
}

// The second group holds a single row, which tests the automatic close, the chunk offsets of a
// later group and the joining of values across groups.
TEST(ParquetWriter, OneRowPastARowGroupStartsTheSecond) {
  write_and_read_back({ColumnKind::TimestampNanos, ColumnKind::Double, ColumnKind::UInt64}, kRowGroupRows + 1);
}

TEST(ParquetWriter, ProgressCancelsEveryFourThousandRows) {
  TempDir dir;
  ExportProgress progress;
  auto w = make_writer(dir.path / "c.parquet", {{"v", ColumnKind::Int32}}, &progress);
  // The flag is set before the first row, yet end_row looks at it only on each 4,096th row: 4,095
  // rows go through and the next one reports the cancellation, with its count already published.
  progress.cancel.store(1);
  for (int r = 1; r < 4'096; ++r) {
    w->append_i32(0, r);
    ASSERT_EQ(*w->end_row(), RowStep::Go);
  }
  w->append_i32(0, 0);
  EXPECT_EQ(*w->end_row(), RowStep::Cancelled);
  EXPECT_EQ(progress.rows.load(), 4'096u);
}

TEST(ParquetWriter, RefusalsAndSystemFailures) {
  TempDir dir;
  const fs::path none = dir.path / "none.parquet";
  // The column check comes before the file is opened, so a refused call leaves nothing on disk.
  auto empty = ParquetWriter::create(none.string(), {}, nullptr);
  ASSERT_FALSE(empty);
  EXPECT_EQ(io_error_text(empty.error()), "a Parquet file needs at least one column");
  EXPECT_EQ(empty.error().kind, IoErrorKind::InvalidInput);
  EXPECT_FALSE(fs::exists(none));

  auto missing =
      ParquetWriter::create((dir.path / "no/such/folder/x.parquet").string(), {{"v", ColumnKind::Int64}}, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(io_error_text(missing.error()), "No such file or directory");

  // a value of the wrong type is dropped and the row group refused
  auto w = make_writer(dir.path / "wrong.parquet", {{"a", ColumnKind::Int64}, {"b", ColumnKind::Double}});
  w->append_i64(0, 1);
  // The mismatch is not reported at once: end_row still succeeds, and the flush finds that column
  // b lacks its value.
  w->append_i64(1, 2);
  ASSERT_TRUE(w->end_row());
  auto f = w->flush_row_group();
  ASSERT_FALSE(f);
  EXPECT_EQ(io_error_text(f.error()), "column b has the wrong type or length");
  EXPECT_EQ(ExportError::from_io(f.error()).kind, ExportErrorKind::Io);
  EXPECT_EQ(export_error_text(ExportError::from_io(f.error())),
            "cannot write the file: column b has the wrong type or length");

  // a full disk surfaces as the system's error
  if (fs::exists("/dev/full")) {
    // On Linux /dev/full opens normally but fails each write for lack of space. Creating the
    // writer and adding rows are expected to succeed, so the error first appears when the group is
    // flushed.
    auto full = ParquetWriter::create("/dev/full", {{"v", ColumnKind::Int64}}, nullptr);
    ASSERT_TRUE(full);
    for (int r = 0; r < 2'000; ++r) {
      (*full)->append_i64(0, r);
      ASSERT_TRUE((*full)->end_row());
    }
    auto g = (*full)->flush_row_group();
    ASSERT_FALSE(g);
    EXPECT_EQ(io_error_text(g.error()), "No space left on device");
  }
}

// A PLAIN text is a 4-byte length followed by its bytes, so three empty ones take 12 bytes. The
// page header stays at 17 bytes because 12, zig-zagged to 24, still fits in one byte.
TEST(ParquetWriter, EmptyTextsAreFourZeroBytesEach) {
  TempDir dir;
  const fs::path p = dir.path / "t.parquet";
  auto w = make_writer(p, {{"s", ColumnKind::Text}});
  for (int r = 0; r < 3; ++r) {
    w->append_text(0, "");
    ASSERT_TRUE(w->end_row());
  }
  ASSERT_TRUE(w->flush_row_group());
  ASSERT_TRUE(w->finish());
  EXPECT_EQ(w->row_groups()[0].columns[0].total_compressed_size, 17 + 12);
  w.reset();
  const Bytes b = file_bytes(p);
  EXPECT_EQ(Bytes(b.begin() + 21, b.begin() + 33), Bytes(12, 0));
  // Both the script and hex_text write an empty text as "-", so it does not vanish between the
  // spaces that separate values.
  EXPECT_EQ(test::read_with_outside_readers(p.string()).hp_cols.at("s"), (std::vector<std::string>{"-", "-", "-"}));
}

}  // namespace
}  // namespace qx::exporter
