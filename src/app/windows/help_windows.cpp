#include "app/windows/help_windows.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "app/windows/window_frame.hpp"
#include "shell/commands.hpp"
#include "shell/keymap.hpp"

namespace qx::app::windows {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

void bullet(const char* text) {
  ImGui::Bullet();
  ImGui::TextWrapped("%s", text);
}

}  // namespace

std::vector<ShortcutRow> shortcut_rows(std::span<const shell::KeyBinding> bindings, std::string_view filter) {
  std::vector<ShortcutRow> rows;
  const std::string f = lower(filter);
  for (const shell::KeyBinding& b : bindings) {
    ShortcutRow r;
    r.chord = shell::key_chord_text(b.chord);
    r.command = b.action;
    const shell::CommandSpec* c = shell::command_by_id(b.action);
    r.label = c ? std::string(c->label) : b.action;
    if (!f.empty() && lower(r.chord).find(f) == std::string::npos && lower(r.label).find(f) == std::string::npos &&
        lower(r.command).find(f) == std::string::npos)
      continue;
    rows.push_back(std::move(r));
  }
  return rows;
}

void shortcuts_window(bool& open, std::span<const shell::KeyBinding> bindings, std::string& filter) {
  if (feature_window_begin({"Keyboard shortcuts", 420, 520, 300, 100}, open)) {
    input_text("Search", filter, 1, 240);
    const auto rows = shortcut_rows(bindings, filter);
    if (ImGui::BeginTable("##keys", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) {
      ImGui::TableSetupColumn("Keys", ImGuiTableColumnFlags_WidthFixed, 150);
      ImGui::TableSetupColumn("Does");
      for (const ShortcutRow& r : rows) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(r.chord.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(r.label.c_str());
      }
      ImGui::EndTable();
    }
  }
  feature_window_end();
}

void quick_tour_window(bool& open, bool armed) {
  if (feature_window_begin({"Quick tour", 340, 420, 320, 120}, open)) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted("Welcome to Ostrevo.");
    ImGui::Spacing();
    bullet(
        "Charts, the DOM, the tape and the watchlist are docked panels: drag a tab to move it, "
        "drop it on an edge to split.");
    bullet(
        "Panels with the same link colour follow one symbol. Type a symbol in the search box at the "
        "top (Ctrl+K) to change it.");
    bullet("The tabs on the right open the news, the alerts and the other tools.");
    bullet("Replay and import data (Tools, Quant) plays recorded days back and imports CSV files.");
    ImGui::Spacing();
    if (armed)
      ImGui::TextColored(ImVec4(0.95f, 0.45f, 0.4f, 1),
                         "An account is armed for live trading: the order panels may trade real money.");
    else
      ImGui::TextUnformatted("The order panels trade practice money: nothing reaches a real account.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button("Got it")) open = false;
  }
  feature_window_end();
}

std::optional<core::JsonValue> panel_settings_body(const core::JsonValue& settings) {
  using core::JsonValue;
  if (!settings.is_object() || settings.obj.empty()) {
    ImGui::TextDisabled("This panel has no settings to change here.");
    return std::nullopt;
  }
  std::optional<JsonValue> patch;
  auto one = [&](const std::string& key, JsonValue v) {
    JsonValue p = JsonValue::object();
    p.obj.emplace_back(key, std::move(v));
    patch = std::move(p);
  };
  ImGui::PushItemWidth(200);
  for (const core::JsonMember& m : settings.obj) {
    const JsonValue& v = m.value;
    const char* label = m.key.c_str();
    if (v.is_bool()) {
      bool b = v.b;
      if (ImGui::Checkbox(label, &b)) one(m.key, JsonValue::boolean(b));
    } else if (v.is_int()) {
      long long i = v.i;
      if (ImGui::InputScalar(label, ImGuiDataType_S64, &i, nullptr, nullptr, "%lld",
                             ImGuiInputTextFlags_EnterReturnsTrue))
        one(m.key, JsonValue::integer(int64_t(i)));
    } else if (v.is_float()) {
      double d = v.f;
      if (ImGui::InputDouble(label, &d, 0, 0, "%.6g", ImGuiInputTextFlags_EnterReturnsTrue))
        one(m.key, JsonValue::floating(d));
    } else if (v.is_string()) {
      std::string s = v.s;
      ImGui::PushID(label);
      if (input_text(label, s) && ImGui::IsItemDeactivatedAfterEdit()) one(m.key, JsonValue::string(s));
      ImGui::PopID();
    } else {
      ImGui::TextDisabled("%s: (edited elsewhere)", label);
    }
  }
  ImGui::PopItemWidth();
  return patch;
}

std::optional<core::JsonValue> panel_settings_window(bool& open, const std::string& title, uint64_t panel_id,
                                                     const core::JsonValue& settings) {
  std::optional<core::JsonValue> patch;
  char id[48];
  std::snprintf(id, sizeof id, "panel-settings-%llu", (unsigned long long)panel_id);
  const std::string text = title + " settings";
  if (feature_window_begin({text.c_str(), 520, 560, 260, 90, id}, open)) patch = panel_settings_body(settings);
  feature_window_end();
  return patch;
}

}  // namespace qx::app::windows
