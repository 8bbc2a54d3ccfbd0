#include "app/usage/usage_window.hpp"

#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/app.hpp"
#include "core/json.hpp"
#include "shell/file_write.hpp"

namespace qx::app {

std::string usage_consent_text(const UsageConsent& c) {
  core::JsonValue root = core::JsonValue::object();
  const char* word = c.consent == Consent::On ? "on" : c.consent == Consent::Off ? "off" : "unset";
  root.obj.emplace_back("consent", core::JsonValue::string(word));
  if (c.install_id) root.obj.emplace_back("install_id", core::JsonValue::string(*c.install_id));
  root.obj.emplace_back("notice_version", core::JsonValue::integer(c.notice_version));
  root.obj.emplace_back("decided_ms", core::JsonValue::integer(c.decided_ms));
  if (!c.endpoint.empty()) root.obj.emplace_back("endpoint", core::JsonValue::string(c.endpoint));
  return core::json_to_string_pretty(root);
}

std::optional<std::string> usage_record_choice(UsageConsent& c, const std::string& data_folder, bool on,
                                               int64_t now_ms) {
  c.consent = on ? Consent::On : Consent::Off;
  c.notice_version = std::max<uint32_t>(c.notice_version, 1);
  c.decided_ms = now_ms;
  const std::string folder = data_folder + "/analytics";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (auto r = shell::write_file_atomic(folder + "/settings.json", usage_consent_text(c)); !r)
    return "Your choice could not be saved: analytics/settings.json could not be written.";
  usage_set_process(usage_enabled(c), folder);
  return std::nullopt;
}

void usage_data_window(App& app, UsageWindow& w) {
  if (!w.open) {
    w.loaded = false;  // read again at the next opening
    return;
  }
  if (!w.loaded) {
    w.loaded = true;
    auto text = shell::read_whole_file(app.data_folder + "/analytics/settings.json");
    w.consent = text ? usage_consent_from_text(*text) : UsageConsent{};
    w.status.clear();
  }
  ImGui::SetNextWindowSize(ImVec2(460, 0), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Usage data", &w.open, ImGuiWindowFlags_NoCollapse)) {
    const bool on = usage_enabled(w.consent);
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(on ? "Anonymous usage counts are on." : "Anonymous usage counts are off.");
    ImGui::TextUnformatted(
        "When on, Ostrevo counts which windows and commands you use and how often it crashed, in the "
        "folder \"analytics\" of your data folder. The counts hold no symbols, prices, orders, keys or "
        "file names, and the program never sends them by itself.");
    if (!w.status.empty()) ImGui::TextUnformatted(w.status.c_str());
    ImGui::PopTextWrapPos();
    if (ImGui::Button(on ? "Turn off" : "Turn on")) {
      const int64_t now_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      if (auto error = usage_record_choice(w.consent, app.data_folder, !on, now_ms))
        w.status = *error;
      else
        app.usage_counting = usage_enabled(w.consent);
    }
  }
  ImGui::End();
}

}  // namespace qx::app
