/*
 * Draws two ImGui windows and runs what their buttons ask for. In each, the widgets only record
 * clicks in local flags while the window is being built; the work runs after ImGui::End and leaves
 * its outcome in the window's state, where the next frame shows it. Sharing goes from a chosen
 * source to a payload to a link or file. Importing goes in steps, a check, then the import, then
 * optionally opening the layout, and each step needs the result of the one before.
 */
#include "app/share_windows.hpp"

#include <imgui.h>

#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/chart_controls.hpp"
#include "app/cloud/share_import.hpp"
#include "app/panels.hpp"
#include "app/windows/window_frame.hpp"
#include "shell/error.hpp"
#include "shell/layout_json.hpp"
#include "sync/error.hpp"

namespace qx::app {
namespace {

// The index is the numeric value of cloud::ShareSource, because the radio buttons cast between the
// two: the order here and the loop bound of 5 have to follow that enum.
constexpr const char* kSourceLabels[] = {"The layout on screen", "A saved layout", "A panel template",
                                         "The drawings of a symbol", "A script"};

void share_window(App& app, ShareWindowState& s) {
  // Read before the radio buttons run, so after a change of source the new kind's entries appear
  // one frame later.
  const std::vector<std::pair<std::string, std::string>> choices = cloud::share_choice_list(app.data_folder, s.source);
  bool copy = false, save = false;
  ImGui::SetNextWindowSize(ImVec2(480, 380), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Copy share link", &s.open, ImGuiWindowFlags_NoCollapse)) {
    ImGui::TextUnformatted("Share");
    for (uint8_t i = 0; i < 5; ++i)
      if (ImGui::RadioButton(kSourceLabels[i], uint8_t(s.source) == i) && uint8_t(s.source) != i) {
        s.source = cloud::ShareSource(i);
        // A selection belongs to one kind of source; kept across a change, it would name an entry
        // of the old list.
        s.selection.reset();
        s.status.clear();
      }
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
  // ImGui wants End for every Begin, even when Begin returns false for a collapsed or hidden
  // window.
  ImGui::End();
  if (!copy && !save) return;
  // Brings app.layout up to date with the open panels first, since the payload is built from it.
  if (s.source == cloud::ShareSource::LayoutOnScreen) sync_panels_into_layout(app.panels, app.layout);
  const auto payload = cloud::build_share_payload(s.source, app.data_folder, s.selection, s.name, app.layout);
  cloud::ShareActionResult r = cloud::share_action(payload, save, app.data_folder);
  s.status = std::move(r.status);
  if (r.clipboard) ImGui::SetClipboardText(r.clipboard->c_str());  // the system clipboard through the toolkit
}

void import_window(App& app, ImportWindowState& s) {
  bool check = false, import = false, open_layout = false;
  ImGui::SetNextWindowSize(ImVec2(520, 260), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Import from a link", &s.open, ImGuiWindowFlags_NoCollapse)) {
    ImGui::TextUnformatted("Paste a qx://share/ link or the path of a .qxshare file:");
    if (windows::input_text("##pasted", s.pasted, 3, 490)) {
      // Any edit drops the checked payload, so Import can only write what was checked from the
      // text now in the box.
      s.checked.reset();
      s.layout_path.reset();
    }
    check = ImGui::Button("Check");
    if (s.checked) {
      ImGui::SameLine();
      import = ImGui::Button("Import");
      ImGui::Text("Ready to import: %s", sync::share_title(*s.checked).c_str());
    }
    if (!s.status.empty()) {
      ImGui::PushTextWrapPos(0);
      ImGui::TextUnformatted(s.status.c_str());
      ImGui::PopTextWrapPos();
    }
    if (s.layout_path) open_layout = ImGui::Button("Open this layout now");
  }
  ImGui::End();
  if (check) {
    auto r = cloud::share_import_check(s.pasted);
    if (auto* p = std::get_if<sync::SharePayload>(&r)) {
      s.checked = std::move(*p);
      s.status.clear();
    } else {
      s.checked.reset();
      s.status = std::get<std::string>(r);
    }
    s.layout_path.reset();
  }
  // Tested again because the check above may have cleared the payload in this same frame.
  if (import && s.checked) {
    auto r = cloud::share_import(app.data_folder, *s.checked);
    if (!r) {
      s.status = sync::sync_error_display(r.error());
    } else {
      s.status = r->status;
      s.layout_path = r->layout_path;
      if (r->drawings_name) reload_drawing_set(app, *r->drawings_name);
      // Hides the Import button after a success; importing again takes a new check. A failed
      // import keeps the payload, so it can be retried.
      s.checked.reset();
    }
  }
  if (open_layout && s.layout_path) {
    if (auto l = shell::layout_read_file(*s.layout_path)) {
      app.apply_workspace_layout(std::move(*l));
      s.open = false;
    } else {
      s.status = "Could not open the layout: " + shell::shell_error_text(l.error());
    }
  }
}

}  // namespace

void reload_drawing_set(App& app, const std::string& key) {
  if (!app.chart_controls) return;
  DrawingsStore& store = app.chart_controls->drawings;
  // A set that isn't loaded has nothing stale to drop, so the charts are left alone and no repaint
  // is asked for.
  if (store.sets.erase(key) == 0) return;
  store.panel_gens.clear();  // every chart takes the sets again
  app.toolkit.request_repaint();
}

void share_windows_frame(App& app, ShareWindows& w) {
  if (w.share.open) share_window(app, w.share);
  if (w.import.open) import_window(app, w.import);
}

}  // namespace qx::app
