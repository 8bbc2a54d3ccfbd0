#pragma once
// Sector ranks by regime label: for each label, each sector's mean monthly return in
// excess of the benchmark over the month that followed a month carrying the label.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qx::macro {

struct PricePoint {
  int64_t at = 0;  // ns
  double price = 0;
};

struct SectorSeries {
  std::string ticker;
  std::string name;
  std::vector<PricePoint> series;  // ascending by time
};

struct SectorRankCell {
  std::optional<uint64_t> rank;  // 1 = highest mean, with at least 12 samples
  std::string ticker;
  std::string name;
  uint64_t samples = 0;
  double mean_excess_pct = 0;
  double t_stat = 0;
  double hit_rate = 0;
};

struct RegimeSectorRanks {
  std::string label;
  std::vector<SectorRankCell> cells;  // every sector, ranked ones first
  uint64_t months = 0;                // labelled months with a benchmark return
};

// Months ascending; labels keyed by exactly those instants. Labels in byte order.
std::vector<RegimeSectorRanks> regime_sector_ranks(std::span<const int64_t> months,
                                                   const std::map<int64_t, std::string>& labels,
                                                   std::span<const SectorSeries> sectors,
                                                   std::span<const PricePoint> benchmark);

}  // namespace qx::macro
