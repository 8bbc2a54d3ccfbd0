// The "Saved runs" window: search bar, runs table with its row actions, the
// compare of two ticked runs and the detail of one opened run. Widgets only
// queue actions; they are applied after everything is drawn.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "app/chrome/ui_style.hpp"
#include "app/runs/export_helpers.hpp"
#include "app/runs/run_export.hpp"
#include "app/runs/runs_browser.hpp"
#include "app/runs/text.hpp"
#include "app/scripts/scripts_panel.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/windows/window_frame.hpp"
#include "gui/faces.hpp"

namespace qx::app {
namespace {

ImVec4 rgba(uint32_t c) {
  return ImGui::ColorConvertU32ToFloat4(c);
}
void coloured(uint32_t c, const std::string& text) {
  ImGui::TextColored(rgba(c), "%s", text.c_str());
}

// A text field over a std::string of any length (a long note is edited whole, never
// cut to a buffer); true when it changed.
bool text_field(const char* id, const char* hint, std::string& text, float width) {
  return input_text_hint(id, text, hint, width);
}

void top_bar(RunsBrowserState& s, uint32_t weak) {
  text_field("##runs_search", "Search strategy, symbol, note, tag", s.search, 240);
  ImGui::SameLine();
  ImGui::Checkbox("Starred only", &s.starred_only);
  ImGui::SameLine();
  if (ImGui::Button("Refresh")) s.reload_requested = true;
  if (s.ticked.size() == 2) {
    ImGui::SameLine();
    if (ImGui::Button("Compare ticked")) build_run_compare(s);
    scripts_log_item("Compare ticked");
  } else if (s.ticked.size() == 1) {
    ImGui::SameLine();
    coloured(weak, "Tick one more run to compare.");
  }
}

void export_menu(std::vector<RunRowAction>& actions, const std::string& folder) {
  static const char* const kLabels[] = {"Web page (.html)", "Trades (.csv)", "Whole run (.zip)"};
  for (uint8_t k = 0; k < 3; ++k)
    if (ImGui::MenuItem(kLabels[k])) actions.push_back({RunActionKind::Export, k, folder, {}});
}

// A note or tags field: typed text is kept as a draft until the field loses focus.
void draft_field(RunsBrowserState& s, std::vector<RunRowAction>& actions, const RunListRow& r, uint8_t field,
                 float width) {
  const auto key = std::make_pair(r.folder, field);
  std::string saved_tags;
  for (size_t i = 0; i < r.tags.size(); ++i) saved_tags += (i ? ", " : "") + r.tags[i];
  const std::string& saved = field == 0 ? r.note : saved_tags;
  auto it = s.drafts.find(key);
  std::string text = it != s.drafts.end() ? it->second : saved;
  if (text_field(field == 0 ? "##note" : "##tags", field == 0 ? "note" : "tags", text, width)) s.drafts[key] = text;
  if (ImGui::IsItemDeactivated()) {
    s.drafts.erase(key);
    const bool changed = field == 0 ? text != r.note : parse_tags(text) != r.tags;
    if (changed) actions.push_back({field == 0 ? RunActionKind::SetNote : RunActionKind::SetTags, 0, r.folder, text});
  }
}

void row_actions(RunsBrowserState& s, std::vector<RunRowAction>& actions, const RunListRow& r,
                 const ThemePalette& pal) {
  if (ImGui::SmallButton("Open")) actions.push_back({RunActionKind::Open, 0, r.folder, {}});
  scripts_log_item("Open");
  ImGui::SameLine();
  if (ImGui::SmallButton("Re-run")) actions.push_back({RunActionKind::RunAgain, 0, r.folder, {}});
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Run again with these inputs");
  scripts_log_item("Re-run");
  ImGui::SameLine();
  if (ImGui::SmallButton("Export")) ImGui::OpenPopup("##export");
  scripts_log_item("Export");
  if (ImGui::BeginPopup("##export")) {
    export_menu(actions, r.folder);
    ImGui::EndPopup();
  }
  if (s.delete_pending && *s.delete_pending == r.folder) {
    // The question and its way back stand on a line of their own under the other actions, so
    // asking makes the row taller, never wider than the window.
    // On the danger fill also under the pointer and while pressed, where the click is about to land.
    for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
      ImGui::PushStyleColor(c, rgba(pal.error_fill));
    ImGui::PushStyleColor(ImGuiCol_Text, rgba(pal.error_text));
    if (ImGui::SmallButton("Really delete?")) actions.push_back({RunActionKind::Delete, 0, r.folder, {}});
    ImGui::PopStyleColor(4);
    scripts_log_item("Really delete?");
    ImGui::SameLine();
    if (ImGui::SmallButton("Cancel")) s.delete_pending.reset();
  } else {
    ImGui::SameLine();
    if (ImGui::SmallButton("Delete")) s.delete_pending = r.folder;
    scripts_log_item("Delete");
  }
}

void runs_table(RunsBrowserState& s, const std::vector<size_t>& listed, std::vector<RunRowAction>& actions) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
  // The list's whole area, scrolling both ways: a window narrower than the columns reaches
  // the row actions sideways.
  const ImGuiTableFlags flags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("##runs", 12, flags)) {
    ImGui::PopStyleVar();
    return;
  }
  // The note and tags fields want 160 and 110 points; where the row at those widths is wider
  // than the list (the window's 900 points hold less), both give up the overflow in that
  // ratio, down to room for their hint, so the row actions stay whole on screen. The row's
  // width at the wanted widths is measured in the frame before, from the cells that do not
  // depend on the fields: those before the note and the row actions' own.
  constexpr float kNoteWidth = 160, kTagsWidth = 110;
  ImGuiStorage* store = ImGui::GetStateStorage();
  const ImGuiID wanted_id = ImGui::GetID("##row_width_wanted");
  const ImRect inner = ImGui::GetCurrentWindow()->InnerRect;
  const float over = std::max(0.0f, store->GetFloat(wanted_id, 0) - inner.GetWidth());
  const ImGuiStyle& style = ImGui::GetStyle();
  const auto least = [&](const char* hint) { return ImGui::CalcTextSize(hint).x + 2 * style.FramePadding.x + 8; };
  const float note_w = std::max(least("note"), kNoteWidth - over * kNoteWidth / (kNoteWidth + kTagsWidth));
  const float tags_w = std::max(least("tags"), kTagsWidth - over * kTagsWidth / (kNoteWidth + kTagsWidth));
  const float pad = style.CellPadding.x;
  // The actions' one line before a delete is asked: the fields keep their widths while asking.
  float actions_w = 3 * style.ItemSpacing.x;
  for (const char* label : {"Open", "Re-run", "Export", "Delete"})
    actions_w += ImGui::CalcTextSize(label).x + 2 * style.FramePadding.x;
  float wanted = 0;
  struct Head {
    const char* title;
    int key;  // -1: not sortable
  };
  static const Head kHeads[] = {{"", -1},  {"*", 8},      {"Date", 0},     {"Strategy", 1}, {"Symbol", 2}, {"Net", 3},
                                {"PF", 4}, {"Trades", 5}, {"Drawdown", 6}, {"Note", 7},     {"Tags", -1},  {"", -1}};
  ImGui::TableNextRow();
  for (const Head& h : kHeads) {
    ImGui::TableNextColumn();
    if (h.key < 0) {
      ImGui::TextUnformatted(h.title);
      continue;
    }
    const auto key = RunSortKey(h.key);
    const std::string title = sort_header_title(s, h.title, key);
    if (ImGui::Selectable((title + "##h" + std::to_string(h.key)).c_str(), s.sort_key == key, 0,
                          ImGui::CalcTextSize(title.c_str())))
      sort_header_click(s, key);
    scripts_log_item(h.title);
  }
  for (size_t i : listed) {
    const RunListRow r = s.rows[i];  // the row's own copy: actions below may not reorder under it
    const ThemePalette pal = current_theme_palette();
    ImGui::PushID(r.folder.c_str());
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    bool tick = is_compare_ticked(s, r.folder);
    if (ImGui::Checkbox("##tick", &tick)) set_compare_tick(s, r.folder, tick);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Tick two runs to compare");
    scripts_log_item(("tick " + r.strategy).c_str());
    ImGui::TableNextColumn();
    if (ImGui::Selectable(r.starred ? "[*]" : "[ ]", r.starred, 0, ImGui::CalcTextSize("[*]")))
      actions.push_back({RunActionKind::SetStar, uint8_t(!r.starred), r.folder, {}});
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Star");
    scripts_log_item(("star " + r.strategy).c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(short_run_time(r.timestamp).c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(r.strategy.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(r.symbol.c_str());
    ImGui::TableNextColumn();
    coloured(r.net_profit < 0 ? pal.negative : pal.positive, detail::two_decimals(r.net_profit));
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(number_or_na(r.profit_factor).c_str());
    ImGui::TableNextColumn();
    ImGui::Text("%u", r.trades);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(detail::two_decimals(r.max_drawdown).c_str());
    ImGui::TableNextColumn();
    const float before_note = ImGui::GetCursorScreenPos().x + ImGui::GetScrollX() - inner.Min.x;
    draft_field(s, actions, r, 0, note_w);
    scripts_log_item(("note " + r.strategy).c_str());
    ImGui::TableNextColumn();
    draft_field(s, actions, r, 1, tags_w);
    ImGui::TableNextColumn();
    const float actions_x = ImGui::GetCursorScreenPos().x;
    row_actions(s, actions, r, pal);
    const float actions_end = std::max(actions_w, ImGui::GetItemRectMax().x - actions_x);
    wanted = std::max(wanted, before_note + kNoteWidth + kTagsWidth + 4 * pad + actions_end + pad);
    ImGui::PopID();
  }
  if (!listed.empty()) store->SetFloat(wanted_id, wanted);
  // The rows' own height (in the table's scrolling area: the last row's lower padding is
  // added when the table ends), with room for its sideways bar.
  const ImGuiStyle& st = ImGui::GetStyle();
  s.table_height = ImGui::GetCursorPosY() + st.CellPadding.y + (ImGui::GetScrollMaxX() > 0 ? st.ScrollbarSize : 0.0f);
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

void compare_view(RunsBrowserState& s, const ThemePalette& pal) {
  const RunCompare& c = *s.compare;
  ImGui::Separator();
  gui::strong_label("Compare");
  if (!c.same_version) {
    ImGui::SameLine();
    coloured(pal.status_pending, "different strategy versions");
  }
  ImGui::SameLine();
  const bool close = ImGui::SmallButton("Close##compare");
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 1.5f));
  if (ImGui::BeginTable("##compare", 4, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(c.label_a.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(c.label_b.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("difference");
    for (const CompareRow& r : c.rows) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(r.label);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(r.has_a ? detail::two_decimals(r.a).c_str() : "n/a");
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(r.has_b ? detail::two_decimals(r.b).c_str() : "n/a");
      ImGui::TableNextColumn();
      if (!r.both)
        ImGui::TextUnformatted("n/a");
      else
        coloured(r.difference > 0   ? pal.positive
                 : r.difference < 0 ? pal.negative
                                    : pal.text_muted,
                 compare_difference_text(r.difference));
    }
    ImGui::EndTable();
  }
  if (!c.inputs.empty()) {
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::TextUnformatted("Inputs that differ");
    if (ImGui::BeginTable("##compare_inputs", 3, ImGuiTableFlags_SizingFixedFit)) {
      for (const InputDiff& d : c.inputs) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(d.name.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(d.a ? d.a->c_str() : "-");
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(d.b ? d.b->c_str() : "-");
      }
      ImGui::EndTable();
    }
  } else {
    coloured(pal.text_muted, "Same inputs.");
  }
  ImGui::PopStyleVar();
  if (close) s.compare.reset();
}

// A list of equal lines of which only the visible ones are built.
template <class Line>
void lazy_lines(const char* id, size_t count, float max_height, Line line) {
  const float h = ImGui::GetTextLineHeightWithSpacing();
  ImGui::BeginChild(id, ImVec2(0, std::min(max_height, h * float(count) + 4)), false,
                    ImGuiWindowFlags_HorizontalScrollbar);
  ImGuiListClipper clip;
  clip.Begin(int(count), h);
  while (clip.Step())
    for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) line(size_t(i));
  ImGui::EndChild();
}

void detail_view(RunsBrowserState& s, const ThemePalette& pal) {
  const RunDetail& d = *s.detail;
  ImGui::Separator();
  gui::strong_label(d.row.strategy + " - " + d.instrument);
  ImGui::SameLine();
  coloured(pal.text_muted, d.range + "  |  " + short_run_time(d.row.timestamp));
  ImGui::SameLine();
  const bool close = ImGui::SmallButton("Close##detail");
  const std::pair<const char*, std::string> figures[] = {
      {"Net profit", detail::two_decimals(d.row.net_profit)},
      {"Trades", std::to_string(d.row.trades)},
      {"Profit factor", number_or_na(d.row.profit_factor)},
      {"Max drawdown", detail::two_decimals(d.row.max_drawdown)},
      {"Win rate", detail::two_decimals(d.win_rate)},
      {"Deposit", detail::two_decimals(d.deposit)},
      {"Latency", d.latency},
      {"Candle (s)", std::to_string(d.candle_seconds)},
      {"Data", d.data_source},
      {"Mode", d.mode},
      {"Speed", d.speed},
      {"File", d.row.strategy_file},
  };
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9, 1.5f));
  if (ImGui::BeginTable("##figures", 4, ImGuiTableFlags_SizingFixedFit)) {
    for (size_t i = 0; i < std::size(figures); ++i) {
      if (i % 2 == 0) ImGui::TableNextRow();
      ImGui::TableNextColumn();
      coloured(pal.text_muted, figures[i].first);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(figures[i].second.c_str());
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  if (ImGui::CollapsingHeader(("Inputs (" + std::to_string(d.inputs.size()) + ")###inputs").c_str())) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 1));
    if (ImGui::BeginTable("##detail_inputs", 2, ImGuiTableFlags_SizingFixedFit)) {
      for (const RunInput& in : d.inputs) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(in.name.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(in.text.c_str());
      }
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();
  }
  if (ImGui::CollapsingHeader(("Trades (" + std::to_string(d.trades.size()) + ")###trades").c_str(),
                              ImGuiTreeNodeFlags_DefaultOpen)) {
    // The columns line up in the monospace face.
    ImGui::PushFont(ui_mono_font());
    coloured(pal.text_muted, trade_header_text());
    lazy_lines("##trade_lines", d.trades.size(), 180, [&](size_t i) {
      const TradeRow& t = d.trades[i];
      coloured(t.pnl < 0 ? pal.negative : pal.positive, trade_line_text(t));
    });
    ImGui::PopFont();
  }
  if (ImGui::CollapsingHeader(("Journal (" + std::to_string(d.journal.size()) + ")###journal").c_str())) {
    ImGui::PushFont(ui_mono_font());
    lazy_lines("##journal_lines", d.journal.size(), 160,
               [&](size_t i) { ImGui::TextUnformatted(d.journal[i].c_str()); });
    ImGui::PopFont();
  }
  if (close) s.detail.reset();
}

}  // namespace

void runs_browser(RunsBrowserState& s, const std::string& runs_folder, std::vector<RunsBrowserEvent>& events) {
  const ThemePalette pal = current_theme_palette();
  if (s.rows.empty()) {
    ImGui::Dummy(ImVec2(0, 8));
    coloured(pal.text_muted, "Finished runs are saved here automatically.");
    ImGui::Dummy(ImVec2(0, 8));
    if (ImGui::Button("Refresh")) s.reload_requested = true;
    return;
  }
  top_bar(s, pal.text_muted);
  if (!s.status.empty()) coloured(pal.text_muted, s.status);
  ImGui::Dummy(ImVec2(0, 4));
  const std::vector<size_t> listed = listed_runs(s);
  if (listed.empty()) coloured(pal.text_muted, "No saved run matches.");
  std::vector<RunRowAction> actions;
  // Never below 160 points and at most half the height left (160 when half is less); within
  // those, no taller than the rows, so a list of many rows leaves no band above the views below.
  const float most = std::max(ImGui::GetContentRegionAvail().y / 2, 160.0f);
  const float h = std::clamp(s.table_height, 160.0f, most);
  ImGui::BeginChild("##runs_list", ImVec2(0, h), false, ImGuiWindowFlags_HorizontalScrollbar);
  runs_table(s, listed, actions);
  ImGui::EndChild();
  if (s.compare) compare_view(s, pal);
  if (s.detail) detail_view(s, pal);
  apply_run_actions(s, actions, runs_folder, events);
}

}  // namespace qx::app
