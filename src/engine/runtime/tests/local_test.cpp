// The strategy tester's engine: built over a list of instruments, driven on
// the test's thread; views and streams over market data applied to its shard.
#include "engine/runtime/local.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <utility>

#include "../../shard/tests/fixture.hpp"
#include "core/stream.hpp"
#include "engine/shard/catch_up.hpp"
#include "first_publish.hpp"
#include "oms/pnl.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;

// Gives "ok" or the error's text, so one comparison checks both that a call failed and why, and
// the same text can be streamed into a failed assertion.
template <class T>
std::string text(const ApiResult<T>& r) {
  return r ? "ok" : core::api_error_text(r.error());
}

// Ids go through as given, zeros and repeats included, because the refusal test needs
// local_engine_build itself to meet them.
std::vector<feed::PreparedInstrument> prepared(std::vector<uint32_t> ids) {
  std::vector<feed::PreparedInstrument> out;
  for (uint32_t id : ids) out.push_back({test::instrument(id), feed::BookMode::Levels});
  return out;
}

// The default ring of 10 lies under the smallest capacity a stream ring gets, so a test that keeps
// the default also runs the raise to 64.
EngineSettings settings(uint64_t ring = 10, uint64_t readers = 32) {
  EngineSettings s = engine_settings_tester();
  s.order_capacity = 1 << 10;
  s.level_capacity = 1 << 10;
  s.flow_ring_len = 16;
  s.stream_ring_capacity = ring;
  s.max_stream_readers = readers;
  return s;
}

// Only for id lists the build accepts: the engine is moved out of the result right after the
// check. Tests that expect a refusal call local_engine_build directly.
LocalEngine build(std::vector<uint32_t> ids, uint64_t ring = 10, uint64_t readers = 32) {
  auto e = local_engine_build(settings(ring, readers), prepared(std::move(ids)));
  EXPECT_TRUE(e.has_value());
  return std::move(*e);
}

StreamRequest stream_of(std::vector<uint32_t> ids, uint32_t clock_ms = 0) {
  StreamRequest r;
  r.instruments = std::move(ids);
  r.clock_ms = clock_ms;
  r.depth = 1;
  return r;
}

TEST(LocalEngine, BuildRefusesZeroAndRepeatedIds) {
  const struct {
    std::vector<uint32_t> ids;
    const char* text;
  } refused[] = {
      {{3, 1, 3}, "engine configuration error: instrument id 3 is zero or duplicated"},
      {{1, 0}, "engine configuration error: instrument id 0 is zero or duplicated"},
  };
  // The error names the offending id: for {3, 1, 3} that is the repeated 3, for {1, 0} the zero.
  for (const auto& c : refused) {
    auto e = local_engine_build(settings(), prepared(c.ids));
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(engine_error_text(e.error()), c.text);
  }
  LocalEngine e = build({9, 7});
  EXPECT_EQ(e.instruments.size(), 2u);
  EXPECT_EQ(e.instruments[0].id, 9u);  // the order given
  EXPECT_EQ(e.shard.instruments.size(), 2u);
  EXPECT_TRUE(oms::oms_instrument_slot(e.shard.oms, 7).has_value());
  EXPECT_EQ(e.next_id, 1u);
  // The stream limit follows max_stream_readers up to 32: asking for 32 gives 32, asking for 100
  // on the next line still gives 32.
  EXPECT_EQ(e.max_streams, 32u);
  EXPECT_EQ(build({1}, 10, 100).max_streams, 32u);
}

TEST(LocalEngine, OwnersGetIdsFromOneAndUniqueNames) {
  LocalEngine e = build({1});
  auto a = local_register_owner(e, "strategy", 1);
  auto b = local_register_owner(e, "strategy", 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, 1u);
  EXPECT_EQ(*b, 2u);
  // Both owners asked for the same name. The second has its id added, which keeps the names apart.
  EXPECT_EQ(e.owners->owners.at(2).name, "strategy #2");
}

// The ids run as follows: the DOM view takes 1, the two invalid stream requests take none, the
// stream takes 2, the stream over the limit takes none, the refused heat view takes 3 and the
// accepted one 4.
TEST(LocalEngine, SubscriptionsAndStreamsShareOneIdCounter) {
  LocalEngine e = build({7, 9}, 10, 0);
  PanelDataNeed dom;
  dom.kind = NeedKind::Dom;
  dom.instruments = {7};
  dom.dom.rows = 10;
  auto v = local_subscribe(e, dom, std::make_shared<spsc::WakeSignal>());
  ASSERT_TRUE(v) << text(v);
  EXPECT_EQ(v->id, 1u);

  EXPECT_EQ(text(local_open_stream(e, stream_of({7}, 50))), R"(Invalid("clock_ms must be 0, 10, 100 or 1000"))");
  EXPECT_EQ(text(local_open_stream(e, stream_of({7, 8}))), "UnknownInstrument(InstrumentId(8))");
  EXPECT_FALSE(e.shard.stream_ring);  // refused before anything was made
  // The repeated 7 is dropped and first occurrences keep their order, so the stream has two
  // instruments and two record lists, in the order 7, 9.
  auto s = local_open_stream(e, stream_of({7, 7, 9}));
  ASSERT_TRUE(s) << text(s);
  EXPECT_EQ(s->key, 2u);
  ASSERT_EQ(e.shard.stream_ring->capacity, 64u);  // 10 raised to 64
  EXPECT_EQ(s->stream.instruments, (std::vector<core::InstrumentId>{7, 9}));
  ASSERT_EQ(s->records.size(), 2u);
  EXPECT_EQ(s->records[0].instrument_id, 7u);
  EXPECT_EQ(s->records[1].instrument_id, 9u);
  EXPECT_EQ(e.streams.at(2).instruments, (std::vector<uint32_t>{7, 9}));
  // One reader slot serves the whole stream, however many instruments it covers.
  EXPECT_EQ(e.shard.reader_in_use, 1u);
  // max_stream_readers 0 allows one stream.
  EXPECT_EQ(text(local_open_stream(e, stream_of({9}))), "TooManyViews");
  // Still 3 after three refused opens: a stream request turned down by these checks does not use
  // up an id, unlike a refused subscription.
  EXPECT_EQ(e.next_id, 3u);

  // A refused subscription uses its id up; a refused heat view gives its ring back.
  PanelDataNeed heat;
  heat.kind = NeedKind::Heat;
  heat.instruments = {9};
  PanelDataNeed bad = heat;
  bad.instruments = {8};
  EXPECT_EQ(text(local_subscribe(e, bad, nullptr)), "UnknownInstrument(InstrumentId(8))");
  EXPECT_TRUE(e.heat_rings.entries.empty());
  auto h = local_subscribe(e, heat, nullptr);
  ASSERT_TRUE(h) << text(h);
  EXPECT_EQ(h->id, 4u);
  ASSERT_TRUE(h->heat_ring);
  EXPECT_EQ(e.heat_rings.entries.at(9).uses, 1u);
  // slot_table holds the slot number plus one, hence the subtraction. The shard's writer and the
  // subscription must point at the same ring, or the view would never see a column.
  EXPECT_EQ(e.shard.instruments[e.shard.slot_table[9] - 1].heat->ring, h->heat_ring);
}

TEST(LocalEngine, ViewsAndStreamFollowEventsAppliedOnTheTestThread) {
  // The stream is read only after the whole day has been applied, so its ring has to hold all of
  // the records at once. With the small default ring the check for lost instruments at the end
  // could not hold.
  LocalEngine e = build({1, 2}, 1 << 12);
  PanelDataNeed dom;
  dom.kind = NeedKind::Dom;
  dom.instruments = {1};
  dom.dom.rows = 40;
  PanelDataNeed chart;
  chart.kind = NeedKind::Chart;
  chart.instruments = {1};
  chart.chart.spec = BarSpec{0, 60, 0};
  chart.chart.bar_count = 100;
  auto dv = local_subscribe(e, dom, std::make_shared<spsc::WakeSignal>());
  auto cv = local_subscribe(e, chart, std::make_shared<spsc::WakeSignal>());
  ASSERT_TRUE(dv) << text(dv);
  ASSERT_TRUE(cv) << text(cv);
  StreamRequest with_trades = stream_of({1});
  with_trades.option_flags = kStreamTrades;
  auto st = local_open_stream(e, with_trades);
  ASSERT_TRUE(st) << text(st);

  // A reference of what the day does: the last book of each side and the trades.
  const std::vector<core::MarketEvent> day = test::market_day(1, 11, 4'000, 6);
  // Keyed by price in ascending order, so the best bid is the last key and the best ask the first.
  std::map<int64_t, int64_t> bids, asks;
  int64_t traded = 0;
  size_t trades = 0;
  for (const core::MarketEvent& ev : day) {
    // A level event carries the level's new total, not a change, so the last one for a price wins.
    // A quantity of 0 stands for an emptied level and is erased after the loop.
    if (ev.kind() == K::BookLevel) (ev.side() == 0 ? bids : asks)[ev.price] = ev.qty;
    if (ev.kind() == K::Trade) traded += ev.qty, ++trades;
    shard_apply_event(e.shard, ev, 0);
  }
  // A new series is built from the tapes in steps; the tester's pump runs them between events.
  do shard_catch_up_series(e.shard, engine_now_ns);
  while (e.shard.series_catch_up_pending != 0);
  std::erase_if(bids, [](const auto& kv) { return kv.second == 0; });
  std::erase_if(asks, [](const auto& kv) { return kv.second == 0; });
  // Publishes only once the catch-up has finished, so that the chart's bars cover the whole day
  // and their volume can be compared with the traded total.
  shard_schedule_views(e.shard, true, engine_now_ns());

  const DomSnapshot* d = std::get_if<DomSnapshot>(&dv->reader.triple_read_latest().content);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->best_bid.present);
  EXPECT_EQ(d->best_bid.price, bids.rbegin()->first);
  EXPECT_EQ(d->best_ask.price, asks.begin()->first);
  EXPECT_EQ(d->rows.size(), 40u);

  const ChartSnapshot* c = std::get_if<ChartSnapshot>(&cv->reader.triple_read_latest().content);
  ASSERT_NE(c, nullptr);
  ASSERT_FALSE(c->bars.empty());
  int64_t volume = 0;
  for (const bars::Bar& b : c->bars) volume += b.volume;
  // Holds only while the day fits in the 100 bars requested; a longer day would leave its early
  // volume out of the sum.
  EXPECT_EQ(volume, traded);

  // The stream carries the instrument's records from the position its fill gave,
  // kept by what the request asked for: every trade, and the best level.
  core::StreamReadResult lost;
  size_t records = 0, trade_records = 0;
  // Each read replaces the part's records with the next run, so they are counted before reading
  // again. A part that is not ready means the stream is drained.
  for (;;) {
    core::stream_read_next(st->stream, 0, lost);
    if (!st->stream.parts[0].ready) break;
    records += st->stream.parts[0].records.size();
    for (const core::StreamRecord& rec : st->stream.parts[0].records) trade_records += rec.kind == 1;
  }
  EXPECT_GT(records, trade_records);
  EXPECT_EQ(trade_records, trades);
  EXPECT_FALSE(lost.lost_instruments.has_value());
}

TEST(LocalEngine, NewViewsPublishIntoTheirReservedSlotsWithoutAllocating) {
  LocalEngine e = build({1});
  // A deque, because the helper keeps pointers to the readers while more views are added:
  // emplace_back on a deque leaves existing elements where they are, a vector could move them.
  std::deque<LocalSubscription> subs;
  test::check_first_publishes(
      e.shard, 1, 0,
      [&](const PanelDataNeed& need) -> ViewReader* {
        auto sub = local_subscribe(e, need, nullptr);
        EXPECT_TRUE(sub) << text(sub);
        return sub ? &subs.emplace_back(std::move(*sub)).reader : nullptr;
      },
      [&] {
        do shard_catch_up_series(e.shard, engine_now_ns);
        while (e.shard.series_catch_up_pending != 0);
      });
}

TEST(LocalEngine, StreamWhoseConsumerFillFailsGivesItsReaderBack) {
  LocalEngine e = build({7, 9}, 64, 1);
  // Lets instrument 7 through and fails on 9, so the open breaks off when part of its work is
  // already done.
  e.fill_check = [](uint32_t id) -> ApiResult<void> {
    if (id == 9) return std::unexpected(core::ApiError::timeout());
    return {};
  };
  // More failed opens than the shard has reader slots: each gives its slot back.
  for (int k = 0; k < 40; ++k) {
    // The engine allows one stream here, so an entry left behind by the first failure would turn
    // the second round's error into TooManyViews.
    ASSERT_EQ(text(local_open_stream(e, stream_of({7, 9}))), "Timeout") << k;
    EXPECT_EQ(e.shard.reader_in_use, 0u);
    EXPECT_TRUE(e.streams.empty());
  }
  e.fill_check = nullptr;
  auto s = local_open_stream(e, stream_of({7, 9}));
  ASSERT_TRUE(s) << text(s);
  EXPECT_EQ(s->key, 41u);  // the failed opens used their ids up
  EXPECT_EQ(e.shard.reader_in_use, 1u);
  EXPECT_EQ(e.streams.size(), 1u);
}

TEST(LocalEngine, PositionSnapshotListsPositionsOrdersAndClampedLimits) {
  EngineSettings configured = settings();
  configured.safety_limits = SafetyLimits{4, 5, 6, 7};
  auto built = local_engine_build(configured, prepared({1, 2, 3}));
  ASSERT_TRUE(built.has_value());
  LocalEngine& e = *built;
  {
    LocalPositionSnapshot start;
    local_position_snapshot(e, start);
    EXPECT_TRUE(start.positions.empty());
    EXPECT_EQ(start.max_position, 4);  // the configured limits until they are set
    EXPECT_EQ(start.lockout_minutes, 7u);
  }
  // Gives each instrument a synced book with a bid at 499 and an ask at 501, so that the market
  // order has something to fill against.
  for (uint32_t id : {1u, 2u, 3u}) {
    shard_apply_event(e.shard, test::event(id, K::SnapshotBegin, 0, 1'000, 0, 0), 0);
    shard_apply_event(e.shard, test::event(id, K::BookLevel, 0, 1'000, 499, 10, 0, core::kFlagSnapshot), 0);
    shard_apply_event(e.shard, test::event(id, K::BookLevel, 1, 1'000, 501, 10, 0, core::kFlagSnapshot), 0);
    shard_apply_event(
        e.shard, test::event(id, K::SnapshotEnd, 0, 1'000, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch), 0);
  }
  oms::OrderRequest market;
  market.qty = 3;
  market.instrument_id = 2;
  market.side = oms::Side::Buy;
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(shard_handle_order(e.shard, oms::MsgNew{market})));
  oms::OrderRequest resting = market;
  resting.instrument_id = 3;
  resting.order_type = oms::OrderType::Limit;
  // Far under the ask of 501, so the buy rests as a working order instead of filling.
  resting.limit_price = 400;
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(shard_handle_order(e.shard, oms::MsgNew{resting})));

  const struct {
    int64_t minutes;
    uint32_t kept;
  } cases[] = {{5, 5}, {-7, 0}, {int64_t{1} << 40, UINT32_MAX}};
  for (const auto& c : cases) {
    oms::shared_write_limits(*e.shard.oms.shared, oms::AccountLimits{10, 20, 30, c.minutes});
    LocalPositionSnapshot snap;
    snap.positions.resize(9);  // overwritten, not appended to
    local_position_snapshot(e, snap);
    // Instrument 1 has neither a position nor an order and is left out; instrument 3 is listed for
    // its working order alone.
    ASSERT_EQ(snap.positions.size(), 2u);
    EXPECT_EQ(snap.position_count.load(), 2u);
    EXPECT_EQ(snap.positions[0].instrument_id, 2u);
    EXPECT_EQ(snap.positions[0].position, 3);
    EXPECT_EQ(snap.positions[1].instrument_id, 3u);
    EXPECT_EQ(snap.positions[1].working_count, 1u);
    ASSERT_EQ(snap.working_orders.size(), 1u);
    EXPECT_EQ(snap.working_orders[0].limit_price, 400);
    EXPECT_EQ(snap.max_position, 10);
    EXPECT_EQ(snap.max_order_size, 20);
    EXPECT_EQ(snap.max_daily_loss, 30);
    EXPECT_EQ(snap.lockout_minutes, c.kept) << c.minutes;
  }
}

// The tester reads the snapshot from its own thread while the run takes the
// next one: every copy is one whole snapshot (the working orders listed are
// those the positions count), never a list being refilled.
TEST(LocalEngine, PositionSnapshotCopiesAreWholeWhileTheRunWrites) {
  auto built = local_engine_build(settings(), prepared({1, 2}));
  ASSERT_TRUE(built.has_value());
  LocalEngine& e = *built;
  for (uint32_t id : {1u, 2u}) {
    shard_apply_event(e.shard, test::event(id, K::SnapshotBegin, 0, 1'000, 0, 0), 0);
    shard_apply_event(e.shard, test::event(id, K::BookLevel, 0, 1'000, 499, 10, 0, core::kFlagSnapshot), 0);
    shard_apply_event(e.shard, test::event(id, K::BookLevel, 1, 1'000, 501, 10, 0, core::kFlagSnapshot), 0);
    shard_apply_event(
        e.shard, test::event(id, K::SnapshotEnd, 0, 1'000, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch), 0);
  }
  LocalPositionSnapshot snap;
  std::atomic<bool> done{false};
  // From here until the join only this thread touches the engine. The test thread reads snap, and
  // only through local_position_snapshot_copy.
  std::thread run([&] {
    // Rests up to 40 limit orders on alternating instruments, then cancels them all, 20 times.
    for (int round = 0; round < 20; ++round) {
      for (int k = 0; k < 40; ++k) {
        oms::OrderRequest o;
        o.qty = 1;
        o.instrument_id = 1 + uint32_t(k % 2);
        o.side = oms::Side::Buy;
        o.order_type = oms::OrderType::Limit;
        // Prices run from 400 down to 361, all under the ask of 501, so no order fills and no
        // position builds up.
        o.limit_price = 400 - k;
        shard_handle_order(e.shard, oms::MsgNew{o});
        local_position_snapshot(e, snap);
      }
      shard_handle_order(e.shard, oms::MsgCancelAll{});
      local_position_snapshot(e, snap);
    }
    done.store(true);
  });
  LocalPositionCopy copy;
  uint64_t copies = 0;
  // The body runs before the flag is tested, so at least one copy is made even if the run ends
  // first.
  do {
    local_position_snapshot_copy(snap, copy);
    uint64_t counted = 0;
    for (const oms::OmsPositionSnapshot& p : copy.positions) counted += p.working_count;
    // A copy mixing two snapshots would count, say, 12 orders in the positions and list 13. The
    // check is non-fatal on purpose: returning here would destroy a thread not yet joined, which
    // ends the program.
    EXPECT_EQ(counted, copy.working_orders.size());
    ++copies;
  } while (!done.load());
  run.join();
  EXPECT_GT(copies, 0u);
  local_position_snapshot_copy(snap, copy);
  // The run's last snapshot follows a cancel of all orders, and nothing was ever filled, so no
  // instrument is left to list.
  EXPECT_TRUE(copy.positions.empty());
}

}  // namespace
}  // namespace qx::engine
