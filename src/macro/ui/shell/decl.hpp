#pragma once
// What the tab derives once from each new lake snapshot: the declared series as rows
// (latest value, where it sits in its own history, group, unit), the gauges (a row and
// its last 90 values) and the freshness of every lake source (how many of its series
// are late or very late against their frequency's normal delay).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/factors/book.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/workers/lake_load.hpp"

namespace qx::macro_ui {

struct MacroTabState;

struct MacroDeclRow {
  std::string unit;
  std::string label;
  std::string_view group;  // "Rates", "Liquidity", "Credit stress", "Volatility", "Dollar and oil"
  std::string_view series_unit;
  double last_value = 0;
  int64_t last_period = 0;
  double percentile = 0;  // share of points at or below the last value
  uint64_t count = 0;
  bool weekly = false;
};

inline constexpr size_t kGaugeTrail = 90;
struct MacroGauge {
  MacroDeclRow row;
  std::vector<float> trail;  // the last values, oldest first
};

// One lake source.
struct SourceFreshness {
  std::string source;
  uint64_t series = 0;
  int64_t newest_observation = INT64_MIN;
  int64_t last_pulled = INT64_MIN;
  uint64_t late = 0;
  uint64_t very_late = 0;
};

// The group of a declared label (exact, case-sensitive).
std::string_view macro_decl_group(std::string_view label);
// One row per declared series with recorded points, in declaration order.
std::vector<MacroDeclRow> macro_decl_rows(const macro::FactorBook& book);
// Normal publication delay in days of a frequency; 60 without one on record.
int64_t freshness_delay_days(std::optional<macro::Frequency> f);
// Per source in name order, from the snapshot's series at its as-of instant.
std::vector<SourceFreshness> macro_source_freshness(const LakeSnapshot& snap);
// Bumps the derived-data generation and rebuilds the declared rows, gauges and
// freshness rows of the state's snapshot and book.
void macro_derive_after_load(MacroTabState& s);

// "FRESH", "LATE" or "VERY LATE" with its tone.
std::pair<std::string_view, MacroTone> freshness_status(const SourceFreshness& f);

}  // namespace qx::macro_ui
