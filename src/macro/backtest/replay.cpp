/*
 * Rebuilds the signals, the regime reading and the scenario tables for one past day and renders
 * them as text sections. The day becomes a nanosecond cutoff that goes to the signal build, the
 * yahoo load and the regime engine. The signal build comes first because its price calendar
 * supplies the latest bar for the look-ahead line and its result feeds both the sector and the
 * scenario sections. A failed build or load ends the run with its error text in place of the
 * sections, and the elapsed time is filled in either way.
 */
#include "macro/backtest/replay.hpp"

#include <chrono>
#include <cmath>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/exposure/panel.hpp"
#include "macro/lake/load.hpp"
#include "macro/regime/engine.hpp"
#include "macro/signals/stats.hpp"

namespace qx::macro {

namespace {

std::string signed_or_na(double v) {
  // A missing value shows as text, so it cannot be mistaken for a z-score of zero.
  return std::isfinite(v) ? format_fixed(v, 2, true) : "n/a";
}

// The factors, hmm and kmeans members each hold either a result or the text saying why there is
// none. Each is tested on its own, so one failed model leaves its UNAVAILABLE line and the others
// still print.
CardSection regime_section(const RegimeRun& run) {
  CardSection s{"REPLAY: regime", {}};
  s.lines.push_back("evidence: " + run.availability_note);
  if (const auto* pair = std::get_if<FactorPair>(&run.factors))
    s.lines.push_back("four-quadrant reading: " + std::string(regime_quadrant_text(pair->quadrant)));
  else
    s.lines.push_back("four-quadrant reading UNAVAILABLE: " + std::get<std::string>(run.factors));
  const auto& g = run.current.growth;
  const auto& i = run.current.inflation;
  // The changes are printed only when both nowcasts exist. If one failed, the line says ok for the
  // good side and gives the error for the other.
  if (!g || !i)
    s.lines.push_back("nowcast inputs: growth " + (g ? std::string("ok") : g.error()) + "; inflation " +
                      (i ? std::string("ok") : i.error()));
  else
    s.lines.push_back("growth change " + format_fixed(g->change, 2, true) + " pp (" +
                      core::count_text(g->components.size(), "component") + "), inflation change " +
                      format_fixed(i->change, 2, true) + " pp (" + core::count_text(i->components.size(), "component") +
                      ")");
  if (const auto* h = std::get_if<HmmSummary>(&run.hmm)) {
    std::string state;
    if (!h->probabilities_now.empty()) {
      // The state index comes from the probabilities, which may outnumber the descriptions, so k
      // is checked again before a description is read.
      const size_t k = regime_state_index(h->probabilities_now);
      state = "most likely state " + std::to_string(k) + " (" + format_fixed(h->probabilities_now[k] * 100, 0) +
              "%): " + (k < h->descriptions.size() ? h->descriptions[k] : std::string());
    }
    s.lines.push_back("HMM (" + core::count_text(h->fit.states, "state") + ", fitted on " +
                      core::count_text(h->rows, "month") + " to the cutoff): " + state);
  } else {
    s.lines.push_back("HMM UNAVAILABLE: " + std::get<std::string>(run.hmm));
  }
  if (const auto* k = std::get_if<KMeansSummary>(&run.kmeans))
    s.lines.push_back("k-means cluster " + std::to_string(k->nearest) + ": " +
                      (k->nearest < k->descriptions.size() ? k->descriptions[k->nearest] : std::string()));
  else
    s.lines.push_back("k-means UNAVAILABLE: " + std::get<std::string>(run.kmeans));
  // Rank tables are matched to the current quadrant by label text, so the labels must equal what
  // regime_quadrant_text returns. Without a quadrant, or without a matching label, no ranks are
  // printed.
  if (const auto* pair = std::get_if<FactorPair>(&run.factors)) {
    const std::string name = regime_quadrant_text(pair->quadrant);
    for (const RegimeSectorRanks& r : run.ranks_by_quadrant) {
      if (r.label != name) continue;
      s.lines.push_back("expected sector ranks in " + name + " (LATEST VINTAGE adjusted closes, " +
                        core::count_text(r.months, "month") +
                        " up to the cutoff, description of the past not a forecast):");
      size_t shown = 0;
      for (const SectorRankCell& c : r.cells) {
        // Cells are taken in the order they are stored, with no sorting here. Unranked cells are
        // passed over without using up one of the three places.
        if (!c.rank || shown == 3) continue;
        ++shown;
        s.lines.push_back("  top " + std::to_string(*c.rank) + " " + pad_right(c.name, 24) + " mean excess " +
                          format_fixed(c.mean_excess_pct, 2, true) + "%/month  t " + format_fixed(c.t_stat, 2, true) +
                          "  n " + std::to_string(c.samples));
      }
      break;
    }
  }
  return s;
}

// Shows the last month of the panel. Composites run parallel to the panel months, so the section
// stops early if there are fewer composites than months.
CardSection sectors_section(const SignalsState& st) {
  CardSection s{"REPLAY: sectors", {}};
  const RotationSignal& sig = st.signal;
  if (st.panel.months.empty() || st.composites.size() < st.panel.months.size()) {
    s.lines.emplace_back("no decision month at this date");
    return s;
  }
  const RotationMonth& d = st.panel.months.back();
  // Indexed by the month count, not by back(), because the check above lets the composites be
  // longer than the months.
  const CompositeMonth& c = st.composites[st.panel.months.size() - 1];
  s.lines.push_back("decision day " + format_day_iso(d.day) + " | score " + sig.method + " | resolved-month IC t " +
                    format_fixed(sig.ic.t, 2, true) + " (n " + std::to_string(sig.ic.months) + ")" +
                    (sig.incomplete_month ? " | the month is not over: a mid-month read" : ""));
  s.lines.push_back(join_texts(
      std::vector<std::string>{pad_right("sector", 6), " ", pad_left("mom_12_1", 9), " ", pad_left("rev_1", 9), " ",
                               pad_left("rs_3m", 9), " ", pad_left("regime_rank", 11), " ", pad_left("score z", 8)},
      ""));
  // A month without a fitted beta has no walk-forward scores to show, so the equal-weight scores
  // stand in. The chosen scores are standardised again to share the scale of the feature columns.
  const std::vector<double> z = zscore_min_count(c.beta ? c.scores : c.ew_scores, st.panel.config.min_z_count);
  for (size_t t = 0; t < SECTORS.size(); ++t) {
    // The z rows and the scores follow the order of SECTORS. The table ends at the shorter of the
    // two.
    if (t >= d.z.size() || t >= z.size()) break;
    s.lines.push_back(join_texts(
        std::vector<std::string>{pad_right(std::string(SECTORS[t].ticker), 6), " ",
                                 pad_left(signed_or_na(d.z[t][0]), 9), " ", pad_left(signed_or_na(d.z[t][1]), 9), " ",
                                 pad_left(signed_or_na(d.z[t][2]), 9), " ", pad_left(signed_or_na(d.z[t][3]), 11), " ",
                                 pad_left(signed_or_na(z[t]), 8)},
        ""));
  }
  s.lines.emplace_back(
      "feature columns are cross-sectional z-scores; n/a = no data on that date (XLC starts 2018, XLRE 2015, regime "
      "rank needs 12 same-regime months).");
  for (const SignalRow& r : sig.rows)
    s.lines.push_back("signal " + std::string(r.short_side ? "Underweight" : "Overweight") + " " + r.ticker +
                      " (conviction " + format_fixed(r.strength, 2) + ", " + r.conviction + ")");
  return s;
}

// Prints one row per sector and one column per scenario. Rows follow the SECTORS order, not the
// table's own, so both scenario blocks list sectors alike, and a sector absent from the table is
// left out.
void scenario_block(CardSection& s, const std::string& label, const std::optional<PoolScenarioPnl>& t) {
  if (!t) {
    s.lines.push_back(label + ": unavailable");
    return;
  }
  s.lines.push_back(label + ": " + t->basis_note + " (HYPOTHETICAL, partial effect)");
  std::string head = pad_right("sector", 6);
  for (const auto& [id, text] : t->scenarios) head += " " + pad_left(id, 14);
  s.lines.push_back(head);
  for (const SectorFund& f : SECTORS) {
    const auto it = std::find(t->tickers.begin(), t->tickers.end(), f.ticker);
    if (it == t->tickers.end()) continue;
    const size_t j = size_t(it - t->tickers.begin());
    std::string line = pad_right(std::string(f.ticker), 6);
    // The P&L is indexed by scenario first and ticker second. Thirteen characters plus the percent
    // sign match the 14-wide headings.
    for (size_t u = 0; u < t->scenarios.size(); ++u)
      line += " " + pad_left(format_fixed(t->pnl_mid_pct[u][j], 2), 13) + "%";
    s.lines.push_back(line);
  }
}

}  // namespace

CardSection replay_knowable_section(int64_t day, int64_t bar, std::span<const std::string> faults) {
  CardSection know{"REPLAY: what was knowable", {}};
  know.lines.push_back("REPLAY AS OF " + format_day_iso(day) + " (Available information set).");
  know.lines.push_back("Look-ahead guard: latest price bar used " + format_day_iso(bar) + " <= " + format_day_iso(day) +
                       ": " + (day < bar ? "VIOLATION" : "OK") + ".");
  know.lines.emplace_back(
      "Closes are public at the close; ALFRED vintages are read as they stood then; the walk-forward weights use only "
      "months already resolved on that date.");
  know.lines.emplace_back(
      "Lines marked LATEST VINTAGE use adjusted closes or FRED market series as revised since: revision-biased.");
  // A gap of exactly 7 days, such as a week of closed markets, stays silent; 8 days brings the
  // note. Since bar is below day here, the difference is positive and can be cast to unsigned.
  if (bar < day - 7)
    know.lines.push_back("NOTE: the last recorded bar is " + core::count_text(uint64_t(day - bar), "day") +
                         " before the requested date.");
  for (const std::string& n : faults) know.lines.push_back("data fault: " + n);
  return know;
}

int64_t replay_cutoff(int64_t day) {
  // Day 1 gives 172,799,999,999,999, one nanosecond before day 2 begins, so a row stamped at any
  // time on the day itself is still within the cutoff.
  return day * kNsPerDay + (kNsPerDay - 1);
}

TimedCard macro_replay_as_of(const std::string& lake_root, int64_t day) {
  const auto start = std::chrono::steady_clock::now();
  TimedCard out;
  // Every return path goes through this, so a failed replay reports its time too. The clock is
  // steady, which keeps the difference free of changes to the system time.
  const auto finish = [&](TimedCard& c) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    c.elapsed_ms = ns.count() > 0 ? double(ns.count()) / 1e6 : 0;
    return c;
  };
  const int64_t cutoff = replay_cutoff(day);
  auto st = signals_build(lake_root, cutoff);
  if (!st) {
    out.result = st.error();
    return finish(out);
  }
  const int64_t bar = st->panel.calendar.empty() ? 0 : st->panel.calendar.back();
  std::vector<CardSection> sections;
  sections.push_back(replay_knowable_section(day, bar, st->prices.notes));

  // This load takes no cutoff, unlike the yahoo one below. The regime engine gets the cutoff in
  // its inputs next to these rows.
  auto alfred = lake_load_source_named(MacroLake{lake_root, 0}, "alfred");
  if (!alfred) {
    out.result = alfred.error();
    return finish(out);
  }
  auto yahoo = lake_load_source(MacroLake{lake_root, 0}, "yahoo", cutoff, 2);
  if (!yahoo) {
    out.result = yahoo.error();
    return finish(out);
  }
  RegimeInputs in;
  in.vintage_rows = alfred->rows;
  in.price_rows = yahoo->rows;
  in.sectors = regime_sectors_long_names();
  in.benchmark = std::string(kBenchmarkTicker);
  in.cutoff = cutoff;
  sections.push_back(regime_section(regime_engine_run(in)));
  sections.push_back(sectors_section(*st));
  CardSection risk{"REPLAY: scenario risk by sector", {}};
  // The two tables are kept as separate blocks because they rest on different information: the
  // first is the as-of table, the second uses revised data and says so in its label.
  scenario_block(risk, "AVAILABLE (VIX factor only)", st->scenario_asof);
  scenario_block(risk, "LATEST VINTAGE (all factors, revision-biased)", st->scenario_latest);
  sections.push_back(std::move(risk));
  out.result = std::move(sections);
  return finish(out);
}

}  // namespace qx::macro
