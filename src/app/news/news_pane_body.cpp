// The news pane and the tool rail, drawn with the toolkit inside the right-hand side panel.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "app/news/news_pane_body.hpp"
#include "app/windows/window_frame.hpp"
#include "news/fetch.hpp"

namespace qx::app::windows {
namespace {

constexpr float kRailW = 24;

// Text turned a quarter to the right, read top to bottom, its top-left corner at `at`.
void add_text_down(ImDrawList* dl, ImVec2 at, ImU32 col, const char* text) {
  const float h = ImGui::GetFontSize();
  // Laid out level at `at` with clipping off (it may reach past the window), then turned about `at`.
  dl->PushClipRect(ImVec2(-1e5f, -1e5f), ImVec2(1e5f, 1e5f), false);
  const int first = dl->VtxBuffer.Size;
  dl->AddText(at, col, text);
  for (int i = first; i < dl->VtxBuffer.Size; ++i) {
    ImVec2& p = dl->VtxBuffer[i].pos;
    const ImVec2 rel(p.x - at.x, p.y - at.y);
    p = ImVec2(at.x + h - rel.y, at.y + rel.x);
  }
  dl->PopClipRect();
}

// A rail tab: its label written downward.
bool rail_tab(const char* id, const char* label, bool open, const char* badge, float y) {
  const float h = ImGui::CalcTextSize(label).x + 14;
  ImGui::SetCursorPosY(y);
  ImGui::PushID(id);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##tab", ImVec2(kRailW, h));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 bg = ImGui::GetColorU32(open                     ? ImGuiCol_ButtonActive
                                      : ImGui::IsItemHovered() ? ImGuiCol_ButtonHovered
                                                               : ImGuiCol_FrameBg);
  dl->AddRectFilled(ImVec2(p.x + 2, p.y), ImVec2(p.x + kRailW - 2, p.y + h), bg, 3);
  add_text_down(dl, ImVec2(p.x + (kRailW - ImGui::GetFontSize()) / 2, p.y + 7), ImGui::GetColorU32(ImGuiCol_Text),
                label);
  if (badge) {
    const float bw = ImGui::CalcTextSize(badge).x;
    const ImVec2 b(p.x + kRailW / 2, p.y + h + 9);
    dl->AddRectFilled(ImVec2(b.x - bw / 2 - 3, b.y - 8), ImVec2(b.x + bw / 2 + 3, b.y + 8), IM_COL32(200, 60, 50, 255),
                      6);
    dl->AddText(ImVec2(b.x - bw / 2, b.y - ImGui::GetFontSize() / 2), IM_COL32(255, 255, 255, 255), badge);
  }
  ImGui::PopID();
  return clicked;
}

// The box of the next big scheduled events, each with its countdown coloured by urgency.
void today_strip(const NewsPaneState& st) {
  if (st.today_rows.empty()) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(top.x + 8, top.y + 5));
  ImGui::BeginGroup();
  ImGui::TextDisabled("Today");
  for (const TodayRow& r : st.today_rows) {
    ImGui::TextUnformatted(r.title.c_str());
    const float w = ImGui::CalcTextSize(r.countdown.c_str()).x;
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetCursorPosX() + width - 16 - w -
                                                         ImGui::GetItemRectSize().x - ImGui::GetStyle().ItemSpacing.x));
    const ImVec4 colour = r.urgency == 2   ? ImVec4(0.95f, 0.42f, 0.40f, 1)
                          : r.urgency == 1 ? ImVec4(0.96f, 0.72f, 0.25f, 1)
                                           : ImGui::GetStyleColorVec4(ImGuiCol_Text);
    ImGui::TextColored(colour, "%s", r.countdown.c_str());
  }
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 5;
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(top, ImVec2(top.x + width, bottom), ImGui::GetColorU32(ImGuiCol_FrameBg), 6);
  dl->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom + 4));
}

void headlines(NewsPaneState& st, news::NewsSettings& settings, int64_t now_s, NewsPaneAnswers& a) {
  news_today_step(st, settings.today, now_s * 1'000'000'000);
  today_strip(st);
  static const char* const kChips[8] = {"Crypto",   "Stocks",       "Futures", "Macro",
                                        "Earnings", "Venue status", "All",     "This chart"};
  const uint8_t order[8] = {6, 7, 0, 1, 2, 3, 4, 5};
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  bool first = true;
  for (uint8_t i : order) {
    const bool on = uint8_t(settings.chip) == i;
    const int32_t count = i == 7 ? int32_t(st.count_chart) : i < 6 ? int32_t(st.count_group[i]) : 0;
    const std::string label = news_chip_label(kChips[i], count, i == 6);
    // A chip goes on the line when it fits whole, else it starts the next line.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float w = ImGui::CalcTextSize(label.c_str()).x + 2 * style.FramePadding.x;
    if (!first && ImGui::GetItemRectMax().x + style.ItemSpacing.x + w <= right) ImGui::SameLine();
    first = false;
    if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    if (ImGui::SmallButton(label.c_str()) && !on) {
      settings.chip = news::NewsChip(i);
      st.settings_changed = true;
    }
    if (on) ImGui::PopStyleColor();
  }
  input_text("##search", st.search, 1, ImGui::GetContentRegionAvail().x - 28);
  ImGui::SameLine();
  if (ImGui::SmallButton("...")) a.open_settings = true;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  st.list_rect = {origin.x, origin.y, avail.x, avail.y};
  ImGui::BeginChild("##headlines", avail, false);
  // Headlines at the size chosen in "News settings" (the rows' height follows it too).
  ImGui::SetWindowFontScale(std::clamp(settings.font_px, 10.0f, 22.0f) / std::max(1.0f, ImGui::GetFontSize()));
  if (st.slide) {
    // New headlines slide in from above: the view moves back to the top over about 0.3 s.
    const float step = std::max(st.row_h * 0.25f, st.slide_from * ImGui::GetIO().DeltaTime / 0.3f);
    st.scroll = std::max(0.0f, st.scroll - step);
    st.slide = st.scroll > 0;
    st.scroll_dirty = true;
  }
  // A scroll set now shows from the next frame on; until then the toolkit still reports the old one.
  const bool set_now = st.scroll_dirty;
  if (set_now) ImGui::SetScrollY(st.scroll);
  st.scroll_dirty = false;
  if (st.rows.empty())
    ImGui::TextDisabled(st.snapshot && !st.snapshot->items.empty() ? "Nothing matches." : "Waiting for the feeds...");
  // Rows of one fixed height: only the visible ones are laid out.
  const float h = st.row_h;
  const float w = ImGui::GetContentRegionAvail().x;
  ImGuiListClipper clipper;
  clipper.Begin(int(st.rows.size()), h);
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const news::NewsItem& item = *st.snapshot->items[st.rows[size_t(i)]];
      const ImVec2 top = ImGui::GetCursorScreenPos();
      ImGui::PushID(i);
      if (ImGui::InvisibleButton("##row", ImVec2(w, h - 1)) && news_link_openable(item.link)) a.open_link = item.link;
      const bool hovered = ImGui::IsItemHovered();
      ImGui::PopID();
      ImGui::SetCursorScreenPos(top);
      if (hovered)
        ImGui::GetWindowDrawList()->AddRectFilled(top, ImVec2(top.x + w, top.y + h - 1),
                                                  ImGui::GetColorU32(ImGuiCol_FrameBgHovered));
      ImGui::PushClipRect(top, ImVec2(top.x + w, top.y + h - 1), true);
      const bool unread = item.time > st.seen_mark;
      if (unread) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_PlotLinesHovered));
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
      ImGui::TextUnformatted(item.title.c_str());
      ImGui::PopTextWrapPos();
      if (unread) ImGui::PopStyleColor();
      ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + h - ImGui::GetTextLineHeightWithSpacing() - 2));
      const std::string& age = news_age_cached(st.ages, item.id, item.time, now_s);
      ImGui::TextDisabled("%s  %s  %s", item.source ? item.source->c_str() : "", age.c_str(),
                          st.labels[size_t(i)].c_str());
      ImGui::PopClipRect();
      ImGui::GetWindowDrawList()->AddLine(ImVec2(top.x, top.y + h - 1), ImVec2(top.x + w, top.y + h - 1),
                                          ImGui::GetColorU32(ImGuiCol_Separator));
      ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + h));
    }
  clipper.End();
  if (!set_now) st.scroll = ImGui::GetScrollY();
  ImGui::SetWindowFontScale(1.0f);
  ImGui::EndChild();
}

}  // namespace

void news_pane_draw(NewsPaneState& st, news::NewsSettings& settings, const std::vector<RailEntry>& rail,
                    std::array<float, 4> rect, int64_t now_s, NewsPaneAnswers& a) {
  const float side = news_side_width(st, settings);
  ImGui::SetNextWindowPos(ImVec2(rect[0] + rect[2] - side, rect[1]));
  ImGui::SetNextWindowSize(ImVec2(side, rect[3]));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##news_side", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  if (side > kRailW) {
    ImGui::SetCursorPos(ImVec2(6, 6));
    ImGui::BeginChild("##news_list", ImVec2(side - kRailW - 10, rect[3] - 10), false);
    headlines(st, settings, now_s, a);
    ImGui::EndChild();
  }
  // The rail: NEWS with its unread count, then the tools, the fold arrow at the bottom.
  const float x = side - kRailW;
  ImGui::SetCursorPosX(x);
  const std::string badge = news_badge_text(st.unread);
  float y = 6;
  ImGui::SetCursorPosX(x);
  if (rail_tab("news", "NEWS", settings.open, !badge.empty() && !settings.open ? badge.c_str() : nullptr, y))
    a.toggle = true;
  // Dragging the open pane's handle: to the left widens it.
  if (settings.open && ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2)) {
    const float dx = ImGui::GetIO().MouseDelta.x;
    if (dx != 0) a.width = news_width_after_drag(settings.width, dx);
  }
  y = ImGui::GetCursorPosY() + 22;  // room for the unread count under NEWS
  for (const RailEntry& e : rail) {
    ImGui::SetCursorPosX(x);
    if (rail_tab(e.tab->label, e.tab->label, e.open, nullptr, y)) a.rail_click = e.tab->kind;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.tooltip.c_str());
    y = ImGui::GetCursorPosY() + 4;
  }
  ImGui::SetCursorPos(ImVec2(x, rect[3] - 22));
  if (ImGui::InvisibleButton("##fold", ImVec2(kRailW, 20))) a.fold_click = true;
  const ImVec2 c = ImGui::GetItemRectMin();
  ImGui::GetWindowDrawList()->AddText(ImVec2(c.x + 8, c.y + 2), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                      rail.empty() ? "<" : ">");
  ImGui::End();
}

}  // namespace qx::app::windows
