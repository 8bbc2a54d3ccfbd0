/*
 * Turns vintage series into a growth or inflation composite as known at a cutoff. For each table
 * entry of the requested kind, nowcast_compute gets a rate series from rate_series, rejects it if
 * it is empty, stale or too short, and measures its latest change in units of its own volatility.
 * Only when enough components remain are these units averaged and scaled back to percentage points
 * by a mean volatility. Lookbacks go through PeriodIndex by period key, so a gap in a series reads
 * as missing, not as the neighbouring period.
 */
#include "macro/regime/nowcast.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/helpers.hpp"

namespace qx::macro {

// A sign of -1 makes a rise in claims or unemployment count against growth. Entries with an empty
// series have their ids chosen in rate_series. The lookback is in weeks for claims and months
// elsewhere, and the value 13 also selects the weekly window in nowcast_compute.
const std::array<ComponentSpec, 8> NOWCAST_COMPONENTS = {{
    {NowcastKind::Growth, ComponentTransform::AnnualisedGrowth, "PAYEMS", "Payrolls",
     "PAYEMS 3-month annualised growth, now minus 3 months earlier", +1, 3, 75, true, true},
    {NowcastKind::Growth, ComponentTransform::AnnualisedGrowth, "INDPRO", "Industrial production",
     "INDPRO 3-month annualised growth, now minus 3 months earlier", +1, 3, 75, true, true},
    {NowcastKind::Growth, ComponentTransform::RealRetailSales, "", "Real retail sales",
     "RSXFS minus CPIAUCSL, 3-month annualised growth, now minus 3 months earlier", +1, 3, 75, true, true},
    {NowcastKind::Growth, ComponentTransform::ClaimsYearOnYear, "", "Initial claims (inverted)",
     "minus ICSA 4-week average year-on-year %, now minus 13 weeks earlier", -1, 13, 21, true, false},
    {NowcastKind::Growth, ComponentTransform::UnemploymentLevel, "", "Unemployment rate (inverted)",
     "minus UNRATE, now minus 3 months earlier", -1, 3, 75, false, false},
    {NowcastKind::Inflation, ComponentTransform::AnnualisedGrowth, "CPIAUCSL", "CPI",
     "CPIAUCSL 3-month annualised growth, now minus 3 months earlier", +1, 3, 75, true, true},
    {NowcastKind::Inflation, ComponentTransform::AnnualisedGrowth, "CPILFESL", "Core CPI",
     "CPILFESL 3-month annualised growth, now minus 3 months earlier", +1, 3, 75, true, true},
    {NowcastKind::Inflation, ComponentTransform::AnnualisedGrowth, "PCEPILFE", "Core PCE",
     "PCEPILFE 3-month annualised growth, now minus 3 months earlier", +1, 3, 75, true, true},
}};

// The result points into the caller's series, which must outlive it and be sorted by key; null
// means the key is absent.
const PeriodValue* PeriodIndex::find(int64_t key) const {
  // The series are mostly one value per period without gaps: the value `key - first`
  // places along is the one asked for when it holds the key and is the last that does.
  if (!series_.empty() && key >= series_.front().key) {
    // Unsigned subtraction cannot overflow, even for keys at opposite ends of the range.
    const uint64_t at = uint64_t(key) - uint64_t(series_.front().key);
    if (at < series_.size() && series_[at].key == key && (at + 1 == series_.size() || series_[at + 1].key != key))
      return &series_[at];
  }
  // A gap or repeat shifts positions, so search instead: in keys 10, 12, 13, key 12 is guessed at
  // place 2, which holds 13. The entry before the first greater key is the last one not above the
  // key.
  auto it =
      std::upper_bound(series_.begin(), series_.end(), key, [](int64_t k, const PeriodValue& p) { return k < p.key; });
  if (it == series_.begin() || (it - 1)->key != key) return nullptr;
  return &*(it - 1);
}

// A month yields a value only if the month three earlier exists, so the first three months of a
// series give none.
std::vector<PeriodValue> annualised_3m_growth(std::span<const PeriodValue> series) {
  std::vector<PeriodValue> out;
  out.reserve(series.size());
  const PeriodIndex index(series);
  for (const PeriodValue& p : series) {
    const PeriodValue* then = index.find(p.key - 3);
    // Written as !(x > 0) so that NaN is skipped along with zero and negative values.
    if (!then || !(p.value > 0) || !(then->value > 0)) continue;
    const double r = p.value / then->value, q = r * r;
    PeriodValue g = p;
    // Raises the three-month ratio to the fourth power: 102 over 100 gives 1.02^4 - 1, about 8.24
    // percent. The other fields stay those of the later month.
    g.value = (q * q - 1) * 100;
    out.push_back(g);
  }
  return out;
}

// One missing week voids the average: w = 10 needs weeks 10, 9, 8 and 7.
std::optional<double> four_week_average(const PeriodIndex& weeks, int64_t w) {
  double sum = 0;
  for (int64_t k = w; k > w - 4; --k) {
    const PeriodValue* p = weeks.find(k);
    if (!p) return std::nullopt;
    sum += p->value;
  }
  return sum * 0.25;
}

namespace {

std::vector<PeriodValue> rate_series(const VintageBook& book, const ComponentSpec& spec, int64_t cutoff) {
  // held at the time line's start for cutoffs in its first twelve years
  int64_t lower = 0;
  if (__builtin_sub_overflow(cutoff, kNowcastWindowDays * kNsPerDay, &lower))
    lower = std::numeric_limits<int64_t>::min();
  auto monthly = [&](const char* id) { return vintage_series_at_cutoff(book, id, cutoff, lower, month_key); };
  switch (spec.transform) {
    case ComponentTransform::AnnualisedGrowth:
      return annualised_3m_growth(monthly(spec.series));
    case ComponentTransform::RealRetailSales: {
      // Kept in a named vector because the index below only views it.
      const std::vector<PeriodValue> g = annualised_3m_growth(monthly("CPIAUCSL"));
      std::vector<PeriodValue> r = annualised_3m_growth(monthly("RSXFS"));
      const PeriodIndex cpi(g);
      std::vector<PeriodValue> out;
      for (PeriodValue& p : r)
        if (const PeriodValue* c = cpi.find(p.key)) {
          // Growth rates are subtracted, not levels deflated: 6 percent sales growth less 2.5
          // percent price growth is 3.5. Months missing from either series are dropped.
          p.value -= c->value;
          out.push_back(p);
        }
      return out;
    }
    case ComponentTransform::ClaimsYearOnYear: {
      const std::vector<PeriodValue> s = vintage_series_at_cutoff(book, "ICSA", cutoff, lower, week_key);
      const PeriodIndex weeks(s);
      std::vector<PeriodValue> out;
      for (const PeriodValue& p : s) {
        // Compares with the average ending 52 weeks earlier: 220,000 against 200,000 gives 10
        // percent. The inversion comes later, through the component's sign.
        const auto a = four_week_average(weeks, p.key), b = four_week_average(weeks, p.key - 52);
        if (!a || !b || !(*b > 0)) continue;
        PeriodValue y = p;
        y.value = (*a / *b - 1) * 100;
        out.push_back(y);
      }
      return out;
    }
    case ComponentTransform::UnemploymentLevel:
      return monthly("UNRATE");
  }
  return {};
}

// Sample variance: squared deviations from the mean over count - 1.
double sample_variance(std::span<const double> xs) {
  // NaN fails positive_finite, so too few values and a zero variance are turned away by the same
  // test.
  if (xs.size() < 2) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0;
  for (double x : xs) sum += x;
  const double mean = sum / double(xs.size());
  double ss = 0;
  for (double x : xs) ss += (x - mean) * (x - mean);
  return ss / double(xs.size() - 1);
}

bool positive_finite(double v) {
  return std::isfinite(v) && v > 0;
}

// Carries the level volatility beside the component, since the composite rate needs it but the
// returned component has no field for it.
struct Usable {
  NowcastComponent c;
  double level_vol = 0;
};

}  // namespace

std::expected<Nowcast, std::string> nowcast_compute(const VintageBook& book, NowcastKind kind, int64_t cutoff) {
  Nowcast n;
  n.cutoff = cutoff;
  n.kind = kind;
  std::vector<Usable> usable;
  std::optional<int64_t> earliest_start;
  size_t total = 0;
  for (const ComponentSpec& spec : NOWCAST_COMPONENTS) {
    if (spec.kind != kind) continue;
    ++total;
    const std::vector<PeriodValue> s = rate_series(book, spec, cutoff);
    auto leave_out = [&](std::string reason) { n.left_out.emplace_back(spec.label, std::move(reason)); };
    // Also true when observations exist but none survived the transform, for example for lack of
    // an earlier period to compare with.
    if (s.empty()) {
      leave_out("no observations recorded");
      continue;
    }
    const PeriodValue& newest = s.back();
    // Whole days, rounded towards zero: 75 days and 23 hours count as 75 and still pass a limit of
    // 75.
    const int64_t days = (cutoff - newest.period_end) / kNsPerDay;
    if (days > int64_t(spec.stale_limit_days)) {
      leave_out("stale: newest observation ended " + core::count_text(uint64_t(days), "day") +
                " before the cutoff (limit " + std::to_string(spec.stale_limit_days) + ")");
      continue;
    }
    const PeriodIndex index(s);
    const PeriodValue* then = index.find(newest.key - spec.lookback);
    if (!then) {
      leave_out("no observation one lookback earlier");
      continue;
    }
    // About ten years of periods in either unit. Claims reach furthest back: 520 + 13 + 52 + 3 =
    // 588 weeks, or 4,116 days, which fits in the 4,392 days read.
    const int64_t window = spec.lookback == 13 ? 520 : 120;
    std::vector<double> changes, levels;
    for (const PeriodValue& p : s) {
      // Limits the later period of each change; its lookback partner may lie before the window.
      if (p.key <= newest.key - window) continue;
      const PeriodValue* back = index.find(p.key - spec.lookback);
      if (!back) continue;
      changes.push_back((p.value - back->value) * spec.sign);
      levels.push_back(p.value * spec.sign);
    }
    const double var = sample_variance(changes);
    // The variance must be positive because the change is divided by its root just below.
    if (changes.size() < 36 || !positive_finite(var)) {
      leave_out("too little history for a volatility");
      continue;
    }
    Usable u;
    u.c.vol = std::sqrt(var);
    u.c.change = (newest.value - then->value) * spec.sign;
    u.c.units = u.c.change / u.c.vol;
    if (spec.has_rate) u.c.rate = newest.value * spec.sign;
    const double level_var = sample_variance(levels);
    // NaN marks a component without a usable level volatility, which keeps it out of the composite
    // rate but not out of the change.
    u.level_vol =
        spec.has_rate && positive_finite(level_var) ? std::sqrt(level_var) : std::numeric_limits<double>::quiet_NaN();
    u.c.label = spec.label;
    u.c.method = spec.method;
    u.c.period_start = newest.period_start;
    u.c.period_end = newest.period_end;
    u.c.public_from = newest.public_from;
    u.c.archived = newest.archived;
    u.c.annualised = spec.annualised;
    // Reached only after every check, so the batch ids and the earliest start cover only the
    // components used.
    n.batch_ids.push_back(newest.batch_id);
    earliest_start = earliest_start ? std::min(*earliest_start, then->period_start) : then->period_start;
    usable.push_back(std::move(u));
  }
  // Three of five growth components or two of three inflation components must be usable. This also
  // guarantees that the averages below are not over an empty list.
  const size_t minimum = kind == NowcastKind::Growth ? 3 : 2;
  if (usable.size() < minimum) {
    std::string reasons;
    for (const auto& [label, reason] : n.left_out) {
      if (!reasons.empty()) reasons += "; ";
      reasons += label + ": " + reason;
    }
    return std::unexpected(std::to_string(usable.size()) + " of " + std::to_string(total) +
                           " components usable, need " + std::to_string(minimum) + ". " + reasons);
  }
  // Mean over the annualised entries, over all of them when none is annualised.
  auto mean_of = [](const std::vector<const Usable*>& items, auto value) {
    double all = 0, ann = 0;
    size_t annualised = 0;
    for (const Usable* u : items) {
      all += value(*u);
      if (u->c.annualised) ann += value(*u), ++annualised;
    }
    return annualised ? ann / double(annualised) : all / double(items.size());
  };
  // Holds pointers into usable, which must not grow from here on.
  std::vector<const Usable*> all;
  for (const Usable& u : usable) all.push_back(&u);
  const double count = double(usable.size());
  const double v = mean_of(all, [](const Usable& u) { return u.c.vol; });
  for (Usable& u : usable) {
    u.c.weight = 1 / count;
    // Units 0.5, -1 and 2 with a mean volatility of 3 contribute 0.5, -1 and 2 points, so the
    // change is 1.5. The contributions add up to the change by construction.
    u.c.contribution = u.c.units * v / count;
    n.change += u.c.contribution;
  }
  std::vector<const Usable*> items;
  for (const Usable& u : usable)
    if (u.c.rate && positive_finite(u.level_vol)) items.push_back(&u);
  // With too few rates the composite rate stays absent while the change is still reported. Rates 2
  // and 3 with level volatilities 1 and 2, both annualised, give 1.75 x 1.5 = 2.625.
  if (items.size() >= minimum) {
    const double l = mean_of(items, [](const Usable& u) { return u.level_vol; });
    double sum = 0;
    for (const Usable* u : items) sum += *u->c.rate / u->level_vol;
    n.rate = sum / double(items.size()) * l;
  }
  n.window_end = std::numeric_limits<int64_t>::max();
  for (Usable& u : usable) {
    // The window ends with the component whose newest period ended first, not with the freshest
    // one.
    n.window_end = std::min(n.window_end, u.c.period_end);
    // Moves the component out, so the pointers gathered above must not be read after this loop.
    n.components.push_back(std::move(u.c));
  }
  n.window_start = std::min(*earliest_start, n.window_end);
  // unique drops only neighbouring repeats, so the ids are sorted first.
  std::sort(n.batch_ids.begin(), n.batch_ids.end());
  n.batch_ids.erase(std::unique(n.batch_ids.begin(), n.batch_ids.end()), n.batch_ids.end());
  return n;
}

}  // namespace qx::macro
