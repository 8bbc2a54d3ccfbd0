// What the command palette costs a frame: its list for one query over the
// fixed entries (about 300: commands, looks, settings, panel kinds) and 5,000
// symbols, with the symbol search's 12 prepared rows merged in, as the user
// types a symbol one letter at a time. The aim is a 99th percentile of at most
// 1 ms a frame; the counters "p99_us" and "p50_us" give it. Also applying
// 1,000 queued UI actions (panel patches, links, bar types, tab moves) on an
// App over the starter layout. Our code only, so no figure lines.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>

#include <filesystem>

#include "app/app.hpp"
#include "app/commands/palette.hpp"
#include "app_no_window.hpp"
#include "bench_common.hpp"
#include "shell/keymap.hpp"
#include "shell/layout.hpp"

namespace {

using qx::app::PaletteRow;
using qx::shell::PaletteKind;

void BM_PaletteQueryPerFrame(benchmark::State& state) {
  qx::shell::DockLayout layout;
  auto items = qx::app::palette_fixed_items({"chart", "dom", "tape", "watchlist", "heatmap"}, layout);
  const size_t fixed = items.size();
  std::vector<std::string> symbols;
  const char* quotes[] = {"USD", "USDT", "USDC", "EUR", "BTC"};
  for (int i = 0; i < 5000; ++i) {
    char s[32];
    std::snprintf(s, sizeof s, "%c%c%c%d-%s", 'A' + i % 26, 'A' + (i / 26) % 26, 'A' + (i / 676) % 26, i % 10,
                  quotes[i % 5]);
    symbols.push_back(s);
    items.push_back({s, "binance", std::string("binance:") + s, PaletteKind::Symbol});
  }
  const qx::shell::PaletteIndex index = qx::shell::palette_index_build(std::move(items));
  // The queries a user types for one symbol, letter by letter, then the backspaces.
  const std::string target = "btc-usdt";
  std::vector<std::string> queries;
  for (size_t n = 0; n <= target.size(); ++n) queries.push_back(target.substr(0, n));
  for (size_t n = target.size(); n-- > 0;) queries.push_back(target.substr(0, n));
  std::vector<PaletteRow> prepared;
  for (int i = 0; i < 12; ++i)
    prepared.push_back({"binance:" + symbols[size_t(i) * 7], symbols[size_t(i) * 7], "", PaletteKind::Symbol});
  std::vector<qx::shell::PaletteHit> hits;
  const std::vector<qx::shell::KeyBinding> bindings = qx::shell::keymap_builtin();
  std::vector<double> us;
  size_t q = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto rows = qx::app::palette_list(index, queries[q], 255, prepared, bindings, hits);
    benchmark::DoNotOptimize(rows);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    q = (q + 1) % queries.size();
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, (us.size() * 99 + 99) / 100 - 1)];
  }
  state.counters["entries"] = double(fixed + 5000);
}
BENCHMARK(BM_PaletteQueryPerFrame)->Unit(benchmark::kMicrosecond);

void BM_ApplyThousandUiActions(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qx-palette-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  qx::bench::NoWindow tk;
  qx::app::StartOptions options;
  qx::app::BootHooks hooks;
  hooks.news_offline = true;
  hooks.symbol_catalog = false;  // nor the venues' symbol lists
  auto app = std::make_unique<qx::app::App>(tk, options, qx::app::app_boot(options, dir.string(), hooks));
  const std::vector<uint64_t> ids = qx::shell::layout_all_panel_ids(app->layout);
  qx::core::JsonValue patch = qx::core::JsonValue::object();
  qx::core::json_object_insert(patch, "color", qx::core::JsonValue::integer(7));
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const uint64_t panel = ids[size_t(i) % ids.size()];
      switch (i % 4) {
        case 0:
          app->ui_actions.push_back(qx::app::ui_panel_patch(patch, panel));
          break;
        case 1:
          app->ui_actions.push_back(qx::app::ui_set_link(panel, true, uint8_t(1 + i % 4)));
          break;
        case 2:
          app->ui_actions.push_back(
              qx::app::ui_set_bar_type({qx::shell::BarKind::Time, uint64_t(60 + i % 5), 0}, panel));
          break;
        default:
          app->ui_actions.push_back(qx::app::ui_run_command("panel.next_tab"));
      }
    }
    qx::app::drain_ui_actions(*app);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
  app.reset();
  ImGui::DestroyContext(ctx);
  fs::remove_all(dir);
}
BENCHMARK(BM_ApplyThousandUiActions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
