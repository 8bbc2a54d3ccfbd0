/*
 * Paints the detail card of one sector fund, builds its plain text and handles its clicks.
 * sector_detail_card stacks a title row, a status row, the price column and three panels. Each
 * painter takes its top edge and answers the height it used, and the caller adds that to find
 * where the next item starts. No state is kept here: the figures come in through the arguments and
 * the hover texts go out as hits on the painter. A click comes back as a hit id to
 * sector_detail_click, which changes the chosen range or clears the selection, and the next
 * painting reads the range from the view state.
 */
#include "macro/ui/pages/sectors/detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

#include "core/helpers.hpp"
#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {

namespace {

constexpr float kStrongPt = 14.5f;
constexpr std::string_view kSourceLine =
    "Source: yahoo split-adjusted closes; betas qx-macro-exposure (latest-vintage FRED history). Descriptive, not a "
    "forecast.";
constexpr std::string_view kSensHelp =
    "Beta: how much this sector's price moved per one unit of each factor, on the same day, over the last 500 "
    "sessions (estimate with an error). The bar shows the t-stat: how many standard errors the beta is from zero. "
    "Faded bar = weak evidence (|t| below 2).";
constexpr std::string_view kRegimeHelp =
    "Average monthly return in excess of SPY in the month AFTER a month carrying each regime label (labels use only "
    "information public at the month end). Describes the past; not a forecast.";
constexpr std::string_view kWhatIfHelp =
    "HYPOTHETICAL scenarios from the RISK section, one factor shocked at a time. Linear beta times shock, not a "
    "forecast.";
constexpr std::string_view kPriceHelp =
    "Both lines start at 100 on the first date shown, so you see who gained more. Close prices, dividends excluded.";
constexpr std::string_view kRsHelp =
    "Rising = the sector is beating the market; falling = lagging. 100 = the ratio on the first date shown.";

// A heading in the strong style and its help mark; answers the row height.
float heading(MacroPainter& p, float x, float y, std::string_view title, std::string_view help,
              const MacroPalette& pal) {
  // The painter answers the width of the text it drew, which places the help mark 8 to its right.
  // The mark's id is made from the title, so two headings with the same title would share one id.
  const float w = p.text(x, y, title, kStrongPt, pal.text, FontFamily::Strong);
  if (!help.empty()) macro_help_ring(p, x + w + 8, y + 2, "help:" + std::string(title), help, pal);
  // The next item of the panel or column stands the page's item spacing under the row.
  return macro_line_height(kStrongPt) + kLineGap;
}

// Answers the first exposure with this name, or null when the card has none. The pointer leads
// into the card's own vector, so it holds only while the card stays alive and unchanged.
const ExposureSummary* fit_for(const ModelCard& m, std::string_view ticker) {
  for (const auto& e : m.exposures)
    if (e.name == ticker) return &e;
  return nullptr;
}

}  // namespace

// Both pointers may be null: a missing trail, an empty trail, a missing model or a model without
// this fund just leaves its lines out. The four return lines and the source line are written in
// every case, with absent figures as "n/a".
std::string sector_detail_text(const macro::PriceEntry& e, const RotationTrail* trail, const ModelCard* model) {
  std::string out = e.label + " " + e.title + " sector detail\n";
  for (size_t k = 0; k < 4; ++k)
    out += "Return " + std::string(kSectorPeriods[k]) + ": " + sector_pct_text(value_of(e.returns[k])) + " | vs SPY " +
           sector_pct_text(value_of(e.excess[k])) + "\n";
  if (trail && !trail->points.empty()) {
    // rotation_trail puts its points oldest first, so the last one is the newest session's. The
    // status row's badge reads the same point, which keeps the copied text and the card in
    // agreement.
    const auto& pt = trail->points.back();
    out += "Rotation: " + std::string(rotation_quadrant_name(rotation_quadrant(pt.rs, pt.momentum))) + " (RS " +
           macro::format_fixed(pt.rs, 1) + ", momentum " + macro::format_fixed(pt.momentum, 1) + ")\n";
  }
  if (model)
    if (const ExposureSummary* f = fit_for(*model, e.label)) {
      out += "Fit: R2 " + macro::format_fixed(f->r2, 3) + ", n " + std::to_string(f->n) + ", " + f->window + "\n";
      for (const auto& b : f->factors)
        out += "  " + std::string(b.factor_label) + ": " + macro::format_fixed(b.beta_pct, 3, true) + "% per " +
               std::string(b.unit_label) + ", t " + macro::format_fixed(b.t_stat, 1, true) + "\n";
    }
  out += kSourceLine;
  return out;
}

// Matches by prefix, so whatever follows the known beginning of a label does not matter: one that
// begins with "US 10y" becomes "10y yield". The size tests only end the search early for short
// labels. An unknown label is answered as the caller's own view, so its storage must outlive the
// result.
std::string_view factor_display_label(std::string_view l) {
  if (l.size() < 3) return l;
  if (l.starts_with("VIX")) return "VIX";
  if (l.size() >= 6 && l.starts_with("US 10y")) return "10y yield";
  if (l.starts_with("USD")) return "Dollar";
  if (l.size() < 5) return l;
  if (l.starts_with("Brent")) return "Oil (Brent)";
  if (l.starts_with("2s10s")) return "Curve 2s10s";
  if (l.starts_with("US HY")) return "HY spread";
  return l;
}

// Unlike the factor labels, units must match in full; an unknown unit is passed through as the
// caller's own view.
std::string_view unit_short_text(std::string_view unit) {
  if (unit == "log-percent") return "1% move";
  if (unit == "index points") return "VIX pt";
  if (unit == "basis points") return "bp";
  return unit;
}

float sector_sensitivities_panel(MacroPainter& p, float x, float y0, float width, const SectorPanels& ctx,
                                 std::string_view ticker, const MacroPalette& pal) {
  // Every item of the panel stands the page's item spacing under the one before it.
  float y = y0 + heading(p, x, y0, "What it is sensitive to", kSensHelp, pal);
  const ModelSlot* slot = ctx.model;
  // A missing slot and a slot with neither card nor error both show the waiting mark. The error is
  // read only when there is no card, so a card that is present is shown whatever the error field
  // holds.
  if (!slot || !slot->card) {
    if (slot && slot->error) return y + macro_unavailable_line(p, x, y, *slot->error, pal) - y0;
    // A ring as the waiting mark, then the note.
    macro_spinner(p, x + 7, y + 8, 6, pal);
    p.text(x + 20, y, "fitting sensitivities on a background worker", kSmallPt, pal.weak_text);
    return y + macro_line_height(kSmallPt) + 2 - y0;
  }
  // From here the card exists, but it may still lack this fund; the rows and the summary below
  // rely on a fit that was found.
  const ExposureSummary* fit = fit_for(*slot->card, ticker);
  if (!fit) return y + macro_unavailable_line(p, x, y, "no fit for this sector (too few rows).", pal) - y0;
  for (const auto& b : fit->factors) {
    // The offsets of a row depend on each other: the bar's track starts at 118 and is 120 wide, so
    // zero lies at its middle, 178, and the beta's text at 246 starts 8 past the track's end.
    // Moving one means moving the others.
    const float x0 = x, top = y, bottom = y + 22, ym = (top + bottom) / 2;
    macro_text_anchored(p, x0, ym, factor_display_label(b.factor_label), 13, pal.text, 0);
    p.fill({x0 + 118, top + 4, 120, 14}, macro_fade(pal.card_border, 0.4f), 2);
    const double t = b.t_stat;
    // A t that is not a finite number has no bar and is no evidence: weak text, not faded,
    // and the weak verdict.
    const bool finite = std::isfinite(t);
    // The finite test has to come first, as an infinite t would otherwise take the green or orange
    // of real evidence. A t of exactly zero takes the weak colour and is then faded like other
    // values below 2.
    Rgba bar = !finite ? pal.weak_text : t > 0 ? pal.green : t < 0 ? pal.orange : pal.weak_text;
    if (finite && std::fabs(t) < 2) bar = macro_fade(bar, 0.4f);
    const float c = x0 + 178;
    if (finite) {
      // Each half of the track is 60 wide and is full at a t of 6. A t of 3 gives 0.5, a bar 30
      // wide to the right of the middle; a t of -9 is held at -1, so the bar starts 60 to the left
      // and ends at the middle.
      const float f = float(std::clamp(t / 6, -1.0, 1.0));
      const float a = std::min(c, c + 60 * f), len = std::fabs(60 * f);
      if (len > 0) p.fill({a, top + 4, len, 14}, bar, 2);
    }
    // Drawn after the bar, so the zero mark stays visible over the bar's edge, and drawn for a t
    // that is not finite as well.
    p.line({{c, top + 4}, {c, bottom - 4}}, pal.weak_text, 1);
    macro_text_anchored(
        p, x0 + 246, ym,
        macro::format_fixed(b.beta_pct, 3, true) + "% per " + std::string(unit_short_text(b.unit_label)), 12.5f,
        pal.text, 0, FontFamily::Monospace);
    // The limit of 2 is the one that fades the bar above, and the help text names it too. The
    // three must change together, or the colour and the words would disagree.
    const std::string verdict =
        finite && std::fabs(t) >= 2 ? "statistically distinguishable from zero" : "weak: not distinguishable from zero";
    p.hit("sens:" + std::string(b.factor_label), {x0, top, width, 22},
          std::string(factor_display_label(b.factor_label)) + " ~ " + std::string(b.factor_label) + "\nBeta " +
              macro::format_fixed(b.beta_pct, 4, true) + "% of price per 1 " + std::string(b.unit_label) + "\nt-stat " +
              macro::format_fixed(t, 2, true) + " (" + verdict + ")\nR2 of the whole model " +
              macro::format_fixed(fit->r2, 3) + ", n " + std::to_string(fit->n) + ", " + fit->window +
              "\nFormula: " + fit->method);
    // Widens the hit that was just added, so this has to follow that call before another hit is
    // made.
    p.hits.back().tooltip_width = 360;
    y = bottom + kLineGap;
  }
  {
    // The summary row wraps; its items stand the page's item spacing apart, across and down.
    // Its texts are the page's labels, in the body style.
    const float lh = macro_line_height(kBodyPt);
    // A wrapped row must hold the taller of the text and the badge, since the badge may land on
    // any row.
    const float rh = std::max(lh, macro_line_height(kBadgeTextPt) + 2);
    float cx = x;
    auto place = [&](float w) {
      // Starts a new row when the item would pass the right edge. With a width of 300, an item 50
      // wide at offset 260 would end at 310 and so wraps. The first test keeps an item that is
      // wider than the whole panel on the row it starts, instead of leaving an empty row above it.
      if (cx > x && cx + w > x + width) cx = x, y += rh + kLineGap;
    };
    auto underlined = [&](std::string_view t, std::string id, std::string tip) {
      // The width is measured before painting because place() may still move the item to another
      // row.
      const float w = p.measure(t, kBodyPt, FontFamily::Proportional);
      place(w);
      p.text(cx, y, t, kBodyPt, pal.text);
      p.line({{cx, y + lh - 1}, {cx + w, y + lh - 1}}, pal.text, 1);
      p.hit(std::move(id), {cx, y, w, lh}, std::move(tip));
      cx += w + kItemGapX;
    };
    auto plain = [&](const std::string& t) {
      const float w = p.measure(t, kBodyPt, FontFamily::Proportional);
      place(w);
      cx += p.text(cx, y, t, kBodyPt, pal.text) + kItemGapX;
    };
    underlined("R2", "sens:r2", "Share of this sector's daily ups and downs the factors explain (0 to 1).");
    plain(macro::format_fixed(fit->r2, 2));
    underlined("n", "sens:n", "Number of daily observations in the fit.");
    plain(std::to_string(fit->n));
    // Height of the last row only: earlier rows were already added to y by place(). It grows when
    // the badge is painted and is taller than the text.
    float bh = lh;
    // The revision warning only for a card built from the latest vintages.
    if (slot->card->data_text.starts_with("LATEST VINTAGE")) {
      // The badge answers its size only once it is painted, so the text's width plus 14 decides
      // beforehand whether it still fits on the row.
      place(p.measure("LATEST VINTAGE", kBadgeTextPt, FontFamily::Proportional) + 14);
      const auto [bw, b] = macro_tone_badge(p, cx, y, "LATEST VINTAGE", MacroTone::Caution, pal);
      p.hit("sens:vintage", {cx, y, bw, b}, "Built from FRED history as revised today (revision-biased).");
      bh = std::max(bh, b);
    }
    y += bh;
  }
  // The gap is added only together with the note, so without it the panel ends right under the
  // summary row.
  if (fit->r2 < 0.15) {
    y += kLineGap;
    p.text(x, y, "Low R2: these factors explain little of this sector's moves.", kSmallPt, pal.weak_text);
    y += macro_line_height(kSmallPt);
  }
  return y - y0;
}

// Shows one row for each label group that holds this fund, in the order of the groups. Groups
// without it leave no gap, and if none holds it only the heading is painted. A null rule_groups is
// a different case and gets a note of its own.
float sector_regime_history_panel(MacroPainter& p, float x, float y0, float width, const SectorPanels& ctx,
                                  std::string_view ticker, const MacroPalette& pal) {
  float y = y0 + heading(p, x, y0, "Regime history", kRegimeHelp, pal);
  if (!ctx.rule_groups)
    return y + macro_unavailable_line(p, x, y, "regime report unavailable, so no per-regime history.", pal) - y0;
  // One row per label, the rows the page's item spacing apart.
  const float lh = macro_line_height(kBodyPt);
  for (const auto& g : *ctx.rule_groups) {
    const macro::SectorRankCell* cell = nullptr;
    for (const auto& c : g.cells)
      if (c.ticker == ticker) {
        cell = &c;
        break;
      }
    if (!cell) continue;
    // Without a current label no row is marked; otherwise the matching row gets both the blue
    // label and the "now" badge.
    const bool current = ctx.current_label && *ctx.current_label == g.label;
    std::string label = g.label;
    // Fills short labels with spaces up to 11 bytes, so a label of 4 gets 7 spaces; longer ones
    // stay whole. Only the painted copy is padded: the comparison above and the hit id use the
    // group's own label.
    if (label.size() < 11) label.append(11 - label.size(), ' ');
    float cx = x + p.text(x, y, label, kBodyPt, current ? pal.blue : pal.text, FontFamily::Strong) + 8;
    // With no samples there is no mean to show, so the row says so instead of printing a figure.
    // With samples but no rank it reads "thin", which the hover text explains.
    if (cell->samples > 0) {
      cx += p.text(cx, y, macro::format_fixed(cell->mean_excess_pct, 2, true) + "% / month", kBodyPt,
                   signed_colour(cell->mean_excess_pct, pal)) +
            8;
      cx += p.text(cx, y, cell->rank ? "rank " + std::to_string(*cell->rank) : std::string("thin"), kBodyPt,
                   pal.weak_text) +
            8;
    } else {
      cx += p.text(cx, y, "no months", kBodyPt, pal.weak_text) + 8;
    }
    if (current) macro_tone_badge(p, cx, y, "now", MacroTone::Info, pal);
    p.hit("regime:" + g.label, {x, y, width, lh},
          core::count_text(cell->samples, "month") + " with this label, mean excess return over SPY " +
              macro::format_fixed(cell->mean_excess_pct, 3, true) + "%/month, t = " +
              macro::format_fixed(cell->t_stat, 2) + ", beat SPY in " + macro::format_fixed(cell->hit_rate * 100, 0) +
              "% of months." + (cell->rank ? "" : " Fewer than 12 months: not ranked."));
    y += lh + kLineGap;
  }
  return y - y0;
}

// Gathers this fund's move from each partial scenario, orders the moves by size whatever their
// sign, and paints the first three. Without a card it paints one short note in their place.
float sector_what_if_panel(MacroPainter& p, float x, float y0, float width, const SectorPanels& ctx,
                           std::string_view ticker, const MacroPalette& pal) {
  float y = y0 + heading(p, x, y0, "Biggest what-if impacts", kWhatIfHelp, pal);
  if (!ctx.model || !ctx.model->card) {
    p.text(x, y, ctx.model && ctx.model->rx ? "computing" : "model unavailable", kSmallPt, pal.weak_text);
    return y + macro_line_height(kSmallPt) - y0;
  }
  // Holds a scenario and the fund's move in it by pointer, so nothing is copied; both lead into
  // the card, which must not change while the panel is painted.
  struct Pair {
    const ScenarioOutcome* s;
    const SectorMove* m;
  };
  std::vector<Pair> pairs;
  for (const auto& s : ctx.model->card->partial)
    for (const auto& m : s.sectors)
      if (m.name == ticker) {
        // Stopping at the first match lets a scenario appear at most once in the list.
        pairs.push_back({&s, &m});
        break;
      }
  // For doubles without a sign, the bit patterns taken as integers rise with the value, and NaN
  // lies above infinity. This gives the sort a consistent order even with NaN, which a plain
  // comparison of doubles would not.
  auto magnitude = [](double v) {
    uint64_t bits;
    const double a = std::fabs(v);
    std::memcpy(&bits, &a, sizeof bits);
    return bits;
  };
  // Moves of -3.2 and 3.2 count as equal here, and the stable sort then keeps them in the card's
  // order, so rows do not trade places between paintings.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [&](const Pair& a, const Pair& b) { return magnitude(a.m->move_pct) > magnitude(b.m->move_pct); });
  // At most three rows, the page's item spacing apart.
  const float lh = macro_line_height(kBodyPt);
  for (size_t i = 0; i < pairs.size() && i < 3; ++i) {
    const auto& [s, m] = pairs[i];
    float cx = x + p.text(x, y, s->short_label, kBodyPt, pal.text, FontFamily::Strong) + 8;
    cx += p.text(cx, y, macro::format_fixed(m->move_pct, 1, true) + "%", kBodyPt, signed_colour(m->move_pct, pal)) + 8;
    if (m->band_valid)
      cx += p.text(cx, y,
                   "(2 sd band " + macro::format_fixed(m->band_low, 1, true) + " to " +
                       macro::format_fixed(m->band_high, 1, true) + ")",
                   kBodyPt, pal.weak_text) +
            8;
    else
      cx += p.text(cx, y, "EXTRAPOLATED, no band", kBodyPt, pal.red) + 8;
    // A status of 1 is the milder mark and anything above it the stronger one; zero paints no
    // badge.
    if (s->worst_status == 1)
      macro_tone_badge(p, cx, y, "TAIL SHOCK", MacroTone::Caution, pal);
    else if (s->worst_status > 1)
      macro_tone_badge(p, cx, y, "EXTRAPOLATED", MacroTone::Alert, pal);
    std::string flags;
    // The line break goes before each line except the first, so the joined text does not end in
    // one.
    for (size_t k = 0; k < s->factor_lines.size(); ++k) flags += (k ? "\n" : "") + s->factor_lines[k];
    p.hit("whatif:" + s->id, {x, y, width, lh}, s->description + "\n" + flags);
    y += lh + kLineGap;
  }
  return y - y0;
}

// Cuts out the last `sessions` days and rebases them. With 300 days and 252 sessions the window
// starts at index 48; with only 100 days it starts at 0 and shows them all. The result is empty
// when there are no days or when no sessions are asked for.
SectorChartWindow sector_chart_window(const AlignedCloses& a, uint64_t sessions) {
  SectorChartWindow w;
  const size_t n = a.dates.size();
  const size_t s = n > sessions ? n - sessions : 0;
  if (s >= n) return w;
  // The window's first day is the base of all three lines, so choosing another range changes their
  // values as well as their length.
  const double c0 = a.closes[s], s0 = a.spy[s], r0 = c0 / s0;
  const size_t m = n - s;
  w.dates.assign(a.dates.begin() + ptrdiff_t(s), a.dates.end());
  w.sector.reserve(m);
  w.spy.reserve(m);
  w.relative.reserve(m);
  for (size_t i = s; i < n; ++i) {
    w.sector.push_back(float(a.closes[i] * 100 / c0));
    w.spy.push_back(float(a.spy[i] * 100 / s0));
    // The ratio has its own base, so it is not the difference of the two price lines. If the
    // sector goes from 50 to 55 and SPY from 400 to 420, the lines end at 110 and 105, and the
    // ratio at about 104.8.
    w.relative.push_back(float((a.closes[i] / a.spy[i]) * 100 / r0));
  }
  return w;
}

float sector_price_column(MacroPainter& p, float x, float y0, float width, uint64_t sessions, const AlignedCloses& a,
                          std::string_view ticker, const MacroPalette& pal) {
  float y = y0;
  {
    // A row of the heading and the toolkit's four selectable labels, each centred on the
    // row's middle; the chart is the next item, the page's item spacing under it.
    const float lh = macro_line_height(kStrongPt), row_h = std::max(lh, p.button_height);
    // The height answered by heading() is not used here: the row may be taller because of the
    // range labels, and y moves by row_h instead.
    heading(p, x, y + (row_h - lh) / 2, "Price versus SPY", kPriceHelp, pal);
    // Measures the same title in the same style as the heading paints it, then leaves 34 for the
    // help mark. A changed title has to be changed in both places.
    float cx = x + p.measure("Price versus SPY", kStrongPt, FontFamily::Strong) + 34;
    // The session counts also form the hit ids, such as "sectors:range:63", and
    // sector_detail_click accepts just these four. "max" is simply a count larger than the history
    // is expected to be; the window then starts at the first day.
    static constexpr std::pair<std::string_view, uint64_t> kRanges[] = {
        {"3m", 63}, {"6m", 126}, {"1y", 252}, {"max", 10000}};
    for (const auto& [label, count] : kRanges)
      cx += macro_selectable_label(p, cx, y + (row_h - p.button_height) / 2, label, count == sessions,
                                   "sectors:range:" + std::to_string(count))[0] +
            kItemGapX;
    y += row_h + kLineGap;
  }
  // Both charts draw from this one window, so their dates line up.
  const SectorChartWindow w = sector_chart_window(a, sessions);
  // Keeps the charts at least 200 wide, so in a very narrow column they reach past its edge.
  const float cw = std::max(width - 4, 200.0f);
  const LineSeries price[] = {{ticker, w.sector, pal.blue}, {"SPY", w.spy, pal.weak_text}};
  macro_line_chart(p, x, y, cw, 170, w.dates, price, 100.0f, "(100 = start)", pal, "chart:price");
  y += 170 + 4;
  y += heading(p, x, y, "Relative strength line (sector / SPY)", kRsHelp, pal);
  const LineSeries rel[] = {{"sector / SPY", w.relative, pal.amber}};
  macro_line_chart(p, x, y, cw, 110, w.dates, rel, 100.0f, "(100 = start)", pal, "chart:relative");
  y += 110;
  return y - y0;
}

float sector_detail_card(MacroPainter& p, float x, float y0, float width, const std::string& card_text,
                         const macro::PriceEntry& e, const RotationTrail* trail, const SectorsViewState& v,
                         const AlignedCloses& closes, const SectorPanels& ctx, const CopyClock& clock,
                         const MacroPalette& pal) {
  float y = y0;
  {
    // Title row: the title, its help mark and, at the row's right end, the copy button
    // carrying the card's text.
    const std::string title = e.label + "  " + e.title;
    const float tw = p.text(x, y, title, 15.5f, pal.text, FontFamily::Strong);
    macro_help_ring(p, x + tw + 8, y + 2, "help:sector", kSectorDetailHelp, pal);
    float row_h = macro_line_height(15.5f);
    // Without a copy time to refer to there is no copy button. The button starts 2 above the row,
    // so 2 is taken off the height it answers: 26 counts as 24 of the row.
    if (clock.copied_at)
      row_h = std::max(row_h, macro_heading_copy_button(p, x, width, x + tw + 32, y - 2, kSectorCopyScope, card_text,
                                                        clock.now_s, *clock.copied_at, pal) -
                                  2);
    y += row_h + 4;
  }
  {
    // Status row: rank, quadrant, the four returns and the close button, wrapping; its
    // items stand the toolkit's spacing apart, across and down.
    const float rh = 22;
    float cx = x;
    // Follows the same rule as the summary row of the sensitivities: wrap before an item that does
    // not fit, but not before the first item of a row.
    auto room = [&](float w) {
      if (cx > x && cx + w > x + width) cx = x, y += rh + kLineGap;
    };
    if (e.rank) {
      const std::string t = "21d rank " + std::to_string(*e.rank) + " of 11";
      room(p.measure(t, kBadgeTextPt, FontFamily::Proportional) + 14);
      cx += macro_tone_badge(p, cx, y + 2, t, MacroTone::Info, pal)[0] + kItemGapX;
    }
    if (trail && !trail->points.empty()) {
      const auto& pt = trail->points.back();
      const RotationQuadrant q = rotation_quadrant(pt.rs, pt.momentum);
      // The tones are picked by the quadrant's number, so their order must follow the order in
      // which RotationQuadrant declares its values.
      static constexpr MacroTone kTones[] = {MacroTone::Good, MacroTone::Caution, MacroTone::Alert, MacroTone::Info};
      const std::string_view name = rotation_quadrant_name(q);
      room(p.measure(name, kBadgeTextPt, FontFamily::Proportional) + 14);
      const auto [bw, bh] = macro_tone_badge(p, cx, y + 2, name, kTones[size_t(q)], pal);
      p.hit("sectors:quadrant", {cx, y + 2, bw, bh},
            "Rotation quadrant: relative strength " + macro::format_fixed(pt.rs, 1) +
                " (100 = its own 63-session average vs SPY), momentum " + macro::format_fixed(pt.momentum, 1) +
                " (100 = unchanged over 10 sessions).");
      cx += bw + kItemGapX;
    }
    for (size_t k = 0; k < 4; ++k) {
      // An absent return keeps its place in the row as "n/a" in weak text, so the four periods are
      // shown in every case.
      const auto r = value_of(e.returns[k]);
      const std::string t = std::string(kSectorPeriods[k]) + " " + sector_pct_text(r);
      const float w = p.measure(t, kBodyPt, FontFamily::Proportional);
      room(w);
      macro_text_anchored(p, cx, y + rh / 2, t, kBodyPt, r ? signed_colour(*r, pal) : pal.weak_text, 0);
      cx += w + kItemGapX;
    }
    // The toolkit's standard button (it takes the keyboard's activation too).
    room(p.measure("close card", p.button_pt, FontFamily::Proportional) + 2 * p.button_pad_x);
    macro_standard_button(p, cx, y + (rh - p.button_height) / 2, "close card", "sectors:close");
    y += rh + 6;
  }
  // Above 760 the charts take 58% of the width and the panels the rest after a gap of 10. At 1000
  // that is 580 and 410; at exactly 760 everything still stands in one column.
  const bool wide = width > 760;
  const float c = wide ? 0.58f * width : width;
  const float left_h = sector_price_column(p, x, y, c, v.chart_sessions, closes, e.label, pal);
  if (wide) {
    const float rx = x + c + 10, rw = width - c - 10;
    float ry = y;
    ry += sector_sensitivities_panel(p, rx, ry, rw, ctx, e.label, pal) + 8;
    ry += sector_regime_history_panel(p, rx, ry, rw, ctx, e.label, pal) + 8;
    ry += sector_what_if_panel(p, rx, ry, rw, ctx, e.label, pal);
    // Here y is still the top of both columns, so ry - y is the right one's height, and the taller
    // column decides where the card ends. Moving y any earlier would break this.
    y += std::max(left_h, ry - y);
  } else {
    y += left_h + 8;
    y += sector_sensitivities_panel(p, x, y, width, ctx, e.label, pal) + 8;
    y += sector_regime_history_panel(p, x, y, width, ctx, e.label, pal) + 8;
    y += sector_what_if_panel(p, x, y, width, ctx, e.label, pal);
  }
  return y - y0;
}

// Answers whether the id belonged to the card's own controls. Ids that serve only for hover, such
// as the quadrant's, get false and change nothing.
bool sector_detail_click(SectorsViewState& v, std::optional<std::string>& selected, std::string_view id) {
  if (id == "sectors:close") {
    selected.reset();
    return true;
  }
  if (id.starts_with("sectors:range:")) {
    // 14 is the length of "sectors:range:", so what remains is the count as text.
    const std::string_view n = id.substr(14);
    // Only the counts offered by the range labels are taken. Another number leaves the chosen
    // range as it was, yet the click still counts as handled.
    for (uint64_t count : {63u, 126u, 252u, 10000u})
      if (n == std::to_string(count)) v.chart_sessions = count;
    return true;
  }
  return false;
}

}  // namespace qx::macro_ui
