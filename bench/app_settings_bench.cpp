// The settings window's cost a frame in ImGui without a renderer: every section in
// turn with advanced settings on, then with the search "rows" typed, against a frame
// of as many bare ImGui rows (a label and a button each) as the window shows; and the
// filter and grouping pass alone. Prints the p99 frame times (budgets: 1 ms, 1.5 ms
// with a search; 50 µs for the pass) and "bound settings_window" (ours over bare rows).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/settings/settings_sections.hpp"
#include "app/settings/settings_window.hpp"
#include "bench_common.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "shell/settings.hpp"

namespace {

using namespace qx::app;

std::vector<double> g_plain_frames, g_search_frames, g_pass_times;

struct Window {
  qx::gui::test::HeadlessImGui gui{1280, 800};
  qx::shell::SettingsStore store;
  bool advanced = true;
  std::string search;
  uint32_t section = 0;
  EditBuffers bufs;

  void frame(uint32_t s) {
    section = s;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(60, 60));
    ImGui::SetNextWindowSize(ImVec2(720, 680));
    ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoSavedSettings);
    SettingsWindowState st{store, advanced, search, section, bufs};
    settings_window(st);
    ImGui::End();
    ImGui::Render();
  }
};

// The rows one frame of a section shows.
size_t shown_rows(uint32_t section, std::string_view search) {
  const SettingsView v = settings_view(search, true, "neon");
  size_t n = 0;
  for (const SettingGroup& g : v.groups)
    for (const qx::shell::SettingSpec* e : g.entries) n += !search.empty() || setting_section_index(e->key) == section;
  return n;
}

void window_frames(benchmark::State& state, const char* name, const char* search, std::vector<double>& frames) {
  Window w;
  w.search = search;
  uint32_t s = 0;
  frames.clear();
  qx::bench::run_clocked(state, name, 1, qx::bench::thread_seconds, [&] {
    const double t0 = qx::bench::thread_seconds();
    w.frame(s);
    frames.push_back(qx::bench::thread_seconds() - t0);
    s = (s + 1) % kSettingsSections;
  });
}

void settings_frame(benchmark::State& state) {
  window_frames(state, "window", "", g_plain_frames);
}
void settings_frame_search(benchmark::State& state) {
  window_frames(state, "search", "rows", g_search_frames);
}

// As many bare rows as the window's section shows, in the same window.
void bare_rows(benchmark::State& state) {
  qx::gui::test::HeadlessImGui gui(1280, 800);
  size_t rows[kSettingsSections];
  for (uint32_t s = 0; s < kSettingsSections; ++s) rows[s] = shown_rows(s, "");
  uint32_t s = 0;
  qx::bench::run_clocked(state, "bare", 1, qx::bench::thread_seconds, [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(60, 60));
    ImGui::SetNextWindowSize(ImVec2(720, 680));
    ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGui::BeginChild("##rows");
    for (size_t i = 0; i < rows[s]; ++i) {
      ImGui::PushID(int(i));
      ImGui::TextUnformatted("A setting's label");
      ImGui::SameLine(500);
      ImGui::Button("Value");
      ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
    s = (s + 1) % kSettingsSections;
  });
}

void filter_pass(benchmark::State& state) {
  SettingsView v;
  const char* queries[] = {"", "rows", "color", "iceberg"};
  size_t q = 0;
  g_pass_times.clear();
  qx::bench::run_clocked(state, "pass", 1, qx::bench::thread_seconds, [&] {
    const double t0 = qx::bench::thread_seconds();
    settings_view_fill(v, queries[q], true, "neon");
    benchmark::DoNotOptimize(v);
    g_pass_times.push_back(qx::bench::thread_seconds() - t0);
    q = (q + 1) % 4;
  });
}

BENCHMARK(settings_frame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(settings_frame_search)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(bare_rows)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(filter_pass)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

double p99(std::vector<double> t) {
  if (t.empty()) return 0;
  std::sort(t.begin(), t.end());
  return t[t.size() * 99 / 100];
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  std::printf("settings window p99: %.3f ms a frame (budget 1 ms) over %zu frames\n", 1e3 * p99(g_plain_frames),
              g_plain_frames.size());
  std::printf("settings window with a search p99: %.3f ms a frame (budget 1.5 ms)\n", 1e3 * p99(g_search_frames));
  std::printf("filter and grouping pass p99: %.1f us (budget 50 us)\n", 1e6 * p99(g_pass_times));
  qx::bench::print_ratios({{"window", "bare"}}, {"bound settings_window"});
  return 0;
}
