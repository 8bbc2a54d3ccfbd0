/*
 * Draws the contents of the options cards: tiles, charts, the expiry table and the greeks check.
 * The painters that stack vertically take a top-left corner and return the height they used, so a
 * caller can place the next block without measuring. Tables are first built as strings, then
 * measured for column widths, then painted from those same strings. Tooltips and clicks leave
 * through hit areas with string ids, and an expiry row's id carries the index that the page's
 * click handler parses. The expiry table also writes its clamped scroll offset back to the caller.
 */
#include "macro/ui/pages/options/sections.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {

namespace {

constexpr std::string_view kSmileHelp =
    "Implied volatility across strikes for this expiry, out-of-the-money side, two-sided quotes only. A downward slope "
    "to the right is the usual equity skew: puts cost more. Yellow = spot.";
constexpr std::string_view kTermHelp =
    "At-the-money implied volatility against days to expiry. Upward = calm now, more uncertainty later; downward "
    "(inverted) = the market expects trouble soon.";
constexpr std::string_view kOiHelp =
    "Per strike for this expiry: where positions are concentrated (solid) and what traded today (light). Calls up, "
    "puts down. Big stacks can act as price magnets near expiry.";
constexpr std::string_view kOiCaption =
    "Solid = open interest, light = today's volume. Calls up (bluish green), puts down (orange-red). Yellow line = "
    "spot. Schwab chain, strike window as fetched.";
constexpr std::string_view kExpiryTitle = "Expiries: ATM IV, skew, put/call, expected move";
constexpr std::string_view kExpiryHelp =
    "Click a row to chart that expiry. Straddle = call mid + put mid at the strike nearest spot (price). 1-sigma "
    "= spot x ATM IV x sqrt(time to the 16:00 ET expiry). Blank = no two-sided quotes.";
constexpr std::string_view kGreeksTitle = "Greeks: Schwab versus Black-Scholes";
constexpr std::string_view kGreeksHelp =
    "A self-check of the data: Schwab's delta, gamma, vega and theta against a textbook Black-Scholes calculation at "
    "Schwab's own IV. Small gaps are expected; big ones mean do not trust the Greeks.";
constexpr std::string_view kGreeksModel =
    "Model: Black-Scholes-Merton, rate {:.3f}% ({}), dividend {:.3f}%, expiry 16:00 ET, two-sided quotes within 35% of "
    "spot, at least one day to expiry. American early exercise is NOT modelled, so ITM puts and dividend names show a "
    "gap that is real, not an error.";

float lh(float size) {
  return macro_line_height(size);
}

// Fixed-width columns from the widest cell of each; `style` gives a cell's size and face.
template <size_t N, class Style>
std::array<float, N> column_widths(const MacroPainter& p, const std::vector<std::array<std::string, N>>& cells,
                                   Style style) {
  // Widths start at 0 and grow to the widest cell, so a column of empty cells takes no room unless
  // the caller sets a minimum.
  std::array<float, N> w{};
  for (size_t r = 0; r < cells.size(); ++r)
    for (size_t c = 0; c < N; ++c) {
      // The style must match the face and size that the cells are painted with, or the text will
      // not fit the measured column.
      const auto [size, face] = style(r, c);
      w[c] = std::max(w[c], p.measure(cells[r][c], size, face));
    }
  return w;
}

// Header cells are strong labels at the body size; figures are monospace.
std::pair<float, FontFamily> expiry_cell_style(size_t r, size_t c) {
  if (r == 0) return {kBodyPt, FontFamily::Strong};
  if (c == 0) return {kButtonPt, FontFamily::Proportional};  // the selectable marker
  return {kCellPt, FontFamily::Monospace};
}

std::pair<float, FontFamily> greeks_cell_style(size_t r, size_t c) {
  if (r == 0) return {kBodyPt, FontFamily::Strong};
  if (c == 0 || c == 5) return {kBodyPt, FontFamily::Proportional};  // the quantity and its unit
  return {kCellPt, FontFamily::Monospace};
}

}  // namespace

// Puts a card's frame beneath content that is already painted, because the card's height is known
// only once the content has been laid out. `first` is the length of `p.ops` from before the
// content was drawn; operations from there on move back, so an index into them kept from earlier
// no longer fits. Just the drawing operations of the scratch painter are carried over.
float macro_card_under(MacroPainter& p, size_t first, std::array<float, 4> rect, const MacroPalette& pal) {
  MacroPainter frame;
  macro_card_frame(frame, rect, pal);
  p.ops.insert(p.ops.begin() + ptrdiff_t(first), frame.ops.begin(), frame.ops.end());
  return rect[3];
}

float options_heading(MacroPainter& p, float x, float y, std::string_view title, std::string_view help,
                      const MacroPalette& pal) {
  const float tw = p.text(x, y, title, kSectionTitlePt, pal.text, FontFamily::Strong);
  // The ring's id is built from the title, so two headings with the same title on one page would
  // share an id.
  if (!help.empty()) macro_help_ring(p, x + tw + 8, y + 2, "help:" + std::string(title), help, pal);
  // The 4 is the gap to the content, so callers add the result without spacing of their own.
  return lh(kSectionTitlePt) + 4;
}

// ---- 30-day tiles

float options_30d_tiles(MacroPainter& p, float x, float y, float width, const Tiles30& t, const MacroPalette& pal) {
  struct Tile {
    std::string_view title;
    std::string value;
    Rgba colour;
    std::string_view help;
  };
  // A missing skew keeps the plain text colour. Above zero is orange, and zero or below is green.
  const Rgba skew_colour = !t.skew ? pal.text : *t.skew > 0 ? pal.orange : pal.green;
  const Tile tiles[] = {
      {"30-day ATM IV", t.atm_iv ? macro_format("{:.2f}%", *t.atm_iv) : "Unavailable", pal.text,
       "Implied volatility at the money, interpolated in total variance between the two expiries around 30 days. "
       "Unavailable when the fetched expiries do not bracket 30 days."},
      {"30-day 25-delta skew", t.skew ? macro_format("{:+.2f} vol pts", *t.skew) : "Unavailable", skew_colour,
       "25-delta put IV minus 25-delta call IV. Positive = puts richer than calls (downside protection costs more)."},
      {"Put/call volume", opt_number_text(t.pc_volume, 2), pal.text,
       "Whole-chain puts traded divided by calls traded today. Above 1 = more puts. A sentiment gauge, not a "
       "forecast."},
      {"Put/call open interest", opt_number_text(t.pc_open_interest, 2), pal.text,
       "Whole-chain open puts divided by open calls."},
      {"30-day 1-sigma move", t.one_sigma_pct ? macro_format("{:.2f}% of spot", *t.one_sigma_pct) : "Unavailable",
       pal.text,
       "Spot x ATM IV x sqrt(time). About two chances in three the price ends the period inside this range, if the "
       "options are priced fairly."},
  };
  // The row's item spacing of 8 holds inside each tile too: the value stands 8 under the title.
  constexpr float kTileSpacing = 8;
  // One height for all tiles, made from the two text lines, the spacing between them and a margin
  // of 6 at top and bottom; this keeps wrapped rows even.
  const float th = 6 + lh(11.5f) + kTileSpacing + lh(17) + 6;
  float cx = 0, cy = 0;
  for (const Tile& tile : tiles) {
    // Title and value are measured in the sizes and faces they are painted with below. The floor
    // of 118 keeps tiles with short texts from shrinking.
    const float inner = std::max({118.0f, p.measure(tile.title, 11.5f, FontFamily::Proportional),
                                  p.measure(tile.value, 17, FontFamily::Strong)});
    const float w = inner + 20;
    // Two tiles of 138 need 138 + 8 + 138 = 284, so in a width of 280 the second one starts a new
    // row. The first tile of a row stays where it is even if it is too wide.
    if (cx > 0 && cx + w > width) cx = 0, cy += th + kTileSpacing;
    const float tx = x + cx, ty = y + cy;
    p.fill({tx, ty, w, th}, pal.card_fill, 6);
    p.stroke({tx, ty, w, th}, pal.card_border, 1, 6);
    p.text(tx + 10, ty + 6, tile.title, 11.5f, pal.weak_text);
    p.text(tx + 10, ty + 6 + lh(11.5f) + kTileSpacing, tile.value, 17, tile.colour, FontFamily::Strong);
    // The hit area covers the whole tile, so the help shows anywhere over it.
    p.hit("options:tile:" + std::string(tile.title), {tx, ty, w, th}, std::string(tile.help));
    cx += w + kTileSpacing;
  }
  // `cy` is the top of the last row, so the result has no spacing after it.
  return cy + th;
}

// ---- charts

void options_oi_volume_chart(MacroPainter& p, float x, float y, float w, const macro::ChainSnapshot& chain,
                             std::string_view expiry, const MacroPalette& pal) {
  const double S = chain.analysis.spot;
  // Both sides pass through the same filter around spot, but each may hold strikes that the other
  // lacks. The strike axis is therefore built from the two together.
  const std::vector<StrikeBar> calls = options_strike_side_data(chain.chain.contracts, expiry, S, true);
  const std::vector<StrikeBar> puts = options_strike_side_data(chain.chain.contracts, expiry, S, false);
  const float L = x, T = y, R = x + w, B = y + kChartHeight;
  p.fill({L, T, w, kChartHeight}, pal.card_fill, 4);
  p.stroke({L, T, w, kChartHeight}, pal.card_border, 1, 4);
  // The frame is drawn already, so an empty chart keeps its place in the card. Everything after
  // this may rely on at least one bar.
  if (calls.empty() && puts.empty()) {
    macro_text_anchored(p, (L + R) / 2, (T + B) / 2, "Unavailable (no data)", 12.5f, pal.amber, 1);
    return;
  }
  // `vmax` starts at 1 so that a chain with no interest and no volume does not divide by zero.
  double kmin = INFINITY, kmax = -INFINITY, vmax = 1.0;
  std::vector<double> distinct;
  for (const auto* side : {&calls, &puts})
    for (const StrikeBar& b : *side) {
      kmin = std::min(kmin, b.strike), kmax = std::max(kmax, b.strike);
      if (b.open_interest > vmax) vmax = b.open_interest;  // NaN never wins
      if (b.volume > vmax) vmax = b.volume;
      distinct.push_back(b.strike);
    }
  // A strike with both a call and a put was collected twice; sorting and `unique` leave `J` as the
  // number of different strikes.
  std::sort(distinct.begin(), distinct.end());
  const size_t J = size_t(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
  // Calls grow up and puts grow down from the middle line `y0`. `H` is the longest bar, 8 short of
  // the frame, and the strikes are inset by 8 on each side.
  const float x0 = L + 8, pw = (R - L) - 16, y0 = (T + B) / 2, H = (B - T) / 2 - 8;
  // This is the width of half a bar: the solid part goes left of the strike and the light part
  // right. With `pw` = 400 and 20 strikes it is 400 / 20 x 0.42 = 8.4, so the pair fills 16.8 of
  // the 20 available. Counting at least two strikes keeps a single one from widening the slot; the
  // clamp then holds it between 1 and 9.
  const float bw = std::clamp(pw / float(std::max<size_t>(J, 2)) * 0.42f, 1.0f, 9.0f);
  // With strikes from 90 to 110, strike 100 falls in the middle. The lower bound on the range
  // avoids a division by zero when there is one strike, which then stands at the left end.
  auto xk = [&](double k) { return float(x0 + (k - kmin) / std::max(kmax - kmin, 1e-9) * pw); };
  auto clip_y = [&](float v) { return std::clamp(v, T, B); };
  for (const bool up : {true, false}) {
    const Rgba solid = up ? pal.green : pal.orange, light = macro_fade(solid, 0.45f);
    for (const StrikeBar& b : up ? calls : puts) {
      const float bx = xk(b.strike);
      // Open interest and volume share one scale across both sides, so any two bars can be
      // compared by length.
      const float oi = float(b.open_interest / vmax) * H, vol = float(b.volume / vmax) * H;
      // Calls have their bottom on the middle line and puts their top, which keeps the height of
      // each rectangle positive in either direction.
      const float oi_top = clip_y(up ? y0 - oi : y0), oi_bottom = clip_y(up ? y0 : y0 + oi);
      const float v_top = clip_y(up ? y0 - vol : y0), v_bottom = clip_y(up ? y0 : y0 + vol);
      // The outermost bars are cut at the frame, and a half with no width left is skipped.
      const float l = std::max(bx - bw, L), r = std::min(bx + bw, R);
      if (bx > l) p.fill({l, oi_top, bx - l, oi_bottom - oi_top}, solid);
      if (r > bx) p.fill({bx, v_top, r - bx, v_bottom - v_top}, light);
    }
  }
  // Drawn after the bars so that the middle line stays visible where they start.
  p.line({{L, y0}, {R, y0}}, pal.weak_text, 1);
  // Spot can lie outside the strikes shown, and a line would then fall beyond the plotted range.
  if (kmin <= S && S <= kmax) p.line({{xk(S), T}, {xk(S), B}}, pal.amber, 1.2f);
  // States the value of a full-length bar, as the chart has no vertical axis labels.
  p.text(L + 5, T + 2, macro_format("max {:.0f} contracts", vmax), 9.5f, pal.weak_text);
  macro_text_anchored(p, L + 5, B - 2 - lh(9.5f) / 2, macro::format_fixed(kmin, 0), 9.5f, pal.weak_text, 0);
  macro_text_anchored(p, R - 5, B - 2 - lh(9.5f) / 2, macro::format_fixed(kmax, 0), 9.5f, pal.weak_text, 2);
  std::string tip(kOiCaption);
  if (p.pointer) {
    const auto [mx, my] = *p.pointer;
    if (mx >= L && mx < R && my >= T && my < B) {
      const StrikeBar* best = nullptr;
      float best_d = 0;
      for (const auto* side : {&calls, &puts})
        for (const StrikeBar& b : *side) {
          // The nearest strike is found by horizontal distance on screen, so the pointer may be
          // anywhere in the frame's height. Bars exist here, so `best` is set after the loops.
          const float d = std::fabs(xk(b.strike) - mx);
          if (!best || d < best_d) best = &b, best_d = d;
        }
      const double k = best->strike;
      // Looks the strike up again on each side, because the nearest bar belongs to just one of
      // them. A side without this strike reads "-", and if a strike occurs more than once the
      // first is shown.
      auto side_text = [&](const std::vector<StrikeBar>& bars) -> std::string {
        for (const StrikeBar& b : bars)
          if (b.strike == k) return macro_format("OI {:.0f}, volume {:.0f}", b.open_interest, b.volume);
        return "-";
      };
      tip = macro_format("Strike {:.2f}\ncall: {}\nput: {}\n{}", k, side_text(calls), side_text(puts), kOiCaption);
    }
  }
  // One hit area serves the whole chart. Its text was chosen during this paint, so it follows the
  // pointer only as the chart is painted again.
  p.hit("options:chart:oi", {L, T, w, kChartHeight}, std::move(tip));
}

float options_chart_card(MacroPainter& p, float x, float y, const OptionsCharts& c, uint64_t kind,
                         const MacroPalette& pal, float frame_width) {
  // An unknown kind or a missing chain draws nothing and takes no height.
  if (kind > 2 || !c.chain) return 0;
  const float W = c.width;
  return options_card(p, x, y, frame_width > 0 ? frame_width : W, pal, [&](float ix, float iy, float) {
    // The chart's width comes from `c.width` and not from the inner width given to the callback,
    // so a card stretched to the page does not stretch its chart.
    const float w = W - 26;
    float h = 0;
    if (kind == 0) {
      h += options_heading(p, ix, iy, macro_format("IV smile {}", c.expiry), kSmileHelp, pal);
      const ChartSeries s[] = {{c.smile, pal.steel, true}};
      macro_xy_chart(p, ix, iy + h, w, kChartHeight, s, ChartMarker{c.chain->analysis.spot, pal.amber}, false, "strike",
                     "IV %", "Schwab 'volatility' per strike, OTM side; yellow = spot", pal, "options:chart:smile");
    } else if (kind == 1) {
      h += options_heading(p, ix, iy, "Term structure", kTermHelp, pal);
      // The same points go in twice, once for each value of the drawing flag.
      const ChartSeries s[] = {{c.term, pal.green, false}, {c.term, pal.green, true}};
      macro_xy_chart(p, ix, iy + h, w, kChartHeight, s, std::nullopt, false, "days", "ATM IV %",
                     "ATM IV per expiry, interpolated at spot", pal, "options:chart:term");
    } else {
      h += options_heading(p, ix, iy, "Open interest and volume", kOiHelp, pal);
      options_oi_volume_chart(p, ix, iy + h, w, *c.chain, c.expiry, pal);
    }
    // All three branches draw a chart of this height under the heading, so the sum holds for each
    // kind.
    return h + kChartHeight;
  });
}

float options_chart_row(MacroPainter& p, float x, float y, const OptionsCharts& c, const MacroPalette& pal) {
  float cx = x, h = 0;
  for (uint64_t kind = 0; kind < 3; ++kind) {
    h = std::max(h, options_chart_card(p, cx, y, c, kind, pal));
    // With cards 326 wide the three start at offsets 0, 332 and 664. The width rule in
    // `options_chart_width` leaves room for these gaps.
    cx += c.width + 6;
  }
  // The row reports at least 240, also when there is no chain and the cards return 0.
  return std::max(h, 240.0f);
}

// ---- expiry table

std::vector<std::array<std::string, 9>> options_expiry_cells(std::span<const macro::ExpiryStats> expiries,
                                                             size_t selected) {
  std::vector<std::array<std::string, 9>> cells;
  cells.reserve(expiries.size() + 1);
  // The header is row 0, so expiry `i` is found in row `i + 1`.
  cells.push_back({"", "Expiry", "Days", "ATM IV %", "Skew25", "P/C vol", "P/C OI", "ATM straddle", "1-sigma move"});
  for (size_t i = 0; i < expiries.size(); ++i) {
    const macro::ExpiryStats& e = expiries[i];
    // Ratios are formed only with a positive call figure, which avoids dividing by zero: 300 puts
    // to 200 calls gives 1.50, and 0 calls gives "-".
    cells.push_back(
        {i == selected ? "\xE2\x96\xB6" : " ", e.expiry, std::to_string(e.days_to_expiration),
         e.atm_iv ? macro::format_fixed(*e.atm_iv, 2) : "-", opt_number_text(e.skew_25d, 2),
         e.call_volume > 0 ? macro::format_fixed(e.put_volume / e.call_volume, 2) : "-",
         e.call_open_interest > 0 ? macro::format_fixed(e.put_open_interest / e.call_open_interest, 2) : "-",
         opt_number_text(e.straddle, 2), opt_number_text(e.one_sigma_move, 2)});
  }
  return cells;
}

float options_expiry_section(MacroPainter& p, float x, float y, float width,
                             std::span<const macro::ExpiryStats> expiries, size_t selected, float& offset,
                             const MacroPalette& pal) {
  float h = options_heading(p, x, y, kExpiryTitle, kExpiryHelp, pal);
  const double scale = options_expiry_scale(expiries);
  const std::vector<std::array<std::string, 9>> cells = options_expiry_cells(expiries, selected);
  std::array<float, 9> col = column_widths(p, cells, expiry_cell_style);
  // Minimums for what is drawn, beyond the text: room for the row marker here, and below it the 64
  // that the IV tint always fills.
  col[0] = std::max(col[0], 14.0f);
  col[3] = std::max(col[3], 64.0f);
  const float row_h = 18, pitch = row_h + 3, head_pitch = lh(kBodyPt) + 3;
  auto cell_x = [&](size_t c) {
    // Summed from the left on each call with a gap of 14, so the header and the rows share the
    // same column edges.
    float cx = x;
    for (size_t k = 0; k < c; ++k) cx += col[k] + 14;
    return cx;
  };
  // The header and the rows scroll together in the area; the offset is kept within the
  // table first, so only the rows in view need painting.
  const size_t n = expiries.size();
  const float table_h = head_pitch + pitch * float(n);
  // A value that is not finite would pass through `clamp`, so it becomes 0 first. For a table
  // shorter than the area the upper bound is held at 0, since `clamp` needs its bounds in order.
  // The result goes back to the caller through the reference, which also corrects an offset left
  // over from a longer table.
  offset = std::clamp(std::isfinite(offset) ? offset : 0.0f, 0.0f, std::max(0.0f, table_h - kExpiryAreaHeight));
  // The area reaches from the marker column's left edge to the bar at the card's right.
  const float area_w = std::max(0.0f, width + 2 - kScrollBarGap - kScrollBarHeight);
  // Opens the scroll area; the table's painting has to stay between this call and
  // `macro_vscroll_end`, which takes the same `area`.
  const VScrollArea area = macro_vscroll_begin(p, x - 2, y + h, area_w, kExpiryAreaHeight, offset);
  const float top = area.top();
  for (size_t c = 0; c < 9; ++c) p.text(cell_x(c), top, cells[0][c], kBodyPt, pal.weak_text, FontFamily::Strong);
  for (size_t i = 0; i < n; ++i) {
    // Rows are placed from the scrolled top, while the test for being in view uses the fixed edges
    // of the area.
    const float ry = top + head_pitch + pitch * float(i), ym = ry + row_h / 2;
    const macro::ExpiryStats& e = expiries[i];
    // Just rows wholly outside are skipped; one cut by an edge is still painted.
    if (ry + row_h <= area.y || ry >= area.y + kExpiryAreaHeight) {
      // Out of view nothing is painted; Tab still reaches the marker, and the area scrolls
      // the row into view while the marker holds the focus.
      p.hit("options:expiry:" + std::to_string(i), {x - 2, ry, col[0] + 4, row_h});
      macro_link_control(p, "expiry " + e.expiry);
      // Relies on the row's hit area being the last in the list, so nothing may add another one in
      // between.
      HitArea& a = p.hits.back();
      a.keys_only = true;
      a.reveal = std::string(kExpiryScrollArea);
      // A row above comes in at the area's top (the first with the header over it), one
      // below at its bottom.
      const float row_top = head_pitch + pitch * float(i);
      // Take a header pitch of 20 and an area 200 high: row 12 has its top at 20 + 21 x 12 = 272,
      // and when it lies below the area the offset becomes 272 + 18 - 200 = 90, which puts its
      // bottom on the area's lower edge.
      a.reveal_offset = ry < area.y ? (i == 0 ? 0.0f : row_top) : row_top + row_h - kExpiryAreaHeight;
      continue;
    }
    const std::array<std::string, 9>& r = cells[i + 1];
    // Painted before the marker so that the highlight lies behind it.
    if (i == selected) p.fill({x - 2, ry, col[0] + 4, row_h}, macro_fade(pal.blue, 0.35f), 2);
    macro_text_anchored(p, x, ym, r[0], kButtonPt, pal.text, 0);
    p.hit("options:expiry:" + std::to_string(i), {x - 2, ry, col[0] + 4, row_h});
    // Tab reaches the marker and Space/Enter picks its row, as a click does; the control is
    // named by the expiry, not the marker, so the focus stays on it once the row is picked.
    macro_link_control(p, "expiry " + e.expiry);
    // Column 0 is the marker, which is drawn already.
    for (size_t c = 1; c < 9; ++c) {
      // An expiry without an IV falls through to the plain branch and shows its "-" without a
      // tint.
      if (c == 3 && e.atm_iv) {
        const Rgba tint = options_expiry_tint(*e.atm_iv, scale, pal);
        const float cx = cell_x(3);
        p.fill({cx, ry, 64, 18}, macro_fade(tint, 0.7f), 3);
        // The text colour is picked to suit the tint behind it, and the text is centred in the
        // fixed width of 64.
        macro_text_anchored(p, cx + 32, ym, r[3], 12, macro_text_on_fill(tint), 1, FontFamily::Monospace);
        continue;
      }
      macro_text_anchored(p, cell_x(c), ym, r[c], kCellPt, pal.text, 0, FontFamily::Monospace);
    }
  }
  // Closing needs the full table height, not just the visible part, because the scroll range
  // depends on it.
  h += macro_vscroll_end(p, area, std::string(kExpiryScrollArea), table_h).height;
  return h;
}

// ---- greeks self-check

float options_greeks_section(MacroPainter& p, float x, float y, float width, const macro::ChainAnalysis& a,
                             const MacroPalette& pal) {
  float h = options_heading(p, x, y, kGreeksTitle, kGreeksHelp, pal);
  // The order must match `a.checks`: row `k` here names and gives the unit for check `k`.
  static constexpr std::pair<std::string_view, std::string_view> kRows[6] = {
      {"delta", ""},
      {"gamma", "per $"},
      {"vega", "per vol point"},
      {"theta", "per day"},
      {"BS price at Schwab IV vs quote mid", "$"},
      {"Schwab IV vs IV solved from mid", "vol points"}};
  std::vector<std::array<std::string, 6>> cells;
  cells.push_back({"Quantity", "n", "Median |diff|", "p90 |diff|", "Median rel", "Unit"});
  for (size_t k = 0; k < 6; ++k) {
    const macro::CheckStat& st = a.checks[k];
    // The relative figure is already in percent, so the sign is just appended.
    cells.push_back({std::string(kRows[k].first), std::to_string(st.count), macro::format_fixed(st.median_abs, 4),
                     macro::format_fixed(st.p90_abs, 4), macro::format_fixed(st.median_rel_pct, 1) + "%",
                     std::string(kRows[k].second)});
  }
  const std::array<float, 6> col = column_widths(p, cells, greeks_cell_style);
  const float row_h = lh(kBodyPt), pitch = row_h + 3;
  // The sum includes the gap of 16 after the last column. The stripe starts 4 left of the text and
  // is `total - 8` wide, so it ends 4 past the last column.
  float total = 0;
  for (float c : col) total += c + 16;
  for (size_t r = 0; r < cells.size(); ++r) {
    const float ry = y + h;
    // Striped as every grid of the tab: the rows after the header in turn, from the first.
    if (r % 2 == 1) p.fill({x - 4, ry - 1, total - 8, row_h + 2}, macro_fade(pal.card_border, 0.35f), 2);
    float cx = x;
    for (size_t c = 0; c < 6; ++c) {
      const auto [size, face] = greeks_cell_style(r, c);
      const float dy = (row_h - lh(size)) / 2;  // a figure sits centred beside the labels
      p.text(cx, ry + dy, cells[r][c], size, r == 0 ? pal.weak_text : pal.text, face);
      cx += col[c] + 16;
    }
    // The header takes one pitch like any other row, so the note below starts right under the last
    // row.
    h += pitch;
  }
  // The note wraps to the card's width, whereas the grid above keeps its measured columns.
  h += macro_paint_wrapped(p, x, y + h, width,
                           macro_format(kGreeksModel, a.rate_used, a.rate_source, a.dividend_yield_used), kSmallPt,
                           pal.weak_text);
  return h;
}

}  // namespace qx::macro_ui
