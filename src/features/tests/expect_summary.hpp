#pragma once
// Field-by-field comparison of two footprint summaries, for tests that check
// one way of computing a summary against another.
#include <gtest/gtest.h>

#include <string>

#include "features/stacked.hpp"

namespace qx::features {

inline void expect_same_summary(const FootprintSummary& a, const FootprintSummary& b, const std::string& where) {
  ASSERT_EQ(a.has_poc, b.has_poc) << where;
  if (a.has_poc) {
    EXPECT_EQ(a.poc_price, b.poc_price) << where;
    EXPECT_EQ(a.poc_volume, b.poc_volume) << where;
  }
  EXPECT_EQ(a.imbalances_buy, b.imbalances_buy) << where;
  EXPECT_EQ(a.imbalances_sell, b.imbalances_sell) << where;
  EXPECT_EQ(a.runs_buy, b.runs_buy) << where;
  EXPECT_EQ(a.runs_sell, b.runs_sell) << where;
  EXPECT_EQ(a.flags, b.flags) << where;
}

}  // namespace qx::features
