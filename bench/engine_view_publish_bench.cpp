// View publishing: a DOM ladder whose iceberg and pulled/stacked windows follow
// the change journals, against the same ladder forced to rebuild its windows
// at every publish (200 rows of 100 ticks, 1,000 level changes between
// publishes, as at 1 M updates/s with a publish every millisecond); and a chart that patches each of its
// three slots with the bars changed since the publish it holds, against whole
// copies of 2,520 bars with one bar changed. Both sides are our own code, so
// the lines print as "self".
#include <random>
#include <vector>

#include "bench_common.hpp"
#include "engine/views/chart.hpp"
#include "engine/views/dom.hpp"

namespace qx::viewbench {
namespace {

// Publishes last microseconds: the steady clock (a vDSO read) keeps the timing
// overhead far below them, where the thread CPU clock would not.
using qx::bench::steady_seconds;

constexpr int64_t kPrices = 200'000;  // prices 0 .. 199,999 around a mid of 100,000
constexpr int64_t kMid = 100'000;

// Refill cells per side and price, as the trade-cell pages hold them.
struct Cells final : engine::IcebergCells {
  std::vector<engine::IcebergCell> cells[2] = {std::vector<engine::IcebergCell>(kPrices),
                                               std::vector<engine::IcebergCell>(kPrices)};
  engine::IcebergCell cell(uint8_t side, int64_t price) const override {
    return price >= 0 && price < kPrices ? cells[side & 1][static_cast<size_t>(price)] : engine::IcebergCell{};
  }
};

struct DomWorld {
  oms::VecBook book;
  Cells cells;
  engine::IcebergJournal icebergs;
  engine::PullStackTrack pullstack{book::pullstack_new(1'000, 1'000'000, 8'192)};
  std::mt19937_64 rng{7};
  std::vector<int64_t> sizes[2] = {std::vector<int64_t>(kPrices), std::vector<int64_t>(kPrices)};
  int64_t clock = 0;

  DomWorld() {
    for (int64_t k = 1; k <= 2'000; ++k) {
      book.set_level(0, kMid - 5 * k, 10);
      book.set_level(1, kMid + 5 * k, 10);
    }
  }
  // Level changes over the ladder, an eighth of them refills.
  void changes(int n) {
    for (int i = 0; i < n; ++i) {
      const uint8_t side = rng() & 1;
      const int64_t d = 1 + static_cast<int64_t>(rng() % 10'000);
      const int64_t p = side == 0 ? kMid - d : kMid + d;
      int64_t& size = sizes[side][static_cast<size_t>(p)];
      book::LevelChange c{};
      c.price = p;
      c.side = side;
      c.old_size = size;
      size = 1 + static_cast<int64_t>(rng() % 40);
      c.new_size = size;
      engine::pullstack_track_change(pullstack, c, false, 0, clock);
      if (i % 8 == 0) {
        engine::IcebergCell& cell = cells.cells[side][static_cast<size_t>(p)];
        cell.refills += 1;
        cell.hidden += 3;
        engine::iceberg_note(icebergs, side, p);
      }
      clock += 1'000;  // 1 M changes per second
    }
  }
};

void dom_bench(benchmark::State& state, const char* name, bool force_rebuild) {
  DomWorld w;
  engine::DomState st;
  engine::DomSnapshot out;
  engine::DomNeed need;
  need.anchor_mode = engine::AnchorMode::Fixed;
  need.fixed_price = kMid;
  need.rows = 200;  // 200 rows of 100 ticks: the 20,000-tick limit
  need.ticks_per_row = 100;
  need.columns = engine::kDomColIcebergs | engine::kDomColPullA;
  engine::DomInputs in;
  in.book = &w.book;
  in.icebergs = &w.icebergs;
  in.iceberg_cells = &w.cells;
  in.pullstack = &w.pullstack;
  constexpr int kPublishes = 200;
  for (int i = 0; i < 3; ++i) engine::dom_build(st, need, in, out);  // warm the lists
  qx::bench::Tally t;
  for (auto _ : state) {
    double spent = 0;
    for (int k = 0; k < kPublishes; ++k) {
      w.changes(1'000);
      in.market_time = w.clock;
      if (force_rebuild) st.icebergs.valid = st.pullstack.valid = false;
      const double t0 = steady_seconds();
      engine::dom_build(st, need, in, out);
      spent += steady_seconds() - t0;
    }
    if (out.rows.size() != 200) qx::bench::fail_run(state, "wrong ladder");
    t.seconds += spent;
    t.items += kPublishes;
  }
  state.SetItemsProcessed(static_cast<int64_t>(t.items));
  qx::bench::tallies()[name] = t;
}

void BM_DomIncremental(benchmark::State& s) {
  dom_bench(s, "dom_incremental", false);
}
void BM_DomFullRebuild(benchmark::State& s) {
  dom_bench(s, "dom_full", true);
}

void chart_bench(benchmark::State& state, const char* name, bool whole) {
  engine::BarSpec spec;
  spec.kind = 2;  // volume bars of 100,000
  spec.param2 = 100'000;
  auto slot = *engine::series_slot_new(spec, bars::utc_day_calendar(), 4'096, 16'384);
  int64_t t = 0;
  for (int i = 0; i < 2'600; ++i) engine::series_apply_trade(slot, ++t, 100 + i % 13, 100'000, 1);
  engine::series_apply_trade(slot, ++t, 100, 1, 1);  // the open bar the publishes see grow
  engine::ChartAttachment a = engine::chart_attach(slot, 0);
  engine::ChartNeed need;
  need.spec = spec;
  need.bar_count = 2'520;
  engine::ChartSnapshot slots[3];
  uint64_t seq = 1;
  for (int i = 0; i < 6; ++i) engine::chart_build(a, slot, need, {}, seq++, slots[i % 3]);
  constexpr int kPublishes = 3'000;  // well below the 100,000 trades that close the open bar
  qx::bench::Tally tally;
  for (auto _ : state) {
    double spent = 0;
    for (int k = 0; k < kPublishes; ++k) {
      // One trade into the open bar: the newest bar changes, the window stays.
      engine::series_apply_trade(slot, ++t, 100 + k % 7, 1, 1 + k % 2);
      if (whole) a.records.clear();
      const double t0 = steady_seconds();
      engine::chart_build(a, slot, need, {}, seq, slots[seq % 3]);
      spent += steady_seconds() - t0;
      ++seq;
    }
    if (slots[0].bars.size() != 2'520) qx::bench::fail_run(state, "wrong bar count");
    tally.seconds += spent;
    tally.items += kPublishes;
  }
  state.SetItemsProcessed(static_cast<int64_t>(tally.items));
  qx::bench::tallies()[name] = tally;
}

void BM_ChartPatched(benchmark::State& s) {
  chart_bench(s, "chart_patched", false);
}
void BM_ChartWhole(benchmark::State& s) {
  chart_bench(s, "chart_whole", true);
}

BENCHMARK(BM_DomIncremental)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DomFullRebuild)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ChartPatched)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ChartWhole)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace qx::viewbench

int main(int argc, char** argv) {
  return qx::bench::bench_main(
      argc, argv, {{"dom_incremental", "dom_full"}, {"chart_patched", "chart_whole"}},
      {"self view_publish_dom_incremental_vs_rebuild", "self view_publish_chart_patch_vs_whole_copy"});
}
