#include "app/trading/column_fit.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qx::app {
namespace {

// An orders table: Symbol, Side, Type, Size, Filled, Price, State, each 60 wide with 10 between.
TEST(ColumnFit, NarrowTablesDropTheLeastImportantColumnsFirst) {
  const std::vector<float> need(7, 60.0f);
  const std::vector<uint8_t> rank = {0, 1, 5, 2, 6, 3, 4};
  struct Case {
    float avail;
    std::vector<uint32_t> kept;
  };
  const Case cases[] = {
      {480, {0, 1, 2, 3, 4, 5, 6}},  // exactly 7 x 60 + 6 x 10
      {479.9f, {0, 1, 2, 3, 5, 6}},  // Filled goes first
      {410, {0, 1, 2, 3, 5, 6}},
      {409, {0, 1, 3, 5, 6}},  // then Type
      {340, {0, 1, 3, 5, 6}},
      {339, {0, 1, 3, 5}},  // then State
      {200, {0, 1, 3}},
      {130, {0, 1}},
      {129, {0}},
      {10, {0}},  // the first column stays, to be cut
      {-5, {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_columns(need, rank, c.avail, 10), c.kept) << c.avail;
}

TEST(ColumnFit, WidthsAndTiesDecideWhatFits) {
  // A wide first column and equal ranks: the rightmost of the least important goes first.
  const std::vector<float> need = {200, 40, 40, 40};
  const std::vector<uint8_t> rank = {0, 1, 1, 1};
  EXPECT_EQ(fit_columns(need, rank, 320, 0), (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(fit_columns(need, rank, 319, 0), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(fit_columns(need, rank, 240, 0), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(fit_columns(need, rank, 239, 0), (std::vector<uint32_t>{0}));
  // The most important column need not be the first one.
  const std::vector<uint8_t> last_first = {3, 2, 1, 0};
  EXPECT_EQ(fit_columns(need, last_first, 100, 0), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(fit_columns(need, last_first, 10, 0), (std::vector<uint32_t>{3}));
  // A width that is not a number keeps only the most important column.
  EXPECT_EQ(fit_columns(need, rank, std::numeric_limits<float>::quiet_NaN(), 0), (std::vector<uint32_t>{0}));
  EXPECT_TRUE(fit_columns({}, {}, 100, 4).empty());
}

}  // namespace
}  // namespace qx::app
