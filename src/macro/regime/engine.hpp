#pragma once
// The regime engine run: at one information cutoff, the nowcasts and their factor
// check, the newest real GDP reading, a summary of every ALFRED series, the monthly
// factor history from February 2000 with its k-means and hidden Markov readings, a
// regime reading a month, and the sector ranks under the three labellings.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "macro/lake/records.hpp"
#include "macro/regime/evidence.hpp"
#include "macro/regime/nowcast.hpp"
#include "macro/regime/ranks.hpp"
#include "macro/regime/readings.hpp"

namespace qx::macro {

struct RegimeInputs {
  std::span<const MacroObservation> vintage_rows;            // source alfred as loaded, no selection
  std::span<const MacroObservation> price_rows;              // source yahoo, used unchanged
  std::vector<std::pair<std::string, std::string>> sectors;  // ticker, display name
  std::string benchmark = "SPY";
  int64_t cutoff = 0;
};

struct NowcastPair {
  std::expected<Nowcast, std::string> growth;
  std::expected<Nowcast, std::string> inflation;
  int64_t at = 0;
};

struct RegimeMonth {
  std::optional<double> growth_change;
  std::optional<double> inflation_change;
  std::optional<uint64_t> cluster;
  std::vector<double> state_probabilities;
  std::variant<RegimeQuadrant, std::string> reading;
  int64_t month = 0;
};

struct GdpReading {
  double growth_pct = 0;  // annualised, the newest quarter
  int64_t quarter_end = 0;
  int64_t public_from = 0;
};

struct VintageSeriesSummary {
  std::string series_id;
  uint64_t rows = 0;
  int64_t newest_first_release = 0;
  bool all_archived = true;
};

struct RegimeRun {
  std::variant<GdpReading, std::string> gdp;
  std::optional<int64_t> first_month;
  uint64_t rows_used = 0;
  NowcastPair current;
  std::variant<FactorPair, std::string> factors;
  std::vector<VintageSeriesSummary> series_summaries;
  std::vector<RegimeMonth> recent_months;  // the last 24 grid months, oldest first
  std::vector<RegimeSectorRanks> ranks_by_quadrant;
  std::vector<RegimeSectorRanks> ranks_by_state;
  std::vector<RegimeSectorRanks> ranks_by_cluster;
  std::variant<HmmSummary, std::string> hmm;
  std::variant<KMeansSummary, std::string> kmeans;
  std::string availability_note;
  int64_t cutoff = 0;
  std::map<std::string, uint64_t> quadrant_counts;
  double elapsed_ms = 0;
};

inline constexpr const char* kRegimeAvailabilityNote =
    "ALFRED vintages as public at each date (Archived evidence); a vintage date counts as public from the end of "
    "that day, US Eastern";

// The fields of a run that depend on the cutoff only through its month: the month
// nowcasts, their models and the sector ranks. The same inputs and the same cutoff
// month always give the same history.
struct RegimeHistory {
  std::optional<int64_t> first_month;
  uint64_t rows_used = 0;
  std::vector<RegimeMonth> recent_months;
  std::vector<RegimeSectorRanks> ranks_by_quadrant;
  std::vector<RegimeSectorRanks> ranks_by_state;
  std::vector<RegimeSectorRanks> ranks_by_cluster;
  std::variant<HmmSummary, std::string> hmm;
  std::variant<KMeansSummary, std::string> kmeans;
  std::map<std::string, uint64_t> quadrant_counts;
};

// The sector ETFs in their fixed order with the long and the short display names.
std::vector<std::pair<std::string, std::string>> regime_sectors_long_names();
std::vector<std::pair<std::string, std::string>> regime_sectors_short_names();

// Everything at the cutoff; never fails, each reading carries its own failure text.
RegimeRun regime_engine_run(const RegimeInputs& in);

// Ticker to period start to (vintage time, adjusted close).
using RegimePriceMap = std::map<std::string, std::map<int64_t, std::pair<int64_t, double>>, std::less<>>;
// The adjusted closes of the price rows: per day the value of the greatest vintage time,
// of equal ones the later row; rows without a present, finite value are left out.
RegimePriceMap regime_price_map(std::span<const MacroObservation> price_rows);
SectorSeries sector_series_from_prices(const RegimePriceMap& prices, const std::string& ticker,
                                       const std::string& name);

// The state of a month: the index of its largest filtered probability in the IEEE
// total order, ties to the highest index.
size_t regime_state_index(std::span<const double> probabilities);

// The month instants from February 2000 to the cutoff's month, ascending.
std::vector<int64_t> regime_month_grid(int64_t cutoff);

}  // namespace qx::macro
