// A settings popover's cards a frame in ImGui without a renderer, 440 points wide:
// the chart section with its bubbles on and the tick trace's colour fold open, and the
// resting-orders cards with their "More settings" fold open, each over 2,000 frames;
// then as many bare ImGui widgets (a label and a button each) as the heaviest section
// draws. Prints the median and p99 frame of each section (budgets 250 µs and 1 ms)
// and "bound popover_rows" (ours over the bare widgets). Then the settings a card reads
// from a live chart of a practice App holding 0, 100 and 1,000 drawings, a frame at a
// time through the per-panel cache (aim: 100 us at 100 drawings) and, for comparison,
// read afresh each frame; prints the median of each and "self card_settings_cache"
// (the cached read over the fresh one at 100 drawings).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/chart/chart_access.hpp"
#include "app/commands/ui_action.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/settings/row_widgets.hpp"
#include "app_headless_run.hpp"
#include "bench_common.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "sdk/host/draw_state.hpp"
#include "sdk/host/host.hpp"

namespace {

using namespace qx::app;
using qx::core::JsonValue;

struct Section {
  const char* name;
  PopoverSection section;
  const char* settings;
  const char* fold;  // the fold opened before timing
  std::vector<double> frames;
  size_t items = 0;  // the controls and texts one frame draws
};

Section g_sections[] = {
    {"chart", PopoverSection::Chart,
     R"({"show_prints":true,"bubble_size":2,"tick_trace":{"on":true},"@app":{"size_hot":true}})", "fold:tt-colors"},
    {"heat", PopoverSection::HeatMap, R"({"chart_type":"resting_orders","heat":{"lo_pct":30}})", "fold:heat-more"},
};

struct Popover {
  qx::gui::test::HeadlessImGui gui{440, 4000};
  JsonValue settings;
  std::vector<qx::app::UiAction> queue;
  std::vector<RowItem> log;
  CardPopoverTarget target;

  void frame(float x, float y, bool down, bool logging) {
    if (logging) {
      log.clear();
      set_row_item_log(&log);
    }
    qx::gui::test::begin_frame(x, y, down, 0, "popover");
    PopoverContext ctx;
    ctx.settings = &settings;
    panel_settings_rows(target, ctx, queue);
    ImGui::End();
    ImGui::Render();
    set_row_item_log(nullptr);
    queue.clear();
  }
  // Presses the item once: its fold opens.
  bool press(std::string_view text) {
    frame(-100, -100, false, true);
    for (const RowItem& r : log)
      if (r.text == text) {
        const float x = (r.x0 + r.x1) / 2, y = (r.y0 + r.y1) / 2;
        frame(x, y, false, false);
        frame(x, y, true, false);
        frame(x, y, false, false);
        frame(-100, -100, false, false);
        return true;
      }
    return false;
  }
};

void section_frames(benchmark::State& state, Section& s) {
  Popover p;
  p.settings = *qx::core::json_parse(s.settings);
  p.target.section = s.section;
  p.target.panel = 7;
  if (!p.press(s.fold)) return qx::bench::fail_run(state, "the fold was not drawn");
  p.frame(-100, -100, false, true);
  s.items = p.log.size();
  s.frames.clear();
  qx::bench::run_clocked(state, s.name, 1, qx::bench::thread_seconds, [&] {
    const double t0 = qx::bench::thread_seconds();
    p.frame(-100, -100, false, false);
    s.frames.push_back(qx::bench::thread_seconds() - t0);
  });
}

void chart_section(benchmark::State& state) {
  section_frames(state, g_sections[0]);
}
void heat_section(benchmark::State& state) {
  section_frames(state, g_sections[1]);
}

// As many bare widgets as the heaviest section draws, in the same window.
void bare_widgets(benchmark::State& state) {
  qx::gui::test::HeadlessImGui gui(440, 4000);
  size_t n = 0;
  for (const Section& s : g_sections) n = std::max(n, s.items);
  qx::bench::run_clocked(state, "bare", 1, qx::bench::thread_seconds, [&] {
    qx::gui::test::begin_frame(-100, -100, false, 0, "popover");
    for (size_t i = 0; i < n / 2; ++i) {
      ImGui::PushID(int(i));
      ImGui::TextUnformatted("A setting's label");
      ImGui::SameLine(300);
      ImGui::Button("Value");
      ImGui::PopID();
    }
    ImGui::End();
    ImGui::Render();
  });
}

// A live chart of a practice App with `n` drawings; its card settings read once a frame,
// through the cache or (fresh) after a user action each frame.
struct DrawingsCase {
  size_t drawings;
  bool fresh;
  std::string name;
  std::vector<double> frames;
};
std::vector<DrawingsCase> g_reads = {
    {0, false, "cached 0", {}}, {100, false, "cached 100", {}}, {1000, false, "cached 1000", {}},
    {0, true, "fresh 0", {}},   {100, true, "fresh 100", {}},   {1000, true, "fresh 1000", {}},
};

void card_settings_reads(benchmark::State& state) {
  DrawingsCase& c = g_reads[size_t(state.range(0))];
  qx::bench::HeadlessRun run("cards-" + std::to_string(state.range(0)));
  if (!run.settle()) return qx::bench::fail_run(state, "the practice App did not start");
  qx::app::App& app = *run.app;
  uint64_t chart = 0;
  qx::sdk::DrawState* draw = nullptr;
  for (auto& [id, slot] : app.panels)
    if (slot.host && slot.host->panel && slot.kind == "chart")
      if (auto a = qx::app::chart_access(*slot.host->panel); a && a->draw) {
        chart = id;
        draw = a->draw;
        break;
      }
  if (!draw) return qx::bench::fail_run(state, "no live chart");
  for (size_t i = 0; i < c.drawings; ++i)
    qx::sdk::drawstate_add_hline(*draw, 1'767'571'200'000'000'000 + int64_t(i) * 60'000'000'000, 100.0 + double(i));
  run.frame();
  const size_t members = qx::app::panel_card_settings(app, chart).obj.size();
  if (members < 10) return qx::bench::fail_run(state, "the chart's settings were not read");
  c.frames.clear();
  qx::bench::run_clocked(state, c.name, 1, qx::bench::thread_seconds, [&] {
    if (c.fresh) ++app.ui_generation;
    const double t0 = qx::bench::thread_seconds();
    const qx::core::JsonValue& s = qx::app::panel_card_settings(app, chart);
    benchmark::DoNotOptimize(&s);
    c.frames.push_back(qx::bench::thread_seconds() - t0);
  });
}

BENCHMARK(card_settings_reads)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(chart_section)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(heat_section)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(bare_widgets)->Unit(benchmark::kMicrosecond)->Iterations(2000);

double quantile(std::vector<double> t, double q) {
  if (t.empty()) return 0;
  std::sort(t.begin(), t.end());
  return t[std::min(t.size() - 1, size_t(double(t.size()) * q))];
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  for (const Section& s : g_sections)
    std::printf(
        "popover %s section: median %.1f us, p99 %.1f us a frame over %zu frames, %zu items "
        "(budgets 250 us and 1 ms)\n",
        s.name, 1e6 * quantile(s.frames, 0.5), 1e6 * quantile(s.frames, 0.99), s.frames.size(), s.items);
  for (const DrawingsCase& c : g_reads)
    std::printf("card settings, %s drawings: median %.2f us, p99 %.2f us a read over %zu frames%s\n", c.name.c_str(),
                1e6 * quantile(c.frames, 0.5), 1e6 * quantile(c.frames, 0.99), c.frames.size(),
                c.drawings == 100 && !c.fresh ? " (aim 100 us)" : "");
  qx::bench::print_ratios({{"heat", "bare"}, {"cached 100", "fresh 100"}},
                          {"bound popover_rows", "self card_settings_cache"});
  return 0;
}
