// What a chart's chips, its strip and its indicators window cost per frame in ImGui
// without a renderer: the bar-length chips and a row of two overlay and three
// indicator chips, and a candle chart's whole strip (its exchange, chart type, events,
// compare and icebergs entries, the bar chooser, the style and profile rows, trade
// bubbles and liquidations) with the chips, each against a frame of as many bare ImGui
// buttons (the toolkit's own floor, "bound"), and the indicators window's body with a
// two-word search over the 65 catalogue rows. Each prints its 99th percentile per frame.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/panel_menus/chart_strip.hpp"
#include "app/panel_menus/chips.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/events_menu.hpp"
#include "app/panel_menus/exchange_menu.hpp"
#include "app/panel_menus/indicator_editor.hpp"
#include "app/panel_menus/strip_controls.hpp"
#include "app/panel_menus/style_rows.hpp"
#include "bench_common.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace {

using namespace qx;

gui::test::HeadlessImGui& gui() {
  static gui::test::HeadlessImGui g(1600, 1000);
  return g;
}

template <class Draw>
void frame(Draw&& draw) {
  gui::test::begin_frame(400, 300, false, 0, "host");
  draw();
  ImGui::End();
  ImGui::Render();
}

std::vector<core::JsonValue> indicators() {
  return core::json_parse(R"([{"name":"rsi"},{"name":"macd","settings":{"fast":8}},{"name":"wma","hidden":true}])")
      ->arr;
}

// The chips draw 4 bar-length chips and 2 × 2 + 3 × 3 buttons: 17 controls.
constexpr int kControls = 17;

// The toolkit's floor: `n` bare buttons in a row.
void bare_buttons(int n) {
  for (int i = 0; i < n; ++i) {
    ImGui::PushID(i);
    if (i) ImGui::SameLine();
    benchmark::DoNotOptimize(ImGui::Button("chip"));
    ImGui::PopID();
  }
}

void BM_ChartChips(benchmark::State& state) {
  gui();
  const std::vector<app::OverlayChip> overlays = {{*core::json_parse(R"({"show_iceberg":false})"), 14, "Icebergs"},
                                                  {*core::json_parse(R"({"events":{"show":false}})"), 1, "Events"}};
  const auto list = indicators();
  const shell::BarType bars{shell::BarKind::Time, 300, 0};
  bench::run_clocked(state, "chart_chips", 1, bench::thread_seconds, [&] {
    frame([&] {
      app::ChipsOut out;
      benchmark::DoNotOptimize(app::bar_length_chips(bars, {}));
      app::draw_chart_chips(overlays, list, 1200, {}, out);
      benchmark::DoNotOptimize(out);
    });
  });
}
BENCHMARK(BM_ChartChips)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_BareButtons(benchmark::State& state) {
  gui();
  bench::run_clocked(state, "bare_buttons", 1, bench::thread_seconds, [&] { frame([&] { bare_buttons(kControls); }); });
}
BENCHMARK(BM_BareButtons)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// A candle chart on Binance with trade bubbles and liquidations on, two panes and a profile.
struct StripFixture {
  shell::DockLayout layout;
  core::JsonValue settings = *core::json_parse(
      R"({"instrument":1,"chart_type":"candle","chart_style":"candles","show_prints":true,"liq":{"on":true},)"
      R"("panes":["volume","delta"],"profiles":["session"],"events":{"importance":"medium"}})");
  std::vector<std::string> panes{"volume", "delta"}, profiles{"session"}, columns{"delta"};
  std::vector<app::ExchangeChoice> venues{{"binance", "Binance (public data)"},
                                          {"hyperliquid", "Hyperliquid perpetuals"},
                                          {"binanceus", "Binance.US"},
                                          {"coinbase", "Coinbase"},
                                          {"kraken", "Kraken"}};
  std::vector<app::OverlayChip> overlays = {{*core::json_parse(R"({"show_iceberg":false})"), 14, "Icebergs"},
                                            {*core::json_parse(R"({"events":{"show":false}})"), 1, "Events"}};
  std::vector<core::JsonValue> list = indicators();
  StripFixture() {
    shell::InstrumentRef r;
    r.venue = core::VenueCode::Binance;
    r.symbol = *core::symbol_from_text("BTCUSDT");
    layout.instruments = {r};
    shell::DockPanel p;
    p.id = 7;
    p.kind = "chart";
    p.settings = settings;
    layout.root = shell::DockNode::tabs({p}, 7);
  }
};

// One frame's strip and chips; what it queued.
void strip_frame(StripFixture& f, std::vector<app::UiAction>& q) {
  namespace pm = app;
  pm::set_row_right(1200);
  const auto closed = [](const char* label) {
    return [label] { pm::submenu_entry(label, "", false, [] { return false; }); };
  };
  pm::ChartStripHooks h;
  h.exchange = [&] { pm::exchange_submenu(7, f.layout, f.venues, false, q); };
  h.chart_type = closed("Candles##charttype");
  h.appearance = [] { benchmark::DoNotOptimize(ImGui::Button("Appearance")); };
  h.events = [&] { pm::events_submenu(7, &f.settings, false, q); };
  h.compare = closed("Compare");
  h.icebergs = closed("Icebergs");
  h.bar_rows = [] {
    ImGui::SetNextItemWidth(96);
    if (ImGui::BeginCombo("##tf", "5m")) ImGui::EndCombo();
  };
  h.style_rows = [&] {
    pm::StyleRowInputs in;
    in.style = "candles", in.source = "close", in.panes = f.panes;
    pm::candle_style_rows(7, in, q);
  };
  h.profile_rows = [&] { pm::profile_rows(7, f.profiles, f.columns, false, q); };
  pm::ChartStripInputs in;
  in.panel = 7, in.kind = "candle", in.settings = &f.settings, in.show_prints = true;
  std::optional<pm::PopoverAsk> ask;
  pm::chart_panel_menu(in, h, q, ask);
  pm::set_row_right(0);
  pm::ChipsOut out;
  benchmark::DoNotOptimize(pm::bar_length_chips(shell::BarType{shell::BarKind::Time, 300, 0}, {}));
  pm::draw_chart_chips(f.overlays, f.list, 1200, {}, out);
  benchmark::DoNotOptimize(out);
}

// How many controls one strip frame draws: the bare-button frame draws as many.
int strip_controls() {
  static const int n = [] {
    StripFixture f;
    std::vector<app::ControlRect> log;
    std::vector<app::UiAction> q;
    app::set_control_log(&log);
    frame([&] { strip_frame(f, q); });
    app::set_control_log(nullptr);
    return int(log.size());
  }();
  return n;
}

void BM_ChartStrip(benchmark::State& state) {
  gui();
  StripFixture f;
  std::vector<app::UiAction> q;
  bench::run_clocked(state, "chart_strip", 1, bench::thread_seconds, [&] {
    frame([&] { strip_frame(f, q); });
    if (!q.empty()) bench::fail_run(state, "drawing the strip queued an action");
  });
}
BENCHMARK(BM_ChartStrip)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_StripButtons(benchmark::State& state) {
  gui();
  const int n = strip_controls();
  bench::run_clocked(state, "strip_buttons", 1, bench::thread_seconds, [&] { frame([&] { bare_buttons(n); }); });
}
BENCHMARK(BM_StripButtons)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_IndicatorEditorSearch(benchmark::State& state) {
  gui();
  const auto list = indicators();
  std::string search = "moving average";
  std::vector<app::UiAction> actions;
  bench::run_clocked(state, "indicator_editor", 1, bench::thread_seconds, [&] {
    frame([&] { app::indicator_list_editor(search, list, actions, 1); });
    if (!actions.empty()) bench::fail_run(state, "drawing the editor queued an action");
  });
}
BENCHMARK(BM_IndicatorEditorSearch)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The 99th percentile of a benchmark's per-frame times, in microseconds.
double p99_us(const std::string& name) {
  std::vector<double> rates = bench::samples()[name];
  if (rates.empty()) return 0;
  std::vector<double> us;
  for (double r : rates) us.push_back(1e6 / r);
  std::sort(us.begin(), us.end());
  return us[std::min(us.size() - 1, size_t(double(us.size()) * 0.99))];
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  qx::bench::print_ratios({{"chart_chips", "bare_buttons"}, {"chart_strip", "strip_buttons"}},
                          {"bound chart_chips", "bound chart_strip"});
  std::printf("p99 chart_chips: %.1f us per frame (at most 150)\n", p99_us("chart_chips"));
  std::printf("p99 chart_strip: %.1f us per frame (at most 150)\n", p99_us("chart_strip"));
  std::printf("p99 indicator_editor: %.1f us per frame (at most 500)\n", p99_us("indicator_editor"));
  return 0;
}
