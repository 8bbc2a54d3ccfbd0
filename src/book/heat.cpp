// Heat sampler.
#include "book/heat.hpp"

#include <algorithm>
#include <cmath>

namespace qx::book {

namespace {

// Time between two full columns of one resolution. The four resolutions are offset by 15 s each,
// so their keyframes are spread over the minute.
constexpr int64_t kKeyframeNs = 60'000'000'000;

// Overflow needs both operands of the same sign, so the sign of b alone tells which end to clamp
// to.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? INT64_MIN : INT64_MAX;
  return r;
}
// Rounds down rather than toward zero, for b above 0: -1 / 4 gives row -1, not 0. Otherwise the
// rows on either side of price 0 would merge.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

// Grid position of a price, or -1 outside the grid.
int64_t position(const HeatGrid& g, int64_t price) {
  // Taken wide because a far price minus the anchor can overflow 64 bits. With 1024 rows, offsets
  // -512 to 511 map to indices 0 to 1023.
  const __int128 off = static_cast<__int128>(floor_div(price, g.step)) - g.anchor;
  if (off < -g.half || off > g.rows - g.half - 1) return -1;
  return static_cast<int64_t>(off + g.half);
}

// The dirty byte keeps a row from entering the changed list twice in one column, so the list never
// outgrows its reserve of one entry per row.
void mark(HeatGrid& g, int side, int64_t i) {
  if (!g.dirty[side][i]) {
    g.dirty[side][i] = 1;
    g.changed[side].push_back(static_cast<uint32_t>(i));
  }
}

// Each resolution is four times coarser than the one before: a base of 5 gives 5, 20, 80 and 320.
void set_steps(HeatSampler& s, int64_t base) {
  int64_t step = base;
  for (HeatGrid& g : s.grids) {
    g.step = step;
    step = sat_mul(step, 4);
  }
}

// The low limit is one above INT32_MIN, which leaves the bit pattern 0x80000000 free to mean "no
// best ask" in the best range record.
int32_t clamp32(__int128 v) {
  if (v > 2'147'483'647) return 2'147'483'647;
  if (v < -2'147'483'647) return -2'147'483'647;
  return static_cast<int32_t>(v);
}

}  // namespace

std::optional<int64_t> heat_mid(std::optional<int64_t> best_bid, std::optional<int64_t> best_ask) {
  // The sum is taken wide, so a crossed book or negative prices round as the
  // plain halving does and nothing overflows.
  if (best_bid && best_ask) return static_cast<int64_t>((static_cast<__int128>(*best_bid) + *best_ask) / 2);
  return best_bid ? best_bid : best_ask;
}

// Each resolution has a header, a best range and up to r rows per side: 1024 rows give 65 x 4 x
// 2050 = 533,000 records.
uint64_t heat_max_records_per_advance(uint32_t rows) {
  const uint64_t r = rows < 3 ? 2 : rows;
  return kHeatMaxColumnsPerAdvance * 4 * (2 + 2 * r);
}

HeatSampler heat_sampler_new(const HeatConfig& config, int64_t start) {
  HeatSampler s;
  s.config = config;
  const int64_t rows = config.rows < 3 ? 2 : config.rows;
  s.period_ns = std::max<int64_t>(config.period_ns, 1);
  // A step of 1 stands in until heat_start picks one; config.row_step stays 0 so that it still
  // does.
  set_steps(s, config.row_step == 0 ? 1 : config.row_step);
  for (int r = 0; r < 4; ++r) {
    HeatGrid& g = s.grids[r];
    g.rows = rows;
    g.half = rows / 2;
    for (int side = 0; side < 2; ++side) {
      g.current[side].assign(rows, 0);
      g.column_max[side].assign(rows, 0);
      g.dirty[side].assign(rows, 0);
      g.changed[side].clear();
      g.changed[side].reserve(rows);
    }
    g.next_keyframe = sat_add(start, r * 15'000'000'000LL);
  }
  s.column_start = start;
  s.next_boundary = sat_add(start, s.period_ns);
  return s;
}

// Rebuilds the grid from the book, since the old rows no longer match the new anchor. Prices that
// share a row are summed.
void heat_recentre(HeatGrid& g, int64_t mid, const LevelBook& book) {
  g.anchor = floor_div(mid, g.step);
  for (uint8_t side = 0; side < 2; ++side) {
    std::fill(g.current[side].begin(), g.current[side].end(), 0);
    level_book_walk(book, side, UINT64_MAX, [&](int64_t price, int64_t size) {
      const int64_t i = position(g, price);
      if (i >= 0) {
        int64_t& c = g.current[side][i];
        c = sat_add(c, size);
      }
      return true;
    });
    // Peaks and the changed list refer to the old rows, so both are dropped; the recentred flag
    // makes the next column full instead.
    g.column_max[side] = g.current[side];
    for (uint32_t i : g.changed[side]) g.dirty[side][i] = 0;
    g.changed[side].clear();
  }
  g.recentred = 1;
}

void heat_start(HeatSampler& s, int64_t now, int64_t mid, const LevelBook& book) {
  if (s.config.row_step == 0) {
    const double rows = static_cast<double>(std::max<int64_t>(s.grids[0].rows, 1));
    // Aims for the grid to span about 0.25% of the mid. A mid of 5,000,000 over 1024 rows gives
    // 12.2, and the 1-2-5 series below rounds that up to 20.
    const double x = std::max(std::fabs(static_cast<double>(mid)) * 0.0025 / rows, 1.0);
    uint32_t step = 4'294'967'295u;
    for (uint64_t decade = 1; decade <= 1'000'000'000; decade *= 10) {
      bool found = false;
      for (uint64_t m : {1u, 2u, 5u}) {
        const uint64_t v = m * decade;
        if (v > 2'000'000'000) break;
        if (static_cast<double>(v) >= x) {
          step = static_cast<uint32_t>(v);
          found = true;
          break;
        }
      }
      if (found) break;
    }
    // Stored in the config, so a later start keeps this step.
    s.config.row_step = step;
    set_steps(s, step);
  }
  // Columns align to multiples of the period: at 1.234 s with 100 ms columns the index is 12, the
  // start 1.2 s and the next boundary 1.3 s.
  s.column_index = static_cast<uint64_t>(floor_div(now, s.period_ns));
  s.column_start = sat_mul(static_cast<int64_t>(s.column_index), s.period_ns);
  s.next_boundary = sat_add(s.column_start, s.period_ns);
  s.initial = 1;
  for (int r = 0; r < 4; ++r) {
    s.grids[r].next_keyframe = sat_add(s.column_start, kKeyframeNs + r * 15'000'000'000LL);
    heat_recentre(s.grids[r], mid, book);
  }
}

// Applies the difference rather than the new size, because a row can hold several prices. Prices
// outside a grid are skipped there; a later recentre picks them up from the book.
void heat_add_size_change(HeatSampler& s, uint8_t side, int64_t price, int64_t old_size, int64_t new_size) {
  if (side > 1) return;
  int64_t delta;
  if (__builtin_sub_overflow(new_size, old_size, &delta)) delta = old_size < 0 ? INT64_MAX : INT64_MIN;
  for (HeatGrid& g : s.grids) {
    const int64_t i = position(g, price);
    if (i < 0) continue;
    int64_t& c = g.current[side][i];
    c = sat_add(c, delta);
    // Keeps the peak within the column: a row going 5, 9, 3 ends with maximum 9 and current 3.
    if (c > g.column_max[side][i]) g.column_max[side][i] = c;
    mark(g, side, i);
  }
}

// Code 0 or 1 clears one side, 2 both. Clears within a column merge: 0 followed by 1 becomes 2,
// while a repeated 0 stays 0.
void heat_clear_side(HeatSampler& s, uint8_t code) {
  if (code > 2) return;
  if (s.cleared_sides == 255)
    s.cleared_sides = code;
  else if (s.cleared_sides != 2 && (code == 2 || code != s.cleared_sides))
    s.cleared_sides = 2;
  for (HeatGrid& g : s.grids)
    for (int side = 0; side < 2; ++side) {
      if (code != 2 && code != side) continue;
      for (int64_t i = 0; i < g.rows; ++i)
        if (g.current[side][i] != 0) {
          // column_max is left alone, so the column still shows what rested before the clear.
          g.current[side][i] = 0;
          mark(g, side, i);
        }
    }
}

void heat_note_best(HeatSampler& s, uint8_t side, int64_t price) {
  if (side > 1) return;
  HeatBestRange& r = s.best_range[side];
  r.lowest = r.lowest == INT64_MIN ? price : std::min(r.lowest, price);
  r.highest = r.highest == INT64_MIN ? price : std::max(r.highest, price);
}

void heat_set_stale(HeatSampler& s, bool stale) {
  s.stale_now = stale;
  // Latched until the next column is emitted, so a stale spell that ends within the column still
  // flags it.
  if (stale) s.stale_seen = 1;
}
void heat_mark_gap(HeatSampler& s) {
  s.gap = 1;
}
void heat_force_full(HeatSampler& s) {
  s.force_full = 1;
}

void heat_emit_column(HeatSampler& s, std::vector<HeatRecord>& out) {
  const bool stale = s.stale_now || s.stale_seen;
  const bool cleared = s.cleared_sides != 255;
  for (int r = 0; r < 4; ++r) {
    HeatGrid& g = s.grids[r];
    bool full = false;
    if (s.column_start >= g.next_keyframe) {
      // Steps on from the due time, not from the column start, so the stagger between resolutions
      // holds.
      g.next_keyframe = sat_add(g.next_keyframe, kKeyframeNs);
      full = true;
    }
    full = full || s.initial || cleared || g.recentred || s.force_full;
    uint8_t flags = 0;
    if (full) flags |= kHeatFull;
    if (g.recentred) flags |= kHeatRecentred;
    if (stale) flags |= kHeatStale;
    if (cleared) flags |= kHeatCleared;
    if (s.gap) flags |= kHeatGap;
    if (s.initial) flags |= kHeatInitial;
    // The row count is known only after the rows are written. The header is found again by index
    // because push_back may move the records.
    const size_t header_at = out.size();
    HeatRecord h;
    h.tag = static_cast<uint8_t>(r * 4);
    h.flags = flags;
    h.a = static_cast<int64_t>(s.column_index);
    h.b = s.column_start;
    h.c = g.anchor;
    out.push_back(h);
    HeatRecord br;
    br.tag = static_cast<uint8_t>(r * 4 + 2);
    br.flags = flags;
    br.a = s.best_range[0].lowest;
    br.b = s.best_range[0].highest;
    uint32_t lo = 0x80000000u, hi = 0x80000000u;
    if (s.best_range[1].lowest != INT64_MIN) {
      const __int128 base = sat_mul(g.anchor, g.step);
      lo = static_cast<uint32_t>(clamp32(static_cast<__int128>(s.best_range[1].lowest) - base));
      hi = static_cast<uint32_t>(clamp32(static_cast<__int128>(s.best_range[1].highest) - base));
    }
    br.c = static_cast<int64_t>(uint64_t{lo} | (uint64_t{hi} << 32));
    out.push_back(br);
    uint32_t count = 0;
    for (int side = 0; side < 2; ++side) {
      auto emit = [&](int64_t i) {
        HeatRecord row;
        row.tag = static_cast<uint8_t>(r * 4 + 1 + (side == 1 ? 16 : 0));
        row.flags = flags;
        // Rows are numbered from the anchor: with 1024 rows, index 0 is written as -512.
        row.word = static_cast<uint32_t>(static_cast<int32_t>(i - g.half));
        row.a = g.column_max[side][i];
        row.b = g.current[side][i];
        out.push_back(row);
        ++count;
      };
      if (full) {
        for (int64_t i = 0; i < g.rows; ++i)
          if (g.current[side][i] != 0 || g.column_max[side][i] != 0) emit(i);
      } else {
        // Rows that fell to zero are written too, as a partial column must report their removal.
        for (uint32_t i : g.changed[side]) emit(i);
      }
    }
    out[header_at].word = count;
    for (int side = 0; side < 2; ++side) {
      if (full) {
        g.column_max[side] = g.current[side];
      } else {
        // The next column's peak starts from the size now resting. Only changed rows can differ,
        // so the others need no copy.
        for (uint32_t i : g.changed[side]) g.column_max[side][i] = g.current[side][i];
      }
      for (uint32_t i : g.changed[side]) g.dirty[side][i] = 0;
      g.changed[side].clear();
    }
    g.recentred = 0;
  }
  // These flags cover one column. stale_now is kept, since it follows the feed's state until
  // heat_set_stale changes it.
  s.initial = s.stale_seen = s.gap = s.force_full = 0;
  s.cleared_sides = 255;
  s.best_range[0] = s.best_range[1] = HeatBestRange{};
}

void heat_advance_time(HeatSampler& s, int64_t now, bool has_mid, int64_t mid, const LevelBook& book,
                       std::vector<HeatRecord>& out) {
  if (has_mid)
    for (HeatGrid& g : s.grids) {
      __int128 d = static_cast<__int128>(floor_div(mid, g.step)) - g.anchor;
      if (d < 0) d = -d;
      // Recentres only after the mid drifts more than a quarter of the rows, 256 of 1024, so small
      // moves don't force full columns.
      if (d > std::max<int64_t>(g.rows / 4, 1)) heat_recentre(g, mid, book);
    }
  if (now < s.next_boundary) return;
  // Whole columns past the next boundary: boundary 1000, period 100 and now 1250 give 2, so the
  // loop emits three columns and leaves the next boundary at 1300.
  const int64_t n = static_cast<int64_t>((static_cast<__int128>(now) - s.next_boundary) / s.period_ns);
  if (n <= 64) {
    do {
      heat_emit_column(s, out);
      s.column_start = s.next_boundary;
      s.column_index += 1;
      if (s.next_boundary == INT64_MAX) break;  // the clock cannot move past the end of time
      s.next_boundary = sat_add(s.next_boundary, s.period_ns);
    } while (now >= s.next_boundary);
    return;
  }
  // After a longer pause only the pending column is emitted and the rest are skipped, which bounds
  // the output of one call.
  heat_emit_column(s, out);
  const int64_t k = n;
  // Counts the emitted column as well as the k skipped ones, keeping the index in step with
  // column_start.
  s.column_index += static_cast<uint64_t>(k) + 1;
  s.column_start = sat_add(s.next_boundary, sat_mul(k, s.period_ns));
  s.next_boundary = sat_add(s.column_start, s.period_ns);
  s.gap = 1;
  s.force_full = 1;
  // Passes over keyframes that fell due in the skipped span, as force_full already covers them.
  // The INT64_MAX test ends the loop once the addition saturates.
  for (HeatGrid& g : s.grids)
    while (g.next_keyframe <= s.column_start && g.next_keyframe != INT64_MAX)
      g.next_keyframe = sat_add(g.next_keyframe, kKeyframeNs);
}

}  // namespace qx::book
