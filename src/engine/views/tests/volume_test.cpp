// Volume-profile views over the sessions an instrument keeps.
#include "engine/views/volume.hpp"

#include <gtest/gtest.h>

namespace qx::engine {
namespace {

constexpr int64_t kDay = 86'400'000'000'000;

TEST(VolumeProfileView, SessionOrSessionsBack) {
  VolumeAggregate agg(core::SessionSpec{});  // whole UTC days
  agg.keep(3);
  agg.on_session_trade(10, 100, 5, 1);         // day 0
  agg.on_session_trade(kDay + 10, 101, 2, 2);  // day 1
  agg.on_session_trade(kDay + 20, 102, 3, 1);
  agg.on_session_trade(kDay + 30, 103, 9, 1);
  agg.on_session_trade(kDay + 40, 3'000'000, 1, 1);  // far from the rest
  ASSERT_EQ(agg.held(), 2u);

  VolumeProfileNeed need;
  need.column.scope = ProfileScope::Session;
  need.ticks_per_row = 2;
  VolumeState st;
  VolumeProfileSnapshot out;
  volume_profile_build(st, &agg, need, 4, out);
  const ProfileColumn& c = out.column;
  ASSERT_EQ(c.rows.size(), 3u);  // 100..101, 102..103, and the far price
  EXPECT_EQ(c.rows[0].price, 100);
  EXPECT_EQ(c.rows[0].cell.sell_volume, 2);
  EXPECT_EQ(c.rows[1].price, 102);
  EXPECT_EQ(c.rows[1].cell.buy_volume, 12);
  EXPECT_EQ(c.rows[2].price, 3'000'000);
  EXPECT_EQ(c.poc.price, 102);
  EXPECT_EQ(c.totals.buy_volume, 13);
  EXPECT_EQ(c.lowest_price, 100);
  EXPECT_EQ(c.highest_price, 3'000'000);
  EXPECT_EQ(c.sessions, 1);
  EXPECT_EQ(c.has_value_area, 1u);
  EXPECT_EQ(out.header.flags & kHeaderPartial, 0);

  need.column.scope = ProfileScope::SessionsBack;
  need.column.count = 3;  // three asked, two held
  volume_profile_build(st, &agg, need, 4, out);
  EXPECT_EQ(out.column.sessions, 2);
  EXPECT_EQ(out.column.rows[0].cell.buy_volume, 5);  // day 0's trade joins row 100
  EXPECT_EQ(out.column.totals.buy_volume, 18);
  EXPECT_EQ(out.header.flags & kHeaderPartial, kHeaderPartial);

  volume_profile_build(st, nullptr, need, 4, out);
  EXPECT_TRUE(out.column.rows.empty());
  EXPECT_EQ(out.column.poc.present, 0u);
  EXPECT_EQ(out.column.highest_price, -1);
}

}  // namespace
}  // namespace qx::engine
