#pragma once
// The first publishes of newly subscribed views: the requesting side makes
// each view's three slots with their lists reserved, so the shard fills every
// slot for the first time without taking anything from operator new. Include
// in one source file of a test binary (it brings the counting operator new).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "../../shard/tests/fixture.hpp"
#include "core/tests/count_new.hpp"
#include "engine/cmd/subscription.hpp"

namespace qx::engine::test {

// A DOM, a chart and a tape over `id`, with the capacities their slots are made with.
struct ReservedView {
  PanelDataNeed need;
  uint64_t dom_cells = 0, dom_sweeps = 0, dom_orders = 0, dom_trades = 0;
  uint64_t chart_bars = 0, chart_blocks = 0;
  uint64_t tape_rows = 0, tape_cursors = 0;
};
inline std::vector<ReservedView> reserved_views(uint32_t id) {
  std::vector<ReservedView> v(3);
  for (ReservedView& r : v) r.need.instruments = {id};
  v[0].need.kind = NeedKind::Dom;
  v[0].need.dom.rows = 40;
  v[0].need.dom.ticks_per_row = 2;
  v[0].need.dom.recent_trades = 20;
  v[0].dom_cells = 1'024;  // 40 × 2 × 8 = 640, raised
  v[0].dom_sweeps = 33;
  v[0].dom_orders = 64;
  v[0].dom_trades = 20;
  v[1].need.kind = NeedKind::Chart;
  v[1].need.chart.spec = BarSpec{0, 60, 0};
  v[1].need.chart.bar_count = 3'000;
  v[1].chart_bars = 3'000;
  v[1].chart_blocks = 47;  // one per 64 bars
  v[2].need.kind = NeedKind::Tape;
  v[2].need.tape.row_limit = 300;
  for (uint64_t& venues : v[2].need.tape.filter.venues) venues = ~uint64_t{0};
  v[2].tape_rows = 316;
  v[2].tape_cursors = 1;
  return v;
}

// The lists of a published slot have exactly the capacities the view was made with.
inline void expect_reserved(const ViewSlot& slot, const ReservedView& r) {
  if (const auto* d = std::get_if<DomSnapshot>(&slot.content)) {
    EXPECT_EQ(d->rows.size(), 40u);
    EXPECT_EQ(d->order_sizes.capacity(), r.dom_cells);
    EXPECT_EQ(d->sweeps.capacity(), r.dom_sweeps);
    EXPECT_EQ(d->orders.capacity(), r.dom_orders);
    EXPECT_EQ(d->recent_trades.capacity(), r.dom_trades);
  } else if (const auto* c = std::get_if<ChartSnapshot>(&slot.content)) {
    EXPECT_FALSE(c->bars.empty());
    EXPECT_EQ(c->bars.capacity(), r.chart_bars);
    EXPECT_EQ(c->block_range.capacity(), r.chart_blocks);
  } else if (const auto* t = std::get_if<TapeSnapshot>(&slot.content)) {
    EXPECT_FALSE(t->rows.empty());
    EXPECT_EQ(t->rows.capacity(), r.tape_rows);
    EXPECT_EQ(t->cursors.capacity(), r.tape_cursors);
  } else {
    ADD_FAILURE() << "slot of kind " << slot.content.index() << " for need kind " << static_cast<int>(r.need.kind);
  }
}

// Subscribes the views with `subscribe` (need -> reader, nullptr when
// refused), applies instrument `id`'s trading day to the shard and publishes
// its views three times, the readers taking each publish so that every slot is filled
// once, counting what the publishing takes from operator new. The views are
// subscribed while a batch is open, so these are their first publishes.
// `catch_up` runs the shard's steps that build a new series from the tapes.
template <class Subscribe, class CatchUp>
void check_first_publishes(ShardState& s, uint32_t id, uint32_t ring, Subscribe subscribe, CatchUp catch_up) {
  // The shard's view sources are made once, for its first view.
  PanelDataNeed watch;
  watch.kind = NeedKind::Watchlist;
  watch.instruments = {id};
  ASSERT_NE(subscribe(watch), nullptr);
  shard_schedule_views(s, true, engine_now_ns());
  // Inside a feed's batch: the views' first publishes wait for the shard's pass.
  const std::vector<ReservedView> views = reserved_views(id);
  std::vector<ViewReader*> readers;
  const uint64_t open = std::exchange(s.open_batch_mask, ~uint64_t{0});
  for (const ReservedView& v : views) readers.push_back(subscribe(v.need));
  s.open_batch_mask = open;
  for (const ViewReader* r : readers) ASSERT_NE(r, nullptr);

  const std::vector<core::MarketEvent> day = market_day(id, 5, 3'000, 6);
  size_t next = 0;
  for (int round = 0; round < 3; ++round) {
    // A third of the day, up to the end of a batch.
    const size_t mark = round == 2 ? day.size() : day.size() / 3 * (round + 1);
    while (next < day.size() && (next < mark || !(day[next - 1].flags() & core::kFlagEndOfBatch)))
      shard_apply_event(s, day[next++], ring);
    ASSERT_EQ(s.open_batch_mask, 0u);
    catch_up();
    const uint64_t before = g_new_calls.load();
    t_count_new = true;
    shard_schedule_views(s, true, engine_now_ns());
    t_count_new = false;
    EXPECT_EQ(g_new_calls.load(), before) << "round " << round;
    for (size_t v = 0; v < readers.size(); ++v) {
      ASSERT_TRUE(readers[v]->refresh()) << "round " << round << " view " << v;
      EXPECT_EQ(readers[v]->front().stamp, uint64_t(round) + 1) << "view " << v;
      expect_reserved(readers[v]->front(), views[v]);
    }
  }
}

}  // namespace qx::engine::test
