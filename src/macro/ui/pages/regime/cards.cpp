/*
 * Paints the cards of a macro regime run: one card with the current quadrant, a chart of recent
 * months and a GDP cross-check, and a stack of three cards, one per classification method. Both
 * entry points draw their contents first and let a shared helper put the frame underneath once the
 * height is known. The factors, the GDP reading and the two fitted models each hold either a
 * result or a text saying why there is none; that text is tested first and painted in place of the
 * result. Painters answer heights, which their callers add up to place what follows.
 */
#include "macro/ui/pages/regime/cards.hpp"
#include "core/helpers.hpp"

#include <algorithm>
#include <cmath>

#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/workers/provenance.hpp"

namespace qx::macro_ui {
namespace {

constexpr float kTitlePt = 15.5f;
constexpr float kCardsGap = 6.0f;

// The heading row: title and help mark; answers its height with the 4 points after it.
float heading(MacroPainter& p, float x, float y, std::string_view title, std::string_view help,
              const MacroPalette& pal) {
  const float tw = p.text(x, y, title, kTitlePt, pal.text, FontFamily::Strong);
  macro_help_ring(p, x + tw + 8, y + 2, "help:" + std::string(title), help, pal);
  return macro_line_height(kTitlePt) + 4;
}

// The body runs before the frame because its height is not known until it has painted; `first`
// marks where its paint operations begin, so the frame can go beneath them. The body gets the
// inset position and width and answers its bare height; both margins are added here.
template <class Body>
float framed(MacroPainter& p, float x, float y, float width, const MacroPalette& pal, Body body) {
  const size_t first = p.ops.size();
  const float h = body(x + kCardMargin, y + kCardMargin, width - 2 * kCardMargin) + 2 * kCardMargin;
  macro_frame_under(p, first, {x, y, width, h}, pal);
  return h;
}

std::string candidates_text(const macro::HmmSummary& h) {
  std::string out = "[";
  for (size_t i = 0; i < h.candidates.size(); ++i) out += (i ? ", " : "") + std::to_string(h.candidates[i].first);
  return out + "]";
}

float rule_panel(MacroPainter& p, float x, float y0, float w, const macro::RegimeRun& run,
                 const std::optional<std::string>& label, const MacroPalette& pal) {
  float y = y0;
  // The shares are of the sum of the counts: 30 months out of 120 give a bar of 0.25 and "25%".
  // With no months the divisor is raised to 1, so the shares are 0 rather than NaN.
  uint64_t total = 0;
  for (const auto& [name, n] : run.quadrant_counts) total += n;
  const double denom = double(std::max<uint64_t>(total, 1));
  // The panel's items one under the other, the page's item spacing apart.
  for (const auto& [name, n] : run.quadrant_counts) {
    const std::string shown = label && *label == name ? name + "  (now)" : name;
    if (y > y0) y += kLineGap;
    y += macro_bar_row(p, x, y, w, double(n) / denom, regime_label_colour(name, pal), shown,
                       macro_format("{:.0f}%", double(n) * 100 / denom), 120, pal, "regime:rule:" + name,
                       macro_format("{} of {} in the recorded history carried the {} label.", n,
                                    core::count_text(total, "month"), name));
  }
  if (y > y0) y += kLineGap;
  y += macro_small_text(p, x, y, w, "A sign rule: counts are over the whole recorded history.", pal);
  return y - y0;
}

// The label is left unnamed because this panel does not use it; it stays in the signature so that
// the three panels fit one function pointer type.
float hmm_panel(MacroPainter& p, float x, float y0, float w, const macro::RegimeRun& run,
                const std::optional<std::string>&, const MacroPalette& pal) {
  if (const auto* why = std::get_if<std::string>(&run.hmm)) return macro_unavailable_wrapped(p, x, y0, w, *why, pal);
  const macro::HmmSummary& h = std::get<macro::HmmSummary>(run.hmm);
  float y = y0;
  y += macro_small_text(
      p, x, y, w,
      macro_format("{} chosen by BIC among {}; {}, {}; as of {}", core::count_text(h.fit.states, "state"),
                   candidates_text(h), core::count_text(h.rows, "month"),
                   core::count_text(h.missing_months, "gap", "gap(s)"),
                   regime_month_text(regime_before(h.as_of_month))),
      pal);
  const size_t latest = regime_latest_state(h.probabilities_now);
  for (size_t i = 0; i < h.probabilities_now.size(); ++i) {
    // The other lists may be shorter than the probabilities, so each lookup is checked: a missing
    // profile becomes empty text, a missing next-month value NaN, and a missing transition entry a
    // stay of 0, which reads as 1.0 months.
    const double pr = h.probabilities_now[i];
    const std::string profile = i < h.descriptions.size() ? h.descriptions[i] : std::string();
    const double next = i < h.probabilities_next.size() ? h.probabilities_next[i] : std::nan("");
    // The diagonal entry is the chance of staying in the state. The expected stay is 1 / (1 -
    // stay), so 0.95 gives 20.0 months; the tiny floor in the divisor keeps a stay of exactly 1
    // from dividing by zero.
    const double stay = i < h.fit.transition.size() && i < h.fit.transition[i].size() ? h.fit.transition[i][i] : 0;
    y += kLineGap;
    y += macro_bar_row(p, x, y, w, pr, i == latest ? pal.blue : pal.weak_text,
                       macro_format("S{} {}", uint64_t(i + 1), regime_short_label(profile)),
                       macro_format("{:.0f}%", pr * 100), 128, pal, macro_format("regime:hmm:{}", uint64_t(i)),
                       macro_format("{}\nNext month: {:.0f}%. Expected stay {:.1f} months.", profile, next * 100,
                                    1.0 / std::max(1.0 - stay, 0.000000001)));
  }
  y += kLineGap + macro_small_text(p, x, y + kLineGap, w,
                                   "Filtered probabilities. Hover a bar for the state's profile and next-month odds.",
                                   pal);
  return y - y0;
}

float kmeans_panel(MacroPainter& p, float x, float y0, float w, const macro::RegimeRun& run,
                   const std::optional<std::string>&, const MacroPalette& pal) {
  if (const auto* why = std::get_if<std::string>(&run.kmeans)) return macro_unavailable_wrapped(p, x, y0, w, *why, pal);
  const macro::KMeansSummary& k = std::get<macro::KMeansSummary>(run.kmeans);
  float y = y0;
  // k.nearest counts from 0, so 1 is added for the text, while the highlight below compares it as
  // it is.
  y += macro_small_text(p, x, y, w,
                        macro_format("Latest month: cluster {} as of {}; border ratio {:.2f}", k.nearest + 1,
                                     regime_month_text(regime_before(k.as_of_month)), k.ambiguity),
                        pal);
  if (!k.descriptions.empty()) {
    uint64_t sum = 0;
    // A cluster without a size counts as 0 months, and the total is kept at 1 or more. Sizes of
    // 40, 30, 20 and 10 give bars of 0.4, 0.3, 0.2 and 0.1; the text beside them is the month
    // count, not a percentage.
    for (size_t i = 0; i < k.descriptions.size(); ++i) sum += i < k.fit.sizes.size() ? k.fit.sizes[i] : 0;
    const double total = double(std::max<uint64_t>(sum, 1));
    for (size_t i = 0; i < k.descriptions.size(); ++i) {
      const uint64_t n = i < k.fit.sizes.size() ? k.fit.sizes[i] : 0;
      y += kLineGap;
      y += macro_bar_row(
          p, x, y, w, double(n) / total, i == k.nearest ? pal.blue : pal.weak_text,
          macro_format("C{} {}", uint64_t(i + 1), regime_short_label(k.descriptions[i])), macro_format("{}", n), 128,
          pal, macro_format("regime:cluster:{}", uint64_t(i)),
          macro_format("Cluster {}: {}. {}", uint64_t(i + 1), core::count_text(n, "month"), k.descriptions[i]));
    }
  }
  y += kLineGap + macro_small_text(p, x, y + kLineGap, w, "Bar = months in the cluster. Hard labels only.", pal);
  return y - y0;
}

// The names have to match the text of regime_quadrant_text exactly. Other names give an empty
// sentence, for which the card leaves a blank line of body height.
std::string_view quadrant_sentence(std::string_view name) {
  if (name == "Reflation") return "Growth and inflation are both speeding up: a recovering or overheating economy.";
  if (name == "Deflation") return "Growth and inflation are both slowing: a cooling economy.";
  if (name == "Stagflation") return "Growth is slowing while inflation is rising: the hardest mix for most assets.";
  if (name == "Goldilocks")
    return "Growth is speeding up while inflation is cooling: the friendliest mix for most assets.";
  return "";
}

// The quadrant's name in large type, the vintage badge and the method badge in one wrapping
// row of the page: its items stand the page's item spacing apart, across and down.
float now_badges(MacroPainter& p, float x, float y, float w, std::string_view name, bool latest_vintage,
                 const MacroPalette& pal) {
  const float row_h = macro_line_height(26.0f);
  float cx = x, cy = y;
  // Called before an item is painted: it moves cx and cy to the next row when the item would pass
  // the right edge. In a width of 300, an item of 100 at 220 wraps. The first test leaves an item
  // at the row's start where it is, so one wider than the card does not leave an empty row above
  // it.
  auto place = [&](float bw) {
    if (cx > x && cx + bw > x + w) cx = x, cy += row_h + kLineGap;
  };
  const float nw = p.measure(name, 26.0f, FontFamily::Proportional);
  place(nw);
  p.text(cx, cy, name, 26.0f, regime_label_colour(name, pal), FontFamily::Strong);
  cx += nw + kItemGapX;
  const std::string_view vintage = latest_vintage ? "LATEST VINTAGE" : "AS PUBLISHED";
  const float bw = p.measure(vintage, kBadgeTextPt, FontFamily::Proportional) + 14;
  place(bw);
  const float by = cy + (row_h - macro_line_height(kBadgeTextPt)) / 2;
  const auto [w1, h1] =
      macro_tone_badge(p, cx, by, vintage, latest_vintage ? MacroTone::Caution : MacroTone::Good, pal);
  p.hit("regime:vintage", {cx, by, w1, h1},
        latest_vintage
            ? "Built from revised history (revision-biased)."
            : "Not revision-biased: every input was read as it stood on its release date (ALFRED vintages).");
  cx += w1 + kItemGapX;
  constexpr std::string_view method = "SIGN RULE, NO PROBABILITY";
  place(p.measure(method, kBadgeTextPt, FontFamily::Proportional) + 14);
  macro_tone_badge(p, cx, cy + (row_h - macro_line_height(kBadgeTextPt)) / 2, method, MacroTone::Muted, pal);
  // cy is the top of the last row, so the height covers the rows added by wrapping.
  return cy + row_h - y;
}

}  // namespace

// Keeps the text before the first colon, or the whole text without one, and drops every "-like":
// "Goldilocks-like: growth up" becomes "Goldilocks". Each pass removes five characters, so the
// loop ends.
std::string regime_short_label(std::string_view text) {
  std::string s(text.substr(0, text.find(':')));
  for (size_t at; (at = s.find("-like")) != std::string::npos;) s.erase(at, 5);
  return s;
}

// Deflation and unknown names share the last colour. The quadrant chart sets the same four colours
// by hand, so a change here has to be repeated there.
Rgba regime_label_colour(std::string_view name, const MacroPalette& pal) {
  if (name == "Goldilocks") return pal.green;
  if (name == "Stagflation") return pal.orange;
  if (name == "Reflation") return pal.steel;
  return kRegimeOtherColour;
}

// Needs timestamp_text to begin with YYYY-MM-DD: the first 7 characters are the year and month,
// and the 10 taken for the day text add the day.
std::string regime_month_text(int64_t ns) {
  return timestamp_text(ns).substr(0, 7);
}

std::string regime_day_text(int64_t ns) {
  return timestamp_text(ns).substr(0, 10);
}

// Finds the index of the largest probability. `>=` gives a tie to the later state, so 0.4, 0.4,
// 0.2 answers 1, and the order keys place a NaN consistently. An empty list answers 0, which is no
// valid index; hmm_panel then has no bars to compare it with.
size_t regime_latest_state(const std::vector<double>& probabilities) {
  size_t best = 0;
  for (size_t i = 1; i < probabilities.size(); ++i)
    if (macro::total_order_key(probabilities[i]) >= macro::total_order_key(probabilities[best])) best = i;
  return best;
}

float regime_method_cards(MacroPainter& p, float x, float y0, float width, const macro::RegimeRun& run,
                          const std::optional<std::string>& label, const MacroPalette& pal) {
  using Panel = float (*)(MacroPainter&, float, float, float, const macro::RegimeRun&,
                          const std::optional<std::string>&, const MacroPalette&);
  struct MethodCard {
    std::string_view title, help;
    Panel panel;
  };
  // The table's order is the order on the page. A new method needs an entry here and a panel that
  // answers its height.
  static constexpr MethodCard kCards[] = {
      {"Rule: four quadrants",
       "The simple rule: growth change above or below zero, inflation change above or below zero. No probability. "
       "Bars show how many months of the recorded history fell in each quadrant.",
       rule_panel},
      {"Hidden-Markov model (HMM)",
       "HMM: finds a few hidden states of the economy from growth and inflation data and says how likely we are in "
       "each right now. Fitted on the whole history, so past states describe the past; they are not a tradable "
       "signal.",
       hmm_panel},
      {"K-means clusters",
       "K-means: groups all recorded months into 4 clusters of similar growth and inflation and says which cluster "
       "the latest month is in. It gives labels only, no probabilities. Border ratio: 0 = clearly inside a cluster, "
       "1 = on the edge between two.",
       kmeans_panel},
  };
  float y = y0;
  for (size_t i = 0; i < std::size(kCards); ++i) {
    if (i > 0) y += kCardsGap;
    y += framed(p, x, y, width, pal, [&](float ix, float iy, float iw) {
      const float h = heading(p, ix, iy, kCards[i].title, kCards[i].help, pal);
      return h + kCards[i].panel(p, ix, iy + h, iw, run, label, pal);
    });
  }
  return y - y0;
}

float regime_quadrant_card(MacroPainter& p, float x, float y0, float width, const std::string& copy,
                           const macro::RegimeRun& run, const std::optional<std::string>& label,
                           const MacroPalette& pal, CopyClock clock) {
  return framed(p, x, y0, width, pal, [&](float ix, float iy, float iw) {
    float y = iy;
    {
      const float tw = p.text(ix, y, kRegimeCardTitle, kTitlePt, pal.text, FontFamily::Strong);
      macro_help_ring(p, ix + tw + 8, y + 2, "help:regime_card", kRegimeCardHelp, pal);
      // Stands in when the clock brings no copy times; being static, it is built once and not for
      // each frame.
      static const std::map<std::string, double, std::less<>> kNone;
      macro_heading_copy_button(p, ix, iw, ix + tw + 32, y - 2, "regime_card", copy, clock.now_s,
                                clock.copied_at ? *clock.copied_at : kNone, pal);
      y += macro_line_height(kTitlePt) + 4;
    }
    // Missing factors replace just this part; the chart and the GDP line are still painted from
    // their own data.
    if (const auto* why = std::get_if<std::string>(&run.factors)) {
      y += macro_unavailable_wrapped(p, ix, y, iw, *why, pal) + kLineGap;
    } else {
      const macro::FactorPair& f = std::get<macro::FactorPair>(run.factors);
      const std::string name = macro::regime_quadrant_text(f.quadrant);
      y += now_badges(p, ix, y, iw, name, f.latest_vintage, pal) + kLineGap;
      const std::string_view sentence = quadrant_sentence(name);
      y += (sentence.empty() ? macro_line_height(kBodyPt)
                             : macro_paint_wrapped(p, ix, y, iw, sentence, kBodyPt, pal.text)) +
           kLineGap;
      const std::string change =
          macro_format("growth change {:+.2f} pp, inflation change {:+.2f} pp", f.growth.value, f.inflation.value);
      const float cw = p.text(ix, y, change, kBodyPt, pal.weak_text);
      p.hit("regime:change", {ix, y, cw, macro_line_height(kBodyPt)}, f.growth.formula + "\n" + f.inflation.formula);
      y += macro_line_height(kBodyPt) + kLineGap;
    }
    QuadrantSeries series;
    const macro::RegimeMonth* newest = nullptr;
    // A month lacking either change is left out of the chart. `newest` ends as the last complete
    // month in list order, so recent_months has to run from oldest to newest for the chart's name
    // to be right.
    for (const macro::RegimeMonth& m : run.recent_months)
      if (m.growth_change && m.inflation_change) {
        series.points.emplace_back(*m.growth_change, *m.inflation_change);
        newest = &m;
      }
    if (series.points.size() < 2) {
      y += macro_unavailable_line(p, ix, y, "fewer than two months with both growth and inflation inputs.", pal) +
           kLineGap;
    } else {
      // `newest` cannot be null here, as it is set with each point and there are at least two.
      series.name = regime_month_text(regime_before(newest->month));
      series.detail = macro_format(
          "{} months of growth and inflation change (pp); each point uses only what was public at that month end.",
          uint64_t(series.points.size()));
      series.colour = label ? regime_label_colour(*label, pal) : pal.blue;
      series.emphasised = true;
      QuadrantChartSpec spec;
      spec.x_axis = "Growth change (pp)   left = slowing, right = speeding up";
      spec.y_axis = "Inflation change (pp)";
      // Labels and colours share an index: 0 is growth and inflation both speeding up, 1 inflation
      // alone, 2 neither, 3 growth alone. Reordering one list means reordering the other.
      spec.labels[0] = "REFLATION";
      spec.labels[1] = "STAGFLATION";
      spec.labels[2] = "DEFLATION";
      spec.labels[3] = "GOLDILOCKS";
      spec.colours[0] = pal.steel;
      spec.colours[1] = pal.orange;
      spec.colours[2] = kRegimeOtherColour;
      spec.colours[3] = pal.green;
      // 62% of the width, held between 260 and 400: a width of 300 gives 260, 500 gives 310 and
      // 700 gives 400.
      const float h = std::min(std::max(0.62f * iw, 260.0f), 400.0f);
      const QuadrantSeries one[] = {series};
      quadrant_scatter_chart(p, ix, y, iw, h, spec, one, pal, "regime:dot:");
      y += h + kLineGap;
    }
    if (const auto* why = std::get_if<std::string>(&run.gdp))
      y += macro_small_text(p, ix, y, iw, macro_format("Real GDP cross-check unavailable: {}", *why), pal);
    else {
      const macro::GdpReading& g = std::get<macro::GdpReading>(run.gdp);
      y += macro_small_text(
          p, ix, y, iw,
          macro_format("Cross-check, not in the regime: real GDP {:+.1f}% annualised, quarter ending {} "
                       "(public {}).",
                       g.growth_pct, regime_day_text(regime_before(g.quarter_end)),
                       regime_day_text(regime_before(g.public_from))),
          pal);
    }
    return y - iy;
  });
}

}  // namespace qx::macro_ui
