/*
 * Turns a finished signals state into plain text cards and computes the few figures that the state
 * does not hold ready. One scenario table is picked first and shared by the header card and the
 * pool cards, so they all describe the same fit. Each pool card then narrows its members twice,
 * first to those with recorded prices and then to those that are also columns of the table, and
 * rescales the weights at each step. The state is only read, and pointers into it and into local
 * rows are used along the way, so it must outlive the call.
 */
#include "macro/signals/view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/signals/stats.hpp"

namespace qx::macro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::string_view kNoPrices = "no recorded prices (run `qx-macro fetch proxies`)";
constexpr std::string_view kMarginBorrow =
    "Unavailable: no broker data. Margin requirement, borrow availability and short-sale cost need the IBKR / AMP "
    "adapters (P4); no estimate is shown.";

// One pool member as the card sees it. The share starts as a fraction of the whole pool and is
// later rescaled to the covered members, so its meaning depends on where in pool_card it is read.
struct MemberRow {
  std::string ticker;
  double share = 0;
  bool covered = false;
  double last_close = kNaN;
  int64_t first_day = 0, last_day = 0;
  std::optional<double> adv;
};

// Adds the header lines that the scenario table gives.
const PoolScenarioPnl* view_table(const SignalsState& s) {
  // The latest table wins over the as-of one. The result points into the state and is null when
  // neither exists, which callers must check.
  if (s.scenario_latest) return &*s.scenario_latest;
  if (s.scenario_asof) return &*s.scenario_asof;
  return nullptr;
}

// Works in passes over the same rows: prices and shares, then exposures, scenario P&L and
// liquidity. A part that lacks its data prints a line saying so instead of being dropped.
ViewCard pool_card(const SignalsState& s, const PoolSpec& pool, const PoolScenarioPnl* table) {
  const PoolsConfig& cfg = s.pools;
  std::vector<MemberRow> rows;
  double total = 0;
  for (const PoolMember& m : pool.members) total += m.weight;
  double coverage = 0;
  bool left_out = false;
  for (const PoolMember& m : pool.members) {
    MemberRow r;
    r.ticker = m.ticker;
    r.share = m.weight / total;
    const auto it = s.prices.series.find(m.ticker);
    if (it != s.prices.series.end() && !it->second.days.empty()) {
      const TickerColumns& c = it->second;
      r.covered = true;
      if (!c.close.empty()) r.last_close = c.close.back();
      r.first_day = c.days.front();
      r.last_day = c.days.back();
      r.adv = average_daily_dollar_volume(c);
      // Coverage adds up the original shares, before the rescaling below changes them.
      coverage += r.share;
    } else {
      left_out = true;
    }
    rows.push_back(std::move(r));
  }
  // Makes the covered shares sum to 1. With weights 2, 1, 1 and the last member unpriced, shares
  // of 0.50 and 0.25 over a coverage of 0.75 become 0.667 and 0.333. With no coverage the shares
  // stay as they are, since later steps skip uncovered rows.
  if (coverage > 0)
    for (MemberRow& r : rows) r.share = r.covered ? r.share / coverage : 0;

  // members in the scenario table and their column
  std::vector<std::pair<const MemberRow*, size_t>> in_table;
  // The part of the covered share that the table knows. Dividing by it below rescales once more,
  // so a priced member without a column does not shrink the pool's figures.
  double a = 0;
  if (table)
    for (const MemberRow& r : rows) {
      if (!r.covered) continue;
      const auto it = std::find(table->tickers.begin(), table->tickers.end(), r.ticker);
      if (it == table->tickers.end()) continue;
      // Holds a pointer into rows, so rows must not grow or be reordered from here on.
      in_table.emplace_back(&r, size_t(it - table->tickers.begin()));
      a += r.share;
    }
  // A positive sum is also what makes the later divisions by it valid.
  const bool has_table = table && a > 0;

  double book_weight = 0;
  if (pool.sector)
    for (const auto& [t, w] : s.signal.book)
      if (t == *pool.sector) book_weight += std::fabs(w);

  ViewCard card;
  card.title = pool.title + " [" + pool.id + "]" +
               (book_weight > 0 ? "  book weight " + format_fixed(book_weight * 100, 2) + "% of equity" : "");
  card.lines.push_back("coverage " + format_fixed(coverage * 100, 0) +
                       "% of the configured weight has recorded prices" +
                       (left_out ? " (missing members are listed below and left out)" : ""));
  if (!pool.note.empty()) card.lines.push_back("note: " + pool.note);
  for (const MemberRow& r : rows) {
    if (!r.covered) {
      card.lines.push_back("  " + pad_right(r.ticker, 5) + " excluded: " + std::string(kNoPrices));
      continue;
    }
    card.lines.push_back("  " + pad_right(r.ticker, 5) + " weight " + pad_left(format_fixed(r.share * 100, 1), 5) +
                         "%  last " + pad_left(format_fixed(r.last_close, 2), 8) + "  bars " +
                         format_day_iso(r.first_day) + " to " + format_day_iso(r.last_day) + "  ADV " +
                         (r.adv ? format_usd_compact(*r.adv) : std::string("n/a (volume not recorded)")));
  }

  if (has_table) {
    card.lines.emplace_back("aggregated betas (weighted, log return per factor unit; member |t| min..max):");
    for (size_t k = 0; k < table->factors.size(); ++k) {
      // The minimum starts at infinity so that the first usable |t| replaces it; NaN values are
      // kept out of both bounds.
      double beta = 0, t_min = std::numeric_limits<double>::infinity(), t_max = 0;
      std::string unit;
      for (const auto& [r, j] : in_table) {
        const auto f = table->fits.find(r->ticker);
        if (f == table->fits.end() || k >= f->second.exposures.size()) continue;
        const FactorExposureRow& e = f->second.exposures[k];
        beta += r->share / a * e.beta;
        const double t = std::fabs(e.t_stat);
        if (!std::isnan(t)) t_min = std::min(t_min, t), t_max = std::max(t_max, t);
        unit = e.unit;
      }
      card.lines.push_back("  " + pad_right(table->factors[k], 12) + " " + format_fixed(beta, 5, true) + " per " +
                           pad_right(unit, 18) + " |t| " + format_fixed(t_min, 1) + ".." + format_fixed(t_max, 1));
    }
  } else {
    card.lines.emplace_back("exposures: none (no member has a factor fit at this information set)");
  }

  if (has_table && !table->scenarios.empty()) {
    card.lines.emplace_back(
        "scenario P&L of the pool, % (HYPOTHETICAL, partial effect; band low = members summed at their -2 sd edge):");
    for (size_t i = 0; i < table->scenarios.size(); ++i) {
      double pnl = 0, low = 0;
      for (const auto& [r, j] : in_table) {
        pnl += r->share / a * table->pnl_mid_pct[i][j];
        // One non-finite member edge makes the whole sum non-finite, and the finiteness test below
        // then prints "n/a" instead of a band.
        low += r->share / a * table->pnl_low_pct[i][j];
      }
      card.lines.push_back("  " + pad_right(table->scenarios[i].first, 22) + " " +
                           pad_left(format_fixed(pnl, 2, true), 7) + "%   band low " +
                           (std::isfinite(low) ? pad_left(format_fixed(low, 2, true), 7) + "%"
                                               : std::string("n/a (a member is beyond its fit window: no band)")));
    }
  } else {
    card.lines.emplace_back("scenario P&L: none");
  }

  std::optional<double> capacity;
  bool all_adv = true, any_share = false;
  for (const MemberRow& r : rows) {
    // A member with no share never has to be traded, so it cannot limit the pool, and skipping it
    // avoids a division by zero.
    if (!r.covered || !(r.share > 0)) continue;
    any_share = true;
    if (!r.adv) {
      all_adv = false;
      break;
    }
    // The card only reports the file's figures: any participation is used as written.
    const double c = *r.adv * (cfg.participation_pct / 100) / r.share;
    capacity = capacity ? std::min(*capacity, c) : c;
  }
  // Drops a minimum taken over only some of the members, because the one without volume might be
  // the tightest.
  if (!all_adv || !any_share) capacity.reset();
  // The position at the pool cap is the one the signal can take: it reads the cap as a
  // sizing setting, so a negative cap holds nothing rather than a negative amount.
  const double position = book_weight > 0 ? book_weight : sizing_setting(cfg.max_pool_weight_pct) / 100;
  const double notional = position * cfg.equity_usd;
  if (capacity) {
    card.lines.push_back("liquidity: pool notional that trades in one day at " +
                         format_fixed(cfg.participation_pct, 0) + "% of ADV: " + format_usd_compact(*capacity) + ". " +
                         (book_weight > 0 ? "Book position" : "At the pool cap") + " " + format_usd_compact(notional) +
                         " uses " + format_fixed(notional / *capacity * 100, 3) + "% of that one-day capacity");
  } else {
    card.lines.emplace_back("liquidity: Unavailable (a member lacks recorded volume)");
  }
  card.lines.push_back("margin / borrow: " + std::string(kMarginBorrow));
  card.lines.push_back("instruments (text only): ETF " + pool.menu.etf + " | stocks " + pool.menu.stocks +
                       " | future " + pool.menu.future + " | option " + pool.menu.option);
  return card;
}

}  // namespace

std::string format_usd_compact(double usd) {
  if (!std::isfinite(usd)) return "n/a";
  // The scale is chosen by magnitude, so negative amounts get the same units as positive ones.
  const double a = std::fabs(usd);
  if (a >= 1e9) return "$" + format_fixed(usd / 1e9, 2) + "B";
  if (a >= 1e6) return "$" + format_fixed(usd / 1e6, 1) + "M";
  return "$" + format_fixed(usd, 0);
}

// Uses a median so that a single day of extreme volume does not inflate the capacity built on it.
std::optional<double> average_daily_dollar_volume(const TickerColumns& cols) {
  const size_t n = std::min(cols.close.size(), cols.volume.size());
  std::vector<double> kept;
  // The test keeps the unsigned subtraction from wrapping on short histories. With 25 bars the
  // window is indices 5 to 24.
  for (size_t i = n > 20 ? n - 20 : 0; i < n; ++i) {
    const double v = cols.close[i] * cols.volume[i];
    // A bad or zero day is dropped and not replaced by an older one, so fewer than 20 values may
    // remain.
    if (std::isfinite(v) && v > 0) kept.push_back(v);
  }
  if (kept.size() < 10) return std::nullopt;
  std::sort(kept.begin(), kept.end());
  // With 20 values kept this is index 10, the 11th smallest.
  return kept[kept.size() / 2];
}

std::vector<ViewCard> pools_view_text(const SignalsState& s) {
  const PoolsConfig& cfg = s.pools;
  const PoolScenarioPnl* table = view_table(s);
  std::vector<ViewCard> cards;
  ViewCard head;
  head.title = "POOLS: how to read this";
  head.lines.push_back("Information set: " + std::string(price_basis_text(s.prices.basis)));
  const int64_t last = s.panel.calendar.empty() ? 0 : s.panel.calendar.back();
  head.lines.push_back("Last bar " + format_day_iso(last) + ". Pools and assumptions come from " + cfg.source + ".");
  head.lines.push_back("ASSUMPTIONS (editable in the file): equity " + format_usd_compact(cfg.equity_usd) +
                       " | pool cap " + format_fixed(cfg.max_pool_weight_pct, 0) + "% of equity | scenario loss cap " +
                       format_fixed(cfg.scenario_loss_cap_pct, 1) + "% | participation " +
                       format_fixed(cfg.participation_pct, 0) + "% of ADV");
  head.lines.push_back("Scenario betas: " + (table ? table->basis_note + " | factors " + join_texts(table->factors)
                                                   : "UNAVAILABLE (" + s.scenario_error.value_or("") + ")"));
  head.lines.push_back("Margin and borrow: " + std::string(kMarginBorrow));
  if (table) {
    // Only scenarios with a nonzero range code get a flag line; the skipped ones follow with their
    // reasons.
    for (size_t i = 0; i < table->scenarios.size(); ++i)
      if (table->range_code[i] != 0)
        head.lines.push_back("range flag: " + table->scenarios[i].first + " is " + table->range_verdict[i] +
                             " (band untrustworthy; sizing uses 2x the central loss)");
    for (const auto& [name, reason] : table->skipped) head.lines.push_back("not shown: " + name + ": " + reason);
  }
  for (const std::string& n : s.prices.notes) head.lines.push_back("data fault: " + n);
  cards.push_back(std::move(head));
  for (const PoolSpec& p : cfg.pools) cards.push_back(pool_card(s, p, table));
  return cards;
}

}  // namespace qx::macro
