#pragma once
// What a panel, a strategy or the tester asks a view to show, per kind, and
// the check that refuses a request the pipelines cannot serve. Texts of the
// refusals are shown to the user as they stand.
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "core/api.hpp"
#include "engine/agg/series.hpp"
#include "engine/agg/tape_rows.hpp"

namespace qx::engine {

enum class NeedKind : uint8_t {
  Chart = 0,
  Dom = 2,
  Tape = 4,
  Watchlist = 5,
  Footprint = 6,
  VolumeProfile = 7,
  Tpo = 8,
  Prints = 9,
  Heat = 10,
};

// Caps of what one snapshot carries.
inline constexpr uint32_t kDomMaxTicks = 20'000;  // rows x ticks per row
inline constexpr uint64_t kChartMaxBars = 2'520;
inline constexpr uint64_t kFootprintBudgetBytes = 262'145;
inline constexpr uint64_t kPrintsMaxShown = 3'640;
inline constexpr uint32_t kTapeMaxRows = 100'000;
inline constexpr size_t kMaxProfileColumns = 16;
inline constexpr uint16_t kMaxProfileSessions = 250;

enum class AnchorMode : uint8_t { Last = 0, Mid = 1, Fixed = 2, Recentre = 3 };

// DOM column bits the pipeline reads.
inline constexpr uint32_t kDomColQueuesA = 1u << 2;
inline constexpr uint32_t kDomColQueuesB = 1u << 6;
inline constexpr uint32_t kDomColPullA = 1u << 14;
inline constexpr uint32_t kDomColPullB = 1u << 15;
inline constexpr uint32_t kDomColIcebergs = 1u << 16;

struct DomNeed {
  AnchorMode anchor_mode = AnchorMode::Last;
  uint8_t recentre_margin = 0;  // percent of the rows; above 49 acts as 49
  int64_t fixed_price = 0;
  uint32_t columns = 0;
  int64_t big_size = 0;        // 0 or less: no big flag
  uint32_t ticks_per_row = 1;  // 0 acts as 1
  uint32_t refresh_window_ms = 0;
  uint16_t rows = 1;  // 0 acts as 1
  uint16_t recent_trades = 0;
  uint8_t show_orders = 0;
  // 0: a row's icebergs are the totals of its prices (refills and hidden size
  // summed). 1: a row shows its strongest price per side (most refills, then
  // the larger hidden size), for readers that draw each row as one iceberg:
  // several prices each refilled once are not one order refilled that often.
  uint8_t iceberg_rows = 0;
};

// Profile column scopes.
enum class ProfileScope : uint16_t {
  CurrentBar = 0,
  Session = 1,
  VisibleRange = 2,
  SinceTime = 3,
  SessionsBack = 4,
  PerSession = 5,
  Rolling = 6,
};

struct ProfileColumnRequest {
  ProfileScope scope = ProfileScope::Session;
  uint16_t count = 1;  // sessions; 0 acts as 1, at most 250
  uint32_t param = 0;
  int64_t start_ns = 0;
};

struct ChartNeed {
  std::optional<std::pair<int64_t, int64_t>> price_range;
  std::optional<std::pair<int64_t, int64_t>> zoom_range;
  uint8_t has_visible = 0;
  uint64_t visible_first = 0, visible_last = 0;  // bar ids
  std::vector<ProfileColumnRequest> columns;
  uint8_t explicit_bars = 0;
  uint32_t bar_count = 0;
  int64_t first_bar = 0, last_bar = 0;
  BarSpec spec;
  uint32_t ticks_per_row = 1;
  uint8_t ids = 1;          // 1: absolute indices, ids and trimming
  uint8_t value_area = 70;  // percent
  std::vector<TimeMark> marks;
};

struct TapeNeed {
  uint32_t row_limit = 1'000;  // min(limit, 100,000)
  TapeFilter filter;
  int64_t big_size = 0;
};

struct PrintsNeed {
  uint32_t grouping = 0;   // 0 every trade, 1 by aggressor order, 2 by time bucket
  uint32_t bucket_ms = 0;  // 0 acts as 1
  int64_t min_size = 0;
  int64_t start_ns = 0;
};

struct FootprintNeed {
  BarSpec spec;
  uint8_t explicit_bars = 0;
  uint32_t bar_count = 0;
  int64_t first_bar = 0, last_bar = 0;
  uint8_t ids = 1;
  // How the view groups and marks each bar's prices.
  int64_t imbalance_min_qty = 0;  // smallest side volume that can form an imbalance
  uint32_t imbalance_pct = 300;   // the ratio, in percent, one side must reach over the other
  uint32_t ticks_per_row = 1;     // price ticks in one row; 0 acts as 1
  uint8_t mode = 0;               // the chart's footprint mode, carried for the drawing side
  uint8_t stacked_min = 3;        // imbalanced rows in a row that make a stack
};

struct VolumeProfileNeed {
  ProfileColumnRequest column;
  uint32_t ticks_per_row = 1;
  uint8_t value_area = 70;
};

struct TpoNeed {
  uint32_t period_minutes = 30;
  uint32_t ticks_per_row = 1;
  uint8_t ib_periods = 2;  // opening periods that make the initial balance
  uint16_t sessions = 1;
  uint8_t value_area = 70;
  uint8_t merge = 0;
};

// A heat view's sampler, for an instrument that has none yet.
struct HeatNeed {
  int64_t period_ns = 0;    // column length; 0: the request brings no sampler
  uint32_t rows = 1'024;    // rows per resolution
  uint32_t fixed_unit = 0;  // price unit of a row; 0: chosen from the mid
  uint32_t unit_divisor = 1;
  uint64_t ring_capacity = 1 << 16;  // heat records the column ring holds
};

// One view request: its kind, its instruments and the kind's own fields.
struct PanelDataNeed {
  NeedKind kind = NeedKind::Dom;
  std::vector<uint32_t> instruments;
  DomNeed dom;
  ChartNeed chart;
  TapeNeed tape;
  PrintsNeed prints;
  FootprintNeed footprint;
  VolumeProfileNeed profile;
  TpoNeed tpo;
  HeatNeed heat;
};

// The change categories a kind watches (bit k: category k).
uint8_t need_watch_mask(NeedKind kind);

// Refuses a request no pipeline can serve, with the rule it broke.
std::expected<void, core::ApiError> view_need_check(const PanelDataNeed& need);

}  // namespace qx::engine
