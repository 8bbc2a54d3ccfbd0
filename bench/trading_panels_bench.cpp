// The DOM panel against Dear ImGui's ImDrawList (1.86) drawing the same 40 x 20
// cells immediate-mode (one AddRectFilled and one AddText per cell, formatted
// every frame), idle and with a changed book; and the combined book of five
// feeds x 2,000 rows against a plain std::map merge of the same rows.
// Prints "ratio NAME" (ImDrawList time over ours), "self NAME" (the map merge
// over ours) and allocations per frame, which must stay 0 once warm.

#include <cstdio>
#include <map>
#include <vector>

#include "bench_common.hpp"
#include "engine/views/snapshot.hpp"
#include "scene/style.hpp"
#include "scene_imgui.hpp"
#include "sdk/panels/dom/dom_combined.hpp"
#include "sdk/panels/dom/dom_panel.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;
using scenebench::Imgui;
using scenebench::imgui;

// Made once, so that building the style is never part of a frame after the first call.
const scene::ChartStyle& style() {
  static const scene::ChartStyle s = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  return s;
}

// The symbol text must parse, since the result is dereferenced without a check. Members not set
// here, such as venue, keep their defaults.
core::Instrument instrument(uint32_t id, const char* symbol, uint8_t price_exp, int64_t tick, uint8_t qty_exp) {
  core::Instrument i;
  i.id = id;
  i.symbol = *core::symbol_from_text(symbol);
  i.price_exp = price_exp;
  i.tick_units = tick;
  i.qty_exp = qty_exp;
  return i;
}

// Makes a book of one tick per row, prices falling from top, with asks in the upper half and bids
// in the lower. With top 40,600 and 40 rows, the asks run from 40,600 to 40,581 and the bids from
// 40,580 to 40,561, so the best prices are adjacent ticks. salt alters only the resting sizes: in
// row 0 the ask is 3 with salt 0 and 10 with salt 7.
engine::DomSnapshot view(int64_t top, uint32_t rows, uint32_t salt) {
  engine::DomSnapshot v;
  v.top_price = top;
  v.ticks_per_row = 1;
  v.anchor = top - rows / 2;
  for (uint32_t r = 0; r < rows; ++r) {
    engine::DomRow row;
    row.price = top - r;
    (r < rows / 2 ? row.ask_size : row.bid_size) = 3 + (r * 37 + salt) % 53;
    // The traded volumes do not use salt, so two views with the same top and rows differ in their
    // resting sizes alone.
    row.traded.sell_volume = (r * 13) % 17;
    row.traded.buy_volume = (r * 7) % 19;
    row.traded.trades = 3;
    row.bid_orders = row.ask_orders = 4;
    v.rows.push_back(row);
  }
  v.best_ask = {1, top - rows / 2 + 1};
  v.best_bid = {1, top - rows / 2};
  return v;
}

// Twenty columns, to match the 20 cells per row that imgui_dom draws; a change to one needs the
// same change to the other.
constexpr const char* kAllColumns =
    R"({"instrument":1,"rows":40,"size":[2000,760],"columns":["buy_orders","bid_orders","bid_size","bid_traded",
    "price","ask_traded","ask_size","ask_orders","sell_orders","delta","volume","last_trade","count","max_trade",
    "bid_pull_stack","ask_pull_stack","iceberg","recent_prints","recent_sold","recent_bought"]})";

// Holds a panel with its two books, and paints both on construction so that later frames start
// with the scene already filled.
struct Panel {
  sdk::DomModel m = sdk::dom_model_new();
  core::Instrument inst = instrument(1, "ESZ6", 2, 25, 0);
  engine::DomSnapshot v = view(40'600, 40, 0), changed = view(40'600, 40, 7);
  scene::PanelScene scene;
  // Every paint gets this same time, so the clock is not a source of change between frames.
  int64_t now = 1'781'000'000'000'000'000;
  Panel() {
    auto doc = core::json_parse(kAllColumns);
    // Stops the program if the layout is refused, since the timing would otherwise be of a panel
    // without the 20 columns.
    if (!doc || !sdk::dom_apply_settings(m, *doc)) std::abort();
    scene.scale = 1;
    sdk::dom_paint(m, &v, inst, style(), now, scene);
    sdk::dom_paint(m, &changed, inst, style(), now, scene);
  }
};

void imgui_dom(const engine::DomSnapshot& v) {
  Imgui& g = imgui();
  g.begin();
  char buf[32];
  // The 2,000 units of width give 100 per column. Rows start at y = 18, one row height down, so 40
  // rows end at 738, inside the 760 of the panel layout.
  const float rh = 18, cw = 2000.0f / 20;
  for (size_t r = 0; r < v.rows.size(); ++r) {
    const engine::DomRow& row = v.rows[r];
    const float y = 18 + static_cast<float>(r) * rh;
    const int64_t sold = row.traded.sell_volume, bought = row.traded.buy_volume;
    // In the order of kAllColumns. Columns with no value in the row are zero but still formatted
    // and drawn, so each frame of 40 rows has 800 rectangles and 800 texts.
    const int64_t cells[20] = {0,
                               row.bid_orders,
                               row.bid_size,
                               sold,
                               row.price,
                               bought,
                               row.ask_size,
                               row.ask_orders,
                               0,
                               bought - sold,
                               sold + bought,
                               0,
                               row.traded.trades,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0};
    for (int c = 0; c < 20; ++c) {
      const float x = static_cast<float>(c) * cw;
      g.dl->AddRectFilled(ImVec2(x, y), ImVec2(x + cw, y + rh), IM_COL32(30, 40, 50, 80));
      // The length is kept so that AddText gets the end of the text and need not search for it. A
      // 64-bit number takes at most 20 characters, so it fits in buf.
      const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(cells[c]));
      g.dl->AddText(g.font, 12, ImVec2(x + 4, y + 3), IM_COL32_WHITE, buf, buf + n);
    }
  }
  benchmark::DoNotOptimize(g.dl->VtxBuffer.Data);
}

void BM_DomIdle_Ours(benchmark::State& state) {
  Panel p;
  // Paints the book used below once more, so that every counted and timed frame repeats the one
  // before it.
  sdk::dom_paint(p.m, &p.changed, p.inst, style(), p.now, p.scene);
  // Allocations are counted over warm frames apart from the timed loop, whose own
  // bookkeeping allocates.
  bench::AllocCount count;
  for (int k = 0; k < 100; ++k) sdk::dom_paint(p.m, &p.changed, p.inst, style(), p.now, p.scene);
  const double allocs = static_cast<double>(count.stop()) / 100;
  state.counters["allocs_per_frame"] = allocs;
  if (allocs > 0) bench::fail_run(state, "an idle DOM frame allocated");
  // An idle frame is short, so 32 are run per clocked pass to spread the cost of reading the
  // clock. The same number is given as the work per pass, which keeps the rate in frames.
  constexpr int kBatch = 32;
  bench::run_clocked(state, "dom_idle_ours", kBatch, bench::thread_seconds, [&] {
    for (int k = 0; k < kBatch; ++k) sdk::dom_paint(p.m, &p.changed, p.inst, style(), p.now, p.scene);
  });
}
void BM_DomChanged_Ours(benchmark::State& state) {
  Panel p;
  bool flip = false;
  bench::AllocCount count;
  for (int k = 0; k < 100; ++k) {
    // Alternates the books, so that each paint differs from the last. The constructor ended with
    // changed, so the first one here is v; after 100 paints flip is false again and the timed part
    // also starts with v.
    flip = !flip;
    sdk::dom_paint(p.m, flip ? &p.v : &p.changed, p.inst, style(), p.now, p.scene);
  }
  state.counters["allocs_per_frame"] = static_cast<double>(count.stop()) / 100;
  bench::run_clocked(state, "dom_changed_ours", 1, bench::thread_seconds, [&] {
    flip = !flip;
    sdk::dom_paint(p.m, flip ? &p.v : &p.changed, p.inst, style(), p.now, p.scene);
  });
}
void BM_Dom_ImDrawList(benchmark::State& state) {
  const engine::DomSnapshot v = view(40'600, 40, 0);
  // One frame outside the timing lets the draw list's buffers grow first.
  imgui_dom(v);
  bench::run_clocked(state, "dom_imdrawlist", 1, bench::thread_seconds, [&] { imgui_dom(v); });
}

// One primary feed and four others whose price steps and size scales differ, so the merge has to
// convert. The top prices are chosen to overlap: 60,001 ticks of 5 units is 300,005 units, beside
// the primary's 300,000.
struct Books {
  core::Instrument primary = instrument(1, "ETHUSDT", 2, 1, 3);
  std::vector<core::Instrument> others;
  std::vector<engine::DomSnapshot> views;
  std::vector<sdk::CombinedSlot> slots;
  engine::DomSnapshot primary_view = view(300'000, 2'000, 0);
  Books() {
    others.push_back(instrument(2, "ETH-USD", 2, 1, 8));
    others.push_back(instrument(3, "ETHUSDC", 1, 1, 4));
    others.push_back(instrument(4, "ETHUSDT", 2, 1, 3));
    others.push_back(instrument(5, "ETH/USD", 2, 5, 6));
    views.push_back(view(300'010, 2'000, 1));
    views.push_back(view(30'001, 2'000, 2));
    views.push_back(view(299'990, 2'000, 3));
    views.push_back(view(60'001, 2'000, 4));
    // The slots point into others and views, so both vectors must be full before this loop and
    // must not grow after it. A copied Books would still point into the original.
    for (size_t i = 0; i < others.size(); ++i)
      slots.push_back({&others[i], {others[i].symbol, others[i].id, others[i].venue}, &views[i]});
  }
};

void BM_Combined_Ours(benchmark::State& state) {
  Books b;
  sdk::CombinedBook book;
  const core::FeedRef label{b.primary.symbol, 1, b.primary.venue};
  // The first merge lets the book reach its working size, so that the 20 counted merges below are
  // warm ones.
  sdk::combined_merge(book, b.primary_view, b.primary, label, b.slots, true);
  bench::AllocCount count;
  for (int k = 0; k < 20; ++k) sdk::combined_merge(book, b.primary_view, b.primary, label, b.slots, true);
  const double allocs = static_cast<double>(count.stop()) / 20;
  state.counters["allocs_per_frame"] = allocs;
  if (allocs > 0) bench::fail_run(state, "a warm combined book allocated");
  bench::run_clocked(state, "combined_ours", 1, bench::thread_seconds,
                     [&] { sdk::combined_merge(book, b.primary_view, b.primary, label, b.slots, true); });
}

// The same merge written plainly: every row of every feed into a map by primary price.
void BM_Combined_Map(benchmark::State& state) {
  Books b;
  bench::run_clocked(state, "combined_map", 1, bench::thread_seconds, [&] {
    // Made anew on each pass, so allocating and freeing its nodes is part of the peer's time.
    std::map<int64_t, std::array<int64_t, 2>> m;
    // The primary's rows alone decide which prices exist in the result.
    for (const engine::DomRow& r : b.primary_view.rows) m[r.price] = {r.bid_size, r.ask_size};
    for (size_t s = 0; s < b.slots.size(); ++s)
      for (const engine::DomRow& r : b.views[s].rows) {
        const auto p = sdk::convert_price_ticks(r.price, b.others[s], b.primary);
        // A price that cannot be expressed in the primary's ticks is left out.
        if (!p) continue;
        auto it = m.find(*p);
        // A price outside the primary's rows is dropped, not inserted, so the map keeps the
        // primary's set of rows.
        if (it == m.end()) continue;
        // Sizes are brought to the primary's scale before adding, for instance from qty_exp 8 to 3
        // for the second feed.
        it->second[0] += sdk::convert_size(r.bid_size, b.others[s].qty_exp, b.primary.qty_exp);
        it->second[1] += sdk::convert_size(r.ask_size, b.others[s].qty_exp, b.primary.qty_exp);
      }
    benchmark::DoNotOptimize(m);
  });
}

BENCHMARK(BM_DomIdle_Ours);
BENCHMARK(BM_DomChanged_Ours);
BENCHMARK(BM_Dom_ImDrawList);
BENCHMARK(BM_Combined_Ours);
BENCHMARK(BM_Combined_Map);

}  // namespace

// Labels follow the order of the pairs. The ImDrawList run is the peer of both DOM runs, as an
// immediate-mode frame does the same drawing whether or not the book changed.
int main(int argc, char** argv) {
  return qx::bench::bench_main(
      argc, argv,
      {{"dom_idle_ours", "dom_imdrawlist"}, {"dom_changed_ours", "dom_imdrawlist"}, {"combined_ours", "combined_map"}},
      {"dom_panel_idle_40x20", "dom_panel_changed_40x20", "self combined_5x2000"});
}
