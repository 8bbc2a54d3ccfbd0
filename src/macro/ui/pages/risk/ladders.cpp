/*
 * Turns each ladder's steps into chart points and paints them as a card of small charts. The steps
 * are first reduced to entries with a finite estimate, each carrying its finished hover text; the
 * entries then give the vertical scale, and the chart maps both onto pixels. The fund choice is
 * only read from the view here and passed down, so every chart in one paint shows the same
 * subject. Nothing is kept between paints: scale, points and hovered marker are worked out anew
 * each time. Painting functions that answer a height let the caller stack the next piece below.
 */
#include "macro/ui/pages/risk/ladders.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/risk/parts.hpp"

namespace qx::macro_ui {

namespace {

// A backstop: the step chosen in ladder_scale is over an eighth of the range, so ordinary charts
// stay far below this cap.
constexpr size_t kMaxTicks = 64;

std::string ladder_pct2(double v) {
  return macro::format_fixed(v, 2, true) + "%";
}

// Dashes 5 long with gaps of 4 from a to b, the last cut at b.
void dashed(MacroPainter& p, std::array<float, 2> a, std::array<float, 2> b, Rgba c, float width) {
  const double dx = double(b[0]) - a[0], dy = double(b[1]) - a[1];
  const double len = std::hypot(dx, dy);
  // Written as a negation so that a NaN length returns as well as a zero one, before the division
  // below.
  if (!(len > 0)) return;
  const double ux = dx / len, uy = dy / len;
  // A period of 9 is the dash of 5 plus the gap of 4: a length of 12 gives dashes 0 to 5 and 9 to
  // 12.
  for (double s = 0; s < len; s += 9) {
    const double e = std::min(s + 5, len);
    p.line({{float(a[0] + ux * s), float(a[1] + uy * s)}, {float(a[0] + ux * e), float(a[1] + uy * e)}}, c, width);
  }
}

// Answers the title's height plus the fixed chart height; the chart is 6 points narrower than the
// card.
float ladder_card(MacroPainter& p, float x, float y, float c, const ShockLadder& ladder,
                  const std::optional<std::string>& fund, const MacroPalette& pal) {
  p.text(x, y, ladder.title, kBodyPt, pal.text, FontFamily::Strong);
  const float th = macro_line_height(kBodyPt) + 2;
  const std::vector<LadderChartEntry> entries = ladder_chart_entries(ladder, fund);
  shock_ladder_chart(p, x, y + th, c - 6, entries, ladder.unit, pal);
  return th + kLadderChartH;
}

}  // namespace

std::string signed_shortest_text(double v) {
  const std::string s = macro::format_shortest(v);
  // A negative number already carries its sign, and NaN takes none.
  return s.starts_with('-') || std::isnan(v) ? s : "+" + s;
}

std::vector<LadderChartEntry> ladder_chart_entries(const ShockLadder& ladder, const std::optional<std::string>& fund) {
  std::vector<LadderChartEntry> out;
  out.reserve(ladder.steps.size());
  for (const LadderStep& st : ladder.steps) {
    LadderChartEntry e;
    if (!fund) {
      e.estimate = st.basket_move_pct;
      // A band is kept only for steps marked 1; otherwise it stays empty, which the hover text
      // reports and the chart leaves unshaded.
      if (st.band == 1) e.band = std::pair{st.band_low, st.band_high};
    } else {
      // NaN stands for "not found": a step that lacks the chosen fund is then dropped by the
      // finite check below instead of being drawn as a zero move.
      e.estimate = std::numeric_limits<double>::quiet_NaN();
      for (const auto& [name, move] : st.sectors)
        if (name == *fund) {
          e.estimate = move;
          break;
        }
    }
    if (!std::isfinite(e.estimate)) continue;
    const std::string band_text =
        e.band ? macro_format(", 2 sd band {} to {}", ladder_pct2(e.band->first), ladder_pct2(e.band->second))
               : " (no band)";
    e.hover_text =
        macro_format("HYPOTHETICAL {} {}\nEstimate {}{}\n{}\n{}", signed_shortest_text(st.shock), ladder.unit,
                     ladder_pct2(e.estimate), band_text, shock_kind_text(st.worst_status), st.factor_lines);
    e.shock = st.shock;
    e.kind = st.worst_status;
    out.push_back(std::move(e));
  }
  return out;
}

LadderScale ladder_scale(std::span<const LadderChartEntry> entries) {
  LadderScale s;
  // Starting both ends at 0 keeps zero inside the range even when all moves share one sign, so the
  // chart's zero line lies within the plot.
  double lo = 0, hi = 0;
  for (const LadderChartEntry& e : entries) {
    lo = std::min(lo, e.estimate);
    hi = std::max(hi, e.estimate);
    if (e.band) {
      lo = std::min(lo, e.band->first);
      hi = std::max(hi, e.band->second);
    }
  }
  // The 0.05 floor keeps the range open when all values are 0, as the chart divides by hi - lo.
  const double margin = std::max((hi - lo) * 0.08, 0.05);
  s.lo = lo - margin;
  s.hi = hi + margin;
  const double raw = std::max((s.hi - s.lo) * 0.25, std::numeric_limits<double>::min());
  const double m = std::pow(10.0, std::floor(std::log10(raw)));
  const double q = raw / m;
  // Rounds a quarter of the range to 1, 2, 5 or 10 times a power of ten. For estimates from -4 to
  // 0 the margin is 0.32, the range 4.64 and the quarter 1.16, so the step is 1 and the ticks run
  // from -4 to 0.
  s.step = m * (q < 1.5 ? 1 : q < 3.5 ? 2 : q < 7.5 ? 5 : 10);
  // Without a usable step the scale goes back with no ticks, so no grid lines are drawn.
  if (!(s.step > 0) || !std::isfinite(s.step)) return s;
  // Each tick from the first by multiplication, so the count is bounded whatever the range.
  const double first = std::ceil(s.lo / s.step) * s.step;
  for (size_t i = 0; i < kMaxTicks; ++i) {
    const double t = first + double(i) * s.step;
    if (!(t <= s.hi)) break;
    s.ticks.push_back(t);
  }
  return s;
}

void shock_ladder_chart(MacroPainter& p, float x0, float y0, float width, std::span<const LadderChartEntry> entries,
                        std::string_view unit, const MacroPalette& pal) {
  const float x1 = x0 + width, y1 = y0 + kLadderChartH;
  p.fill({x0, y0, width, kLadderChartH}, macro_fade(pal.card_fill, 0.6f), 6);
  p.stroke({x0 + 0.5f, y0 + 0.5f, width - 1, kLadderChartH - 1}, pal.card_border, 1, 6);
  // A line needs two points; with fewer, only the frame and the placeholder text are painted.
  if (entries.size() < 2) {
    macro_text_anchored(p, (x0 + x1) / 2, (y0 + y1) / 2, kNoLadder, 13, pal.weak_text, 1);
    return;
  }
  const float L = x0 + 46, R = x1 - 10, T = y0 + 8, B = y1 - 22;
  const double pw = R - L, ph = B - T;
  const LadderScale sc = ladder_scale(entries);
  const double span = sc.hi - sc.lo;
  // Screen y grows downward, so the value is subtracted from the bottom edge: sc.lo lands on B and
  // sc.hi on T.
  auto Y = [&](double v) { return float(B - (v - sc.lo) / span * ph); };
  // Zero shock is always part of the horizontal range, so the vertical axis at X(0) stays in the
  // plot for one-sided ladders too.
  double smin = 0, smax = 0;
  for (const auto& e : entries) smin = std::min(smin, e.shock), smax = std::max(smax, e.shock);
  // The lower limit on the span avoids dividing by zero when every shock is 0.
  const double xlo = smin, xspan = std::max(smax - xlo, 1e-9);
  auto X = [&](double s) { return float(L + (s - xlo) / xspan * pw); };

  for (double t : sc.ticks) {
    p.line({{L, Y(t)}, {R, Y(t)}}, pal.card_border, 0.5f);
    macro_text_anchored(p, L - 5, Y(t), macro::format_fixed(t, 1, true) + "%", 11.5f, pal.weak_text, 2);
  }
  p.line({{L, Y(0)}, {R, Y(0)}}, pal.weak_text, 1.2f);
  p.line({{X(0), T}, {X(0), B}}, macro_fade(pal.weak_text, 0.6f), 1.0f);
  for (const auto& e : entries) {
    const std::string label = signed_shortest_text(e.shock);
    const float w = p.measure(label, 11.5f, FontFamily::Proportional);
    p.text(X(e.shock) - w / 2, B + 4, label, 11.5f, pal.weak_text);
  }
  {
    const std::string cap = "shock in " + std::string(unit);
    const float w = p.measure(cap, 11.5f, FontFamily::Proportional);
    p.text(x1 - 8 - w, y0 + 5, cap, 11.5f, pal.weak_text);
  }
  for (size_t i = 1; i < entries.size(); ++i) {
    const auto &a = entries[i - 1], &b = entries[i];
    // Shading spans a pair of neighbours only if both have a band, so it stops at the last banded
    // point.
    if (!a.band || !b.band) continue;
    // The corners go along the upper edge and back along the lower one, so the outline does not
    // cross itself.
    p.polygon({{X(a.shock), Y(a.band->second)},
               {X(b.shock), Y(b.band->second)},
               {X(b.shock), Y(b.band->first)},
               {X(a.shock), Y(a.band->first)}},
              macro_fade(pal.blue, 0.18f));
  }
  // Kept index for index with entries; the segments, markers and hover test below rely on that.
  std::vector<std::array<float, 2>> pts;
  pts.reserve(entries.size());
  for (const auto& e : entries) pts.push_back({X(e.shock), Y(e.estimate)});
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    // One end of kind 2 or above is enough to make the whole segment dashed and red.
    if (entries[i].kind < 2 && entries[i + 1].kind < 2)
      p.line({pts[i], pts[i + 1]}, pal.blue, 1.8f);
    else
      dashed(p, pts[i], pts[i + 1], pal.red, 1.6f);
  }
  // Markers come after the band and the lines so that they lie on top of them.
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto [px, py] = pts[i];
    if (entries[i].kind == 0) {
      p.fill({px - 4, py - 4, 8, 8}, pal.blue, 4);
    } else if (entries[i].kind == 1) {
      p.fill({px - 5, py - 5, 10, 10}, macro_fade(pal.amber, 0.35f), 5);
      p.circle(px, py, 5, pal.amber, 2);
    } else {
      p.circle(px, py, 5, pal.red, 2);
    }
  }
  if (!p.pointer) return;
  const auto [mx, my] = *p.pointer;
  if (mx < x0 || mx > x1 || my < y0 || my > y1) return;
  std::optional<size_t> chosen;
  // Each later match replaces the earlier one, so where hover circles overlap the last entry wins,
  // even if an earlier marker is closer.
  for (size_t i = 0; i < pts.size(); ++i)
    if (std::hypot(mx - pts[i][0], my - pts[i][1]) < kLadderHoverRadius) chosen = i;
  // The hit area is the whole chart rectangle, while its text belongs to the chosen marker.
  if (chosen) p.hit("risk:ladder:point", {x0, y0, width, kLadderChartH}, entries[*chosen].hover_text);
}

float ladder_card_width(float width) {
  // At 800 wide each card gets 395, and two of them plus the gap of 10 fill the width; exactly 760
  // still gives one column.
  return width > 760 ? (width - 10) * 0.5f : width;
}

float stress_ladder_card(MacroPainter& p, float x, float y, float width, const RiskViewState& view,
                         const ModelCard& card, const MacroPalette& pal) {
  const float y0 = y;
  y += risk_card_heading(p, x, y, width, kLaddersTitle, kLaddersHelp, nullptr, "", {}, pal) + 4;
  FlowRow row(p, x, y, width);
  row.label("Show", kBodyPt, pal.text);
  row.selectable("equal-weight basket", !view.ladder_choice, "risk:ladder:basket", "", pal);
  // The toolkit's combo box over the fitted funds, in stored order.
  std::vector<std::string> funds;
  // Stays SIZE_MAX while the basket is shown, or when the chosen fund is not among the card's
  // exposures.
  size_t chosen = SIZE_MAX;
  for (size_t i = 0; i < card.exposures.size(); ++i) {
    funds.push_back(risk_sector_label(card.exposures[i].name));
    // The choice is compared by stored name, not by the label shown; chosen indexes funds and
    // exposures alike, so their order must match.
    if (view.ladder_choice && *view.ladder_choice == card.exposures[i].name) chosen = i;
  }
  row.combo(view.ladder_choice ? risk_sector_label(*view.ladder_choice) : "a single sector", std::move(funds), chosen,
            "risk:ladder:pick");
  if (view.ladder_choice) row.label("(no band for single sectors)", kSmallPt, pal.weak_text);
  row.label("\u25cf in range  ", kBodyPt, pal.blue);
  row.label("\u25cb tail shock  ", kBodyPt, pal.amber);
  row.label("\u25cc extrapolated", kBodyPt, pal.red);
  y += row.finish() + 6;
  const float c = ladder_card_width(width);
  const bool two = width > c;
  for (size_t i = 0; i < card.ladders.size(); i += two ? 2 : 1) {
    float h = ladder_card(p, x, y, c, card.ladders[i], view.ladder_choice, pal);
    // The taller card of a pair sets the row's height; an odd last ladder stands alone on the
    // left.
    if (two && i + 1 < card.ladders.size())
      h = std::max(h, ladder_card(p, x + c + 10, y, c, card.ladders[i + 1], view.ladder_choice, pal));
    y += h + 6;
  }
  y += macro_paint_wrapped(p, x, y, width, kLadderHover, kSmallPt, pal.weak_text);
  return y - y0;
}

}  // namespace qx::macro_ui
