// Calls on a shard state held without threads: safety limits and the
// instrument digest by slot.
#include "engine/cmd/core_calls.hpp"

#include <gtest/gtest.h>

#include "../../shard/tests/fixture.hpp"
#include "engine/cmd/stream_readers.hpp"
#include "oms/pnl.hpp"

namespace qx::engine {
namespace {

TEST(CoreCalls, SafetyLimitsArePublishedUsedAndPostedWithTheShardsTime) {
  ShardState s = test::make_shard(1, 2);
  auto ring = std::make_shared<StreamRing>(256);
  stream_ring_install(s, ring);
  // Without a reader nothing is posted, but both copies of the limits change.
  core_set_safety_limits(s, SafetyLimits{10, 20, 30, 4'294'967'295u});
  EXPECT_EQ(ring->write_pos.load(), 0u);
  const oms::AccountLimits published = oms::shared_read_limits(*s.oms.shared);
  EXPECT_EQ(published.max_position, 10);
  EXPECT_EQ(published.max_order_qty, 20);
  EXPECT_EQ(published.max_daily_loss, 30);
  EXPECT_EQ(published.lockout_minutes, 4'294'967'295);
  EXPECT_EQ(s.oms.limits.max_order_qty, 20);
  EXPECT_EQ(s.oms.limits.lockout_minutes, 4'294'967'295);

  ASSERT_TRUE(stream_reader_register(s, 1, ReaderOptions{2, 0, 0, 0, 0}, nullptr, {2}));
  core::StreamReader reader(ring, s.stream_pos);
  s.loop_time = 1'234'567;
  core_set_safety_limits(s, SafetyLimits{1, 2, 3, 4});
  core::StreamRecord r;
  ASSERT_EQ(reader.read_next(r).status, spsc::BroadcastStatus::Record);
  EXPECT_EQ(r.kind, 17);
  EXPECT_EQ(r.instrument, 2u);
  EXPECT_EQ(r.word1, 1'234'567);  // the shard's time, not the wall clock
  EXPECT_EQ(record_word(r, 2), kPositionReasonLimits);
  EXPECT_NE(reader.read_next(r).status, spsc::BroadcastStatus::Record);
  EXPECT_EQ(oms::shared_read_limits(*s.oms.shared).lockout_minutes, 4);
}

void trade(ShardState& s, uint32_t id, int64_t t, int64_t price) {
  using K = core::MarketEventKind;
  shard_apply_event(s, test::event(id, K::Trade, 0, t, price, 2, 0, core::kFlagEndOfBatch), 0);
}

TEST(CoreCalls, DigestBySlot) {
  ShardState a = test::make_shard(1, 3), b = test::make_shard(1, 3);
  for (ShardState* s : {&a, &b})
    for (const auto& e : test::market_day(2, 7, 300, 8)) shard_apply_event(*s, e, 0);
  EXPECT_EQ(core_instrument_digest_by_slot(a, 0), std::nullopt);  // ids start at 1: slot 0 is empty
  EXPECT_EQ(core_instrument_digest_by_slot(a, 4), std::nullopt);  // beyond the table
  EXPECT_EQ(core_instrument_digest_by_slot(a, 1'000'000), std::nullopt);
  const auto da = core_instrument_digest_by_slot(a, 2);
  ASSERT_TRUE(da.has_value());
  EXPECT_EQ(da, core_instrument_digest_by_slot(b, 2));  // the same events, the same state
  EXPECT_EQ(*da, instrument_state_digest(a.instruments[1]));
  EXPECT_NE(da, core_instrument_digest_by_slot(a, 1));
  trade(b, 2, 1'700'000'900'000'000'000, 100'000);
  EXPECT_NE(da, core_instrument_digest_by_slot(b, 2));  // one trade more
}

}  // namespace
}  // namespace qx::engine
