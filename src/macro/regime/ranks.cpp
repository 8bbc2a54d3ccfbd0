/*
 * Measures how sectors did against a benchmark in the month after a labelled month, then ranks
 * them within each label. Two neighbouring months give one return per series through two price
 * lookups, and the sector's excess is filed under the label of the first month. Once the months
 * are walked, the tallies turn into means, hit rates, t statistics and ranks.
 */
#include "macro/regime/ranks.hpp"

#include <algorithm>
#include <cmath>

#include "macro/core/numbers.hpp"

namespace qx::macro {

namespace {

constexpr int64_t kMaxPriceAgeNs = 864'000'000'000'000;  // 10 days

// The last price strictly before the instant, when it is positive and at most 10 days old.
std::optional<double> price_at(std::span<const PricePoint> s, int64_t at) {
  // The binary search needs the series ascending by time. A price stamped exactly at the instant
  // is passed over: with stamps 10 and 20, asking at 20 gives the price of 10.
  auto it = std::partition_point(s.begin(), s.end(), [&](const PricePoint& p) { return p.at < at; });
  if (it == s.begin()) return std::nullopt;
  --it;
  // The negated test turns away NaN as well as zero and negative prices, so period_return divides
  // by a positive number.
  if (!(it->price > 0) || at - it->at > kMaxPriceAgeNs) return std::nullopt;
  return it->price;
}

std::optional<double> period_return(std::span<const PricePoint> s, int64_t a, int64_t b) {
  const auto pa = price_at(s, a), pb = price_at(s, b);
  if (!pa || !pb) return std::nullopt;
  return *pb / *pa - 1;
}

}  // namespace

std::vector<RegimeSectorRanks> regime_sector_ranks(std::span<const int64_t> months,
                                                   const std::map<int64_t, std::string>& labels,
                                                   std::span<const SectorSeries> sectors,
                                                   std::span<const PricePoint> benchmark) {
  std::vector<RegimeSectorRanks> out;
  if (months.size() < 2 || labels.empty()) return out;
  struct Tally {
    uint64_t months = 0;
    std::vector<std::vector<double>> samples;  // per sector
  };
  std::map<std::string, Tally> tallies;  // byte order of the label
  for (size_t t = 0; t + 1 < months.size(); ++t) {
    const auto label = labels.find(months[t]);
    if (label == labels.end()) continue;
    const auto rb = period_return(benchmark, months[t], months[t + 1]);
    if (!rb) continue;
    Tally& tally = tallies[label->second];
    tally.samples.resize(sectors.size());
    // Counted once the benchmark return exists, even when no sector has one, so a cell's samples
    // can be fewer than the label's months.
    ++tally.months;
    for (size_t s = 0; s < sectors.size(); ++s) {
      if (sectors[s].series.empty()) continue;
      if (const auto rs = period_return(sectors[s].series, months[t], months[t + 1]))
        tally.samples[s].push_back(100 * (*rs - *rb));
    }
  }
  for (auto& [label, tally] : tallies) {
    RegimeSectorRanks r;
    r.label = label;
    r.months = tally.months;
    for (size_t s = 0; s < sectors.size(); ++s) {
      const std::vector<double>& x = tally.samples[s];
      SectorRankCell c;
      c.ticker = sectors[s].ticker;
      c.name = sectors[s].name;
      c.samples = x.size();
      if (!x.empty()) {
        const double n = double(x.size());
        double sum = 0;
        uint64_t above = 0;
        for (double v : x) sum += v, above += v > 0;
        c.mean_excess_pct = sum / n;
        c.hit_rate = double(above) / n;
        if (x.size() >= 2) {
          double ss = 0;
          for (double v : x) ss += (v - c.mean_excess_pct) * (v - c.mean_excess_pct);
          const double var = ss / (n - 1);
          // For samples 1 and 3 the mean is 2, the variance 2 and t = 2 / sqrt(2 / 2) = 2; equal
          // samples have no variance and get 0.
          c.t_stat = var > 0 ? c.mean_excess_pct / std::sqrt(var / n) : 0;
        }
      }
      r.cells.push_back(std::move(c));
    }
    // Cells with fewer than 12 samples go last whatever their mean, and the stable sort keeps the
    // sectors' input order on equal means. The rank loop below numbers the cells in this order.
    std::stable_sort(r.cells.begin(), r.cells.end(), [](const SectorRankCell& a, const SectorRankCell& b) {
      const bool ra = a.samples >= 12, rb = b.samples >= 12;
      if (ra != rb) return ra;
      return total_order_key(a.mean_excess_pct) > total_order_key(b.mean_excess_pct);
    });
    uint64_t rank = 0;
    for (SectorRankCell& c : r.cells)
      if (c.samples >= 12) c.rank = ++rank;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace qx::macro
