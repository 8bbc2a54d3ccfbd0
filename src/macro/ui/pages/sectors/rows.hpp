#pragma once
// The Sectors page's view model: the sector records of the price book as table rows
// (filtered, stably sorted with missing values last), the leading and lagging lists,
// a fund's closes aligned day by day with SPY, the cached relative-rotation trails and
// the texts and scales the table, the detail card and the rotation chart share.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/factors/book.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

// A price result's value; none when it holds the reason there is none.
std::optional<double> value_of(const macro::PriceResult& r);
// Gains in green, losses in orange, zero in the weak text colour.
Rgba signed_colour(double v, const MacroPalette& pal);
// The UTC day of an instant in ns as YYYY-MM-DD.
std::string day_text(int64_t ns);

// 0 period return, 1 relative strength versus SPY, 2 ticker, 3 rank.
enum class SectorSortColumn : uint8_t { Return = 0, VsSpy = 1, Ticker = 2, Rank = 3 };

struct SectorTableRow {
  std::array<std::optional<double>, 4> period_returns;     // 1, 5, 21, 63 sessions
  std::array<std::optional<double>, 4> relative_strength;  // minus SPY over the same dates
  std::optional<uint64_t> rank;
  std::string ticker;
  std::string sector_name;
  size_t source_index = 0;
};

struct SectorSort {
  SectorSortColumn column = SectorSortColumn::Return;
  bool descending = true;
  size_t period = 2;
};
// The "less than" of the table's stable sort: rows without a value after the rest, in
// ticker order, whichever the direction.
bool sector_row_before(const SectorSort& sort, const SectorTableRow& a, const SectorTableRow& b);

SectorTableRow sector_row_from_record(const macro::PriceEntry& e, size_t index);
// The records the filter keeps (trimmed, case-insensitive, ticker or name), sorted.
std::vector<SectorTableRow> sector_rows_build(std::span<const macro::PriceEntry> records, std::string_view filter,
                                              size_t period, SectorSortColumn column, bool descending);

struct LeadersLaggards {
  std::vector<std::pair<std::string, double>> leaders;   // highest first
  std::vector<std::pair<std::string, double>> laggards;  // lowest first
};
// Highest return first; equal returns keep their order.
void sector_leader_order(std::vector<std::pair<std::string, double>>& pairs);
LeadersLaggards sector_period_lists(std::span<const macro::PriceEntry> records, size_t period);

// A fund's split-adjusted closes on the days SPY also has a positive close.
struct AlignedCloses {
  std::vector<int64_t> dates;
  std::vector<double> closes;
  std::vector<double> spy;
};
std::string sector_close_key(std::string_view ticker);
AlignedCloses spy_aligned_closes(const macro::FactorBook& book, std::string_view ticker);
// The newest `count` of those pairs (all when there are fewer), walked from the end.
AlignedCloses spy_aligned_tail(const macro::FactorBook& book, std::string_view ticker, size_t count);

struct RotationPoint {
  int64_t date = 0;
  double rs = 0;        // 100 = the ratio's own 63-session mean
  double momentum = 0;  // 100 = unchanged over 10 sessions
};
struct RotationTrail {
  std::string ticker;
  std::vector<RotationPoint> points;  // oldest first
};
inline constexpr size_t kRotationMinDays = 74;
inline constexpr size_t kRotationMean = 63;
inline constexpr size_t kRotationMomentum = 10;
inline constexpr size_t kRotationStep = 5;
// 100 x ratio[k] over the mean of ratio[k - 62 .. k]; needs k >= 62.
struct RotationRs {
  double rs = 0, mean = 0;
};
RotationRs rotation_rs(std::span<const double> ratio, size_t k);
RotationTrail rotation_trail(const AlignedCloses& a, std::string_view ticker, uint64_t weeks);

struct RotationTrailCache {
  bool filled = false;
  uint64_t key = 0;
  uint64_t weeks = 0;
  std::vector<RotationTrail> trails;
};
// The trails of every record, recomputed only when the key or the trail length changed.
const std::vector<RotationTrail>& sector_rotation_entries(RotationTrailCache& cache,
                                                          std::span<const macro::PriceEntry> records,
                                                          const macro::FactorBook& book, uint64_t key, uint64_t weeks);

// Leading 0, Weakening 1, Lagging 2, Improving 3; exactly 100 counts as at or above,
// a value that is not a number as below.
enum class RotationQuadrant : uint8_t { Leading = 0, Weakening = 1, Lagging = 2, Improving = 3 };
RotationQuadrant rotation_quadrant(double rs, double momentum);
std::string_view rotation_quadrant_name(RotationQuadrant q);

// "+1.23%" of a fraction, or "n/a".
std::string sector_pct_text(std::optional<double> fraction);

// The largest absolute value among the rows that have one, at least `floor`.
double sector_column_scale(std::span<const SectorTableRow> rows, bool relative, size_t period, double floor = 0.002);

inline constexpr std::array<std::string_view, 4> kSectorPeriods = {"1d", "5d", "21d", "63d"};
inline constexpr std::array<std::string_view, 4> kSectorPeriodLong = {
    "1 day", "1 week (5 sessions)", "1 month (21 sessions)", "3 months (63 sessions)"};
inline constexpr std::array<uint64_t, 4> kSectorPeriodSessions = {1, 5, 21, 63};

struct SectorsViewState {
  std::string filter;
  SectorSortColumn sort = SectorSortColumn::Return;
  bool descending = true;
  size_t period = 2;  // 21d
  uint64_t rotation_tail_weeks = 12;
  uint64_t chart_sessions = 252;
  RotationTrailCache rotation;
};

}  // namespace qx::macro_ui
