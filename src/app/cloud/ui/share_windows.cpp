#include "app/cloud/ui/share_windows.hpp"

#include <imgui.h>

#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/panels/panels.hpp"
#include "app/windows/window_frame.hpp"
#include "sync/error.hpp"

namespace qx::app {
namespace {

constexpr const char* kSourceLabels[] = {"The layout on screen", "A saved layout", "A panel template",
                                         "The drawings of a symbol", "A script"};

void share_window(App& app, ShareWindowState& s) {
  const std::vector<std::pair<std::string, std::string>> choices = cloud::share_choice_list(app.data_folder, s.source);
  bool copy = false, save = false;
  ImGui::SetNextWindowSize(ImVec2(480, 380), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Copy share link", &s.open, ImGuiWindowFlags_NoCollapse)) {
    ImGui::TextUnformatted("Share");
    for (uint8_t i = 0; i < 5; ++i)
      if (ImGui::RadioButton(kSourceLabels[i], uint8_t(s.source) == i))
        cloud::share_window_pick(s, cloud::ShareSource(i));
    ImGui::Separator();
    if (s.source == cloud::ShareSource::LayoutOnScreen) {
      windows::input_text("Name", s.name, 1, 240);
    } else if (choices.empty()) {
      ImGui::TextDisabled("Nothing of this kind is saved yet.");
    } else if (ImGui::BeginListBox("##choices", ImVec2(-1, 140))) {
      for (const auto& [label, value] : choices)
        if (ImGui::Selectable(label.c_str(), s.selection == value)) s.selection = value;
      ImGui::EndListBox();
    }
    copy = ImGui::Button("Copy share link");
    ImGui::SameLine();
    save = ImGui::Button("Save as a file");
    if (!s.status.empty()) {
      ImGui::PushTextWrapPos(0);
      ImGui::TextUnformatted(s.status.c_str());
      ImGui::PopTextWrapPos();
    }
  }
  ImGui::End();
  if (copy || save) share_window_carry_out(app, s, save);
}

void import_window(App& app, ImportWindowState& s) {
  cloud::ImportPress press;
  ImGui::SetNextWindowSize(ImVec2(520, 260), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Import from a link", &s.open, ImGuiWindowFlags_NoCollapse)) {
    ImGui::TextUnformatted("Paste a qx://share/ link or the path of a .qxshare file:");
    if (windows::input_text("##pasted", s.pasted, 3, 490)) cloud::import_window_edited(s);
    press.check = ImGui::Button("Check");
    if (s.checked) {
      ImGui::SameLine();
      press.import = ImGui::Button("Import");
      ImGui::Text("Ready to import: %s", sync::share_title(*s.checked).c_str());
    }
    if (!s.status.empty()) {
      ImGui::PushTextWrapPos(0);
      ImGui::TextUnformatted(s.status.c_str());
      ImGui::PopTextWrapPos();
    }
    if (s.layout_path) press.open_layout = ImGui::Button("Open this layout now");
  }
  ImGui::End();
  if (press.check || press.import || press.open_layout) import_window_carry_out(app, s, press);
}

}  // namespace

void share_window_carry_out(App& app, ShareWindowState& s, bool save) {
  if (s.source == cloud::ShareSource::LayoutOnScreen) sync_panels_into_layout(app.panels, app.layout);
  if (auto link = cloud::share_window_press(s, save, app.data_folder, app.layout))
    ImGui::SetClipboardText(link->c_str());  // the system clipboard through the toolkit
}

void import_window_carry_out(App& app, ImportWindowState& s, const cloud::ImportPress& press) {
  cloud::ImportFollowUp next = cloud::import_window_press(s, press, app.data_folder);
  if (next.reload_drawings) reload_drawing_set(app, *next.reload_drawings);
  if (next.layout) app.apply_workspace_layout(std::move(*next.layout));
}

void reload_drawing_set(App& app, const std::string& key) {
  if (!app.chart_controls) return;
  DrawingsStore& store = app.chart_controls->drawings;
  if (store.sets.erase(key) == 0) return;
  store.panel_gens.clear();  // every chart takes the sets again
  app.toolkit.request_repaint();
}

void share_windows_frame(App& app, ShareWindows& w) {
  if (w.share.open) share_window(app, w.share);
  if (w.import.open) import_window(app, w.import);
}

}  // namespace qx::app
