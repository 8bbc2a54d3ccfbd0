// The "Replay and import data" window's list and the import wizard's review, drawn with the toolkit.
#include <imgui.h>

#include <variant>

#include "app/replay/import_flow.hpp"
#include "app/replay/replay_windows.hpp"
#include "app/windows/window_frame.hpp"
#include "core/instrument.hpp"

namespace qx::app::windows {
namespace {

using namespace replay_ui;

class DefaultBody final : public ReplayWindowsBody {
 public:
  void replay(ReplayBlock& b, bool listing, const std::string& replay_folder, ReplayWindowAnswers& a) override {
    if (ImGui::Button("Import a file...")) a.open_file = true;
    ImGui::SameLine();
    if (ImGui::Button("Sample data")) ImGui::OpenPopup("##samples");
    if (ImGui::BeginPopup("##samples")) {
      for (uint8_t k = 0; k < 6; ++k)
        if (ImGui::MenuItem(sample_kind_label(k))) a.sample = k;
      ImGui::EndPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Reload")) a.reload = true;
    ImGui::SameLine();
    ImGui::TextDisabled("%s", listing ? "Reading the recordings..." : replay_folder.c_str());
    if (!b.sample_note.empty()) ImGui::TextDisabled("%s", b.sample_note.c_str());
    ImGui::Separator();
    const float right = 260;
    ImGui::BeginChild("##entries", ImVec2(-right, 0), true);
    if (b.entries.empty() && b.list_loaded)
      ImGui::TextWrapped("Nothing recorded or imported yet. Import a file or write the sample data to begin.");
    for (size_t i = 0; i < b.entries.size(); ++i) {
      const ReplayEntry& e = b.entries[i];
      const std::string text = e.symbol + "  (" + std::string(core::venue_name(e.venue)) + ", " +
                               std::to_string(e.days.size()) + (e.days.size() == 1 ? " day)" : " days)");
      ImGui::PushID(int(i));
      if (ImGui::Selectable(text.c_str(), b.entry_index == i)) {
        b.entry_index = i;
        b.day_index = 0;
      }
      ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginGroup();
    if (b.entry_index < b.entries.size()) {
      const ReplayEntry& e = b.entries[b.entry_index];
      ImGui::TextUnformatted(e.symbol.c_str());
      const std::string day = b.day_index == 0 || b.day_index > e.days.size()
                                  ? std::string("All days")
                                  : format_day_number(e.days[b.day_index - 1].day);
      ImGui::SetNextItemWidth(right - 16);
      if (ImGui::BeginCombo("##day", day.c_str())) {
        if (ImGui::Selectable("All days", b.day_index == 0)) b.day_index = 0;
        for (size_t d = 0; d < e.days.size(); ++d)
          if (ImGui::Selectable(format_day_number(e.days[d].day).c_str(), b.day_index == d + 1)) b.day_index = d + 1;
        ImGui::EndCombo();
      }
      ImGui::SetNextItemWidth(right - 16);
      if (ImGui::BeginCombo("##speed", replay_speed(b.speed_index).label)) {
        for (uint64_t s = 0; s < 8; ++s)
          if (ImGui::Selectable(kReplaySpeeds[s].label, b.speed_index == s)) b.speed_index = s;
        ImGui::EndCombo();
      }
      input_text("Start (HH:MM UTC)", b.start_text, 1, 80);
      if (ImGui::Button("Replay")) a.replay = ReplayRequest{b.entry_index, b.day_index, b.start_text, b.speed_index};
    } else {
      ImGui::TextDisabled("Choose a recording.");
    }
    if (!b.status_text.empty()) ImGui::TextWrapped("%s", b.status_text.c_str());
    ImGui::EndGroup();
  }

  void wizard(ImportSession& s, bool import_running, ImportWizardAnswers& a) override {
    ImGui::TextDisabled("%s", s.path.c_str());
    if (std::holds_alternative<ImportSniffing>(s.phase)) {
      ImGui::TextUnformatted("Reading the file...");
      return;
    }
    if (const auto* f = std::get_if<ImportFailed>(&s.phase)) {
      ImGui::TextColored(ImVec4(0.95f, 0.45f, 0.4f, 1), "%s", f->message.c_str());
      return;
    }
    if (!s.detection) return;
    import::CsvDetection& d = *s.detection;
    ImGui::Text("Symbol: %s", d.plan.symbol.empty() ? "(from the file name)" : d.plan.symbol.c_str());
    ImGui::Text("Rows read on trial: %llu, refused: %llu", (unsigned long long)d.scan.rows_examined,
                (unsigned long long)d.scan.rows_refused);
    for (const std::string& n : d.notes) ImGui::BulletText("%s", n.c_str());
    const int cols = int(std::min<size_t>(d.header.size(), 32));
    if (cols > 0 &&
        ImGui::BeginTable("##sample", cols, ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollX, ImVec2(0, 200))) {
      for (int c = 0; c < cols; ++c) ImGui::TableSetupColumn(d.header[size_t(c)].c_str());
      ImGui::TableHeadersRow();
      for (const auto& row : d.sample_rows) {
        ImGui::TableNextRow();
        for (int c = 0; c < cols; ++c) {
          ImGui::TableNextColumn();
          if (size_t(c) < row.size()) ImGui::TextUnformatted(row[size_t(c)].c_str());
        }
      }
      ImGui::EndTable();
    }
    if (s.scan_rx) ImGui::TextDisabled("Checking the file...");
    if (const auto* run = std::get_if<ImportImporting>(&s.phase)) {
      const uint64_t total = run->progress->total_bytes.load();
      const float part = total ? float(double(run->progress->bytes_read.load()) / double(total)) : 0.0f;
      ImGui::ProgressBar(part, ImVec2(-1, 0));
      a.close = ImGui::Button("Cancel");
      ImGui::Text("%llu rows", (unsigned long long)run->progress->rows.load());
      return;
    }
    if (const auto* done = std::get_if<ImportDone>(&s.phase)) {
      ImGui::Text("Imported %llu rows into %zu days.", (unsigned long long)done->report.rows_used,
                  done->report.days.size());
      if (ImGui::Button("Replay it")) a.replay_symbol = d.plan.symbol;
      ImGui::SameLine();
      a.close = ImGui::Button("Close");
      return;
    }
    if (ImGui::Button("Check again")) a.scan = true;
    ImGui::SameLine();
    ImGui::BeginDisabled(!import_plan_ready(d) || import_running);
    if (ImGui::Button("Import")) a.import = true;
    ImGui::EndDisabled();
  }
};

}  // namespace

ReplayWindowsBody& replay_windows_default_body() {
  static DefaultBody body;
  return body;
}

}  // namespace qx::app::windows
