// The "Replay and import data" window and the import window, drawn with the toolkit.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "app/replay/import_flow.hpp"
#include "app/replay/import_options.hpp"
#include "app/replay/replay_windows.hpp"
#include "app/replay/review_text.hpp"
#include "app/windows/window_frame.hpp"
#include "core/helpers.hpp"

namespace qx::app {
namespace {

// The spacing of the "First rows of the file" grid: across between columns, down between rows.
constexpr float kFirstRowsAcross = 14, kFirstRowsDown = 2;

void colored(uint32_t color, const std::string& text) {
  // Each push needs its pop before returning, or the colour would leak into what is drawn next.
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

void colored_wrapped(uint32_t color, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  // TextWrapped takes a printf format, so the text goes in as an argument; a percent sign in a
  // file's note would otherwise be read as a conversion.
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

void hover(const char* text) {
  // Refers to the item submitted last, so the call must come straight after its widget, before any
  // SameLine and label pair adds another.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// Draws what follows at `px` points of the current font.
void font_size(float px) {
  // The scale is a ratio to the font's own size: 15 points on a 13-point font gives about 1.15. It
  // stays set on the current window until the next call, so callers put it back themselves.
  const float base = ImGui::GetFont()->FontSize;
  ImGui::SetWindowFontScale(base > 0 ? px / base : 1.0f);
}

// A button whose text is 15 points and which is at least 28 points tall. A text that
// begins with the play mark gets the mark drawn: the text font has no glyph for it.
bool action_button(const char* text) {
  static constexpr std::string_view kPlay = "\xE2\x96\xB6 ";
  const std::string_view t(text);
  const bool play = t.starts_with(kPlay);
  font_size(15);
  // The five spaces hold the place where the triangle is painted over the button.
  const std::string shown = play ? "     " + std::string(t.substr(kPlay.size())) : std::string(t);
  // Taken before the button is submitted, because the cursor has moved on by the time the mark is
  // drawn.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The id scope uses the full text with its mark, so a marked and an unmarked button with similar
  // words stay separate.
  ImGui::PushID(text);
  const bool clicked = ImGui::Button((shown + "##b").c_str(), ImVec2(0, 28));
  ImGui::PopID();
  if (play) {
    // 14 is half the button's height of 28, so the triangle, 10 high and 9 wide, sits on the
    // middle line just inside the left padding.
    const float mid = at.y + 14, x = at.x + ImGui::GetStyle().FramePadding.x + 1;
    ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(x, mid - 5), ImVec2(x, mid + 5), ImVec2(x + 9, mid),
                                                  ImGui::GetColorU32(ImGuiCol_Text));
  }
  // Passing the font's own size makes the ratio 1, which ends the enlarged text.
  font_size(ImGui::GetFont()->FontSize);
  return clicked;
}

// A menu button of the action row: its text at 15 points at the toolkit's own height
// for that text (not an action button's 28), centred on the 28-point row.
bool sample_menu_button(const char* text) {
  font_size(15);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // A frame 21 points high is moved down by 3.5; a frame taller than 28 is not moved up. The shift
  // carries over to the following SameLine, so the caller has to restore the row's top.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + std::max(0.0f, (28 - ImGui::GetFrameHeight()) / 2)));
  const bool clicked = ImGui::Button(text);
  font_size(ImGui::GetFont()->FontSize);
  return clicked;
}

// Three dots that fill in turn, one line high: work under way.
void spinner(uint32_t color) {
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The lit dot moves on three times a second: at 1.5 s the product is 4.5, the remainder 1.5, and
  // dot 1 is lit.
  const int lit = int(std::fmod(ImGui::GetTime() * 3.0, 3.0));
  // Dots sit at 4, 12 and 20 across. An unlit one keeps the red, green and blue bits of the colour
  // and gets 0x60 as its alpha byte.
  for (int i = 0; i < 3; ++i)
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 4 + float(i) * 8, at.y + h / 2), i == lit ? 3.0f : 2.0f,
                                                i == lit ? color : (color & 0x00FFFFFFu) | 0x60000000u);
  // Draw-list shapes take no room in the layout, so the dummy item reserves their 24 points and
  // lets SameLine work after them.
  ImGui::Dummy(ImVec2(24, h));
}

// A drop-down over `items` (value, text) whose closed text is `shown`; the chosen value, if any.
template <class T>
std::optional<T> choose(const char* id, float width, const std::string& shown,
                        const std::vector<std::pair<T, std::string>>& items, const T* current) {
  // Filled only in the frame of a click, and also when the current item is clicked again, so
  // callers that care about a change must compare. A null current highlights no item.
  std::optional<T> chosen;
  // A width of zero or less leaves the toolkit's default.
  if (width > 0) ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(id, shown.c_str())) {
    for (size_t i = 0; i < items.size(); ++i) {
      // The index keeps two items with the same text apart, since the toolkit derives ids from the
      // text.
      ImGui::PushID(int(i));
      if (ImGui::Selectable(items[i].second.c_str(), current && items[i].first == *current)) chosen = items[i].first;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return chosen;
}

void label(const char* text) {
  // Lowers the text to the baseline of a framed widget; the SameLine at the end means the caller
  // must draw that widget next.
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  ImGui::SameLine();
}

// Draws both windows anew each frame and keeps no state of its own. Choices that only alter what
// is shown or planned are written straight into the ReplayBlock or ImportSession, while requests
// for work, such as opening a file, scanning, importing, cancelling or playing, are set in the
// answers object for the caller to carry out. Helpers that need the colours or free_height are
// ordinary members; the rest are static.
class DefaultBody final : public ReplayWindowsBody {
 public:
  void replay(ReplayBlock& b, bool listing, const std::string& replay_folder, ReplayWindowAnswers& a) override {
    if (action_button("Import data file...")) a.open_file = true;
    hover("Pick a CSV file of trades, quotes, order-book depth or bars. You can also drop a file on this window.");
    ImGui::SameLine();
    // Remembers the top of the row before the sample button shifts itself down to be centred.
    const float row_y = ImGui::GetCursorScreenPos().y;
    if (sample_menu_button("Try a sample file")) ImGui::OpenPopup("##samples");
    hover(
        "Writes a small made-up file in that format and opens it in the import dialog, so you can see how each "
        "kind plays back.");
    if (ImGui::BeginPopup("##samples")) {
      // The six kinds match the six entries behind sample_kind_label; a higher bound would repeat
      // labels, because the index wraps there.
      for (uint8_t k = 0; k < 6; ++k)
        if (ImGui::MenuItem(sample_kind_label(k))) {
          a.sample = k;
          ImGui::CloseCurrentPopup();
        }
      ImGui::EndPopup();
    }
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_y));  // the row's top, not the menu's
    if (action_button("Refresh")) a.reload = true;
    hover("Look for imported files again");
    ImGui::TextWrapped(
        "Imported files and Databento extracts are kept in %s. Drop a CSV file anywhere on this window to import it.",
        replay_folder.c_str());
    if (!b.sample_note.empty()) ImGui::TextWrapped("%s", b.sample_note.c_str());
    ImGui::Separator();
    // Returning here also protects the code below: with no entries, size() - 1 would wrap round to
    // a huge number.
    if (b.entries.empty()) {
      ImGui::TextUnformatted(listing ? "Looking for data..."
                                     : "Nothing imported yet. Use Import data file... or Try a sample file.");
      return;
    }
    entry_table(b);
    ImGui::Separator();
    // Looked up after the table, which may have just changed entry_index. An index left from a
    // longer list is limited for this frame: 7 with 3 entries shows entry 2.
    const uint64_t chosen = std::min<uint64_t>(b.entry_index, b.entries.size() - 1);
    const ReplayEntry& e = b.entries[chosen];
    ImGui::TextUnformatted(replay_entry_caption(e).c_str());
    for (const std::string& note : e.notes)
      colored_wrapped(replay_note_warns(note) ? colors.warning : colors.muted, "\xE2\x80\xA2 " + note);
    ImGui::Dummy(ImVec2(0, 4));
    start_row(b, e, a);
    // The same status_text serves two purposes: progress while building, and an error in the
    // negative colour when text remains afterwards.
    if (b.building) {
      spinner(colors.accent);
      ImGui::SameLine();
      ImGui::TextUnformatted(b.status_text.c_str());
    } else if (!b.status_text.empty()) {
      colored_wrapped(colors.negative, b.status_text);
    }
    ImGui::TextWrapped(
        "While a replay plays your own layout is kept; Exit replay (strip at the bottom) brings it back. Use the "
        "replay bar for pause, speed and going to a time.");
  }

  // Draws one page according to the alternative held in s.phase. Nothing here changes the phase;
  // that happens when a worker's answer is polled or an import is started.
  void wizard(ImportSession& s, bool name_importing, ImportWizardAnswers& a) override {
    if (std::holds_alternative<ImportSniffing>(s.phase)) {
      spinner(colors.accent);
      ImGui::SameLine();
      ImGui::TextUnformatted("Looking at the file...");
    } else if (std::holds_alternative<ImportReady>(s.phase)) {
      // The detection is a separate optional, and review_page dereferences it without a test of
      // its own.
      if (s.detection) review_page(s, name_importing, a);
    } else if (const auto* run = std::get_if<ImportImporting>(&s.phase)) {
      importing_body(*run, a);
    } else if (const auto* done = std::get_if<ImportDone>(&s.phase)) {
      // The report is shown with the plan's symbol, or an empty one without a detection, for the
      // "Play it now" answer.
      done_body(done->report, s.detection ? s.detection->plan.symbol : std::string(), a);
    } else if (const auto* f = std::get_if<ImportFailed>(&s.phase)) {
      colored_wrapped(colors.negative, f->message);
      ImGui::TextUnformatted("Nothing was imported.");
    }
  }

 private:
  static void entry_table(ReplayBlock& b) {
    ImGui::TextUnformatted("What can be replayed");
    const float row = ImGui::GetTextLineHeight() + 4;
    // One row is added for the header. At a line height of 13 a row is 17, so 3 entries need 17 *
    // 4 + 8 = 76 points, while 20 entries would need 365 and are held to 150, where the child
    // window scrolls.
    const float height = std::min(150.0f, row * float(b.entries.size() + 1) + 8);
    ImGui::BeginChild("##entries", ImVec2(0, height), false);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 2));
    if (ImGui::BeginTable("##entry_grid", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
      for (const char* h : {"Symbol", "Source", "Days", "Events", "Trades"}) ImGui::TableSetupColumn(h);
      ImGui::TableHeadersRow();
      for (size_t i = 0; i < b.entries.size(); ++i) {
        const ReplayEntry& e = b.entries[i];
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // Two entries may share a symbol under different venues, so the row number is part of the
        // id.
        ImGui::PushID(int(i));
        if (ImGui::Selectable(e.symbol.c_str(), b.entry_index == i)) {
          b.entry_index = i;
          // The day index counts within one entry's days, so it means nothing for the newly picked
          // entry.
          b.day_index = 0;
        }
        ImGui::PopID();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(std::string(replay_source_text(e.venue)).c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(replay_days_text(e).c_str());
        ImGui::TableNextColumn();
        ImGui::Text("%llu", static_cast<unsigned long long>(replay_entry_events(e)));
        ImGui::TableNextColumn();
        ImGui::Text("%llu", static_cast<unsigned long long>(replay_entry_trades(e)));
      }
      ImGui::EndTable();
    }
    // Pushed before the table was tried, so it is popped whether or not BeginTable succeeded;
    // EndTable, by contrast, belongs only to a table that opened.
    ImGui::PopStyleVar();
    ImGui::EndChild();
  }

  static void start_row(ReplayBlock& b, const ReplayEntry& e, ReplayWindowAnswers& a) {
    label("Day:");
    // The closed text comes from the entry and index, and a pick is written to b.day_index at
    // once, so the Play button further along the row already sees it.
    if (auto d =
            choose<uint64_t>("##day", 150, replay_day_closed_text(e, b.day_index), replay_day_items(e), &b.day_index))
      b.day_index = *d;
    ImGui::SameLine();
    label("Start at (UTC):");
    // Room for an hour:minute such as 14:30; the hint is cut where the field ends.
    input_text_hint("##start", b.start_text, "session open", 60);
    hover(
        "Hour:minute in UTC, e.g. 14:30. Empty = the session open (or the first event). Everything before it is "
        "played at once, so the chart and the book are right when the live-speed part starts.");
    ImGui::SameLine();
    label("Speed:");
    std::vector<std::pair<uint64_t, std::string>> speeds;
    for (uint64_t i = 0; i < 8; ++i) speeds.emplace_back(i, kReplaySpeeds[i].label);
    // Limits an index beyond the eight speeds for display; the stored value changes only when the
    // user picks one.
    const uint64_t speed = std::min<uint64_t>(b.speed_index, 7);
    if (auto sp = choose<uint64_t>("##speed", 130, replay_speed(speed).label, speeds, &speed)) b.speed_index = *sp;
    ImGui::SameLine();
    // The request is put together from the block after the day, start and speed fields have run,
    // so an edit made in this same frame counts.
    if (action_button("\xE2\x96\xB6 Play")) a.replay = replay_play_request(b);
    hover("Plays this data as if it were streaming live: chart, volume, delta, DOM and tape.");
  }

  // --- the import window ---

  // Applies what an option edit asks: a re-read of the file, or the price grid kept as typed.
  static void edited(ImportSession& s, ImportWizardAnswers& a, ImportEditKind kind) {
    const ImportEditEffect e = import_edit_effect(kind);
    // Flags are only raised here, so several edits in one frame add up and none cancels another.
    if (e.rescan) a.scan = true;
    // Once set, import_poll stops replacing the price grid when a scan's answer arrives.
    if (e.grid_edited) s.grid_edited = true;
  }

  // Shows a plan field as a drop-down and writes the pick back. It returns true only when the
  // value really changed, which spares the file a new read when the current item is clicked again.
  // A field value missing from the items still shows its text, with nothing highlighted.
  template <class T, class Label>
  static bool combo(const char* id, float width, T& field, const std::vector<T>& items, Label text) {
    std::vector<std::pair<T, std::string>> list;
    for (const T& v : items) list.emplace_back(v, std::string(text(v)));
    const auto chosen = choose<T>(id, width, std::string(text(field)), list, &field);
    if (!chosen || *chosen == field) return false;
    field = *chosen;
    return true;
  }

  // Lays out the whole review of a detected plan: the Import button stays on top, outside the
  // scrolling child that holds the options, so it remains reachable however long the column list
  // is. The rows below edit the plan in place, and those that affect how rows are read ask for a
  // new scan, whose summary feeds the trial-read lines and the drive table.
  void review_page(ImportSession& s, bool name_importing, ImportWizardAnswers& a) {
    import::CsvDetection& d = *s.detection;
    ImGui::TextWrapped(
        "Here is what the program found. Check the columns, fix anything that is wrong, then press Import.");
    for (const std::string& n : d.notes) colored_wrapped(colors.warning, n);
    // Judged before the rows below are drawn, so an edit in this frame affects the button from the
    // next one on.
    const bool ready = import_plan_ready(d);
    // An earlier import of this venue and name still running stages the same days.
    ImGui::BeginDisabled(!ready || name_importing);
    font_size(16);
    if (ImGui::Button("Import", ImVec2(120, 30))) a.import = true;
    font_size(ImGui::GetFont()->FontSize);
    ImGui::EndDisabled();
    // Without this flag a disabled button reports no hover, and the explanation would vanish just
    // when the button is greyed out.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip(
          "Reads the whole file on a background thread and writes it so it can be replayed. Days already imported "
          "from a file with this name are replaced.");
    if (!ready) {
      ImGui::SameLine();
      ImGui::AlignTextToFramePadding();
      colored(colors.warning, "Pick the time column and a mapping that reads the rows first.");
    }
    // Falls back to the main viewport's work height when no free height has been given.
    const float free = free_height > 0 ? free_height : ImGui::GetMainViewport()->WorkSize.y;
    // Keeps 190 points for what surrounds the list but never goes below 240. With 1000 free the
    // most is 810: an available 600 is used as it is, an available 100 becomes 240.
    const float most = std::max(free - 190.0f, 240.0f);
    ImGui::BeginChild("##review", ImVec2(0, std::min(most, std::max(ImGui::GetContentRegionAvail().y, 240.0f))), false);
    import::CsvImportPlan& p = d.plan;
    file_kind_row(s, a);
    ImGui::Separator();
    ImGui::TextUnformatted("Columns");
    role_rows(p, d.header, a);
    ImGui::Separator();
    time_row(s, a);
    scale_row(s, a);
    trading_hours_row(s, a);
    if (ImGui::CollapsingHeader("Price grid (tick size and decimals)")) price_grid(s, a);
    ImGui::Separator();
    ImGui::TextWrapped("%s", import_trial_read_line(d.scan).c_str());
    for (const std::string& line : import_unreadable_lines(d.scan)) colored_wrapped(colors.warning, line);
    ImGui::Separator();
    ImGui::TextUnformatted("What this file will drive");
    drive_table(p, d.scan);
    ImGui::Separator();
    ImGui::TextUnformatted("First rows of the file");
    first_rows(d);
    // A child window must be ended whatever BeginChild returned, unlike tables and combos.
    ImGui::EndChild();
  }

  static void file_kind_row(ImportSession& s, ImportWizardAnswers& a) {
    import::CsvImportPlan& p = s.detection->plan;
    label("File type:");
    static const std::vector<import::CsvFileKind> kinds = {import::CsvFileKind::Trades, import::CsvFileKind::Quotes,
                                                           import::CsvFileKind::Depth, import::CsvFileKind::Bars,
                                                           import::CsvFileKind::TradesWithTopOfBook};
    if (combo("##kind", 260, p.kind, kinds, file_kind_label)) edited(s, a, ImportEditKind::FileKind);
    hover(
        "Trades: one row per print. Quotes: best bid and ask. Depth: order-book levels. Bars: open, high, low, "
        "close, volume. Trades + top of book: Databento-style exports.");
    ImGui::SameLine();
    label("Name in the app:");
    // The field edits a copy, and only the cleaned form reaches the plan, so a pasted "ES 12/26"
    // is stored as "ES1226". The name has no bearing on how rows are read, hence no call to
    // edited.
    std::string name = p.symbol;
    if (input_text_hint("##name", name, "", 140)) p.symbol = import_clean_symbol(name);
  }

  void role_rows(import::CsvImportPlan& p, const std::vector<std::string>& header, ImportWizardAnswers& a) const {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
    if (!ImGui::BeginTable("##roles", 3, ImGuiTableFlags_SizingFixedFit)) {
      // The early way out has to undo the padding pushed above.
      ImGui::PopStyleVar();
      return;
    }
    // Built once and shared by every role's drop-down. "(none)" is the empty column index, which
    // lets a role be cleared.
    std::vector<std::pair<import::ColumnIndex, std::string>> items;
    items.emplace_back(std::nullopt, "(none)");
    for (size_t i = 0; i < header.size(); ++i) items.emplace_back(i, import_column_item(i, header[i]));
    for (const ImportRoleRow& r : import_role_rows(p.kind)) {
      // r.field is a pointer to a member of the plan, so one loop serves all roles. The reference
      // is const: changes go through import_set_column, which reports whether a re-read is needed.
      const import::ColumnIndex& field = p.*r.field;
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(r.label);
      ImGui::TableNextColumn();
      // The label is part of the id, so labels must differ within one file kind.
      const std::string id = std::string("##imp-col") + r.label;
      // The result is an optional around an optional: the outer one is empty when nothing was
      // clicked, the inner one when "(none)" was picked.
      if (auto chosen = choose<import::ColumnIndex>(id.c_str(), 190, import_column_text(field, header), items, &field))
        if (import_set_column(p, r, *chosen)) a.scan = true;
      ImGui::TableNextColumn();
      // Tests the first character, so an empty help string draws nothing; the pointer itself must
      // not be null.
      if (*r.help) {
        ImGui::AlignTextToFramePadding();
        colored(colors.muted, r.help);
      }
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
  }

  static void time_row(ImportSession& s, ImportWizardAnswers& a) {
    import::CsvImportPlan& p = s.detection->plan;
    label("Time is written as:");
    if (combo("##unit", 180, p.time_unit, time_unit_items(), time_unit_label)) edited(s, a, ImportEditKind::TimeUnit);
    hover(
        "Date and time text such as 2026-10-30 14:30:00.123, or a number of seconds / milliseconds / microseconds / "
        "nanoseconds since 1970.");
    ImGui::SameLine();
    label("Times without a zone are in:");
    std::vector<std::pair<core::ZoneKind, std::string>> zones;
    std::string shown = "UTC";
    for (const auto& [kind, text] : zone_items()) {
      zones.emplace_back(kind, std::string(text));
      if (kind == p.time_zone) shown = text;
    }
    const bool fixed = p.time_zone == core::ZoneKind::FixedOffset;  // never offered: no item is current
    if (auto z = choose<core::ZoneKind>("##zone", 170, shown, zones, fixed ? nullptr : &p.time_zone)) {
      // Worked out before the two assignments below overwrite the old values. Picking the zone
      // already set still counts as a change when an offset was stored, because the pick clears
      // it.
      const bool change = *z != p.time_zone || p.time_zone_offset != 0;
      p.time_zone = *z;
      p.time_zone_offset = 0;
      if (change) edited(s, a, ImportEditKind::TimeZone);
    }
    hover("Only used for times written without Z or an offset. Numbers since 1970 are always UTC.");
  }

  static void scale_row(ImportSession& s, ImportWizardAnswers& a) {
    import::CsvImportPlan& p = s.detection->plan;
    label("Prices are:");
    // The exponent is a power of ten applied to the number in the file: -2 turns 12345 into
    // 123.45. An exponent outside the list still gets a label from scale_label.
    if (combo("##prices", 240, p.price_scale_exp, import_price_scale_items(), scale_label))
      edited(s, a, ImportEditKind::PriceScale);
    hover("Use a divide option when the file stores prices as whole numbers of cents or in 1e-9 units.");
    ImGui::SameLine();
    label("Sizes are:");
    if (combo("##sizes", 200, p.size_scale_exp, size_scale_items(), scale_label))
      edited(s, a, ImportEditKind::SizeScale);
  }

  static void trading_hours_row(ImportSession& s, ImportWizardAnswers& a) {
    import::CsvImportPlan& p = s.detection->plan;
    label("Trading hours:");
    static const std::vector<import::SessionHours> hours = {
        import::SessionHours::AllDay, import::SessionHours::UsStocks, import::SessionHours::CmeFutures};
    // The result is ignored on purpose of the edit rules: trading hours need neither a new scan
    // nor a claim on the price grid.
    combo("##hours", 280, p.session_hours, hours, session_hours_label);
    hover(
        "Decides where a day starts and ends on the chart (session columns, daily profile). 24 hours is right for "
        "crypto.");
    const bool trades = p.kind == import::CsvFileKind::Trades || p.kind == import::CsvFileKind::TradesWithTopOfBook;
    // The two side options appear only when trades have a side column. Hiding them does not reset
    // them; the plan keeps their last values.
    if (trades && p.side) {
      ImGui::SameLine();
      if (ImGui::Checkbox("Swap buy and sell", &p.swap_sides)) edited(s, a, ImportEditKind::SwapSides);
      hover(
          "Tick this when the file's side column names the passive side (the one that waited) instead of the one "
          "that took the trade.");
      ImGui::SameLine();
      if (ImGui::Checkbox("Side is true/false 'buyer is maker'", &p.side_is_buyer_maker))
        edited(s, a, ImportEditKind::BuyerIsMaker);
      hover("Binance-style column: true means the buyer was the passive side, so the seller took the trade.");
    } else if (p.kind == import::CsvFileKind::Depth) {
      ImGui::SameLine();
      if (ImGui::Checkbox("Rows with the same time are one full book snapshot", &p.snapshot_rows))
        edited(s, a, ImportEditKind::SnapshotRows);
      hover(
          "Tick this when every timestamp lists the whole book. Leave it off when the rows are single level changes.");
    }
  }

  static void price_grid(ImportSession& s, ImportWizardAnswers& a) {
    import::CsvImportPlan& p = s.detection->plan;
    // DragScalar reads value and limits through untyped pointers, so these must have exactly the
    // types named by ImGuiDataType_U8 and ImGuiDataType_S64. Prices allow up to 9 decimals, sizes
    // up to 8.
    const uint8_t dmin = 0, dmax = 9, smax = 8;
    const int64_t tmin = 1, tmax = 1'000'000;
    bool grid = false;
    label("Price decimals:");
    ImGui::SetNextItemWidth(60);
    // Or-assignment always evaluates its right side, so all three fields are drawn even after one
    // has reported a change. AlwaysClamp applies the limits to typed numbers as well as dragged
    // ones.
    grid |= ImGui::DragScalar("##pdec", ImGuiDataType_U8, &p.price_decimals, 0.25f, &dmin, &dmax, "%u",
                              ImGuiSliderFlags_AlwaysClamp);
    ImGui::SameLine();
    label("Tick size in those units:");
    ImGui::SetNextItemWidth(90);
    grid |= ImGui::DragScalar("##tick", ImGuiDataType_S64, &p.tick_units, 0.25f, &tmin, &tmax, "%lld",
                              ImGuiSliderFlags_AlwaysClamp);
    ImGui::SameLine();
    label("Size decimals:");
    ImGui::SetNextItemWidth(60);
    grid |= ImGui::DragScalar("##sdec", ImGuiDataType_U8, &p.size_decimals, 0.25f, &dmin, &smax, "%u",
                              ImGuiSliderFlags_AlwaysClamp);
    if (grid) edited(s, a, ImportEditKind::PriceGrid);
    // Built after the fields, so the line already shows this frame's decimals and tick.
    ImGui::TextUnformatted(tick_line(p.tick_units, p.price_decimals).c_str());
  }

  void drive_table(const import::CsvImportPlan& p, const import::CsvScanSummary& scan) const {
    if (!ImGui::BeginTable("##drive", 3, ImGuiTableFlags_SizingFixedFit)) return;
    ImGui::TableSetupColumn("status", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("panel", ImGuiTableColumnFlags_WidthFixed);
    // The last column takes the remaining width, which gives the wrapped detail text an edge to
    // wrap at.
    ImGui::TableSetupColumn("detail", ImGuiTableColumnFlags_WidthStretch);
    for (const ImportDriveRow& r : import_drive_rows(p, scan)) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      // Any status other than Yes and NotAvailable falls into the warning colour.
      const uint32_t c = r.status == ImportDriveStatus::Yes            ? colors.positive
                         : r.status == ImportDriveStatus::NotAvailable ? colors.muted
                                                                       : colors.warning;
      colored(c, std::string(import_drive_word(r.status)));
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(r.panel);
      ImGui::TableNextColumn();
      ImGui::TextWrapped("%s", r.detail);
    }
    ImGui::EndTable();
  }

  // The grid is laid out here rather than by the toolkit's tables, which hold at most 64
  // columns: a file may have more (a book of 25 levels a side has a hundred), and every one
  // of them is shown.
  void first_rows(const import::CsvDetection& d) const {
    const size_t cols = d.header.size();
    if (cols == 0) return;
    // Shows at most five rows, and fewer when the sample is shorter.
    const size_t rows = std::min<size_t>(5, d.sample_rows.size());
    const ImGuiStyle& style = ImGui::GetStyle();
    const float line = ImGui::GetTextLineHeight();
    const float header_h = 2 * line + style.ItemSpacing.y;
    // Two extra lines stand for the header's name and tags. With a line of 13, five rows and a
    // scrollbar of 14 this gives 15 * 7 + 14 + 12 = 131.
    const float height = (line + 2) * float(rows + 2) + style.ScrollbarSize + 12;
    ImGui::BeginChild("##first_rows", ImVec2(0, height), false, ImGuiWindowFlags_HorizontalScrollbar);
    // Rows may have fewer fields than the header; a missing one yields null instead of a read past
    // the row's end.
    const auto field = [&](size_t r, size_t c) -> const std::string* {
      return c < d.sample_rows[r].size() ? &d.sample_rows[r][c] : nullptr;
    };
    std::vector<std::string> tags(cols);
    // left[c] is where column c begins, and the extra last element is the total width. Text widths
    // of 40 and 60 give 0, 54 and 128 with the gap of 14.
    std::vector<float> left(cols + 1, 0.0f);
    for (size_t c = 0; c < cols; ++c) {
      tags[c] = import_column_tags(d.plan, c);
      // A column is as wide as the widest of its name, its tags and its sampled fields, so all
      // text has to be measured before any is placed.
      float w = std::max(ImGui::CalcTextSize(d.header[c].c_str()).x, ImGui::CalcTextSize(tags[c].c_str()).x);
      for (size_t r = 0; r < rows; ++r)
        if (const std::string* f = field(r, c)) w = std::max(w, ImGui::CalcTextSize(f->c_str()).x);
      left[c + 1] = left[c] + w + kFirstRowsAcross;
    }
    // Each row has half the gap above and below it, the header row (name and tags) too.
    const float pad = kFirstRowsDown / 2;
    // Positions are relative to the child window and move with its scrolling, so everything is
    // placed from this one origin.
    const ImVec2 origin = ImGui::GetCursorPos();
    for (size_t c = 0; c < cols; ++c) {
      ImGui::SetCursorPos(ImVec2(origin.x + left[c], origin.y + pad));
      ImGui::TextUnformatted(d.header[c].c_str());
      ImGui::SetCursorPos(ImVec2(origin.x + left[c], origin.y + pad + line + style.ItemSpacing.y));
      colored(colors.accent, tags[c]);
    }
    for (size_t r = 0; r < rows; ++r) {
      // With a line of 13 and item spacing of 4 the header is 30 high, so row 0 starts at 30 + 2 +
      // 1 = 33 below the origin and row 1 at 48.
      const float y = origin.y + header_h + kFirstRowsDown + pad + float(r) * (line + kFirstRowsDown);
      // Missing and empty fields are skipped; since each text is placed by its own column's
      // offset, a gap does not shift its neighbours.
      for (size_t c = 0; c < cols; ++c)
        if (const std::string* f = field(r, c); f && !f->empty()) {
          ImGui::SetCursorPos(ImVec2(origin.x + left[c], y));
          ImGui::TextUnformatted(f->c_str());
        }
    }
    // The content ends at the last column's right edge and below the last row.
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + header_h + kFirstRowsDown + float(rows) * (line + kFirstRowsDown)));
    // Submitting an item here is what extends the scrollable width. The gap after the last column
    // is taken off: 128 - 14 = 114 in the example above.
    ImGui::Dummy(ImVec2(left[cols] - kFirstRowsAcross, 0));
    ImGui::EndChild();
  }

  static void importing_body(const ImportImporting& run, ImportWizardAnswers& a) {
    // The worker updates these counters while they are read. Each load stands alone, so the
    // numbers in one frame may come from slightly different moments.
    const import::ImportProgress& pr = *run.progress;
    ImGui::TextUnformatted(pr.phase.load() == 0 ? "Importing... the window stays usable; you can cancel."
                                                : "Finishing the days...");
    const uint64_t total = pr.total_bytes.load();
    // A total of zero shows an empty bar instead of dividing by zero; 50 of 200 bytes gives 0.25.
    // The bar itself is limited to 1.
    const float part = total ? float(double(pr.bytes_read.load()) / double(total)) : 0.0f;
    ImGui::ProgressBar(std::min(part, 1.0f), ImVec2(std::min(560.0f, ImGui::GetContentRegionAvail().x), 0));
    // The steady clock matches the one used for run.started and is not moved by changes to the
    // system time.
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count();
    ImGui::Text("%s read, %llu unreadable, %.2f s", core::count_text(pr.rows.load(), "row").c_str(),
                static_cast<unsigned long long>(pr.bad_rows.load()), secs);
    // Only asks: the window stays on "Importing" until the importer answers.
    if (action_button("Cancel import")) a.cancel_import = true;
  }

  void done_body(const import::ImportReport& r, const std::string& symbol, ImportWizardAnswers& a) const {
    using ull = unsigned long long;
    colored(colors.positive, "Import finished.");
    ImGui::Text("%s read, %llu used, %llu unreadable (counted, not imported), %llu skipped.",
                core::count_text(r.rows_read, "row").c_str(), ull(r.rows_used), ull(r.rows_bad), ull(r.rows_skipped));
    // Megabytes are decimal here: 2,500,000 bytes show as 2.5 MB.
    ImGui::Text("%s written: %s, %s, %s, %.1f MB on disk, %.1f s.", core::count_text(r.events_written, "event").c_str(),
                core::count_text(r.trades_written, "trade").c_str(),
                core::count_text(r.book_level_events, "book update").c_str(),
                core::count_text(r.days.size(), "day").c_str(), double(r.bytes_written) / 1e6, r.elapsed_seconds);
    // Lists at most five of the sampled unreadable rows, however many the report carries.
    for (size_t i = 0; i < std::min<size_t>(5, r.bad_row_samples.size()); ++i)
      ImGui::Text("line %llu: %s", ull(r.bad_row_samples[i].row), r.bad_row_samples[i].message.c_str());
    for (const std::string& n : r.notes) colored_wrapped(colors.warning, n);
    // One non-zero counter is enough to show the line, and then all four are printed, zeros
    // included.
    if (r.prices_off_grid || r.sizes_rounded || r.trades_dropped || r.rows_out_of_order)
      ImGui::TextWrapped(
          "Rounded to the tick: %llu. Sizes rounded: %llu. Zero-size prints dropped: %llu. Times raised to keep "
          "order: %llu.",
          ull(r.prices_off_grid), ull(r.sizes_rounded), ull(r.trades_dropped), ull(r.rows_out_of_order));
    // Only names the symbol to play; finding its entry and starting the replay is left to the
    // caller.
    if (action_button("\xE2\x96\xB6 Play it now")) a.replay_symbol = symbol;
  }
};

}  // namespace

ReplayWindowsBody& replay_windows_default_body() {
  // Created on the first call and kept until exit, so the reference stays valid across frames.
  // Every caller gets the same object, including whatever colours and free height were last set on
  // it.
  static DefaultBody body;
  return body;
}

}  // namespace qx::app
