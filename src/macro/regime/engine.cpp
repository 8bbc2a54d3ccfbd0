/*
 * Works out the macro regime for one cutoff: current growth and inflation nowcasts, a monthly
 * history with model labels, sector ranks under each kind of label and a GDP reading. The vintage
 * rows become one book, from which nowcasts are taken at the cutoff and at every month start of
 * the grid. Months with complete figures feed the models, and the resulting labels are mapped back
 * onto their months to rank the sectors against a benchmark. A missing input mostly turns into a
 * text in place of a value, so the other parts can still be filled.
 */
#include "macro/regime/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"

namespace qx::macro {

namespace {

constexpr int64_t kGdpWindowNs = 345'600'000'000'000'000;  // 4,000 days
constexpr int64_t kGdpStaleNs = 13'046'400'000'000'000;    // 151 days

// The two name lists below pair with these tickers by index, so all three must keep the same order
// and length.
const char* const kSectorTickers[] = {"XLB", "XLC", "XLE", "XLF", "XLI", "XLK", "XLP", "XLRE", "XLU", "XLV", "XLY"};

std::string side_text(const std::expected<Nowcast, std::string>& n) {
  return n ? std::string("ok") : n.error();
}

// Gives the checked pair or the reason there is none. `month` picks the short wording used in the
// monthly history over full sentences. Both sides are always named, so one failure reads like
// "growth: ok; inflation: ..." with the error in place of the dots.
std::variant<FactorPair, std::string> check_pair(const NowcastPair& p, bool month) {
  if (!p.growth || !p.inflation) {
    if (month) return "growth: " + side_text(p.growth) + "; inflation: " + side_text(p.inflation);
    return "inputs unavailable. Growth: " + side_text(p.growth) + ". Inflation: " + side_text(p.inflation) + ".";
  }
  // Two nowcasts that exist can still be refused as a pair, and then the text comes from the
  // check.
  auto pair = factor_pair_check(nowcast_factor_evidence(*p.growth), nowcast_factor_evidence(*p.inflation));
  if (!pair) return factor_evidence_error_text(pair.error());
  return *std::move(pair);
}

NowcastPair nowcasts_at(const VintageBook& book, int64_t at) {
  return {nowcast_compute(book, NowcastKind::Growth, at), nowcast_compute(book, NowcastKind::Inflation, at), at};
}

std::variant<GdpReading, std::string> gdp_reading(const VintageBook& book, int64_t cutoff) {
  // the window's lower bound held at the time line's start
  int64_t lower = 0;
  if (__builtin_sub_overflow(cutoff, kGdpWindowNs, &lower)) lower = std::numeric_limits<int64_t>::min();
  const std::vector<PeriodValue> l = vintage_series_at_cutoff(book, "GDPC1", cutoff, lower, quarter_key);
  if (l.empty()) return std::string("no GDPC1 recorded");
  // Relies on the series being in period order, with the latest quarter last.
  const PeriodValue& newest = l.back();
  const int64_t age = cutoff - newest.period_end;
  // The limit itself is already stale: a quarter that ended exactly 151 days before the cutoff is
  // refused.
  if (age >= kGdpStaleNs)
    return "stale: newest quarter ended " + core::count_text(uint64_t(age / kNsPerDay), "day") + " ago";
  // Looked up by quarter key, not by position: with a quarter missing, the neighbour in the list
  // would pass a two-quarter change off as one.
  const auto prev = std::find_if(l.begin(), l.end(), [&](const PeriodValue& p) { return p.key == newest.key - 1; });
  if (prev == l.end()) return std::string("no previous quarter");
  // growth is a ratio of levels: a level that is not positive would give a sign-flipped
  // or infinite figure
  if (!(newest.value > 0) || !(prev->value > 0)) return std::string("GDPC1 level is not positive");
  // Annualises one quarter's growth by raising the ratio to the fourth power: levels 200 and 201
  // give 1.005, then about 1.0202, so about 2.02 percent. The test above is written as !(x > 0) so
  // that NaN is refused as well.
  const double r = newest.value / prev->value, q = r * r;
  return GdpReading{(q * q - 1) * 100, newest.period_end, newest.public_from};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> regime_sectors_long_names() {
  const char* const names[] = {"Materials",
                               "Communication Services",
                               "Energy",
                               "Financials",
                               "Industrials",
                               "Technology",
                               "Consumer Staples",
                               "Real Estate",
                               "Utilities",
                               "Health Care",
                               "Consumer Discretionary"};
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i < 11; ++i) out.emplace_back(kSectorTickers[i], names[i]);
  return out;
}

std::vector<std::pair<std::string, std::string>> regime_sectors_short_names() {
  const char* const names[] = {"Materials", "Communication", "Energy",    "Financials",  "Industrials",  "Technology",
                               "Staples",   "Real estate",   "Utilities", "Health care", "Discretionary"};
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i < 11; ++i) out.emplace_back(kSectorTickers[i], names[i]);
  return out;
}

// Index of the largest probability. On a tie the last one wins, so {0.4, 0.4, 0.2} gives 1. An
// empty span gives 0, which looks the same as a real first state.
size_t regime_state_index(std::span<const double> probabilities) {
  size_t s = 0;
  for (size_t j = 1; j < probabilities.size(); ++j)
    if (total_order_key(probabilities[j]) >= total_order_key(probabilities[s])) s = j;
  return s;
}

// Midnight on the first of each month, from February 2000 up to the cutoff's own month: a cutoff
// of 15 April 2000 gives 1 February, 1 March and 1 April. An earlier cutoff than February 2000
// gives an empty grid. Since the last entry starts the cutoff's month, no entry lies after the
// cutoff.
std::vector<int64_t> regime_month_grid(int64_t cutoff) {
  int64_t y = 0;
  unsigned m = 1, d = 1;
  // Floor division keeps a time before 1970 on its own day, where plain division would round it up
  // to the next.
  civil_from_day_number(floor_div(cutoff, kNsPerDay), y, m, d);
  std::vector<int64_t> grid;
  for (int64_t year = 2000, month = 2; year < y || (year == y && month <= int64_t(m));) {
    grid.push_back(days_from_civil(year, unsigned(month), 1) * kNsPerDay);
    if (++month == 13) month = 1, ++year;
  }
  return grid;
}

// An unknown ticker gives an empty series, not an error. The map is ordered by period start, so
// the points come out in time order; the vintage is dropped.
SectorSeries sector_series_from_prices(const RegimePriceMap& prices, const std::string& ticker,
                                       const std::string& name) {
  SectorSeries s{ticker, name, {}};
  if (auto it = prices.find(ticker); it != prices.end())
    for (const auto& [start, entry] : it->second) s.series.push_back({start, entry.second});
  return s;
}

// Keeps one price per ticker and period start, that of the newest vintage: vintages 10, 30 and 20
// for the same start leave the value of 30. Rows with a non-zero status, a value that is not
// finite, no key or a key without the ADJCLOSE field are skipped.
RegimePriceMap regime_price_map(std::span<const MacroObservation> price_rows) {
  RegimePriceMap prices;
  for (const MacroObservation& r : price_rows) {
    if (r.status != 0 || !std::isfinite(r.value) || !r.series_key) continue;
    const std::string& key = *r.series_key;
    if (key.find("|ADJCLOSE|") == std::string::npos) continue;
    const std::string_view ticker = std::string_view(key).substr(0, key.find('|'));
    auto t = prices.find(ticker);
    if (t == prices.end())
      t = prices.emplace(std::string(ticker), std::map<int64_t, std::pair<int64_t, double>>{}).first;
    // Seeded with the lowest possible vintage, so the first row always replaces the placeholder
    // 0.0. With >= below, the later row wins between equal vintages.
    auto [e, fresh] = t->second.try_emplace(r.period_start, std::numeric_limits<int64_t>::min(), 0.0);
    if (r.vintage_at >= e->second.first) e->second = {r.vintage_at, r.value};
  }
  return prices;
}

namespace {

// Steps that depend on the cutoff only through the month grid.
RegimeHistory history_run(const RegimeInputs& in, const VintageBook& book) {
  RegimeHistory run;
  const std::vector<int64_t> grid = regime_month_grid(in.cutoff);
  std::vector<NowcastPair> month_pairs;
  // An empty book leaves month_pairs empty, so the loops below do nothing and the models receive
  // no rows.
  if (!book.empty()) {
    month_pairs.reserve(grid.size());
    for (int64_t m : grid) month_pairs.push_back(nowcasts_at(book, m));
  }

  std::vector<FactorRow> rows;
  // Ties a month's position in the grid to its row in the model input. The two drift apart as soon
  // as an incomplete month is skipped.
  std::vector<std::optional<size_t>> row_of(month_pairs.size());
  for (size_t i = 0; i < month_pairs.size(); ++i) {
    const NowcastPair& p = month_pairs[i];
    if (!p.growth || !p.inflation || !p.growth->rate || !p.inflation->rate) continue;
    row_of[i] = rows.size();
    rows.push_back({i, p.growth->change, p.inflation->change, *p.growth->rate, *p.inflation->rate});
  }
  uint64_t missing = 0;
  if (!rows.empty()) {
    run.first_month = grid[rows.front().month_index];
    // Counts the months skipped between used rows, not those before the first or after the last:
    // rows at months 0, 1 and 3 give 0 + 1 = 1.
    for (size_t i = 1; i < rows.size(); ++i) missing += rows[i].month_index - rows[i - 1].month_index - 1;
  }
  run.rows_used = rows.size();
  const int64_t as_of = rows.empty() ? 0 : grid[rows.back().month_index];
  RegimeReadings readings = regime_model_readings(rows, as_of, missing);

  std::map<int64_t, std::string> quadrant_labels, state_labels, cluster_labels;
  std::vector<RegimeMonth> months;
  months.reserve(month_pairs.size());
  // These point into `readings` and are null when a model gave no summary, so `readings` must not
  // be moved from until the labels are built.
  const auto* hmm = std::get_if<HmmSummary>(&readings.hmm);
  const auto* kmeans = std::get_if<KMeansSummary>(&readings.kmeans);
  for (size_t i = 0; i < month_pairs.size(); ++i) {
    const NowcastPair& p = month_pairs[i];
    const int64_t m = grid[i];
    RegimeMonth rec;
    rec.month = m;
    auto pair = check_pair(p, true);
    if (auto* fp = std::get_if<FactorPair>(&pair)) {
      const std::string t = regime_quadrant_text(fp->quadrant);
      ++run.quadrant_counts[t];
      quadrant_labels[m] = t;
      rec.reading = fp->quadrant;
    } else {
      rec.reading = std::get<std::string>(std::move(pair));
    }
    // The models' outputs are indexed by row, not by month. Labels are numbered from one for
    // display, while rec.cluster stays zero-based.
    if (row_of[i]) {
      const size_t pos = *row_of[i];
      if (hmm && pos < readings.filtered.size()) {
        rec.state_probabilities = readings.filtered[pos];
        state_labels[m] = "State " + std::to_string(regime_state_index(rec.state_probabilities) + 1);
      }
      if (kmeans) {
        rec.cluster = kmeans->fit.labels[pos];
        cluster_labels[m] = "Cluster " + std::to_string(*rec.cluster + 1);
      }
    }
    // Each change is recorded whenever its own nowcast exists, even if the pair was refused.
    if (p.growth) rec.growth_change = p.growth->change;
    if (p.inflation) rec.inflation_change = p.inflation->change;
    months.push_back(std::move(rec));
  }

  RegimePriceMap prices = regime_price_map(in.price_rows);
  std::vector<SectorSeries> sectors;
  for (const auto& [ticker, name] : in.sectors) sectors.push_back(sector_series_from_prices(prices, ticker, name));
  const SectorSeries benchmark = sector_series_from_prices(prices, in.benchmark, in.benchmark);
  // The sector and benchmark series hold their own copies, so the map is no longer needed for the
  // ranking.
  prices.clear();

  // Just the last 24 months are kept, or fewer if there are not so many. They are moved out of
  // `months`, which must not be read afterwards; the ranking uses the label maps and still covers
  // the whole grid.
  const size_t keep = std::min<size_t>(24, months.size());
  run.recent_months.assign(std::make_move_iterator(months.end() - long(keep)), std::make_move_iterator(months.end()));

  // Without benchmark prices, or without labels of a kind, the ranks concerned keep their default
  // value.
  const bool bench = !benchmark.series.empty();
  if (bench && !quadrant_labels.empty())
    run.ranks_by_quadrant = regime_sector_ranks(grid, quadrant_labels, sectors, benchmark.series);
  if (bench && !state_labels.empty())
    run.ranks_by_state = regime_sector_ranks(grid, state_labels, sectors, benchmark.series);
  if (bench && !cluster_labels.empty())
    run.ranks_by_cluster = regime_sector_ranks(grid, cluster_labels, sectors, benchmark.series);

  // Moved last, because hmm and kmeans above point into these two members.
  run.kmeans = std::move(readings.kmeans);
  run.hmm = std::move(readings.hmm);
  return run;
}

}  // namespace

// The current reading is taken at the cutoff itself, the history at month starts, so the newest
// month in the history can differ from the current factors.
RegimeRun regime_engine_run(const RegimeInputs& in) {
  const auto t0 = std::chrono::steady_clock::now();
  RegimeRun run;
  run.cutoff = in.cutoff;
  run.availability_note = kRegimeAvailabilityNote;
  const VintageBook book = vintage_book_from_rows(in.vintage_rows);

  run.current = nowcasts_at(book, in.cutoff);
  run.factors = check_pair(run.current, false);

  RegimeHistory h = history_run(in, book);
  run.first_month = h.first_month;
  run.rows_used = h.rows_used;
  run.recent_months = std::move(h.recent_months);
  run.ranks_by_quadrant = std::move(h.ranks_by_quadrant);
  run.ranks_by_state = std::move(h.ranks_by_state);
  run.ranks_by_cluster = std::move(h.ranks_by_cluster);
  run.hmm = std::move(h.hmm);
  run.kmeans = std::move(h.kmeans);
  run.quadrant_counts = std::move(h.quadrant_counts);

  run.gdp = gdp_reading(book, in.cutoff);

  std::map<std::string, VintageSeriesSummary> summaries;
  for (const MacroObservation& r : in.vintage_rows) {
    // A row without a key is counted under an empty id, and a key without a separator serves as
    // the id whole.
    const std::string_view full = r.series_key ? std::string_view(*r.series_key) : std::string_view();
    const std::string id(full.substr(0, full.find('|')));
    // The starting values are neutral for what follows: any release time beats the lowest one, and
    // all_archived holds until one row has a non-zero publication. Every input row counts,
    // including those the book may not use.
    auto [it, fresh] =
        summaries.try_emplace(id, VintageSeriesSummary{id, 0, std::numeric_limits<int64_t>::min(), true});
    it->second.rows += 1;
    it->second.newest_first_release = std::max(it->second.newest_first_release, r.published_at);
    it->second.all_archived = it->second.all_archived && r.publication == 0;
  }
  // The map hands the summaries over sorted by id, whatever the order of the rows.
  for (auto& [id, s] : summaries) run.series_summaries.push_back(std::move(s));

  run.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return run;
}

}  // namespace qx::macro
