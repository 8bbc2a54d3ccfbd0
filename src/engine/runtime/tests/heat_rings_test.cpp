// Snapshot slots reserved before a view is subscribed, the instruments of a
// view request, and the heat rings the heat views of one instrument share, on
// their own and through the engine interface of a real engine.
#include "engine/runtime/heat_rings.hpp"

#include <gtest/gtest.h>

#include "../../shard/tests/fixture.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/runtime/commands.hpp"
#include "engine/runtime/tests/engine_fixture.hpp"
#include "engine/runtime/threads.hpp"
#include "engine/shard/dispatch.hpp"

namespace qx::engine {
namespace {

PanelDataNeed need_of(NeedKind kind, std::vector<uint32_t> ids) {
  PanelDataNeed n;
  n.kind = kind;
  n.instruments = std::move(ids);
  return n;
}

TEST(ViewInstruments, TapeKeepsFirstOccurrencesWatchlistKeepsAllOthersTheFirst) {
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(spec_instrument_ids(need_of(NeedKind::Tape, {4, 2, 4})), (std::vector<uint32_t>{4, 2}));
  EXPECT_EQ(spec_instrument_pairs(need_of(NeedKind::Tape, {4, 2, 4})), (Pairs{{4, 0}, {2, 1}}));
  EXPECT_EQ(spec_instrument_ids(need_of(NeedKind::Watchlist, {4, 2, 4})), (std::vector<uint32_t>{4, 2, 4}));
  EXPECT_EQ(spec_instrument_pairs(need_of(NeedKind::Watchlist, {4, 2, 4})), (Pairs{{4, 0}, {2, 1}, {4, 2}}));
  EXPECT_EQ(spec_instrument_ids(need_of(NeedKind::Dom, {7, 8})), (std::vector<uint32_t>{7}));
  EXPECT_EQ(spec_instrument_ids(need_of(NeedKind::Heat, {})), (std::vector<uint32_t>{}));
}

template <class T>
const T& as(const ViewSlot& s) {
  EXPECT_TRUE(std::holds_alternative<T>(s.content));
  return std::get<T>(s.content);
}

TEST(ViewSnapshot, ReservesEveryListEmptyWithTheTablesCapacities) {
  struct DomCase {
    uint16_t rows;
    uint32_t ticks;
    size_t cells;
  };
  for (const DomCase& c :
       {DomCase{40, 2, 1'024}, DomCase{400, 50, 65'536}, DomCase{100, 0, 1'024}, DomCase{200, 3, 4'800}}) {
    PanelDataNeed n = need_of(NeedKind::Dom, {1});
    n.dom.rows = c.rows;
    n.dom.ticks_per_row = c.ticks;
    n.dom.recent_trades = 12;
    const ViewSlot slot = view_snapshot_new(n, 1);
    const DomSnapshot& d = as<DomSnapshot>(slot);
    EXPECT_EQ(d.order_sizes.capacity(), c.cells) << c.rows << " x " << c.ticks;
    EXPECT_EQ(d.rows.capacity(), c.rows);
    EXPECT_EQ(d.recent_trades.capacity(), 12u);
    EXPECT_EQ(d.sweeps.capacity(), 33u);
    EXPECT_EQ(d.orders.capacity(), 64u);
    EXPECT_TRUE(d.rows.empty() && d.order_sizes.empty() && d.orders.empty());
  }

  for (const auto& [kept, rows] : {std::pair<uint32_t, size_t>{500'000, 100'016}, {10, 26}, {100'000, 100'016}}) {
    PanelDataNeed n = need_of(NeedKind::Tape, {4, 2});
    n.tape.row_limit = kept;
    const ViewSlot slot = view_snapshot_new(n, 2);
    EXPECT_EQ(as<TapeSnapshot>(slot).rows.capacity(), rows) << kept;
    EXPECT_EQ(as<TapeSnapshot>(slot).cursors.capacity(), 2u);
    EXPECT_TRUE(as<TapeSnapshot>(slot).rows.empty());
  }
  EXPECT_EQ(as<WatchlistSnapshot>(view_snapshot_new(need_of(NeedKind::Watchlist, {4, 2, 4}), 3)).rows.capacity(), 3u);

  struct TpoCase {
    uint16_t sessions;
    uint8_t merge;
    size_t periods;
  };
  for (const TpoCase& c : {TpoCase{0, 0, 1}, TpoCase{300, 0, 250}, TpoCase{5, 0, 5}, TpoCase{300, 1, 1}}) {
    PanelDataNeed n = need_of(NeedKind::Tpo, {1});
    n.tpo.sessions = c.sessions;
    n.tpo.merge = c.merge;
    const ViewSlot slot = view_snapshot_new(n, 1);
    const TpoSnapshot& t = as<TpoSnapshot>(slot);
    ASSERT_EQ(t.sessions.size(), c.periods) << c.sessions;
    EXPECT_EQ(t.sessions.back().rows.capacity(), 1'024u);
    EXPECT_EQ(t.sessions.back().letters.capacity(), 8'192u);
    EXPECT_EQ(t.sessions.back().single_prints.capacity(), 64u);
    EXPECT_EQ(t.sessions.back().va_records.capacity(), 64u);
    EXPECT_TRUE(t.sessions.back().rows.empty());
  }

  // Bars: the count, or the span of an explicit range (either order, no overflow), at most 4 096.
  struct BarCase {
    uint8_t range;
    uint32_t count;
    int64_t lo, hi;
    size_t bars;
  };
  for (const BarCase& c : {BarCase{0, 300, 0, 0, 300}, BarCase{0, 5'000, 0, 0, 4'096}, BarCase{0, 0, 0, 0, 0},
                           BarCase{1, 0, 10, 3, 8}, BarCase{1, 0, INT64_MIN, INT64_MAX, 4'096}}) {
    PanelDataNeed chart = need_of(NeedKind::Chart, {1});
    chart.chart.explicit_bars = c.range;
    chart.chart.bar_count = c.count;
    chart.chart.first_bar = c.lo;
    chart.chart.last_bar = c.hi;
    chart.chart.columns = {ProfileColumnRequest{}, ProfileColumnRequest{ProfileScope::PerSession, 3, 0, 0}};
    const ViewSlot cs = view_snapshot_new(chart, 1);
    EXPECT_EQ(as<ChartSnapshot>(cs).bars.capacity(), c.bars);
    ASSERT_EQ(as<ChartSnapshot>(cs).columns.size(), 4u);  // the per-session scope makes three
    EXPECT_EQ(as<ChartSnapshot>(cs).columns[3].rows.capacity(), 4'096u);

    PanelDataNeed fp = need_of(NeedKind::Footprint, {1});
    fp.footprint.explicit_bars = c.range;
    fp.footprint.bar_count = c.count;
    fp.footprint.first_bar = c.lo;
    fp.footprint.last_bar = c.hi;
    const ViewSlot fs = view_snapshot_new(fp, 1);
    EXPECT_EQ(as<FootprintSnapshot>(fs).columns.capacity(), c.bars);
    EXPECT_EQ(as<FootprintSnapshot>(fs).cells.capacity(), std::min<size_t>(c.bars * 64, 65'536));
  }

  const ViewSlot vp = view_snapshot_new(need_of(NeedKind::VolumeProfile, {1}), 1);
  EXPECT_EQ(as<VolumeProfileSnapshot>(vp).column.rows.capacity(), 4'096u);
  EXPECT_EQ(as<VolumeProfileSnapshot>(vp).developing_va.capacity(), 4'096u);
  EXPECT_FALSE(as<HeatSnapshot>(view_snapshot_new(need_of(NeedKind::Heat, {1}), 1)).ring);
}

TEST(HeatRings, ViewsOfOneInstrumentShareOneRingUntilTheLastRelease) {
  HeatRings reg;
  HeatSettings settings;
  settings.rows = 100;  // raised to 256
  HeatRingShare first = heat_ring_acquire(reg, 7, settings);
  ASSERT_TRUE(first.writer);
  ASSERT_TRUE(first.ring);
  EXPECT_EQ(first.ring->capacity, kHeatRingSlots);
  EXPECT_EQ(first.mask, 524'287u);
  EXPECT_EQ(first.slots, first.ring->slots);
  EXPECT_EQ(first.ring->write_pos.load(), 0u);
  EXPECT_TRUE(first.ring->writer_alive.load());
  EXPECT_EQ(first.writer->ring, first.ring);
  EXPECT_EQ(first.writer->config.rows, 256u);
  EXPECT_EQ(first.writer->config.period_ns, 100'000'000);
  EXPECT_GE(first.writer->waiting.capacity(), 256u * 8 + 24);

  HeatRingShare second = heat_ring_acquire(reg, 7, settings);
  EXPECT_FALSE(second.writer);
  EXPECT_EQ(second.ring, first.ring);
  EXPECT_EQ(reg.entries.at(7).uses, 2u);

  heat_ring_release(reg, 9);  // not there: nothing
  heat_ring_release(reg, 7);
  EXPECT_EQ(reg.entries.at(7).uses, 1u);
  EXPECT_TRUE(first.ring->writer_alive.load());
  heat_ring_release(reg, 7);
  EXPECT_FALSE(reg.entries.contains(7));
  EXPECT_FALSE(first.ring->writer_alive.load());  // readers left with it see it closed
  heat_ring_release(reg, 7);

  settings.rows = 5'000;
  HeatRingShare again = heat_ring_acquire(reg, 7, settings);
  ASSERT_TRUE(again.writer);
  EXPECT_NE(again.ring, first.ring);
  EXPECT_EQ(again.writer->config.rows, 2'048u);
}

// The heat ring a view reads: the one its published snapshot carries.
std::shared_ptr<HeatRing> ring_of(EngineView& v) {
  const ViewSlot& s = v.parts.at(0).triple_read_latest();
  const HeatSnapshot* h = std::get_if<HeatSnapshot>(&s.content);
  return h ? h->ring : nullptr;
}

// Instruments 1 and 2 on one shard, one feed; never started.
EngineHandle one_shard_engine() {
  EngineConfig c = test::small_config(2, 1);
  c.feeds.push_back(std::make_unique<test::ScriptedFeed>("f", std::vector<uint32_t>{1, 2}));
  auto built = engine_build(std::move(c), test::null_log());
  EXPECT_TRUE(built.has_value());
  return *built;
}

TEST(HeatRings, HeatViewsThroughTheEngineShareTheRingAndReceiveColumns) {
  EngineApiHandle api(one_shard_engine());

  PanelDataNeed heat = need_of(NeedKind::Heat, {2});
  auto a = api.subscribe(heat);
  ASSERT_TRUE(a);
  auto b = api.subscribe(heat);
  ASSERT_TRUE(b);
  const std::shared_ptr<HeatRing> ring = ring_of(*a);
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->capacity, kHeatRingSlots);
  EXPECT_EQ(ring_of(*b), ring);

  // Market data on the instrument (on the caller's thread: the engine was never started).
  ShardState& s = api.engine().parts->shards.at(0);
  const uint32_t slot = s.slot_table.at(2) - 1;
  ASSERT_TRUE(s.instruments[slot].heat);
  EXPECT_EQ(s.instruments[slot].heat->ring, ring);
  // A request that brings no sampler of its own gets the fixed settings, its
  // row unit a 1,024th of what 0.25 % of the mid gives (one row of 0.25 % of
  // the price would draw a book a few dollars deep as a single line).
  const HeatHandle& writer = *s.instruments[slot].heat;
  EXPECT_EQ(writer.config.period_ns, 100'000'000);
  EXPECT_EQ(writer.config.rows, 1'024u);
  EXPECT_EQ(writer.fixed_unit, 0u);
  EXPECT_EQ(writer.unit_divisor, 1'024u);
  for (const core::MarketEvent& ev : test::market_day(2, 5, 3'000, 8)) shard_apply_event(s, ev, 0);

  spsc::BroadcastReader<book::HeatRecord> reader =
      heat_column_reader(std::get<HeatSnapshot>(a->parts[0].front().content));
  book::HeatRecord r;
  size_t records = 0;
  while (reader.read_next(r).status == spsc::BroadcastStatus::Record) ++records;
  EXPECT_GT(records, 0u);
  EXPECT_EQ(records, ring->write_pos.load());

  ASSERT_TRUE(api.unsubscribe(a->handle));
  EXPECT_TRUE(s.instruments[slot].heat);  // the other view still reads it
  EXPECT_TRUE(ring->writer_alive.load());
  ASSERT_TRUE(api.unsubscribe(b->handle));
  EXPECT_FALSE(s.instruments[slot].heat);
  EXPECT_FALSE(ring->writer_alive.load());

  // A new heat view starts a new ring; a request naming more instruments shows its first.
  auto c2 = api.subscribe(need_of(NeedKind::Heat, {2, 1}));
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->parts.size(), 1u);
  ASSERT_TRUE(ring_of(*c2));
  EXPECT_NE(ring_of(*c2), ring);
  EXPECT_EQ(s.instruments[slot].heat->ring, ring_of(*c2));
  ASSERT_TRUE(api.update_subscription(c2->handle, need_of(NeedKind::Heat, {2, 1})));
  EXPECT_EQ(s.instruments[slot].heat->ring, ring_of(*c2));  // the update keeps the ring
}

// A heat view of a book that is already synced shows it at once: its first
// column is closed when the view subscribes, not by a later event, so a quiet
// market (or a replay that has finished) still draws its resting orders.
TEST(HeatRings, AViewOfASyncedBookGetsAColumnAtOnceAndTheClockGoesOn) {
  EngineApiHandle api(one_shard_engine());
  ShardState& s = api.engine().parts->shards.at(0);
  const uint32_t slot = s.slot_table.at(2) - 1;
  const std::vector<core::MarketEvent> day = test::market_day(2, 9, 400, 8);
  for (const core::MarketEvent& ev : day) shard_apply_event(s, ev, 0);
  const InstrumentState& inst = s.instruments[slot];
  ASSERT_TRUE(inst.book_valid);

  // No view yet on instrument 1: its book never synced, so its view waits.
  auto idle = api.subscribe(need_of(NeedKind::Heat, {1}));
  ASSERT_TRUE(idle);
  EXPECT_EQ(ring_of(*idle)->write_pos.load(), 0u);

  auto a = api.subscribe(need_of(NeedKind::Heat, {2}));
  ASSERT_TRUE(a);
  const HeatHandle& h = *inst.heat;
  ASSERT_TRUE(h.set_up);
  EXPECT_EQ(h.columns, 1u);
  const std::shared_ptr<HeatRing> ring = ring_of(*a);
  ASSERT_TRUE(ring);
  spsc::BroadcastReader<book::HeatRecord> reader(ring, 1);
  std::vector<book::HeatRecord> got;
  for (book::HeatRecord r; reader.read_next(r).status == spsc::BroadcastStatus::Record;) got.push_back(r);

  // One complete first column per resolution, of the column the last event fell in.
  const int64_t period = h.config.period_ns;
  const uint64_t column = static_cast<uint64_t>(inst.last_exch_ns / period);
  const auto bid = inst.book.best_bid(), ask = inst.book.best_ask();
  ASSERT_TRUE(bid && ask);
  int64_t resting = 0, sampled = 0;
  for (uint8_t side : {uint8_t{0}, uint8_t{1}})
    for (int64_t p = bid->first - 200; p <= ask->first + 200; ++p) resting += inst.book.size_at(side, p);
  size_t headers = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const book::HeatRecord& r = got[i];
    if ((r.tag & 3) != 0) continue;
    ++headers;
    EXPECT_EQ(r.flags & (book::kHeatInitial | book::kHeatFull), book::kHeatInitial | book::kHeatFull);
    EXPECT_EQ(static_cast<uint64_t>(r.a), column);
    EXPECT_EQ(r.b, static_cast<int64_t>(column) * period);
    ASSERT_LT(i + 1, got.size());
    // The column carries the book's best bid and ask as they stand: without them a
    // quiet map has no price to centre its range on and draws nothing.
    EXPECT_EQ(got[i + 1].a, bid->first) << "the best bid of the column";
    EXPECT_EQ(got[i + 1].b, bid->first);
    const int64_t step = static_cast<int64_t>(h.sampler.config.row_step) << (2 * (r.tag >> 2));
    const uint64_t asks = static_cast<uint64_t>(got[i + 1].c);
    EXPECT_EQ(r.c * step + static_cast<int32_t>(asks & 0xFFFFFFFFu), ask->first) << "the best ask of the column";
    EXPECT_EQ(r.c * step + static_cast<int32_t>(asks >> 32), ask->first);
    if ((r.tag >> 2) == 0)
      for (uint32_t k = 0; k < r.word; ++k) sampled += got[i + 2 + k].b;
  }
  EXPECT_EQ(headers, 4u);
  EXPECT_EQ(sampled, resting) << "the first column holds the book as it stands";
  EXPECT_EQ(std::get<HeatSnapshot>(a->parts[0].triple_read_latest().content).sampler_sequence,
            static_cast<int64_t>(column));

  // The next column closes at the first event past its end, one index on.
  const size_t before = got.size();
  core::MarketEvent next = day.back();
  next.ts_exch = (static_cast<int64_t>(column) + 2) * period;
  shard_apply_event(s, next, 0);
  for (book::HeatRecord r; reader.read_next(r).status == spsc::BroadcastStatus::Record;) got.push_back(r);
  ASSERT_GT(got.size(), before);
  EXPECT_EQ(static_cast<uint64_t>(got[before].a), column + 1);
}

TEST(HeatRings, ATimedOutHeatViewGivesItsRingUseBack) {
  EngineApiHandle api(one_shard_engine());
  Engine& e = api.engine();
  ASSERT_TRUE(engine_start_threads(e).has_value());
  test::Gate gate;
  engine_send_to_shard(e, 0, std::make_unique<test::ValueCommand>(0, reply_new<uint32_t>(), &gate));
  gate.wait_entered();
  EXPECT_EQ(core::api_error_text(api.subscribe(need_of(NeedKind::Heat, {1})).error()), "Timeout");
  gate.release();
  // The late shard makes the view, finds nobody waiting and drops it with its writer.
  EXPECT_TRUE(test::eventually([&] {
    size_t subscribers = 0;
    for (const auto& m : api.read_memory_summary()) subscribers += m.subscribers;
    return subscribers == 0;
  }));
  // Had the use stayed, this view would find the ring taken and no writer on the shard.
  auto again = api.subscribe(need_of(NeedKind::Heat, {1}));
  ASSERT_TRUE(again) << core::api_error_text(again.error());
  EXPECT_TRUE(test::eventually([&] { return ring_of(*again) != nullptr; }));
  engine_stop_and_join(e);
}

}  // namespace
}  // namespace qx::engine
