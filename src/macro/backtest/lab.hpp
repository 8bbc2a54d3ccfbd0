#pragma once
// The factor explorer's computations: one lake series under a publication-time
// availability rule, its values as known on each grid day, and lagged Pearson and
// Spearman correlations of a driver with a response.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qx::macro {

struct LabPoint {
  int64_t available_day = 0;
  double value = 0;
  int64_t period_day = 0;  // the day of the row's period start
};

struct LabSeries {
  std::string id;
  std::vector<LabPoint> points;  // by availability day, then period start
  uint64_t no_evidence_rows = 0;
  uint64_t rows = 0;
  bool latest_vintage = false;
};

struct LagStat {
  int64_t lag = 0;
  uint64_t n = 0;
  double r = 0, t = 0, rho = 0;
};

// Loads "source:key"; rows without an evidenced publication time count from when they
// were recorded, or with `assume` from their period end plus `assume_days`.
std::expected<LabSeries, std::string> lab_load_series(const std::string& lake_root, const std::string& id, bool assume,
                                                      int64_t assume_days);

// Per grid day, the value of the latest period available by then (on equal periods the
// later available), NaN when none or when it became available more than `stale_days`
// before the grid day. A late revision of an old period never stands for the level.
std::vector<double> series_values_as_of(std::span<const int64_t> grid, std::span<const LabPoint> points,
                                        int64_t stale_days);

LagStat lab_lag_stat(std::span<const double> driver, std::span<const double> response, std::span<const size_t> windows,
                     int64_t lag);
std::vector<LagStat> lab_lag_stats(std::span<const double> driver, std::span<const double> response,
                                   std::span<const size_t> windows, int64_t lowest, int64_t highest);

}  // namespace qx::macro
