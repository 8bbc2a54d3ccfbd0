/*
 * Turns raw observation rows into ascending days, closes and volumes per ticker, and looks up
 * single closes in the result. Rows are filtered by status, value and cutoff, routed by their
 * series key into per-ticker lists, then reduced to one close per day. On the as-of basis the
 * successive versions of a day are also compared: ratios near a small fraction become events that
 * rescale closes ingested no later than the event, and other changes remove the day.
 */
#include "macro/signals/prices.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/lake/load.hpp"

namespace qx::macro {

namespace {

enum class RowField : uint8_t { Ignored = 0, Price = 1, Volume = 2 };

struct TickerRows;
struct KeyParts {
  std::string ticker;
  RowField field = RowField::Ignored;
  // Points into a std::map, whose nodes stay in place when others are inserted; null for ignored
  // keys.
  TickerRows* rows = nullptr;  // the ticker's rows, found once per key
};

// The ticker and the field of a series key, read once per distinct key text.
KeyParts key_parts(std::string_view key, std::string_view price_field) {
  size_t parts = 0, start = 0;
  KeyParts out;
  std::string_view fourth;
  // Stops after the fourth part, so text after a fourth bar is ignored. With price_field CLOSE,
  // the key A|B|C|CLOSE gives ticker A and Price, while A|B|CLOSE has three parts and is ignored.
  for (;;) {
    const size_t bar = key.find('|', start);
    const std::string_view part =
        key.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (parts == 0) out.ticker = std::string(part);
    if (parts == 3) fourth = part;
    ++parts;
    if (bar == std::string_view::npos || parts > 3) break;
    start = bar + 1;
  }
  if (parts < 4) return {};
  if (fourth == price_field)
    out.field = RowField::Price;
  else if (fourth == "VOLUME")
    out.field = RowField::Volume;
  return out;
}

struct DayVersion {
  int64_t day = 0;
  int64_t ingested_at = 0;
  int64_t vintage_at = 0;
  double value = 0;
};

struct VolumeEntry {
  int64_t day = 0;
  double value = 0;
  int64_t ingested_at = 0;
};

// One ticker's usable rows in source order; grouped by day once all are read.
struct TickerRows {
  std::vector<DayVersion> prices;
  std::vector<VolumeEntry> volumes;
};

// round(r x 10000), half away from zero, saturating; NaN is 0.
int64_t ratio_group_key(double r) {
  const double v = r * 10000;
  if (std::isnan(v)) return 0;
  // Casting a double outside the int64 range is undefined, so both ends are caught first. A ratio
  // of 2.00004 gives 20000, the same group as 2.
  if (v >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.223372036854775808e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::round(v));
}

bool passes_split_log_test(double r) {
  return std::isfinite(r) && r > 0 && std::fabs(std::log(r)) >= kSplitLogThreshold;
}

struct SplitEvent {
  int64_t time = 0;
  double ratio = 1;
};

// Reduces each day to its last version while gathering ratios, merges the ratios into one event
// per time, then scales each close by the product of the events at or after its ingestion. For
// example, days A and B are ingested at 100 with prices 200 and 100, and B comes again at 200 with
// 50. The ratio 0.5 becomes an event at 100, so A turns into 100, while B keeps 50 because it was
// ingested after the event. `out` must start empty, since days are appended.
void build_ticker(const std::string& ticker, const TickerRows& rows, bool repair, TickerColumns& out,
                  std::vector<std::string>& notes) {
  std::map<int64_t, std::vector<double>> ratios;  // earlier version's ingestion time -> ratios
  std::vector<int64_t> quarantined;
  struct DayClose {
    int64_t day;
    double value;
    int64_t at;
  };
  std::vector<DayClose> closes;
  // A stable sort by (day, ingestion, vintage) keeps the source order of equal pairs, as
  // sorting each day's versions would: a day's versions end up in a run, its close last.
  std::vector<DayVersion> sorted = rows.prices;
  std::stable_sort(sorted.begin(), sorted.end(), [](const DayVersion& a, const DayVersion& b) {
    if (a.day != b.day) return a.day < b.day;
    return a.ingested_at != b.ingested_at ? a.ingested_at < b.ingested_at : a.vintage_at < b.vintage_at;
  });
  for (size_t begin = 0; begin < sorted.size();) {
    size_t end = begin + 1;
    while (end < sorted.size() && sorted[end].day == sorted[begin].day) ++end;
    const int64_t day = sorted[begin].day;
    closes.push_back({day, sorted[end - 1].value, sorted[end - 1].ingested_at});
    if (repair) {
      bool quarantine = false;
      for (size_t i = begin + 1; i < end; ++i) {
        const double r = sorted[i].value / sorted[i - 1].value;
        // An unchanged price is no restatement. A NaN or infinite ratio, as from an earlier value
        // of zero, fails both tests and quarantines the day.
        if (std::fabs(r - 1) <= 1e-9) continue;
        if (split_like_ratio(r))
          ratios[sorted[i - 1].ingested_at].push_back(r);
        else
          quarantine = true;
      }
      // One such change is enough to leave out the day, but split-like ratios from the same day
      // still count towards the events.
      if (quarantine) quarantined.push_back(day);
    }
    begin = end;
  }
  // Each day's volume: the first row, replaced by a later one ingested at or after it.
  std::vector<VolumeEntry> vols = rows.volumes;
  std::stable_sort(vols.begin(), vols.end(), [](const VolumeEntry& a, const VolumeEntry& b) { return a.day < b.day; });
  std::vector<VolumeEntry> volume_of;
  for (const VolumeEntry& v : vols) {
    if (!volume_of.empty() && volume_of.back().day == v.day) {
      if (v.ingested_at >= volume_of.back().ingested_at) volume_of.back() = v;
    } else {
      volume_of.push_back(v);
    }
  }

  std::vector<SplitEvent> events;
  size_t restated = 0;
  // Many days restated from one ingestion time yield a single ratio, not a product of many, so one
  // split is applied once.
  for (const auto& [time, list] : ratios) {
    restated += list.size();
    // The most frequent rounded ratio wins: 0.5, 0.5 and 0.25 give groups 5000 and 2500 with
    // counts 2 and 1, so 0.5 is used.
    std::map<int64_t, std::pair<size_t, double>> groups;  // k -> (count, first ratio)
    for (double r : list) {
      auto [it, fresh] = groups.try_emplace(ratio_group_key(r), 0, r);
      ++it->second.first;
    }
    auto best = groups.begin();
    for (auto it = groups.begin(); it != groups.end(); ++it)
      if (it->second.first >= best->second.first) best = it;  // ascending k: a tie goes to the larger
    events.push_back({time, split_snap_ratio(best->second.second)});
  }

  // Events ascend by time, so the events at or after a close time are a suffix; each
  // suffix's product (taken in event order) is computed once, when a day first needs it.
  std::vector<std::optional<double>> suffix_factor(events.size() + 1);
  suffix_factor[events.size()] = 1.0;
  size_t adjusted = 0;
  // Both lists ascend by day, so one index moving forward is enough to match them.
  size_t q = 0;
  for (const DayClose& c : closes) {
    while (q < quarantined.size() && quarantined[q] < c.day) ++q;
    if (q < quarantined.size() && quarantined[q] == c.day) continue;
    const size_t from = size_t(std::lower_bound(events.begin(), events.end(), c.at,
                                                [](const SplitEvent& e, int64_t at) { return e.time < at; }) -
                               events.begin());
    if (!suffix_factor[from]) {
      double f = 1;
      for (size_t i = from; i < events.size(); ++i) f *= events[i].ratio;
      suffix_factor[from] = f;
    }
    const double factor = *suffix_factor[from];
    if (!events.empty() && !(factor == 1)) ++adjusted;
    const double price = c.value * factor;
    // Zero or negative values and products that overflow are dropped, which keeps stored closes
    // finite and above zero. The three columns grow together below, so an index means the same day
    // in each.
    if (!(std::isfinite(price) && price > 0)) continue;
    out.days.push_back(c.day);
    out.close.push_back(price);
    const auto v = std::lower_bound(volume_of.begin(), volume_of.end(), c.day,
                                    [](const VolumeEntry& e, int64_t day) { return e.day < day; });
    out.volume.push_back(v != volume_of.end() && v->day == c.day ? v->value : std::numeric_limits<double>::quiet_NaN());
  }

  if (events.empty() && quarantined.empty()) return;
  std::string ratio_text;
  for (const SplitEvent& e : events) {
    if (!ratio_text.empty()) ratio_text += ", ";
    ratio_text += format_fixed(e.ratio, 4);
  }
  if (ratio_text.empty()) ratio_text = "n/a";
  notes.push_back(ticker + ": kept, not dropped. " +
                  core::count_text(events.size(), "split-like restatement", "split-like restatement(s)") + " (ratio " +
                  ratio_text + ") applied to " + core::count_text(adjusted, "older day", "older day(s)") +
                  " so returns stay continuous (split-adjusted close); " +
                  core::count_text(quarantined.size(), "corrected date", "corrected date(s)") + " quarantined; " +
                  core::count_text(restated, "restated day", "restated day(s)") + " seen");
}

}  // namespace

std::string_view price_basis_text(PriceBasis basis) {
  return basis == PriceBasis::AvailableAsOf ? kPriceBasisAsOfText : kPriceBasisLatestText;
}

std::string_view price_basis_field(PriceBasis basis) {
  return basis == PriceBasis::AvailableAsOf ? "CLOSE" : "ADJCLOSE";
}

namespace {
// The first a / b (a outer, b inner, a != b, both 1..20) within 0.3 % of r; 0 when none.
double small_fraction_near(double r) {
  if (!passes_split_log_test(r)) return 0;
  // The first match is returned, not the nearest: 0.6485 lies within 0.3 % of both 11/17 and
  // 13/20, and the smaller numerator 11 is met first.
  for (int a = 1; a <= 20; ++a)
    for (int b = 1; b <= 20; ++b) {
      if (a == b) continue;
      const double q = double(a) / double(b);
      if (std::fabs(r / q - 1) < 0.003) return q;
    }
  return 0;
}
}  // namespace

double split_snap_ratio(double r) {
  const double q = small_fraction_near(r);
  return q > 0 ? q : r;
}

bool split_like_ratio(double r) {
  return small_fraction_near(r) > 0;
}

SectorPriceSeries sector_prices_from_lake(std::span<const MacroObservation> rows, PriceBasis basis, int64_t cutoff) {
  const std::string_view field = price_basis_field(basis);
  const bool as_of = basis == PriceBasis::AvailableAsOf;
  // Keyed by the address of the key text, which avoids hashing strings per row. Two addresses with
  // equal text are parsed twice but meet in the same entry of `tickers`.
  std::unordered_map<const std::string*, KeyParts> keys;
  std::map<std::string, TickerRows> tickers;
  for (const MacroObservation& r : rows) {
    if (r.status != 0 || !std::isfinite(r.value) || !r.series_key) continue;
    // With published_at 10, vintage_at 20 and a cutoff of 15, the row is skipped on the as-of
    // basis and kept on the other. A time equal to the cutoff passes.
    const int64_t public_at = as_of ? std::max(r.published_at, r.vintage_at) : r.published_at;
    if (public_at > cutoff) continue;
    auto k = keys.find(r.series_key.get());
    if (k == keys.end()) {
      k = keys.emplace(r.series_key.get(), key_parts(*r.series_key, field)).first;
      if (k->second.field != RowField::Ignored) k->second.rows = &tickers[k->second.ticker];
    }
    if (k->second.field == RowField::Ignored) continue;
    const int64_t day = floor_div(r.period_start, kNsPerDay);
    // a volume alone does not make a ticker; it waits for a price of its day
    TickerRows& t = *k->second.rows;
    if (k->second.field == RowField::Price)
      t.prices.push_back({day, r.ingested_at, r.vintage_at, r.value});
    else
      t.volumes.push_back({day, r.value, r.ingested_at});
  }
  SectorPriceSeries out;
  for (const auto& [ticker, t] : tickers) {
    if (t.prices.empty()) continue;
    TickerColumns cols;
    build_ticker(ticker, t, as_of, cols, out.notes);
    // A ticker with price rows gets an entry even when all its days were dropped, so readers must
    // expect empty columns.
    out.series.emplace(ticker, std::move(cols));
  }
  return out;
}

SectorPrices sector_prices_assemble(std::span<const MacroObservation> rows, uint64_t rows_in_source, PriceBasis basis,
                                    int64_t cutoff) {
  SectorPriceSeries s = sector_prices_from_lake(rows, basis, cutoff);
  SectorPrices out;
  out.series = std::move(s.series);
  out.notes = std::move(s.notes);
  const std::string field(price_basis_field(basis));
  if (out.series.empty()) out.notes.push_back("no " + field + " rows in the yahoo partition at this cutoff");
  for (std::string_view t : kExpectedPriceTickers)
    if (!out.series.contains(std::string(t)))
      out.notes.push_back(std::string(t) + ": no " + field + " rows, so it is LEFT OUT of the rotation and backtest");
  out.cutoff = cutoff;
  out.rows_in_source = rows_in_source;
  out.basis = basis;
  return out;
}

std::expected<SectorPrices, std::string> sector_prices_load(const std::string& root, PriceBasis basis, int64_t cutoff) {
  auto src = lake_load_source_named(MacroLake{root, 0}, "yahoo");
  if (!src) return std::unexpected("yahoo: " + src.error());
  // The row count is taken before any filter, so it includes rows after the cutoff and of other
  // fields.
  return sector_prices_assemble(src->rows, src->rows.size(), basis, cutoff);
}

// A binary search counts the days not after `day`, so n - 1 is the last of them; this relies on
// ascending days. With days 10, 11 and 14, a request for 13 finds 11, two days back: max_gap 2
// returns its close and max_gap 1 returns NaN.
double close_on_or_before(const SectorPrices& prices, std::string_view ticker, int64_t day, int64_t max_gap) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const auto it = prices.series.find(std::string(ticker));
  if (it == prices.series.end()) return kNaN;
  const auto& days = it->second.days;
  const size_t n = static_cast<size_t>(std::upper_bound(days.begin(), days.end(), day) - days.begin());
  if (n == 0) return kNaN;
  if (day - days[n - 1] > max_gap) return kNaN;
  return it->second.close[n - 1];
}

}  // namespace qx::macro
