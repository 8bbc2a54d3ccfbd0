// Publication: change tracking, header flags, deferral and latency.
#include "engine/views/pipeline.hpp"

#include <gtest/gtest.h>

namespace qx::engine {
namespace {

// No test moves this clock, so latencies can be worked out by hand: a receive time of 400 gives
// 600.
int64_t g_clock = 1'000;
int64_t test_clock() {
  return g_clock;
}

// Each category has a running count that never wraps to the ring size and a ring of its latest
// change times. The gap between two counts tells how many changes happened, even when the ring no
// longer holds them all.
struct FakeInstrument {
  InstrumentClock clock;
  uint64_t counts[kChangeCategories] = {};
  int64_t times[kChangeCategories][kChangeRing] = {};
  void stamp(size_t k, int64_t t) {
    // The count before the increment picks the entry, so with 64 entries the 65th change
    // overwrites the first.
    times[k][counts[k] % kChangeRing] = t;
    counts[k] += 1;
  }
};

struct FakeSources : ViewSources {
  std::vector<FakeInstrument> inst = std::vector<FakeInstrument>(2);
  SeriesSlot* series_slot = nullptr;
  CostHistogram window, all;
  InstrumentClock clock(uint32_t slot) override {
    // Returns a copy with the pointers filled in at each call, so tests set plain clock fields and
    // never the pointers. They point into the vector, which must not be resized while a returned
    // clock is in use.
    InstrumentClock c = inst[slot].clock;
    c.change_counts = inst[slot].counts;
    c.change_times = inst[slot].times;
    return c;
  }
  DomInputs dom(uint32_t) override { return DomInputs{}; }
  TradeSource trades(uint32_t) override { return TradeSource{}; }
  WatchSource watch(uint32_t slot, uint32_t id) override {
    WatchSource w;
    w.requested_id = id;
    w.instrument_id = slot;
    return w;
  }
  // Ignores the requested spec and hands out whatever the test has set, null by default.
  SeriesSlot* series(uint32_t, const BarSpec&) override { return series_slot; }
  ChartInputs chart(uint32_t) override { return ChartInputs{}; }
  const book::HeatSampler* heat(uint32_t) override { return nullptr; }
  CostHistogram* latency_window() override { return &window; }
  CostHistogram* latency_all() override { return &all; }
};

PanelDataNeed need_of(NeedKind kind, std::vector<uint32_t> ids) {
  PanelDataNeed n;
  n.kind = kind;
  n.instruments = std::move(ids);
  // Matters only to DOM needs, which are refused without a row; other kinds leave it unread.
  n.dom.rows = 4;
  return n;
}

TEST(ViewPublish, DomWithoutMarketPublishesAroundZero) {
  FakeSources src;
  // Instrument id 7 is served from slot 0: the need carries ids, while the sources are asked by
  // slot.
  PipelineMade m = view_pipeline_new(need_of(NeedKind::Dom, {7}), 3, {0}, nullptr, 0);
  EXPECT_EQ(m.reader.triple_read_latest().content.index(), 0u);  // empty until the first publish
  EXPECT_EQ(m.pipeline.market_refresh_ns, 30'000'000'000);
  ASSERT_TRUE(view_pipeline_publish(m.pipeline, src, 0, true, 0, test_clock));
  ViewSlot& s = m.reader.triple_read_latest();
  const DomSnapshot* d = std::get_if<DomSnapshot>(&s.content);
  ASSERT_NE(d, nullptr);
  // Without a book or trades there is no price to centre on, yet the ladder keeps its requested
  // four rows.
  EXPECT_EQ(d->anchor, 0);
  EXPECT_EQ(d->rows.size(), 4u);
  EXPECT_EQ(d->header.sequence, 1u);
  EXPECT_EQ(d->header.view_id, 3u);
  EXPECT_EQ(d->header.newest_recv_ns, 0);
  EXPECT_EQ(d->header.market_time_ns, 0);
  EXPECT_EQ(s.stamp, 1u);
  EXPECT_EQ(m.pipeline.pending, 0);
}

TEST(ViewPublish, UnseenChangesAndTheirOverflow) {
  FakeSources src;
  PipelineMade m = view_pipeline_new(need_of(NeedKind::Watchlist, {1}), 1, {0}, nullptr, 0);
  ViewPipeline& p = m.pipeline;
  src.inst[0].stamp(0, 100);
  view_pipeline_publish(p, src, view_input_version(p, src), false, 0, test_clock);
  // Taking the slot is what marks the change at 100 as seen; without this the next header would
  // report 100, not 200, as the oldest unseen.
  m.reader.refresh();  // the reader takes it
  for (int i = 0; i < 3; ++i) src.inst[0].stamp(0, 200 + i);
  view_pipeline_publish(p, src, view_input_version(p, src), false, 0, test_clock);
  m.reader.refresh();
  const auto& w1 = std::get<WatchlistSnapshot>(m.reader.front().content);
  EXPECT_EQ(w1.header.oldest_unseen_ns, 200);
  EXPECT_EQ(w1.header.newest_change_ns, 202);
  EXPECT_EQ(w1.header.flags & kHeaderChangesLost, 0);
  // The reader stops taking slots; 70 more changes of a watched category.
  for (int i = 0; i < 70; ++i) src.inst[0].stamp(3, 1'000 + i);
  view_pipeline_publish(p, src, view_input_version(p, src), false, 0, test_clock);
  // A second publish with no refresh between must still measure from what the reader last took,
  // not from what was last published.
  view_pipeline_publish(p, src, view_input_version(p, src), false, 0, test_clock);
  m.reader.refresh();
  const auto& w2 = std::get<WatchlistSnapshot>(m.reader.front().content);
  EXPECT_EQ(w2.header.flags & kHeaderChangesLost, kHeaderChangesLost);
  // The 70 changes carry times 1,000 to 1,069. The ring keeps the last 64, so 1,000 to 1,005 are
  // gone.
  EXPECT_EQ(w2.header.oldest_unseen_ns, 1'006);  // the oldest still in the 64-entry ring
  // Unwatched categories do not count.
  src.inst[0].stamp(7, 5);
  // The version sums the counts of watched categories: 4 changes in category 0 and 70 in category
  // 3 make 74, and the change just stamped in category 7 adds nothing.
  EXPECT_EQ(view_input_version(p, src), 3u + 1 + 70);
}

TEST(ViewPublish, SeveralInstrumentsFoldTheirClocks) {
  FakeSources src;
  src.inst[0].clock.last_recv_ns = 50;
  src.inst[0].clock.last_exch_ns = 40;
  src.inst[0].clock.session_first_ns = 7;
  src.inst[0].clock.gap_count = UINT32_MAX;
  src.inst[1].clock.last_recv_ns = 60;
  src.inst[1].clock.last_exch_ns = 30;
  src.inst[1].clock.stale = 1;
  src.inst[1].clock.gap_count = 2;
  src.inst[1].clock.session_known = 1;
  src.inst[1].clock.session_start_ns = 100;  // market time 30 lies before its session
  src.inst[1].clock.session_end_ns = 200;
  // More changes than the ring holds, before any publish. The header still reports no unseen
  // change and no loss, since the reader has no earlier slot to compare with.
  for (int i = 0; i < 100; ++i) src.inst[0].stamp(0, i);
  PipelineMade m = view_pipeline_new(need_of(NeedKind::Watchlist, {1, 2}), 1, {0, 1}, nullptr, 0);
  view_pipeline_publish(m.pipeline, src, 0, true, 0, test_clock);
  const auto& w = std::get<WatchlistSnapshot>(m.reader.triple_read_latest().content);
  EXPECT_EQ(w.rows.size(), 2u);
  EXPECT_EQ(w.header.newest_recv_ns, 60);
  // The latest time of the two wins, 40 over 30, even though the other instrument has the newer
  // receive time.
  EXPECT_EQ(w.header.market_time_ns, 40);
  EXPECT_EQ(w.header.oldest_unseen_ns, 0);
  EXPECT_EQ(w.header.session_first_ns, 0);
  // The sum of gaps sticks at the maximum; wrapping would turn it into 1 and hide them.
  EXPECT_EQ(w.header.gaps, UINT32_MAX);
  // One instrument being stale or outside its session is enough to flag the whole view.
  EXPECT_EQ(w.header.flags, kHeaderStale | kHeaderGaps | kHeaderOutsideSession);
  EXPECT_EQ(m.pipeline.last_market_time, 40);
}

TEST(ViewPublish, ReplayClockCarriesMarketTimeForward) {
  InstrumentClock c;
  c.last_exch_ns = 1'000;
  c.clock_at_update = 500;
  c.replay_speed = 2'000;
  EXPECT_EQ(instrument_market_time(c, 600), 1'000);  // not known to be in a session
  c.session_known = 1;
  // Speed is in thousandths, so 2,000 is double speed: 100 ns since the update adds 200 to 1,000.
  EXPECT_EQ(instrument_market_time(c, 600), 1'200);
  // A clock reading before the update must not move market time backwards.
  EXPECT_EQ(instrument_market_time(c, 400), 1'000);
  c.replay_speed = UINT32_MAX;
  // The elapsed time multiplied by this speed does not fit in 64 bits, so the result is held at
  // the maximum.
  EXPECT_EQ(instrument_market_time(c, INT64_MAX), INT64_MAX);
}

TEST(ViewPublish, ChartWaitsForItsSeriesAndLatencySkipsTheFirstPublish) {
  FakeSources src;
  BarSpec spec;
  spec.kind = 1;
  spec.param = 1;
  SeriesSlot series = *series_slot_new(spec, bars::utc_day_calendar(), 16, 64);
  series_apply_trade(series, 1, 100, 1, 1);
  // Only a raw pointer is kept, so the local series must outlive every publish below.
  src.series_slot = &series;
  PanelDataNeed need = need_of(NeedKind::Chart, {1});
  need.chart.spec = spec;
  need.chart.bar_count = 10;
  PipelineMade m = view_pipeline_new(need, 1, {0}, nullptr, 0);
  m.pipeline.live_latency = 1;
  series.busy = 1;
  // A busy series defers the publish: the reader's slot stays empty and the pending mark remains,
  // so the same input version can be tried again once the series is free.
  EXPECT_FALSE(view_pipeline_publish(m.pipeline, src, 1, true, 0, test_clock));
  EXPECT_EQ(m.pipeline.pending, 1);
  EXPECT_EQ(m.reader.triple_read_latest().content.index(), 0u);
  series.busy = 0;
  src.inst[0].clock.last_recv_ns = 400;
  ASSERT_TRUE(view_pipeline_publish(m.pipeline, src, 1, true, 0, test_clock));
  EXPECT_EQ(std::get<ChartSnapshot>(m.reader.triple_read_latest().content).bars.size(), 1u);
  EXPECT_EQ(src.all.buckets[cost_bucket(600)], 0u);  // sequence 1 is never measured
  series_apply_trade(series, 2, 101, 1, 1);
  view_pipeline_publish(m.pipeline, src, 2, false, 0, test_clock);
  // The second successful publish is the first one measured: 1,000 on the clock less the receive
  // time of 400 is 600, entered in both histograms.
  EXPECT_EQ(src.all.buckets[cost_bucket(600)], 1u);
  EXPECT_EQ(src.window.max, 600u);
  EXPECT_EQ(std::get<ChartSnapshot>(m.reader.triple_read_latest().content).bars.size(), 2u);
}

}  // namespace
}  // namespace qx::engine
