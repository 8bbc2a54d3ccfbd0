// The feeds' per-frame step on the App (pending starts, the switch log, the automatic
// pauses, the charts' load status and the tick notices) with the "Data feeds" window
// closed, over a practice market and a layout of 40 panels (10 charts, DOMs, tapes and
// watchlists): the median and 99th-percentile time of one step. "self feeds_frame_step"
// is the 20 µs aim over the p99 (above 1 is within the aim).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/accounts/feeds_app.hpp"
#include "app_headless_run.hpp"
#include "shell/layout.hpp"

using namespace qx;

int main() {
  bench::HeadlessRun run("feeds-frame");
  if (!run.settle()) {
    std::fprintf(stderr, "the practice App did not settle\n");
    return 1;
  }
  // Forty panels in four tab sets, each kind on the starter's instruments in turn.
  shell::DockLayout l = run.app->layout;
  const size_t table = std::max<size_t>(l.instruments.size(), 1);
  std::vector<shell::DockNode> sets;
  uint64_t id = 1000;
  for (const char* kind : {"chart", "dom", "tape", "watchlist"}) {
    std::vector<shell::DockPanel> panels;
    for (int i = 0; i < 10; ++i) {
      shell::DockPanel p;
      p.kind = kind;
      p.id = ++id;
      if (p.kind == "watchlist") {
        core::JsonValue list = core::JsonValue::array();
        for (size_t k = 1; k <= table; ++k) list.arr.push_back(core::JsonValue::integer(int64_t(k)));
        core::json_object_insert(p.settings, "instruments", list);
      } else {
        core::json_object_insert(p.settings, "instrument", core::JsonValue::integer(int64_t(1 + i % table)));
      }
      if (p.kind == "chart" && i % 2 == 1)
        core::json_object_insert(p.settings, "bars", *core::json_parse(R"({"tick":100})"));
      panels.push_back(std::move(p));
    }
    sets.push_back(shell::DockNode::tabs(std::move(panels), 0));
  }
  l.root = shell::DockNode::split(shell::SplitDirection::Horizontal, std::move(sets), {0.25f, 0.25f, 0.25f, 0.25f});
  l.floating.clear();
  run.app->apply_workspace_layout(std::move(l));
  for (int i = 0; i < 300; ++i) run.frame();
  std::vector<double> us;
  for (int i = 0; i < 20000; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    app::data_feeds_window(*run.app);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (i % 100 == 0) run.frame();  // the market and the connection move on meanwhile
  }
  std::sort(us.begin(), us.end());
  const double p99 = us[us.size() * 99 / 100];
  std::printf("feeds step with the window closed over %zu panels: median %.1f µs, p99 %.1f µs (aim 20 µs)\n",
              shell::layout_all_panel_ids(run.app->layout).size(), us[us.size() / 2], p99);
  std::printf("self feeds_frame_step: %.2f\n", 20.0 / p99);
  return 0;
}
