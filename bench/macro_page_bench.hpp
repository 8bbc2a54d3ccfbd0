#pragma once
// What the Macro pages' frame benchmarks share: a tab state that starts no thread, frames
// drawn through the window layer headless with the toolkit's tessellation (each frame's
// thread CPU time one sample), and a page's "self" lines: its budget (p50 1.5 ms, p99
// 4 ms) over the measured time, above 1 within it.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_no_window.hpp"
#include "bench_common.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "macro/ui/draw/macro_draw.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::bench {

// A refused start for every worker: the benchmark hands the pages their results itself.
inline void macro_no_threads(macro_ui::MacroTabState& s) {
  s.spawn = [](const std::string&, std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no threads in the benchmark"));
  };
}

// The dark theme the pages are measured in.
inline macro_ui::ThemeColours macro_bench_theme() {
  return {macro_ui::rgba(27, 27, 27), macro_ui::rgba(230, 230, 230), macro_ui::rgba(150, 150, 150), true};
}

// Draws `s` frame after frame in a 1280 x 800 window (the pointer resting at `pointer`),
// each frame's time a sample under `sample`; a frame for which `drawn()` is false fails
// the run with `why`.
template <class Drawn>
void macro_page_frames(benchmark::State& st, macro_ui::MacroTabState& s, const char* sample, Drawn drawn,
                       const char* why, std::optional<ImVec2> pointer = std::nullopt) {
  gui::test::HeadlessImGui gui(1280, 800);
  if (pointer) ImGui::GetIO().MousePos = *pointer;
  NoWindow tk;
  const macro_ui::ThemeColours theme = macro_bench_theme();
  std::vector<double>& times = samples()[sample];
  for (auto _ : st) {
    const double t0 = thread_seconds();
    ImGui::NewFrame();
    macro_ui::macro_panel_shell(s, {0, 0, 1280, 800}, theme, tk, {});
    ImGui::Render();
    times.push_back(thread_seconds() - t0);
    if (!drawn()) fail_run(st, why);
  }
}

// Something was drawn in the last frame.
inline bool macro_frame_drew() {
  return ImGui::GetDrawData()->TotalVtxCount > 0;
}

// Prints "self NAME_p50" and "self NAME_p99" for the samples under `sample`; false when
// there are none.
inline bool print_macro_page_self(const char* sample, const char* name) {
  const auto it = samples().find(sample);
  if (it == samples().end() || it->second.empty()) return false;
  const macro_ui::FrameStats f = macro_ui::frame_stats(it->second);
  if (f.p50 > 0) std::printf("self %s_p50: %.2f\n", name, 0.0015 / f.p50);
  if (f.p99 > 0) std::printf("self %s_p99: %.2f\n", name, 0.004 / f.p99);
  return true;
}

}  // namespace qx::bench
