// The "Replay and import data" window's list and the import wizard's review, drawn with the toolkit.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <variant>

#include "app/replay/import_flow.hpp"
#include "app/replay/import_options.hpp"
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

  // Applies what an edit asks: a re-read of the file, or the price grid kept as typed.
  static void edited(ImportSession& s, ImportWizardAnswers& a, ImportEditKind kind) {
    const ImportEditEffect e = import_edit_effect(kind);
    if (e.rescan) a.scan = true;
    if (e.grid_edited) s.grid_edited = true;
  }

  template <class T, class Label>
  static bool combo(const char* id, float width, T& field, const std::vector<T>& items, Label label) {
    bool changed = false;
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo(id, std::string(label(field)).c_str())) {
      for (size_t i = 0; i < items.size(); ++i) {
        ImGui::PushID(int(i));
        if (ImGui::Selectable(std::string(label(items[i])).c_str(), items[i] == field) && !(items[i] == field)) {
          field = items[i];
          changed = true;
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    return changed;
  }

  // The rows that say how the file is read and what the instrument is called.
  static void import_option_rows(ImportSession& s, ImportWizardAnswers& a) {
    import::CsvImportPlan& p = s.detection->plan;
    using K = ImportEditKind;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("File type:");
    ImGui::SameLine();
    static const std::vector<import::CsvFileKind> kinds = {import::CsvFileKind::Trades, import::CsvFileKind::Quotes,
                                                           import::CsvFileKind::Depth, import::CsvFileKind::Bars,
                                                           import::CsvFileKind::TradesWithTopOfBook};
    if (combo("##kind", 260, p.kind, kinds, file_kind_label)) edited(s, a, K::FileKind);
    ImGui::SameLine();
    ImGui::TextUnformatted("Name in the app:");
    ImGui::SameLine();
    char name[64];
    std::snprintf(name, sizeof name, "%s", p.symbol.c_str());
    ImGui::SetNextItemWidth(140);
    if (ImGui::InputText("##name", name, sizeof name)) {
      p.symbol = import_clean_symbol(name);
      edited(s, a, K::Name);
    }
    ImGui::TextUnformatted("Time is written as:");
    ImGui::SameLine();
    if (combo("##unit", 180, p.time_unit, time_unit_items(), time_unit_label)) edited(s, a, K::TimeUnit);
    ImGui::SameLine();
    ImGui::TextUnformatted("Times without a zone are in:");
    ImGui::SameLine();
    std::string zone = "UTC";
    for (const auto& [kind, label] : zone_items())
      if (kind == p.time_zone && p.time_zone != core::ZoneKind::FixedOffset) zone = label;
    ImGui::SetNextItemWidth(170);
    if (ImGui::BeginCombo("##zone", zone.c_str())) {
      for (const auto& [kind, label] : zone_items())
        if (ImGui::Selectable(std::string(label).c_str(), kind == p.time_zone) && kind != p.time_zone) {
          p.time_zone = kind;
          p.time_zone_offset = 0;
          edited(s, a, K::TimeZone);
        }
      ImGui::EndCombo();
    }
    ImGui::TextUnformatted("Prices are:");
    ImGui::SameLine();
    if (combo("##prices", 240, p.price_scale_exp, price_scale_items(), scale_label)) edited(s, a, K::PriceScale);
    ImGui::SameLine();
    ImGui::TextUnformatted("Sizes are:");
    ImGui::SameLine();
    if (combo("##sizes", 200, p.size_scale_exp, size_scale_items(), scale_label)) edited(s, a, K::SizeScale);
    ImGui::TextUnformatted("Trading hours:");
    ImGui::SameLine();
    static const std::vector<import::SessionHours> hours = {
        import::SessionHours::AllDay, import::SessionHours::UsStocks, import::SessionHours::CmeFutures};
    if (combo("##hours", 280, p.session_hours, hours, session_hours_label)) edited(s, a, K::TradingHours);
    const bool trades = p.kind == import::CsvFileKind::Trades || p.kind == import::CsvFileKind::TradesWithTopOfBook;
    if (trades && p.side) {
      ImGui::SameLine();
      if (ImGui::Checkbox("Swap buy and sell", &p.swap_sides)) edited(s, a, K::SwapSides);
      ImGui::SameLine();
      if (ImGui::Checkbox("Side is true/false 'buyer is maker'", &p.side_is_buyer_maker)) edited(s, a, K::BuyerIsMaker);
    } else if (p.kind == import::CsvFileKind::Depth) {
      ImGui::SameLine();
      if (ImGui::Checkbox("Rows with the same time are one full book snapshot", &p.snapshot_rows))
        edited(s, a, K::SnapshotRows);
    }
    if (ImGui::CollapsingHeader("Price grid (tick size and decimals)")) {
      const uint8_t dmin = 0, dmax = 9, smax = 8;
      const int64_t tmin = 1, tmax = 1'000'000;
      bool grid = false;
      ImGui::SetNextItemWidth(60);
      grid |= ImGui::DragScalar("Price decimals:", ImGuiDataType_U8, &p.price_decimals, 0.25f, &dmin, &dmax, "%u",
                                ImGuiSliderFlags_AlwaysClamp);
      ImGui::SameLine();
      ImGui::SetNextItemWidth(90);
      grid |= ImGui::DragScalar("Tick size in those units:", ImGuiDataType_S64, &p.tick_units, 0.25f, &tmin, &tmax,
                                "%lld", ImGuiSliderFlags_AlwaysClamp);
      ImGui::SameLine();
      ImGui::SetNextItemWidth(60);
      grid |= ImGui::DragScalar("Size decimals:", ImGuiDataType_U8, &p.size_decimals, 0.25f, &dmin, &smax, "%u",
                                ImGuiSliderFlags_AlwaysClamp);
      if (grid) edited(s, a, K::PriceGrid);
      ImGui::TextUnformatted(tick_line(p.tick_units, p.price_decimals).c_str());
    }
  }

  // What an import did, and the offer to play it.
  static void import_done_body(const import::ImportReport& r, const std::string& symbol, ImportWizardAnswers& a) {
    ImGui::TextColored(ImVec4(0.35f, 0.8f, 0.5f, 1), "Import finished.");
    ImGui::Text("%llu rows read, %llu used, %llu unreadable (counted, not imported), %llu skipped.",
                (unsigned long long)r.rows_read, (unsigned long long)r.rows_used, (unsigned long long)r.rows_bad,
                (unsigned long long)r.rows_skipped);
    ImGui::Text("%llu events written: %llu trades, %llu book updates, %zu days, %.1f MB on disk, %.1f s.",
                (unsigned long long)r.events_written, (unsigned long long)r.trades_written,
                (unsigned long long)r.book_level_events, r.days.size(), double(r.bytes_written) / 1e6,
                r.elapsed_seconds);
    for (size_t i = 0; i < std::min<size_t>(5, r.bad_row_samples.size()); ++i)
      ImGui::Text("line %llu: %s", (unsigned long long)r.bad_row_samples[i].row, r.bad_row_samples[i].message.c_str());
    for (const std::string& n : r.notes) ImGui::TextColored(ImVec4(0.95f, 0.75f, 0.3f, 1), "%s", n.c_str());
    if (r.prices_off_grid || r.sizes_rounded || r.trades_dropped || r.rows_out_of_order)
      ImGui::Text(
          "Rounded to the tick: %llu. Sizes rounded: %llu. Zero-size prints dropped: %llu. Times raised to keep "
          "order: %llu.",
          (unsigned long long)r.prices_off_grid, (unsigned long long)r.sizes_rounded,
          (unsigned long long)r.trades_dropped, (unsigned long long)r.rows_out_of_order);
    // The play mark is drawn: the text font has no glyph for it.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::Button("       Play it now", ImVec2(0, 28))) a.replay_symbol = symbol;
    const float mid = at.y + 14, x = at.x + 8;
    ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(x, mid - 5), ImVec2(x, mid + 5), ImVec2(x + 8, mid),
                                                  ImGui::GetColorU32(ImGuiCol_Text));
  }

  void wizard(ImportSession& s, bool import_running, ImportWizardAnswers& a) override {
    // The file's name; its folder is the title's business and differs from machine to machine.
    ImGui::TextDisabled("%s", std::filesystem::path(s.path).filename().string().c_str());
    if (std::holds_alternative<ImportSniffing>(s.phase)) {
      ImGui::TextUnformatted("Reading the file...");
      return;
    }
    if (const auto* f = std::get_if<ImportFailed>(&s.phase)) {
      ImGui::TextColored(ImVec4(0.95f, 0.45f, 0.4f, 1), "%s", f->message.c_str());
      ImGui::TextUnformatted("Nothing was imported.");
      return;
    }
    if (const auto* done = std::get_if<ImportDone>(&s.phase)) {
      import_done_body(done->report, s.detection ? s.detection->plan.symbol : std::string(), a);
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
      ImGui::TextUnformatted(run->progress->phase.load() == 0 ? "Importing... the window stays usable; you can cancel."
                                                              : "Finishing the days...");
      ImGui::ProgressBar(std::min(part, 1.0f), ImVec2(std::min(560.0f, ImGui::GetContentRegionAvail().x), 0));
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - run->started).count();
      ImGui::Text("%llu rows read, %llu unreadable, %.2f s", (unsigned long long)run->progress->rows.load(),
                  (unsigned long long)run->progress->bad_rows.load(), secs);
      // Only asks: the window stays on "Importing" until the importer answers.
      a.cancel_import = ImGui::Button("Cancel import");
      return;
    }
    if (ImGui::Button("Check again")) a.scan = true;
    ImGui::SameLine();
    ImGui::BeginDisabled(!import_plan_ready(d) || import_running);
    if (ImGui::Button("Import")) a.import = true;
    ImGui::EndDisabled();
    ImGui::Separator();
    import_option_rows(s, a);
  }
};

}  // namespace

ReplayWindowsBody& replay_windows_default_body() {
  static DefaultBody body;
  return body;
}

}  // namespace qx::app::windows
