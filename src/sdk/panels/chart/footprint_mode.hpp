#pragma once
// The footprint mode's preparation around the footprint scene: a longer
// history of footprint bars merged into a window that moves in steps of 16
// bars (at most 800), the request for bars the cache lacks, which extra
// snapshot serves which feature, the acceptance row size, the row follow and
// the book window asked for the ladder drawn on the chart.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bars/series.hpp"
#include "scene/flow/footprint.hpp"
#include "scene/nav/acceptance.hpp"

namespace qx::sdk {

struct HeatFeed;
struct HeatFrameInput;

// Bar keys of footprint snapshots are bar indexes plus this.
inline constexpr int64_t kFootprintKeyBias = int64_t{1} << 40;
inline constexpr int64_t kFootprintWindowMax = 800;

// A window of footprint bars owned by the mode (the cache's copy).
struct FootprintWindow {
  std::vector<scene::FootprintColumn> columns;
  std::vector<scene::FootprintViewCell> cells;
  int64_t range_first = 0, range_end = 0;
  uint64_t header = 0;
  scene::FootprintView view() const;
};

// The history of footprint bars kept beside the snapshots (the acceptance
// feed's bar cache); bars are keyed by their index.
class FootprintBarCache {
 public:
  virtual ~FootprintBarCache() = default;
  virtual void clear() = 0;
  // Stores every bar of a snapshot with its cells.
  virtual void insert(const scene::FootprintView& snap) = 0;
  // The first cached index in [start, end), if any.
  virtual std::optional<int64_t> first_key(int64_t start, int64_t end) const = 0;
  virtual bool has(int64_t index) const = 0;
  // Copies the cached bars of consecutive indexes from `from` up to `end` into
  // `out`; answers the first index it did not take.
  virtual int64_t collect(int64_t from, int64_t end, FootprintWindow& out) const = 0;
  // The first index of [start, end) that is not cached, if any.
  virtual std::optional<int64_t> first_gap(int64_t start, int64_t end) const = 0;
  // Lets the cache drop what lies far from the last visible bar.
  virtual void evict(int64_t last_visible) = 0;
};

// Bars the chart asks for because the cache lacks them.
struct FootprintMissing {
  bool valid = false;
  uint64_t view_id = 0;
  int64_t first = 0, end = 0;  // bar indexes
  uint32_t series_key = 0;
};

// The book rows the ladder on the chart asks for.
struct BookWindowRequest {
  int64_t ticks_per_row = 0;
  int64_t rows = 0;
  uint8_t marker = 0;  // 2: replaced, to be sent
  int64_t centre = 0;
};

struct FootprintModeState {
  bool has_series = false;
  uint32_t series_key = 0;
  uint64_t generation = 0;
  struct WindowKey {
    uint64_t header = 0;
    int64_t snap_first = 0, snap_end = 0;
    uint64_t generation = 0;
    int64_t start = 0, stop = 0;
    bool operator==(const WindowKey&) const = default;
  };
  std::optional<WindowKey> window_key;
  std::optional<uint64_t> fed_header;
  FootprintWindow window;
  FootprintMissing missing;
  BookWindowRequest book;
  std::vector<bars::Bar> heat_bars;  // the window's bars for the heat behind them
};

// The bars [start, stop) around the visible bars [f, l] within the snapshot's [first, end).
std::pair<int64_t, int64_t> footprint_window_bounds(int64_t f, int64_t l, bool visible, int64_t first, int64_t end);

// Feeds the cache and returns the window to draw (the snapshot itself when the window is empty).
scene::FootprintView footprint_history_window(FootprintModeState& st, FootprintBarCache& cache,
                                              const scene::FootprintView& snap, uint32_t series_key, uint64_t view_id,
                                              int64_t f, int64_t l, bool visible);

// The ladder's book window for a pane of h px showing `span` ticks.
void book_window_request(BookWindowRequest& req, double h, double span, double bottom_price, double top_price,
                         bool inverted);

// Which extra view part serves each feature: heat, recent trades, order book (none: -1).
struct FootprintParts {
  int heat = -1, trades = -1, book = -1;
};
FootprintParts footprint_extra_parts(bool heat_on, bool trades_on, bool dom_on, std::span<const uint8_t> kinds);

// Rows per acceptance bucket: the acceptance row count, else the footprint's row size, never below the chart's.
uint32_t footprint_acceptance_rows(uint32_t acceptance_rows, uint32_t footprint_rows, uint32_t chart_rows);

// The footprint's current row size and, with the automatic switch, the chart's row size following it.
uint32_t footprint_row_follow(const scene::FootprintSettings& fs, uint32_t auto_rows, bool follow, uint32_t& chart_rows,
                              uint32_t& fixed_rows);

// What one footprint frame reads besides the footprint state.
struct FootprintModeInput {
  const scene::FootprintView* main = nullptr;  // the main snapshot (kind 7), or none
  uint32_t series_key = 0;
  uint64_t view_id = 0;
  std::span<const uint8_t> part_kinds;            // kinds of the view parts, part 0 first
  std::span<const scene::FootprintTrade> trades;  // the recent-trades part's records
  float bubble_opacity = 0.35f;                   // the chart's bubble look
  float bubble_size = 1;
  bool heat_on = false, trades_on = false, dom_on = false;
  bool acceptance = false;  // an "acceptance" entry is in the indicator list
  scene::AcceptanceSettings acceptance_settings;
  bool follow_rows = false;
  uint32_t* chart_rows = nullptr;  // the chart's row size, followed when follow_rows is on
  HeatFeed* heat = nullptr;        // the chart's heat feed, for the heat behind the bars
  const HeatFrameInput* heat_in = nullptr;
  int64_t now_ns = 0;
};

// The visible bar range [first, last] of a time axis; false when none is visible.
bool footprint_visible_bars(const scene::TimeAxisView& v, int64_t& first, int64_t& last);

// One frame of the footprint mode: window, trades, acceptance, the footprint
// scene, the heat behind the bars, the row follow and the ladder's book window.
void footprint_mode_scene(FootprintModeState& st, scene::FootprintState& fp, FootprintBarCache& cache,
                          const FootprintModeInput& in, const core::Instrument& inst, const scene::ChartStyle& style,
                          scene::PanelScene& scene);

}  // namespace qx::sdk
