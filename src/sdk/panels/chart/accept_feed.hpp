#pragma once
// The acceptance feed of a candle chart: the acceptance pane compares, bar by
// bar, how the traded volume lies over price rows, which needs every visible
// bar's footprint while the chart itself holds only candles. The feed keeps a
// cache of footprint bars around the visible range inside a memory budget,
// hands the comparison a gap-free run of them, and says which bars are still
// missing so that the chart can ask the engine for them. UI thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "bars/footprint.hpp"
#include "engine/views/snapshot.hpp"
#include "scene/nav/acceptance.hpp"

namespace qx::sdk {

// Bar indices in footprint snapshots and requests carry this bias; the cache,
// the window and the eviction work on unbiased indices.
inline constexpr int64_t kAcceptIndexBias = int64_t{1} << 40;
inline constexpr uint64_t kAcceptBarBytes = 152;    // cost of a cached bar
inline constexpr uint64_t kAcceptCellBytes = 64;    // and of each of its cells
inline constexpr int64_t kAcceptKeepAround = 2400;  // bars around the anchor never evicted
inline constexpr int64_t kAcceptMaxWindow = 800;
inline constexpr int64_t kAcceptBlock = 16;

// What identifies the snapshot whose bars were merged last: a new publication
// of the view, or another series, changes it.
struct AcceptIdentity {
  uint64_t view_id = 0;
  uint64_t sequence = 0;
  uint32_t epoch = 0;
  uint32_t instrument = 0;
  bool operator==(const AcceptIdentity&) const = default;
};

struct AcceptCachedBar {
  bars::FootprintColumn column;  // first_row / row_count refer to `cells`
  std::vector<bars::FootprintRow> cells;
};

struct AcceptCache {
  std::map<int64_t, AcceptCachedBar> bars;  // by unbiased index
  uint64_t bytes = 0;
  uint64_t budget = 1;
  uint64_t counter = 0;  // moves whenever cached bars are dropped
};

// The footprint history the chart should ask for: [first, end) biased.
struct AcceptRequest {
  AcceptIdentity identity;
  int64_t first = 0;
  int64_t end = 0;
  uint32_t generation = 0;
  bool operator==(const AcceptRequest&) const = default;
};

struct AcceptFeed {
  engine::BarIds header;
  std::vector<bars::FootprintColumn> flat_bars;  // first_row / row_count refer to `flat_cells`
  std::vector<bars::FootprintRow> flat_cells;
  std::optional<AcceptRequest> request;
  std::optional<AcceptRequest> last_request;  // what the chart passed on last
  std::vector<scene::AcceptanceBar> rows;     // the comparison's output
  // Inputs of the last comparison; `settings_copy` empty = invalid.
  AcceptIdentity identity_copy;
  uint64_t counter_copy = 0;
  int64_t start_copy = 0, end_copy = 0;
  uint32_t row_size_copy = 0;
  std::optional<scene::AcceptanceSettings> settings_copy;
  AcceptCache cache;
  uint32_t generation = 0;
  bool waiting = true;
  uint64_t revision = 0;  // counts up whenever `rows` or `waiting` may have changed
  uint64_t dropped_snapshots = 0;  // snapshots whose bar range was impossible
  // Reused by the comparison.
  std::vector<scene::AcceptanceInputBar> scratch_bars;
  std::vector<scene::AcceptanceCell> scratch_cells;
};

// Empties the feed; the budget is the performance mode's share (100 "max",
// 25 "light", 50 otherwise) of 256 MiB.
void accept_feed_reset(AcceptFeed& f, uint32_t detail_percent);
// One frame in candle mode with the latest footprint snapshot. The visible bars
// are biased indices; with nothing visible both are the snapshot's end - 1.
void accept_feed_update(AcceptFeed& f, const engine::FootprintSnapshot& snap, int64_t first_visible,
                        int64_t last_visible, uint32_t row_ticks, const scene::AcceptanceSettings& settings);

// Fills the feed's flat lists with cached bars of consecutive indices from
// `from` (below `to`); returns the first index not taken.
int64_t accept_cache_collect(const AcceptCache& c, int64_t from, int64_t to, AcceptFeed& f);
// The first index in [from, to) that is not cached, or none.
std::optional<int64_t> accept_cache_first_gap(const AcceptCache& c, int64_t from, int64_t to);
// The first cached index in [from, to), or none.
std::optional<int64_t> accept_cache_first_key(const AcceptCache& c, int64_t from, int64_t to);
// Drops bars farthest from `anchor` while over budget, never within 2,400 bars of it.
void accept_cache_evict(AcceptCache& c, int64_t anchor);

}  // namespace qx::sdk
