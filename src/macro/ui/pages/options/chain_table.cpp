// The option chain table: calls on the left, strikes in the middle, puts on the right,
// the strike window around spot, in-the-money shading, open-interest bars and the row
// tooltip with both contracts' greeks.
#include <algorithm>
#include <array>
#include <cmath>

#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/options/sections.hpp"

namespace qx::macro_ui {

namespace {

constexpr std::string_view kChainHelp =
    "Calls on the left, puts on the right, strikes in the middle. Shaded = in the money. The highlighted strike is the "
    "one nearest the price. Hover a row for the Greeks.";
constexpr std::string_view kHeadings[6] = {"bid", "ask", "iv %", "delta", "vol", "OI"};
constexpr std::string_view kHeadingTips[6] = {
    "Best bid price of the option.",
    "Best ask price of the option.",
    "Schwab's own implied volatility for this contract, percent.",
    "Schwab's delta: price change of the option per $1 in the underlying.",
    "Contracts traded today.",
    "Open interest: contracts currently open. The faint bar behind is relative to the biggest in the chain."};
// Each side is six columns of 62 (372), so the puts start at 372 + 84 = 456. The fixed centres
// used below follow from these: 186 for calls, 414 for strikes and 642 for puts. Change them
// together.
constexpr float kSide = 372, kStrikeW = 84, kCol = 62, kRowH = 21;

}  // namespace

// The order must match kHeadings and kHeadingTips, since cells are painted under the headings by
// index.
std::array<std::string, 6> options_contract_cells(const macro::OptionContract& c) {
  return {opt_number_text(c.bid, 2),
          opt_number_text(c.ask, 2),
          opt_number_text(c.volatility, 1),
          opt_number_text(c.delta, 2),
          macro::format_fixed(c.total_volume, 0),
          macro::format_fixed(c.open_interest, 0)};
}

// A null contract is an expected input, as a strike may be listed on one side only; it gets a
// sentence of its own in the row's tooltip.
std::string contract_tooltip_text(const macro::OptionContract* c, std::string_view side) {
  if (!c) return macro_format("{}: no contract at this strike", side);
  return macro_format("{} {}\nmark {}  last {}\ntheta {} vega {} gamma {} rho {} (Schwab's own units)", side, c->symbol,
                      opt_number_text(c->mark, 3), opt_number_text(c->last, 3), opt_number_text(c->theta, 3),
                      opt_number_text(c->vega, 3), opt_number_text(c->gamma, 4), opt_number_text(c->rho, 3));
}

float options_chain_section(MacroPainter& p, float x, float y, float width, OptionsView& v,
                            const macro::ChainSnapshot& chain, const MacroPalette& pal, int64_t now_ms) {
  (void)now_ms;
  (void)width;
  const std::string_view expiry = chain.analysis.expiries[v.expiry].expiry;
  float h = options_heading(p, x, y, macro_format("Option chain {}", expiry), kChainHelp, pal);
  {
    const float rh = 22, ym = y + h + rh / 2;
    const float tw = macro_text_anchored(p, x, ym, "Strikes each side of spot", kBodyPt, pal.text, 0);
    // Only the label is painted here; the control's rectangle is recorded in v.widgets, placed 8
    // to the right of the label's measured width.
    v.widgets.push_back({OptionsWidgetKind::StrikesEachSide, {x + tw + 8, y + h, 80, rh}});
    h += rh + 4;
  }
  const double spot = chain.analysis.spot;
  const ChainWindow win = options_chain_window(chain.chain.contracts, expiry, spot, v.strikes_each_side);
  const size_t n = win.rows.size();
  // The whole table scrolls in its area; the offset is kept within the table first, so
  // only the rows in view need painting.
  constexpr float kTitleH = 16, kHeadH = 22;
  const float table_h = kTitleH + kHeadH + float(n) * kRowH;
  float& kept = v.scroll_y[std::string(kChainScrollArea)];
  // The offset may come from a longer table, so it is pulled back when the window shrinks. The
  // inner max keeps the upper bound from falling below 0, which std::clamp does not allow, and a
  // non-finite offset restarts at the top.
  kept = std::clamp(std::isfinite(kept) ? kept : 0.0f, 0.0f, std::max(0.0f, table_h - kChainAreaHeight));
  const VScrollArea area = macro_vscroll_begin(p, x, y + h, kChainTableWidth, kChainAreaHeight, kept);
  // Content is placed from area.top(), while area.y is the edge of the visible part and serves to
  // test which rows are in view.
  const float L = x, top = area.top();
  float th = 0;
  // Title row.
  macro_text_anchored(p, L + 186, top + th + 8, "CALLS  (shaded = in the money)", 11.5f, pal.green, 1);
  macro_text_anchored(p, L + 642, top + th + 8, "PUTS  (shaded = in the money)", 11.5f, pal.orange, 1);
  th += kTitleH;
  // Heading row and its tooltips.
  {
    const float ym = top + th + 11;
    // The same six headings are painted over both halves, right-aligned at 56 of 62 so that 6
    // remain before the next column.
    for (const float x0 : {L, L + kSide + kStrikeW})
      for (size_t k = 0; k < 6; ++k) {
        macro_text_anchored(p, x0 + kCol * float(k) + 56, ym, kHeadings[k], 12.5f, pal.weak_text, 2);
        p.hit("options:chain_head:" + std::to_string(k), {x0 + kCol * float(k), top + th, kCol, kHeadH},
              std::string(kHeadingTips[k]));
      }
    macro_text_anchored(p, L + 414, ym, "STRIKE", 12.5f, pal.text, 1);
    p.line({{L, top + th + kHeadH}, {L + kChainTableWidth, top + th + kHeadH}}, pal.card_border, 1);
    th += kHeadH;
  }
  const std::string fetched = format_et_clock(chain.chain.retrieved_at_ms);
  // th advances in the loop header, so rows skipped as out of view still take up their height and
  // later rows land in the right place.
  for (size_t i = 0; i < n; ++i, th += kRowH) {
    const float ry = top + th, ym = ry + kRowH / 2;
    // A row is dropped only when wholly outside, so rows cut by an edge are still painted. Skipped
    // rows register no hover area either.
    if (ry + kRowH <= area.y || ry >= area.y + kChainAreaHeight) continue;  // out of view
    const ChainRow& row = win.rows[i];
    const bool nearest = win.nearest && *win.nearest == row.strike;
    for (const bool calls : {true, false}) {
      const float x0 = calls ? L : L + kSide + kStrikeW;
      const macro::OptionContract* c = calls ? row.call : row.put;
      // Skips just this half: the strike, the outline and the tooltip of the row are still made.
      if (!c) {
        macro_text_anchored(p, x0 + kSide / 2, ym, "-", 12, pal.weak_text, 1);
        continue;
      }
      const Rgba side = calls ? pal.green : pal.orange;
      if (c->in_the_money) p.fill({x0, ry, kSide, kRowH}, macro_fade(side, 0.24f));
      // Scales to one column: half of the largest open interest gives a bar of 31.
      const float bar = float(c->open_interest / win.max_open_interest) * kCol;
      // A 0 / 0 share is NaN, which fails this test too, so no bar is painted.
      if (bar > 0) {
        // Both bars lie within the OI column, the sixth from 310 to 372. The calls bar grows
        // leftwards from the column's right edge, the puts bar rightwards from its left edge; at
        // 31 wide they start at 341 and 310.
        const float bx = calls ? x0 + kSide - bar : x0 + kSide - kCol;
        p.fill({bx, ry + 3, bar, 15}, macro_fade(side, 0.28f), 1);
      }
      const std::array<std::string, 6> cells = options_contract_cells(*c);
      const Rgba tc = c->in_the_money ? pal.text : pal.weak_text;
      // Text comes after the shading and the bar, which would otherwise cover it.
      for (size_t k = 0; k < 6; ++k)
        macro_text_anchored(p, x0 + kCol * float(k) + 56, ym, cells[k], 12, tc, 2, FontFamily::Monospace);
    }
    p.fill({L + kSide, ry + 1, kStrikeW, 19},
           macro_fade(nearest ? pal.amber : pal.card_border, nearest ? 0.25f : 0.35f), 3);
    macro_text_anchored(p, L + kSide + kStrikeW / 2, ym, macro::format_fixed(row.strike, 2), 12.5f,
                        nearest ? pal.amber : pal.text, 1, FontFamily::Monospace);
    // The lower bounds are inclusive and the upper ones exclusive, so a pointer on the line
    // between two rows outlines one of them, not both.
    if (p.pointer && (*p.pointer)[0] >= L && (*p.pointer)[0] < L + kChainTableWidth && (*p.pointer)[1] >= ry &&
        (*p.pointer)[1] < ry + kRowH)
      p.stroke({L, ry, kChainTableWidth, kRowH}, pal.card_border, 1, 2);
    p.hit("options:chain_row:" + std::to_string(i), {L, ry, kChainTableWidth, kRowH},
          macro_format("{}\nSchwab chain fetched {}\n{}\n{}", nearest ? "Strike nearest the price" : "Strike", fetched,
                       contract_tooltip_text(row.call, "call"), contract_tooltip_text(row.put, "put")));
    // Applies to the hit just registered, so it must directly follow that call.
    p.hits.back().tooltip_min_width = 420;
  }
  // Takes the full table height, not just that of the painted rows, because the scroll range
  // depends on it.
  h += macro_vscroll_end(p, area, std::string(kChainScrollArea), table_h).height;
  return h;
}

}  // namespace qx::macro_ui
