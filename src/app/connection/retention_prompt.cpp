#include "app/connection/retention_prompt.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/connection/retention.hpp"

namespace qx::app::windows {

RetentionSummary retention_summary(const std::vector<cloud::RetentionDay>& candidates, uint32_t keep_days) {
  RetentionSummary s;
  s.count = candidates.size();
  s.keep_days = keep_days;
  uint64_t bytes = 0;
  for (const cloud::RetentionDay& d : candidates) {
    s.symbols.push_back(d.symbol);
    bytes += d.size;
    s.first_day = s.first_day == 0 ? d.day : std::min(s.first_day, d.day);
    s.last_day = std::max(s.last_day, d.day);
  }
  std::sort(s.symbols.begin(), s.symbols.end());
  s.symbols.erase(std::unique(s.symbols.begin(), s.symbols.end()), s.symbols.end());
  if (candidates.empty()) s.first_day = 0;
  s.total_gib = double(bytes) * (1.0 / 1073741824.0);
  return s;
}

RetentionAnswer retention_prompt_window(const RetentionSummary& s) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(size.x / 2, size.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0), ImGuiCond_FirstUseEver);
  RetentionAnswer a = RetentionAnswer::none;
  if (ImGui::Begin("Old recordings", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    std::string names;
    for (size_t i = 0; i < s.symbols.size() && i < 8; ++i) names += (i ? ", " : "") + s.symbols[i];
    if (s.symbols.size() > 8) names += " and " + std::to_string(s.symbols.size() - 8) + " more";
    ImGui::TextWrapped(
        "%zu recorded day%s of %s are older than the %u days the settings keep (%u to %u, %.2f GB). "
        "Remove them to free the space?",
        s.count, s.count == 1 ? "" : "s", names.c_str(), s.keep_days, s.first_day, s.last_day, s.total_gib);
    ImGui::Spacing();
    if (ImGui::Button("Remove them now and keep doing it")) a = RetentionAnswer::remove;
    if (ImGui::Button("Keep everything")) a = RetentionAnswer::keep_all;
    ImGui::SameLine();
    if (ImGui::Button("Ask me next time")) a = RetentionAnswer::ask_later;
  }
  ImGui::End();
  return a;
}

}  // namespace qx::app::windows
