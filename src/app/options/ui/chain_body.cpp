/*
 * Draws one frame of an option chain window in immediate mode and reports clicks through
 * ChainRequests rather than acting on them. options_chain_body is the entry point: the header
 * controls write their choices into OptionsChainState first, then the expiry is resolved, the
 * frame is built from those choices, and the table and payoff card read that frame and state. A
 * change made near the top therefore already shows further down in the same frame. Without a
 * snapshot only the header and a message appear, and without a usable expiry drawing stops after
 * the expiry row. The two paint functions at the end also serve callers outside.
 */
#include "app/options/ui/chain_body.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui_internal.h>

#include "gui/faces.hpp"
#include "gui/text_field.hpp"

namespace qx::app {
namespace {

// The toolkit blends straight alpha: a colour premultiplied by alpha a is drawn as the
// opaque colour at alpha a, which paints the same pixels.
ImU32 straight(uint32_t opaque, int alpha) {
  // Only the top byte changes: 0xFFFF8D4C at alpha 0x20 becomes 0x20FF8D4C. The alpha must lie in
  // 0 to 255, or its high bits are lost in the shift.
  return (opaque & 0x00FFFFFFu) | (uint32_t(alpha) << 24);
}

// Strong text: in the bold face.
void strong_text(const char* text) {
  ImGui::PushFont(gui::strong_font());
  ImGui::TextUnformatted(text);
  ImGui::PopFont();
}

// The text is passed by its bounds and not as a format, so a percent sign in a heading is drawn as
// it stands.
void label_in(uint32_t color, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
  ImGui::PopStyleColor();
}

// Puts itself on the current line, so something must have been drawn there before. The explicit
// size matters: a Selectable of width 0 would stretch over the rest of the row and swallow the
// clicks meant for the choices after it.
bool selectable_choice(const char* label, bool on) {
  ImGui::SameLine();
  return ImGui::Selectable(label, on, 0, ImGui::CalcTextSize(label));
}

void header_row(OptionsChainState& s, ChainRequests& out) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Underlying");
  ImGui::SameLine();
  // The box edits the text itself, however long: an underlying handed in by a command is
  // neither cut by drawing it nor loaded cut.
  const bool enter = gui::string_field("##underlying", nullptr, s.edit, 80, ImGuiInputTextFlags_EnterReturnsTrue);
  if (enter) {
    out.underlying = chain_underlying_text(s.edit);
  } else {
    ImGui::SameLine();
    if (ImGui::Button("Load")) out.underlying = chain_underlying_text(s.edit);
  }
  ImGui::SameLine();
  ImGui::TextDisabled("|");
  ImGui::SameLine();
  ImGui::TextUnformatted("Strikes each side");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(60);
  const uint32_t lo = kStrikesEachSideMin, hi = kStrikesEachSideMax;
  ImGui::DragScalar("##each_side", ImGuiDataType_U32, &s.strikes_each_side, 0.2f, &lo, &hi, "%u",
                    ImGuiSliderFlags_AlwaysClamp);
  // The drag clamps only when it is edited, so a count that came into the state out of range is
  // brought back here before the table is built with it.
  s.strikes_each_side = std::clamp(s.strikes_each_side, lo, hi);
  // The position in this list is the numeric value of RowFilter, so labels and enum must keep the
  // same order.
  const char* filters[] = {"All", "ITM", "OTM"};
  for (int i = 0; i < 3; ++i)
    if (selectable_choice(filters[i], uint8_t(s.filter) == i)) s.filter = RowFilter(i);
  ImGui::SameLine();
  ImGui::TextDisabled("|");
  ImGui::SameLine();
  ImGui::TextUnformatted("Sort/colour");
  // Indexed by the numeric value of SortMode, as the filters are by theirs.
  const char* sorts[] = {"Strike", "Volume", "OI", "IV"};
  for (int i = 0; i < 4; ++i)
    if (selectable_choice(sorts[i], uint8_t(s.sort) == i)) s.sort = SortMode(i);
}

// A click changes s.expiry at once, so an expiry index worked out before this call may no longer
// fit and has to be looked up again.
void expiry_row(OptionsChainState& s, const macro::ChainAnalysis& a) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Expiry");
  char text[64];
  for (const macro::ExpiryStats& e : a.expiries) {
    const std::string t = expiry_button_text(e.expiry, e.days_to_expiration);
    // The part after ## is not shown but makes the control's id unique per expiry. The width below
    // is measured from the visible part alone.
    std::snprintf(text, sizeof text, "%s##%s", t.c_str(), e.expiry.c_str());
    ImGui::SameLine();
    const bool on = s.expiry && *s.expiry == e.expiry;
    if (ImGui::Selectable(text, on, 0, ImGui::CalcTextSize(t.c_str()))) s.expiry = e.expiry;
  }
}

void summary_lines(const macro::ExpiryStats& e, double spot) {
  const auto [first, second] = expiry_summary_lines(e, spot);
  ImGui::TextUnformatted(first.c_str());
  ImGui::Separator();
  ImGui::TextUnformatted(second.c_str());
}

// One scratch buffer serves both charts, so the first must be painted before the buffer is cleared
// for the second. The smile carries a marker at the spot; the term chart has none, as its x axis
// is days. Expiries without an at-the-money volatility are left out, and with fewer than two
// remaining the chart shows its "not enough data" text.
void iv_charts(const macro::ExpiryStats& e, const macro::ChainAnalysis& a, const ChainColors& c,
               std::vector<std::pair<double, double>>& scratch) {
  scratch.clear();
  for (const macro::SmilePoint& p : e.smile) scratch.emplace_back(p.strike, p.implied_volatility);
  paint_mini_line_chart("IV smile (OTM side, %)", scratch, 1, a.spot, c);
  ImGui::SameLine();
  scratch.clear();
  for (const macro::ExpiryStats& x : a.expiries)
    if (x.atm_iv) scratch.emplace_back(double(x.days_to_expiration), *x.atm_iv);
  paint_mini_line_chart("ATM IV term (days, %)", scratch, 0, 0, c);
}

void hover_card(const macro::OptionContract& k, const MergedQuote& q, int64_t fetch_ms, int64_t now_ms) {
  ImGui::BeginTooltip();
  for (const std::string& line : chain_hover_card_lines(k.symbol, q, fetch_ms, now_ms))
    ImGui::TextUnformatted(line.c_str());
  ImGui::EndTooltip();
}

// Lives for a single draw of the table and holds references, so everything it names must outlive
// that draw. The cells buffer is refilled for each contract and is valid only until the next one.
struct TableCtx {
  OptionsChainState& s;
  const macro::ChainSnapshot& snap;
  const feed_schwab::SchwabStatus& status;
  const ChainColors& c;
  int64_t now_ms;
  double largest;
  ChainRequests& out;
  CellTexts cells;
};

void side_cells(TableCtx& t, const macro::OptionContract* k, double strike) {
  if (!k) {
    // A missing contract still has to step through all its columns, otherwise the strike and the
    // put side would slide to the left in this row.
    for (size_t i = 0; i < kChainColumns; ++i) {
      ImGui::TableNextColumn();
      ImGui::TextUnformatted("-");
    }
    return;
  }
  // Stays null when the live feed has no quote under this symbol; the merge then has only the
  // stored contract to work from.
  const feed_schwab::OptionQuote* live = nullptr;
  if (!t.status.option_quotes.empty())
    if (auto it = t.status.option_quotes.find(k->symbol); it != t.status.option_quotes.end()) live = &it->second;
  const MergedQuote q = merge_quote(*k, live);
  contract_cells(q, t.cells);
  const double fraction = heat_fraction(t.s.sort, q, t.largest);
  const bool itm = contract_in_the_money(k->call, strike, t.s.frame.spot);
  const bool stale = contract_stale(q, t.s.frame.stale, t.now_ms);
  const ImU32 tint = straight(t.c.accent, kInTheMoneyAlpha);
  const int heat = heat_intensity(fraction);
  // Pushed and popped under the same constant flag, so the style stack stays balanced. The cell
  // text below picks the colour up through ImGuiCol_Text.
  if (stale) ImGui::PushStyleColor(ImGuiCol_Text, t.c.weak);
  // Each cell uses the same "##cell" label, so the symbol here and the column number below are
  // what keep the ids apart.
  ImGui::PushID(k->symbol.c_str());
  for (size_t i = 0; i < kChainColumns; ++i) {
    ImGui::TableNextColumn();
    // A volume cell with any heat never takes the in-the-money tint, even when its intensity
    // rounds down to 0 and it stays without a background.
    if (i == kVolColumn && fraction > 0) {
      if (heat > 0) ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, straight(t.c.up, heat));
    } else if (itm) {
      ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, tint);
    }
    // The label is a control of its own: a click, or Space / Enter while Tab has given it
    // the keyboard focus, opens the contract; its text is drawn where the label stood.
    const char* text = t.cells[i].data();
    // The text position is taken before the button is placed, because the button moves the cursor
    // on. The base offset puts the text on the line where a normal label would have stood. The
    // button is at least 1 by 1, since the toolkit asserts on an invisible button of zero size.
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImVec2 at(w->DC.CursorPos.x, w->DC.CursorPos.y + w->DC.CurrLineTextBaseOffset);
    ImGui::PushID(int(i));
    const bool pressed = ImGui::InvisibleButton("##cell", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)),
                                                ImGuiButtonFlags_PressedOnClick);
    ImGui::PopID();
    // An invisible button draws nothing itself, so the keyboard focus frame has to be drawn by
    // hand.
    ImGui::RenderNavHighlight(GImGui->LastItemData.Rect, GImGui->LastItemData.ID);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text);
    // Both the request and the selection are set. The strike cell is drawn after the calls and
    // before the puts, so a clicked call marks its strike in this frame and a clicked put in the
    // next.
    if (pressed) t.out.open_contract = k->symbol, t.s.contract = k->symbol;
    if (ImGui::IsItemHovered()) {
      hover_card(*k, q, t.snap.chain.retrieved_at_ms, t.now_ms);
      if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) t.out.favourite = k->symbol;
    }
  }
  ImGui::PopID();
  if (stale) ImGui::PopStyleColor();
}

void strike_cell(TableCtx& t, const StrikeRow& row) {
  ImGui::TableNextColumn();
  // Keys are strikes in thousandths: 452500 is 452.5.
  const double strike = double(row.key) / 1000.0;
  char text[48];
  const std::string st = strike_text(row.key);
  std::snprintf(text, sizeof text, "%s", st.c_str());
  const bool on = t.s.contract &&
                  ((row.call && *t.s.contract == row.call->symbol) || (row.put && *t.s.contract == row.put->symbol));
  // Strictly closer than half a point: at a spot of 99.52 the strike 100 is gold (0.48 away) and
  // 99 is not (0.52). With strikes half a point apart two can be gold at once, such as 100 and
  // 100.5 at 100.25.
  const bool gold = std::fabs(strike - t.s.frame.spot) < 0.5;
  ImGui::PushStyleColor(ImGuiCol_Text, gold ? t.c.gold : t.c.text);
  // The bold face lasts as long as the if statement, so the tooltip below is back in the normal
  // face.
  if (const gui::StrongFace bold; ImGui::Selectable(text, on)) payoff_strike_click(t.s, strike);
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click: use as the payoff card's strike");
}

void strike_table(TableCtx& t) {
  const ChainFrame& f = t.s.frame;
  const auto sep = separator_row(f, t.s.sort);
  // The separator takes a list position of its own, so from here on item numbers and row numbers
  // differ by one behind it.
  const int items = int(f.rows.size()) + (sep ? 1 : 0);
  const float row_h = ImGui::GetTextLineHeightWithSpacing() + 2;
  // Room for the items, two header rows and 12 extra, between 64 and 380. With a row height of 20,
  // ten items give 252, while seventeen would give 392 and are held at 380, where the table
  // scrolls.
  const float height = std::min(380.0f, row_h * float(items + 2) + 12);
  constexpr int kColumns = 2 * int(kChainColumns) + 1;
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollX |
                                ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit;
  // EndTable may be called only when BeginTable returned true, hence the return.
  if (!ImGui::BeginTable("##chain", kColumns, flags, ImVec2(0, std::max(height, 64.0f)))) return;
  ImGui::TableSetupScrollFreeze(0, 2);
  for (int i = 0; i < kColumns; ++i) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed);
  // Two header rows, plain rows in the header colour so that their cells count for the
  // columns' widths; the first row holds every column at least 44 wide, also those whose
  // cell there has a shorter text.
  constexpr float kMinColumnWidth = 44;
  const ImU32 header_bg = ImGui::GetColorU32(ImGuiCol_TableHeaderBg);
  ImGui::TableNextRow();
  ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, header_bg);
  for (int i = 0; i < kColumns; ++i) {
    ImGui::TableNextColumn();
    const char* h = i == 0 ? "CALLS" : i == int(kChainColumns) ? "Strike" : i == int(kChainColumns) + 1 ? "PUTS" : "";
    // The filler takes what the heading left of the minimum: a heading 30 wide gets 14 more, an
    // empty cell the full 44, and one wider than 44 nothing.
    const float x0 = ImGui::GetCursorPosX();
    if (*h) {
      strong_text(h);
      ImGui::SameLine(0, 0);
    }
    ImGui::Dummy(ImVec2(std::max(0.0f, kMinColumnWidth - (ImGui::GetCursorPosX() - x0)), 1));
  }
  ImGui::TableNextRow();
  ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, header_bg);
  for (int i = 0; i < kColumns; ++i) {
    ImGui::TableNextColumn();
    if (i == int(kChainColumns)) continue;
    // Calls and puts share one list of labels in the same order; the put side starts one past the
    // strike column, hence the extra 1.
    strong_text(kChainColumnLabels[size_t(i < int(kChainColumns) ? i : i - int(kChainColumns) - 1)]);
  }
  // The at-the-money row, centred once per underlying and expiry, both ways: the strike
  // cell in the middle of a table wider than the window. The columns fit their texts over
  // the table's first frames, so the centring waits for their widths.
  const ImGuiTable* table = ImGui::GetCurrentTable();
  bool settled = true;
  for (int i = 0; i < table->ColumnsCount; ++i) settled = settled && table->Columns[i].AutoFitQueue == 0;
  int centre = -1;
  const std::string key = chain_scroll_key(t.s.underlying, t.s.expiry.value_or(""));
  // The widths settle only by drawing more frames, so another is requested while a centring is
  // still pending.
  if (!settled && t.s.scroll_key != key) t.out.again = true;
  // When the filter hides the at-the-money strike, no row matches and centre stays -1. The key is
  // then not stored, so the centring is still due once that row is listed.
  if (settled && !f.strikes.empty() && t.s.scroll_key != key) {
    const StrikeKey atm = f.strikes[f.atm].key;
    for (size_t i = 0; i < f.rows.size(); ++i)
      if (f.strikes[f.rows[i]].key == atm) centre = int(i) + (sep && i >= *sep ? 1 : 0);
  }
  ImGuiListClipper clip;
  clip.Begin(items);
  // The clipper submits only visible items, and the row to centre may be far outside the view. It
  // has to be drawn once for the scroll calls below to work from its position. The range must be
  // added before the first Step.
  if (centre >= 0) clip.ForceDisplayRangeByIndices(centre, centre + 1);
  while (clip.Step()) {
    for (int item = clip.DisplayStart; item < clip.DisplayEnd; ++item) {
      ImGui::TableNextRow();
      if (sep && item == int(*sep)) {
        // Drawn over the row without widening the first column, inside the table's visible
        // part: from its left edge while the table is scrolled sideways.
        ImGui::TableNextColumn();
        const std::string text = separator_text(f.spot);
        const ImRect view = table->InnerClipRect;
        const ImVec2 at(std::max(ImGui::GetCursorScreenPos().x, view.Min.x + ImGui::GetStyle().CellPadding.x),
                        ImGui::GetCursorScreenPos().y);
        // The last argument replaces the cell's clip rectangle instead of intersecting with it;
        // otherwise the text would be cut at the first column's edge.
        ImGui::PushClipRect(ImVec2(view.Min.x, at.y), ImVec2(view.Max.x, at.y + row_h), false);
        ImGui::GetWindowDrawList()->AddText(at, t.c.gold, text.c_str(), text.c_str() + text.size());
        ImGui::PopClipRect();
        ImGui::Dummy(ImVec2(1, ImGui::GetTextLineHeight()));
        continue;
      }
      // Undoes the shift made by the separator: with the separator at item 5, item 4 is row 4 and
      // item 6 is row 5.
      const size_t r = size_t(item) - (sep && item > int(*sep) ? 1 : 0);
      const StrikeRow& row = f.strikes[f.rows[r]];
      const double strike = double(row.key) / 1000.0;
      side_cells(t, row.call, strike);
      strike_cell(t, row);
      // Must come straight after the strike cell, since the sideways scroll centres on the last
      // item drawn; after the puts it would centre on their last column.
      if (item == centre) ImGui::SetScrollHereX(0.5f);
      side_cells(t, row.put, strike);
      if (item == centre) {
        ImGui::SetScrollHereY(0.5f);
        // Storing the key ends the centring, so later frames leave the user's own scrolling alone.
        t.s.scroll_key = key;
      }
    }
  }
  ImGui::EndTable();
}

// While the header is collapsed nothing here is computed. The preset and both strikes are edited
// before payoff_card is called, so the text and curve follow a change in the same frame.
void payoff_section(OptionsChainState& s, const macro::ChainSnapshot& snap, size_t j, const ChainColors& c) {
  if (!ImGui::CollapsingHeader("Payoff card (analytics only, no orders)")) return;
  payoff_default_strikes(s, snap.analysis.spot);
  ImGui::SetNextItemWidth(170);
  // A preset number beyond the list falls back to the last entry for display; the state itself
  // changes only when an entry is picked.
  const size_t preset = std::min<uint64_t>(s.preset, kPayoffPresets.size() - 1);
  if (ImGui::BeginCombo("##preset", kPayoffPresets[preset])) {
    for (size_t i = 0; i < kPayoffPresets.size(); ++i)
      if (ImGui::Selectable(kPayoffPresets[i], i == preset)) s.preset = i;
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  ImGui::TextUnformatted("Lower");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(80);
  ImGui::DragScalar("##lower", ImGuiDataType_Double, &s.lower, 0.5f, nullptr, nullptr, "%.2f");
  ImGui::SameLine();
  ImGui::TextUnformatted("Upper");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(80);
  ImGui::DragScalar("##upper", ImGuiDataType_Double, &s.upper, 0.5f, nullptr, nullptr, "%.2f");
  const PayoffCache& p = payoff_card(s, snap, j);
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(p.text.c_str());
  ImGui::PopTextWrapPos();
  // Without a strategy only the text appears. The marker shows where the spot lies on the payoff
  // curve.
  if (p.strategy) paint_mini_line_chart(kPayoffTitle, p.strategy->curve, 1, snap.analysis.spot, c);
}

void contracts_row(const ContractLists& lists, ChainRequests& out) {
  if (lists.recent.empty() && lists.favourites.empty()) return;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Recent / favourite contracts:");
  const std::vector<std::string> buttons = contract_buttons(lists.recent, lists.favourites);
  for (size_t i = 0; i < buttons.size(); ++i) {
    ImGui::SameLine();
    // The position serves as id, so two contracts whose titles read the same remain separate
    // buttons.
    ImGui::PushID(int(i));
    if (ImGui::Button(contract_title(buttons[i]).c_str())) out.open_contract = buttons[i];
    ImGui::PopID();
  }
}

}  // namespace

ImVec4 paint_text_aligned(ImDrawList* dl, ImVec2 at, int h, int v, std::string_view text, ImFont* font, float size,
                          uint32_t color) {
  // The huge width limit and the wrap width of 0 keep the text on one line. A text 40 wide
  // anchored at x = 100 starts at 100, 80 or 60 for left, centre and right.
  const ImVec2 sz = font->CalcTextSizeA(size, 1e9f, 0, text.data(), text.data() + text.size());
  const float left = h == 1 ? at.x - sz.x / 2 : h == 2 ? at.x - sz.x : at.x;
  const float top = v == 1 ? at.y - sz.y / 2 : v == 2 ? at.y - sz.y : at.y;
  if (!text.empty()) dl->AddText(font, size, ImVec2(left, top), color, text.data(), text.data() + text.size());
  return ImVec4(left, top, left + sz.x, top + sz.y);
}

void paint_mini_line_chart(const char* title, std::span<const std::pair<double, double>> points, int mark_mode,
                           double mark_x, const ChainColors& c) {
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImVec2 size(300, 110);
  // Reserves the chart's place in the layout before anything is painted, so the early return below
  // takes up the same room as a full chart.
  ImGui::Dummy(size);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();
  const ImVec2 p1(p0.x + size.x, p0.y + size.y);
  dl->AddRectFilled(p0, p1, c.chart_fill, 3);
  paint_text_aligned(dl, ImVec2(p0.x + 6, p0.y + 3), 0, 0, title, font, 11, c.weak);
  if (points.size() < 2) {
    paint_text_aligned(dl, ImVec2(p0.x + size.x / 2, p0.y + size.y / 2), 1, 1, "not enough data", font, 11, c.weak);
    return;
  }
  double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
  for (const auto& [x, y] : points) {
    if (!std::isnan(x)) xmin = std::min(xmin, x), xmax = std::max(xmax, x);
    if (!std::isnan(y)) ymin = std::min(ymin, y), ymax = std::max(ymax, y);
  }
  // The lower bound prevents a division by zero when all values are equal; such a line then runs
  // along the bottom of the plot.
  const double xs = std::max(xmax - xmin, 1e-9), ys = std::max(ymax - ymin, 1e-9);
  // The margins leave 18 points above for the title and 18 below for the range text, so the plot
  // itself is 284 by 74.
  const float L = p0.x + 8, R = p1.x - 8, T = p0.y + 18, B = p1.y - 18;
  const auto X = [&](double x) { return float(L + (x - xmin) / xs * (R - L)); };
  // Screen y grows downwards, so values are subtracted from the bottom: with a range of 20 to 30,
  // the value 25 lies 37 points above B.
  const auto Y = [&](double y) { return float(B - (y - ymin) / ys * (B - T)); };
  // One open polyline, so the joints are mitred rather than two line ends overlapping; the
  // half-point offset puts it on the same pixel centres as the zero line and the marker.
  for (const auto& [x, y] : points) dl->PathLineTo(ImVec2(X(x) + 0.5f, Y(y) + 0.5f));
  dl->PathStroke(c.chart_line, ImDrawFlags_None, 1.5f);
  // Drawn only when the values lie on both sides of zero, as on a payoff curve with both profit
  // and loss.
  if (ymin < 0 && 0 < ymax) dl->AddLine(ImVec2(L, Y(0)), ImVec2(R, Y(0)), c.weak, 0.5f);
  if (mark_mode == 1 && xmin <= mark_x && mark_x <= xmax)
    dl->AddLine(ImVec2(X(mark_x), T), ImVec2(X(mark_x), B), c.amber, 1.0f);
  char range[96];
  std::snprintf(range, sizeof range, "%.1f .. %.1f", ymin, ymax);
  paint_text_aligned(dl, ImVec2(p1.x - 6, p1.y - 2), 2, 2, range, font, 10, c.weak);
}

void options_chain_body(OptionsChainState& s, const macro::ChainSnapshot* snap, const std::string* error,
                        const feed_schwab::SchwabStatus& status, const ContractLists& lists, const ChainColors& colors,
                        int64_t now_ms, ChainRequests& out) {
  // Emptied before the early returns, so a frame that draws no table does not keep the list of an
  // earlier one.
  s.frame.visible.clear();
  header_row(s, out);
  if (!snap) {
    ImGui::Dummy(ImVec2(0, 8));
    const ChainMessage m = chain_message(s.underlying, error);
    ImGui::PushTextWrapPos(0);
    // A problem in the down colour; the loading line as plain text.
    if (m.error)
      label_in(colors.down, m.text);
    else
      ImGui::TextUnformatted(m.text.c_str(), m.text.c_str() + m.text.size());
    ImGui::PopTextWrapPos();
    return;
  }
  const macro::ChainAnalysis& a = snap->analysis;
  // Kept in the frame because the table cells read it again when they decide whether to grey a
  // quote.
  s.frame.stale = now_ms - snap->chain.retrieved_at_ms > kChainStaleMs;
  label_in(s.frame.stale ? colors.down : colors.weak, chain_heading(*snap, status, now_ms));
  auto j = chain_expiry_index(s, a);
  expiry_row(s, a);
  // Looked up again because a click in the expiry row may just have changed the choice; the rest
  // of the frame then already shows the new expiry.
  j = chain_expiry_index(s, a);
  if (!j) return;
  // Keeps its capacity between frames, so the charts do not allocate each time.
  static thread_local std::vector<std::pair<double, double>> scratch;
  summary_lines(a.expiries[*j], a.spot);
  label_in(colors.weak, greeks_line(a));
  ImGui::Separator();
  iv_charts(a.expiries[*j], a, colors, scratch);
  ImGui::Separator();
  // Has to run before the table context is made: the largest volume is taken from the rows built
  // here, and it is the scale for the heat colours.
  chain_frame_build(s.frame, *snap, *j, s.strikes_each_side, s.filter, s.sort, now_ms);
  TableCtx t{s, *snap, status, colors, now_ms, rows_largest_volume(s.frame), out, {}};
  strike_table(t);
  ImGui::Separator();
  payoff_section(s, *snap, *j, colors);
  contracts_row(lists, out);
}

}  // namespace qx::app
