// Fixed-width chunks read straight from the file into their columns against the same
// chunks read the general way, over our writer's files and every damage of a small one.
#include <gtest/gtest.h>

#include <random>

#include "parquet/schema.hpp"
#include "parquet/tests/both_ways.hpp"
#include "parquet/tests/footer_edit.hpp"
#include "parquet/writer.hpp"

namespace qx::parquet {
namespace {

std::string required_file(size_t rows, uint64_t group) {
  const auto m = *parse_message(
      "message t { REQUIRED INT64 a; REQUIRED INT32 b; REQUIRED DOUBLE c; OPTIONAL INT64 d; REQUIRED BINARY k (UTF8); "
      "}");
  std::vector<ColumnInput> cols(5);
  std::vector<int64_t> a(rows), d(rows);
  std::vector<int32_t> b(rows);
  std::vector<double> c(rows);
  std::vector<uint8_t> nulls(rows);
  std::vector<std::string> k(rows);
  for (size_t i = 0; i < rows; ++i) {
    a[i] = int64_t(i) * -77'777'777'777;
    b[i] = int32_t(i * 31) - 5;
    c[i] = double(i) / 7;
    d[i] = int64_t(i);
    nulls[i] = i % 3 == 0;
    k[i] = "k" + std::to_string(i % 5);
  }
  cols[0].values = a;
  cols[1].values = b;
  cols[2].values = c;
  cols[3].values = d;
  cols[3].nulls = nulls;
  cols[4].values = k;
  WriteOptions o;
  o.created_by = "test";
  o.row_group_rows = group;
  return *write_parquet_bytes(m, cols, o);
}

TEST(ParquetDirect, OurFilesReadStraightIntoColumnsAsTheGeneralWayReadsThem) {
  const struct {
    size_t rows;
    uint64_t group;
  } cases[] = {{0, 16}, {1, 16}, {7, 1}, {40, 16}, {300, 128}, {5000, 4096}};
  for (const auto& c : cases)
    EXPECT_EQ(read_both_ways_mismatch(required_file(c.rows, c.group)), "") << c.rows << " rows, groups of " << c.group;
}

TEST(ParquetDirect, DamagedFilesAreRefusedAsTheGeneralWayRefusesThem) {
  const std::string good = required_file(24, 10);
  for (size_t n = 0; n < good.size(); ++n) {
    const std::string cut = good.substr(0, n) + good.substr(good.size() - std::min<size_t>(8, good.size() - n));
    ASSERT_EQ(read_both_ways_mismatch(cut), "") << "cut at " << n;
  }
  // every byte of the file changed to a few values that matter to page headers
  for (size_t at = 0; at < good.size(); ++at)
    for (const uint8_t to : {0x00, 0x01, 0x15, 0x7F, 0x80, 0xFF}) {
      std::string b = good;
      b[at] = char(uint8_t(b[at]) ^ to);
      if (b == good) continue;
      ASSERT_EQ(read_both_ways_mismatch(b), "") << "byte " << at << " xor " << int(to);
    }
}

// One INT64 column in two row groups, its first group's chunk stretched over both
// groups' pages: a chunk of two pages, as outside writers make them.
std::string two_page_chunk() {
  const auto m = *parse_message("message t { REQUIRED INT64 a; }");
  std::vector<ColumnInput> cols(1);
  std::vector<int64_t> a(20);
  for (size_t i = 0; i < a.size(); ++i) a[i] = int64_t(i) * 1'000'000'007 - 3;
  cols[0].values = a;
  WriteOptions o;
  o.created_by = "test";
  o.row_group_rows = 10;
  const std::string file = *write_parquet_bytes(m, cols, o);
  auto r = ParquetReader::from_bytes(file);
  EXPECT_TRUE(r);
  const ColumnChunk &c0 = r->metadata().row_groups[0].columns[0], &c1 = r->metadata().row_groups[1].columns[0];
  EXPECT_EQ(c0.data_page_offset + c0.total_compressed_size, c1.data_page_offset);
  std::string out = test::edit_footer(file, {{4, 0, 3}, 20});
  out = test::edit_footer(out, {{3}, 30});
  out = test::edit_footer(out, {{4, 0, 1, 0, 3, 5}, 20});
  return test::edit_footer(out, {{4, 0, 1, 0, 3, 7}, c0.total_compressed_size + c1.total_compressed_size});
}

TEST(ParquetDirect, AChunkOfSeveralPagesAndItsDamageReadAsTheGeneralWayReadsThem) {
  const std::string good = two_page_chunk();
  {
    auto r = ParquetReader::from_bytes(good);
    ASSERT_TRUE(r) << r.error().text;
    ColumnValues v;
    v.type = PhysicalType::Int64;
    ASSERT_TRUE(r->read_chunk(0, 0, v));
    ASSERT_EQ(v.entries, 20u);
    EXPECT_EQ(v.i64[19], 19 * 1'000'000'007LL - 3);
  }
  EXPECT_EQ(read_both_ways_mismatch(good), "");
  // a damaged second page fails after the first page's values went into the column
  for (size_t at = 0; at < good.size(); ++at)
    for (const uint8_t to : {0x01, 0x15, 0x80, 0xFF}) {
      std::string b = good;
      b[at] = char(uint8_t(b[at]) ^ to);
      ASSERT_EQ(read_both_ways_mismatch(b), "") << "byte " << at << " xor " << int(to);
    }
}

// A damaged file (found by fuzzing) whose delta-encoded text page ends early: the texts
// appended before the failure point at bytes the column keeps (ASan watches).
TEST(ParquetDirect, ATextPageThatEndsEarlyLeavesNoTextPointingAtFreedBytes) {
  const std::string hex =
      "5041523115061518151c5c156415001564150a15041500000064010a2480010432000600000000150615da0115a4015c1564"
      "15001564150e15041500000064016b448001043b000102020000165565551556556101052401000000800104340401011a10"
      "afc05231950d05011a2c783031323334353637383931190b0032190b0033190b2834303115641500408a01001504194c4804"
      "726f6f741506001504250218016100150c2502180174250000150a2502180166001664191c193c26081c150419150a191801"
      "61150216641642164626080000264e1c150c19150e191801741502166416880216d201264e000026a0021c150a1915121918"
      "01661502166416d20616820326a0020000169c091664369a05002809687970617271756574193c1c00001c00001c0000009b"
      "00000050415231";
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  auto r = ParquetReader::from_bytes(bytes);
  ASSERT_TRUE(r) << r.error().text;
  size_t failed = 0, touched = 0;
  for (size_t g = 0; g < r->num_row_groups(); ++g)
    for (size_t c = 0; c < r->num_columns(); ++c) {
      ColumnValues v;
      v.type = *r->column(c).type;
      failed += !r->read_chunk(g, c, v);
      for (std::string_view t : v.bytes)
        for (char ch : t) touched += uint8_t(ch) != 0;
    }
  EXPECT_GT(failed, 0u);
  EXPECT_GT(touched, 0u);
  EXPECT_EQ(read_both_ways_mismatch(bytes), "");
}

}  // namespace
}  // namespace qx::parquet
