#pragma once
// The live rotation signal of the decision month: the composite's ranking, its past
// monthly rank IC from months whose outcome was known by then, conviction scaled by the
// backtest verdict, volatility-sized longs and shorts capped at the pool limit, and the
// scenario loss cap that scales the whole book (or sizes it to 0 when it cannot check).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "macro/signals/pool_pnl.hpp"
#include "macro/signals/pools.hpp"
#include "macro/signals/rotation.hpp"

namespace qx::macro {

struct VerdictGate {
  std::string text;
  double bar = 0;
  bool passed = false;
};

inline constexpr std::string_view kVerdictNotComputed = "backtest verdict not computed in this view";

struct IcSummary {
  std::string label;
  uint64_t months = 0;
  double mean = 0, sd = 0, t = 0, hit_rate = 0, median_names = 0;
  int64_t first_day = 0, last_day = 0;
};

struct SignalRow {
  std::string ticker;
  std::string sector;
  std::string conviction;
  std::string horizon;
  MenuTexts menu;
  std::vector<std::string> notes;
  uint64_t rank = 0;
  uint64_t ranked = 0;
  double z = 0;
  FeatureRow features{};
  double strength = 0;
  double vol_pct = 0;
  double raw_weight = 0;
  double weight = 0;
  bool short_side = false;
};

struct RotationSignal {
  std::optional<std::array<double, 4>> beta;
  std::vector<SignalRow> rows;
  std::string method;
  IcSummary ic;
  std::vector<std::pair<std::string, double>> book;
  std::vector<std::string> notes;
  std::optional<std::string> worst_scenario;
  double worst_pnl_pct = 0;  // meaningful only once a scenario was evaluated
  int64_t decision_day = 0;
  uint64_t train_months = 0, train_rows = 0;
  double scale = 1;
  bool incomplete_month = false;
};

inline constexpr std::string_view kSignalHorizon =
    "1 month: hold to the next month-end decision; fills at the next session's close";
inline constexpr uint64_t kMinIcMonths = 24;
// sqrt(252): daily to annual volatility.
inline constexpr double kSqrt252 = 15.874507866387544;

// "HIGH", "MEDIUM", "LOW" or "NONE (no demonstrated edge)" for a strength.
std::string_view conviction_text(double strength);

// The scenario loss cap over the signal's rows: scales every weight by one factor,
// or sizes the book to 0 when a held name has no estimate. `cap_pct` below 0 counts
// as 0, so a mistyped sign cannot flip the book.
void scenario_cap_apply(RotationSignal& signal, std::span<const PoolScenarioPnl* const> tables, double cap_pct);

// Annualised volatility (a fraction) from at most 63 daily steps up to `day`; steps
// across gaps above 5 days are left out; nothing below 30 returns or without spread.
std::optional<double> realised_volatility(const TickerColumns& cols, int64_t day);

RotationSignal rotation_signal_build(const RotationPanel& panel, std::span<const CompositeMonth> composites,
                                     const std::map<std::string, TickerColumns>& series,
                                     std::span<const PoolScenarioPnl* const> tables, const PoolsConfig& pools,
                                     size_t decision, const VerdictGate& verdict);

}  // namespace qx::macro
