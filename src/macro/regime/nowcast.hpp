#pragma once
// Growth and inflation nowcasts from first-release vintages: each an equal-share
// composite of fixed rate components, every change in units of its own trailing
// volatility, scaled back to percentage points.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "macro/regime/vintage.hpp"

namespace qx::macro {

enum class NowcastKind : uint8_t { Growth = 0, Inflation = 1 };

// How a component's rate series is made.
enum class ComponentTransform : uint8_t {
  AnnualisedGrowth = 0,   // 3-month annualised growth of one monthly series
  RealRetailSales = 1,    // that of RSXFS minus that of CPIAUCSL
  ClaimsYearOnYear = 2,   // year-on-year % of the 4-week average of ICSA, weekly
  UnemploymentLevel = 3,  // UNRATE as published
};

struct ComponentSpec {
  NowcastKind kind;
  ComponentTransform transform;
  const char* series;  // AnnualisedGrowth only
  const char* label;
  const char* method;
  double sign;
  uint32_t lookback;  // periods of the series
  uint32_t stale_limit_days;
  bool has_rate;    // the rate enters the composite rate
  bool annualised;  // a 3-month annualised rate: its volatility enters the mean volatility
};

// In this order everywhere: components and left-out entries follow it.
extern const std::array<ComponentSpec, 8> NOWCAST_COMPONENTS;

struct NowcastComponent {
  std::optional<double> rate;  // newest rate x sign, percent
  std::string label;
  std::string method;
  double change = 0;  // (newest - one lookback earlier) x sign
  double weight = 0;
  double units = 0;  // change / vol
  double contribution = 0;
  double vol = 0;
  int64_t period_start = 0, period_end = 0, public_from = 0;
  bool archived = false;
  bool annualised = false;
};

struct Nowcast {
  std::optional<double> rate;  // composite rate, percent
  std::vector<NowcastComponent> components;
  std::vector<std::pair<std::string, std::string>> left_out;  // label, reason
  std::vector<uint64_t> batch_ids;                            // ascending, no repeats
  double change = 0;                                          // percentage points
  int64_t window_start = 0;
  int64_t window_end = 0;
  int64_t cutoff = 0;
  NowcastKind kind = NowcastKind::Growth;
};

// History read per component: 4,392 days before the cutoff.
inline constexpr int64_t kNowcastWindowDays = 4392;

// The nowcast of `kind` as public at `cutoff`, or why too few components are usable.
std::expected<Nowcast, std::string> nowcast_compute(const VintageBook& book, NowcastKind kind, int64_t cutoff);

// 3-month annualised growth in percent of a series in period order.
std::vector<PeriodValue> annualised_3m_growth(std::span<const PeriodValue> series);

// Exact-key lookup over a series in period order (on a repeated key, the later one).
class PeriodIndex {
 public:
  explicit PeriodIndex(std::span<const PeriodValue> series) : series_(series) {}
  const PeriodValue* find(int64_t key) const;

 private:
  std::span<const PeriodValue> series_;
};

// Mean of keys w, w-1, w-2, w-3 when all four are present.
std::optional<double> four_week_average(const PeriodIndex& weeks, int64_t w);

}  // namespace qx::macro
