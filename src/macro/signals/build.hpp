#pragma once
// The whole signals state at one information cutoff: pools.cfg, the as-of sector
// prices, a regime label for every SPY month-end from nowcasts as public at the start
// of that day, the rotation panel and composite, both scenario tables and the signal.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "macro/lake/records.hpp"
#include "macro/signals/pool_pnl.hpp"
#include "macro/signals/pools.hpp"
#include "macro/signals/prices.hpp"
#include "macro/signals/rotation.hpp"
#include "macro/signals/signal.hpp"

namespace qx::macro {

struct SignalsState {
  RotationSignal signal;
  PoolsConfig pools;
  SectorPrices prices;
  RotationPanel panel;
  std::vector<CompositeMonth> composites;
  std::optional<PoolScenarioPnl> scenario_asof;
  std::optional<PoolScenarioPnl> scenario_latest;
  std::optional<std::string> scenario_error;
  uint64_t labelled_months = 0;
  uint64_t month_count = 0;
};

// The regime label of each day from the ALFRED rows: growth and inflation nowcasts as
// public at the day's first nanosecond, their checked pair's quadrant.
std::map<int64_t, std::string> regime_labels_from_rows(std::span<const MacroObservation> alfred_rows,
                                                       std::span<const int64_t> days);

// Whether the next weekday after `day` is in the same calendar month.
bool month_incomplete_after(int64_t day);

// The pools' member tickers and the sector funds, once each, in byte order.
std::vector<std::string> scenario_tickers(const PoolsConfig& pools);

std::expected<SignalsState, std::string> signals_build(const std::string& lake_root, int64_t cutoff);

}  // namespace qx::macro
