// Book-change side work: the heat sampler's set-up and column publication,
// pulled/stacked trackers, and uncrossed levels.
#include <gtest/gtest.h>

#include "engine/shard/heat.hpp"
#include "engine/shard/tests/fixture.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;
using test::event;

void snapshot(ShardState& s, int64_t t, int64_t mid) {
  shard_apply_event(s, event(1, K::SnapshotBegin, 0, t, 0, 0), 0);
  for (int k = 1; k <= 5; ++k) {
    shard_apply_event(s, event(1, K::BookLevel, 0, t, mid - k, 10, 0, core::kFlagSnapshot), 0);
    shard_apply_event(s, event(1, K::BookLevel, 1, t, mid + k, 10, 0, core::kFlagSnapshot), 0);
  }
  shard_apply_event(s, event(1, K::SnapshotEnd, 0, t, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch), 0);
}

TEST(HeatSampling, UnitFromTheMid) {
  EXPECT_EQ(heat_unit_for_mid(400'000, 1), 1'000u);  // x = 1,000
  EXPECT_EQ(heat_unit_for_mid(100, 1), 1u);
  EXPECT_EQ(heat_unit_for_mid(1'000'000, 1), 5'000u);  // x = 2,500
  EXPECT_EQ(heat_unit_for_mid(1'000'000, 0), 5'000u);  // divisor 0 acts as 1
  EXPECT_EQ(heat_unit_for_mid(1'000'000, 10), 500u);   // x = 250
}

TEST(HeatSampling, SetUpOnlyOnATrustedBookThenColumnsAdvanceWithTheClock) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  inst.heat = heat_handle_new(100'000'000, 64, 0, 1, 4096);
  shard_apply_event(s, event(1, K::BookLevel, 0, 1'000, 399'999, 5, 0, 1), 0);
  EXPECT_FALSE(inst.heat->set_up);  // no complete snapshot yet
  const int64_t t0 = 1'000'000'000'000;
  snapshot(s, t0, 400'000);
  ASSERT_TRUE(inst.heat->set_up);
  EXPECT_EQ(inst.heat->sampler.config.row_step, 1'000u);
  // The set-up closes a first column of the book as it stands at once, so a
  // quiet market still shows it; book changes until its end go into the next.
  EXPECT_EQ(inst.heat->columns, 1u);
  const uint64_t first_records = inst.heat->ring->write_pos.load();
  EXPECT_GT(first_records, 0u);
  EXPECT_EQ(inst.heat->sampler.next_boundary, t0 + 200'000'000);
  const uint64_t heat_stamps = inst.change_counts[7];
  // Events inside the column do not advance it; the first one at its end does, whatever its kind.
  shard_apply_event(s, event(1, K::BookLevel, 0, t0 + 10'000'000, 399'998, 7, 0, 1), 0);
  shard_apply_event(s, event(1, K::BookLevel, 0, t0 + 100'000'000, 399'997, 7, 0, 1), 0);
  EXPECT_EQ(inst.heat->columns, 1u);
  shard_apply_event(s, event(1, K::Trade, 1, t0 + 200'000'000, 400'001, 1, 1, 1), 0);
  EXPECT_EQ(inst.heat->columns, 2u);
  EXPECT_EQ(inst.change_counts[7], heat_stamps + 1);
  EXPECT_GT(inst.heat->ring->write_pos.load(), first_records);  // the finished column went out
}

// A feed reset clears both sides of the sampler and marks a gap, so the next
// column is complete, cleared and flagged as following missing data.
TEST(HeatSampling, AFeedResetClearsBothSidesAndMarksAGap) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  inst.heat = heat_handle_new(100'000'000, 64, 0, 1, 4096);
  const int64_t t0 = 1'000'000'000'000;
  snapshot(s, t0, 400'000);
  ASSERT_TRUE(inst.heat->set_up);
  const book::HeatSampler& h = inst.heat->sampler;
  EXPECT_EQ(h.gap, 0);
  shard_apply_event(s, event(1, K::FeedStatus, 0, t0 + 10'000'000, 0, 0, 11, 1), 0);
  EXPECT_EQ(h.cleared_sides, 2);
  EXPECT_EQ(h.gap, 1);
  std::vector<book::HeatRecord> out;
  book::HeatSampler copy = h;
  book::heat_advance_time(copy, copy.next_boundary, false, 0, inst.book.view(), out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].flags & (book::kHeatGap | book::kHeatCleared | book::kHeatFull),
            book::kHeatGap | book::kHeatCleared | book::kHeatFull);
}

// A later snapshot (a resync or the feed's checkpoint, with no clear before it)
// makes the next heat column complete at every resolution, as it is at a
// snapshot's end when the history replays a day.
TEST(HeatSampling, ASnapshotSeenMakesTheNextColumnComplete) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  inst.heat = heat_handle_new(100'000'000, 64, 0, 1, 4096);
  const int64_t t0 = 1'000'000'000'000;
  snapshot(s, t0, 400'000);
  ASSERT_TRUE(inst.heat->set_up);
  const book::HeatSampler& h = inst.heat->sampler;
  // A change in the next column ends the first one; then a snapshot begins
  // and ends in the column after it.
  const int64_t next = h.next_boundary;
  shard_apply_event(s, event(1, K::BookLevel, 0, next, 399'998, 7, 0, 1), 0);
  ASSERT_EQ(inst.heat->columns, 2u);
  ASSERT_EQ(h.force_full, 0);
  for (const bool with_snapshot : {false, true}) {
    book::HeatSampler copy = h;
    if (with_snapshot) {
      snapshot(s, next + 10'000'000, 400'000);
      EXPECT_EQ(h.force_full, 1);
      EXPECT_EQ(h.cleared_sides, 255);  // nothing cleared: only the snapshot makes it complete
      copy = h;
    }
    std::vector<book::HeatRecord> out;
    book::heat_advance_time(copy, copy.next_boundary, true, 400'000, inst.book.view(), out);
    ASSERT_FALSE(out.empty());
    int headers = 0;
    for (const book::HeatRecord& r : out)
      if ((r.tag & 3) == 0) {
        ++headers;
        EXPECT_EQ((r.flags & book::kHeatFull) != 0, with_snapshot) << with_snapshot << " " << int(r.tag);
      }
    EXPECT_EQ(headers, 4);  // one column of each resolution
  }
}

TEST(PulledStacked, TradesExplainedSizeCountsNeitherWay) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  PullStackTrack t;
  t.tracker = book::pullstack_new(1'000, 1'000, 64);
  inst.pullstacks.push_back(std::move(t));
  const int64_t t0 = 1'000'000'000'000;
  snapshot(s, t0, 1'000);
  const book::PullStack& ps = inst.pullstacks[0].tracker;
  // 4 trade at the best ask, then the level shows 6: the 4 are explained by the trade.
  shard_apply_event(s, event(1, K::Trade, 1, t0 + 1, 1'001, 4, 1, 1), 0);
  shard_apply_event(s, event(1, K::BookLevel, 1, t0 + 2, 1'001, 6, 0, 1), 0);
  EXPECT_FALSE(book::pullstack_slot_of(ps, 1, 1'001).has_value());
  // A level that grows without trades is stacked, one that shrinks is pulled.
  shard_apply_event(s, event(1, K::BookLevel, 0, t0 + 3, 999, 30, 0, 1), 0);
  shard_apply_event(s, event(1, K::BookLevel, 0, t0 + 4, 998, 4, 0, 1), 0);
  const int64_t bucket = book::pullstack_bucket(ps, t0 + 4);
  const auto up = book::pullstack_slot_of(ps, 0, 999), down = book::pullstack_slot_of(ps, 0, 998);
  ASSERT_TRUE(up && down);
  EXPECT_EQ(book::pullstack_level_sums(ps, *up, bucket), std::make_pair(int64_t{0}, int64_t{20}));
  EXPECT_EQ(book::pullstack_level_sums(ps, *down, bucket), std::make_pair(int64_t{6}, int64_t{0}));
}

// Levels the book drops because an insert crossed them were not pulled by
// anybody: the pulled/stacked trackers leave them out, and only the crossing
// level itself counts (as stacked).
TEST(PulledStacked, LevelsRemovedByUncrossingAreNotPulled) {
  std::vector<ShardInstrumentSpec> specs;
  ShardInstrumentSpec sp{test::instrument(1), {}};
  sp.config.book.uncross = true;
  specs.push_back(sp);
  auto made = shard_state_new(0, 1, specs, ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0));
  ASSERT_TRUE(made.has_value());
  ShardState s = std::move(*made);
  InstrumentState& inst = s.instruments[0];
  PullStackTrack t;
  t.tracker = book::pullstack_new(1'000, 1'000, 64);
  inst.pullstacks.push_back(std::move(t));
  const int64_t t0 = 1'000'000'000'000;
  snapshot(s, t0, 1'000);  // bids 999..995, asks 1001..1005, 10 each
  const book::PullStack& ps = inst.pullstacks[0].tracker;
  // A bid at 1002 crosses the asks at 1001 and 1002, which the book removes.
  shard_apply_event(s, event(1, K::BookLevel, 0, t0 + 1, 1'002, 5, 0, 1), 0);
  ASSERT_EQ(inst.book.best_price(1), std::optional<int64_t>(1'003));
  EXPECT_FALSE(book::pullstack_slot_of(ps, 1, 1'001).has_value());
  EXPECT_FALSE(book::pullstack_slot_of(ps, 1, 1'002).has_value());
  const auto bid = book::pullstack_slot_of(ps, 0, 1'002);
  ASSERT_TRUE(bid);
  EXPECT_EQ(book::pullstack_level_sums(ps, *bid, book::pullstack_bucket(ps, t0 + 1)),
            std::make_pair(int64_t{0}, int64_t{5}));
}

}  // namespace
}  // namespace qx::engine
