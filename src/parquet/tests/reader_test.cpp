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

// Footers that break the format in a way a lenient reader would take for other data:
// each damaged copy of a good 12-row file is refused, naming what was wrong.
TEST(ParquetReader, RefusesFootersThatBreakTheFormat) {
  const std::string good = small_file(12, 12);
  ASSERT_TRUE(ParquetReader::from_bytes(test::edit_footer(good, {{99}, std::nullopt}))) << "the copy itself reads";
  const struct {
    test::FooterEdit edit;
    const char* error;
  } cases[] = {
      {{{3}, std::nullopt}, "damaged file footer: file footer without a row count"},
      {{{4}, std::nullopt}, "damaged file footer: file footer without row groups"},
      {{{2}, std::nullopt}, "damaged file footer: file footer without a schema"},
      {{{1}, std::nullopt}, "damaged file footer: file footer without a version"},
      {{{3}, 13}, "damaged file footer: the row groups hold 12 rows where the footer says 13"},
      {{{3}, 11}, "damaged file footer: the row groups hold 12 rows where the footer says 11"},
      {{{2, 2, 3}, -2}, "damaged file footer: schema element 2 with repetition code -2"},
      {{{2, 2, 3}, 3}, "damaged file footer: schema element 2 with repetition code 3"},
      {{{2, 2, 3}, std::nullopt}, "damaged file footer: schema element 2 without a repetition"},
      {{{2, 1, 4}, std::nullopt}, "damaged file footer: schema element 1 without a name"},
      {{{2, 3, 1}, 8}, "damaged file footer: schema element 3 with type code 8"},
      {{{4, 0, 3}, std::nullopt}, "damaged file footer: row group without a row count"},
      {{{4, 0, 1}, std::nullopt}, "damaged file footer: row group without columns"},
      {{{4, 0, 1, 1, 2}, std::nullopt}, "damaged file footer: column chunk without a file offset"},
      {{{4, 0, 1, 1, 3, 9}, std::nullopt}, "damaged file footer: column metadata without a data page offset"},
      {{{4, 0, 1, 1, 3, 5}, std::nullopt}, "damaged file footer: column metadata without a value count"},
      {{{4, 0, 1, 1, 3, 1}, -1}, "damaged file footer: column metadata with type code -1"},
  };
  for (const auto& c : cases) {
    auto r = ParquetReader::from_bytes(test::edit_footer(good, c.edit));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(r.error().code, ParquetErrc::Format);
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
