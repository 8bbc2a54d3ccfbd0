#pragma once
// Iceberg marks: the price levels where a hidden order keeps refilling after
// it is traded against, as the chart and order-book panels draw them.
//
// The engine publishes per-price refill updates inside the panel's order-book
// view snapshot. Each panel keeps its own `IcebergMarks` across frames and,
// every frame, merges the new updates (`icemarks_update`) and then picks the at
// most six marks to draw with their opacity (`icemarks_rebuild`). `now` is the
// view's market clock extrapolated from the snapshot header (view.hpp
// `view_market_now`), so fades follow replayed time. No thread, no locks; one
// panel owns its marks.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::core {

inline constexpr uint32_t kIcebergMaxMarks = 96;
inline constexpr uint32_t kIcebergMaxShown = 6;

// One price level's refill update as the engine publishes it. A side whose
// refill count is 0 carries nothing.
struct IcebergUpdate {
  int64_t price = 0;
  int64_t bid_size = 0;
  int64_t bid_measure = 0;
  uint32_t bid_refills = 0;
  int64_t ask_size = 0;
  int64_t ask_measure = 0;
  uint32_t ask_refills = 0;
};

// One remembered level.
struct IcebergMark {
  int64_t price = 0;              // a multiple of the current price scale
  int64_t measure = 0;            // kept at its maximum
  int64_t size = 0;               // hidden size estimate, kept at its maximum
  int64_t first_seen = 0;         // ns
  int64_t last_change = 0;        // ns: size or refill count last grew
  int64_t visible_since = 0;      // ns; 0 = no fade-in running
  int64_t highlighted_since = 0;  // ns; 0 = not shown
  int64_t shown_size = 0;         // the size as last displayed
  int64_t shown_at = 0;           // ns
  uint32_t refills = 0;           // kept at its maximum
  uint32_t shown_refills = 0;
  uint8_t side = 0;    // 0 bid, 1 ask
  uint8_t hidden = 0;  // 1 while filtered out
};

// A panel's marks (at most 96) and the price scale they are bucketed by.
struct IcebergMarks {
  std::vector<IcebergMark> marks;
  uint32_t scale = 0;  // price units per row; 0 = not set yet
  IcebergMarks() { marks.reserve(kIcebergMaxMarks); }
};

// The panel's settings for drawing marks.
struct IcebergSettings {
  uint8_t enabled = 0;       // drawn only when 1
  int64_t window_ms = 0;     // full opacity for this long after the last change
  int64_t min_size = 0;      // smaller marks are hidden
  uint32_t min_refills = 0;  // 0 counts as 1
};

// One mark to draw.
struct IcebergDisplay {
  int64_t price = 0;
  int64_t shown_size = 0;
  int64_t measure = 0;
  int64_t first_seen = 0;
  int64_t last_change = 0;
  uint32_t refills = 0;
  uint8_t opacity = 0;  // 1 to 255
  uint8_t side = 0;
};

// Merges one frame's updates. A scale of 0 changes nothing; a new scale
// re-buckets the marks (or empties them when no scale was set before).
void icemarks_update(IcebergMarks& marks, const IcebergUpdate* updates, size_t count, uint32_t scale, int64_t now);

// The levels a panel took from the books it read, so that it hands on only what
// changed. A book lists every level that ever refilled, again at every
// publication: merged whole each frame, more than 96 such levels would evict
// and re-create marks frame after frame (a level refilled twice lost to ones
// refilled once, its age starting over each time it came back), and what a
// panel showed would follow how many frames its machine drew.
struct IcebergLevelsSeen {
  std::vector<IcebergUpdate> levels;  // price ascending: each level seen with refills, as last seen
  std::vector<IcebergUpdate> next;    // scratch of the next `levels`
  uint32_t scale = 0;                 // the book's price scale they belong to
};

// Sorts `book` (the levels with refills of the book just read, at price scale
// `scale`) by price and writes to `changed` those that differ from the level
// seen last at their price (none seen, or a side's size, measure or refill
// count changed); they become the levels seen. The book's rows run from price
// `low` to `high`, each `scale` prices high: a level seen among the prices they
// cover that the book no longer lists is forgotten; levels outside keep what
// was seen. A new scale forgets them all.
// Allocation-free once the vectors have grown to the book's size.
void icemarks_changed_levels(IcebergLevelsSeen& seen, std::vector<IcebergUpdate>& book, int64_t low, int64_t high,
                             uint32_t scale, std::vector<IcebergUpdate>& changed);

// Empties `out` and fills it with at most six marks to draw, strongest first.
// Allocation-free when `out` has room for six entries.
void icemarks_rebuild(IcebergMarks& marks, const IcebergSettings& settings, int64_t now,
                      std::vector<IcebergDisplay>& out);

}  // namespace qx::core
