// What the chrome costs a frame: the top strip (with its listing of a folder of
// 200 saved layouts), the status bar and 12 panel headers in an ImGui frame
// without a renderer, against the frame budget of 0.25 ms the chrome is given;
// and apply_appearance with and without a change of fonts. Our code only, so
// no figure lines: the times are the result ("budget_share" is the share of the
// 0.25 ms a frame used).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/chrome/chrome.hpp"
#include "bench_common.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "scene/style.hpp"
#include "shell/keymap.hpp"

namespace {

using namespace qx::app;

struct Folder {
  std::string root;
  Folder() {
    char tmpl[] = "/tmp/qx-chrome-bench-XXXXXX";
    root = mkdtemp(tmpl);
    mkdir((root + "/layouts").c_str(), 0700);
    for (int i = 0; i < 200; ++i) std::ofstream(root + "/layouts/Layout " + std::to_string(i) + ".json") << "{}";
  }
  ~Folder() { std::system(("rm -rf '" + root + "'").c_str()); }
};

void BM_ChromeFrame(benchmark::State& state) {
  Folder folder;
  qx::gui::test::HeadlessImGui gui(1280, 800);
  AppearanceMemory mem;
  Appearance look;
  look.theme_name = "neon";
  const ChromeColors colors = apply_appearance(look, mem).colors;
  const auto bindings = qx::shell::keymap_builtin();
  MenuOpenRequest request{"", UINT64_MAX};
  TopInputs top;
  top.colors = &colors;
  top.bindings = bindings;
  top.theme_name = "neon";
  top.menu_request = &request;
  top.source.kind = StatusSourceKind::Live;
  top.source.names = "Kraken and Coinbase";
  StatusInputs status;
  status.colors = &colors;
  status.source = top.source;
  status.refresh_hz = 60;
  status.screen_delay_p99_ns = 1'234'567;
  status.accounts = {{"Binance", 4, false, false, true, true}};
  qx::core::JsonValue config = qx::core::JsonValue::object();
  const char* kinds[] = {"chart", "dom", "tape", "watchlist"};
  for (auto _ : state) {
    ChromeOutput out;
    qx::gui::test::begin_frame(-100, -100, false, 0, "host");
    ImGui::End();
    top.layouts = list_saved_layouts(folder.root);
    const float y = top_panel(top, out, 0);
    const float floor = status_bar_panel(status, out);
    for (int i = 0; i < 12; ++i) {
      HeaderInputs h;
      h.colors = &colors;
      h.panel = static_cast<uint64_t>(i + 1);
      h.kind = kinds[i % 4];
      h.symbol = "BTCUSDT";
      h.badge = "PAPER";
      h.bar_label = "1m";
      h.config = &config;
      h.menu_request = &request;
      ImGui::SetNextWindowPos(ImVec2(static_cast<float>(i % 4) * 320, y + static_cast<float>(i / 4) * 200));
      ImGui::SetNextWindowSize(ImVec2(320, std::min(200.0f, floor - y)));
      ImGui::PushID(i);
      ImGui::Begin(("panel " + std::to_string(i)).c_str(), nullptr, ImGuiWindowFlags_NoDecoration);
      panel_header(h, out);
      ImGui::End();
      ImGui::PopID();
    }
    ImGui::Render();
    benchmark::DoNotOptimize(out);
  }
  state.counters["budget_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.25e-3,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChromeFrame)->Unit(benchmark::kMicrosecond);

void BM_ApplyAppearance(benchmark::State& state) {
  qx::gui::test::HeadlessImGui gui(1280, 800);
  AppearanceMemory mem;
  Appearance a;
  a.theme_name = "neon";
  apply_appearance(a, mem);
  const bool change_fonts = state.range(0) != 0;
  int flip = 0;
  for (auto _ : state) {
    // Midnight and neon use different faces; without a font change the theme stays neon.
    a.theme_name = change_fonts && ++flip % 2 ? "midnight" : "neon";
    benchmark::DoNotOptimize(apply_appearance(a, mem));
  }
}
BENCHMARK(BM_ApplyAppearance)->Arg(0)->Arg(1)->ArgNames({"font_change"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
