// Our writer's files read back, and damaged or unsupported files refused with a
// text: short files, lying lengths, encryption, external chunks, nested schemas and
// every truncation and byte flip of a small file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "parquet/metadata.hpp"
#include "parquet/reader.hpp"
#include "parquet/schema.hpp"
#include "parquet/tests/footer_edit.hpp"
#include "parquet/writer.hpp"

namespace qx::parquet {
namespace {

std::string small_file(size_t rows = 300, uint64_t group = 128) {
  const auto m =
      *parse_message("message t { REQUIRED BINARY k (UTF8); OPTIONAL DOUBLE v; REQUIRED INT32 s; REQUIRED INT64 n; }");
  std::vector<ColumnInput> cols(4);
  std::vector<std::string> k;
  std::vector<double> v;
  std::vector<uint8_t> nulls;
  std::vector<int32_t> s;
  std::vector<int64_t> n;
  for (size_t i = 0; i < rows; ++i) {
    k.push_back("key" + std::to_string(i % 9));
    v.push_back(double(i) / 3);
    nulls.push_back(i % 4 == 0 || (i >= 40 && i < 60));
    s.push_back(int32_t(i) - 100);
    n.push_back(int64_t(i) << 40);
  }
  cols[0].values = k;
  cols[1].values = v;
  cols[1].nulls = nulls;
  cols[2].values = s;
  cols[3].values = n;
  WriteOptions o;
  o.created_by = "test";
  o.row_group_rows = group;
  return *write_parquet_bytes(m, cols, o);
}

TEST(ParquetReader, OurFilesReadBack) {
  auto r = ParquetReader::from_bytes(small_file());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->metadata().schema[0].name, "t");
  EXPECT_EQ(r->metadata().created_by, "test");
  EXPECT_EQ(r->num_row_groups(), 3u);
  size_t row = 0;
  for (size_t g = 0; g < r->num_row_groups(); ++g) {
    ColumnValues k, v, s, n;
    k.type = PhysicalType::ByteArray;
    v.type = PhysicalType::Double;
    s.type = PhysicalType::Int32;
    n.type = PhysicalType::Int64;
    ASSERT_TRUE(r->read_chunk(g, 0, k));
    ASSERT_TRUE(r->read_chunk(g, 1, v));
    ASSERT_TRUE(r->read_chunk(g, 2, s));
    ASSERT_TRUE(r->read_chunk(g, 3, n));
    ASSERT_EQ(v.defined.size(), v.entries);
    size_t present = 0;
    for (size_t i = 0; i < k.entries; ++i, ++row) {
      EXPECT_EQ(k.bytes[i], "key" + std::to_string(row % 9));
      const bool null = row % 4 == 0 || (row >= 40 && row < 60);
      EXPECT_EQ(v.defined[i], null ? 0 : 1);
      if (!null) {
        EXPECT_EQ(v.f64[present++], double(row) / 3);
      }
      EXPECT_EQ(s.i32[i], int32_t(row) - 100);
      EXPECT_EQ(n.i64[i], int64_t(row) << 40);
    }
    EXPECT_EQ(present, v.present());
  }
  EXPECT_EQ(row, 300u);
  ColumnValues wrong;
  wrong.type = PhysicalType::Int64;
  EXPECT_FALSE(r->read_chunk(0, 0, wrong));
  // an empty file of columns is valid
  auto empty = ParquetReader::from_bytes(small_file(0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->num_row_groups(), 0u);
}

TEST(ParquetReader, RefusesShortLyingAndUnsupportedFiles) {
  const std::string good = small_file();
  auto err = [](std::string bytes) {
    auto r = ParquetReader::from_bytes(std::move(bytes));
    return r ? std::string("opened") : r.error().text;
  };
  EXPECT_EQ(err("PAR1PAR1"), "not a parquet file (too short)");
  EXPECT_EQ(err(std::string(20, 'x')), "not a parquet file (no PAR1 magic)");
  std::string pare = good;
  std::memcpy(pare.data() + pare.size() - 4, "PARE", 4);
  EXPECT_EQ(err(pare), "encrypted files are not supported");
  std::string lying = good;
  const uint32_t huge = uint32_t(good.size());
  std::memcpy(lying.data() + lying.size() - 8, &huge, 4);
  EXPECT_EQ(err(lying), "bad footer length");
  // hand-made footers: a root that claims more children, an external chunk
  auto footer_file = [](auto build) {
    ThriftCompactWriter t;
    build(t);
    const auto f = t.bytes();
    std::string out = "PAR1";
    out.append(reinterpret_cast<const char*>(f.data()), f.size());
    const auto len = uint32_t(f.size());
    out.append(reinterpret_cast<const char*>(&len), 4);
    return out + "PAR1";
  };
  auto schema = [](ThriftCompactWriter& t, int children, int leaves) {
    t.begin_struct();
    t.i32_field(1, 1);
    t.list_field(2, ThriftType::Struct, uint32_t(leaves + 1));
    t.begin_struct();
    t.binary_field(4, "r");
    t.i32_field(5, children);
    t.end_struct();
    for (int i = 0; i < leaves; ++i) {
      t.begin_struct();
      t.i32_field(1, 2);
      t.i32_field(3, 0);
      t.binary_field(4, "c");
      t.end_struct();
    }
    t.i64_field(3, 0);
  };
  EXPECT_EQ(err(footer_file([&](ThriftCompactWriter& t) {
              schema(t, 2, 1);
              t.list_field(4, ThriftType::Struct, 0);
              t.end_struct();
            })),
            "nested schemas are not supported");
  EXPECT_EQ(err(footer_file([&](ThriftCompactWriter& t) {
              schema(t, 1, 1);
              t.list_field(4, ThriftType::Struct, 1);
              t.begin_struct();
              t.list_field(1, ThriftType::Struct, 1);
              t.begin_struct();
              t.binary_field(1, "other.parquet");
              t.i64_field(2, 4);
              t.end_struct();
              t.i64_field(2, 0);
              t.i64_field(3, 0);
              t.end_struct();
              t.end_struct();
            })),
            "external column chunks are not supported");
}

// The first refusal met opening a file and reading every chunk in order; "" for none.
std::string first_refusal(const std::string& bytes) {
  auto r = ParquetReader::from_bytes(bytes);
  if (!r) return r.error().text;
  for (size_t g = 0; g < r->num_row_groups(); ++g)
    for (size_t c = 0; c < r->num_columns(); ++c) {
      ColumnValues v;
      v.type = *r->column(c).type;
      if (auto rd = r->read_chunk(g, c, v); !rd) return rd.error().text;
    }
  return "";
}

// The entries of column 1 (the optional doubles) of row group 0: "-" for a null.
std::vector<std::string> optional_column(const std::string& bytes) {
  auto r = ParquetReader::from_bytes(bytes);
  EXPECT_TRUE(r);
  if (!r) return {};
  ColumnValues v;
  v.type = PhysicalType::Double;
  EXPECT_TRUE(r->read_chunk(0, 1, v));
  std::vector<std::string> out;
  size_t k = 0;
  for (size_t i = 0; i < v.entries; ++i) out.push_back(v.defined.at(i) ? std::to_string(v.f64.at(k++)) : "-");
  return out;
}

// The file with the definition-level section of column 1's page in row group 0
// overwritten by `levels` (the rest of the section zero): the page's size, its value
// count and its values stay as they were.
std::string with_levels(const std::string& file, const std::vector<uint8_t>& levels) {
  auto r = ParquetReader::from_bytes(file);
  EXPECT_TRUE(r);
  const auto at = size_t(r->metadata().row_groups.at(0).columns.at(1).data_page_offset);
  size_t hlen = 0;
  EXPECT_TRUE(decode_page_header(reinterpret_cast<const uint8_t*>(file.data()) + at, file.size() - at, hlen));
  uint32_t len;
  std::memcpy(&len, file.data() + at + hlen, 4);
  EXPECT_LE(levels.size(), len);
  std::string copy = file;
  for (size_t i = 0; i < len; ++i) copy[at + hlen + 4 + i] = char(i < levels.size() ? levels[i] : 0);
  return copy;
}

// Copies of a good 12-row file that break the format in a way a lenient reader would
// take for other data, each refused naming what was wrong: footers, and page levels
// whose runs go past the page's values (a lenient reader cuts such a run to the page
// and reads the column as nulls).
TEST(ParquetReader, RefusesCopiesThatBreakTheFormat) {
  const std::string good = small_file(12, 12);
  ASSERT_TRUE(ParquetReader::from_bytes(test::edit_footer(good, {{99}, std::nullopt}))) << "the copy itself reads";
  auto footer = [&](test::FooterEdit e) { return test::edit_footer(good, e); };
  auto levels = [&](std::vector<uint8_t> l) { return with_levels(good, l); };
  const struct {
    std::string copy;
    const char* error;
  } cases[] = {
      {footer({{3}, std::nullopt}), "damaged file footer: file footer without a row count"},
      {footer({{4}, std::nullopt}), "damaged file footer: file footer without row groups"},
      {footer({{2}, std::nullopt}), "damaged file footer: file footer without a schema"},
      {footer({{1}, std::nullopt}), "damaged file footer: file footer without a version"},
      {footer({{3}, 13}), "damaged file footer: the row groups hold 12 rows where the footer says 13"},
      {footer({{3}, 11}), "damaged file footer: the row groups hold 12 rows where the footer says 11"},
      {footer({{2, 2, 3}, -2}), "damaged file footer: schema element 2 with repetition code -2"},
      {footer({{2, 2, 3}, 3}), "damaged file footer: schema element 2 with repetition code 3"},
      {footer({{2, 2, 3}, std::nullopt}), "damaged file footer: schema element 2 without a repetition"},
      {footer({{2, 1, 4}, std::nullopt}), "damaged file footer: schema element 1 without a name"},
      {footer({{2, 3, 1}, 8}), "damaged file footer: schema element 3 with type code 8"},
      {footer({{4, 0, 3}, std::nullopt}), "damaged file footer: row group without a row count"},
      {footer({{4, 0, 1}, std::nullopt}), "damaged file footer: row group without columns"},
      {footer({{4, 0, 1, 1, 2}, std::nullopt}), "damaged file footer: column chunk without a file offset"},
      {footer({{4, 0, 1, 1, 3, 9}, std::nullopt}), "damaged file footer: column metadata without a data page offset"},
      {footer({{4, 0, 1, 1, 3, 5}, std::nullopt}), "damaged file footer: column metadata without a value count"},
      {footer({{4, 0, 1, 1, 3, 1}, -1}), "damaged file footer: column metadata with type code -1"},
      // a run of 2^33 nulls (a length past 32 bits) and a run of 13 nulls on a page of 12
      {levels({0x80, 0x80, 0x80, 0x80, 0x40, 0x00}), "damaged definition levels"},
      {levels({0x1A, 0x00}), "damaged definition levels"},
      // the page's true levels, then a run past them
      {levels({0x02, 0x00, 0x06, 0x01, 0x02, 0x00, 0x06, 0x01, 0x02, 0x00, 0x08, 0x01}), "damaged definition levels"},
      // 64 bit-packed groups of eight for 12 values in a section of 12 bytes
      {levels({0x81, 0x01, 0xEE, 0x0E}), "damaged definition levels"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_refusal(c.copy), c.error);
    auto r = ParquetReader::from_bytes(c.copy);
    if (!r) EXPECT_EQ(r.error().code, ParquetErrc::Format);
  }
  // the same levels in other valid forms read as the file: two bit-packed groups, the
  // last padded past the twelfth value; runs that end on the page's last value; and a
  // bit-packed run padded with groups whose bytes are there
  const auto want = optional_column(good);
  ASSERT_EQ(want.size(), 12u);
  EXPECT_EQ(want[0], "-");
  for (const std::vector<uint8_t>& same :
       {std::vector<uint8_t>{0x05, 0xEE, 0x0E}, std::vector<uint8_t>{0x03, 0xEE, 0x02, 0x00, 0x06, 0x01},
        std::vector<uint8_t>{0x0B, 0xEE, 0x0E, 0x00, 0x00, 0x00}}) {
    EXPECT_EQ(first_refusal(levels(same)), "");
    EXPECT_EQ(optional_column(levels(same)), want);
  }
}

// Page headers without a field the format requires, or of an unknown page type.
TEST(ParquetReader, RefusesPageHeadersThatBreakTheFormat) {
  const auto header = [](int type, bool sizes, int data_fields) {
    ThriftCompactWriter t;
    t.begin_struct();
    t.i32_field(1, type);
    t.i32_field(2, 8);
    if (sizes) t.i32_field(3, 8);
    t.begin_struct_field(5);
    for (int f = 1; f <= data_fields; ++f) t.i32_field(int16_t(f), f == 1 ? 2 : 0);
    t.end_struct();
    t.end_struct();
    return t.take();
  };
  const struct {
    int type;
    bool sizes;
    int data_fields;
    const char* error;  // nullptr: read
  } cases[] = {
      {0, true, 4, nullptr},
      {0, false, 4, "damaged page header: page header without a compressed size"},
      {0, true, 3, "damaged page header: data page header without field 4"},
      {0, true, 1, "damaged page header: data page header without field 2"},
      {4, true, 4, "damaged page header: page header with type code 4"},
      {-1, true, 4, "damaged page header: page header with type code -1"},
  };
  for (const auto& c : cases) {
    const auto bytes = header(c.type, c.sizes, c.data_fields);
    size_t used = 0;
    const auto h = decode_page_header(bytes.data(), bytes.size(), used);
    if (!c.error) {
      ASSERT_TRUE(h) << h.error().text;
      EXPECT_EQ(h->num_values, 2);
      EXPECT_EQ(used, bytes.size());
      continue;
    }
    ASSERT_FALSE(h) << c.error;
    EXPECT_EQ(h.error().text, c.error);
  }
}

// Every truncation and many single-byte changes: an error or a read, never a crash
// (ASan and UBSan watch the reads).
TEST(ParquetReader, DamagedFilesNeverReadOutOfBounds) {
  const std::string good = small_file(40, 16);
  auto try_all = [](const std::string& bytes) {
    auto r = ParquetReader::from_bytes(bytes);
    if (!r) return;
    for (size_t g = 0; g < r->num_row_groups(); ++g)
      for (size_t c = 0; c < r->num_columns(); ++c) {
        ColumnValues v;
        v.type = *r->column(c).type;
        (void)r->read_chunk(g, c, v);
      }
  };
  for (size_t n = 0; n < good.size(); ++n)
    try_all(good.substr(0, n) + good.substr(good.size() - std::min<size_t>(8, good.size() - n)));
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string b = good;
    b[rng() % b.size()] = char(rng());
    try_all(b);
  }
  SUCCEED();
}

}  // namespace
}  // namespace qx::parquet
