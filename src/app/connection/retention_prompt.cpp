/*
 * Turns a list of planned day folders into a question for the user and reads back the answer. The
 * summary condenses the list into totals, the text function words them as one sentence, and the
 * window draws that sentence above three buttons. Nothing is kept between calls, so the window has
 * to be drawn again each frame until it returns something other than none.
 */
#include "app/connection/retention_prompt.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "app/connection/retention.hpp"
#include "core/helpers.hpp"
#include "gui/faces.hpp"

namespace qx::app {

RetentionSummary retention_summary(const std::vector<RetentionDay>& candidates, uint32_t keep_days) {
  RetentionSummary s;
  s.count = candidates.size();
  s.keep_days = keep_days;
  uint64_t bytes = 0;
  for (const RetentionDay& d : candidates) {
    s.symbols.push_back(d.symbol);
    bytes += d.size;
    // Zero means no day seen yet; a plain minimum would stay at zero. Days 20250103 and then
    // 20250101 give 20250103, then 20250101.
    s.first_day = s.first_day == 0 ? d.day : std::min(s.first_day, d.day);
    s.last_day = std::max(s.last_day, d.day);
  }
  std::sort(s.symbols.begin(), s.symbols.end());
  // std::unique drops only equal neighbours, hence the sort before it: B, A, B becomes A, B, B and
  // then A, B.
  s.symbols.erase(std::unique(s.symbols.begin(), s.symbols.end()), s.symbols.end());
  if (candidates.empty()) s.first_day = 0;
  s.total_gib = double(bytes) * (1.0 / 1073741824.0);
  return s;
}

std::string retention_prompt_text(const RetentionSummary& s) {
  std::string names;
  for (size_t i = 0; i < s.symbols.size(); ++i) names += (i ? ", " : "") + s.symbols[i];
  // Even 2^64 bytes print as 17179869184.0, 13 characters, so the buffer cannot cut the number
  // short.
  char size[32];
  std::snprintf(size, sizeof size, "%.1f", s.total_gib);
  return "Your recordings folder holds " + core::count_text(s.count, "day") + " of " + names +
         " that are older than the " + core::count_text(s.keep_days, "day") + " the settings keep (the days run from " +
         std::to_string(s.first_day) + " to " + std::to_string(s.last_day) + ", " + size + " GB in all).";
}

RetentionAnswer retention_prompt_window(const RetentionSummary& s) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(size.x / 2, size.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0), ImGuiCond_FirstUseEver);
  RetentionAnswer a = RetentionAnswer::none;
  if (ImGui::Begin("Old recordings", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::TextWrapped("%s", retention_prompt_text(s).c_str());
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::TextWrapped("Nothing has been removed. Today's and yesterday's recording are never removed.");
    ImGui::Dummy(ImVec2(0, 8));
    if (const gui::StrongFace bold; ImGui::Button("Remove them now and keep doing it")) a = RetentionAnswer::remove;
    ImGui::SameLine();
    if (ImGui::Button("Keep everything")) a = RetentionAnswer::keep_all;
    ImGui::SameLine();
    if (ImGui::Button("Ask me next time")) a = RetentionAnswer::ask_later;
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::TextWrapped(
        "You can change this any time in Settings > Data & feeds: Keep recordings for (days), 0 keeps every day.");
  }
  // Dear ImGui needs End after every Begin, even one that returned false, so this stays outside
  // the if.
  ImGui::End();
  return a;
}

}  // namespace qx::app
