/*
 * Turns the signals state and, when there is one, the backtest result into titled sections of
 * plain text lines; nothing is computed here beyond unit scaling, signs and wording. The sections
 * come in a fixed order: the verdict, how to read the signals, one per signal row, then the
 * variant table and the IC table. The optional suite decides how much appears: without it the
 * reading guide and signal sections are still built, but the two closing tables are left out.
 * Every performance line goes through variant_stats_line, so a variant reads the same in a
 * signal's card and in the full table.
 */
#include "macro/backtest/card.hpp"

#include <cmath>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"

namespace qx::macro {

namespace {

std::string fixed(double v, int d, bool plus = false) {
  return format_fixed(v, d, plus);
}
// Shows the sign by default, unlike fixed, because its caller prints z-scores. NaN and infinities
// become "n/a" and never reach the formatter.
std::string or_na(double v, int d, bool plus = true) {
  return std::isfinite(v) ? fixed(v, d, plus) : "n/a";
}
std::string pct_or_na(double v) {
  return std::isfinite(v) ? fixed(v, 1, true) + "%" : "n/a";
}

}  // namespace

// The name is padded to 48 characters so that rows line up when several are listed. Return,
// volatility and drawdown are fractions scaled here, and the drawdown's sign is flipped: a stored
// 0.23 prints as "-23.0%". Those three fall back to "n/a" when not finite; the other numbers go
// straight to the formatter.
std::string variant_stats_line(const VariantStats& v) {
  return pad_right(v.run.spec.name, 48) + " Sharpe " + fixed(v.sharpe, 2, true) + " [" + fixed(v.lo_low, 2, true) +
         ", " + fixed(v.lo_high, 2, true) + "] boot [" + fixed(v.boot_low, 2, true) + ", " +
         fixed(v.boot_high, 2, true) + "]  ret " + pct_or_na(v.cagr * 100) + "  vol " + pct_or_na(v.vol * 100) +
         "  maxDD " + pct_or_na(v.max_drawdown * -100) + "  turn " + fixed(v.turnover_per_year, 1) + "x/yr  cost " +
         fixed(v.cost_bp_per_year, 0) + "+" + fixed(v.borrow_bp_per_year, 0) + "bp/yr  DSR " + fixed(v.dsr, 2);
}

std::vector<CardSection> backtest_card_text(const SignalsState& st, const std::optional<SuiteResult>& suite,
                                            const std::optional<std::string>& error) {
  std::vector<CardSection> out;
  const RotationSignal& sig = st.signal;
  const PoolsConfig& cfg = st.pools;
  // A suite wins over an error if both are given. With neither, no verdict section is written and
  // the reading guide becomes the first section.
  if (suite) {
    const SuiteResult& s = *suite;
    out.push_back({"VERDICT: does the rotation signal have an edge?",
                   {s.verdict_text,
                    core::count_text(s.trials, "configuration") + " " + core::count_noun(s.trials, "is", "are") +
                        " on the trial ledger (the variants below plus every earlier run and design "
                        "choice); deflation and the verdict count all of them (cross-trial sd of monthly Sharpe " +
                        fixed(s.sr_dispersion, 3) + "). Effective independent trials " + fixed(s.effective_trials, 1) +
                        " (mean variant correlation " + fixed(s.mean_pair_corr, 2, true) +
                        "); primary DSR at that count " + fixed(s.primary_dsr_effective, 2) + ". " + s.ledger_note,
                    "active return of the long-only walk-forward book over the equal-weight sectors: IR " +
                        fixed(s.active_ir, 2, true) + ", t " + fixed(s.active_t, 2, true) + ", " +
                        core::count_text(s.active_months, "month")}});
  } else if (error) {
    out.push_back({"VERDICT: unavailable", {"backtest could not run: " + *error}});
  }

  // Built whether or not a backtest exists, since these lines come from the signals state; the
  // unpriced-exit line further down is the one that needs the suite.
  CardSection how{"SIGNALS: how to read this", {}};
  how.lines.push_back("Decision " + format_day_iso(sig.decision_day) + " (" +
                      (sig.incomplete_month ? "MID-MONTH read, the month has not ended" : "month-end") +
                      "). Score: " + sig.method + ". Price basis: " + st.panel.basis_text + ".");
  // The weights exist only once the walk-forward model has been fitted. The four entries are
  // paired with kFeatureNames by position, so both must keep the same feature order.
  if (sig.beta) {
    std::string w;
    for (size_t k = 0; k < 4; ++k)
      w += (k ? ", " : "") + std::string(kFeatureNames[k]) + " " + fixed((*sig.beta)[k], 3, true);
    how.lines.push_back("walk-forward weights (ridge, " + core::count_text(sig.train_months, "resolved month") + " / " +
                        core::count_text(sig.train_rows, "row") + "): " + w);
  } else {
    how.lines.emplace_back("walk-forward weights: not fitted yet");
  }
  how.lines.push_back("evidence behind today's conviction (months resolved by the decision): IC mean " +
                      fixed(sig.ic.mean, 4, true) + ", t " + fixed(sig.ic.t, 2, true) + ", n " +
                      std::to_string(sig.ic.months) +
                      ". Live conviction is zero unless the backtest verdict is EDGE and t is above the "
                      "multiple-testing floor.");
  how.lines.push_back("regime labels at decision dates: " + std::to_string(st.labelled_months) + " of " +
                      core::count_text(st.month_count, "month"));
  // Both tests are needed: the scale says that the cap bites, and the scenario name is
  // dereferenced in the message. A loss is held as a negative percentage and negated for the text,
  // so -7.5 reads "would lose 7.50% of equity".
  if (sig.scale < 1 && sig.worst_scenario)
    how.lines.push_back("SCENARIO CAP BINDING: " + *sig.worst_scenario + " would lose " + fixed(-sig.worst_pnl_pct, 2) +
                        "% of equity; every weight scaled x" + fixed(sig.scale, 2) + ".");
  else
    how.lines.push_back("scenario cap (" + fixed(sizing_setting(cfg.scenario_loss_cap_pct), 1) +
                        "% of equity) not binding for the sized book");
  for (const std::string& n : sig.notes) how.lines.push_back("note: " + n);
  for (const std::string& n : st.prices.notes) how.lines.push_back("data fault: " + n);
  // The suite test must come first, as it guards the dereference. The index is checked by at(),
  // which throws when it is out of range, so the plain subscript on the next line can reuse it.
  if (suite && suite->variants.at(suite->primary_index).run.unpriced_exits > 0) {
    const uint64_t n = suite->variants[suite->primary_index].run.unpriced_exits;
    how.lines.push_back("backtest: " + core::count_text(n, "held position", "held position(s)") +
                        " had no exit price and " + core::count_noun(n, "was", "were") +
                        " closed at the last recorded close (delisted or missing data)");
  }
  // The section is moved out, so any line meant for it has to be added above this point.
  out.push_back(std::move(how));

  for (const SignalRow& r : sig.rows) {
    // The side is worded as a tilt against SPY. The same short_side flag later picks which leg of
    // the sector statistics is quoted, so the wording and the numbers agree.
    const std::string tilt = r.short_side ? "Underweight" : "Overweight";
    CardSection c{r.ticker + " " + r.sector + "  " + tilt, {}};
    c.lines.push_back(tilt + " vs SPY | rank " + std::to_string(r.rank) + " of " + std::to_string(r.ranked) +
                      " | score z " + fixed(r.z, 2, true) + " | conviction " + fixed(r.strength, 2) + " (" +
                      r.conviction + ")");
    std::string f;
    // A signal can have a feature without a finite z-score; it shows as "n/a" and keeps its place
    // in the list.
    for (size_t k = 0; k < 4; ++k) f += (k ? ", " : "") + std::string(kFeatureNames[k]) + " " + or_na(r.features[k], 2);
    c.lines.push_back("features z: " + f);
    c.lines.push_back("horizon: " + r.horizon);
    // Weights are signed fractions of equity: 0.05 prints as "+5.00%" and a short as a negative
    // figure. The live weight and the full-conviction research weight are printed side by side
    // because they can differ.
    c.lines.push_back("size: LIVE " + fixed(r.weight * 100, 2, true) +
                      "% of equity (research size at full conviction " + fixed(r.raw_weight * 100, 2, true) +
                      "%); vol " + fixed(r.vol_pct, 1) + "%/yr; risk budget " +
                      fixed(sizing_setting(cfg.risk_per_signal_pct), 2) + "% of equity per signal");
    for (const std::string& n : r.notes) c.lines.push_back("size note: " + n);
    c.lines.push_back("menu (TEXT, not an order): ETF " + r.menu.etf);
    c.lines.push_back("   stock basket: " + r.menu.stocks);
    c.lines.push_back("   future: " + r.menu.future);
    c.lines.push_back("   option structure: " + r.menu.option);
    // The suite's figures are repeated under each signal, so a section can be read without the
    // others. Only the sector leg line depends on the row's ticker.
    if (suite) {
      const SuiteResult& s = *suite;
      const VariantStats& p = s.variants.at(s.primary_index);
      c.lines.push_back("BACKTEST CARD (out-of-sample " + format_day_iso(s.start_label) + " to " +
                        format_day_iso(s.last_resolved_label) + ", " + core::count_text(p.months, "month") +
                        ", walk-forward)");
      c.lines.push_back(s.verdict_text);
      // The text calls the last row the walk-forward score, so the code that fills ic_rows has to
      // keep that score at the end. The emptiness test guards back().
      if (!s.ic_rows.empty()) {
        const IcRow& ic = s.ic_rows.back();
        c.lines.push_back("monthly Spearman IC of the walk-forward score: mean " + fixed(ic.mean, 4, true) + ", t " +
                          fixed(ic.t, 2, true) + ", n " + core::count_text(ic.n, "month") + ", hit " +
                          fixed(ic.hit * 100, 0) + "%, median " + format_shortest(ic.median_names) + " names");
      }
      c.lines.push_back(variant_stats_line(p));
      c.lines.push_back("benchmark: " + variant_stats_line(s.spy));
      c.lines.push_back("benchmark: " + variant_stats_line(s.equal_weight));
      // Finds this ticker's row and stops at the first match; a ticker with no row simply gets no
      // line.
      for (const SectorLegRow& leg : s.sector_rows) {
        if (leg.ticker != r.ticker) continue;
        const bool top = !r.short_side;
        const uint64_t n = top ? leg.top_n : leg.bottom_n;
        // The leg means are printed unscaled as percent per month, while the hit rate is a
        // fraction times 100. A leg seen in 23 months gets the "thin" remark, one seen in 24 does
        // not.
        c.lines.push_back(r.ticker + " " + (top ? "in the top-k" : "in the bottom-k") + ": " +
                          core::count_text(n, "month") + ", mean forward excess vs SPY " +
                          fixed(top ? leg.top_mean : leg.bottom_mean, 2, true) + "%/month, t " +
                          fixed(top ? leg.top_t : leg.bottom_t, 2, true) + ", beat SPY " +
                          fixed((top ? leg.top_hit : leg.bottom_hit) * 100, 0) + "% of those months" +
                          (n < 24 ? "  (thin: fewer than 24 months)" : ""));
        break;
      }
      c.lines.push_back("costs assumed: " + fixed(cfg.cost_bp, 1) + " bp per side on traded notional, " +
                        fixed(cfg.borrow_bp_annual, 0) +
                        " bp/yr borrow on shorts (ASSUMPTIONS in pools.cfg); price basis: " + st.panel.basis_text);
    } else {
      c.lines.emplace_back("BACKTEST CARD: unavailable (see the verdict block)");
    }
    out.push_back(std::move(c));
  }

  // These tables cover the whole suite, not one signal, so they are added once after the signal
  // sections.
  if (suite) {
    const SuiteResult& s = *suite;
    CardSection all{"BACKTEST: all variants and benchmarks",
                    {"Every variant tried (same window, same fills, same costs). Sharpe has NO risk-free deduction; "
                     "[a,b] Lo 95% interval, boot = circular block bootstrap; DSR = deflated Sharpe."}};
    for (const VariantStats& v : s.variants) all.lines.push_back(variant_stats_line(v));
    // The benchmarks use the variants' formatter, which keeps their columns aligned with the rows
    // above.
    all.lines.push_back(variant_stats_line(s.spy));
    all.lines.push_back(variant_stats_line(s.equal_weight));
    out.push_back(std::move(all));
    CardSection ic{
        "IC: monthly rank correlation",
        {"Monthly Spearman IC vs next-month excess return (fill at next close), months resolved, per score:"}};
    // Name and month count are padded to fixed widths so the columns line up. The label dates show
    // the span of each score, which may differ between rows.
    for (const IcRow& r : s.ic_rows)
      ic.lines.push_back(pad_right(r.name, 26) + " n " + pad_left(std::to_string(r.n), 4) + "  mean IC " +
                         fixed(r.mean, 4, true) + "  sd " + fixed(r.sd, 3) + "  t " + fixed(r.t, 2, true) + "  hit " +
                         fixed(r.hit * 100, 0) + "%  names " + format_shortest(r.median_names) + "  " +
                         format_day_iso(r.first_label) + " to " + format_day_iso(r.last_label));
    // The number of scores is taken from the rows just listed, so the warning about chance results
    // stays in step with the table.
    ic.lines.push_back("t uses non-overlapping months; " + std::to_string(s.ic_rows.size()) +
                       " scores are listed, so a single |t| near 2 is expected by chance.");
    out.push_back(std::move(ic));
  }
  return out;
}

}  // namespace qx::macro
