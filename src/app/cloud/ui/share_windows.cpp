/*
 * Draws the two share windows while their open flags are set, and acts on their buttons. Each
 * drawing function only records which buttons were pressed and calls its carry-out function after
 * ImGui::End, so layouts, files and the clipboard are not touched in the middle of a window. The
 * carry-out functions pass the press to the share window code and apply what it returns to the
 * App. Status texts, selections and check results live in the window states, which carry them from
 * one frame to the next.
 */
#include "app/cloud/ui/share_windows.hpp"

#include <imgui.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/frame/frame.hpp"
#include "app/panels/panels.hpp"
#include "app/start/clock.hpp"
#include "app/windows/window_frame.hpp"
#include "sync/error.hpp"

namespace qx::app {
namespace {

// The loop in share_window casts the index of a label to ShareSource, so this order must match the
// enumerators and the loop's bound of 5 must match the number of labels.
constexpr const char* kSourceLabels[] = {"The layout on screen", "A saved layout", "A panel template",
                                         "The chart drawings of a symbol", "A Vantle script"};

// The choices are fetched before the radio buttons run, so in the frame a source is picked they
// still belong to the previous source.
void share_window(App& app, ShareWindowState& s) {
  const std::vector<std::pair<std::string, std::string>> choices = share_choice_list(app.data_folder, s.source);
  bool copy = false, save = false;
  ImGui::SetNextWindowSize(ImVec2(480, 380), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Copy share link", &s.open, ImGuiWindowFlags_NoCollapse)) {
    ImGui::TextWrapped(
        "Share a setup as a link or a small file. The other person pastes it into File, Share, Import from link. "
        "Links never contain passwords, keys, paths or market data.");
    ImGui::Dummy(ImVec2(0, 4));
    for (uint8_t i = 0; i < 5; ++i)
      if (ImGui::RadioButton(kSourceLabels[i], uint8_t(s.source) == i)) {
        // The marked one too: the selection and the old status go.
        share_window_pick(s, ShareSource(i));
        s.selection.reset();
        s.status.clear();
      }
    ImGui::Separator();
    if (s.source == ShareSource::LayoutOnScreen) {
      ImGui::TextUnformatted("Name");
      ImGui::SameLine();
      input_text("##name", s.name, 1, 240);
    } else if (choices.empty()) {
      ImGui::TextUnformatted("Nothing saved yet.");
    } else {
      const float row = ImGui::GetTextLineHeightWithSpacing();
      // The box grows with its rows up to 160 pixels and scrolls beyond that: with 17-pixel rows
      // and a padding of 3, three choices take 57 pixels, while twenty would need 346 and get 160.
      const float height = std::min(160.0f, row * float(choices.size()) + ImGui::GetStyle().FramePadding.y * 2);
      if (ImGui::BeginChild("##choices", ImVec2(-1, height), true)) {
        for (const auto& [label, value] : choices)
          if (ImGui::Selectable(label.c_str(), s.selection && *s.selection == value)) s.selection = value;
      }
      ImGui::EndChild();
    }
    ImGui::Separator();
    copy = ImGui::Button("Copy share link");
    ImGui::SameLine();
    save = ImGui::Button("Save as a file");
    if (!s.status.empty()) {
      ImGui::PushTextWrapPos(0);
      ImGui::TextUnformatted(s.status.c_str());
      ImGui::PopTextWrapPos();
    }
  }
  // ImGui requires End even when Begin returned false for a collapsed window; copy and save are
  // then still false.
  ImGui::End();
  if (copy || save) share_window_carry_out(app, s, save);
}

void import_window(App& app, ImportWindowState& s) {
  ImportPress press;
  ImGui::SetNextWindowSize(ImVec2(520, 360), ImGuiCond_FirstUseEver);
  if (ImGui::Begin(kImportWindowTitle, &s.open, ImGuiWindowFlags_NoCollapse)) {
    ImGui::TextWrapped(
        "Paste a share link (qx://share/...) or the path of a .qxshare file. It is checked before anything is saved; "
        "it can never overwrite what you have.");
    // An edit is reported before s.checked is read below, so whatever import_window_edited changes
    // already counts for the Import button in this frame.
    if (input_text("##pasted", s.pasted, 4, ImGui::GetContentRegionAvail().x)) import_window_edited(s);
    press.check = ImGui::Button("Check");
    ImGui::SameLine();
    ImGui::BeginDisabled(!s.checked);
    press.import = ImGui::Button("Import");
    ImGui::EndDisabled();
    // An error takes precedence over a checked result. The text goes through "%s" because a
    // percent sign in it would otherwise be read as a format.
    if (s.check_error) {
      push_text_color(current_theme_palette().negative);
      ImGui::TextWrapped("%s", s.check_error->c_str());
      ImGui::PopStyleColor();
    } else if (s.checked) {
      push_text_color(current_theme_palette().positive);
      ImGui::TextWrapped("This is a %s.", sync::share_title(*s.checked).c_str());
      ImGui::PopStyleColor();
    }
    if (!s.status.empty()) ImGui::TextWrapped("%s", s.status.c_str());
    if (s.layout_path) press.open_layout = ImGui::Button("Open this layout now");
  }
  ImGui::End();
  if (press.check || press.import || press.open_layout) import_window_carry_out(app, s, press);
}

}  // namespace

void share_window_carry_out(App& app, ShareWindowState& s, bool save) {
  if (s.source == ShareSource::LayoutOnScreen) sync_panels_into_layout(app.panels, app.layout);
  // The clipboard keeps its content when no link comes back.
  if (auto link = share_window_press(s, save, app.data_folder, app.layout))
    ImGui::SetClipboardText(link->c_str());  // the system clipboard through the toolkit
}

void import_window_carry_out(App& app, ImportWindowState& s, const ImportPress& press) {
  ImportFollowUp next = import_window_press(s, press, app.data_folder);
  if (next.reload_drawings) reload_drawing_set(app, *next.reload_drawings);
  // The layout is moved out of the follow-up, so next.layout must not be read after this.
  if (next.layout) app.apply_workspace_layout(std::move(*next.layout));
  if (next.imported) push_toast(app.toasts, "Imported from the link.", clock_now_ns());
}

void reload_drawing_set(App& app, const std::string& key) {
  if (!app.chart_controls) return;
  DrawingsStore& store = app.chart_controls->drawings;
  // Erasing nothing means the set was not loaded, so no chart needs to be refreshed.
  if (store.sets.erase(key) == 0) return;
  store.panel_gens.clear();  // every chart takes the sets again
  app.toolkit.request_repaint();
}

void share_windows_frame(App& app, ShareWindows& w) {
  if (w.share.open) share_window(app, w.share);
  if (w.import.open) import_window(app, w.import);
}

}  // namespace qx::app
