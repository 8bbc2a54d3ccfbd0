// Views subscribed on a real shard: what they publish after a market day
// matches the book and the trades the shard applied.
#include "engine/views/shard_views.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/shard/broadcast_write.hpp"
#include "engine/shard/catch_up.hpp"
#include "engine/shard/tests/fixture.hpp"

namespace qx::engine {
namespace {

TEST(ShardViews, SubscriptionsRefuseWhatTheShardCannotServe) {
  ShardState s = test::make_shard(1, 1);
  PanelDataNeed unknown = test::view_need(NeedKind::Tape);
  unknown.instruments = {5};
  auto r = view_subscribe(s, unknown, 1, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, core::ApiErrorKind::UnknownInstrument);
  PanelDataNeed dom = test::view_need(NeedKind::Dom);
  dom.dom.rows = 0;
  r = view_subscribe(s, dom, 1, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "a DOM needs at least one row");
  EXPECT_TRUE(s.pipelines.empty());
  r = view_subscribe(s, test::view_need(NeedKind::Heat), 1, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "heat subscription without its sampler");
  PanelDataNeed heat = test::view_need(NeedKind::Heat);
  heat.heat.period_ns = 100'000'000;
  ASSERT_TRUE(view_subscribe(s, heat, 2, nullptr).has_value());
  ASSERT_NE(s.instruments[0].heat, nullptr);
  EXPECT_TRUE(view_subscribe(s, test::view_need(NeedKind::Heat), 3, nullptr).has_value());  // the sampler is there now
}

TEST(ShardViews, HeatViewsReadTheSamplersColumnRing) {
  ShardState s = test::make_shard(1, 1);
  PanelDataNeed heat = test::view_need(NeedKind::Heat);
  heat.heat.period_ns = 100'000'000;
  heat.heat.ring_capacity = 4;
  auto reader = view_subscribe(s, heat, 2, nullptr);
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(reader->refresh());
  const auto* snap = std::get_if<HeatSnapshot>(&reader->front().content);
  ASSERT_NE(snap, nullptr);
  HeatHandle& h = *s.instruments[0].heat;
  ASSERT_EQ(snap->ring, h.ring);

  // Six columns through a ring of four: the reader starts at the oldest held.
  std::vector<book::HeatRecord> written(6);
  for (size_t i = 0; i < written.size(); ++i) {
    written[i].tag = 1;
    written[i].a = static_cast<int64_t>(100 + i);
    written[i].c = static_cast<int64_t>(i) * 7;
  }
  broadcast_write_all<book::HeatRecord>(*h.ring, h.ring_pos, written);
  spsc::BroadcastReader<book::HeatRecord> columns = heat_column_reader(*snap);
  ASSERT_TRUE(columns.valid());
  std::vector<book::HeatRecord> seen;
  book::HeatRecord r;
  while (columns.read_next(r).status == spsc::BroadcastStatus::Record) seen.push_back(r);
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(std::memcmp(&seen[i], &written[i + 2], sizeof r), 0) << i;

  // A second heat view on the instrument shares the same ring; a snapshot
  // without one gives no reader.
  auto again = view_subscribe(s, test::view_need(NeedKind::Heat), 3, nullptr);
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(again->refresh());
  EXPECT_EQ(std::get<HeatSnapshot>(again->front().content).ring, h.ring);
  EXPECT_FALSE(heat_column_reader(HeatSnapshot{}).valid());
}

TEST(ShardViews, TwoLaddersWatchTheirUnion) {
  ShardState s = test::make_shard(1, 1);
  PanelDataNeed a = test::view_need(NeedKind::Dom);
  a.dom.anchor_mode = AnchorMode::Fixed;
  a.dom.fixed_price = 100;
  a.dom.rows = 10;
  PanelDataNeed b = a;
  b.dom.fixed_price = 300;
  ASSERT_TRUE(view_subscribe(s, a, 1, nullptr).has_value());
  EXPECT_EQ(s.instruments[0].watched_lo, 96);
  EXPECT_EQ(s.instruments[0].watched_hi, 105);
  ASSERT_TRUE(view_subscribe(s, b, 2, nullptr).has_value());
  EXPECT_EQ(s.instruments[0].watched_lo, 96);
  EXPECT_EQ(s.instruments[0].watched_hi, 305);
}

TEST(ShardViews, APublishedLadderMovesTheWatchedRange) {
  ShardState s = test::make_shard(1, 2);
  PanelDataNeed n = test::view_need(NeedKind::Dom);
  n.dom.rows = 12;
  ASSERT_TRUE(view_subscribe(s, n, 1, nullptr).has_value());
  const int64_t lo0 = s.instruments[0].watched_lo;  // the ladder before any market
  for (const core::MarketEvent& e : test::market_day(1, 7, 400, 16)) shard_apply_event(s, e, 0);
  shard_schedule_views(s, true, engine_now_ns());
  const DomState& st = std::get<DomState>(s.pipelines[0].state);
  ASSERT_LE(st.visible_low, st.visible_high);
  EXPECT_EQ(s.instruments[0].watched_lo, st.visible_low);
  EXPECT_EQ(s.instruments[0].watched_hi, st.visible_high);
  EXPECT_NE(st.visible_low, lo0);                                       // the ladder followed the market
  EXPECT_GT(s.instruments[1].watched_lo, s.instruments[1].watched_hi);  // the other instrument has no ladder
}

TEST(ShardViews, ViewsFollowTheAppliedDay) {
  ShardState s = test::make_shard(1, 1);
  PanelDataNeed dom = test::view_need(NeedKind::Dom);
  dom.dom.rows = 40;
  dom.dom.recent_trades = 10;
  dom.dom.columns = kDomColIcebergs;
  PanelDataNeed chart = test::view_need(NeedKind::Chart);
  chart.chart.spec.kind = 1;  // tick bars of 7 trades
  chart.chart.spec.param = 7;
  chart.chart.bar_count = 5'000;
  chart.chart.ids = 0;
  chart.chart.columns = {{ProfileScope::CurrentBar, 1, 0, 0}, {ProfileScope::SessionsBack, 2, 0, 0}};
  PanelDataNeed tape = test::view_need(NeedKind::Tape);
  tape.tape.row_limit = 50;
  for (uint64_t& v : tape.tape.filter.venues) v = ~uint64_t{0};
  std::vector<spsc::TripleReader<ViewSlot>> readers;
  PanelDataNeed tpo = test::view_need(NeedKind::Tpo);
  tpo.tpo.period_minutes = 1;
  PanelDataNeed volume = test::view_need(NeedKind::VolumeProfile);
  volume.profile.column.scope = ProfileScope::Session;
  for (const PanelDataNeed& n :
       {dom, chart, tape, test::view_need(NeedKind::Watchlist), test::view_need(NeedKind::Prints), tpo, volume}) {
    auto r = view_subscribe(s, n, readers.size() + 1, nullptr);
    ASSERT_TRUE(r.has_value());
    readers.push_back(std::move(*r));
  }
  EXPECT_EQ(readers[0].triple_read_latest().content.index(), 1u);  // published once at once

  for (const core::MarketEvent& ev : test::market_day(1, 9, 4'000, 64)) shard_apply_event(s, ev, 0);
  for (int i = 0; i < 1'000 && s.instruments[0].bar_series[0].busy; ++i) shard_catch_up_series(s, engine_now_ns);
  ASSERT_EQ(s.instruments[0].bar_series[0].busy, 0) << "the chart's series is still being built";
  shard_schedule_views(s, true, engine_now_ns());
  shard_watch_dom_ranges(s);
  const InstrumentState& inst = s.instruments[0];

  const DomSnapshot& d = std::get<DomSnapshot>(readers[0].triple_read_latest().content);
  ASSERT_EQ(d.rows.size(), 40u);
  for (const DomRow& row : d.rows) {
    EXPECT_EQ(row.bid_size, inst.book.size_at(0, row.price)) << row.price;
    EXPECT_EQ(row.ask_size, inst.book.size_at(1, row.price)) << row.price;
  }
  ASSERT_EQ(d.recent_trades.size(), 10u);
  EXPECT_EQ(d.recent_trades[0].price, flow::tape_row(inst.flow.tape, inst.flow.tape.row_count - 1).price);
  EXPECT_EQ(d.trade_rows, inst.flow.tape.row_count);
  EXPECT_GT(d.speed.trades_per_s[2], 0.0);
  EXPECT_GT(d.header.sequence, 1u);
  // Book changes inside the ladder wake the DOM: the instrument watches its range.
  EXPECT_EQ(inst.watched_hi, d.top_price + d.ticks_per_row - 1);
  EXPECT_EQ(inst.watched_lo, d.rows.back().price);

  // The chart's bars equal a series built directly from the session's tape rows.
  auto direct = *bars::series_new_from_bar_spec(chart.chart.spec, bars::utc_day_calendar(), 64, 256);
  for (uint32_t r = 0; r < inst.flow.tape.row_count; ++r) {
    const flow::TapeRow& row = flow::tape_row(inst.flow.tape, r);
    if (!(row.flags & 0x80)) bars::bar_series_apply_trade(direct, row.time, row.price, row.qty, row.side);
  }
  const ChartSnapshot& c = std::get<ChartSnapshot>(readers[1].triple_read_latest().content);
  ASSERT_EQ(c.bars.size(), direct.bars.size());
  ASSERT_GT(c.bars.size(), 10u);
  EXPECT_EQ(std::memcmp(c.bars.data(), direct.bars.data(), c.bars.size() * sizeof(bars::Bar)), 0);
  ASSERT_EQ(c.columns.size(), 2u);
  EXPECT_EQ(bars::cell_volume(c.columns[0].totals), c.bars.back().volume);  // the newest bar's cells
  EXPECT_EQ(bars::cell_volume(c.columns[1].totals), inst.flow.level.volume);
  EXPECT_EQ(c.columns[1].sessions, 1);
  EXPECT_EQ(c.header.flags & kHeaderPartial, 0);  // two sessions asked, one held, but no loader: none can come
  EXPECT_LE(c.price_low, c.columns[1].lowest_price);

  const TapeSnapshot& t = std::get<TapeSnapshot>(readers[2].triple_read_latest().content);
  ASSERT_EQ(t.rows.size(), 50u);
  EXPECT_EQ(t.rows[0].row, inst.flow.tape.row_count - 1);

  const WatchlistSnapshot& w = std::get<WatchlistSnapshot>(readers[3].triple_read_latest().content);
  ASSERT_EQ(w.rows.size(), 1u);
  EXPECT_EQ(w.rows[0].volume, inst.flow.level.volume);
  EXPECT_EQ(w.rows[0].live, 1);

  const PrintsSnapshot& p = std::get<PrintsSnapshot>(readers[4].triple_read_latest().content);
  EXPECT_FALSE(p.prints.empty());

  const TpoSnapshot& tp = std::get<TpoSnapshot>(readers[5].triple_read_latest().content);
  ASSERT_EQ(tp.sessions.size(), 1u);
  EXPECT_FALSE(tp.sessions[0].rows.empty());
  EXPECT_GT(tp.period_count, 1u);

  const VolumeProfileSnapshot& vp = std::get<VolumeProfileSnapshot>(readers[6].triple_read_latest().content);
  EXPECT_EQ(bars::cell_volume(vp.column.totals), inst.flow.level.volume);
  EXPECT_EQ(vp.column.poc.present, 1u);
}

// A chart of 7-trade bars over its profile columns, ids as asked.
PanelDataNeed trade_bar_chart(uint8_t ids, std::vector<ProfileColumnRequest> columns) {
  PanelDataNeed chart = test::view_need(NeedKind::Chart);
  chart.chart.spec.kind = 1;
  chart.chart.spec.param = 7;
  chart.chart.bar_count = 5'000;
  chart.chart.ids = ids;
  chart.chart.columns = std::move(columns);
  return chart;
}

// A market day applied to the shard, its series built from the tapes, its views published.
void apply_day_and_publish(ShardState& s) {
  for (const core::MarketEvent& ev : test::market_day(1, 9, 4'000, 64)) shard_apply_event(s, ev, 0);
  for (int i = 0; i < 1'000 && s.instruments[0].bar_series[0].busy; ++i) shard_catch_up_series(s, engine_now_ns);
  shard_schedule_views(s, true, engine_now_ns());
}

// A chart's profile columns publish the rows of the range asked for, else of
// the zoomed range widened by its height either way, else of the bars' own
// prices; their totals stay those of the whole profile.
TEST(ShardViews, ChartProfileRowsStayInTheProfileRange) {
  using Range = std::optional<std::pair<int64_t, int64_t>>;
  struct Case {
    int64_t price_from, price_to;  // from the bars' middle price; none when from > to
    int64_t zoom_from, zoom_to;
    int64_t want_lo, want_hi;  // the rows' prices, from the middle
  };
  for (const Case& k : {Case{0, 2, 1, 0, 0, 2}, Case{1, 0, 0, 0, -1, 1}, Case{1, 0, 2, -2, -7, 7}}) {
    // The middle price the bars make, from a first run without any range, and the
    // whole profile's lowest and highest row.
    int64_t mid = 0, whole_lo = 0, whole_hi = -1;
    for (int pass = 0; pass < 2; ++pass) {
      ShardState s = test::make_shard(1, 1);
      PanelDataNeed chart = trade_bar_chart(0, {{ProfileScope::SessionsBack, 1, 0, 0}});
      if (pass == 1 && k.price_from <= k.price_to)
        chart.chart.price_range = std::make_pair(mid + k.price_from, mid + k.price_to);
      if (pass == 1 && k.zoom_from <= k.zoom_to)
        chart.chart.zoom_range = std::make_pair(mid + k.zoom_to, mid + k.zoom_from);
      if (pass == 1 && k.zoom_from > k.zoom_to)
        chart.chart.zoom_range = std::make_pair(mid + k.zoom_from, mid + k.zoom_to);
      auto r = view_subscribe(s, chart, 1, nullptr);
      ASSERT_TRUE(r.has_value());
      apply_day_and_publish(s);
      const ChartSnapshot& c = std::get<ChartSnapshot>(r->triple_read_latest().content);
      ASSERT_FALSE(c.bars.empty());
      ASSERT_EQ(c.columns.size(), 1u);
      EXPECT_EQ(bars::cell_volume(c.columns[0].totals), s.instruments[0].flow.level.volume);
      if (pass == 0) {
        int64_t lo = c.bars[0].low, hi = c.bars[0].high;
        for (const bars::Bar& b : c.bars) lo = std::min(lo, b.low), hi = std::max(hi, b.high);
        mid = lo + (hi - lo) / 2;
        ASSERT_GT(hi - lo, 10);
        for (const ProfileRow& row : c.columns[0].rows) {
          EXPECT_GE(row.price, lo);
          EXPECT_LE(row.price, hi);
        }
        ASSERT_FALSE(c.columns[0].rows.empty());
        whole_lo = c.columns[0].rows.front().price;
        whole_hi = c.columns[0].rows.back().price;
        continue;
      }
      const ProfileColumn& col = c.columns[0];
      ASSERT_FALSE(col.rows.empty());
      EXPECT_EQ(col.rows.front().price, mid + k.want_lo) << k.want_lo;
      EXPECT_EQ(col.rows.back().price, mid + k.want_hi) << k.want_hi;
      // The column's lowest and highest row are those of the rows it lists; the
      // profile's own range stays the whole profile's.
      EXPECT_EQ(col.lowest_price, col.rows.front().price);
      EXPECT_EQ(col.highest_price, col.rows.back().price);
      EXPECT_EQ(col.profile_low, whole_lo);
      EXPECT_EQ(col.profile_high, whole_hi);
      EXPECT_EQ(col.visible.has_visible, 0u);
    }
  }
}

// The chart a shard publishes for `chart` after a market day (empty when refused).
ChartSnapshot chart_after_day(const PanelDataNeed& chart) {
  ShardState s = test::make_shard(1, 1);
  auto r = view_subscribe(s, chart, 1, nullptr);
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  apply_day_and_publish(s);
  return std::get<ChartSnapshot>(r->triple_read_latest().content);
}

// A chart of the newest few bars beside the whole day's profile: the column lists
// only the rows of the bars' prices, and the chart's vertical range covers the
// bars and those rows (the highest row's full height), not the rest of the day.
TEST(ShardViews, ChartPriceRangeCoversTheBarsAndTheRowsListed) {
  for (const uint32_t tpr : {1u, 4u}) {
    PanelDataNeed chart = trade_bar_chart(1, {{ProfileScope::SessionsBack, 1, 0, 0}});
    chart.chart.bar_count = 3;
    chart.chart.ticks_per_row = tpr;
    const ChartSnapshot c = chart_after_day(chart);
    ASSERT_EQ(c.bars.size(), 3u);
    ASSERT_EQ(c.columns.size(), 1u);
    const ProfileColumn& col = c.columns[0];
    ASSERT_FALSE(col.rows.empty());
    int64_t lo = c.bars[0].low, hi = c.bars[0].high;
    for (const bars::Bar& b : c.bars) lo = std::min(lo, b.low), hi = std::max(hi, b.high);
    // The day reaches prices the three bars do not, so the two readings differ.
    ASSERT_TRUE(col.profile_low < col.lowest_price || col.profile_high > col.highest_price) << tpr;
    EXPECT_EQ(c.price_low, std::min(lo, col.lowest_price)) << tpr;
    EXPECT_EQ(c.price_high, std::max<int64_t>(hi, col.highest_price + tpr - 1)) << tpr;
  }
}

// A visible-range column carries the bars it was built over, as the need named
// them; a column of another scope carries none.
TEST(ShardViews, VisibleRangeColumnsCarryTheBarsTheyWereBuiltFor) {
  PanelDataNeed chart =
      trade_bar_chart(1, {{ProfileScope::VisibleRange, 1, 0, 0}, {ProfileScope::SessionsBack, 1, 0, 0}});
  chart.chart.has_visible = 1;
  chart.chart.visible_first = kEntryIdBase + 3;
  chart.chart.visible_last = kEntryIdBase + 9;
  const ChartSnapshot c = chart_after_day(chart);
  ASSERT_GT(c.bars.size(), 10u);
  ASSERT_EQ(c.columns.size(), 2u);
  EXPECT_EQ(c.columns[0].visible.has_visible, 1u);
  EXPECT_EQ(c.columns[0].visible.first_id, kEntryIdBase + 3);
  EXPECT_EQ(c.columns[0].visible.last_id, kEntryIdBase + 9);
  EXPECT_FALSE(c.columns[0].rows.empty());
  EXPECT_EQ(c.columns[1].visible.has_visible, 0u);
  EXPECT_EQ(c.columns[1].visible.first_id, 0u);
  EXPECT_EQ(c.columns[1].visible.last_id, 0u);
}

// A feed's reset of the instrument republishes every view of it, with nothing of the
// thrown-away past: the ladder's book is not synchronised and its speed reads zero, the
// chart has no bars and its session profiles no rows, and the tape no rows, until the
// feed sends them again.
TEST(ShardViews, AResetFromTheFeedRepublishesEveryViewEmpty) {
  ShardState s = test::make_shard(1, 1);
  PanelDataNeed dom = test::view_need(NeedKind::Dom);
  dom.dom.rows = 20;
  dom.dom.recent_trades = 10;
  PanelDataNeed tape = test::view_need(NeedKind::Tape);
  tape.tape.row_limit = 50;
  tape.tape.filter.venues[0] = ~uint64_t{0};
  auto d = view_subscribe(s, dom, 1, nullptr);
  auto c = view_subscribe(
      s, trade_bar_chart(1, {{ProfileScope::Session, 1, 0, 0}, {ProfileScope::SessionsBack, 2, 0, 0}}), 2, nullptr);
  auto t = view_subscribe(s, tape, 3, nullptr);
  ASSERT_TRUE(d && c && t);
  apply_day_and_publish(s);
  // Every slot of the chart holds the day's profiles: one left as it was would
  // show them again after the reset.
  for (int i = 0; i < 3; ++i) shard_schedule_views(s, true, engine_now_ns());
  for (const ProfileColumn& col : std::get<ChartSnapshot>(c->triple_read_latest().content).columns)
    ASSERT_FALSE(col.rows.empty());
  const DomSnapshot& before = std::get<DomSnapshot>(d->triple_read_latest().content);
  ASSERT_NE(before.book_state, 0);
  ASSERT_GT(before.speed.trades_per_s[2], 0.0);
  const uint64_t seq[3] = {before.header.sequence,
                           std::get<ChartSnapshot>(c->triple_read_latest().content).header.sequence,
                           std::get<TapeSnapshot>(t->triple_read_latest().content).header.sequence};
  ASSERT_FALSE(std::get<ChartSnapshot>(c->triple_read_latest().content).bars.empty());
  ASSERT_FALSE(std::get<TapeSnapshot>(t->triple_read_latest().content).rows.empty());

  const int64_t after = test::market_day(1, 9, 4'000, 64).back().ts_exch + 1;
  shard_apply_event(
      s, test::event(1, core::MarketEventKind::FeedStatus, 0, after, 0, 0, 11, core::kFlagEndOfBatch), 0);
  shard_schedule_views(s, true, engine_now_ns());
  const DomSnapshot& ladder = std::get<DomSnapshot>(d->triple_read_latest().content);
  EXPECT_GT(ladder.header.sequence, seq[0]);
  EXPECT_EQ(ladder.book_state, 0);
  EXPECT_EQ(ladder.best_bid.present, 0u);
  EXPECT_EQ(ladder.best_ask.present, 0u);
  EXPECT_EQ(ladder.last_trade.present, 0u);
  for (int w = 0; w < 3; ++w) EXPECT_EQ(ladder.speed.trades_per_s[w] + ladder.speed.volume_per_s[w], 0.0) << w;
  EXPECT_TRUE(ladder.recent_trades.empty());
  const ChartSnapshot& chart = std::get<ChartSnapshot>(c->triple_read_latest().content);
  EXPECT_GT(chart.header.sequence, seq[1]);
  EXPECT_TRUE(chart.bars.empty());
  ASSERT_EQ(chart.columns.size(), 2u);
  for (const ProfileColumn& col : chart.columns) {
    EXPECT_TRUE(col.rows.empty());
    EXPECT_EQ(col.poc.present, 0u);
  }
  EXPECT_EQ(chart.price_low, 0);
  EXPECT_EQ(chart.price_high, 0);
  const TapeSnapshot& rows = std::get<TapeSnapshot>(t->triple_read_latest().content);
  EXPECT_GT(rows.header.sequence, seq[2]);
  EXPECT_TRUE(rows.rows.empty());
}

// A view of a live feed times its messages on their way to the screen buffer; a view of a
// replayed or simulated-clock feed does not (its receive times are not the wall clock).
TEST(ShardViews, OnlyViewsOfLiveFeedsTimeTheirMessages) {
  for (const bool live : {true, false}) {
    ShardState s = test::make_shard(1, 1);
    s.feeds[0].live = live;
    auto reader = view_subscribe(s, test::view_need(NeedKind::Tape), 1, nullptr);
    ASSERT_TRUE(reader.has_value());
    ASSERT_EQ(s.pipelines.size(), 1u);
    EXPECT_EQ(s.pipelines[0].live_latency, live ? 1 : 0);
    for (const core::MarketEvent& ev : test::market_day(1, 3, 400, 16)) {
      shard_apply_event(s, ev, 0);
      shard_schedule_views(s, true, engine_now_ns());
    }
    uint64_t timed = 0;
    for (const auto& b : s.stats->latency_all.buckets) timed += b.load();
    if (live)
      EXPECT_GT(timed, 0u) << "a live view publishes timed messages";
    else
      EXPECT_EQ(timed, 0u) << "a replayed view's messages are not timed";
  }
}

}  // namespace
}  // namespace qx::engine
