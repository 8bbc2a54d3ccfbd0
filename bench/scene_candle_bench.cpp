// Candle chart scene: the full build of 2,000 bars (new data every frame) and the cheap
// update of a frame whose data did not change, each against Dear ImGui's ImDrawList
// (1.86) drawing the same content immediate-mode on a list reused from frame to frame:
// background and header, a wick and a body per bar, the price grid with its labels,
// the time labels, the last-price line with its tag, the symbol and status texts, every
// label formatted every frame. Also the cheap update against our own full build
// ("self") and the tester overlay reading a journal of 200,000 records.

#include <cstdio>
#include <random>

#include "bench_common.hpp"
#include "scene/candle/candle_chart.hpp"
#include "scene/candle/tester.hpp"
#include "scene_imgui.hpp"

namespace qx::scenebench {
namespace {

// Times the candle chart's scene builder and the tester overlay, and draws a like picture through
// ImDrawList for comparison. The bars come from a random walk with a fixed seed, one bar a minute,
// so that each case starts from the same prices. Chart builds a first scene from them, Immediate
// reads geometry, scale and grid back out of that scene, and imgui_candles draws from this copy.
// The benchmark functions record their times by name through bench::run_clocked, and main pairs
// those names into ratios.
std::vector<scene::CandleBar> make_bars(size_t n) {
  std::mt19937_64 rng(1);
  std::vector<scene::CandleBar> out(n);
  int64_t price = 100'000;
  for (size_t i = 0; i < n; ++i) {
    auto& b = out[i];
    b.index = i;
    b.open_ns = 1'700'000'000'000'000'000 + static_cast<int64_t>(i) * 60'000'000'000;
    b.end_ns = b.open_ns + 60'000'000'000;
    b.open = price;
    // A step of -100 to 100 ticks; the next bar opens at this close.
    price += static_cast<int64_t>(rng() % 201) - 100;
    b.close = price;
    // The wicks reach 0 to 49 ticks past the body, so low <= open, close <= high holds for every
    // bar.
    b.high = std::max(b.open, b.close) + static_cast<int64_t>(rng() % 50);
    b.low = std::min(b.open, b.close) - static_cast<int64_t>(rng() % 50);
    b.trades = 10;
  }
  return out;
}

// A chart with its inputs and one finished build. Every benchmark that uses it therefore starts
// from a filled scene, and the cost of the first build stays outside the clock.
struct Chart {
  std::vector<scene::CandleBar> bars = make_bars(2000);
  scene::CandleChartState st;
  scene::PanelScene scene;
  scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  core::Instrument inst;
  scene::CandleChartInput in;
  Chart() {
    st.width = 1600;
    st.height = 900;
    // 2,000 bars at 0.8 px take 1,600 px, the chart's width.
    st.view.spacing = 0.8;  // every bar on screen
    st.view.min_spacing = 0.5;
    inst.price_exp = 2;
    in.status = scene::kCandleReady;
    in.bars = bars;
    in.last_price = bars.back().close;
    in.clock_speed = 0;
    // This build also fills the layout, scale and grid counts in st that Immediate reads.
    scene::candle_chart_scene(st, in, inst, style, 0, scene);
  }
};

// What the immediate-mode side draws, taken from our built chart outside the timed span:
// the pane geometry, the price-to-y mapping (linear: y = a + b * price), the bar slot
// spacing, and the grid values and time label instants our build chose.
struct Immediate {
  const std::vector<scene::CandleBar>* bars = nullptr;
  float pane_w = 0, pane_top = 0, pane_h = 0, axis_x = 0, axis_w = 0, header_h = 0, width = 0, height = 0;
  double a = 0, b = 0, x_last = 0, spacing = 1;
  std::vector<double> grid;    // price in ticks of each grid line
  std::vector<int64_t> times;  // open time of each labelled bar
  int64_t last_price = 0;
  explicit Immediate(const Chart& c) {
    // Needs a chart that has been built, as the layout is dereferenced without a test.
    const scene::CandleLayout& l = *c.st.layout;
    bars = &c.bars;
    pane_w = l.pane_w;
    pane_top = l.header_h;
    pane_h = l.main_h;
    axis_x = l.axis_x;
    axis_w = l.axis_w;
    header_h = l.header_h;
    width = c.st.width;
    height = c.st.height;
    a = scene::price_scale_y(c.st.scale, 0);
    // Two probes give the whole line: the y of price 0 is a, and the step to price 1 is b. With y
    // 900 and 899.5, b is -0.5 and price 100 lands at 850.
    b = scene::price_scale_y(c.st.scale, 1) - a;
    spacing = c.st.view.spacing;
    x_last = scene::time_axis_bar_x(c.st.view, l.pane_x, static_cast<int64_t>(c.bars.back().index));
    for (uint32_t i = 0; i < c.st.grid_count; ++i) {
      const scene::Line& ln = c.scene.lines[l.l_grid + i];
      // The mapping inverted: with a = 900 and b = -0.5, a line at y 850 is price 100. A b of 0
      // has no inverse, which BM_CandleImDrawList checks for.
      grid.push_back((ln.p0[1] - a) / b);
    }
    // Spreads the labels evenly over the bars: 8 labels give every 250th bar. The inner max avoids
    // dividing by zero; with no labels the loop below ends at once.
    const size_t step = std::max<size_t>(c.bars.size() / std::max<uint32_t>(c.st.time_count, 1), 1);
    for (size_t i = 0; i < c.bars.size() && times.size() < c.st.time_count; i += step)
      times.push_back(c.bars[i].open_ns);
    last_price = c.bars.back().close;
  }
};

// Issues every shape and text anew on each call and keeps nothing between frames but the reused
// list. Later calls paint over earlier ones, so the backgrounds come first and the price tag's
// text follows its box.
void imgui_candles(const Immediate& m) {
  Imgui& g = imgui();
  g.begin();
  ImDrawList& dl = *g.dl;
  char buf[48];
  dl.AddRectFilled(ImVec2(0, 0), ImVec2(m.width, m.height), IM_COL32(18, 20, 24, 255));
  dl.AddRectFilled(ImVec2(0, 0), ImVec2(m.width, m.header_h), IM_COL32(28, 30, 36, 255));
  for (const double v : m.grid) {
    const float y = static_cast<float>(m.a + m.b * v);
    dl.AddLine(ImVec2(0, y), ImVec2(m.axis_x, y), IM_COL32(60, 60, 70, 255));
    // Prices are whole hundredths here, in line with price_exp 2 in Chart: 100000 prints as
    // 1000.00.
    const int n = std::snprintf(buf, sizeof buf, "%.2f", v / 100.0);
    dl.AddText(g.font, 12, ImVec2(m.axis_x + 4, y - 6), IM_COL32(160, 160, 170, 255), buf, buf + n);
  }
  const auto& bars = *m.bars;
  const double last = static_cast<double>(bars.back().index);
  for (const scene::CandleBar& bar : bars) {
    // Counts back from the last bar: at a spacing of 0.8, the bar ten before it lies 8 px to its
    // left.
    const float x = static_cast<float>(m.x_last - (last - static_cast<double>(bar.index)) * m.spacing);
    if (x < -m.spacing || x > m.pane_w + m.spacing) continue;
    const float yh = static_cast<float>(m.a + m.b * static_cast<double>(bar.high));
    const float yl = static_cast<float>(m.a + m.b * static_cast<double>(bar.low));
    const float yo = static_cast<float>(m.a + m.b * static_cast<double>(bar.open));
    const float yc = static_cast<float>(m.a + m.b * static_cast<double>(bar.close));
    const ImU32 col = bar.close >= bar.open ? IM_COL32(38, 166, 154, 255) : IM_COL32(239, 83, 80, 255);
    // At a spacing of 0.8 the factor gives 0.28, so the floor of 0.5 applies and the body is 1 px
    // wide.
    const float half = static_cast<float>(std::max(m.spacing * 0.35, 0.5));
    dl.AddRectFilled(ImVec2(x - 0.5f, yh), ImVec2(x + 0.5f, yl), col);
    // The extra pixel keeps a bar visible when open equals close.
    dl.AddRectFilled(ImVec2(x - half, std::min(yo, yc)), ImVec2(x + half, std::max(yo, yc) + 1), col);
  }
  for (const int64_t t : m.times) {
    // Seconds since midnight UTC: the first bar, at 1,700,000,000 s, leaves 80,000 and prints
    // 22:13.
    const int64_t secs = t / 1'000'000'000 % 86'400;
    const int n = std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(secs / 3600),
                                static_cast<long long>(secs / 60 % 60));
    // Whole minutes since the first bar equal the bar's place in the list, so bar 250 goes to x
    // 200 at a spacing of 0.8.
    const float x = static_cast<float>((t - bars.front().open_ns) / 60'000'000'000) * static_cast<float>(m.spacing);
    dl.AddText(g.font, 12, ImVec2(x, m.pane_top + m.pane_h + 4), IM_COL32(160, 160, 170, 255), buf, buf + n);
  }
  const float yp = static_cast<float>(m.a + m.b * static_cast<double>(m.last_price));
  dl.AddLine(ImVec2(0, yp), ImVec2(m.axis_x, yp), IM_COL32(255, 200, 0, 255));
  dl.AddRectFilled(ImVec2(m.axis_x, yp - 8), ImVec2(m.axis_x + m.axis_w, yp + 8), IM_COL32(255, 200, 0, 255));
  int n = std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(m.last_price) / 100.0);
  dl.AddText(g.font, 12, ImVec2(m.axis_x + 4, yp - 6), IM_COL32(0, 0, 0, 255), buf, buf + n);
  dl.AddText(g.font, 12, ImVec2(4, 4), IM_COL32_WHITE, "BENCH");
  n = std::snprintf(buf, sizeof buf, "%zu bars", bars.size());
  dl.AddText(g.font, 12, ImVec2(m.pane_w - 80, 4), IM_COL32(160, 160, 170, 255), buf, buf + n);
  // Makes the compiler treat the vertices as used, so the drawing cannot be dropped.
  benchmark::DoNotOptimize(dl.VtxBuffer.Data);
}

void BM_CandleImDrawList(benchmark::State& state) {
  Chart c;
  const Immediate m(c);
  if (m.grid.empty() || !(m.b != 0)) bench::fail_run(state, "our build drew no grid to copy");
  // One draw before the clock starts lets the list's buffers grow; a reset keeps their capacity.
  imgui_candles(m);
  bench::run_clocked(state, "candle_imdrawlist", 1, bench::thread_seconds, [&] { imgui_candles(m); });
  if (imgui().dl->CmdBuffer.Size == 0) bench::fail_run(state, "ImDrawList drew nothing");
}

void BM_CandleFull(benchmark::State& state) {
  Chart c;
  int64_t frame = 0;
  bench::run_clocked(state, "candle_full", 1, bench::thread_seconds, [&] {
    c.in.identity[0] = ++frame;  // new data: a full build
    // Alternates +1 and -1, so the price changes each frame without drifting over the run.
    c.bars.back().close += frame % 2 ? 1 : -1;
    scene::candle_chart_scene(c.st, c.in, c.inst, c.style, 0, c.scene);
    benchmark::DoNotOptimize(c.scene.quads.data());
  });
  if (c.st.candle_count == 0) bench::fail_run(state, "no candles drawn");
}

void BM_CandleCheap(benchmark::State& state) {
  Chart c;
  // Nothing in the inputs changes between calls, and Chart has already done the full build, so
  // only the update is timed.
  bench::run_clocked(state, "candle_cheap", 1, bench::thread_seconds, [&] {
    scene::candle_chart_scene(c.st, c.in, c.inst, c.style, 0, c.scene);
    benchmark::DoNotOptimize(c.scene.quads.data());
  });
}

void BM_TesterIngest(benchmark::State& state) {
  auto j = std::make_shared<scene::JournalSnapshot>();
  std::mt19937_64 rng(2);
  constexpr size_t kRecords = 200'000;
  for (size_t i = 0; i < kRecords; ++i) {
    const uint8_t kind = i % 3 == 0 ? 9 : i % 3 == 1 ? 2 : 6;
    // The third argument cycles through 1 to 500, so each value comes back 400 times in the
    // journal.
    j->records.push_back(scene::journal_record_make(static_cast<int64_t>(i), kind, static_cast<int64_t>(i % 500 + 1),
                                                    10'000 + static_cast<int64_t>(rng() % 100), 1 + rng() % 5,
                                                    static_cast<uint8_t>(1 + rng() % 2)));
  }
  auto ov = scene::tester_overlay_new();
  core::Instrument inst;
  bench::run_clocked(state, "tester_ingest", kRecords, bench::thread_seconds, [&] {
    scene::tester_overlay_set_source(*ov, j, inst);
    // INT64_MAX as the limit holds no record back; the check after the run compares read_count
    // with the length of one journal, not with a sum over iterations.
    scene::tester_overlay_read(*ov, INT64_MAX);
    benchmark::DoNotOptimize(ov->position);
  });
  if (ov->read_count != kRecords) bench::fail_run(state, "not every record was read");
}

// Fixed counts stop the library from searching for one itself; the cheap update gets ten times as
// many frames as the full build.
BENCHMARK(BM_CandleFull)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_CandleCheap)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_CandleImDrawList)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_TesterIngest)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace qx::scenebench

int main(int argc, char** argv) {
  // The names must match those passed to run_clocked, and the labels follow the order of the
  // pairs. The third pair sets our update against our own build; tester_ingest is in no pair.
  return qx::bench::bench_main(
      argc, argv,
      {{"candle_full", "candle_imdrawlist"}, {"candle_cheap", "candle_imdrawlist"}, {"candle_cheap", "candle_full"}},
      {"candle_full_build_2000", "candle_cheap_update_2000", "self candle_cheap_update_vs_full_build"});
}
