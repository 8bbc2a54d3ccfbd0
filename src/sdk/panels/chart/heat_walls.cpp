// Incremental wall tracking over the resting-order history.
#include "sdk/panels/chart/heat_walls.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace qx::sdk {
namespace {

// reset() hands out the value plus one, so 0 stays the id of a tracker that was never reset.
// Relaxed order is enough because the ids only have to differ.
std::atomic<uint64_t> g_build_ids{0};
constexpr uint64_t kSecondNs = 1'000'000'000;

size_t visible_rows(const WallTracker& t) {
  if (t.last_row < t.first_row) return 0;
  // Unsigned arithmetic keeps a very wide range from overflowing int64. Rows 100..5099 span 5000
  // and are cut to 4096, so runs are kept for rows 100..4195.
  const uint64_t span = uint64_t(t.last_row) - uint64_t(t.first_row) + 1;
  return size_t(std::min<uint64_t>(span, kWallRowsMax));
}

// Codes are logarithmic, 2048 steps per doubling of size + 1: with unit 1, code 2048 decodes to 1
// and code 4096 to 3.
float level_size(uint16_t q, double unit) {
  if (q == 0) return 0;
  return static_cast<float>((std::exp2(double(q) / 2048.0) - 1.0) * unit);
}

void reset(WallTracker& t, const WallRequest& r) {
  t.valid = true;
  t.resolution = r.resolution;
  t.first_row = r.first_row;
  t.last_row = r.last_row;
  t.threshold = r.threshold;
  t.window_start = r.window_start;
  t.next_column = r.window_start;
  t.previous_column = kWallNone;
  t.last_replayed = kWallNone;
  const size_t n = visible_rows(t);
  for (int s = 0; s < 2; ++s) {
    t.run_start[s].assign(n, kWallNone);
    t.run_peak[s].assign(n, 0);
    t.run_last[s].assign(n, 0);
  }
  t.segments.clear();
  t.window.reset();
  t.caught_up = false;
  t.dropped = 0;
  // Within one build id, dropped plus a segment's index stays the same for that segment, because
  // segments are removed from the front only.
  t.build_id = g_build_ids.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The run at (s, i) must be open. Segments are appended as runs close, so the list is ordered by
// last column, and the trimming in walls_update relies on that.
void close_run(WallTracker& t, size_t i, uint8_t s, int64_t last, float end_size) {
  WallSegment w;
  w.first = t.run_start[s][i];
  w.last = last;
  w.row = t.first_row + int64_t(i);
  w.peak_size = level_size(t.run_peak[s][i], t.unit);
  w.last_size = level_size(t.run_last[s][i], t.unit);
  w.end_size = end_size;
  w.side = s;
  t.segments.push_back(w);
  t.run_start[s][i] = kWallNone;
}

void clear_window(HeatRowArrays& w) {
  for (int s = 0; s < 2; ++s) {
    std::fill(w.last[s].begin(), w.last[s].end(), uint16_t{0});
    std::fill(w.max[s].begin(), w.max[s].end(), uint16_t{0});
  }
}

void copy_to_companion(HeatRowArrays& w) {
  for (int s = 0; s < 2; ++s) std::copy(w.last[s].begin(), w.last[s].end(), w.max[s].begin());
}

// The closing code of absolute row r on side s (0 outside the rows).
uint16_t closing_at(const HeatRowArrays& w, int64_t r, uint8_t s) {
  const __int128 i = __int128{w.half} + r - w.base;  // in 128 bits: rows and bases come from the stream
  if (i < 0 || i >= w.rows) return 0;
  return w.last[s & 1][size_t(i)];
}

}  // namespace

namespace {

// Whether a block of rows needs the per-row pass: a run is open in it or a
// level reaches the threshold. Most of a book lies below the threshold with
// no run open, and these two scans vectorise.
bool block_active(const WallTracker& t, const HeatRowArrays& w, size_t i0, size_t i1, uint16_t threshold) {
  for (uint8_t s = 0; s < 2; ++s) {
    const int64_t* open = t.run_start[s].data();
    bool any_open = false;
    for (size_t i = i0; i < i1; ++i) any_open |= open[i] != kWallNone;
    if (any_open) return true;
    // Rows of the block inside the arrays: contiguous indexes.
    // Rows and bases come from the stream and may lie anywhere in 64 bits: the
    // block's place in the arrays is worked out in 128 bits and clamped.
    const __int128 lo = __int128{w.half} + t.first_row + __int128(i0) - w.base;
    // With 1024 rows, a block of 64 at lo = 1000 scans 1000..1023. A block wholly outside clamps
    // to a == b, so nothing is scanned and top stays 0.
    const int64_t a = int64_t(std::clamp<__int128>(lo, 0, w.rows));
    const int64_t b = int64_t(std::clamp<__int128>(lo + __int128(i1 - i0), 0, w.rows));
    const uint16_t* lv = w.last[s].data();
    uint16_t top = 0;
    for (int64_t k = a; k < b; ++k) top = std::max(top, lv[k]);
    if (top >= threshold) return true;
  }
  return false;
}

}  // namespace

namespace {
std::atomic<uint64_t> held_step{0};
std::atomic<uint64_t> held_now{0};
}  // namespace

void walls_hold_default_clock(uint64_t step_ns) { held_step.store(step_ns); }

uint64_t WallClock::now() const {
  if (read != nullptr) return read(ctx);
  // fetch_add returns the value before the addition, so step is added again: from zero, a step of
  // 5 reads 5, 10, 15. Unset clocks share this one counter.
  if (const uint64_t step = held_step.load(); step != 0) return held_now.fetch_add(step) + step;
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Column a must come after previous_column. With threshold 2048 and unit 1, codes 4096, 2048, 1024
// at columns 5, 6, 7 give a wall 5..6 with peak 3, last size 1 and end size about 0.41.
void walls_step_column(WallTracker& t, const HeatRowArrays& w, int64_t a, uint16_t threshold) {
  const int64_t b = t.previous_column;
  const size_t n = t.run_start[0].size();
  const bool gap = b != kWallNone && a - b > 1;
  constexpr size_t kBlock = 64;
  for (size_t i0 = 0; i0 < n; i0 += kBlock) {
    const size_t i1 = std::min(n, i0 + kBlock);
    // Skipping loses nothing: without an open run or a code at the threshold, the pass below would
    // neither close nor open a run.
    if (!block_active(t, w, i0, i1, threshold)) continue;
    for (size_t i = i0; i < i1; ++i) {
      const int64_t g = t.first_row + int64_t(i);
      for (uint8_t s = 0; s < 2; ++s) {
        const uint16_t m = closing_at(w, g, s);
        // The gap is handled before the threshold test so that no run spans missing columns. After
        // column 10, a step at 13 closes the run at 10 and, if the row is still large, opens a new
        // one at 13.
        if (gap && t.run_start[s][i] != kWallNone) close_run(t, i, s, b, 0);
        if (m < threshold) {
          if (t.run_start[s][i] != kWallNone) close_run(t, i, s, b, level_size(m, t.unit));
        } else {
          if (t.run_start[s][i] == kWallNone) {
            t.run_start[s][i] = a;
            t.run_peak[s][i] = 0;
          }
          t.run_peak[s][i] = std::max(t.run_peak[s][i], m);
          t.run_last[s][i] = m;
        }
      }
    }
  }
  t.previous_column = a;
}

bool walls_update(const HeatHistory& h, WallTracker& t, const WallRequest& r, double scale, uint32_t budget_ns,
                  const WallClock& clock) {
  const uint64_t began = clock.now();
  // Processed columns cannot be undone, so an end that moves back behind them forces a rebuild.
  // With next_column 100, an end of 99 needs no work, while 98 resets. The first test keeps the +
  // 1 from overflowing.
  const bool end_before_next = r.end_column < INT64_MAX && r.end_column + 1 < t.next_column;
  if (!t.valid || t.resolution != r.resolution || t.first_row != r.first_row || t.last_row != r.last_row ||
      t.threshold != r.threshold || r.window_start < t.window_start || end_before_next)
    reset(t, r);
  // close_run decodes with this unit, so it has to be set before columns are stepped. The floor
  // keeps a zero or negative scale from reaching the division.
  t.unit = h.unit / std::max(scale, 1e-12);
  size_t drop = 0;
  while (drop < t.segments.size() && t.segments[drop].last < r.window_start - 2) ++drop;
  if (drop > 0) {
    t.segments.erase(t.segments.begin(), t.segments.begin() + std::ptrdiff_t(drop));
    t.dropped += drop;
  }
  if (r.end_column >= t.next_column) {
    // A threshold of 0 would open a run on empty rows too. The tracker keeps the requested value,
    // so the comparison above does not reset on each call.
    const uint16_t thr = std::max<uint16_t>(r.threshold, 1);
    HeatRowArrays w = t.window ? std::move(*t.window) : heat_row_arrays_new(h.arrays.rows > 0 ? h.arrays.rows : 1024);
    t.window.reset();
    const HeatLevel& lv = h.levels[r.resolution & 3];
    const auto& cols = lv.columns;
    for (;;) {
      constexpr int64_t reach = kWallChunkColumns - 1;
      // From next_column 100 a chunk covers 100..147, or less if the request ends sooner. The sum
      // saturates instead of overflowing near INT64_MAX.
      const int64_t chunk_end =
          std::min(r.end_column, t.next_column > INT64_MAX - reach ? INT64_MAX : t.next_column + reach);
      const int64_t chunk_from = t.next_column;
      size_t k;
      const bool resumed = t.caught_up;
      if (resumed) {
        // The window still holds the rows as of last_replayed, so replay goes on with the first
        // column after it.
        k = size_t(std::upper_bound(cols.begin(), cols.end(), t.last_replayed,
                                    [](int64_t v, const HeatColumn& c) { return v < c.index; }) -
                   cols.begin());
      } else {
        const size_t p = size_t(std::lower_bound(cols.begin(), cols.end(), t.next_column,
                                                 [](const HeatColumn& c, int64_t v) { return c.index < v; }) -
                                cols.begin());
        // Resuming inside a gap starts from the column before it (the gap repeats it).
        const size_t from = (p > 0 && (p == cols.size() || cols[p].index > t.next_column)) ? p - 1 : p;
        // Keyframes are absolute positions, and front_pos converts them to indexes. With front_pos
        // 1000 and from 50, keyframes 960, 1024 and 1088 select 1024, so k is 24. A keyframe
        // before the front leaves k at 0.
        const int64_t abs_p = lv.front_pos + int64_t(from);
        k = 0;
        const auto kf = std::upper_bound(lv.keyframes.begin(), lv.keyframes.end(), abs_p);
        if (kf != lv.keyframes.begin()) {
          const int64_t q = *std::prev(kf) - lv.front_pos;
          if (q >= 0 && q < int64_t(cols.size())) k = size_t(q);
        }
        clear_window(w);
      }
      bool applied = false;
      for (; k < cols.size() && cols[k].index <= chunk_end; ++k) {
        const HeatColumn& c = cols[k];
        // A short gap without loss repeats the rows before it: between columns 10 and 14, steps 11
        // to 13 run on column 10's rows, so this must precede heat_rows_apply. Other gaps are not
        // filled, and walls_step_column then closes the open runs.
        if ((resumed || applied) && t.last_replayed != kWallNone && c.index > t.last_replayed + 1 &&
            c.index - t.last_replayed <= kHeatGapFill && !c.after_loss) {
          copy_to_companion(w);
          const int64_t lo = std::max(t.last_replayed + 1, t.window_start);
          const int64_t hi = std::min(chunk_end, c.index - 1);
          for (int64_t col = lo; col <= hi; ++col) walls_step_column(t, w, col, thr);
        }
        heat_rows_apply(w, c);
        t.last_replayed = c.index;
        applied = true;
        // Columns between the starting keyframe and the chunk only rebuild the rows. Stepping them
        // would count columns outside the request or process them twice.
        if (c.index >= t.window_start && c.index >= chunk_from) walls_step_column(t, w, c.index, thr);
      }
      t.caught_up = k == cols.size() ? true : (resumed || applied);
      t.next_column = chunk_end == INT64_MAX ? INT64_MAX : chunk_end + 1;
      if (r.end_column < t.next_column || chunk_end == INT64_MAX) break;
      // The budget is checked between chunks, so a call can overrun it by a chunk. With a held
      // clock moving 4 per read and a budget of 10, elapsed reads 4, 8, 12 and the call stops
      // after three chunks.
      const uint64_t elapsed = clock.now() - began;
      if (elapsed >= kSecondNs || elapsed >= budget_ns) break;
    }
    t.window = std::move(w);
  }
  // Cutting to half the limit keeps this front erase rare: 8001 segments lose the oldest 4001.
  if (t.segments.size() > 8000) {
    const size_t cut = t.segments.size() - 4000;
    t.segments.erase(t.segments.begin(), t.segments.begin() + std::ptrdiff_t(cut));
    t.dropped += cut;
  }
  return r.end_column < t.next_column;
}

}  // namespace qx::sdk
