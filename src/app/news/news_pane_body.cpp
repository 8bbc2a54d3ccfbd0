// The news pane and the tool rail, drawn with the toolkit inside the right-hand side panel:
// the rail column at the panel's left, the pane uncovered from the window's right edge.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/commands/shortcut_hints.hpp"
#include "app/news/news_pane_body.hpp"
#include "app/windows/window_frame.hpp"
#include "gui/faces.hpp"
#include "gui/keyboard_focus.hpp"
#include "news/fetch.hpp"
#include "news/text.hpp"

namespace qx::app {
namespace {

constexpr float kRailW = kNewsRailWidth;
// The rail sits at the window's edge: its frames are drawn inside its items.
constexpr float kRailFrameInset = 4;
constexpr float kRailText = 12;  // the rail's labels, whatever the headline size
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// The default argument is evaluated at each call, so it is the font in force at that moment. The
// wrap width of 0 turns wrapping off, so the result is the size of the unwrapped text.
ImVec2 text_size(float size, std::string_view text, ImFont* font = ImGui::GetFont()) {
  return font->CalcTextSizeA(size, 1e9f, 0, text.data(), text.data() + text.size());
}

// Text turned a quarter turn counter-clockwise (it reads from bottom to top), horizontally
// centred on `cx`, its first letter at `bottom`.
void add_text_up(ImDrawList* dl, float cx, float bottom, ImU32 col, std::string_view text) {
  const float h = kRailText;
  const ImVec2 at(cx - h / 2, bottom);
  // The glyphs are first laid out level, running right from `at`, which may pass the panel's edge.
  // AddText drops glyphs outside the current clip rectangle, so a huge one replaces it (no
  // intersection) until the letters are turned.
  dl->PushClipRect(ImVec2(-1e5f, -1e5f), ImVec2(1e5f, 1e5f), false);
  // The vertex count before the text: the loop turns the vertices from here on and leaves earlier
  // drawing alone.
  const int first = dl->VtxBuffer.Size;
  dl->AddText(ImGui::GetFont(), h, at, col, text.data(), text.data() + text.size());
  for (int i = first; i < dl->VtxBuffer.Size; ++i) {
    ImVec2& p = dl->VtxBuffer[i].pos;
    const ImVec2 rel(p.x - at.x, p.y - at.y);
    // A quarter turn about `at`, with y growing downwards: a vertex 30 right of and 5 below `at`
    // ends 5 right of and 30 above it.
    p = ImVec2(at.x + rel.y, at.y - rel.x);
  }
  dl->PopClipRect();
}

// A wrapped text of at most `max_lines` lines at `size`; a cut text ends with "…".
// `break_words`: the line may end inside a word (the summary's single line).
std::vector<std::string> wrap_lines(float size, std::string_view text, float width, int max_lines, bool break_words) {
  std::vector<std::string> out;
  ImFont* font = ImGui::GetFont();
  // The word wrap call takes a scale where the measuring call takes a size in pixels, hence the
  // division.
  const float scale = size / font->FontSize;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  // Empty text gives an empty vector, so a caller must check before it takes the first line.
  while (p < end && int(out.size()) < max_lines) {
    const char* stop = break_words ? end : font->CalcWordWrapPositionA(scale, p, end, width);
    if (break_words) {
      // As many whole characters as fit.
      const char* q = p;
      while (q < end) {
        // Steps over UTF-8 continuation bytes (10xxxxxx), so that a cut falls between characters.
        const char* n = q + 1;
        while (n < end && (static_cast<unsigned char>(*n) & 0xC0) == 0x80) ++n;
        // The run is measured again from its start for each added character; the work is bounded
        // by what fits in `width`, not by the length of the text.
        if (font->CalcTextSizeA(size, 1e9f, 0, p, n).x > width) break;
        q = n;
      }
      stop = q > p ? q : p + 1;
    }
    // The wrap may give back the start itself when nothing fits. Moving on by at least one byte is
    // what lets the loop end.
    if (stop <= p) stop = p + 1;
    std::string line(p, stop);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
    out.push_back(std::move(line));
    // The blanks at the break belong to neither line. Skipping them here also means that text with
    // nothing but blanks left counts as finished and gets no ellipsis.
    p = stop;
    while (p < end && (*p == ' ' || *p == '\n')) ++p;
  }
  // Text is left over, so the last line gives up its end until the ellipsis fits too: with a width
  // of 100 and dots of 10, it is shortened to at most 90.
  if (p < end && !out.empty()) {
    std::string& last = out.back();
    const float dots = text_size(size, kEllipsis).x;
    while (!last.empty() && text_size(size, last).x + dots > width) {
      last.pop_back();
      while (!last.empty() && (static_cast<unsigned char>(last.back()) & 0xC0) == 0x80) last.pop_back();
    }
    last += kEllipsis;
  }
  return out;
}

// Lines drawn one under the other; returns the bottom.
float draw_lines(ImDrawList* dl, ImVec2 at, float size, ImU32 col, const std::vector<std::string>& lines) {
  // The step is the font size itself with no extra leading, so two lines at 15 take 30 points.
  // With no lines the result is the starting y.
  for (const std::string& l : lines) {
    dl->AddText(ImGui::GetFont(), size, at, col, l.c_str());
    at.y += size;
  }
  return at.y;
}

// A wrapped label of the hover card (the toolkit's own layout at a size of its own).
void card_label(std::string_view text, float size, ImU32 col, float width, bool strong = false) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImFont* font = strong ? gui::strong_font() : ImGui::GetFont();
  // The same wrap width goes to the measuring and to the drawing, so the space reserved below
  // matches the lines drawn.
  const ImVec2 sz = font->CalcTextSizeA(size, 1e9f, width, text.data(), text.data() + text.size());
  ImGui::GetWindowDrawList()->AddText(font, size, at, col, text.data(), text.data() + text.size(), width);
  // Writing to the draw list does not move the layout cursor. The dummy item does, and it gives
  // the tooltip the size to grow to.
  ImGui::Dummy(ImVec2(std::min(width, sz.x), sz.y));
}

// Stacks the title, the summary if there is one, and the footer, each wrapped at 380 points. With
// a font of 20 the summary is set at 19 and the footer at 17. An item with no source gets an empty
// name in the footer.
void hover_card(const news::NewsItem& item, float font_px, int64_t now_s, const ThemePalette& pal) {
  constexpr float kMax = 380;
  ImGui::BeginTooltip();
  card_label(item.title, font_px, pal.text, kMax, true);
  if (!item.summary.empty()) card_label(item.summary, 0.95f * font_px, pal.text, kMax);
  card_label(news_hover_footer(item.source ? *item.source : std::string(), news::news_age_text(now_s, item.time)),
             0.85f * font_px, pal.text_muted, kMax);
  ImGui::EndTooltip();
}

// A button drawn as a pill with the palette's colours.
bool chip_button(const std::string& label, bool selected, float font_px, const ThemePalette& pal) {
  // `chips` repeats this 0.92 factor and the 16 points of side padding to foresee a chip's width;
  // change them in both places or chips will wrap at the wrong spot.
  const float size = 0.92f * font_px;
  const ImVec2 ts = text_size(size, label);
  // At a font of 15 the height is 25.5, from 1.7 times the font; the text height plus 6 takes over
  // when that is larger.
  const ImVec2 box(ts.x + 16, std::max(1.7f * font_px, ts.y + 6));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // The label doubles as the item's ID, so labels must differ within the window, and a label whose
  // count changes becomes a new item to the toolkit.
  const bool clicked = ImGui::InvisibleButton(label.c_str(), box);
  qx::gui::frame_last_item_when_focused();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, ImVec2(p.x + box.x, p.y + box.y), selected ? pal.accent : pal.raised_fill, 10);
  dl->AddText(ImGui::GetFont(), size, ImVec2(p.x + 8, p.y + (box.y - ts.y) / 2), selected ? pal.accent_text : pal.text,
              label.c_str());
  return clicked;
}

void header_row(NewsPaneState& st, float font_px, const NewsPaneInputs& in, NewsPaneAnswers& a) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  const float title = 1.25f * font_px;
  // The title and the buttons are both centred in the taller of the two heights, whichever one
  // that is.
  const float row_h = std::max(title, ImGui::GetFrameHeight());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at(start.x + 8, start.y + (row_h - title) / 2);
  dl->AddText(gui::strong_font(), title, at, in.palette.text, "News");
  // Right to left: 8 points from the edge, Settings, then Refresh.
  const ImGuiStyle& style = ImGui::GetStyle();
  // The buttons are placed from the right, so their widths must be known before they are drawn:
  // the text plus the frame padding on both sides, as the toolkit sizes a button itself.
  const float settings_w = ImGui::CalcTextSize("Settings").x + 2 * style.FramePadding.x;
  const float refresh_w = ImGui::CalcTextSize("Refresh").x + 2 * style.FramePadding.x;
  const float y = start.y + (row_h - ImGui::GetFrameHeight()) / 2;
  ImGui::SetCursorScreenPos(ImVec2(right - 8 - settings_w, y));
  if (ImGui::Button("Settings")) a.open_settings = true;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Feeds, refresh time, text size, tags (or double-click the handle)");
  ImGui::SetCursorScreenPos(ImVec2(right - 8 - settings_w - style.ItemSpacing.x - refresh_w, y));
  // The button comes first in the condition so that it is drawn even when there is no flag to set;
  // a click then does nothing.
  if (ImGui::Button("Refresh") && in.fetch_now) in.fetch_now->store(true);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Fetch every feed now");
  // The buttons left the cursor at their own place, so it is put back at the left, one spacing
  // below the whole row.
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + row_h + style.ItemSpacing.y));
  (void)st;
}

// The box of the next big scheduled events, each with its countdown coloured by urgency.
void today_strip(const NewsPaneState& st, float font_px, const ThemePalette& pal) {
  // Without events the strip takes no height at all, and the chips move up.
  if (st.today_rows.empty()) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float x0 = start.x + 8, x1 = start.x + ImGui::GetContentRegionAvail().x - 8;
  const float label = 0.95f * font_px;
  // 5 points inside the box above "Today" and below the last row; 3 between rows.
  float height = 5 + label + 5 + 5;
  // The height is summed before anything is drawn, because the box must lie under the text. With a
  // font of 15 and two rows it is 29.25 + 15 + 18 = 62.25.
  for (size_t i = 0; i < st.today_rows.size(); ++i) height += font_px + (i ? 3 : 0);
  dl->AddRectFilled(ImVec2(x0, start.y), ImVec2(x1, start.y + height), pal.panel_fill_alt, 6);
  float y = start.y + 5;
  // `y` is captured by reference, so the helper writes on the current row as the loop moves down.
  auto strong = [&](float x, float size, ImU32 col, const std::string& text) {
    dl->AddText(gui::strong_font(), size, ImVec2(x, y), col, text.c_str());
  };
  strong(x0 + 8, label, pal.text_muted, "Today");
  y += label + 5;
  for (const TodayRow& r : st.today_rows) {
    // The countdown is measured first and the title gets the rest: in a box 300 wide with a
    // countdown of 50, the title is cut at 300 - 16 - 50 - 8 = 226.
    const float cw = text_size(font_px, r.countdown, gui::strong_font()).x;
    const auto cut = wrap_lines(font_px, r.title, std::max(1.0f, x1 - x0 - 16 - cw - 8), 1, true);
    if (!cut.empty()) dl->AddText(ImGui::GetFont(), font_px, ImVec2(x0 + 8, y), pal.text, cut.front().c_str());
    const uint32_t colour = r.urgency == 2 ? pal.status_bad : r.urgency == 1 ? pal.status_pending : pal.text;
    strong(x1 - 8 - cw, font_px, colour, r.countdown);
    y += font_px + 3;
  }
  ImGui::Dummy(ImVec2(x1 - start.x, height));
}

void chips(NewsPaneState& st, news::NewsSettings& settings, const ThemePalette& pal) {
  static const char* const kChips[8] = {"Crypto",   "Stocks",       "Futures", "Macro",
                                        "Earnings", "Venue status", "All",     "This chart"};
  // The display order alone: All and This chart come first. The numbers are the values stored in
  // `settings.chip` and the indexes into `kChips`, so chips are rearranged here and not in the
  // name table.
  const uint8_t order[8] = {6, 7, 0, 1, 2, 3, 4, 5};
  // This spacing of 4 is what SameLine puts between chips, and it must agree with the 4 in the fit
  // test below.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  const float left = ImGui::GetCursorScreenPos().x + 8;
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
  bool first = true;
  for (uint8_t i : order) {
    const bool on = uint8_t(settings.chip) == i;
    // Chip 7 has its own counter, chips 0 to 5 have one per group, and chip 6 (All) gets 0 and
    // shows no number.
    const int32_t count = i == 7 ? int32_t(st.count_chart) : i < 6 ? int32_t(st.count_group[i]) : 0;
    const std::string label = news_chip_label(kChips[i], count, i == 6);
    // A chip goes on the line when it fits whole, else it starts the next line.
    const float w = text_size(0.92f * settings.font_px, label).x + 16;
    if (!first) {
      // The last item is still the previous chip here. If it ends at 250 and the next is 60 wide,
      // 250 + 4 + 60 = 314 does not fit a right edge of 310, so a new line starts.
      if (ImGui::GetItemRectMax().x + 4 + w <= right) {
        ImGui::SameLine();
      } else {
        ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetItemRectMax().y + 4));
      }
    }
    first = false;
    // The button must be tested before `!on`, or the selected chip would not be drawn. A click on
    // the chip already selected changes nothing and does not mark the settings as changed.
    if (chip_button(label, on, settings.font_px, pal) && !on) {
      settings.chip = news::NewsChip(i);
      st.settings_changed = true;
    }
  }
  ImGui::PopStyleVar();
}

void match_line(const NewsPaneState& st, const news::NewsSettings& settings, const ThemePalette& pal) {
  // Shown just for the This chart chip, to say what it matches. With no chart symbol the empty
  // string makes `news_match_text` answer that there is nothing to match.
  if (uint8_t(settings.chip) != 7) return;
  const std::string symbol = st.mask_symbol.value_or("");
  const std::string text = news_match_text(symbol, news::news_tag_names(st.tags, st.chart_mask));
  const float size = 0.85f * settings.font_px;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // Kept at 1 or more: a wrap width of 0 would turn wrapping off instead of narrowing the text.
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x - 8);
  const ImVec2 sz = ImGui::GetFont()->CalcTextSizeA(size, 1e9f, width, text.data(), text.data() + text.size());
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), size, ImVec2(p.x + 8, p.y), pal.text_muted, text.data(),
                                      text.data() + text.size(), width);
  ImGui::Dummy(ImVec2(width, sz.y));
}

void search_row(NewsPaneState& st) {
  // The move right already takes 8 points from the space available, so the 8 subtracted below is
  // the margin on the right side.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 8);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 5));
  input_text_hint("##news_search", st.search, "Search headlines", ImGui::GetContentRegionAvail().x - 8);
  ImGui::PopStyleVar();
}

// The rows in view (two spare above and below), every row the same height.
void rows(NewsPaneState& st, const news::NewsSettings& settings, int64_t now_s, const ThemePalette& pal,
          NewsPaneAnswers& a) {
  const float h = st.row_h;
  const float vt = ImGui::GetScrollY();
  const float vb = vt + ImGui::GetWindowHeight();
  const size_t count = st.rows.size();
  if (vb - vt <= 0 || h <= 0 || count == 0) return;
  // With rows of 93, a scroll of 930 and a window 600 high, the first row is 10 - 2 = 8 and the
  // end is 17 + 2 = 19, so rows 8 to 18 are drawn however long the list is.
  const size_t first = size_t(std::max(std::floor(std::max(vt, 0.0f) / h) - 2, 0.0f));
  const size_t last = std::min(size_t(std::ceil((vb - vt + std::max(vt, 0.0f)) / h) + 2), count);
  // Holds when the scroll position lies well past the end, as when a filter has just shortened the
  // list.
  if (first >= last) return;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float font_px = std::clamp(settings.font_px, 10.0f, 22.0f);
  const float c = 0.82f * font_px;
  // The cursor position already includes the scroll offset, so row r starts at `origin.y + r * h`
  // and the scroll must not be subtracted again.
  const ImVec2 origin = ImGui::GetCursorScreenPos();  // the content's top-left
  const float L = origin.x;
  const float R = L + ImGui::GetContentRegionAvail().x;
  for (size_t r = first; r < last; ++r) {
    // `st.rows` holds indexes into this snapshot and `st.labels` runs in step with `st.rows`; the
    // three must be replaced together or a row reads the wrong item or goes out of range.
    const news::NewsItem& item = *st.snapshot->items[st.rows[r]];
    const float y0 = origin.y + float(r) * h, y1 = y0 + h;
    ImGui::SetCursorScreenPos(ImVec2(L, y0));
    ImGui::PushID("qx-news-row");
    // The ID comes from the item and not the row number, so a press stays with its headline when
    // new ones push it down. The upper half is folded in because the toolkit takes an int.
    ImGui::PushID(static_cast<int>(item.id ^ (item.id >> 32)));
    // The toolkit does not accept an invisible button of zero width, hence the minimum of 1.
    const bool clicked = ImGui::InvisibleButton("##row", ImVec2(std::max(1.0f, R - L), h));
    qx::gui::frame_last_item_when_focused();
    ImGui::PopID();
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    // Drawing order is stacking order within the list: the hover fill must come before the marker,
    // the chip and the texts or it would hide them.
    if (hovered) dl->AddRectFilled(ImVec2(L, y0), ImVec2(R, y1), pal.raised_fill);
    // Items newer than the seen mark carry a strip 3 points wide at the left.
    if (item.time > st.seen_mark) dl->AddRectFilled(ImVec2(L, y0), ImVec2(L + 3, y1), pal.accent);
    dl->AddLine(ImVec2(L, y1), ImVec2(R, y1), pal.border);
    // Source chip, tags, age.
    const std::string source = item.source ? *item.source : std::string();
    const float sw = text_size(c, source).x;
    // The chip starts at L + 10 and has 5 points of padding on each side of the source name, which
    // makes 20 in all.
    const float chip_right = L + 20 + sw;
    dl->AddRectFilled(ImVec2(L + 10, y0 + 6), ImVec2(chip_right, y0 + 11 + c), pal.card_fill, 4);
    dl->AddText(ImGui::GetFont(), c, ImVec2(L + 15, y0 + 8.5f), pal.card_text, source.c_str());
    const std::string& tags = st.labels[r];
    if (!tags.empty()) {
      const float tw = text_size(c, tags).x;
      // Tags are left out whole, not shortened, when they would run into the space kept for the
      // age.
      if (news_tags_fit(chip_right + 6, tw, R))
        dl->AddText(ImGui::GetFont(), c, ImVec2(chip_right + 6, y0 + 8.5f), pal.accent, tags.c_str());
    }
    const std::string& age = news_age_cached(st.ages, item.id, item.time, now_s);
    const ImVec2 as = text_size(c, age);
    // The chip is c + 5 high from y0 + 6, so its middle is at y0 + 6 + (c + 5) / 2; the age is
    // centred on that line and ends 10 points from the right.
    dl->AddText(ImGui::GetFont(), c, ImVec2(R - 10 - as.x, y0 + 6 + (c + 5) / 2 - as.y / 2), pal.text_muted,
                age.c_str());
    // Title (two lines) and summary (one line).
    const float wrap = std::max(1.0f, R - L - 20);
    // Intersected with the list's own clip, so text can spill neither into the next row nor out of
    // the list.
    dl->PushClipRect(ImVec2(L, y0), ImVec2(R, y1), true);
    const float title_bottom = draw_lines(dl, ImVec2(L + 10, y0 + 6 + c + 9), font_px, pal.text,
                                          wrap_lines(font_px, item.title, wrap, 2, false));
    if (!item.summary.empty()) {
      const float s = 0.9f * font_px;
      const auto line = wrap_lines(s, item.summary, wrap, 1, true);
      // The summary follows the title but is held inside the row. With a font of 15 and a row of
      // 93, a two-line title ends at 57.3 and the summary starts at 60.3, under the limit of 76.5;
      // a one-line title lets it move up by 15.
      draw_lines(dl, ImVec2(L + 10, std::min(title_bottom + 3, y1 - s - 3)), s, pal.text_muted, line);
    }
    dl->PopClipRect();
    // The link is handed back in the answers and not opened here; a link that fails the check
    // makes the click do nothing.
    if (clicked && news_link_openable(item.link)) a.open_link = item.link;
    if (hovered) hover_card(item, font_px, now_s, pal);
  }
  ImGui::PopStyleVar();
  // The cursor ends below the whole list, drawn rows or not, so the scroll range covers all of it:
  // 200 rows of 93 points give 18600.
  ImGui::SetCursorScreenPos(ImVec2(L, origin.y + float(count) * h));
}

void pane_body(NewsPaneState& st, news::NewsSettings& settings, int64_t now_s, const NewsPaneInputs& in,
               NewsPaneAnswers& a) {
  const ThemePalette& pal = in.palette;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  // The item spacing of 6 is added after the dummy, so the gap above the header comes to 8.
  ImGui::Dummy(ImVec2(1, 8 - 6));
  header_row(st, settings.font_px, in, a);
  // A `now_ns` of 0 counts as not given, and the whole seconds are scaled to nanoseconds in its
  // place.
  news_today_step(st, settings.today, in.now_ns ? in.now_ns : now_s * 1'000'000'000);
  today_strip(st, settings.font_px, pal);
  chips(st, settings, pal);
  match_line(st, settings, pal);
  search_row(st);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Recorded ahead of the empty case, so the rectangle is up to date even when there are no
  // headlines.
  st.list_rect = {origin.x, origin.y, avail.x, avail.y};
  if (st.rows.empty()) {
    ImGui::Dummy(ImVec2(1, 12 - 6));
    // Tells a filter that leaves nothing from a snapshot that is absent or has no items yet.
    const char* text = st.snapshot && !st.snapshot->items.empty() ? "Nothing matches." : "Waiting for the feeds...";
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), settings.font_px, ImVec2(p.x + 12, p.y), pal.text_muted,
                                        text);
    // This early way out has to undo the spacing pushed at the top, as the normal end does.
    ImGui::PopStyleVar();
    return;
  }
  // The glide of new headlines to the top (0.25 s); at once in the light mode.
  if (st.slide) {
    bool done = false;
    st.scroll = news_arrival_scroll(in.now_s, st.slide_start_s, st.slide_from, done);
    // Light mode ends the glide in its first frame. The scroll is still marked dirty below, so the
    // final 0 reaches the list.
    if (done || in.light_mode) {
      st.slide = false;
      st.scroll = 0;
    }
    st.scroll_dirty = true;
  }
  // Remembered before the flag is cleared, because the choice is needed again after the rows are
  // drawn.
  const bool set_now = st.scroll_dirty;
  // Applies to the next window begun, so no other window may be opened between this call and
  // BeginChild.
  if (set_now) ImGui::SetNextWindowScroll(ImVec2(0, st.scroll));
  st.scroll_dirty = false;
  // The wheel is ignored during the glide, which sets the scroll itself in every frame.
  ImGui::BeginChild("##headlines", avail, false, st.slide ? ImGuiWindowFlags_NoScrollWithMouse : 0);
  rows(st, settings, now_s, pal, a);
  // The user's scrolling is read back just in frames that did not set it, so the glide's own value
  // is not overwritten.
  if (!set_now) st.scroll = ImGui::GetScrollY();
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

// The NEWS handle: returns its bottom edge.
float news_handle(NewsPaneState& st, const news::NewsSettings& settings, ImVec2 tl, float bottom,
                  const NewsPaneInputs& in, NewsPaneAnswers& a) {
  const ThemePalette& pal = in.palette;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The label is turned, so its width is the height it takes on the rail.
  const float label_w = text_size(kRailText, "NEWS").x;
  const NewsHandleLayout l = news_handle_layout(settings.open, st.unread, label_w, tl.y, bottom);
  ImGui::SetCursorScreenPos(tl);
  const bool pressed = ImGui::InvisibleButton("qx-news-handle", ImVec2(kRailW, std::max(1.0f, l.bottom - tl.y)));
  qx::gui::frame_last_item_when_focused(kRailFrameInset);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", hint_text(in.bindings, settings.open ? kHintNewsClose : kHintNewsOpen).c_str());
  }
  if (settings.open && active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0)) {
    // This is the movement of one frame, so the caller must carry `a.width` into `settings.width`
    // before the next one for the drag to add up. Moving left (negative) widens the pane.
    const float dx = ImGui::GetIO().MouseDelta.x;
    if (dx != 0) a.width = news_width_after_drag(settings.width, dx);
  }
  // A click toggles (the two clicks of a double click toggle twice); the end of a width
  // drag is not a click.
  if (pressed && !(settings.open && ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left))) a.toggle = true;
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) a.open_settings = true;
  if (hovered || active) dl->AddRectFilled(tl, ImVec2(tl.x + kRailW, l.bottom), pal.raised_fill);
  const char* arrow = settings.open ? "\xE2\x80\xBA" : "\xE2\x80\xB9";
  const ImVec2 as = text_size(18, arrow);
  dl->AddText(ImGui::GetFont(), 18, ImVec2(tl.x + 12 - as.x / 2, tl.y + 14 - as.y / 2), pal.text, arrow);
  if (l.badge) {
    const std::string badge = news_badge_text(st.unread);
    const ImVec2 bs = text_size(11, badge);
    // At least 18 wide, which with the height of 18 makes a circle for a short number; a text 20
    // wide gives a pill of 28.
    const float half = std::max(bs.x + 8, 18.0f) / 2;
    dl->AddRectFilled(ImVec2(tl.x + 12 - half, tl.y + 32), ImVec2(tl.x + 12 + half, tl.y + 50), pal.accent, 9);
    dl->AddText(ImGui::GetFont(), 11, ImVec2(tl.x + 12 - bs.x / 2, tl.y + 41 - bs.y / 2), pal.accent_text,
                badge.c_str());
  }
  add_text_up(dl, tl.x + 12, l.label_bottom, pal.text_muted, "NEWS");
  // The tool tabs start at this edge, so the handle must be laid out before them.
  return l.bottom;
}

void tool_tabs(const std::vector<RailEntry>& rail, float left, float start, float bottom, const ThemePalette& pal,
               NewsPaneAnswers& a) {
  std::vector<float> widths;
  for (const RailEntry& e : rail) widths.push_back(text_size(kRailText, e.tab->label).x);
  // There may be fewer spans than tabs when the panel is short. The loop runs over the spans, so
  // the tabs without room are neither drawn nor clickable.
  const std::vector<NewsTabSpan> spans = news_tab_spans(widths, start, bottom);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (size_t i = 0; i < spans.size(); ++i) {
    const RailEntry& e = rail[i];
    const float y = spans[i].top, w = widths[i];
    ImGui::SetCursorScreenPos(ImVec2(left, y));
    // The extra ID level keeps a tab's label from clashing with other items of the side window.
    ImGui::PushID("qx-rail-tab");
    const bool clicked = ImGui::InvisibleButton(e.tab->label, ImVec2(kRailW, w + 20));
    qx::gui::frame_last_item_when_focused(kRailFrameInset);
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%s", e.tooltip.c_str());
    }
    if (e.open)
      dl->AddRectFilled(ImVec2(left + 3, y + 1), ImVec2(left + 22, y + w + 19), pal.accent, 4);
    else if (hovered)
      dl->AddRectFilled(ImVec2(left + 3, y + 1), ImVec2(left + 22, y + w + 19), pal.raised_fill, 4);
    dl->AddLine(ImVec2(left + 6, y), ImVec2(left + 19, y), pal.border);
    // The text runs upwards, so it is anchored at its lower end: 10 points of padding, then its
    // width w, from the tab's top.
    add_text_up(dl, left + 12, y + 10 + w,
                e.open    ? pal.accent_text
                : hovered ? pal.text
                          : pal.text_muted,
                e.tab->label);
    if (clicked) a.rail_click = e.tab->kind;
  }
}

void fold_toggle(bool folded, float left, float bottom, const ThemePalette& pal, NewsPaneAnswers& a) {
  // Uses the last 22 points of the rail; `news_tab_spans` keeps tabs out of the last 24, so the
  // two cannot overlap. The 1 point at the left spares the border line.
  ImGui::SetCursorScreenPos(ImVec2(left + 1, bottom - 22));
  if (ImGui::InvisibleButton("qx-rail-fold", ImVec2(kRailW - 1, 22))) a.fold_click = true;
  qx::gui::frame_last_item_when_focused(kRailFrameInset);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", folded ? "Show the tool tabs" : "Hide the tool tabs (the NEWS tab stays)");
    dl->AddRectFilled(ImVec2(left + 3, bottom - 21), ImVec2(left + 22, bottom - 1), pal.raised_fill, 4);
  }
  // The sign of `d` flips the arrow about `cy`: folded, the middle lies 2.5 below and the ends 2
  // above, so it points down; unfolded it points up.
  const float cx = left + 12.5f, cy = bottom - 11, d = folded ? 1.0f : -1.0f;
  const ImU32 col = hovered ? pal.text : pal.text_muted;
  dl->AddLine(ImVec2(cx - 5, cy - 2 * d), ImVec2(cx, cy + 2.5f * d), col, 1.6f);
  dl->AddLine(ImVec2(cx, cy + 2.5f * d), ImVec2(cx + 5, cy - 2 * d), col, 1.6f);
}

}  // namespace

// Draws one frame of the side panel: the pane first if any of it shows, then the rail with its
// handle, tabs and fold button. Clicks and drags come back in `a` for the caller to act on, while
// the chip and the search are changed in place.
void news_pane_draw(NewsPaneState& st, news::NewsSettings& settings, const std::vector<RailEntry>& rail,
                    std::array<float, 4> rect, int64_t now_s, const NewsPaneInputs& in, NewsPaneAnswers& a) {
  const ThemePalette& pal = in.palette;
  const float side = news_side_width(st, settings);
  const float width = std::clamp(settings.width, kNewsPaneMinWidth, kNewsPaneMaxWidth);
  // Anchored at the right: with a rect from 0 to 1440 and a side of 440, the panel starts at 1000.
  ImGui::SetNextWindowPos(ImVec2(rect[0] + rect[2] - side, rect[1]));
  ImGui::SetNextWindowSize(ImVec2(side, rect[3]));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##news_side", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing |
                   ImGuiWindowFlags_NoScrollWithMouse);
  // Begin has taken these values, so they are dropped at once; tooltips and child windows opened
  // later keep the normal style.
  ImGui::PopStyleVar(2);
  const ImVec2 tl = ImGui::GetWindowPos();
  const float left = tl.x, top = tl.y, right = tl.x + side, bottom = tl.y + rect[3];
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The pane, laid out fully open and uncovered from the right edge as the reveal runs.
  if (st.visible > 0.005f) {
    const float x0 = news_reveal_left(st.visible, left, right, width);
    // The child window inherits this clip, for drawing and for the mouse. It is also what keeps
    // the pane out of the rail, since a child is rendered above its parent's own drawing.
    ImGui::PushClipRect(ImVec2(x0, top), ImVec2(right, bottom), true);
    // The pane keeps its full width and final place during the reveal, so its text does not wrap
    // anew in each frame.
    ImGui::SetCursorScreenPos(ImVec2(right - width, top));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("##news_pane", ImVec2(width, rect[3]), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    pane_body(st, settings, now_s, in, a);
    ImGui::EndChild();
    ImGui::PopClipRect();
  }
  // The rail column, drawn over the pane's left edge while it is covered.
  dl->AddRectFilled(ImVec2(left, top), ImVec2(left + kRailW, bottom), pal.panel_fill_alt);
  dl->AddLine(ImVec2(left + 0.5f, top), ImVec2(left + 0.5f, bottom), pal.border);
  const float handle_bottom = news_handle(st, settings, ImVec2(left, top), bottom, in, a);
  tool_tabs(rail, left, handle_bottom, bottom, pal, a);
  // An empty list of tabs is what counts as folded.
  fold_toggle(rail.empty(), left, bottom, pal, a);
  ImGui::End();
}

}  // namespace qx::app
