/*
 * Builds the daily factor panel from lake rows. Price rows are loaded first, and the benchmark's
 * own days become the row index, so every other series is placed on that index and its points on
 * other days fall away. Rows pass through grouping by series key, then alignment to the days, and
 * only then are returns and changes taken between neighbouring rows. A failed load or a missing
 * benchmark ends the build with an error, while any other missing series is recorded as a gap and
 * the build goes on.
 */
#include "macro/exposure/panel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "macro/core/dates.hpp"
#include "macro/lake/load.hpp"

namespace qx::macro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kNsPerDayPanel = 86'400'000'000'000;

// Integer division rounds towards zero, so a time before the epoch with a remainder must step down
// one more day: -1 ns gives quotient 0 and remainder -1, hence day -1.
int64_t floor_day(int64_t ns) {
  int64_t q = ns / kNsPerDayPanel;
  if (ns % kNsPerDayPanel < 0) --q;
  return q;
}

// Row 0 has no predecessor and stays NaN. One missing close blanks two returns, its own row's and
// the next row's, because the last finite close is not carried across a gap.
std::vector<double> column_returns(const std::vector<double>& close) {
  std::vector<double> r(close.size(), kNaN);
  for (size_t i = 1; i < close.size(); ++i)
    if (std::isfinite(close[i]) && std::isfinite(close[i - 1])) r[i] = std::log(close[i] / close[i - 1]);
  return r;
}

// The result has one entry per level and starts as NaN, so each rule writes only where it has a
// usable answer. As with returns, a gap in the levels costs two changes.
std::vector<double> column_changes(const std::vector<double>& x, FactorChangeRule rule) {
  std::vector<double> c(x.size(), kNaN);
  for (size_t i = 1; i < x.size(); ++i) {
    const double a = x[i - 1], b = x[i];
    if (!std::isfinite(a) || !std::isfinite(b)) continue;
    switch (rule) {
      case FactorChangeRule::Points:
        c[i] = b - a;
        break;
      case FactorChangeRule::BasisPoints: {
        // Levels are in percent: a yield going from 4.25 to 4.30 gives 0.05 x 0.01 / 0.0001, about
        // 5 basis points.
        const double v = ((b - a) * 0.01) / 0.0001;
        // Two finite levels can still overflow here, and infinity must not reach the panel as a
        // change.
        c[i] = std::isfinite(v) ? v : kNaN;
        break;
      }
      case FactorChangeRule::LogPercent:
        // The logarithm needs both levels above zero; otherwise the entry keeps its NaN.
        if (a > 0 && b > 0) c[i] = 100.0 * std::log(b / a);
        break;
    }
  }
  return c;
}

template <class Map, class Key>
std::optional<double> value_asof(const Map& m, const Key& key, size_t row) {
  // An unknown key and a column without a finite value up to the row give the same empty answer,
  // so callers cannot tell them apart.
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  const auto& v = it->second.values;
  if (v.empty()) return std::nullopt;
  // The counter starts one above the first row read, since the condition decrements before the
  // body runs. With 4 values and row 9 the scan reads rows 3, 2, 1, 0 and stops without wrapping
  // the unsigned index. The empty check above keeps size() - 1 from wrapping.
  for (size_t r = std::min(row, v.size() - 1) + 1; r-- > 0;)
    if (std::isfinite(v[r])) return v[r];
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<MacroObservation>, std::string> LakePanelSource::load(std::string_view source,
                                                                                int64_t cutoff_ns, uint8_t mode) const {
  auto r = lake_load_source(lake_, source, cutoff_ns, mode);
  if (!r) return std::unexpected(r.error());
  return std::move(r->rows);
}

std::string panel_price_key(std::string_view ticker, bool latest_vintage) {
  return std::string(ticker) + (latest_vintage ? "|lin|D|ADJCLOSE|split+dividend|USD" : "|lin|D|CLOSE|split|USD");
}

std::map<std::string, std::vector<FactorPanelPoint>> group_by_series(std::span<const MacroObservation> rows,
                                                                     std::span<const std::string> wanted) {
  std::map<std::string, std::vector<FactorPanelPoint>> out;
  for (const auto& r : rows) {
    if (!r.series_key || !std::isfinite(r.value)) continue;
    const std::string& key = *r.series_key;
    if (std::find(wanted.begin(), wanted.end(), key) == wanted.end()) continue;
    out[key].push_back({floor_day(r.period_start), r.value, r.batch_id, (r.quality & 16u) != 0 || r.publication == 3});
  }
  // Lake rows may come in any day order. Stability matters because align_to_days lets the later
  // point of a day overwrite the earlier one.
  for (auto& [key, pts] : out)
    std::stable_sort(pts.begin(), pts.end(),
                     [](const FactorPanelPoint& a, const FactorPanelPoint& b) { return a.day < b.day; });
  return out;
}

PanelColumn align_to_days(std::span<const FactorPanelPoint> points,
                          const std::unordered_map<int64_t, size_t>& row_of_day, size_t days) {
  PanelColumn c;
  c.values.assign(days, kNaN);
  c.batch_ids.assign(days, 0);
  for (const auto& p : points) {
    auto it = row_of_day.find(p.day);
    if (it == row_of_day.end()) continue;
    c.values[it->second] = p.value;
    c.batch_ids[it->second] = p.batch_id;
    // The flag is sticky for the whole column: it stays set even if a later point of the same day
    // replaces the value that raised it.
    c.latest_vintage = c.latest_vintage || p.latest_vintage;
  }
  return c;
}

std::expected<FactorPanel, ExposureError> exposure_factor_panel(const PanelRowSource& source, bool latest_vintage,
                                                                int64_t cutoff_ns) {
  const uint8_t mode = latest_vintage ? 2 : 1;
  // The benchmark goes in first, so price_keys[0] is its key. The two lists stay parallel, and the
  // closes loop below relies on a shared index.
  std::vector<std::string> tickers{std::string(kBenchmarkTicker)};
  for (const auto& s : SECTORS) tickers.emplace_back(s.ticker);
  std::vector<std::string> price_keys;
  for (const auto& t : tickers) price_keys.push_back(panel_price_key(t, latest_vintage));

  auto yahoo = source.load("yahoo", cutoff_ns, mode);
  if (!yahoo) return std::unexpected(ExposureError::lake(yahoo.error()));
  const auto prices = group_by_series(*yahoo, price_keys);
  auto spy = prices.find(price_keys[0]);
  if (spy == prices.end()) return std::unexpected(ExposureError::missing_series(price_keys[0]));

  FactorPanel p;
  p.cutoff_ns = cutoff_ns;
  p.latest_vintage = latest_vintage;
  // The points are sorted by day, so repeats are adjacent and comparing with the last stored day
  // is enough to keep the days strictly ascending.
  for (const auto& pt : spy->second)
    if (p.days.empty() || p.days.back() != pt.day) p.days.push_back(pt.day);
  std::unordered_map<int64_t, size_t> row_of_day;
  row_of_day.reserve(p.days.size());
  for (size_t i = 0; i < p.days.size(); ++i) row_of_day.emplace(p.days[i], i);

  for (size_t i = 0; i < tickers.size(); ++i) {
    auto it = prices.find(price_keys[i]);
    if (it == prices.end()) {
      p.gaps.push_back({price_keys[i], std::string(kGapNoRows)});
      continue;
    }
    PanelColumn col = align_to_days(it->second, row_of_day, p.days.size());
    // The negated test catches NaN as well as zero and negative closes, so column_returns takes
    // logarithms of positive values only.
    for (double& v : col.values)
      if (!(v > 0)) v = kNaN;
    p.closes.emplace(tickers[i], std::move(col));
  }

  // Each source folder is read once however many factors it serves.
  std::map<std::string, std::map<std::string, std::vector<FactorPanelPoint>>, std::less<>> loaded;
  for (const auto& fs : FACTOR_SERIES) {
    // The map's transparent comparator lets this lookup use the string view without building a
    // string.
    auto src = loaded.find(fs.source);
    if (src == loaded.end()) {
      auto rows = source.load(fs.source, cutoff_ns, mode);
      if (!rows) return std::unexpected(ExposureError::lake(rows.error()));
      std::vector<std::string> keys;
      // The keys of every factor sharing this source are gathered now, because the grouped result
      // is reused for them and the raw rows are not kept.
      for (const auto& other : FACTOR_SERIES)
        if (other.source == fs.source) keys.emplace_back(other.series_key);
      src = loaded.emplace(std::string(fs.source), group_by_series(*rows, keys)).first;
    }
    auto it = src->second.find(std::string(fs.series_key));
    if (it == src->second.end()) {
      // In the available mode a missing fred series is put down to the vintage exclusion; any
      // other absence is reported as no rows.
      const bool excluded = !latest_vintage && fs.source == "fred";
      p.gaps.push_back({std::string(fs.source) + ":" + std::string(fs.series_key),
                        std::string(excluded ? kGapLatestVintage : kGapNoRows)});
      continue;
    }
    p.levels.emplace(fs.id, align_to_days(it->second, row_of_day, p.days.size()));
  }

  for (const auto& [ticker, col] : p.closes) p.returns.emplace(ticker, column_returns(col.values));
  for (const auto& [id, col] : p.levels) p.changes.emplace(id, column_changes(col.values, factor_series(id).rule));
  return p;
}

std::expected<FactorPanel, ExposureError> exposure_factor_panel(const MacroLake& lake, bool latest_vintage,
                                                                int64_t cutoff_ns) {
  // The temporary source lives until the call returns, and the panel holds its own data by then.
  return exposure_factor_panel(LakePanelSource(lake), latest_vintage, cutoff_ns);
}

std::string panel_day_text(std::span<const int64_t> days, size_t row) {
  return format_day_iso(days[row]);
}

std::optional<double> factor_level_asof(const std::map<FactorId, PanelColumn>& levels, FactorId id, size_t row) {
  return value_asof(levels, id, row);
}

std::optional<double> close_asof(const std::map<std::string, PanelColumn>& closes, std::string_view ticker,
                                 size_t row) {
  // The map is keyed by std::string, so the view is copied into one for the lookup.
  return value_asof(closes, std::string(ticker), row);
}

}  // namespace qx::macro
