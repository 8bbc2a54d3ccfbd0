// Once warm, publishing views allocates nothing: every list keeps the
// capacity it reached in each of the three slots.
#include <gtest/gtest.h>

#include <random>

#include "core/tests/count_new.hpp"
#include "engine/views/pipeline.hpp"

namespace qx::engine {
namespace {

// Five pipelines of different view kinds publish from one shared set of sources, fed by a seeded
// random stream of trades. Each round adds three trades to the sources, then publishes every
// pipeline and refreshes its reader. The first rounds only warm the lists up. The later ones
// compare the count of new calls before and after publishing, with counting switched on for that
// step alone.
int64_t g_now = 0;
int64_t clock_now() {
  return g_now;
}

struct Cells : IcebergCells {
  // Values follow from the price alone, so no state is kept: price 7 gives {1, 2}.
  IcebergCell cell(uint8_t, int64_t price) const override { return {price % 3, price % 5}; }
};

struct Sources : ViewSources {
  uint64_t counts[kChangeCategories] = {};
  int64_t times[kChangeCategories][kChangeRing] = {};
  oms::VecBook book;
  flow::InstrumentFlow flow = flow::instrument_flow_new(flow::FlowConfig{});
  IcebergJournal icebergs;
  Cells cells;
  SpeedMeter speed = speed_meter_new(1'000, 5'000, 30'000);
  SeriesSlot bars_slot;
  InstrumentClock clock(uint32_t) override {
    InstrumentClock c;
    c.last_recv_ns = g_now;
    c.change_counts = counts;
    c.change_times = times;
    return c;
  }
  DomInputs dom(uint32_t) override {
    DomInputs in;
    in.book = &book;
    in.flow = &flow;
    in.icebergs = &icebergs;
    in.iceberg_cells = &cells;
    in.speed = &speed;
    return in;
  }
  TradeSource trades(uint32_t) override { return TradeSource{1, 0, &flow}; }
  WatchSource watch(uint32_t, uint32_t id) override {
    WatchSource w;
    w.requested_id = id;
    w.book = &book;
    w.stats = &flow.level;
    return w;
  }
  SeriesSlot* series(uint32_t, const BarSpec&) override { return &bars_slot; }
  ChartInputs chart(uint32_t) override { return ChartInputs{}; }
  const book::HeatSampler* heat(uint32_t) override { return nullptr; }
};

TEST(ViewSteadyState, PublishesAllocateNothingOnceWarm) {
  Sources src;
  BarSpec spec;
  spec.kind = 1;
  // Four trades make a bar, so the 2,000 opening trades fill about 500 bars, more than the 200 the
  // chart asks for.
  spec.param = 4;
  src.bars_slot = *series_slot_new(spec, bars::utc_day_calendar(), 4'096, 16'384);
  std::vector<PanelDataNeed> needs(5);
  needs[0].kind = NeedKind::Dom;
  needs[0].dom.rows = 60;
  needs[0].dom.ticks_per_row = 2;
  needs[0].dom.recent_trades = 20;
  needs[0].dom.columns = kDomColIcebergs;
  needs[1].kind = NeedKind::Chart;
  needs[1].chart.spec = spec;
  needs[1].chart.bar_count = 200;
  needs[2].kind = NeedKind::Tape;
  needs[2].tape.row_limit = 300;
  for (uint64_t& v : needs[2].tape.filter.venues) v = ~uint64_t{0};
  needs[3].kind = NeedKind::Prints;
  needs[4].kind = NeedKind::Watchlist;
  std::vector<PipelineMade> made;
  for (PanelDataNeed& n : needs) {
    n.instruments = {1};
    made.push_back(view_pipeline_new(n, made.size() + 1, {0}, nullptr, 0));
  }
  std::mt19937_64 rng(3);
  int64_t mid = 10'000;
  auto events = [&](int n) {
    for (int i = 0; i < n; ++i) {
      g_now += 1'000'000;
      // The step is -1, 0 or 1, so the price wanders slowly around 10,000.
      mid += static_cast<int64_t>(rng() % 3) - 1;
      flow::FlowTrade t;
      t.time = t.ts_recv = t.ts_exch = g_now;
      t.price = mid;
      t.qty = 1 + static_cast<int64_t>(rng() % 5);
      t.side = 1 + rng() % 2;
      t.counted = 1;
      flow::tape_append(src.flow.tape, t, 0);
      flow::level_flow_apply(src.flow.level, t);
      speed_record_trade(src.speed, t.time, t.qty);
      series_apply_trade(src.bars_slot, t.time, t.price, t.qty, t.side);
      iceberg_note(src.icebergs, rng() % 2, mid + static_cast<int64_t>(rng() % 20) - 10);
      // Levels set for earlier prices are not cleared here, so the book gains levels as mid
      // wanders.
      src.book.set_level(0, mid - 1, 5);
      src.book.set_level(1, mid + 1, 5);
      src.counts[0] += 1;
    }
  };
  auto publish_all = [&] {
    for (PipelineMade& m : made) {
      view_pipeline_publish(m.pipeline, src, view_input_version(m.pipeline, src), false, 0, clock_now);
      m.reader.refresh();
    }
  };
  events(2'000);
  // A single publish would not do as warm-up, because each slot has to reach its own capacity.
  for (int i = 0; i < 40; ++i) {
    events(3);
    publish_all();
  }
  uint64_t publishes = 0;
  for (int i = 0; i < 200; ++i) {
    events(3);
    const uint64_t before = g_new_calls.load();
    t_count_new = true;
    // Counting covers only this call; allocations made by events() or by the check below stay out
    // of the total.
    publish_all();
    t_count_new = false;
    EXPECT_EQ(g_new_calls.load(), before) << "round " << i;
    publishes += made.size();
    // Stopping early also leaves publishes short of the final total.
    if (HasFailure()) break;
  }
  // 200 rounds of 5 pipelines, which shows that the measured loop ran to its end.
  EXPECT_EQ(publishes, 1'000u);
}

}  // namespace
}  // namespace qx::engine
