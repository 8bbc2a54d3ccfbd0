/*
 * Simulates monthly-rebalanced books of sector funds, marking them to the close each calendar day
 * and recording daily and monthly returns, turnover and costs. Variants and benchmarks share one
 * loop, run_book, and differ only in the callback that gives the target weights for a month.
 * Target books are built from scores by ranked_book, and an optional evidence gate can replace a
 * month's book with cash. Prices are looked up per ticker, and a close that is too old counts as
 * missing. The panel holds bare pointers into the signals state, which must outlive each run.
 */
#include "macro/backtest/engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "macro/core/numbers.hpp"
#include "macro/signals/stats.hpp"

namespace qx::macro {

namespace {

// The limit is inclusive and measured in day numbers, not calendar entries: a close from day 100
// is usable through day 105 and missing on day 106.
constexpr int64_t kMaxCloseAge = 5;

const RotationMonth& month_at(const BacktestPanel& p, size_t m) {
  return p.panel->months[m];
}

// Converts a position in the panel's calendar to a day number. Entry, exit and close indexes are
// positions, while price columns are searched by day number, so the two must not be mixed.
int64_t day_at(const BacktestPanel& p, uint64_t index) {
  return p.panel->calendar[index];
}

const std::string& ticker_of(const BacktestPanel& p, int sector) {
  // Static because the function returns a reference, which must stay valid after the call.
  static const std::string spy(kBenchmarkTicker);
  return sector < 0 ? spy : p.panel->tickers[size_t(sector)];
}

using Book = std::vector<BookPosition>;

// Gives null for a ticker without prices; close_in and Cursor both accept that and report no
// close.
const TickerColumns* columns_of(const BacktestPanel& p, const std::string& ticker) {
  const auto it = p.prices->find(ticker);
  return it == p.prices->end() ? nullptr : &it->second;
}

// The close at most 5 days old at `day` in one ticker's columns.
bool close_in(const TickerColumns* c, int64_t day, double& close) {
  if (!c) return false;
  // The binary search needs days in ascending order and close parallel to it. With days 10, 12, 15
  // and day 13, n is 2 and the close of day 12 is used, aged 1. The output is written only on
  // success.
  const size_t n = size_t(std::upper_bound(c->days.begin(), c->days.end(), day) - c->days.begin());
  if (n == 0 || day - c->days[n - 1] > kMaxCloseAge) return false;
  close = c->close[n - 1];
  return true;
}

// One ticker's close as of a day that only moves forward: usable when at most 5 days old.
struct Cursor {
  const TickerColumns* c = nullptr;
  size_t n = 0;  // entries at or before the day
  bool ok = false;
  double close = 0;
  static Cursor at(const TickerColumns* c, int64_t day) {
    Cursor k{c, 0, false, 0};
    if (c) k.n = size_t(std::upper_bound(c->days.begin(), c->days.end(), day) - c->days.begin());
    k.settle(day);
    return k;
  }
  // The day must not go backwards, because n only grows. Over a month this steps through the
  // columns once instead of searching again each day.
  void advance(int64_t day) {
    if (!c) return;
    while (n < c->days.size() && c->days[n] <= day) ++n;
    settle(day);
  }
  void settle(int64_t day) {
    ok = c && n > 0 && day - c->days[n - 1] <= kMaxCloseAge;
    // When the close is too old the previous value stays in place, so ok must be checked before
    // close is used.
    if (ok) close = c->close[n - 1];
  }
};

// Asks target_of for a month's weights once per rebalance, in month order. Weights are fractions
// of current equity, and whatever they leave uninvested earns nothing.
template <class TargetFn>
BookRun run_book(const BacktestPanel& p, VariantSpec spec, size_t start, TargetFn target_of) {
  BookRun run;
  run.spec = std::move(spec);
  const auto& months = p.panel->months;
  // Looks for the last month with a known exit; months.size() stands for none found. If there is
  // none, or it lies before start, the run comes back with its spec and no returns.
  size_t last = months.size();
  for (size_t i = months.size(); i-- > 0;)
    if (months[i].exit_index) {
      last = i;
      break;
    }
  if (last == months.size() || last < start) return run;
  const uint64_t first_day = months[start].entry_index, last_day = *months[last].exit_index;
  Book held;
  std::vector<Cursor> cols;  // the held positions' closes, walked forward day by day
  std::vector<double> rets;
  double g = 1;
  size_t next = start;
  std::optional<size_t> open;
  for (uint64_t t = first_day; t <= last_day; ++t) {
    rets.assign(held.size(), 0);
    double gross = 0;
    if (t != first_day)
      for (size_t i = 0; i < held.size(); ++i) {
        // The old state must be read before advance overwrites it. A return is booked only when
        // both days have a usable close; otherwise the position counts as flat for the day.
        const bool had = cols[i].ok;
        const double before = cols[i].close;
        cols[i].advance(day_at(p, t));
        if (had && cols[i].ok) rets[i] = cols[i].close / before - 1;
        gross += held[i].weight * rets[i];
      }
    double short_exposure = 0;
    for (const BookPosition& b : held)
      if (b.weight < 0) short_exposure += -b.weight;
    // Borrow is charged per trading day on the weights held into the day: 0.5 short at 30 bp a
    // year costs 0.5 * 30 / 10000 / 252, about 0.000006, which adds up to 15 bp over 252 days.
    const double charge = short_exposure * p.borrow_bp_annual / 10000 / 252;
    run.borrow_total += charge;
    double r = gross - charge;
    // A day that takes the whole book (a return of -100 % or worse) leaves nothing to
    // drift: the book is lost until the next rebalance.
    if (1 + r > 0 && std::isfinite(r)) {
      // Lets weights drift with prices so they remain fractions of the new equity: 0.5 that gains
      // 10% while the book gains 5% becomes 0.5 * 1.1 / 1.05, about 0.524.
      for (size_t i = 0; i < held.size(); ++i) held[i].weight *= (1 + rets[i]) / (1 + r);
    } else {
      for (BookPosition& b : held) b.weight = 0;
    }
    g *= 1 + r;
    // The fill comes after the day's return, so the old book earns up to this close and the new
    // one starts from it. The old month is recorded first, before g restarts.
    if (next <= last && t == months[next].entry_index) {
      if (open) run.monthly.emplace_back(months[*open].day, g - 1);
      for (size_t i = 0; i < held.size(); ++i) {
        double c;
        if (held[i].weight != 0 && held[i].sector >= 0 && !close_in(cols[i].c, day_at(p, t), c)) ++run.unpriced_exits;
      }
      const Book target = target_of(next);
      // Turnover compares the target with the drifted weights, so held must not be replaced yet.
      // From A 0.6, B 0.4 to A 0.5, C 0.5 it is 0.1 + 0.5 here, plus 0.4 for the dropped B below,
      // 1.0 in all.
      double turnover = 0;
      for (const BookPosition& n : target) {
        double w = 0;
        for (const BookPosition& h : held)
          if (h.sector == n.sector) w = h.weight;
        turnover += std::fabs(n.weight - w);
      }
      for (const BookPosition& h : held) {
        bool kept = false;
        for (const BookPosition& n : target) kept = kept || n.sector == h.sector;
        if (!kept) turnover += std::fabs(h.weight);
      }
      // Cost applies to both sides of the trade, while the recorded turnover is one-way. A sum of
      // 1.0 at 3 bp costs 0.0003 and is stored as 0.5.
      const double cost = p.cost_bp * turnover / 10000;
      run.cost_total += cost;
      run.turnover.push_back(turnover / 2);
      if (!target.empty()) ++run.invested_rebalances;
      held = target;
      // Cursors are matched to held by index, so they are rebuilt whenever the book changes.
      cols.clear();
      for (const BookPosition& b : held)
        cols.push_back(Cursor::at(columns_of(p, ticker_of(p, b.sector)), day_at(p, t)));
      // The entry cost belongs to the new month, and the daily series takes it on the fill day: a
      // 1% day with cost 0.0003 becomes 1.01 * 0.9997 - 1, or 0.009697. Both series therefore
      // compound to the same total.
      g = 1 - cost;
      r = (1 + r) * (1 - cost) - 1;
      open = next;
      ++next;
    }
    if (open) run.daily.emplace_back(day_at(p, t), r);
  }
  // The last month ends at its exit without a rebalance, so it is recorded here and bears no
  // closing cost.
  if (open) run.monthly.emplace_back(months[*open].day, g - 1);
  return run;
}

// Candidates ranked by score, highest first (total order, stable in ticker order).
// Each sector's price columns, looked up once per run.
std::vector<const TickerColumns*> sector_columns(const BacktestPanel& p) {
  std::vector<const TickerColumns*> out;
  for (const std::string& t : p.panel->tickers) out.push_back(columns_of(p, t));
  return out;
}

// A sector with no usable close on the fill day cannot be bought, so it is left out before ranking
// and counting.
bool priced_on_fill(const BacktestPanel& p, const std::vector<const TickerColumns*>& cols, size_t m, size_t s) {
  double c;
  return close_in(cols[s], day_at(p, month_at(p, m).entry_index), c);
}

Book ranked_book(const BacktestPanel& p, const std::vector<const TickerColumns*>& cols, size_t m,
                 const std::vector<double>& scores, bool long_only) {
  std::vector<size_t> cand;
  const size_t n_sectors = std::min(scores.size(), p.panel->tickers.size());
  for (size_t s = 0; s < n_sectors; ++s)
    if (std::isfinite(scores[s]) && priced_on_fill(p, cols, m, s)) cand.push_back(s);
  // Too few candidates means an empty book, which run_book holds as cash.
  if (cand.size() < p.min_names) return {};
  std::stable_sort(cand.begin(), cand.end(),
                   [&](size_t a, size_t b) { return total_order_key(scores[a]) > total_order_key(scores[b]); });
  const size_t n = cand.size();
  // Capping at half keeps the two legs from overlapping: 5 candidates with top_k 3 give k = 2.
  // With k = 3 a long-only book holds 1/3 each, and a long-short one +1/6 and -1/6, gross 1 and
  // net 0.
  const size_t k = std::min<uint64_t>(n / 2, p.top_k);
  if (k == 0) return {};
  Book book;
  const double kd = double(k);
  for (size_t i = 0; i < k; ++i) book.push_back({int(cand[i]), long_only ? 1 / kd : 0.5 / kd});
  if (!long_only)
    for (size_t i = n - k; i < n; ++i) book.push_back({int(cand[i]), -0.5 / kd});
  return book;
}

}  // namespace

BacktestPanel backtest_panel(const SignalsState& s) {
  BacktestPanel p;
  p.panel = &s.panel;
  p.models = &s.composites;
  p.prices = &s.prices.series;
  p.top_k = s.pools.top_k;
  p.cost_bp = s.pools.cost_bp;
  p.borrow_bp_annual = s.pools.borrow_bp_annual;
  p.min_names = s.panel.config.min_z_count;
  return p;
}

bool backtest_close(const BacktestPanel& p, std::string_view ticker, int64_t day, double& close) {
  return close_in(columns_of(p, std::string(ticker)), day, close);
}

bool priced_at_fill(const BacktestPanel& p, size_t month, size_t sector) {
  double c;
  return backtest_close(p, p.panel->tickers[sector], day_at(p, month_at(p, month).entry_index), c);
}

// The result is parallel to the panel's months, with an empty entry where the exit or SPY's
// forward return is missing.
std::vector<std::optional<double>> walk_forward_month_ics(const BacktestPanel& p) {
  std::vector<std::optional<double>> out(p.panel->months.size());
  for (size_t i = 0; i < p.panel->months.size(); ++i) {
    const RotationMonth& e = p.panel->months[i];
    if (!e.exit_index || !std::isfinite(e.spy_fwd)) continue;
    out[i] = excess_rank_ic((*p.models)[e.month].scores, e.fwd, e.spy_fwd, p.min_names);
  }
  return out;
}

bool evidence_gate_open(const BacktestPanel& p, std::span<const std::optional<double>> month_ics, size_t m) {
  const RotationMonth& d = month_at(p, m);
  std::vector<double> known;
  // Counts only months already resolved at the decision's close, so the gate sees no later
  // returns: with close_index 500, a month exiting at 501 is ignored. The exit is dereferenced
  // unchecked, so month_ics must come from walk_forward_month_ics on the same panel.
  for (size_t i = 0; i < month_ics.size(); ++i)
    if (month_ics[i] && *p.panel->months[i].exit_index <= d.close_index) known.push_back(*month_ics[i]);
  const SampleSummary s = sample_summary(known);
  return s.n >= 24 && s.t > 1;  // t is 0 without spread
}

// Measures all the monthly ICs again on each call; a caller testing many months should compute
// them once and use the other overload.
bool evidence_gate_open(const BacktestPanel& p, size_t m) {
  return evidence_gate_open(p, walk_forward_month_ics(p), m);
}

BookRun run_variant_book(const BacktestPanel& p, const VariantSpec& spec, size_t start) {
  // Each month's IC depends on that month alone: measured once for every gate.
  const std::vector<std::optional<double>> ics =
      spec.evidence_gated ? walk_forward_month_ics(p) : std::vector<std::optional<double>>{};
  const std::vector<const TickerColumns*> cols = sector_columns(p);
  return run_book(p, spec, start, [&](size_t m) -> Book {
    // A closed gate returns an empty target, so leaving the previous book is still charged as
    // turnover.
    if (spec.evidence_gated && !evidence_gate_open(p, ics, m)) return {};
    std::vector<double> scores;
    const RotationMonth& mo = month_at(p, m);
    switch (spec.kind) {
      case VariantKind::SingleFeature:
        // The feature's cross-section z-score: a month whose sectors all read the same
        // has none, so it holds no book.
        for (const FeatureRow& f : mo.z) scores.push_back(f[spec.feature]);
        break;
      case VariantKind::EqualWeightComposite:
        scores = (*p.models)[m].ew_scores;
        break;
      case VariantKind::WalkForwardComposite:
        scores = (*p.models)[m].scores;
        break;
    }
    return ranked_book(p, cols, m, scores, spec.long_only);
  });
}

BookRun run_benchmark_book(const BacktestPanel& p, std::string name, bool equal_weight, size_t start) {
  VariantSpec spec;
  spec.name = std::move(name);
  const std::vector<const TickerColumns*> cols = sector_columns(p);
  return run_book(p, std::move(spec), start, [&](size_t m) -> Book {
    // A lone SPY position drifts back to weight 1 each day, so after the first fill its rebalances
    // trade nothing beyond rounding.
    if (!equal_weight) return {{-1, 1.0}};
    Book b;
    for (size_t s = 0; s < p.panel->tickers.size(); ++s)
      if (priced_on_fill(p, cols, m, s)) b.push_back({int(s), 0});
    // Weights are set once the number of priced sectors is known; with none priced the loop does
    // not run and nothing is divided by zero.
    for (BookPosition& x : b) x.weight = 1.0 / double(b.size());
    return b;
  });
}

}  // namespace qx::macro
