// The "Test results" window's body: start row or progress, the result's header,
// metric cards, the equity chart with its drops shaded, refusals and the trades.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/chrome/ui_style.hpp"
#include "app/scripts/scripts_window.hpp"
#include "app/scripts/test_results_text.hpp"
#include "core/helpers.hpp"
#include "gui/faces.hpp"
#include "gui/keyboard_focus.hpp"
#include "gui/polyline.hpp"

namespace qx::app {
namespace {

ImVec4 colour(uint32_t rgba) {
  return ImGui::ColorConvertU32ToFloat4(rgba);
}

// Zero takes the plain text colour, and so does NaN, since both comparisons fail for it.
uint32_t by_sign(const ThemePalette& pal, double v) {
  return v > 0 ? pal.positive : v < 0 ? pal.negative : pal.text;
}

// A card goes on the current row when it fits, else it starts the next one.
void metric_card(const char* title, const std::string& value, uint32_t col, bool first) {
  // The value is measured at the current font size and scaled to the 18 px it is drawn at, and 16
  // leaves 8 px on each side. With a 15 px font a value 100 px wide becomes 120, giving a card of
  // 136; one 60 px wide needs just 88 and gets the minimum of 104, if the title is no wider.
  const float w = std::max(
      104.0f,
      std::max(ImGui::CalcTextSize(title).x, ImGui::CalcTextSize(value.c_str()).x * 18 / ImGui::GetFontSize()) + 16);
  if (!first) {
    // Must come before the width check: the space left has to be measured from the right of the
    // previous card, not from the start of the next row.
    ImGui::SameLine();
    if (ImGui::GetContentRegionAvail().x < w) ImGui::NewLine();
  }
  const float h = ImGui::GetTextLineHeightWithSpacing() + 18 * 1.25f + 10;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, ImVec2(at.x + w, at.y + h), ImGui::GetColorU32(ImGuiCol_FrameBg), 6);
  dl->AddRect(at, ImVec2(at.x + w, at.y + h), ImGui::GetColorU32(ImGuiCol_Border), 6);
  const ThemePalette pal = current_theme_palette();
  dl->AddText(ImVec2(at.x + 8, at.y + 5), pal.text_muted, title);
  dl->AddText(ImGui::GetFont(), 18, ImVec2(at.x + 8, at.y + 5 + ImGui::GetTextLineHeightWithSpacing()), col,
              value.c_str());
  // Draw list shapes take no room in the layout. This reserves the card's area, so the next card's
  // SameLine starts to the right of it.
  ImGui::Dummy(ImVec2(w, h));
}

// Draws into a fixed area 150 px high, with equity_frame mapping times and amounts to pixels. ask
// is written only when a click finds a trade.
void equity_chart(const StrategyTestResult& r, TestResultsAsk& ask) {
  const ThemePalette pal = current_theme_palette();
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  qx::gui::pointer_only_area("##qx-equity", width, 150);
  // Hover and click are read right after the area is made, because ImGui answers for the last item
  // submitted.
  const bool hovered = ImGui::IsItemHovered();
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + width, at.y + 150);
  dl->PushClipRect(at, end, true);
  dl->AddRectFilled(at, end, pal.raised_fill, 3);  // the panel background role
  // One sample makes no line, so a centred message stands in. This early exit has to pop the clip
  // rectangle itself, and it skips hover and click handling.
  if (r.equity.size() < 2) {
    const char* t = "No equity samples (nothing traded)";
    const ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(13, FLT_MAX, 0, t);
    dl->AddText(ImGui::GetFont(), 13, ImVec2(at.x + (width - ts.x) / 2, at.y + (150 - ts.y) / 2), pal.text_muted, t);
    dl->PopClipRect();
    return;
  }
  const EquityFrame f = equity_frame(r.equity, r.capital, at.x, at.y, width, 150);
  // The level line lies at the starting capital, so the curve above it is profit and below it
  // loss.
  dl->AddLine(ImVec2(at.x, f.y(r.capital)), ImVec2(end.x, f.y(r.capital)), pal.border, 1);
  // The down colour at 44/255 opacity (the toolkit blends straight alpha: the colour
  // itself is not multiplied down).
  const uint32_t shade = (pal.negative & 0x00FFFFFFu) | (44u << 24);
  // The drop quads without anti-aliased fringes (neighbours share their edges, so they
  // tint evenly), drawn as the column rectangles that shade the same pixels.
  const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  // Static, so the worked out columns last from one frame to the next.
  static EquityShadeCache cache;  // the geometry moves only with the result or the area
  for (const auto& q : equity_drop_columns_cached(cache, r.equity, f, scale))
    dl->AddRectFilled(ImVec2(q[0], q[1]), ImVec2(q[2], q[3]), shade);
  // A run's curve has a point per equity change: the toolkit is handed the ones its pixel
  // columns can show.
  static EquityLineCache line;
  gui::draw_polyline(dl, equity_line_cached(line, r.equity, f, scale), pal.info_accent, 0, 1.6f);  // the line role
  if (hovered) {
    const float mx = ImGui::GetIO().MousePos.x;
    // The pointer's place as a share of the width, clamped so the time stays within the frame.
    // With the area at x = 100, 400 wide, and the pointer at 200, the share is 0.25; for t0 = 1000
    // and a span of 2000 the time is 1500.
    const double frac = std::clamp(double(mx - at.x) / double(width), 0.0, 1.0);
    const int64_t t = f.t0 + int64_t(frac * double(f.span));
    dl->AddLine(ImVec2(mx, at.y), ImVec2(mx, end.y), pal.text_muted, 1);
    ImGui::SetTooltip("%s  equity %.2f\nClick to show this time on the chart", test_time_text(t).c_str(),
                      equity_at(r.equity, t));
    // A click that matches no trade leaves ask as it was. The time passed on is the clicked one,
    // whereas a click in the trade list passes the trade's entry time.
    if (clicked)
      if (auto i = trade_for_click(r.trades, t)) ask = {TestResultsAsk::Kind::Select, false, *i, t};
  }
  dl->PopClipRect();
}

}  // namespace

// Draws from v and t without changing them; what the user wants goes out through ask, which stays
// untouched when nothing is pressed. A set receiver means a test is running and swaps the start
// buttons for progress and Cancel. The last error and the last result are drawn below in both
// cases, so an earlier result stays readable during a new run.
void test_results_body(const TestResultsView& v, const StrategyTestState& t, TestResultsAsk& ask) {
  const ThemePalette pal = current_theme_palette();
  if (!t.receiver) {
    switch (v.data) {
      case TestResultsView::Data::Recorded:
        ImGui::TextUnformatted(recorded_days_text(v.days, v.first_day, v.last_day).c_str());
        // The second value tells the two starts apart: false for recorded days, true for the
        // sample days.
        if (ImGui::Button("Run test on recorded data")) ask = {TestResultsAsk::Kind::Start, false, 0, 0};
        scripts_log_item("Run test on recorded data");
        ImGui::SameLine();
        if (ImGui::Button("Use sample days (synthetic)")) ask = {TestResultsAsk::Kind::Start, true, 0, 0};
        scripts_log_item("Use sample days (synthetic)");
        break;
      case TestResultsView::Data::Nothing:
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(nothing_recorded_text(v.practice).c_str());
        ImGui::PopTextWrapPos();
        // Two colours are pushed for this button, so the count in PopStyleColor must stay at 2.
        ImGui::PushStyleColor(ImGuiCol_Button, colour(pal.accent));
        ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.accent_text));
        if (ImGui::Button("Use sample days")) ask = {TestResultsAsk::Kind::Start, true, 0, 0};
        scripts_log_item("Use sample days");
        ImGui::PopStyleColor(2);
        break;
      case TestResultsView::Data::NoChart:
        // No start button here, so no test can be asked for without a chart.
        ImGui::TextUnformatted("Open a chart first; the test runs on its symbol.");
        break;
    }
    ImGui::Separator();
  } else {
    ImGui::TextUnformatted(v.sample_running ? "Testing on the sample days (synthetic)..."
                                            : "Testing on recorded data...");
    // The cells may be absent while a run is on, in which case progress and events read as 0.
    // Progress is in thousandths: 250 fills a quarter of the bar, and values above 1000 are held
    // at full.
    const uint32_t permille = t.cells ? t.cells->progress_permille.load() : 0;
    ImGui::ProgressBar(std::min(1.0f, float(permille) / 1000.0f), ImVec2(-1, 0), "");
    const uint64_t events = t.cells ? t.cells->events.load() : 0;
    ImGui::Text("%s replayed, %.0f s", core::count_text(events, "event").c_str(), double(v.elapsed_ns) / 1e9);
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) ask = {TestResultsAsk::Kind::Cancel, false, 0, 0};
    scripts_log_item("Cancel");
  }
  if (t.last_error) {
    ImGui::PushTextWrapPos(0);
    // The message goes through "%s", so a percent sign inside it is shown as text and not read as
    // a format.
    ImGui::TextColored(colour(pal.negative), "%s", t.last_error->c_str());
    ImGui::PopTextWrapPos();
  }
  // Everything below needs a result; an error alone ends the window here.
  if (!t.last_result) return;
  const StrategyTestResult& r = *t.last_result;
  // Title, subtitle and note: the range, the timing and the limits the run used.
  gui::strong_label(r.range_text);
  ImGui::TextUnformatted(r.latency_text.c_str());
  ImGui::Text("%s on %s", r.strategy_name.c_str(), r.instrument_text.c_str());
  if (r.sample) {
    ImGui::SameLine();
    ImGui::TextColored(colour(pal.status_pending), "sample data (synthetic)");
  }
  ImGui::PushTextWrapPos(0);
  if (r.notice) ImGui::TextColored(colour(pal.status_pending), "%s", r.notice->c_str());
  ImGui::TextColored(colour(pal.text_muted), "%s", r.risk_text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 4));
  // One buffer serves several texts in turn. That works because each metric_card call has drawn
  // its text before the next snprintf overwrites it.
  char buf[64];
  metric_card("Net profit", format_signed_amount(r.net_profit), by_sign(pal, r.net_profit), true);
  // The rate is a fraction of 1, so 0.58 shows as 58%.
  std::snprintf(buf, sizeof buf, "%.0f%%", r.win_rate * 100.0);
  metric_card("Win rate", buf, pal.text, false);
  metric_card("Biggest drop from a high", format_signed_amount(r.max_drawdown), by_sign(pal, r.max_drawdown), false);
  metric_card("Trades", std::to_string(r.trade_count), pal.text, false);
  std::snprintf(buf, sizeof buf, "%.2f", r.fees);
  metric_card("Fees", buf, pal.text, false);
  metric_card("Profit without the 5 best trades", format_signed_amount(r.net_without_top5),
              by_sign(pal, r.net_without_top5), false);
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::TextUnformatted("Equity (shaded = drop from the running high)");
  equity_chart(r, ask);
  if (!r.refusals.empty()) {
    // Builds one line such as "Orders refused: reason A: 3, reason B: 1", with the comma put
    // before each entry but the first.
    std::string line = "Orders refused: ";
    for (size_t i = 0; i < r.refusals.size(); ++i)
      line += (i ? ", " : "") + r.refusals[i].reason + ": " + std::to_string(r.refusals[i].count);
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(colour(pal.status_pending), "%s", line.c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::Separator();
  gui::strong_label("Trades (" + std::to_string(r.trades.size()) + ")");
  ImGui::TextColored(colour(pal.text_muted),
                     "Click a trade to show it on the chart (entry and exit markers are drawn there).");
  // The rows' columns line up in the monospace face.
  ImGui::PushFont(ui_mono_font());
  const float row_h = ImGui::GetTextLineHeightWithSpacing();
  // Grows with the trades up to 190 px, then scrolls. With 17 px rows, 5 trades take 89 px and 20
  // are capped at 190. No trades gives exactly 4, which the checks against 4 use to leave the
  // child window out.
  const float list_h = std::min(190.0f, row_h * float(r.trades.size()) + 4);
  if (list_h > 4 && ImGui::BeginChild("##qx-test-trades", ImVec2(-1, list_h), false)) {
    // Only the visible rows are formatted.
    ImGuiListClipper clip;
    // The clipper works out the visible range from this fixed height, so each row must stay a
    // single line of it.
    clip.Begin(int(r.trades.size()), row_h);
    while (clip.Step())
      for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
        const ResultTrade& tr = r.trades[size_t(i)];
        const std::string row = test_trade_row_text(tr);
        // Two trades can have the same row text; the index keeps their ImGui ids apart.
        ImGui::PushID(i);
        ImGui::PushStyleColor(ImGuiCol_Text, colour(by_sign(pal, tr.pnl)));
        // The highlight follows t.selected_trade, which a click does not change here; it moves
        // once the caller acts on ask.
        if (ImGui::Selectable(row.c_str(), t.selected_trade == size_t(i)))
          ask = {TestResultsAsk::Kind::Select, false, size_t(i), tr.entry_t};
        ImGui::PopStyleColor();
        ImGui::PopID();
      }
  }
  // EndChild is due whenever BeginChild was called, even if that returned false, so this repeats
  // the height check and does not depend on BeginChild's result.
  if (list_h > 4) ImGui::EndChild();
  ImGui::PopFont();
  // Milliseconds to seconds with one decimal: 2345 shows as 2.3.
  std::snprintf(buf, sizeof buf, "%.1f", double(r.wall_ms) / 1000.0);
  ImGui::TextColored(colour(pal.text_muted), "Run %s | %s in %s s", r.run_hash.c_str(),
                     core::count_text(r.events, "event").c_str(), buf);
}

}  // namespace qx::app
