// The pool of large column blocks: a block given back serves the next take of its
// size, what it held before never shows through a read, and the pool stays bounded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "parquet/blocks.hpp"
#include "parquet/reader.hpp"
#include "parquet/schema.hpp"
#include "parquet/writer.hpp"

namespace qx::parquet {
namespace {

// Rows enough for every fixed column to take pool blocks (4-byte values: 4.5 MB).
constexpr size_t kRows = 1'179'648;

std::string file_of(uint64_t seed) {
  const auto m = *parse_message("message t { OPTIONAL DOUBLE v; REQUIRED INT32 s; REQUIRED INT64 n; }");
  std::vector<ColumnInput> cols(3);
  std::vector<double> v(kRows);
  std::vector<uint8_t> nulls(kRows);
  std::vector<int32_t> s(kRows);
  std::vector<int64_t> n(kRows);
  for (size_t i = 0; i < kRows; ++i) {
    v[i] = double(i) * 0.25 + double(seed);
    nulls[i] = (i + seed) % 7 == 0;
    s[i] = int32_t(i * 3 + seed);
    n[i] = int64_t(i) * 1'000'003 - int64_t(seed);
  }
  cols[0].values = v;
  cols[0].nulls = nulls;
  cols[1].values = s;
  cols[2].values = n;
  WriteOptions o;
  o.created_by = "test";
  o.row_group_rows = kRows / 3;
  return *write_parquet_bytes(m, cols, o);
}

struct Read {
  ColumnValues v, s, n;
};

Read read_all(const std::string& bytes) {
  auto r = ParquetReader::from_bytes(bytes);
  EXPECT_TRUE(r);
  Read out;
  out.v.type = PhysicalType::Double;
  out.v.fill_nulls = true;
  out.v.null_fill = 0x7FF8'0000'0000'0001ull;
  out.s.type = PhysicalType::Int32;
  out.n.type = PhysicalType::Int64;
  ColumnValues* cols[3] = {&out.v, &out.s, &out.n};
  for (ColumnValues* c : cols) c->reserve(kRows);
  for (size_t g = 0; g < r->num_row_groups(); ++g)
    for (size_t c = 0; c < 3; ++c) EXPECT_TRUE(r->read_chunk(g, c, *cols[c]));
  return out;
}

void expect_file(const Read& got, uint64_t seed) {
  ASSERT_EQ(got.v.f64.size(), kRows);
  ASSERT_EQ(got.s.i32.size(), kRows);
  ASSERT_EQ(got.n.i64.size(), kRows);
  size_t bad = 0;
  for (size_t i = 0; i < kRows; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &got.v.f64[i], 8);
    const bool null_ok =
        (i + seed) % 7 == 0 ? bits == 0x7FF8'0000'0000'0001ull : got.v.f64[i] == double(i) * 0.25 + double(seed);
    bad += !null_ok || got.s.i32[i] != int32_t(i * 3 + seed) || got.n.i64[i] != int64_t(i) * 1'000'003 - int64_t(seed);
  }
  EXPECT_EQ(bad, 0u) << "seed " << seed;
}

TEST(LargeBlocks, AReadAgainReusesBlocksAndShowsNothingOfTheLastRead) {
  large_block_trim();
  const std::string a = file_of(1), b = file_of(5);
  const size_t reused0 = large_block_stats().reused;
  expect_file(read_all(a), 1);
  const LargeBlockStats kept = large_block_stats();
  EXPECT_GE(kept.kept_blocks, 3u);  // the three columns' arrays, given back
  // the same sizes again: served from the kept blocks, which still hold file a's values
  expect_file(read_all(b), 5);
  EXPECT_GE(large_block_stats().reused - reused0, 3u);
  expect_file(read_all(a), 1);
}

TEST(LargeBlocks, TakesOfOtherSizesGetTheirOwnBlocksAndTheRestAreBounded) {
  large_block_trim();
  void* p = large_block_take(kLargeBlockBytes);
  std::memset(p, 0xAB, kLargeBlockBytes);
  large_block_give(p, kLargeBlockBytes);
  EXPECT_EQ(large_block_stats().kept_blocks, 1u);
  // a bigger block is not served by a smaller one
  void* q = large_block_take(kLargeBlockBytes * 3);
  EXPECT_NE(q, p);
  std::memset(q, 0xCD, kLargeBlockBytes * 3);
  EXPECT_EQ(large_block_stats().kept_blocks, 1u);
  large_block_give(q, kLargeBlockBytes * 3);
  // a size a little below a kept one rounds to the same mapping
  void* r = large_block_take(kLargeBlockBytes * 3 - 1000);
  EXPECT_EQ(r, q);
  large_block_give(r, kLargeBlockBytes * 3 - 1000);
  // giving back far more than the bound keeps no more than the bound
  std::vector<void*> many;
  for (int i = 0; i < 40; ++i) many.push_back(large_block_take(size_t(128) << 20));
  for (void* m : many) large_block_give(m, size_t(128) << 20);
  EXPECT_LE(large_block_stats().kept_bytes, size_t(2) << 30);
  large_block_trim();
  EXPECT_EQ(large_block_stats().kept_blocks, 0u);
  EXPECT_EQ(large_block_stats().kept_bytes, 0u);
}

}  // namespace
}  // namespace qx::parquet
