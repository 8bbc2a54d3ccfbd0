// One frame's pass of a docking area holding 12 tabs (titles, close buttons,
// the shown tab's body region) against Dear ImGui's own tab bar drawing the
// same 12 tabs with close buttons and the same body region, in one ImGui
// context without a renderer. Only the widget calls are timed; the frame
// around them (NewFrame, the host window, EndFrame) is the same on both sides
// and left out.
#include <imgui.h>

#include <string>
#include <vector>

#include "bench_common.hpp"
#include "gui/dock/dock_area.hpp"

namespace {

using qx::gui::dock::Rect;

constexpr int kTabs = 12;
constexpr int kFramesPerIteration = 200;

std::vector<std::string>& titles() {
  static std::vector<std::string> t = [] {
    std::vector<std::string> v;
    for (int i = 0; i < kTabs; ++i) v.push_back("Chart " + std::to_string(i + 1) + "  BTCUSDT");
    return v;
  }();
  return t;
}

struct Context {
  Context() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60;
    unsigned char* px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
};

class Viewer final : public qx::gui::dock::TabViewer {
 public:
  qx::gui::dock::TabTitle panel_tab_title(uint64_t tab) override { return {titles()[tab - 1], std::nullopt}; }
  void tab_body(uint64_t, const Rect&) override {}
  bool tab_closeable(uint64_t) override { return true; }
  uint32_t tab_widget_id(uint64_t tab) override { return qx::gui::dock::derived_id("qx-tab", tab); }
};

// Runs frames, timing only what `widget` does inside the host window.
template <class Widget>
void frames(benchmark::State& state, const char* name, Widget&& widget) {
  static Context ctx;
  qx::bench::Tally t;
  for (auto _ : state) {
    for (int f = 0; f < kFramesPerIteration; ++f) {
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
      const double t0 = qx::bench::steady_seconds();
      widget();
      t.seconds += qx::bench::steady_seconds() - t0;
      ImGui::End();
      ImGui::EndFrame();
    }
    t.items += kFramesPerIteration;
  }
  state.SetItemsProcessed(int64_t(t.items));
  qx::bench::tallies()[name] = t;
}

void BM_DockPass12Tabs(benchmark::State& state) {
  std::vector<uint64_t> ids;
  for (int i = 1; i <= kTabs; ++i) ids.push_back(uint64_t(i));
  auto dock = qx::gui::dock::DockState::with_main(qx::gui::dock::Tree::with_leaf(ids, 3));
  Viewer viewer;
  qx::gui::dock::DockOptions options;
  options.add_button = false;
  const qx::gui::dock::DockStyle style;
  frames(state, "dock", [&] {
    auto r = qx::gui::dock::show_dock_area(dock, viewer, style, options, Rect{0, 0, 1900, 1000}, 7);
    benchmark::DoNotOptimize(r);
  });
  if (dock.main_tree().nodes[0].tab_right.size() != size_t(kTabs)) qx::bench::fail_run(state, "tabs not laid out");
}
BENCHMARK(BM_DockPass12Tabs)->Unit(benchmark::kMicrosecond);

void BM_ImGuiTabBar12Tabs(benchmark::State& state) {
  bool open[kTabs];
  for (bool& o : open) o = true;
  frames(state, "imgui", [&] {
    ImGui::SetCursorScreenPos(ImVec2(0, 0));
    if (ImGui::BeginTabBar("tabs", ImGuiTabBarFlags_Reorderable)) {
      for (int i = 0; i < kTabs; ++i) {
        if (ImGui::BeginTabItem(titles()[i].c_str(), &open[i],
                                i == 3 && ImGui::GetFrameCount() < 2 ? ImGuiTabItemFlags_SetSelected : 0)) {
          ImGui::BeginChild("body", ImVec2(1900, 970), false,
                            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
          ImGui::EndChild();
          ImGui::EndTabItem();
        }
      }
      ImGui::EndTabBar();
    }
  });
}
BENCHMARK(BM_ImGuiTabBar12Tabs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qx::bench::bench_main(argc, argv, {{"dock", "imgui"}}, {"dock_12_tabs_vs_imgui_tab_bar"});
}
