#pragma once
// Inputs of the retained chart scenes and the setters the chart panel calls
// every frame. A setter compares the new value with the stored one and raises
// only the invalidation that the change needs (a full rebuild, one layer's
// changed flag or change counter); an unchanged value does nothing at all.
// Lists that can grow without bound are cut to a fixed length on the way in,
// and a replaced list keeps its storage.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/nav/nav_layer.hpp"
#include "scene/nav/staging.hpp"
#include "scene/nav/time_axis.hpp"
#include "scene/panes.hpp"

namespace qx::scene {

inline constexpr size_t kMaxBarSummaries = 2048;
inline constexpr size_t kMaxTradeMarkWindow = 64;
inline constexpr size_t kMaxLevelRecords = 256;
inline constexpr size_t kInsertionSortLimit = 20;
inline constexpr double kCandleSpareBars = 3;
inline constexpr uint8_t kTradeMarkEndMarker = 255;
inline constexpr uint8_t kLowerPaneKindBits = 0x64;

using ProfileOptions = std::array<uint8_t, 9>;

struct PriceBand {
  int64_t lo = 0;  // ticks
  int64_t hi = 0;
  bool operator==(const PriceBand&) const = default;
};

struct IcebergMark {
  std::array<int64_t, 5> values{};
  int32_t count = 0;
  std::array<uint8_t, 2> bytes{};
  bool operator==(const IcebergMark&) const = default;
};

struct MarkOptions {
  std::optional<int32_t> first;
  std::optional<int32_t> second;
  bool operator==(const MarkOptions&) const = default;
};

struct LevelParams {
  uint32_t grouping = 1;  // at least 1
  std::array<int64_t, 4> others{};
};

struct BoxOptions {
  uint8_t mode = 0;
  uint32_t box_size = 0;  // a Renko or point-and-figure box size, else 0
  uint8_t count = 1;      // at least 1
  uint8_t percent = 0;    // at most 100
  std::array<uint8_t, 3> rest{};
  bool operator==(const BoxOptions&) const = default;
};

// What the chart scene keeps of its inputs, apart from the lists whose record
// types the scene itself defines.
struct ChartInputsCore {
  bool built = false;  // cleared: the next frame rebuilds the whole scene

  ProfileOptions profile_options{};
  TimeAxisView profile_view;       // the market profile view's time axis
  double pending_bar_spacing = 0;  // taken up by that view at its next layout
  bool pending_bar_spacing_set = false;

  std::vector<BarSummary> bar_summaries;
  AcceptanceStage acceptance;  // `acceptance.cached` cleared: redraw the acceptance layer

  std::vector<uint8_t> lower_panes;  // kind | 0x64

  std::optional<PriceBand> price_band;
  bool price_band_changed = false;

  std::vector<IcebergMark> iceberg_marks;
  MarkOptions mark_options;
  bool marks_changed = false;  // iceberg marks and their options

  LevelParams level_params;
  BoxOptions box_options;

  ChartMargins margins;
  TimeAxisAuto axis_auto;
  TimeAxisView view;
  double top_margin = 0;  // fractions of the pane height
  double bottom_margin = 0;

  PaneHost panes;
};

// `TradeMark` has a 16-bit `size_class` and an `end_marker` byte; `SortedMark`
// has a signed 64-bit `key`.
template <class TradeMark, class SortedMark, class SortedParams, class Level>
struct ChartInputs : ChartInputsCore {
  std::vector<TradeMark> trade_marks;
  std::vector<SortedMark> sorted_marks;
  SortedParams sorted_params{};
  bool sorted_changed = false;
  std::vector<Level> levels;
};

// Nine option bytes of the market profile view; a change keeps the view's bar
// spacing as a pending value and rebuilds the scene.
void profile_set_options(ChartInputsCore& c, const ProfileOptions& options);
// Keeps the last 2,048 rows, always replacing the list.
void chart_set_bar_summaries(ChartInputsCore& c, std::span<const BarSummary> rows);
// The candle chart's acceptance pane has no left limit.
void acceptance_set_input(ChartInputsCore& c, std::span<const AcceptanceBar> bars, const AcceptanceSettings& settings,
                          std::string_view message);
// Stores each kind as kind | 0x64 and rebuilds the scene when the list differs.
void chart_set_lower_panes(ChartInputsCore& c, std::span<const uint8_t> kinds);
// A band with lo > hi counts as no band.
void chart_set_price_band(ChartInputsCore& c, std::optional<PriceBand> band);
void chart_set_iceberg_marks(ChartInputsCore& c, std::span<const IcebergMark> marks);
void chart_set_mark_options(ChartInputsCore& c, const MarkOptions& options);
// Count at least 1, percentage at most 100; a change rebuilds the scene.
void chart_set_box_options(ChartInputsCore& c, const BoxOptions& options);
// The candle chart's margins in percent, with 3 spare bar slots past the last bar.
void chart_set_margins(ChartInputsCore& c, const ChartMargins& m);
// Pane weights from the settings; a changed layout rebuilds the scene.
void pane_layout_set(ChartInputsCore& c, std::span<const std::pair<int, float>> pairs);

// Copies `src` into `dst`, reusing its storage when large enough.
template <class T>
void replace_list(std::vector<T>& dst, std::span<const T> src) {
  dst.assign(src.begin(), src.end());
}

// Of the last 64 records, those of size class 2 or more, in order, up to the
// first of them whose end marker is 255.
template <class TM, class SM, class SP, class LV>
void chart_set_trade_marks(ChartInputs<TM, SM, SP, LV>& c, std::span<const TM> marks) {
  const auto window = marks.last(std::min(marks.size(), kMaxTradeMarkWindow));
  c.trade_marks.clear();
  for (const TM& m : window) {
    if (m.size_class < 2) continue;
    if (m.end_marker == kTradeMarkEndMarker) break;
    c.trade_marks.push_back(m);
  }
}

// Stores the marks sorted by key ascending and always sets the layer's changed flag.
template <class TM, class SM, class SP, class LV>
void chart_set_sorted_marks(ChartInputs<TM, SM, SP, LV>& c, std::span<const SM> marks, const SP& params) {
  replace_list(c.sorted_marks, marks);
  auto& v = c.sorted_marks;
  if (v.size() <= kInsertionSortLimit) {
    for (size_t i = 1; i < v.size(); ++i) {
      for (size_t j = i; j > 0 && v[j].key < v[j - 1].key; --j) std::swap(v[j], v[j - 1]);
    }
  } else {
    std::sort(v.begin(), v.end(), [](const SM& a, const SM& b) { return a.key < b.key; });
  }
  c.sorted_params = params;
  c.sorted_changed = true;
}

// Keeps the first 256 records and a grouping of at least 1, always replacing them.
template <class TM, class SM, class SP, class LV>
void chart_set_levels(ChartInputs<TM, SM, SP, LV>& c, std::span<const LV> levels, const LevelParams& params) {
  replace_list(c.levels, levels.first(std::min(levels.size(), kMaxLevelRecords)));
  c.level_params = params;
  c.level_params.grouping = std::max<uint32_t>(params.grouping, 1);
}

}  // namespace qx::scene
