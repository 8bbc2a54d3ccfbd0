// Replay of one history level back into full rows, and its visitors.
#include "sdk/panels/chart/heat_replay.hpp"

#include <algorithm>
#include <cstring>

#include "sdk/panels/chart/heat_history.hpp"

namespace qx::sdk {
namespace {

// In a filled gap no column supplies maxima, so the standing sizes take their place; the peaks of
// the column before must not spread over the gap.
void copy_last_to_max(HeatRowArrays& a) {
  for (int s = 0; s < 2; ++s) std::copy(a.last[s].begin(), a.last[s].end(), a.max[s].begin());
}

// Keeps a float order that sorts -0 below +0 and NaNs at the ends, as the IEEE total order does.
int32_t total_key(float f) {
  int32_t i;
  std::memcpy(&i, &f, 4);
  // Negative floats have their lower 31 bits flipped, so larger magnitudes come out smaller: -0
  // becomes -1 and sorts just below +0 at 0.
  return i ^ ((i >> 31) & 0x7FFFFFFF);
}

void close_wall(HeatWallsVisit& v, size_t i, uint8_t s, int64_t last) {
  const int64_t start = v.open_at[s][i];
  // A row without an open wall is left alone, so callers can run this over every row and side.
  if (start == INT64_MIN) return;
  HeatWall w;
  w.first = start;
  w.last = last;
  w.row = v.first_row + int64_t(i);
  w.size = static_cast<float>(heat_size_decode(v.peak[s][i], v.unit) / v.divisor);
  w.score = w.size;
  w.side = s;
  v.out->push_back(w);
  v.open_at[s][i] = INT64_MIN;
  v.peak[s][i] = 0;
}

}  // namespace

// Rebuilds the rows by applying columns in order from a keyframe and calls visit at ascending
// steps from a to b, filled gaps included. The arrays are overwritten as it goes, so a visitor
// must take what it needs during the call.
void heat_replay(const HeatLevel& level, HeatRowArrays& arr, int64_t a, int64_t b, void* ctx, HeatVisitFn visit) {
  if (b < a || level.columns.empty()) return;
  const auto& cols = level.columns;
  const auto first_it =
      std::lower_bound(cols.begin(), cols.end(), a, [](const HeatColumn& c, int64_t v) { return c.index < v; });
  // A span that begins inside a filled gap starts from the column before it,
  // so its first steps show what the same steps show in a wider span.
  int64_t rel = first_it - cols.begin();
  if (rel > 0 && (first_it == cols.end() || first_it->index > a)) --rel;
  // Keyframes are absolute positions, and front_pos is the position of cols[0]. With front_pos
  // 1000, rel 70 and keyframes 1024 and 1088, the replay starts at 1024, index 24.
  const int64_t first_pos = level.front_pos + rel;
  size_t start = 0;
  const auto kf = std::upper_bound(level.keyframes.begin(), level.keyframes.end(), first_pos);
  if (kf != level.keyframes.begin()) {
    const int64_t p = *std::prev(kf) - level.front_pos;
    if (p >= 0 && p < int64_t(cols.size())) start = size_t(p);
  }
  for (int s = 0; s < 2; ++s) {
    std::fill(arr.last[s].begin(), arr.last[s].end(), uint16_t{0});
    std::fill(arr.max[s].begin(), arr.max[s].end(), uint16_t{0});
  }
  arr.column = nullptr;
  bool have_prev = false;
  int64_t prev = 0;
  for (size_t k = start; k < cols.size(); ++k) {
    const HeatColumn& c = cols[k];
    // The first column after b still closes a gap that the span ends inside.
    if (have_prev && c.index - prev > 1 && c.index - prev <= kHeatGapFill && !c.after_loss) {
      // Only the part of the gap inside the span is visited: after column 10, with the next at 14
      // and a = 12, the steps are 12 and 13.
      const int64_t lo = std::max(a, prev + 1), hi = std::min(b, c.index - 1);
      if (lo <= hi) {
        copy_last_to_max(arr);
        for (int64_t t = lo; t <= hi; ++t) visit(ctx, t, arr);
      }
    }
    if (c.index > b) break;
    heat_rows_apply(arr, c);
    if (c.index >= a) visit(ctx, c.index, arr);
    have_prev = true;
    prev = c.index;
  }
}

void heat_visit_sizes(void* ctx, int64_t step, const HeatRowArrays& rows) {
  auto& v = *static_cast<HeatSizesVisit*>(ctx);
  if (step != v.step || v.out == nullptr) return;
  // Only the rows the arrays hold: a range reaching far past the book costs nothing more.
  const __int128 first = std::max<__int128>(v.first_row, __int128{rows.base} - rows.half);
  const __int128 last = std::min<__int128>(v.last_row, __int128{rows.base} - rows.half + rows.rows - 1);
  for (__int128 r = first; r <= last; ++r) {
    const __int128 i = r - rows.base + rows.half;  // rows and bases come from the stream
    if (i < 0 || i >= rows.rows) continue;
    const uint16_t qb = rows.last[0][size_t(i)], qa = rows.last[1][size_t(i)];
    if (qb == 0 && qa == 0) continue;
    v.out->push_back({int64_t(r), heat_size_decode(qb, v.unit) / v.divisor, heat_size_decode(qa, v.unit) / v.divisor});
  }
}

// Must run before the replay, with the row range and width already set, since the per-row state is
// sized from them.
void heat_walls_visit_begin(HeatWallsVisit& v) {
  const size_t n = v.last_row >= v.first_row ? size_t(v.last_row - v.first_row + 1) : 0;
  for (int s = 0; s < 2; ++s) {
    v.open_at[s].assign(n, INT64_MIN);
    v.peak[s].assign(n, 0);
  }
  v.width = std::max<int64_t>(v.width, 1);
  v.prev = INT64_MIN;
}

void heat_visit_walls(void* ctx, int64_t step, const HeatRowArrays& rows) {
  auto& v = *static_cast<HeatWallsVisit*>(ctx);
  if (v.out == nullptr) return;
  int64_t m = (step - v.origin) % v.width;
  if (m != 0) return;
  const size_t n = v.open_at[0].size();
  // A sample is missing in between, so all open walls end at the last one seen and none bridges
  // the unknown time.
  if (v.prev != INT64_MIN && step - v.prev > v.width)
    for (size_t i = 0; i < n; ++i)
      for (uint8_t s = 0; s < 2; ++s) close_wall(v, i, s, v.prev);
  for (size_t i = 0; i < n; ++i) {
    const __int128 idx = __int128{v.first_row} + int64_t(i) - rows.base + rows.half;
    const bool inside = idx >= 0 && idx < rows.rows;
    for (uint8_t s = 0; s < 2; ++s) {
      const uint16_t q = inside ? (v.use_max ? rows.max[s][size_t(idx)] : rows.last[s][size_t(idx)]) : 0;
      const bool above = inside ? q >= v.threshold : v.threshold == 0;
      if (above) {
        if (v.open_at[s][i] == INT64_MIN) v.open_at[s][i] = step;
        v.peak[s][i] = std::max(v.peak[s][i], q);
      } else {
        // The wall ended at the previous sample, the last one above the threshold. On the first
        // sample v.prev is still unset, but no wall is open yet.
        close_wall(v, i, s, v.prev);
      }
    }
  }
  v.prev = step;
  // Bounds the list during a long replay: with keep at 128 it is cut to the 128 best once it
  // passes 1024.
  if (v.out->size() > std::max<size_t>(64, 8 * v.keep)) {
    heat_walls_sort(*v.out);
    v.out->resize(std::min(v.out->size(), v.keep));
  }
}

void heat_walls_visit_end(HeatWallsVisit& v, int64_t last_step) {
  if (v.out == nullptr) return;
  for (size_t i = 0; i < v.open_at[0].size(); ++i)
    for (uint8_t s = 0; s < 2; ++s) close_wall(v, i, s, last_step);
}

// Orders by key, kind and time, as heat_events_range needs. The insertion sort works in place and
// is quick on nearly sorted input, but quadratic on shuffled input.
void heat_events_sort(std::span<HeatEvent> r) {
  auto less = [](const HeatEvent& x, const HeatEvent& y) {
    if (x.key != y.key) return x.key < y.key;
    if (x.kind != y.kind) return x.kind < y.kind;
    return x.time < y.time;
  };
  for (size_t i = 1; i < r.size(); ++i) {
    HeatEvent e = r[i];
    size_t j = i;
    while (j > 0 && less(e, r[j - 1])) {
      r[j] = r[j - 1];
      --j;
    }
    r[j] = e;
  }
}

// Returns a view into s, not a copy, with both time bounds included.
std::span<const HeatEvent> heat_events_range(std::span<const HeatEvent> s, uint64_t key, uint8_t kind, int64_t from,
                                             int64_t to) {
  if (to < from) return {};
  auto before = [](const HeatEvent& e, uint64_t k, uint8_t d, int64_t t) {
    if (e.key != k) return e.key < k;
    if (e.kind != d) return e.kind < d;
    return e.time < t;
  };
  const auto lo =
      std::partition_point(s.begin(), s.end(), [&](const HeatEvent& e) { return before(e, key, kind, from); });
  // From lo on, the matching events come first, so this test is true and then false, as
  // partition_point requires.
  const auto hi = std::partition_point(
      lo, s.end(), [&](const HeatEvent& e) { return e.key == key && e.kind == kind && e.time <= to; });
  return {lo, hi};
}

// Sorts by descending score, so that shrinking the list drops the smallest; comparing by total_key
// keeps the order defined even with a NaN.
void heat_walls_sort(std::span<HeatWall> w) {
  for (size_t i = 1; i < w.size(); ++i) {
    HeatWall e = w[i];
    const int32_t k = total_key(e.score);
    size_t j = i;
    while (j > 0 && total_key(w[j - 1].score) < k) {
      w[j] = w[j - 1];
      --j;
    }
    w[j] = e;
  }
}

}  // namespace qx::sdk
