// Bar series built from the tapes in time slices equal series built directly
// from the same trades; over-long builds are trimmed; unused series are evicted.
#include <gtest/gtest.h>

#include <cstring>

#include "bars/session_calendar.hpp"
#include "engine/shard/catch_up.hpp"
#include "engine/shard/tests/fixture.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;
using test::event;

int64_t g_now = 0;
// Every read of this clock is 0.4 ms later: a slice budget of 1.5 ms allows a few slices.
int64_t stepping_clock() {
  return g_now += 400'000;
}

TEST(SeriesCatchUp, BuiltInSlicesEqualsTheDirectSeries) {
  ShardState s = test::make_shard(1, 1);
  const auto day = test::market_day(1, 41, 60'000, 100);
  for (const auto& e : day) shard_apply_event(s, e, 0);
  InstrumentState& inst = s.instruments[0];
  ASSERT_GT(inst.flow.tape.row_count, 10'000u);
  const BarSpec spec{0, 1, 0};  // one-second bars
  const auto k = instrument_add_series(inst, spec, 1);
  ASSERT_TRUE(k);
  int passes = 0;
  do {
    shard_catch_up_series(s, stepping_clock);
    ++passes;
    if (s.series_catch_up_pending) EXPECT_TRUE(inst.bar_series[*k].busy);
  } while (s.series_catch_up_pending && passes < 1'000);
  EXPECT_GT(passes, 1);
  EXPECT_FALSE(inst.bar_series[*k].busy);
  // The reference: the tape's rows straight into a series of the same bar type.
  bars::SessionSpecCalendar cal(inst.instrument.session);
  bars::BarSeries direct = *bars::series_new_from_bar_spec(spec, cal, 64, 1024);
  for (uint32_t r = 0; r < inst.flow.tape.row_count; ++r) {
    const flow::TapeRow& row = flow::tape_row(inst.flow.tape, r);
    bars::bar_series_apply_trade(direct, row.time, row.price, row.qty, row.side);
  }
  const bars::BarSeries& built = inst.bar_series[*k].series;
  ASSERT_EQ(built.bars.size(), direct.bars.size());
  EXPECT_EQ(std::memcmp(built.bars.data(), direct.bars.data(), built.bars.size() * sizeof(bars::Bar)), 0);
  // Once built, live trades extend it.
  const uint64_t before = built.events;
  shard_apply_event(s, event(1, K::Trade, 1, day.back().ts_exch + 1, 100'000, 1, 0, 1), 0);
  EXPECT_EQ(inst.bar_series[*k].series.events, before + 1);
}

TEST(SeriesCatchUp, AnOverlongBuildIsTrimmedAndStopsBackfill) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  for (int64_t n = 0; n < 260'000; ++n)
    shard_apply_event(s, event(1, K::Trade, 1, 1'000'000 + n, 100 + n % 3, 1, 0, 1), 0);
  const auto k = instrument_add_series(inst, BarSpec{1, 1, 0}, 1);  // one bar per trade
  ASSERT_TRUE(k);
  g_now = 0;
  while (true) {
    shard_catch_up_series(s, [] { return int64_t{0}; });
    if (!s.series_catch_up_pending) break;
  }
  EXPECT_EQ(inst.bar_series[*k].series.bars.size(), 209'999u);  // trimmed to 200,000 at bar 250,001
  EXPECT_EQ(inst.bar_series[*k].first_bar_no, 50'001u);
  EXPECT_EQ(inst.bar_series[*k].backfill_stopped, 1);
}

// A footprint of wide bars (10,000 cells a bar) stops at its cell budget: its oldest
// bars go down to four fifths of 128 MiB of cells, long before 250,000 bars, and the
// bars it keeps are the newest, whole.
TEST(SeriesCatchUp, AFootprintOfWideBarsStopsAtItsCellBudget) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  const auto k = instrument_add_series(inst, BarSpec{0, 1, 0}, 1);  // one-second bars
  ASSERT_TRUE(k);
  while (true) {
    shard_catch_up_series(s, [] { return int64_t{0}; });
    if (!s.series_catch_up_pending) break;
  }
  constexpr int64_t kWide = 10'000;
  const int64_t bars_fed = int64_t(kSeriesCellsMax / kWide) + 40;
  for (int64_t b = 0; b < bars_fed; ++b)
    for (int64_t c = 0; c < kWide; ++c)
      shard_apply_event(s, event(1, K::Trade, 1, (b + 1) * 1'000'000'000 + c, 1'000'000 + c, 1, 0, 1), 0);
  const SeriesSlot& slot = inst.bar_series[*k];
  EXPECT_LE(slot.series.cells.size(), kSeriesCellsMax);
  EXPECT_GE(slot.series.cells.size(), kSeriesCellsKept - uint64_t(kWide));
  EXPECT_GT(slot.first_bar_no, 0u);
  EXPECT_EQ(slot.first_bar_no + slot.series.bars.size(), uint64_t(bars_fed));
  // The newest bar holds every trade of its second.
  EXPECT_EQ(slot.series.bars[slot.series.bars.size() - 1].trades, uint32_t(kWide));
}

TEST(SeriesEviction, KeepsTheTwoNewestUnusedAndNoneOlderThanAMinute) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  const int64_t now = 100'000'000'000;
  const int64_t ages[] = {5, 10, 20, 70};
  for (int64_t a : ages) instrument_add_series(inst, BarSpec{1, static_cast<uint32_t>(a), 0}, now - a * 1'000'000'000);
  instrument_add_series(inst, BarSpec{1, 99, 0}, 0);  // never used: never evicted here
  shard_evict_series(s, now);
  std::vector<uint32_t> left;
  for (const SeriesSlot& slot : inst.bar_series)
    if (slot.state != kSeriesSlotFree) left.push_back(slot.spec.param);
  EXPECT_EQ(left, (std::vector<uint32_t>{5, 10, 99}));
}

}  // namespace
}  // namespace qx::engine
