/*
 * Turns a regime run into the page's tables, lists and method selector. The row builders are pure:
 * they format run data into grid rows with a header first, and the painting functions lay those
 * rows out and return the height used. Stored ends are exclusive, so they are moved back one
 * nanosecond before being named as a day or month. Missing values become dashes or a stated
 * reason, so a gap is not mistaken for zero. The selector emits the hit ids that the page's click
 * handler parses.
 */
#include "macro/ui/pages/regime/tables.hpp"
#include "core/helpers.hpp"

#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/regime/cards.hpp"

namespace qx::macro_ui {
namespace {

constexpr std::string_view kHistoryNote =
    "Each row uses only what was public at the end of that month (vintages). Growth and inflation change are in "
    "percentage points.";
constexpr std::string_view kInputsMethod =
    "Each component is a rate in percent; a component's change is its latest value minus its value 3 months (13 "
    "weeks for claims) earlier. Each change is put in units of its own trailing volatility; the composite is the "
    "average of those units times the mean volatility of the annualised-rate components (payrolls, industrial "
    "production, real retail sales; or the three price indices), so it stays in percentage points and its sign is "
    "the volatility-adjusted consensus. A component whose newest observation is stale at the cutoff is left out, and "
    "with too few left the input is Unavailable.";

// An absent value gives "-", which keeps it distinct from a real change of zero.
std::string signed_or_dash(const std::optional<double>& v, int decimals) {
  return v ? macro::format_fixed(*v, decimals, true) : std::string("-");
}

// A figure cell: monospace, in the text colour.
GridCell figure(std::string text, std::string tooltip = {}) {
  return {std::move(text), std::nullopt, std::nullopt, std::move(tooltip), FontFamily::Monospace};
}

// The title is itself a format string with one placeholder, filled with the nowcast's change. A
// failed nowcast is replaced by its error text, and both paths include the gap below in the
// returned height, so the caller can stack blocks without knowing which one was painted.
float nowcast_block(MacroPainter& p, float x, float y0, float width,
                    const std::expected<macro::Nowcast, std::string>& n, std::string_view side, std::string_view title,
                    std::string_view id, const MacroPalette& pal) {
  float y = y0;
  if (!n)
    return macro_unavailable_wrapped(p, x, y, width, macro_format("{} nowcast: {}", side, n.error()), pal) + kLineGap;
  p.text(x, y, macro_format(title, n->change), kBodyPt, pal.text, FontFamily::Strong);
  y += macro_line_height(kBodyPt) + kLineGap;  // the table the page's item spacing under its line
  const std::vector<GridRow> rows = regime_component_rows(*n, pal);
  y += macro_grid(p, x, y, id, rows, pal) + kLineGap;
  return y - y0;
}

}  // namespace

// The palette is accepted but ignored, so the marker colour does not follow the theme.
Rgba regime_now_colour(const MacroPalette&) {
  return rgba(144, 238, 144);  // light green in every theme
}

Rgba regime_left_out_colour(const MacroPalette&) {
  return rgba(255, 255, 0);  // yellow in every theme
}

// A mean of 1 % a month gives 0.5 ^ 0.8, about 0.57 of full strength; anything from 2 % up, or
// from -2 % down, is at full strength.
Rgba regime_rank_cell_colour(double mean_excess_pct, const MacroPalette& pal) {
  // |clamp(m x 0.5, -1, 1)| ^ 0.8 is the heat weight of m against a scale of 2 % a month.
  return macro_heat_colour(mean_excess_pct, 2.0, pal);
}

// Paints the three choices left to right and returns the row height, not its width. The index in
// each hit id is the method number the click handler stores, so the order of the names must match
// the method enumeration.
float regime_rank_method_selector(MacroPainter& p, float x, float y, uint8_t method, const MacroPalette&) {
  static constexpr std::string_view kNames[] = {"Rule", "HMM", "K-means"};
  float cx = x;
  for (uint8_t i = 0; i < 3; ++i) {
    // A number above 2 highlights Rule, matching the page's fallback to the quadrant groups.
    const bool on = i == method || (i == 0 && method > 2);
    // Selectable labels stand the row's 8 points apart.
    cx += macro_selectable_label(p, cx, y, kNames[i], on, macro_format("regime:method:{}", uint64_t(i)))[0] + 8;
  }
  return p.button_height;
}

// One column per group and one row per sector, in the order given. The sector list decides the
// rows, so a ticker present only in a group's cells is not shown.
std::vector<GridRow> regime_sector_rank_rows(std::span<const macro::RegimeSectorRanks> groups,
                                             const std::optional<std::string>& label,
                                             std::span<const std::pair<std::string, std::string>> sectors,
                                             const MacroPalette& pal) {
  std::vector<GridRow> rows;
  // Headers in bold, but the current regime's in its colour in the regular weight.
  GridRow head = macro_grid_header({"Sector"});
  for (const macro::RegimeSectorRanks& g : groups) {
    const std::string t = macro_format("{} ({} mo)", g.label, g.months);
    // Compares the full label text, so a differently worded label leaves every column unmarked.
    if (label && *label == g.label)
      head.push_back({macro_format("{} now", t), regime_now_colour(pal)});
    else
      head.push_back({t, std::nullopt, std::nullopt, {}, FontFamily::Strong});
  }
  rows.push_back(std::move(head));
  for (const auto& [ticker, name] : sectors) {
    GridRow row{{macro_format("{} {}", ticker, name)}};
    for (const macro::RegimeSectorRanks& g : groups) {
      // The cell is looked up by ticker, not by position, because groups need not hold the same
      // sectors in the same order; the first match wins.
      const macro::SectorRankCell* cell = nullptr;
      for (const macro::SectorRankCell& c : g.cells)
        if (c.ticker == ticker) {
          cell = &c;
          break;
        }
      // No cell and a cell with zero samples look the same, and leaving here keeps statistics over
      // no months out of the text and the tooltip.
      if (!cell || cell->samples == 0) {
        row.push_back({"-", pal.weak_text});
        continue;
      }
      // The hit rate is a fraction and is scaled by 100 here, so 0.58 reads "58%"; the mean excess
      // is already in percent and is printed as it is. The note about too few months is added only
      // when the rank is absent.
      const std::string tip = macro_format(
          "{}, mean excess return over {} {:+.3f}% per month, t = {:.2f}, beat the benchmark in {:.0f}% of months{}",
          core::count_text(cell->samples, "month"), "SPY", cell->mean_excess_pct, cell->t_stat, cell->hit_rate * 100,
          cell->rank ? std::string() : macro_format("; fewer than {} months, not ranked", kRegimeThinMonths));
      // Rank 1 with a mean of 0.85 reads "#1 +0.85%" on a heat fill, and the text colour is
      // derived from that fill to suit it. Without a rank the same mean reads "thin +0.85%" in
      // weak text with no fill, so it does not look comparable with ranked cells.
      if (cell->rank) {
        const Rgba fill = regime_rank_cell_colour(cell->mean_excess_pct, pal);
        row.push_back({macro_format("#{} {:+.2f}%", *cell->rank, cell->mean_excess_pct), macro_text_on_fill(fill), fill,
                       tip, FontFamily::Monospace});
      } else {
        row.push_back({macro_format("thin {:+.2f}%", cell->mean_excess_pct), pal.weak_text, std::nullopt, tip,
                       FontFamily::Monospace});
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Walks the months from back to front, so the last one stored becomes the top row.
std::vector<GridRow> regime_history_rows(const macro::RegimeRun& run, const MacroPalette& pal) {
  std::vector<GridRow> rows;
  rows.push_back(macro_grid_header({"Month", "Rule", "Growth chg", "Inflation chg", "HMM state", "K-means"}));
  for (auto it = run.recent_months.rbegin(); it != run.recent_months.rend(); ++it) {
    const macro::RegimeMonth& m = *it;
    GridRow row{figure(regime_month_text(regime_before(m.month)))};
    // A month without a quadrant keeps its row: the cell says "n/a" with the reason as its
    // tooltip, and the other columns are filled independently.
    if (const auto* q = std::get_if<macro::RegimeQuadrant>(&m.reading))
      row.push_back({macro::regime_quadrant_text(*q)});
    else
      row.push_back({"n/a", pal.weak_text, std::nullopt, std::get<std::string>(m.reading)});
    row.push_back(figure(signed_or_dash(m.growth_change, 2)));
    row.push_back(figure(signed_or_dash(m.inflation_change, 2)));
    // Guards both the latest-state lookup and the indexing below, which need at least one
    // probability.
    if (m.state_probabilities.empty()) {
      row.push_back({"-", pal.weak_text});
    } else {
      // Probabilities 0.2, 0.7 and 0.1 pick index 1 and read "S2 70%"; the tooltip lists all
      // three, one per line. Each is rounded separately, so the shown percentages need not add up
      // to 100.
      const size_t s = regime_latest_state(m.state_probabilities);
      std::string tip;
      for (size_t i = 0; i < m.state_probabilities.size(); ++i)
        tip += macro_format("{}State {}: {:.0f}%", i ? "\n" : "", uint64_t(i + 1), m.state_probabilities[i] * 100);
      row.push_back(figure(macro_format("S{} {:.0f}%", uint64_t(s + 1), m.state_probabilities[s] * 100), tip));
    }
    // Clusters are stored from 0, so cluster 0 reads "C1", the same numbering as "Cluster 1" in
    // the rank table's label.
    row.push_back(figure(m.cluster ? macro_format("C{}", *m.cluster + 1) : std::string("-")));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Used components come first, then those left out. Cells are placed by position, so their order
// must follow the header's eight columns.
std::vector<GridRow> regime_component_rows(const macro::Nowcast& n, const MacroPalette& pal) {
  std::vector<GridRow> rows;
  rows.push_back(macro_grid_header({"Component", "Change (pp)", "Rate (%)", "Own-vol units", "Contribution (pp)",
                                    "Newest period", "Public from", "Evidence"}));
  for (const macro::NowcastComponent& c : n.components) {
    GridRow row;
    row.push_back({c.label, std::nullopt, std::nullopt, c.method});
    row.push_back(figure(macro::format_fixed(c.change, 3, true)));
    row.push_back(figure(signed_or_dash(c.rate, 2)));
    // By the tooltip's definition, a change of 0.30 pp with a volatility of 0.20 pp is 1.50 units.
    row.push_back(figure(macro::format_fixed(c.units, 2, true),
                         macro_format("The change divided by the standard deviation of this component's changes over "
                                      "the trailing window ({:.3f} pp)",
                                      c.vol)));
    // By the tooltip's formula, 1.5 units with an average volatility of 0.4 pp and three
    // components contribute 0.2 pp.
    row.push_back(figure(macro::format_fixed(c.contribution, 3, true),
                         "Equal-share contribution: own-vol units times the average component volatility, divided by "
                         "the number of components"));
    // The start is inclusive and shown as it is; only the exclusive end moves back. A period from
    // 1 January to midnight on 1 February ends on 31 January.
    row.push_back(figure(
        macro_format("{} to {}", regime_day_text(c.period_start), regime_day_text(regime_before(c.period_end)))));
    row.push_back(figure(regime_day_text(regime_before(c.public_from))));
    row.push_back({c.archived ? "Archived (ALFRED vintage)" : "not archived"});
    rows.push_back(std::move(row));
  }
  // These rows fill only three of the eight columns. The reason appears both as visible text and
  // as the tooltip of the "left out" cell.
  for (const auto& [name, reason] : n.left_out)
    rows.push_back({{name}, {"left out", regime_left_out_colour(pal), std::nullopt, reason}, {reason}});
  return rows;
}

float regime_history_table(MacroPainter& p, float x, float y0, float width, const macro::RegimeRun& run,
                           const MacroPalette& pal) {
  float y = y0;
  const std::vector<GridRow> rows = regime_history_rows(run, pal);
  y += macro_grid(p, x, y, "reg_history", rows, pal) + kLineGap;
  y += macro_weak_text(p, x, y, width, kHistoryNote, pal);
  return y - y0;
}

// Growth, inflation and GDP are handled separately, so one failing still leaves the others on the
// page. The method text comes last with no gap after it, since the caller spaces what follows.
float regime_inputs_section(MacroPainter& p, float x, float y0, float width, const macro::RegimeRun& run,
                            const MacroPalette& pal) {
  float y = y0;
  y += nowcast_block(p, x, y, width, run.current.growth, "growth", "Growth nowcast change {:+.3f} pp", "reg_growth",
                     pal);
  y += nowcast_block(p, x, y, width, run.current.inflation, "inflation", "Inflation nowcast change {:+.3f} pp",
                     "reg_infl", pal);
  // A string here holds the reason there is no GDP figure; otherwise the variant holds the
  // reading.
  if (const auto* why = std::get_if<std::string>(&run.gdp)) {
    y += macro_weak_text(p, x, y, width, macro_format("Real GDP cross-check unavailable: {}", *why), pal) + kLineGap;
  } else {
    const macro::GdpReading& g = std::get<macro::GdpReading>(run.gdp);
    y += macro_weak_text(
             p, x, y, width,
             macro_format("Cross-check, not in the regime: real GDP {:+.1f}% annualised for the quarter ending {} "
                          "(first public in this vintage {}).",
                          g.growth_pct, regime_day_text(regime_before(g.quarter_end)),
                          regime_day_text(regime_before(g.public_from))),
             pal) +
         kLineGap;
  }
  y += macro_weak_text(p, x, y, width, kInputsMethod, pal);
  return y - y0;
}

// The state number is the position in the descriptions plus one, the numbering also used by the
// current label and the history table. With no descriptions the height is 0.
float hmm_state_profiles_list(MacroPainter& p, float x, float y0, float width, const macro::HmmSummary& h,
                              const MacroPalette& pal) {
  float y = y0;
  for (size_t i = 0; i < h.descriptions.size(); ++i)
    y += macro_paint_wrapped(p, x, y, width, macro_format("State {}: {}", uint64_t(i + 1), h.descriptions[i]), kBodyPt,
                             pal.text) +
         kLineGap;  // labels stand the toolkit's spacing down apart
  return y - y0;
}

// One wrapped line per series, each followed by a gap, so the returned height ends with one; no
// series gives 0.
float input_series_list(MacroPainter& p, float x, float y0, float width, const macro::RegimeRun& run,
                        const MacroPalette& pal) {
  float y = y0;
  for (const macro::VintageSeriesSummary& s : run.series_summaries)
    y += macro_paint_wrapped(
             p, x, y, width,
             macro_format("{}: {}, {}, newest public {}", s.series_id, core::count_text(s.rows, "stored revision"),
                          s.all_archived ? "all Archived (ALFRED vintage dates)" : "NOT all archived",
                          regime_day_text(regime_before(s.newest_first_release))),
             kBodyPt, pal.text) +
         kLineGap;
  return y - y0;
}

}  // namespace qx::macro_ui
