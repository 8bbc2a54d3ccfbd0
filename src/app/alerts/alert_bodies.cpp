// The Alerts window's rule list and the alert editor's form, drawn with the toolkit.
#include <imgui.h>

#include <cstdio>
#include <ctime>

#include "alert/store.hpp"
#include "app/alerts/alert_windows.hpp"
#include "app/windows/window_frame.hpp"

namespace qx::app::windows {
namespace {

std::string time_text(int64_t ns) {
  const std::time_t t = std::time_t(ns / 1'000'000'000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

template <class E, size_t N>
void choice_combo(const char* label, E& value, const char* const (&names)[N]) {
  int v = int(value);
  if (ImGui::Combo(label, &v, names, int(N))) value = E(v);
}

class DefaultBody final : public AlertWindowsBody {
 public:
  void list(const alert::AlertStore& store, std::vector<AlertListAnswer>& answers) override {
    if (ImGui::Button("+ New alert")) answers.push_back({AlertListAnswer::Kind::new_alert, 0});
    ImGui::SameLine();
    ImGui::TextDisabled("Phone push: %s   Webhook: %s", store.push_url.empty() ? "off" : "on",
                        store.webhook_url.empty() ? "off" : "on");
    if (!ImGui::BeginTabBar("##alerttabs")) return;
    if (ImGui::BeginTabItem("Alerts")) {
      if (store.rules.empty())
        ImGui::TextDisabled("No alerts yet. Press + New alert, or the + beside a chart's price.");
      if (!store.rules.empty() && ImGui::BeginTable("##rules", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) {
        ImGui::TableSetupColumn("On", ImGuiTableColumnFlags_WidthFixed, 28);
        ImGui::TableSetupColumn("Alert");
        ImGui::TableSetupColumn("Fired", ImGuiTableColumnFlags_WidthFixed, 48);
        ImGui::TableSetupColumn("##act", ImGuiTableColumnFlags_WidthFixed, 110);
        for (const alert::AlertRule& r : store.rules) {
          ImGui::PushID(int(r.id));
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          bool on = r.enabled;
          if (ImGui::Checkbox("##on", &on))
            answers.push_back({on ? AlertListAnswer::Kind::enable : AlertListAnswer::Kind::disable, r.id});
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(alert::alert_rule_title(r).c_str());
          if (!r.name.empty()) {
            ImGui::SameLine();
            ImGui::TextDisabled("%s", alert::alert_rule_text(r.kind, r.decimals).c_str());
          }
          if (!r.stopped.empty()) ImGui::TextDisabled("%s", r.stopped.c_str());
          ImGui::TableNextColumn();
          ImGui::Text("%u", r.fired);
          ImGui::TableNextColumn();
          if (ImGui::SmallButton("Edit")) answers.push_back({AlertListAnswer::Kind::edit, r.id});
          ImGui::SameLine();
          if (ImGui::SmallButton("Delete")) answers.push_back({AlertListAnswer::Kind::remove, r.id});
          ImGui::PopID();
        }
        ImGui::EndTable();
      }
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("Fired")) {
      if (store.fired.empty()) ImGui::TextDisabled("Nothing has fired yet.");
      if (!store.fired.empty() && ImGui::SmallButton("Clear"))
        answers.push_back({AlertListAnswer::Kind::clear_fired, 0});
      for (auto it = store.fired.rbegin(); it != store.fired.rend(); ++it) {
        ImGui::TextDisabled("%s", time_text(it->ts).c_str());
        ImGui::SameLine();
        if (it->problem)
          ImGui::TextColored(ImVec4(0.95f, 0.45f, 0.4f, 1), "%s: %s", it->title.c_str(), it->text.c_str());
        else
          ImGui::Text("%s: %s", it->title.c_str(), it->text.c_str());
      }
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }

  void editor(AlertEditor& e, std::span<const app::alerts::AlertSymbolChoice> choices, bool webhook_set, bool push_set,
              AlertEditorAnswers& answers) override {
    const float field = 220;
    input_text("Name", e.rule.name, 1, field);
    if (e.kind_choice != 9 && !(e.kind_choice == 8 && e.any_chart)) {
      const std::string shown = e.label.empty() ? e.symbol : e.label;
      ImGui::SetNextItemWidth(field);
      if (ImGui::BeginCombo("Symbol", shown.c_str())) {
        for (const auto& c : choices)
          if (ImGui::Selectable(c.label.c_str(), c.key == e.symbol)) {
            e.symbol = c.key;
            e.label = c.label;
            e.decimals = c.decimals;
          }
        ImGui::EndCombo();
      }
    }
    int kind = e.kind_choice;
    ImGui::SetNextItemWidth(field);
    if (ImGui::Combo("Alert when", &kind, kAlertKindChoices, 10)) e.kind_choice = uint8_t(kind);
    static const char* const kDirs[] = {"Up", "Down", "Either way"};
    static const char* const kCmps[] = {"At least", "At most"};
    static const char* const kSides[] = {"Any side", "Buyers", "Sellers"};
    ImGui::PushItemWidth(field);
    switch (e.kind_choice) {
      case 0:
      case 1:
      case 2:
        if (e.line)
          ImGui::TextDisabled("Level: the drawn line");
        else
          input_text("Price", e.price);
        if (e.kind_choice == 0) choice_combo("Direction", e.cross_dir, kDirs);
        break;
      case 3:
      case 4:
        input_text("Amount", e.amount);
        choice_combo("Compare", e.cmp, kCmps);
        break;
      case 5:
      case 6:
        input_text("Price", e.price);
        input_text("Band", e.band);
        input_text("Amount", e.amount);
        choice_combo("Compare", e.cmp, kCmps);
        break;
      case 7:
        input_text("Size", e.size);
        choice_combo("Side", e.side, kSides);
        ImGui::Checkbox("Only near a price", &e.near_price);
        if (e.near_price) {
          input_text("Price", e.price);
          input_text("Band", e.band);
        }
        break;
      case 8:
        input_text("Script", e.script_name);
        ImGui::Checkbox("From any chart", &e.any_chart);
        break;
      default:
        break;
    }
    if (e.kind_choice >= 3 && e.kind_choice <= 6) input_text("Bar length (s)", e.bar_secs);
    input_text("Wait between (s)", e.wait_secs);
    static const char* const kRepeat[] = {"Once", "Every time", "Once per bar"};
    choice_combo("Repeat", e.rule.trigger, kRepeat);
    static const char* const kExpiry[] = {"Keep", "Never", "In hours"};
    choice_combo("Expires", e.expiry, kExpiry);
    if (e.expiry == AlertExpiry::hours) {
      int h = int(std::min<uint32_t>(e.expiry_hours, 1'000'000));
      if (ImGui::InputInt("Hours", &h)) e.expiry_hours = uint32_t(std::max(h, 0));
    }
    ImGui::PopItemWidth();
    input_text("Note", e.rule.note, 3, field);
    ImGui::Checkbox("Toast", &e.rule.channels.toast);
    ImGui::SameLine();
    ImGui::Checkbox("Sound", &e.rule.channels.sound);
    ImGui::SameLine();
    ImGui::Checkbox("Desktop", &e.rule.channels.desktop);
    if (webhook_set) {
      ImGui::SameLine();
      ImGui::Checkbox("Webhook", &e.rule.channels.webhook);
    }
    if (push_set) {
      ImGui::SameLine();
      ImGui::Checkbox("Phone", &e.rule.channels.push);
    }
    if (!e.error.empty()) ImGui::TextColored(ImVec4(0.95f, 0.45f, 0.4f, 1), "%s", e.error.c_str());
    ImGui::Separator();
    answers.save = ImGui::Button("Save");
    ImGui::SameLine();
    answers.cancel = ImGui::Button("Cancel");
    if (!e.is_new) {
      ImGui::SameLine();
      answers.remove = ImGui::Button("Delete");
    }
  }
};

}  // namespace

AlertWindowsBody& alert_windows_default_body() {
  static DefaultBody body;
  return body;
}

}  // namespace qx::app::windows
