// The chart panel's frame. A series of 131,072 one-minute bars sits in the bar
// mirror; the engine's view publishes the newest 2,520 and 2,000 are on screen.
// The chart carries what a trader's chart carries: 10 indicators, 4 lower
// panes, 4 compared instruments (each its own view of 2,520 bars) and 6
// working orders beside a position.
// - steady: the same views again (the frame a chart runs while nothing changes);
//   it must leave no dirty range and make no allocation, or the run fails;
// - new bar: every frame the chart's view brings one more bar (the compared
//   instruments' views stay: they move on their own stamps);
// - ImDrawList: Dear ImGui (1.86) drawing the same 2,000 candles, the price grid
//   with its labels, the time labels and the last-price tag immediate-mode on a
//   list reused from frame to frame, every label formatted every frame;
// - mirror insert: the newest 4,096 bars written over the mirror's newest run in
//   place, against memcpy of the same bytes (a physical bound).

#include <cstdio>
#include <cstring>

#include "bench_common.hpp"
#include "engine/views/pipeline.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/style.hpp"
#include "scene_imgui.hpp"
#include "sdk/panels/chart/ind_overlays.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/trade_state.hpp"

// Bars come from a formula over their position, so each fixture can rebuild the same series
// without sharing data. Chart sets up a panel with its views, orders and older history, and its
// paint() is what the two chart benchmarks time. Immediate copies the geometry out of such a
// painted chart, so that imgui_chart() draws the same candles at the same places. MirrorFixture
// serves the two mirror benchmarks in the same way. Each benchmark records its runs under a name,
// and main() pairs those names into the printed ratios; checks after the timed loops fail a run
// that did not do the expected work.
QX_BENCH_COUNT_ALLOCATIONS

namespace qx::chartbench {
namespace {

using scenebench::imgui;
using scenebench::Imgui;

constexpr int64_t kSeries = 131'072;
constexpr int64_t kPublished = 2'520;
constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kT0 = 1'700'000'000'000'000'000;

// Depends on x and base alone, so a bar sent as history, published in a view or rebuilt for ImGui
// is identical. Prices are whole hundredths. For x = 10: open 100,170, close 100,148, high
// 100,180, low 100,138. x must not be negative, or the remainders would turn negative and could
// put high below the body.
bars::Bar bar_at(int64_t x, int64_t base = 100'000) {
  bars::Bar b;
  b.index = static_cast<uint64_t>(sdk::kBarIdBias + x);
  b.open_time = kT0 + x * kMin;
  b.end_time = b.open_time + kMin;
  const int64_t wave = (x * 37) % 400 - 200;
  b.open = base + wave;
  b.close = b.open + ((x * 13) % 61) - 30;
  b.high = std::max(b.open, b.close) + (x % 17);
  b.low = std::min(b.open, b.close) - (x % 11);
  b.volume = 10 + x % 7;
  b.trades = 5;
  return b;
}

// Publishes the 2,520 bars before hi, which is exclusive: the newest bar is hi - 1, and the
// publish time equals that bar's end. A view with changed bars is given a new stamp by the caller.
engine::ViewSlot view_to(int64_t hi, uint64_t stamp, uint32_t instrument = 1, int64_t base = 100'000) {
  engine::ChartSnapshot c;
  c.instrument_id = instrument;
  for (int64_t x = hi - kPublished; x < hi; ++x) c.bars.push_back(bar_at(x, base));
  c.ids.series_first_id = static_cast<uint64_t>(sdk::kBarIdBias);
  c.ids.series_end_id = static_cast<uint64_t>(sdk::kBarIdBias + hi);
  c.series_epoch = 1;
  c.header.view_id = 1;
  c.header.published_ns = c.header.market_time_ns = kT0 + hi * kMin;
  c.last_trade = {1, c.bars.back().close};
  engine::ViewSlot s;
  s.content = std::move(c);
  s.stamp = stamp;
  return s;
}

// The counts matter: BM_ChartSteady checks for 10 indicator lines and 4 compare lines, and the
// compared instruments 2 to 5 must match the ids Chart gives its compare views.
constexpr const char* kSettings = R"({"instrument":1,"bars":"time:60",
  "indicators":[{"name":"sma","settings":{"period":20}},{"name":"ema","settings":{"period":50}},
                {"name":"bollinger"},{"name":"vwap"},{"name":"keltner"},{"name":"rsi"},{"name":"macd"},
                {"name":"atr"},{"name":"stochastic"},{"name":"obv"}],
  "panes":["volume","buy_sell","delta_hist","cvd_line"],
  "compare":[{"instrument":2,"venue":"binance","symbol":"ETHUSDT"},{"instrument":3,"venue":"binance","symbol":"SOLUSDT"},
             {"instrument":4,"venue":"binance","symbol":"BNBUSDT"},{"instrument":5,"venue":"binance","symbol":"XRPUSDT"}]})";

// Six working orders around the price and a long position.
std::shared_ptr<sdk::TradeSnapshot> orders() {
  auto s = std::make_shared<sdk::TradeSnapshot>();
  s->account = "paper";
  s->synced = s->armed = true;
  s->last_price = 100'000;
  s->position = sdk::OverlayPosition{3, 99'950.0, 1, 1'250'000, 3};
  const struct {
    int64_t price;
    uint8_t role, side;
  } rows[] = {{99'800, sdk::kRolePlain, sdk::kSideBuy},
              {99'700, sdk::kRolePlain, sdk::kSideBuy},
              {100'200, sdk::kRolePlain, 2},
              {100'300, sdk::kRolePlain, 2},
              {99'600, sdk::kRoleStop, 2},
              {100'400, sdk::kRolePlain, 2}};
  uint64_t id = 10;
  // Ids run from 11 to 16, and the prices stay within 400 of the last price of 100,000.
  for (const auto& r : rows) {
    sdk::OverlayOrder o;
    o.id = ++id;
    o.price = r.price;
    o.quantity = 1;
    o.role = r.role;
    o.side = r.side;
    s->orders.push_back(o);
  }
  return s;
}

// views holds pointers into this object and into compares, so a Chart must stay where it was built
// and compares must not grow afterwards. The members are destroyed in reverse order, so the panel
// goes before the maker and registry it was built from.
struct Chart {
  sdk::IndicatorRegistry registry;
  std::unique_ptr<sdk::RegistryIndicatorMaker> maker;
  std::unique_ptr<sdk::Panel> panel;
  sdk::ChartPanel* chart = nullptr;
  scene::PanelScene scene;
  scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  core::Instrument inst;
  engine::ViewSlot view = view_to(kSeries, 1);
  std::vector<engine::ViewSlot> compares;
  // Slot 0 is the chart's own view, which paint() replaces on each call; the compared instruments
  // follow.
  std::vector<const engine::ViewSlot*> views;
  int64_t now = kT0 + kSeries * kMin;

  Chart() {
    sdk::chart_overlay_registry_fill(registry);
    maker = std::make_unique<sdk::RegistryIndicatorMaker>(registry);
    auto made = sdk::chart_panel_from_settings(*core::json_parse(kSettings), maker.get());
    if (!made) {
      std::fprintf(stderr, "the chart settings were refused: %s\n", made.error().c_str());
      std::exit(1);
    }
    panel = std::move(*made);
    chart = sdk::panel_as<sdk::ChartPanel>(*panel);
    // Filled completely before any address is taken below, because push_back may move the
    // elements.
    for (uint32_t k = 0; k < 4; ++k) compares.push_back(view_to(kSeries, 1, 2 + k, 20'000 * (k + 1)));
    views.push_back(&view);
    for (const engine::ViewSlot& v : compares) views.push_back(&v);
    panel->set_orders(orders());
    inst.id = 1;
    inst.price_exp = 2;
    std::memcpy(inst.symbol.bytes, "BTCUSDT", 7);
    // The seven characters are copied without a terminator, so the length has to be set as well.
    inst.symbol.len = 7;
    panel->resize(1600, 900);
    frame();  // the first view sets the series generation the older bars join
    auto older = std::make_shared<sdk::RangeAnswer>();
    // Everything before the published window: 128,552 bars, which with the 2,520 in the view make
    // up the 131,072 without a gap or overlap.
    for (int64_t x = 0; x < kSeries - kPublished; ++x) older->bars.push_back(bar_at(x));
    panel->range_reply(older);
    frame();
    auto& axis = chart->state().candle.view;
    // An axis 1,500 wide gives 0.75 per bar, so the minimum spacing is lowered to 0.5 to stay
    // below it.
    axis.spacing = (axis.width > 0 ? axis.width : 1500) / 2000.0;  // 2,000 bars on screen
    axis.min_spacing = 0.5;
    chart->state().candle.axis_auto.enabled = false;
    // The new spacing changes the picture, so a few frames are painted before anything is
    // measured.
    for (int i = 0; i < 3; ++i) frame();
  }
  void frame() { paint(&view); }
  void paint(const engine::ViewSlot* main) {
    views[0] = main;
    panel->paint_views(views, inst, style, now, scene);
  }
  void clear_dirty() {
    scene.quad_dirty.ranges.clear();
    scene.line_dirty.ranges.clear();
    scene.text_dirty.ranges.clear();
  }
};

void BM_ChartSteady(benchmark::State& state) {
  Chart c;
  // Drops the ranges left by the setup, so that what the check below finds comes from steady
  // frames.
  c.clear_dirty();
  bench::run_clocked(state, "chart_steady", 1, bench::thread_seconds, [&] {
    c.frame();
    benchmark::DoNotOptimize(c.scene.quads.data());
  });
  // Outside the timed loop, whose own bookkeeping allocates.
  bench::AllocCount allocs;
  for (int i = 0; i < 100; ++i) c.frame();
  if (allocs.stop() != 0) bench::fail_run(state, "a steady frame allocated");
  if (scene::scene_dirty_count(c.scene) != 0) bench::fail_run(state, "a steady frame left dirty ranges");
  const sdk::ChartPanelState& st = c.chart->state();
  // The view alone brings 2,520 bars, so 4,096 or more shows that the older history joined the
  // window.
  if (st.candle_bars.size() < 4096) bench::fail_run(state, "the window holds too few bars");
  if (st.indicator_lines.size() != 10 || st.compare_lines.size() != 4 || st.pane_series.empty())
    bench::fail_run(state, "the chart lacks its indicators, panes or compare lines");
}

void BM_ChartNewBar(benchmark::State& state) {
  Chart c;
  int64_t hi = kSeries;
  uint64_t stamp = 1;
  std::vector<engine::ViewSlot> views;
  // Built ahead so that the timed loop pays for painting and not for making views. Each ends one
  // bar later and has a higher stamp, starting at 2 because the chart's first view used 1.
  for (int i = 0; i < 300; ++i) views.push_back(view_to(++hi, ++stamp));
  size_t k = 0;
  bench::run_clocked(state, "chart_new_bar", 1, bench::thread_seconds, [&] {
    c.now += kMin;
    // The index wraps after 300 views, and a wrap would jump back to an older end; the iteration
    // count below is 300 to match.
    c.paint(&views[k++ % views.size()]);
    benchmark::DoNotOptimize(c.scene.quads.data());
  });
}

// The same candles immediate-mode, from what our frame shows (taken outside the timed span).
struct Immediate {
  std::vector<bars::Bar> bars;
  float width = 0, height = 0, pane_w = 0, pane_top = 0, pane_h = 0, axis_x = 0, axis_w = 0;
  double a = 0, b = 0, spacing = 1, x_last = 0;
  std::vector<double> grid;
  explicit Immediate(const Chart& c) {
    const auto& st = c.chart->state();
    const scene::CandleLayout& l = *st.candle.layout;
    width = st.candle.width, height = st.candle.height;
    pane_w = l.pane_w, pane_top = l.header_h, pane_h = l.main_h, axis_x = l.axis_x, axis_w = l.axis_w;
    // The price scale is taken as a straight line, y = a + b * price, found from its values at
    // prices 0 and 1. That spares imgui_chart() a call into the scene code for each price.
    a = scene::price_scale_y(st.candle.scale, 0);
    b = scene::price_scale_y(st.candle.scale, 1) - a;
    spacing = st.candle.view.spacing;
    const int64_t newest = kSeries - 1;
    x_last = scene::time_axis_bar_x(st.candle.view, l.pane_x, sdk::kBarIdBias + newest);
    // Takes 2,101 bars, slightly more than are on screen; the drawing loop skips those outside the
    // pane.
    for (int64_t x = newest - 2100; x <= newest; ++x) bars.push_back(bar_at(x));
    // Turns each grid line's y back into its price, so the labels can be formatted from it. This
    // needs b to be nonzero, which BM_ChartImDrawList checks.
    for (uint32_t i = 0; i < st.candle.grid_count; ++i) grid.push_back((c.scene.lines[l.l_grid + i].p0[1] - a) / b);
  }
};

void imgui_chart(const Immediate& m) {
  Imgui& g = imgui();
  g.begin();
  ImDrawList& dl = *g.dl;
  char buf[48];
  dl.AddRectFilled(ImVec2(0, 0), ImVec2(m.width, m.height), IM_COL32(18, 20, 24, 255));
  for (const double v : m.grid) {
    const float y = static_cast<float>(m.a + m.b * v);
    dl.AddLine(ImVec2(0, y), ImVec2(m.axis_x, y), IM_COL32(60, 60, 70, 255));
    // snprintf returns the full length even when it cuts the text, and buf + n marks the text's
    // end, so a label must fit in 47 characters. A price of 100,000 prints as 1000.00.
    const int n = std::snprintf(buf, sizeof buf, "%.2f", v / 100.0);
    dl.AddText(g.font, 12, ImVec2(m.axis_x + 4, y - 6), IM_COL32(160, 160, 170, 255), buf, buf + n);
  }
  const double last = static_cast<double>(m.bars.back().index);
  int labelled = 0;
  for (const bars::Bar& bar : m.bars) {
    // Positions count back from the newest bar: at a spacing of 0.75, the bar 100 places earlier
    // lies 75 to the left.
    const float x = static_cast<float>(m.x_last - (last - static_cast<double>(bar.index)) * m.spacing);
    if (x < -m.spacing || x > m.pane_w + m.spacing) continue;
    const ImU32 col = bar.close >= bar.open ? IM_COL32(38, 166, 154, 255) : IM_COL32(239, 83, 80, 255);
    const auto y = [&](int64_t p) { return static_cast<float>(m.a + m.b * static_cast<double>(p)); };
    // At a spacing of 0.75 the factor gives 0.26, so the floor of 0.5 applies and the body stays
    // one pixel wide.
    const float half = static_cast<float>(std::max(m.spacing * 0.35, 0.5));
    dl.AddRectFilled(ImVec2(x - 0.5f, y(bar.high)), ImVec2(x + 0.5f, y(bar.low)), col);
    // min and max order the corners for rising and falling bars alike, and the extra 1 keeps a
    // body visible when open equals close.
    dl.AddRectFilled(ImVec2(x - half, std::min(y(bar.open), y(bar.close))),
                     ImVec2(x + half, std::max(y(bar.open), y(bar.close)) + 1), col);
    if (bar.index % 200 == 0 && labelled++ < 12) {
      // Seconds into the UTC day: an open time of 1,700,000,000 s leaves 80,000, printed as 22:13.
      const int64_t secs = bar.open_time / 1'000'000'000 % 86'400;
      const int n = std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(secs / 3600),
                                  static_cast<long long>(secs / 60 % 60));
      dl.AddText(g.font, 12, ImVec2(x, m.pane_top + m.pane_h + 4), IM_COL32(160, 160, 170, 255), buf, buf + n);
    }
  }
  const float yp = static_cast<float>(m.a + m.b * static_cast<double>(m.bars.back().close));
  dl.AddLine(ImVec2(0, yp), ImVec2(m.axis_x, yp), IM_COL32(255, 200, 0, 255));
  dl.AddRectFilled(ImVec2(m.axis_x, yp - 8), ImVec2(m.axis_x + m.axis_w, yp + 8), IM_COL32(255, 200, 0, 255));
  const int n = std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(m.bars.back().close) / 100.0);
  dl.AddText(g.font, 12, ImVec2(m.axis_x + 4, yp - 6), IM_COL32(0, 0, 0, 255), buf, buf + n);
  dl.AddText(g.font, 12, ImVec2(4, 4), IM_COL32_WHITE, "BTCUSDT  1m");
  benchmark::DoNotOptimize(dl.VtxBuffer.Data);
}

void BM_ChartImDrawList(benchmark::State& state) {
  Chart c;
  const Immediate m(c);
  if (m.grid.empty() || !(m.b != 0)) bench::fail_run(state, "our frame drew no grid to copy");
  // One untimed draw lets the list's buffers grow to size before the clock starts.
  imgui_chart(m);
  bench::run_clocked(state, "chart_imdrawlist", 1, bench::thread_seconds, [&] { imgui_chart(m); });
  if (imgui().dl->VtxBuffer.Size < 4 * 2000) bench::fail_run(state, "ImDrawList drew too few candles");
}

struct MirrorFixture {
  sdk::BarMirror mirror;
  std::vector<bars::Bar> newest;
  std::vector<bars::Bar> target;
  MirrorFixture() {
    std::vector<bars::Bar> all;
    for (int64_t x = 0; x < 100'000; ++x) all.push_back(bar_at(x));
    sdk::bar_mirror_insert(mirror, all);
    // The newest bars are already in the mirror, so inserting them again rewrites equal data and
    // each iteration starts from the same state.
    newest.assign(all.end() - 4096, all.end());
    target.resize(4096);
  }
};

void BM_MirrorInsert(benchmark::State& state) {
  MirrorFixture f;
  bench::run_clocked(state, "mirror_insert_4096", 4096, bench::thread_seconds, [&] {
    sdk::bar_mirror_insert(f.mirror, f.newest);
    benchmark::DoNotOptimize(f.mirror.runs.data());
  });
  // One run and an unchanged byte count show that the insert overwrote its bars and neither added
  // a run nor stored duplicates.
  if (f.mirror.runs.size() != 1 || f.mirror.bytes_held != 100'000 * static_cast<int64_t>(sizeof(bars::Bar)))
    bench::fail_run(state, "the insert did not land in place");
}

void BM_MirrorMemcpy(benchmark::State& state) {
  MirrorFixture f;
  bench::run_clocked(state, "memcpy_4096_bars", 4096, bench::thread_seconds, [&] {
    std::memcpy(f.target.data(), f.newest.data(), f.newest.size() * sizeof(bars::Bar));
    benchmark::DoNotOptimize(f.target.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  });
}

BENCHMARK(BM_ChartSteady)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_ChartNewBar)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_ChartImDrawList)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_MirrorInsert)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_MirrorMemcpy)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace qx::chartbench

int main(int argc, char** argv) {
  // The pairs refer to names given to run_clocked, so renaming a sample means changing it here
  // too. Labels follow the order of the pairs.
  return qx::bench::bench_main(argc, argv,
                               {{"chart_steady", "chart_imdrawlist"},
                                {"chart_new_bar", "chart_imdrawlist"},
                                {"mirror_insert_4096", "memcpy_4096_bars"}},
                               {"chart_steady_frame_2000_of_131072", "chart_new_bar_frame_2000_of_131072",
                                "bound mirror_insert_4096_vs_memcpy"});
}
