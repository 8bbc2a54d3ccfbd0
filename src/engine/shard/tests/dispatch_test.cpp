// Core dispatch of single events: re-snapshot skip, duplicate trades, the
// tick rule, gaps and feed status, stream records, cost buckets and the shard
// configuration checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <tuple>

#include "engine/shard/tests/fixture.hpp"
#include "engine/views/shard_views.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;
using test::event;

void apply_all(ShardState& s, const std::vector<core::MarketEvent>& evs, uint32_t ring = 0) {
  for (const auto& e : evs) shard_apply_event(s, e, ring);
}

std::vector<core::MarketEvent> snapshot(uint32_t slot, int64_t t, int64_t mid) {
  std::vector<core::MarketEvent> v;
  v.push_back(event(slot, K::SnapshotBegin, 0, t, 0, 0));
  for (int k = 1; k <= 3; ++k) {
    v.push_back(event(slot, K::BookLevel, 0, t, mid - k, 10, 0, core::kFlagSnapshot));
    v.push_back(event(slot, K::BookLevel, 1, t, mid + k, 10, 0, core::kFlagSnapshot));
  }
  v.push_back(event(slot, K::SnapshotEnd, 0, t, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch));
  return v;
}

TEST(ShardConfig, RefusesMoreFeedsThanARingIndexNamesAndUnfedInstruments) {
  auto s = shard_state_new(0, 257, {}, ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(shard_error_text(s.error().first, s.error().second),
            "a shard reads at most 256 feeds (got 257); spread the feeds over more shards");
  EXPECT_TRUE(shard_state_new(0, 256, {}, ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0)).has_value());
  ShardInstrumentSpec sp{test::instrument(7), {}};
  sp.config.ring_index = 2;
  auto t = shard_state_new(0, 2, {sp}, ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0));
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(shard_error_text(t.error().first, t.error().second), "instrument (7) is not covered by any feed");
  EXPECT_TRUE(shard_state_new(0, 64, {}, ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0)).has_value());
}

// Rings 63 and above share the last batch bit: it stays set while any of them
// is inside a batch (a view of ring 70 never sees half of ring 70's batch when
// ring 63 ends its own) and leaves the bit of ring 6 alone.
TEST(ShardBatches, RingsFromSixtyThreeUpShareTheLastBit) {
  ShardState s = test::make_shard(71, 71);
  using K = core::MarketEventKind;
  struct Step {
    uint32_t slot, ring;
    uint8_t flags;
    uint64_t mask_after;
  };
  const uint64_t last = uint64_t{1} << 63;
  const uint8_t end = core::kFlagEndOfBatch;
  const Step steps[] = {
      {71, 70, 0, last},                     // ring 70 opens its batch
      {64, 63, end, last},                   // a whole batch on ring 63: ring 70 is still inside its own
      {64, 63, 0, last},                     // ring 63 opens one too
      {71, 70, end, last},                   // ring 70 ends; ring 63 is still inside
      {64, 63, end, 0},                      // the last of them ends: the bit clears
      {71, 70, 0, last},                     // open again
      {7, 6, 0, last | (uint64_t{1} << 6)},  // ring 6 keeps its own bit
      {71, 70, end, uint64_t{1} << 6},
      {7, 6, end, 0},
      {64, 63, end, 0},  // an end mark with no batch open changes nothing
  };
  for (const Step& st : steps) {
    shard_apply_event(s, test::event(st.slot, K::Trade, 1, 1'000, 100, 1, 0, st.flags), st.ring);
    EXPECT_EQ(s.open_batch_mask, st.mask_after) << "ring " << st.ring;
  }
  EXPECT_EQ(s.feeds[70].event_count, 4u);
  EXPECT_EQ(s.stats->unknown_slot_events, 0u);
}

TEST(ShardStats, CostBuckets) {
  const std::pair<uint64_t, size_t> cases[] = {{0, 0},      {63, 63},       {64, 64},         {100, 73},
                                               {1000, 127}, {1000000, 286}, {UINT64_MAX, 991}};
  for (auto [v, b] : cases) EXPECT_EQ(cost_bucket(v), b) << v;
}

TEST(ShardThread, PinningSpinAndParkRules) {
  ShardThreadOptions o;
  EXPECT_EQ(shard_pin_processor(o, 0, 8), 2u);  // feed 0
  EXPECT_EQ(shard_pin_processor(o, 2, 8), 6u);  // shard 0 after two feeds
  EXPECT_FALSE(shard_pin_processor(o, 3, 8));   // would need processor 8
  o.processors = {4, 6};
  EXPECT_FALSE(shard_pin_processor(o, 2, 16));  // beyond the list
  o.processors = {64};
  o.hard_affinity = 1;
  EXPECT_FALSE(shard_pin_processor(o, 0, 128));
  EXPECT_EQ(shard_spin_count(107'374'183), UINT32_MAX);
  EXPECT_EQ(shard_spin_count(10), 400u);
  EXPECT_EQ(shard_park_timeout(0).count(), 1'000'000);
  EXPECT_EQ(shard_park_timeout(999'999).count(), 1'000'000);
  EXPECT_EQ(shard_park_timeout(2'500'000'000).count(), 2'500'000'000);
}

TEST(CoreDispatch, ResnapshotOfAValidBookIsSkipped) {
  ShardState s = test::make_shard(1, 1);
  apply_all(s, snapshot(1, 1'000, 500));
  InstrumentState& inst = s.instruments[0];
  ASSERT_TRUE(inst.book_valid);
  // A clear with id -1, a new snapshot at other prices, an end with id -1: ignored.
  std::vector<core::MarketEvent> again;
  again.push_back(event(1, K::ClearBook, 2, 2'000, 0, 0, UINT64_MAX));
  for (auto e : snapshot(1, 2'000, 900)) {
    if (e.kind() == K::SnapshotEnd) e.id = UINT64_MAX;
    again.push_back(e);
  }
  apply_all(s, again);
  EXPECT_EQ(inst.book.best_bid()->first, 499);
  EXPECT_FALSE(inst.resnapshot_skip);
  // Any other event ends the skip and is applied.
  apply_all(s, {event(1, K::ClearBook, 2, 3'000, 0, 0, UINT64_MAX, core::kFlagEndOfBatch)});
  EXPECT_TRUE(inst.resnapshot_skip);
  apply_all(s, {event(1, K::BookLevel, 0, 3'000, 498, 5, 0, core::kFlagEndOfBatch)});
  EXPECT_FALSE(inst.resnapshot_skip);
  EXPECT_EQ(inst.book.size_at(0, 498), 5);
}

TEST(CoreDispatch, TradesDuplicatesAndTickRule) {
  ShardState s = test::make_shard(1, 1);
  apply_all(s, snapshot(1, 1'000, 500));
  InstrumentState& inst = s.instruments[0];
  const uint64_t trades0 = inst.change_counts[0];
  // No side: at the best ask a buyer, at the best bid a seller, between by tick.
  apply_all(s, {event(1, K::Trade, 0, 2'000, 501, 2, 10, 1)});
  EXPECT_EQ(inst.last_trade_side, 1);
  apply_all(s, {event(1, K::Trade, 0, 2'001, 499, 2, 11, 1)});
  EXPECT_EQ(inst.last_trade_side, 2);
  apply_all(s, {event(1, K::Trade, 0, 2'002, 500, 2, 12, 1)});
  EXPECT_EQ(inst.last_trade_side, 1);  // above the previous trade
  // The same trade id and fields again: dropped; with id 0 both count.
  apply_all(s, {event(1, K::Trade, 1, 2'003, 500, 3, 13, 1), event(1, K::Trade, 1, 2'003, 500, 3, 13, 1)});
  apply_all(s, {event(1, K::Trade, 1, 2'004, 500, 3, 0, 1), event(1, K::Trade, 1, 2'004, 500, 3, 0, 1)});
  EXPECT_EQ(inst.change_counts[0] - trades0, 6u);
  // Quantity 0: rejected, changes nothing of the flow.
  const uint64_t rejected = s.stats->rejected_events;
  apply_all(s, {event(1, K::Trade, 1, 2'005, 500, 0, 14, 1)});
  EXPECT_EQ(s.stats->rejected_events, rejected + 1);
  EXPECT_EQ(inst.change_counts[0] - trades0, 6u);
  EXPECT_EQ(inst.flow.tape.row_count, 6u);
}

// Consecutive trades of one aggressor form an order; one that took two or more
// prices is a sweep. The book view lists the open sweep first, then the closed
// ones newest first, 32 at most; orders of one price are never listed.
TEST(CoreDispatch, SweepsReachTheBookViewOpenFirstThenNewest) {
  ShardState s = test::make_shard(1, 1);
  apply_all(s, snapshot(1, 1'000, 500));
  PanelDataNeed need = test::view_need(NeedKind::Dom);
  need.dom.rows = 40;
  auto reader = view_subscribe(s, need, 1, nullptr);
  ASSERT_TRUE(reader.has_value()) << reader.error().text;
  struct Order {
    uint8_t side;
    int64_t first, last;  // prices, one tick apart each trade
  };
  // What the view must list, written down as the orders are applied.
  std::vector<Order> closed;
  uint64_t id = 1;
  int64_t t = 2'000;
  // Each order's trades arrive in one batch (a view publishes only between batches).
  const auto apply = [&](const Order& o) {
    const int64_t step = o.last >= o.first ? 1 : -1;
    for (int64_t p = o.first;; p += step) {
      const bool last = p == o.last;
      apply_all(s, {event(1, K::Trade, o.side, t += 10, p, 1, id++, last ? core::kFlagEndOfBatch : 0)});
      if (last) break;
    }
  };
  int64_t now = 0;  // the loop's clock: a second on at each look, past any least period between publishes
  const auto listed = [&] {
    shard_schedule_views(s, true, now += 1'000'000'000);
    reader->refresh();
    const auto& d = std::get<DomSnapshot>(reader->front().content);
    std::vector<std::tuple<uint8_t, int64_t, int64_t, uint16_t>> out;
    for (const flow::FlowGroup& g : d.sweeps) out.emplace_back(g.side, g.first_price, g.last_price, g.prices);
    return out;
  };
  const auto want = [&](const std::optional<Order>& open) {
    std::vector<std::tuple<uint8_t, int64_t, int64_t, uint16_t>> out;
    const auto add = [&](const Order& o) {
      out.emplace_back(o.side, o.first, o.last, static_cast<uint16_t>(std::abs(o.last - o.first) + 1));
    };
    if (open) add(*open);
    for (auto it = closed.rbegin(); it != closed.rend() && out.size() < 32; ++it) add(*it);
    return out;
  };

  // A buy over 500..503, closed by a lone sell (one price: no sweep), which a
  // sell over 499..497 closes in turn; that one stays open.
  apply({1, 500, 503});
  EXPECT_EQ(listed(), want(Order{1, 500, 503})) << "an open sweep is listed";
  apply({2, 498, 498});
  closed.push_back({1, 500, 503});
  apply({2, 499, 497});
  EXPECT_EQ(listed(), want(Order{2, 499, 497}));
  // A price turning back ends the order: buys up 500..501 then one at 500 start anew.
  apply({1, 500, 501});
  closed.push_back({2, 499, 497});
  apply({1, 500, 500});
  closed.push_back({1, 500, 501});
  EXPECT_EQ(listed(), want(std::nullopt));
  // Forty more sweeps, each closed by the next order's other side: 32 listed.
  for (int k = 0; k < 40; ++k) {
    const Order o = k % 2 ? Order{2, 505, 503 - k % 3} : Order{1, 495, 497 + k % 3};
    apply(o);
    if (k > 0) closed.push_back(k % 2 ? Order{1, 495, 497 + (k - 1) % 3} : Order{2, 505, 503 - (k - 1) % 3});
  }
  const auto l = listed();
  EXPECT_EQ(l.size(), 32u);
  EXPECT_EQ(l, want(Order{2, 505, 503 - 39 % 3}));
}

TEST(CoreDispatch, GapsFeedStatusAndReset) {
  ShardState s = test::make_shard(1, 1);
  apply_all(s, snapshot(1, 1'000, 500));
  InstrumentState& inst = s.instruments[0];
  apply_all(s, {event(1, K::Gap, 1, 0, 0, 0, 5, 1)});
  EXPECT_EQ(inst.gap_count, 1);
  EXPECT_FALSE(inst.stale);
  apply_all(s, {event(1, K::Gap, 0, 0, 0, 0, 0, 1)});
  EXPECT_TRUE(inst.stale);
  const std::pair<uint64_t, uint8_t> codes[] = {{1, 2}, {2, 5}, {4, 3}, {5, 4}, {8, 6}, {9, 1}, {10, 7}};
  for (auto [code, state] : codes) {
    apply_all(s, {event(1, K::FeedStatus, 0, 0, 0, 0, code, 1)});
    EXPECT_EQ(inst.feed_state, state) << code;
  }
  const auto counts = inst.change_counts;
  apply_all(s, {event(1, K::FeedStatus, 0, 0, 0, 0, 11, 1)});
  for (int k = 0; k < kChangeCategoryCount; ++k) EXPECT_GT(inst.change_counts[k], counts[k]) << k;
  EXPECT_FALSE(inst.book.best_bid());
  EXPECT_EQ(inst.last_trade_side, 255);
  EXPECT_EQ(inst.session_end_ns, kUnset);
  EXPECT_TRUE(inst.stale);
  EXPECT_FALSE(inst.book_valid);
}

// An order book counts a no-op only where it answers with no change at all (an
// unknown order, a size below 1); an add naming no side changes nothing and is not
// one. The 101st no-op within one exchange-time second marks the book stale once.
TEST(CoreDispatch, OrderBookNoOpsAreItsRefusedOrderEvents) {
  ShardState s = test::make_shard(1, 1, book::kBookModeMbo);
  const int64_t t = 1'700'000'000'000'000'000;
  apply_all(s, {event(1, K::SnapshotBegin, 0, t, 0, 0), event(1, K::OrderAdd, 0, t, 499, 10, 1, core::kFlagSnapshot),
                event(1, K::OrderAdd, 1, t, 501, 10, 2, core::kFlagSnapshot),
                event(1, K::SnapshotEnd, 0, t, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch)});
  InstrumentState& inst = s.instruments[0];
  ASSERT_TRUE(inst.book_valid);
  ASSERT_FALSE(inst.stale);
  const struct {
    const char* what;
    core::MarketEvent ev;
    uint64_t noops;
  } cases[] = {
      {"add naming no side", event(1, K::OrderAdd, 2, t, 500, 5, 3, 1), 0},
      {"delete of an unknown order", event(1, K::OrderDelete, 0, t, 0, 0, 99, 1), 1},
      {"add of size 0", event(1, K::OrderAdd, 0, t, 498, 0, 4, 1), 1},
      {"modify of a resting order", event(1, K::OrderModify, 0, t, 499, 5, 1, 1), 0},
  };
  for (const auto& c : cases) {
    const uint64_t before = s.stats->mbo_noop_events;
    const uint64_t own = inst.noop_events;
    apply_all(s, {c.ev});
    EXPECT_EQ(s.stats->mbo_noop_events - before, c.noops) << c.what;
    EXPECT_EQ(inst.noop_events - own, c.noops) << c.what;
  }
  EXPECT_EQ(inst.book.size_at(0, 500) + inst.book.size_at(1, 500), 0) << "the add naming no side rests nowhere";
  const int64_t t2 = t + 1'000'000'000;
  for (int k = 0; k < 100; ++k) apply_all(s, {event(1, K::OrderDelete, 0, t2, 0, 0, 1'000 + k, 1)});
  EXPECT_FALSE(inst.stale);
  const uint64_t status = inst.change_counts[static_cast<int>(ChangeCategory::Status)];
  apply_all(s, {event(1, K::OrderDelete, 0, t2, 0, 0, 2'000, 1)});
  EXPECT_TRUE(inst.stale);
  EXPECT_EQ(inst.change_counts[static_cast<int>(ChangeCategory::Status)], status + 1);
  apply_all(s, {event(1, K::OrderDelete, 0, t2, 0, 0, 2'001, 1)});
  EXPECT_EQ(inst.change_counts[static_cast<int>(ChangeCategory::Status)], status + 1) << "marked once";
}

// The gap count and the cell epoch count on through the upper half of their
// 32 bits: the gap count stops at all ones, the epoch steps from there to 1.
TEST(CoreDispatch, GapCountAndCellEpochCountThroughTheUpperHalf) {
  ShardState s = test::make_shard(1, 1);
  apply_all(s, snapshot(1, 1'000, 500));
  InstrumentState& inst = s.instruments[0];
  const core::MarketEvent gap = event(1, K::Gap, 1, 0, 0, 0, 5, 1);
  const core::MarketEvent clear = event(1, K::ClearBook, 2, 2'000, 0, 0, 0, 1);
  inst.gap_count = INT32_MAX;
  inst.cell_epoch = INT32_MAX;
  apply_all(s, {gap, clear});
  EXPECT_EQ(inst.gap_count, INT32_MIN);
  EXPECT_EQ(inst.cell_epoch, INT32_MIN);
  inst.gap_count = -2;
  inst.cell_epoch = -2;
  apply_all(s, {gap, clear});
  EXPECT_EQ(inst.gap_count, -1);
  EXPECT_EQ(inst.cell_epoch, -1);
  apply_all(s, {gap, clear});
  EXPECT_EQ(inst.gap_count, -1);
  EXPECT_EQ(inst.cell_epoch, 1);
}

// A fresh start from the feed throws the session's trades away with the tape and
// the trade statistics; the session's signed volume starts over with them, also when
// the trades after it fall on the same trading day.
TEST(CoreDispatch, AResyncStartsTheSessionDeltaOver) {
  ShardState s = test::make_shard(1, 1);
  const int64_t day = 86'400'000'000'000;
  const int64_t t0 = 20'000 * day + 1'000;
  apply_all(s, snapshot(1, t0, 500));
  InstrumentState& inst = s.instruments[0];
  apply_all(s, {event(1, K::Trade, 1, t0 + 5, 501, 3, 1, 1), event(1, K::Trade, 2, t0 + 6, 499, 1, 2, 1)});
  ASSERT_EQ(inst.session_delta, 2);
  apply_all(s, {event(1, K::FeedStatus, 0, 0, 0, 0, 11, 1)});
  EXPECT_EQ(inst.session_delta, 0);
  apply_all(s, snapshot(1, t0 + 10, 500));
  apply_all(s, {event(1, K::Trade, 2, t0 + 20, 499, 5, 3, 1)});
  ASSERT_EQ(inst.session_day, 20'000);
  EXPECT_EQ(inst.session_delta, -5) << "only the trades after the fresh start";
}

TEST(CoreDispatch, SessionRollArchivesTheDayAndCountsGaps) {
  ShardState s = test::make_shard(1, 1);
  const int64_t day = 86'400'000'000'000;
  const int64_t t0 = 20'000 * day + 1'000;
  apply_all(s, snapshot(1, t0, 500));
  InstrumentState& inst = s.instruments[0];
  EXPECT_EQ(inst.session_day, 20'000);
  apply_all(s, {event(1, K::Gap, 1, 0, 0, 0, 5, 1), event(1, K::Trade, 1, t0 + 5, 501, 1, 1, 1)});
  EXPECT_EQ(inst.session_rolls, 0u);
  EXPECT_EQ(inst.flow.cum_delta, 1);
  const flow::SpeedBucket& b0 = inst.flow.speed.buckets[inst.flow.speed.index];
  EXPECT_EQ((std::vector<int64_t>{b0.number, b0.trades, b0.qty}), (std::vector<int64_t>{(t0 + 5) / 100'000'000, 1, 1}));
  apply_all(s, {event(1, K::Trade, 1, t0 + day, 501, 1, 2, 1)});
  EXPECT_EQ(inst.session_day, 20'001);
  EXPECT_EQ(inst.flow.cum_delta, 2);  // the order-flow running delta is not a session's
  EXPECT_EQ(inst.session_rolls, 1u);
  EXPECT_EQ(inst.prev_gap_count, 1);
  EXPECT_EQ(inst.gap_count, 0);
  EXPECT_EQ(inst.flow.tape_prev.row_count, 1u);
  EXPECT_EQ(inst.flow.tape.row_count, 1u);
}

// Reads every record published so far.
std::vector<core::StreamRecord> read_all(core::StreamReader& r) {
  std::vector<core::StreamRecord> out;
  core::StreamRecord rec;
  while (r.read_next(rec).status == spsc::BroadcastStatus::Record) out.push_back(rec);
  return out;
}

// A stream ring installed on the shard with one registered reader, and
// instrument 1 streaming the given record families.
core::StreamReader stream_reader(ShardState& s, uint8_t kinds) {
  auto ring = std::make_shared<spsc::BroadcastRing<core::StreamRecord>>(1024);
  core::StreamReader reader(ring, 1);
  shard_install_stream(s, ring);
  EXPECT_TRUE(shard_register_reader(s, 1, nullptr, 0));
  s.instruments[0].stream_mask = 1;
  s.instruments[0].stream_kinds = kinds;
  return reader;
}

TEST(StreamRecords, TradeBookTopAndFinalMarks) {
  ShardState s = test::make_shard(1, 2);
  core::StreamReader reader = stream_reader(s, kStreamTrades | kStreamBookTop);
  apply_all(s, snapshot(1, 1'000, 500));
  auto recs = read_all(reader);
  ASSERT_EQ(recs.size(), 2u);  // the session the first event computed, then the book top marked final
  EXPECT_EQ(recs[0].kind, 6);
  recs.erase(recs.begin());
  EXPECT_EQ(recs[0].kind, 2);
  EXPECT_EQ(recs[0].flags & 1, 1);
  EXPECT_EQ(record_word(recs[0], 0), 499);
  EXPECT_EQ(record_word(recs[0], 2), 501);
  EXPECT_EQ(record_word(recs[0], 4), 30);  // three bid levels of 10
  // A batch with a trade, a change outside the top and one of instrument 2.
  apply_all(s, {event(1, K::Trade, 1, 2'000, 501, 4, 9), event(2, K::Trade, 1, 2'000, 7, 1, 1),
                event(1, K::BookLevel, 0, 2'000, 400, 5), event(1, K::BookLevel, 0, 2'000, 400, 0, 0, 1)});
  recs = read_all(reader);
  ASSERT_EQ(recs.size(), 1u);  // the trade; the book top did not change, instrument 2 streams nothing
  EXPECT_EQ(recs[0].kind, 1);
  EXPECT_EQ(recs[0].flags & 1, 1);
  EXPECT_EQ(record_word(recs[0], 0), 501);
  EXPECT_EQ(record_word(recs[0], 1), 4);
  EXPECT_EQ(record_word(recs[0], 2), 10);  // passive size at the ask
  // A book-top change: written once, not repeated while unchanged.
  apply_all(s, {event(1, K::BookLevel, 0, 3'000, 499, 7, 0, 1)});
  recs = read_all(reader);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(record_word(recs[0], 1), 7);
  apply_all(s, {event(1, K::BookLevel, 0, 3'000, 499, 7, 0, 1)});
  EXPECT_TRUE(read_all(reader).empty());
}

TEST(StreamRecords, FlatPositionIsStreamed) {
  ShardState s = test::make_shard(1, 1);
  core::StreamReader reader = stream_reader(s, kStreamOrders);
  apply_all(s, snapshot(1, 1'000, 500));
  oms::OrderRequest buy;
  buy.qty = 2;
  buy.instrument_id = 1;
  buy.side = oms::Side::Buy;
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(shard_handle_order(s, oms::MsgNew{buy})));
  apply_all(s, {event(1, K::Trade, 1, 2'000, 502, 1, 1, 1)});
  oms::OrderRequest sell = buy;
  sell.side = oms::Side::Sell;
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(shard_handle_order(s, oms::MsgNew{sell})));
  apply_all(s, {event(1, K::Trade, 1, 3'000, 502, 1, 2, 1)});
  std::vector<int64_t> positions;
  for (const auto& r : read_all(reader))
    if (r.kind == 16) positions.push_back(record_word(r, 1));
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.front(), 2);
  EXPECT_EQ(positions.back(), 0);  // the change to flat reaches readers
}

// A position that changes while its open profit stays the same (bought at the
// ask and marked by a print at that same price: 0 before, 0 after) still goes out.
TEST(StreamRecords, APositionChangeWithTheSameOpenProfitIsStreamed) {
  ShardState s = test::make_shard(1, 1);
  core::StreamReader reader = stream_reader(s, kStreamOrders);
  apply_all(s, snapshot(1, 1'000, 500));
  oms::OrderRequest buy;
  buy.qty = 2;
  buy.instrument_id = 1;
  buy.side = oms::Side::Buy;
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(shard_handle_order(s, oms::MsgNew{buy})));
  apply_all(s, {event(1, K::Trade, 1, 2'000, 501, 1, 1, 1)});
  std::vector<std::pair<int64_t, int64_t>> positions;  // position, open profit
  for (const auto& r : read_all(reader))
    if (r.kind == 16) positions.emplace_back(record_word(r, 1), record_word(r, 5));
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].first, 2);
  EXPECT_EQ(positions[0].second, 0);
}

// A shard of an account that other shards trade too, on ring 0 with one instrument.
ShardState account_shard(uint8_t shard_byte, uint32_t instrument, std::shared_ptr<oms::SharedAccount> account) {
  ShardInstrumentSpec sp{test::instrument(instrument), {}};
  auto s =
      shard_state_new(shard_byte, 1, {sp}, ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, shard_byte, account));
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

void market_buy(ShardState& s, uint32_t instrument, int64_t qty) {
  oms::OrderRequest buy;
  buy.qty = qty;
  buy.instrument_id = instrument;
  buy.side = oms::Side::Buy;
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(shard_handle_order(s, oms::MsgNew{buy})));
}

// The position record's day profit is the account's over every shard that
// trades it, each shard counting what its open positions made since its day
// began (a position held over the day's roll brings only what it moved since).
TEST(StreamRecords, PositionCarriesTheAccountsDayProfitOverAllShards) {
  const int64_t day = 86'400'000'000'000;
  const int64_t yesterday = 20'000 * day + 1'000, today = 20'001 * day + 1'000;
  auto account = oms::oms_shared_new(2, oms::AccountLimits{}, core::SessionSpec{});
  ShardState a = account_shard(0, 1, account);
  ShardState b = account_shard(1, 2, account);
  core::StreamReader reader = stream_reader(a, kStreamOrders);

  // Shard b: 2 bought at 501 yesterday, 510 at the close, 512 now: +4 today.
  apply_all(b, snapshot(2, yesterday, 500));
  market_buy(b, 2, 2);
  apply_all(b, {event(2, K::Trade, 1, yesterday + 1, 510, 1, 1, core::kFlagEndOfBatch)});
  apply_all(b, {event(2, K::Trade, 1, today, 512, 1, 2, core::kFlagEndOfBatch)});
  // Shard a: 1 bought at 301 today, 305 now: +4.
  apply_all(a, snapshot(1, today, 300));
  market_buy(a, 1, 1);
  apply_all(a, {event(1, K::Trade, 1, today + 1, 305, 1, 1, core::kFlagEndOfBatch)});

  const core::StreamRecord* last = nullptr;
  std::vector<core::StreamRecord> recs = read_all(reader);
  for (const core::StreamRecord& r : recs)
    if (r.kind == 16) last = &r;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(record_word(*last, 1), 1);
  EXPECT_EQ(record_word(*last, 5), 4);       // shard a's open profit
  EXPECT_EQ(record_word(*last, 8), 20'001);  // the trading day the sum is for
  EXPECT_EQ(record_word(*last, 9), 4 + 4);
}

TEST(SessionRoll, CancelsDayOrdersInIdOrderAndKeepsGoodTillCancelled) {
  ShardState s = test::make_shard(1, 1);
  core::StreamReader reader = stream_reader(s, kStreamOrders);
  const int64_t day = 86'400'000'000'000;
  apply_all(s, snapshot(1, 20'000 * day + 1'000, 500));
  std::vector<uint64_t> ids;
  for (auto tif : {oms::TimeInForce::Day, oms::TimeInForce::Gtc, oms::TimeInForce::Day}) {
    oms::OrderRequest r;
    r.qty = 1;
    r.instrument_id = 1;
    r.order_type = oms::OrderType::Limit;
    r.limit_price = 400;
    r.time_in_force = tif;
    const auto reply = shard_handle_order(s, oms::MsgNew{r});
    ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(reply));
    ids.push_back(std::get<oms::OmsAccepted>(reply).order_id);
  }
  read_all(reader);
  apply_all(s, {event(1, K::BookLevel, 0, 20'001 * day + 5, 499, 12, 0, 1)});
  std::vector<oms::OrderRow> rows;
  oms::oms_list_open_orders(s.oms, 1, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, ids[1]);
  std::vector<uint64_t> cancelled;
  for (const auto& r : read_all(reader))
    if (r.kind == 15) cancelled.push_back(static_cast<uint64_t>(record_word(r, 2)));
  EXPECT_EQ(cancelled, (std::vector<uint64_t>{ids[0], ids[2]}));
}

TEST(Recorder, HandsOffEveryAppliedEventAndCheckpointsOnANewDay) {
  ShardState s = test::make_shard(1, 1);
  auto ring = std::make_shared<spsc::SpscRing<core::MarketEvent>>(4096);
  s.recorder.ring = ring;
  s.recorder.state = 0;
  const int64_t day = 86'400'000'000'000;
  apply_all(s, snapshot(1, 10 * day, 500));
  EXPECT_EQ(ring->write_index.load(), 8u);
  // The next receive day starts a checkpoint at the instrument's next first-in-batch event.
  apply_all(s, {event(1, K::BookLevel, 0, 11 * day, 497, 4, 0, 1)});
  const uint64_t w = ring->write_index.load();
  // clear, begin, 6 levels, end, then the event itself
  ASSERT_EQ(w, 8u + 9u + 1u);
  const core::MarketEvent* slots = ring->slots;
  EXPECT_EQ(slots[8].kind(), K::ClearBook);
  EXPECT_EQ(slots[8].id, UINT64_MAX);
  EXPECT_EQ(slots[9].kind(), K::SnapshotBegin);
  EXPECT_EQ(slots[9].aux, 6);
  EXPECT_EQ(slots[16].kind(), K::SnapshotEnd);
  EXPECT_EQ(slots[16].flags(), 3);
  EXPECT_EQ(slots[17].kind(), K::BookLevel);
  // Replaying the recording into a fresh shard rebuilds the same book.
  ShardState t = test::make_shard(1, 1);
  for (uint64_t k = 0; k < w; ++k) shard_apply_event(t, slots[k], 0);
  book::StateDigest a, b;
  s.instruments[0].book.digest(a);
  t.instruments[0].book.digest(b);
  EXPECT_EQ(a.h, b.h);
}

}  // namespace
}  // namespace qx::engine
