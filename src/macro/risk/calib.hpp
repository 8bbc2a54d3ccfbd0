#pragma once
// Walk-forward calibration of the one-day 2 sd band: for every target series and every
// day after its first 500 usable rows, a VIX-only fit on the 500 rows before the day
// predicts the day from its own VIX change, and the realised return is scored against
// the calm band (residual sd plus parameter uncertainty) and the conditional band (a
// residual variance that grows with the size of the VIX move). Scores are pooled into
// seven buckets of the day's |VIX change|.
#include <array>
#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macro/exposure/error.hpp"
#include "macro/exposure/panel.hpp"

namespace qx::macro {

inline constexpr size_t kCalibrationWindow = 500;

struct CalibrationTarget {
  std::vector<size_t> rows;     // ascending panel rows with a finite return and VIX change
  std::vector<double> returns;  // the target's log return at each row
};

enum class DvixBucket : uint8_t { Quiet = 0, Mid = 1, Large = 2, Big = 3, BigUp = 4, BigDown = 5, BeyondWindowMax = 6 };
inline constexpr size_t kDvixBucketCount = 7;
std::string_view dvix_bucket_label(DvixBucket b);

struct BucketTally {
  uint64_t sector_days = 0;
  uint64_t calm_hits = 0;
  uint64_t cond_hits = 0;
  double calm_sq_sum = 0;
  double cond_sq_sum = 0;
  std::set<size_t> dates;  // distinct panel rows
};

struct DvixBucketRow {
  std::string label;
  uint64_t sector_days = 0;
  uint64_t dates = 0;
  double calm_share = 0, cond_share = 0;
  double calm_rms_z = 0, cond_rms_z = 0;
};

struct BandCalibration {
  std::string first_date, last_date;
  std::array<DvixBucketRow, kDvixBucketCount> rows;
  uint64_t window = kCalibrationWindow;
  uint64_t scored = 0;
};

// Adds one scored (target, day) pair; |z| = 2 is inside, a NaN z never is.
void bucket_tally_add(BucketTally& tally, size_t row, double z_calm, double z_cond);

// The eleven sector funds in table order; the first ticker the panel lacks is an error.
std::expected<std::vector<CalibrationTarget>, ExposureError> sector_calibration_targets(const FactorPanel& panel,
                                                                                        size_t last_row);
// The equal-weight basket of the nine sectors without XLC and XLRE, rebalanced daily;
// a day any member lacks is left out.
std::expected<CalibrationTarget, ExposureError> basket_calibration_target(const FactorPanel& panel, size_t last_row);

// Scores every target with at least 501 rows; no scored day is Insufficient (0 of 501).
std::expected<BandCalibration, ExposureError> dvix_bucket_calibration(const FactorPanel& panel,
                                                                      std::span<const CalibrationTarget> targets);

// The report lines: the sector table with its heading, column line and note, or the
// basket's heading and rows only.
void calibration_sector_lines(std::string& out, const BandCalibration& c);
void calibration_basket_lines(std::string& out, const BandCalibration& c);

}  // namespace qx::macro
