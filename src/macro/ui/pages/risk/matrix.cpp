/*
 * Paints the scenario matrix and works out which tooltip the pointer calls for. Both halves rest
 * on one Geometry, built from the same inputs and width, so painted cells and hover areas agree as
 * long as positions come from it. Geometry counts from the matrix's own top left: painting adds
 * the origin, while the tooltip lookup expects it already subtracted. Sector moves are looked up
 * by ticker within a scenario, so a scenario may lack a sector or hold its sectors in another
 * order. The colour scale is an input, which the caller gets from matrix_scale.
 */
#include "macro/ui/pages/risk/matrix.hpp"

#include <algorithm>
#include <cmath>

#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/risk/parts.hpp"

namespace qx::macro_ui {

namespace {

// Cells are drawn in by this much on each side, which leaves 3 between neighbours;
// matrix_tooltip_at uses the same inset, so the gaps give no cell tooltip.
constexpr float kInset = 1.5f;
constexpr std::string_view kStayFixedTip = "Partial effect: only the shocked factor moves.";
constexpr std::string_view kMoveTogetherTip =
    "The other factors take the values their recent co-movement implies (shrunk factor covariance).";

// The pointer points into o.sectors and holds only while that list is alive and unchanged. Null
// means the scenario has no move for the ticker.
const SectorMove* move_of(const ScenarioOutcome& o, std::string_view ticker) {
  for (const SectorMove& m : o.sectors)
    if (m.name == ticker) return &m;
  return nullptr;
}

const ExposureSummary* fit_of(const ModelCard* card, std::string_view ticker) {
  if (!card) return nullptr;
  for (const ExposureSummary& e : card->exposures)
    if (e.name == ticker) return &e;
  return nullptr;
}

std::string matrix_pct2(double v) {
  return macro::format_fixed(v, 2, true) + "%";
}

std::string basket_tip(const ScenarioOutcome& o) {
  return macro_format("{}\nEqual-weight basket: {}\n{}", o.description,
                      o.basket_present ? matrix_pct2(o.basket_move_pct) : std::string("n/a"), o.band_text);
}

std::string header_tip(const ScenarioOutcome& o) {
  std::string flags;
  for (size_t i = 0; i < o.factor_lines.size(); ++i) flags += (i ? "\n" : "") + o.factor_lines[i];
  return macro_format("{}\nPost-shock VIX {}\n{}", o.description,
                      o.post_shock_vix ? macro::format_fixed(*o.post_shock_vix, 1) : std::string("n/a"), flags);
}

// Built from the parts that exist: without a move the estimate and band lines are left out, and
// without a card or a matching exposure the fit lines are. The heading and the closing
// HYPOTHETICAL sentence stay in either case.
std::string cell_tip(const ScenarioOutcome& o, std::string_view ticker, const ModelCard* card) {
  std::string t = macro_format("{} under: {}\n", risk_sector_label(ticker), o.description);
  if (const SectorMove* m = move_of(o, ticker)) {
    t += macro_format("Central estimate {} of price\n", matrix_pct2(m->move_pct));
    if (m->band_valid)
      t += macro_format("2 sd band {} to {} (conditional residual)\n", matrix_pct2(m->band_low),
                        matrix_pct2(m->band_high));
    else
      t += "EXTRAPOLATED: the shock is beyond anything in the fitted window, so no band is valid.\n";
  }
  for (const std::string& f : o.factor_lines) t += "Flag: " + f + "\n";
  if (const ExposureSummary* e = fit_of(card, ticker))
    t += macro_format("Fit: R2 {}, n {}, {}\nFormula: {}\n", macro::format_fixed(e->r2, 3), e->n, e->window, e->method);
  // The revision warning only for a latest-vintage fit: an as-of basis is not revised.
  t += card && risk_latest_vintage(card->data_text)
           ? "HYPOTHETICAL: not a measurement and not a forecast. LATEST VINTAGE (revision-biased)."
           : "HYPOTHETICAL: not a measurement and not a forecast.";
  return t;
}

// With 11 rows the header ends at 54, the rows end at 54 + 26 * 11 = 340, the separator stands at
// 342 and the height is 366, which leaves 24 for the basket row.
struct Geometry {
  size_t n = 0, m = 0;
  float w = 0;
  float R() const { return kMatrixHeaderH; }
  float separator() const { return kMatrixHeaderH + kMatrixRowH * float(m) + 2; }
  float width() const { return float(n) * w + kMatrixLabelW; }
  float height() const { return float(m + 1) * kMatrixRowH + kMatrixHeaderH; }
  float col_left(size_t c) const { return kMatrixLabelW + float(c) * w; }
};

Geometry geometry_of(const MatrixInputs& in, float width) {
  // The braces fill n, m and w by position, so the order of the fields in Geometry matters.
  return {in.scenarios.size(), in.sectors.size(), matrix_column_width(width, in.scenarios.size())};
}

// The column under x, when it is one.
std::optional<size_t> column_at(const Geometry& g, float px) {
  // Floor rather than a plain cast, since a cast would turn -0.3 into column 0 and count the end
  // of the label column as the first scenario. With w = 100, px = 149 gives -0.01, hence -1 and
  // none; px = 260 gives column 1.
  const double c = std::floor((double(px) - kMatrixLabelW) / double(g.w));
  if (c < 0 || c >= double(g.n)) return std::nullopt;
  return size_t(c);
}

// The cell holds four edges (x0, y0, x1, y1), unlike the rectangles given to p.fill, which are
// left, top, width and height.
void paint_number(MacroPainter& p, const std::array<float, 4>& cell, double v, uint8_t kind, Rgba fill) {
  macro_text_anchored(p, (cell[0] + cell[2]) / 2, (cell[1] + cell[3]) / 2, matrix_cell_text(v, kind), 13,
                      macro_text_on_fill(fill), 1, FontFamily::Monospace);
}

// Lines at 45 degrees rising to the right, 12 apart, cut at the cell's edges.
void hatch(MacroPainter& p, float x0, float y0, float x1, float y1, Rgba c) {
  // Each line runs from (x, y1) to (x + h, y0), with x starting a full height left of the cell so
  // that the top left corner is covered too. An end past a side is moved along the slope: with x0
  // = 100, h = 23 and x = 89 the line starts at 100, 11 above the bottom, and ends at 112 on the
  // top edge.
  const float h = y1 - y0;
  for (float x = x0 - h; x < x1; x += 12)
    p.line({{std::max(x, x0), y1 - std::max(0.0f, x0 - x)}, {std::min(x + h, x1), y0 + std::max(0.0f, x + h - x1)}}, c,
           1);
}

}  // namespace

bool risk_latest_vintage(std::string_view data_basis) {
  return data_basis.starts_with("LATEST VINTAGE");
}

float matrix_column_width(float width, size_t n) {
  // Without scenarios the division below would be by zero.
  if (n == 0) return 150;
  // At a width of 1000, 8 scenarios get 850 / 8 = 106.25 each; 20 would get 42.5 and are held at
  // 78, which makes the matrix 1710 wide, more than the width given.
  return std::min(150.0f, std::max(78.0f, (width - kMatrixLabelW) / float(n)));
}

double matrix_scale(std::span<const ScenarioOutcome> list) {
  // Starting at 0.5 keeps the scale above zero for an empty list. Moves of -2.3 and 1.1 give 2.3.
  // Basket moves are not looked at.
  double s = 0.5;
  for (const ScenarioOutcome& o : list)
    for (const SectorMove& m : o.sectors)
      if (!std::isnan(m.move_pct)) s = std::max(s, std::fabs(m.move_pct));
  return s;
}

std::string matrix_cell_text(double move, uint8_t kind) {
  return (kind >= 2 ? "~" : "") + macro::format_fixed(move, 1, true) + "%";
}

std::optional<std::string> matrix_tooltip_at(const MatrixInputs& in, float width, float px, float py) {
  const Geometry g = geometry_of(in, width);
  if (px < 0 || py < 0 || px > g.width() || py > g.height()) return std::nullopt;
  // The basket row is told by the separator alone, so its hover area has no gaps between columns.
  // It also answers where no basket cell was painted, with n/a in the text.
  if (py > g.separator()) {
    if (auto c = column_at(g, px)) return basket_tip(in.scenarios[*c]);
    return std::nullopt;
  }
  // Row 0 answers from 55.5 to 78.5. A position in a gap or over the row labels matches no cell,
  // falls through the loops and, being below the header, ends as none.
  for (size_t r = 0; r < g.m; ++r) {
    const float y0 = g.R() + kMatrixRowH * float(r) + kInset, y1 = g.R() + kMatrixRowH * float(r + 1) - kInset;
    if (py < y0 || py > y1) continue;
    for (size_t c = 0; c < g.n; ++c)
      if (px >= g.col_left(c) + kInset && px <= g.col_left(c) + g.w - kInset)
        return cell_tip(in.scenarios[c], in.sectors[r], in.card);
  }
  if (py < g.R() && px > kMatrixLabelW)
    if (auto c = column_at(g, px)) return header_tip(in.scenarios[*c]);
  return std::nullopt;
}

float risk_scenario_matrix(MacroPainter& p, float x, float y, float width, const MatrixInputs& in,
                           const MacroPalette& pal) {
  const float y_start = y;
  FlowRow row(p, x, y, width);
  row.label("Other factors", kBodyPt, pal.text);
  row.selectable("stay fixed", !in.move_together, "risk:together:0", kStayFixedTip, pal);
  row.selectable("move together", in.move_together, "risk:together:1", kMoveTogetherTip, pal);
  row.badge("HYPOTHETICAL", MacroTone::Caution, pal);
  if (in.card && risk_latest_vintage(in.card->data_text)) row.badge("LATEST VINTAGE", MacroTone::Caution, pal);
  // finish centres the last line of the switch row by moving what was painted, so it must run
  // before anything else is painted with p.
  y += row.finish() + 4;

  const Geometry g = geometry_of(in, width);
  // L and T are the matrix's top left, R the top of its first sector row.
  const float L = x, T = y, R = T + g.R();
  for (size_t c = 0; c < g.n; ++c) {
    const ScenarioOutcome& o = in.scenarios[c];
    const float cx = L + g.col_left(c) + g.w / 2;
    macro_text_anchored(p, cx, T + 12, o.short_label, 13, pal.text, 1);
    macro_text_anchored(p, cx, T + 32, shock_kind_text(o.worst_status), 11, shock_kind_colour(o.worst_status, pal), 1);
  }
  for (size_t r = 0; r < g.m; ++r) {
    const float yr = R + kMatrixRowH * float(r);
    macro_text_anchored(p, L + 4, yr + 13, risk_sector_label(in.sectors[r]), 13.5f, pal.text, 0);
    for (size_t c = 0; c < g.n; ++c) {
      const ScenarioOutcome& o = in.scenarios[c];
      const float x0 = L + g.col_left(c) + kInset, x1 = L + g.col_left(c) + g.w - kInset;
      const float y0 = yr + kInset, y1 = yr + kMatrixRowH - kInset;
      const SectorMove* m = move_of(o, in.sectors[r]);
      if (!m) {
        macro_text_anchored(p, (x0 + x1) / 2, (y0 + y1) / 2, "n/a", 12, pal.amber, 1);
        continue;
      }
      const Rgba fill = macro_heat_colour(m->move_pct, in.scale, pal);
      p.fill({x0, y0, x1 - x0, y1 - y0}, fill, 3);
      paint_number(p, {x0, y0, x1, y1}, m->move_pct, o.worst_status, fill);
      // worst_status belongs to the scenario, so a whole column is marked alike. The outline is
      // drawn in by 0.75, half its line width.
      if (o.worst_status == 1)
        p.stroke({x0 + 0.75f, y0 + 0.75f, x1 - x0 - 1.5f, y1 - y0 - 1.5f}, pal.amber, 1.5f, 3);
      else if (o.worst_status >= 2)
        hatch(p, x0, y0, x1, y1, macro_fade(macro_text_on_fill(fill), 0.16f));
    }
  }
  const float ys = T + g.separator();
  p.line({{L, ys}, {L + g.width(), ys}}, pal.card_border, 1);
  macro_text_anchored(p, L + 4, ys + 13, "Basket (equal weight)", 12.5f, pal.text, 0);
  // Basket cells start 2 below the separator and take 22 with their insets, so with 11 rows they
  // run from 344 to 366, the matrix's full height.
  const float by = R + kMatrixRowH * float(g.m) + 4;
  for (size_t c = 0; c < g.n; ++c) {
    const ScenarioOutcome& o = in.scenarios[c];
    // A missing basket leaves its cell blank, where a missing sector prints n/a.
    if (!o.basket_present) continue;
    const float x0 = L + g.col_left(c) + kInset, x1 = L + g.col_left(c) + g.w - kInset;
    const float y0 = by + kInset, y1 = by + 22 - kInset;
    const Rgba fill = macro_heat_colour(o.basket_move_pct, in.scale, pal);
    p.fill({x0, y0, x1 - x0, y1 - y0}, fill, 3);
    paint_number(p, {x0, y0, x1, y1}, o.basket_move_pct, o.worst_status, fill);
  }
  // One hit area covers the whole matrix, and only while the pointer is over something with a
  // tooltip; its text is picked anew at each paint.
  if (p.pointer)
    if (auto tip = matrix_tooltip_at(in, width, (*p.pointer)[0] - L, (*p.pointer)[1] - T)) {
      p.hit("risk:matrix", {L, T, g.width(), g.height()}, std::move(*tip));
      const bool cell = (*p.pointer)[1] - T >= g.R() && (*p.pointer)[1] - T <= g.separator();
      // This must directly follow p.hit, since back() has to be the area just added. The header
      // and the basket row get 420.
      p.hits.back().tooltip_width = cell ? 440 : 420;
    }
  y = T + g.height() + 4;
  // Without a card the legend falls back on the model's default settings.
  const int64_t sessions = in.card ? in.card->fit_sessions : kModelFitSessions;
  const double cap = in.card ? in.card->loss_cap_pct : kModelLossCapPct;
  y +=
      macro_paint_wrapped(p, x, y, width,
                          macro_format("Percent move of the sector ETF. Colour: bluish green = gain, orange-red = loss "
                                       "(scale +-{:.1f}%); the sign is printed. ~ and hatching = EXTRAPOLATED; amber "
                                       "outline = TAIL SHOCK. Fit: last {} sessions, loss cap {:.0f}%.",
                                       in.scale, sessions, cap),
                          kSmallPt, pal.weak_text);
  // y_start was taken above the switch row, so the height covers the row, the matrix and the
  // legend.
  return y - y_start;
}

}  // namespace qx::macro_ui
