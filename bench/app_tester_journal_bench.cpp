// The tester's bottom panel with a journal of 1,000,000 lines, one ImGui frame
// without a renderer per iteration, scrolled to the middle: our rows laid out for
// the visible band against ImGuiListClipper over the same rows and texts in the
// same run ("ratio tester_journal", higher is better), and the p99 of one frame
// beside its limit of 0.3 ms.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/tester/tester_journal_view.hpp"
#include "app/tester/tester_panel_text.hpp"
#include "bench_common.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace {

using namespace qx::app;

const std::vector<TesterJournalLine>& journal() {
  static const std::vector<TesterJournalLine> lines = [] {
    std::vector<TesterJournalLine> v;
    v.reserve(1'000'000);
    for (int i = 0; i < 1'000'000; ++i)
      v.push_back({"fill buy 0.01 @ 62746.10 (order " + std::to_string(i) + ")", int64_t(i) * 250'000'000});
    return v;
  }();
  return lines;
}

std::vector<double> frame_times, ours_times;

template <class Body>
void panel_frame(benchmark::State& state, const std::string& name, Body&& body) {
  qx::gui::test::HeadlessImGui gui(1280, 800);
  frame_times.clear();
  int frame = 0;
  qx::bench::run_clocked(state, name, 1, qx::bench::steady_seconds, [&] {
    const double t0 = qx::bench::steady_seconds();
    qx::gui::test::begin_frame(-100, -100, false, 0, "host");
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(0, 550));
    ImGui::SetNextWindowSize(ImVec2(1280, 250));
    ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::BeginChild("##journal", ImVec2(-1, 0), false);
    // Half way down the journal, once its height is known.
    if (frame++ == 1) ImGui::SetScrollY(ImGui::GetScrollMaxY() / 2);
    body();
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
    frame_times.push_back(qx::bench::steady_seconds() - t0);
  });
}

void BM_Journal(benchmark::State& state) {
  const auto& lines = journal();
  std::optional<size_t> selected;
  std::vector<std::string> actions;
  panel_frame(state, "ours", [&] { tester_journal_rows(lines, selected, actions, 0); });
  ours_times = frame_times;
}

void BM_JournalClipper(benchmark::State& state) {
  const auto& lines = journal();
  std::string text;
  panel_frame(state, "clipper", [&] {
    ImGuiListClipper clip;
    clip.Begin(int(lines.size()));
    while (clip.Step())
      for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
        text = journal_clock_text(lines[size_t(i)].t, 0);
        text += "  ";
        text += lines[size_t(i)].text;
        ImGui::PushID(i);
        ImGui::Selectable(text.c_str(), false);
        ImGui::PopID();
      }
  });
}

BENCHMARK(BM_Journal)->MinTime(0.5);
BENCHMARK(BM_JournalClipper)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::bench_main(argc, argv, {{"ours", "clipper"}}, {"tester_journal"})) return rc;
  std::sort(ours_times.begin(), ours_times.end());
  if (!ours_times.empty())
    std::printf("p99 tester_journal_frame: %.3f ms (limit 0.3)\n",
                ours_times[size_t(double(ours_times.size()) * 0.99)] * 1e3);
  return 0;
}
