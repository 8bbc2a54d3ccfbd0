// Order-flow views against Dear ImGui's ImDrawList (1.86) drawing the same content
// immediate-mode: one AddRectFilled and one AddText per cell, formatted every frame,
// on a draw list reused from frame to frame as ImGui itself reuses its lists.
//   DOM 120 rows x 20 columns, idle (nothing changed) and full redraw
//   footprint 200 columns x 46 rows, data rebuild
//   heat chart with 100,000 trades in view (768 bubbles drawn)
// Prints "ratio NAME: X.XX" (ImDrawList time over ours) and allocations per steady frame.

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_common.hpp"
#include "scene/flow/dom.hpp"
#include "scene/flow/footprint.hpp"
#include "scene/flow/heat.hpp"
#include "scene/style.hpp"
#include "scene_imgui.hpp"

// Times three order-flow scenes, a price ladder, a footprint and a heat chart, each against
// ImDrawList code that walks the same rows, cells or trades. Dom, Fp and Heat create fixed data
// and build a first scene in their constructors, so setup stays outside the clock. Our benchmarks
// then call the scene function again on that state, while the imgui_ functions read the same
// struct and draw from it. Times are recorded by name through bench::run_clocked and paired in
// main; an AllocCount around our side gives the allocations per frame.
QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;
using namespace qx::scene;

using scenebench::Imgui;
using scenebench::imgui;

core::Instrument instrument() {
  core::Instrument i;
  i.price_exp = 2;
  i.tick_units = 25;
  // The text has to parse, as the result is dereferenced directly.
  i.symbol = *core::symbol_from_text("ESZ6");
  return i;
}

const ChartStyle& style() {
  // Built on the first call, which comes from a fixture's constructor, so the timed frames only
  // fetch the reference.
  static const ChartStyle s = chart_style_from_theme(builtin_themes()[0], false);
  return s;
}

struct Dom {
  core::Instrument inst = instrument();
  DomPanelState st = dom_panel_state_default();
  PanelScene scene;
  std::vector<DomRow> rows;
  DomSnapshot snap;
  int64_t now = 1'781'000'000'000'000'000;
  Dom() {
    st.shown = 0xFFFFF & ~(1u << 16) & ~(1u << 17);
    st.shown |= 1u << 16;
    st.width = 3000;
    // The 120 rows at the 18 px that imgui_dom also uses, plus two rows more.
    st.height = 122 * 18;
    scene.scale = 1;
    for (int r = 0; r < 120; ++r) {
      DomRow row;
      row.price = 40'600 - r;
      (r < 60 ? row.ask_size : row.bid_size) = 3 + (r * 37) % 53;
      row.sold = (r * 13) % 17;
      row.bought = (r * 7) % 19;
      row.trades = 3;
      row.last_size = 2;
      row.largest = 9;
      row.bid_orders = row.ask_orders = 4;
      rows.push_back(row);
    }
    // Set after the loop, when rows has stopped growing.
    snap.rows = rows;
    snap.best_bid = 40'600 - 60;
    snap.best_ask = 40'600 - 59;
    snap.top_price = 40'600;
    // The benchmarks pass this same now on each call, so no time goes by between frames.
    snap.wall_anchor = snap.data_anchor = now;
    dom_ladder_scene(st, snap, inst, style(), now, scene);
  }
};

// The same ladder immediate-mode: every cell's rectangle and text each frame.
void imgui_dom(const Dom& d) {
  Imgui& g = imgui();
  g.begin();
  char buf[32];
  const float rh = 18, cw = 3000.0f / 20;
  for (size_t r = 0; r < d.rows.size(); ++r) {
    const DomRow& row = d.rows[r];
    const float y = 18 + static_cast<float>(r) * rh;
    // One value per column. Columns with nothing to show hold 0 and are still drawn, so a frame
    // costs 2,400 rectangles and 2,400 texts.
    const int64_t v[20] = {0,
                           row.bid_orders,
                           row.bid_size,
                           row.sold,
                           row.price,
                           row.bought,
                           row.ask_size,
                           row.ask_orders,
                           0,
                           row.bought - row.sold,
                           row.sold + row.bought,
                           row.last_size,
                           row.trades,
                           row.largest,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0};
    for (int c = 0; c < 20; ++c) {
      const float x = static_cast<float>(c) * cw;
      g.dl->AddRectFilled(ImVec2(x, y), ImVec2(x + cw, y + rh), IM_COL32(30, 40, 50, 80));
      const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v[c]));
      g.dl->AddText(g.font, 12, ImVec2(x + 4, y + 3), IM_COL32_WHITE, buf, buf + n);
    }
  }
  benchmark::DoNotOptimize(g.dl->VtxBuffer.Data);
}

void BM_DomIdle_Ours(benchmark::State& state) {
  Dom d;
  // A repeat on unchanged data, made before counting starts, so that the counted frames are all
  // idle ones.
  dom_ladder_scene(d.st, d.snap, d.inst, style(), d.now, d.scene);
  bench::AllocCount count;
  // An idle frame takes about as long as reading the thread clock twice: time a batch of
  // frames per reading so the clock's own cost does not swamp the figure.
  constexpr int kBatch = 64;
  bench::run_clocked(state, "dom_idle_ours", kBatch, bench::thread_seconds, [&] {
    for (int k = 0; k < kBatch; ++k) dom_ladder_scene(d.st, d.snap, d.inst, style(), d.now, d.scene);
  });
  // One iteration is 64 frames: 100 iterations divide the count by 6,400.
  state.counters["allocs_per_frame"] =
      static_cast<double>(count.stop()) / (static_cast<double>(state.iterations()) * kBatch);
}
void BM_DomFull_Ours(benchmark::State& state) {
  Dom d;
  bench::AllocCount count;
  bench::run_clocked(state, "dom_full_ours", 1, bench::thread_seconds, [&] {
    // Set before every call, because the snapshot stays the same and an unforced call is what the
    // idle case measures.
    d.st.force_redraw = true;
    dom_ladder_scene(d.st, d.snap, d.inst, style(), d.now, d.scene);
  });
  state.counters["allocs_per_frame"] = static_cast<double>(count.stop()) / static_cast<double>(state.iterations());
}
void BM_Dom_ImDrawList(benchmark::State& state) {
  Dom d;
  // Drawn once untimed, so the list's buffers have grown before the clock starts.
  imgui_dom(d);
  bench::run_clocked(state, "dom_imdrawlist", 1, bench::thread_seconds, [&] { imgui_dom(d); });
}

struct Fp {
  core::Instrument inst = instrument();
  FootprintState st;
  PanelScene scene;
  std::vector<FootprintColumn> cols;
  std::vector<FootprintViewCell> cells;
  FootprintView view;
  Fp() {
    // Room for 200 columns of 40 px and 46 rows of 16 px, the pitch imgui_fp draws with, plus a
    // margin each way: 8,076 by 816.
    scene.size[0] = 200 * 40 + 76;
    scene.size[1] = 46 * 16 + 80;
    scene.scale = 1;
    for (int b = 0; b < 200; ++b) {
      FootprintColumn c;
      c.bar_index = b;
      c.start_ns = int64_t{b} * 60'000'000'000;
      c.end_ns = c.start_ns + 60'000'000'000;
      // All columns share one flat cell array. The start is taken before this column's 46 cells
      // are added, so column 3 begins at 138.
      c.first_cell = static_cast<uint32_t>(cells.size());
      // Prices run from 40,500 to 40,545, which matches the low and high set below.
      for (int p = 0; p < 46; ++p) cells.push_back({5 + p % 7, 6 + p % 5, 3, 0, 0, 4, 0, 40'500 + p, 0});
      c.cell_count = 46;
      c.low = 40'500;
      c.high = 40'545;
      c.open = 40'510;
      c.close = 40'530;
      c.poc = 40'520;
      c.bar_volume = 500;
      c.bar_delta = 20;
      cols.push_back(c);
    }
    // Set only once both vectors are complete, so no later growth can affect the view.
    view.columns = cols;
    view.cells = cells;
    st.axis.min_spacing = 40;
    st.axis.spacing = 40;
    st.nav.enabled = false;
    st.nav.pending = false;
    st.axis.offset = 0;
    footprint_scene(st, view, inst, style(), 0, scene);
  }
};

void imgui_fp(const Fp& f) {
  Imgui& g = imgui();
  g.begin();
  char buf[32];
  for (size_t b = 0; b < f.cols.size(); ++b) {
    const float x = static_cast<float>(b) * 40;
    for (uint32_t k = 0; k < f.cols[b].cell_count; ++k) {
      // first_cell is an offset into the shared array, and k counts within the column.
      const FootprintViewCell& c = f.cells[f.cols[b].first_cell + k];
      const float y = 20 + static_cast<float>(k) * 16;
      g.dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 38, y + 16), IM_COL32(30, 90, 60, 120));
      const int n = std::snprintf(buf, sizeof buf, "%lld x %lld", static_cast<long long>(c.sold),
                                  static_cast<long long>(c.bought));
      g.dl->AddText(g.font, 12, ImVec2(x + 2, y + 2), IM_COL32_WHITE, buf, buf + n);
    }
  }
  benchmark::DoNotOptimize(g.dl->VtxBuffer.Data);
}

void BM_Footprint_Ours(benchmark::State& state) {
  Fp f;
  uint64_t header = 1;
  bench::AllocCount count;
  bench::run_clocked(state, "fp_ours", 1, bench::thread_seconds, [&] {
    f.view.header = ++header;  // a new snapshot each frame: a full data rebuild
    footprint_scene(f.st, f.view, f.inst, style(), 0, f.scene);
  });
  state.counters["allocs_per_frame"] = static_cast<double>(count.stop()) / static_cast<double>(state.iterations());
}
void BM_Footprint_ImDrawList(benchmark::State& state) {
  Fp f;
  imgui_fp(f);
  bench::run_clocked(state, "fp_imdrawlist", 1, bench::thread_seconds, [&] { imgui_fp(f); });
}

struct Heat {
  core::Instrument inst = instrument();
  HeatChartState st;
  PanelScene scene;
  HeatChartInput in;
  std::vector<HeatTrade> trades;
  Heat() {
    scene_clear(scene, 1600, 900);
    in.plot = {0, 24, 1400, 800};
    in.axis_x = 1500;
    in.time_axis_y = 824;
    in.time_axis_h = 24;
    in.top_h = 24;
    const int64_t t_ref = 1'781'000'000'000'000'000;
    // The same mapping is written out by hand in imgui_heat: 40,600 at y 24 and 4 px per tick
    // here, 1e7 ns per pixel back from x 1400 in the time view. Change both together.
    in.price_scale = PriceScale{24, 800, 40'600, 4, 0, 0};
    in.time_view = HeatTimeView{t_ref, 1e7, 0, 0, 0, 1400, true};
    std::mt19937 rng(1);
    for (int i = 0; i < 100'000; ++i) {
      const int64_t q = static_cast<int64_t>(rng() % 50) + 1;
      // Trades are 130,000 ns apart, oldest first, so 100,000 of them span 13 s or 1,300 px and
      // fit the 1,400 px plot. Prices of 40,450 to 40,549 fall between y 228 and 624, also inside
      // it.
      trades.push_back({t_ref - (100'000 - i) * int64_t{130'000}, 40'500.0 + (rng() % 100) - 50.0,
                        static_cast<double>(q), q, static_cast<uint8_t>(rng() % 2)});
    }
    in.trades = trades;
    heat_chart_scene(st, in, inst, style(), scene);
  }
};

void imgui_heat(const Heat& h) {
  Imgui& g = imgui();
  g.begin();
  char buf[32];
  size_t drawn = 0;
  // Walks from the newest trade back and stops after 768. Testing j before the decrement lets the
  // unsigned index reach 0 and end there.
  for (size_t j = h.trades.size(); j-- > 0 && drawn < 768; ++drawn) {
    const HeatTrade& t = h.trades[j];
    const float x = 1400 - static_cast<float>(h.in.time_view.t_ref - t.time) / 1e7f;
    const float y = 24 + static_cast<float>((40'600 - t.price) * 4);
    // The logarithm keeps large trades in check: size 1 gives a radius of 3, size 50 about 7.7.
    const float r = 2 + std::log2(1 + static_cast<float>(t.size));
    // The faint, wider disc goes first, so the stronger one lies on top and leaves a halo.
    g.dl->AddCircleFilled(ImVec2(x, y), r * 1.4f, IM_COL32(40, 200, 160, 60));
    g.dl->AddCircleFilled(ImVec2(x, y), r, IM_COL32(40, 200, 160, 200));
    const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(t.qty));
    g.dl->AddText(g.font, 9, ImVec2(x + r + 2, y - 4), IM_COL32_WHITE, buf, buf + n);
  }
  benchmark::DoNotOptimize(g.dl->VtxBuffer.Data);
}

void BM_Heat_Ours(benchmark::State& state) {
  Heat h;
  bench::AllocCount count;
  // The inputs stay the same from frame to frame; what is timed is a repeated call over all
  // 100,000 trades.
  bench::run_clocked(state, "heat_ours", 1, bench::thread_seconds,
                     [&] { heat_chart_scene(h.st, h.in, h.inst, style(), h.scene); });
  state.counters["allocs_per_frame"] = static_cast<double>(count.stop()) / static_cast<double>(state.iterations());
}
void BM_Heat_ImDrawList(benchmark::State& state) {
  Heat h;
  imgui_heat(h);
  bench::run_clocked(state, "heat_imdrawlist", 1, bench::thread_seconds, [&] { imgui_heat(h); });
}

// No iteration count is fixed here, so the library chooses it and may run a function more than
// once, each time with a new fixture.
BENCHMARK(BM_DomIdle_Ours);
BENCHMARK(BM_DomFull_Ours);
BENCHMARK(BM_Dom_ImDrawList);
BENCHMARK(BM_Footprint_Ours);
BENCHMARK(BM_Footprint_ImDrawList);
BENCHMARK(BM_Heat_Ours);
BENCHMARK(BM_Heat_ImDrawList);

}  // namespace

int main(int argc, char** argv) {
  // In each pair our case comes first and the ImDrawList case second; the four labels follow the
  // order of the pairs. A name that differs from the one given to run_clocked would not find its
  // time.
  return qx::bench::bench_main(argc, argv,
                               {{"dom_idle_ours", "dom_imdrawlist"},
                                {"dom_full_ours", "dom_imdrawlist"},
                                {"fp_ours", "fp_imdrawlist"},
                                {"heat_ours", "heat_imdrawlist"}},
                               {"dom_idle_120x20", "dom_full_redraw_120x20", "footprint_200x46", "heat_100k_trades"});
}
