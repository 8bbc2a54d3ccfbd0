/*
 * Keeps copies of published bars in a BarMirror, as runs of consecutive positions that are sorted
 * and do not overlap, and cuts from them the contiguous window of bars for a chart.
 * candle_window_step drives this: it clears the mirror on a new generation, inserts fresh bars,
 * picks a start, copies runs into the window and finally trims the mirror to its budget. Bytes are
 * counted per mirror and in one atomic total, so edits to the runs must be accounted. The other
 * functions work apart from the mirror, on session times, a tick counter, a history join and a
 * key-sorted brick list.
 */
#include "sdk/panels/chart/panel_mirror.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "sdk/panels/chart/panel_layers.hpp"

namespace qx::sdk {

namespace {

std::atomic<int64_t> g_mirror_bytes{0};
constexpr int64_t kBarBytes = sizeof(bars::Bar);
// Bars of room kept after the newest run for live bars (416 KiB).
constexpr size_t kAppendRoom = 4096;

// Takes a change in bars, not bytes, and moves three counters together. Code that adds or removes
// bars must report it, since bar_mirror_trim decides from bytes_held whether to go on dropping
// bars.
void account(BarMirror& m, int64_t bars_delta) {
  if (bars_delta == 0) return;
  const int64_t d = bars_delta * kBarBytes;
  m.bytes_held += d;
  m.bytes_shared.fetch_add(d);
  g_mirror_bytes.fetch_add(d);
}

// Removes positions [lo, hi) from runs of the other flag; a run holding both
// sides of the cut is split in two.
void cut_other_flag(BarMirror& m, uint8_t flag, int64_t lo, int64_t hi) {
  for (size_t i = 0; i < m.runs.size();) {
    BarRun& r = m.runs[i];
    const int64_t s = r.start(), e = r.end();
    if (r.estimated == flag || e <= lo || s >= hi) {
      ++i;
      continue;
    }
    const int64_t cut_lo = std::max(s, lo), cut_hi = std::min(e, hi);
    account(m, -(cut_hi - cut_lo));
    // Cutting [40, 60) from a run [0, 100) leaves [0, 40) and a tail [60, 100). The tail is copied
    // out before the resize discards it, and inserting it can invalidate r, so r is not used
    // afterwards.
    if (cut_lo > s && cut_hi < e) {
      BarRun tail;
      tail.estimated = r.estimated;
      tail.bars.assign(r.bars.begin() + (cut_hi - s), r.bars.end());
      r.bars.resize(static_cast<size_t>(cut_lo - s));
      m.runs.insert(m.runs.begin() + static_cast<ptrdiff_t>(i) + 1, std::move(tail));
      i += 2;
    } else if (cut_lo > s) {
      r.bars.resize(static_cast<size_t>(cut_lo - s));
      ++i;
    } else if (cut_hi < e) {
      r.bars.erase(r.bars.begin(), r.bars.begin() + (cut_hi - s));
      ++i;
    } else {
      // The next run slides into slot i, so i does not advance.
      m.runs.erase(m.runs.begin() + static_cast<ptrdiff_t>(i));
    }
  }
}

// Addition overflows only when both operands have the same sign, so the sign of b picks the limit.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// Rounds down for negative positions too: -5 by 4 gives -2, where plain division gives -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Converting a double outside the int64_t range is undefined behaviour, so the limits are tested
// first. visible_bars can pass an infinite edge when the spacing is zero.
int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.223372036854775808e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

BarMirror::~BarMirror() {
  g_mirror_bytes.fetch_sub(bytes_held);
}

int64_t mirror_bytes_total() {
  return g_mirror_bytes.load();
}

// Stores bars over whatever the mirror held at their positions. Only the first bar's index and
// flags are read, so the input must have consecutive indexes and one estimated flag throughout.
// Cutting the other flag first keeps all runs free of overlap, which the searches by position rely
// on.
void bar_mirror_insert(BarMirror& m, std::span<const bars::Bar> in) {
  if (in.empty()) return;
  const int64_t lo_new = static_cast<int64_t>(in.front().index) - kBarIdBias;
  const int64_t n = static_cast<int64_t>(in.size());
  const int64_t hi_new = lo_new + n;
  const uint8_t flag = (in.front().flags & kBarFlagEstimated) ? 1 : 0;
  cut_other_flag(m, flag, lo_new, hi_new);

  // Fast path: the new bars start inside or right after a run of their flag
  // and reach no later run of that flag, so they are written in place.
  for (size_t i = 0; i < m.runs.size(); ++i) {
    BarRun& r = m.runs[i];
    if (r.estimated != flag || r.start() > lo_new || lo_new > r.end()) continue;
    // A run starting exactly at hi_new counts as reached, so that adjoining runs of one flag
    // become one. If the next run has the other flag, the cut above has already left it at or past
    // hi_new.
    const bool next_clear = i + 1 == m.runs.size() || m.runs[i + 1].estimated != flag || m.runs[i + 1].start() > hi_new;
    if (!next_clear) break;
    const int64_t off = lo_new - r.start();
    // Three bars from position 98 on a run [0, 100) overwrite two and append one.
    const int64_t c = std::min(n, r.end() - lo_new);
    const size_t old_len = r.bars.size();
    std::copy(in.begin(), in.begin() + c, r.bars.begin() + off);
    if (n > c) r.bars.insert(r.bars.end(), in.begin() + c, in.end());
    account(m, static_cast<int64_t>(r.bars.size()) - static_cast<int64_t>(old_len));
    return;
  }

  // Merge path: one new run over the new bars and every run of their flag
  // that overlaps or adjoins them. Runs never overlap, so those runs sit next
  // to each other in the list.
  size_t first = m.runs.size(), last = m.runs.size();
  for (size_t i = 0; i < m.runs.size(); ++i) {
    const BarRun& r = m.runs[i];
    if (r.estimated != flag || r.start() > hi_new || lo_new > r.end()) continue;
    if (first == m.runs.size()) first = i;
    last = i + 1;
  }
  int64_t lo = lo_new, hi = hi_new;
  if (first == m.runs.size()) {
    // No run touches the new bars, so first and last both mark the slot that keeps the list
    // sorted, and the erase below removes nothing.
    const auto it =
        std::partition_point(m.runs.begin(), m.runs.end(), [&](const BarRun& r) { return r.start() < lo_new; });
    first = last = static_cast<size_t>(it - m.runs.begin());
  } else {
    lo = std::min(lo_new, m.runs[first].start());
    hi = std::max(hi_new, m.runs[last - 1].end());
  }
  BarRun merged;
  merged.estimated = flag;
  // The newest run takes the live bars one at a time: room for them now, or
  // the first new bar after a history answer moves the whole run (megabytes,
  // one frame's stall) into a block twice its size.
  const bool newest = last == m.runs.size();
  merged.bars.reserve(static_cast<size_t>(hi - lo) + (newest ? kAppendRoom : 0));
  int64_t replaced = 0;
  size_t k = first;
  // Runs [0, 10) and [15, 20) with new bars [8, 16) give 0 to 7 from the first run, 8 to 15 from
  // the input and 16 to 19 from the second. There is no gap to cross, because each run taken
  // overlaps or adjoins the new range.
  for (int64_t x = lo; x < hi;) {
    if (x >= lo_new && x < hi_new) {
      merged.bars.insert(merged.bars.end(), in.begin() + (x - lo_new), in.end());
      x = hi_new;
      continue;
    }
    while (k < last && m.runs[k].end() <= x) ++k;
    const BarRun& r = m.runs[k];
    const int64_t stop = x < lo_new ? std::min(r.end(), lo_new) : r.end();
    merged.bars.insert(merged.bars.end(), r.bars.begin() + (x - r.start()), r.bars.begin() + (stop - r.start()));
    x = stop;
  }
  for (size_t i = first; i < last; ++i) replaced += static_cast<int64_t>(m.runs[i].bars.size());
  m.runs.erase(m.runs.begin() + static_cast<ptrdiff_t>(first), m.runs.begin() + static_cast<ptrdiff_t>(last));
  account(m, static_cast<int64_t>(merged.bars.size()) - replaced);
  m.runs.insert(m.runs.begin() + static_cast<ptrdiff_t>(first), std::move(merged));
}

void bar_mirror_clear(BarMirror& m) {
  m.bytes_shared.fetch_sub(m.bytes_held);
  g_mirror_bytes.fetch_sub(m.bytes_held);
  m.bytes_held = 0;
  m.runs.clear();
}

// Binary search for the first run ending after x; a null run means x lies in a gap or past the
// last run. The pointer refers into m.runs, so it must not be kept across an insert, trim or
// clear.
std::pair<const BarRun*, size_t> bar_mirror_find(const BarMirror& m, int64_t x) {
  const auto it = std::partition_point(m.runs.begin(), m.runs.end(), [&](const BarRun& r) { return r.end() <= x; });
  if (it == m.runs.end() || it->start() > x) return {nullptr, 0};
  return {&*it, static_cast<size_t>(x - it->start())};
}

// Drops bars in steps of at most kTrimStepBars from the run end farthest from the newest position,
// until the budget is met. For a window [1000, 3000) the reach is 2000, so a run [0, 3000) loses
// bars from its start.
void bar_mirror_trim(BarMirror& m, int64_t start, int64_t hi) {
  const int64_t reach = std::max<int64_t>(hi - start, 1);
  const int64_t z = hi - 1;
  while (m.bytes_held > m.budget_bytes) {
    size_t pick = m.runs.size();
    int64_t far = -1;
    bool from_start = false;
    for (size_t i = 0; i < m.runs.size(); ++i) {
      const int64_t d1 = std::abs(m.runs[i].start() - z), d2 = std::abs(m.runs[i].end() - 1 - z);
      if (d1 <= reach && d2 <= reach) continue;
      if (std::max(d1, d2) > far) far = std::max(d1, d2), pick = i, from_start = d1 >= d2;
    }
    // What is left lies within reach of the newest position, so the mirror may stay over budget;
    // without this return the loop would not end.
    if (pick == m.runs.size()) return;
    BarRun& r = m.runs[pick];
    const int64_t cut = std::min<int64_t>(kTrimStepBars, static_cast<int64_t>(r.bars.size()));
    if (from_start)
      r.bars.erase(r.bars.begin(), r.bars.begin() + cut);
    else
      r.bars.resize(r.bars.size() - static_cast<size_t>(cut));
    account(m, -cut);
    if (r.bars.empty()) m.runs.erase(m.runs.begin() + static_cast<ptrdiff_t>(pick));
  }
}

VisibleBars visible_bars(const scene::TimeAxisView& v) {
  const int64_t a = v.last - kBarIdBias, b = v.first - kBarIdBias;
  if (b > a) return {};
  const double right = static_cast<double>(a) + v.offset;
  const double left = right - (v.width - 1) / v.spacing;
  // Rounding to a millionth first keeps floating-point noise from pushing an edge to the next bar:
  // 899.0000000001 would otherwise become 900. The clamp confines empty space beside the chart's
  // bars to real positions.
  const int64_t first = std::clamp(to_i64(std::ceil(std::round(left * 1e6) / 1e6)), b, a);
  const int64_t last = std::clamp(to_i64(std::ceil(std::round(right * 1e6) / 1e6)), b, a);
  return {first, last};
}

// Checks what bar_mirror_insert takes for granted, that indexes rise by one from the first bar,
// and that the bars lie inside the view's id range. A view without bars passes if its range is not
// reversed.
bool window_view_consistent(const WindowView& v) {
  if (v.first_id > v.end_id) return false;
  if (v.bars.empty()) return true;
  const uint64_t first = v.bars.front().index;
  for (size_t i = 1; i < v.bars.size(); ++i)
    if (v.bars[i].index != first + i) return false;
  const int64_t lo = static_cast<int64_t>(first);
  return lo >= v.first_id && lo + static_cast<int64_t>(v.bars.size()) <= v.end_id;
}

// Asks for at least kWindowMinBars, widened to one more screen, or 256 bars if that is larger,
// left of the visible range. With 900 to 999 visible the start is at most 644 before the size cap
// and the limit lo are applied.
int64_t window_start_candidate(int64_t lo, int64_t hi, VisibleBars vis) {
  int64_t c = std::max(hi - kWindowMinBars, lo);
  if (!vis.empty()) {
    const int64_t n = vis.last - vis.first + 1;
    c = std::min(c, vis.first - std::max<int64_t>(n, 256));
  }
  c = std::max(c, hi - kWindowMaxBars);
  // Aligning down lets the start move in whole steps while scrolling, so the window can be reused.
  // It may fall below lo, hence the last max.
  c = floor_div(c, kWindowAlign) * kWindowAlign;
  return std::max(c, lo);
}

void candle_window_step(CandleWindowState& w, BarMirror& m, const WindowView& view, const scene::TimeAxisView& axis) {
  if (view.generation != m.generation) {
    bar_mirror_clear(m);
    m.generation = view.generation;
  }
  if (view.fresh) bar_mirror_insert(m, view.bars);
  const int64_t lo = view.first_id - kBarIdBias, hi = view.end_id - kBarIdBias;
  const int64_t c = window_start_candidate(lo, hi, visible_bars(axis));
  int64_t start = c;
  w.missing.missing = false;
  if (w.span_valid && w.span_generation == view.generation) {
    // The previous start may lie outside the range now published, so it is pulled back in. The
    // inner max keeps the clamp's bounds in order if hi is below lo.
    const int64_t p = std::clamp(w.span_start, lo, std::max(lo, hi));
    if (c >= p) {
      // A start that moves right by less than kWindowMinBars is ignored, which keeps the bars
      // already copied usable.
      start = c - p < kWindowMinBars ? p : c;
    } else {
      const auto [run, at] = bar_mirror_find(m, c);
      // The start moves left only if one run covers the whole way to p. With c 1000, p 1500 and a
      // run ending at 1200, 200 bars are available, so [1200, 1500) is requested and the start
      // stays at 1500.
      const int64_t available = run ? std::min(run->end() - c, p - c) : 0;
      if (available < p - c) {
        w.missing = {true, view.series_key, c + available + kBarIdBias, p + kBarIdBias, view.generation};
        start = p;
      }
    }
  }
  w.span_valid = true, w.span_start = start, w.span_lo = lo, w.span_hi = hi, w.span_generation = view.generation;

  // Keep the bars already copied that the view did not publish again.
  int64_t copy_from = start;
  // A window that had something missing has a nonzero state and is copied afresh.
  const bool same =
      w.window.state == 0 && !view.restart && w.window.generation == view.generation && w.window.start == start;
  if (same) {
    // A view seen before brings nothing new: only bars past the window's end are copied.
    const int64_t v =
        view.bars.empty() || !view.fresh ? w.window.end : static_cast<int64_t>(view.bars.front().index) - kBarIdBias;
    copy_from = std::clamp(std::min(w.window.end, v), start, std::max(start, hi));
  }
  // With start 1000, an old end of 1500 and a fresh view from 1499, the first 499 bars stay and
  // the rest are copied again.
  const size_t k = std::min(w.bars.size(), static_cast<size_t>(std::max<int64_t>(copy_from - start, 0)));
  w.bars.resize(k);
  w.reused = same;
  w.kept = k;

  int64_t q = start + static_cast<int64_t>(k);
  while (q < hi) {
    const auto [run, at] = bar_mirror_find(m, q);
    if (!run) {
      // A hole ends the window at q, so the bars in it stay contiguous. This request replaces one
      // made above for older bars.
      w.missing = {true, view.series_key, q + kBarIdBias, hi + kBarIdBias, view.generation};
      break;
    }
    const int64_t take = std::min(run->end() - q, hi - q);
    w.bars.insert(w.bars.end(), run->bars.begin() + static_cast<ptrdiff_t>(at),
                  run->bars.begin() + static_cast<ptrdiff_t>(at) + take);
    q += take;
  }
  // Trimming waits until the copy is done, because the copy reads the same runs.
  bar_mirror_trim(m, start, hi);
  w.window = {w.missing.missing ? 1u : 0u, w.missing, start, q, view.generation};
}

// With span_valid off, the next step takes its candidate start as it is, without comparing it to
// an earlier one.
void candle_window_reset(CandleWindowState& w, BarMirror& m) {
  w.span_valid = false;
  w.missing = {};
  w.window = {};
  w.bars.clear();
  w.reused = false;
  w.kept = 0;
  bar_mirror_clear(m);
}

// Lists UTC open and close pairs, newest session first, stepping back over trading days. The day
// index belongs to the local day of the close. Arithmetic saturates, so extreme times stop at the
// limits instead of overflowing.
std::vector<std::pair<int64_t, int64_t>> session_profile_times(const core::SessionSpec& spec, int64_t newest_start_ns,
                                                               size_t count) {
  std::vector<std::pair<int64_t, int64_t>> out;
  int64_t d = core::session_day_index(spec, newest_start_ns);
  const int64_t close_min = spec.close == 0 ? 1440 : std::min<int64_t>(spec.close, 1440);
  const int64_t open_min = std::min<int64_t>(spec.open, 1439);
  // An open at 1080 and a close at 1020 give 1380 minutes, with the open on the day before the
  // close. Equal times give a full 1440.
  const int64_t length = open_min < close_min ? close_min - open_min : close_min + 1440 - open_min;
  const auto to_utc = [&](int64_t local) -> int64_t {
    int64_t standard = 0;
    switch (spec.tz) {
      case core::ZoneKind::Utc:
        return local;
      case core::ZoneKind::FixedOffset:
        return sat_sub(local, int64_t{spec.offset} * core::kNsPerMinute);
      default:
        standard = sat_sub(local, core::tz_standard_offset_ns(spec.tz, spec.offset));
    }
    if (spec.tz == core::ZoneKind::Tokyo) return standard;
    // The offset depends on the UTC time being sought, so the daylight reading, an hour earlier,
    // is tried and kept only if daylight time holds at that moment.
    const int64_t daylight = sat_sub(standard, core::kNsPerHour);
    return core::tz_is_dst(spec.tz, daylight) ? daylight : standard;
  };
  for (size_t i = 0; i < count; ++i) {
    const int64_t local_close = sat_add(sat_mul(d, core::kNsPerDay), sat_mul(close_min, core::kNsPerMinute));
    const int64_t local_open = sat_sub(local_close, sat_mul(length, core::kNsPerMinute));
    out.emplace_back(to_utc(local_open), to_utc(local_close));
    d = core::session_prev_trading_day(spec.days, d);
  }
  return out;
}

TickCounter tick_counter_for(const bars::BarType& type, std::span<const bars::Bar> bars, bool broker_feed) {
  if (bars.empty() || type.kind != 1 || type.param == 0 || (bars.back().flags & kBarFlagNoCounter)) return {};
  const bars::Bar& last = bars.back();
  // A last bar that is not forming counts as 0, and a forming one is capped: 512 trades against a
  // param of 500 show 500.
  return {last.forming ? std::min(type.param, last.trades) : 0u, type.param, broker_feed ? uint8_t{1} : uint8_t{0}};
}

bool history_prefix(std::span<const bars::Bar> history, std::span<const bars::Bar> live, std::vector<bars::Bar>& out) {
  const bool cut = !live.empty();
  const int64_t cutoff = cut ? live.front().open_time : 0;
  // A placeholder that ends the engine's list is no bar: it never goes in front.
  const auto older = [&](const bars::Bar& b) {
    return b.forming != kBarNotDrawn && (!cut || b.open_time < cutoff);
  };
  // Returning before the clear leaves out untouched when there is nothing to put in front. Past
  // this point out is overwritten, so neither input span may point into it.
  if (std::none_of(history.begin(), history.end(), older)) return false;
  out.clear();
  out.reserve(history.size() + live.size());
  std::copy_if(history.begin(), history.end(), std::back_inserter(out), older);
  out.insert(out.end(), live.begin(), live.end());
  // Joined bars are renumbered so positions run from 0 without gaps; their earlier indexes no
  // longer apply.
  for (size_t i = 0; i < out.size(); ++i) out[i].index = static_cast<uint64_t>(kBarIdBias) + i;
  return true;
}

// Keeps bricks sorted by key with one brick per key: a repeated bar replaces its brick and a late
// one is inserted in place. A change of instrument or epoch empties the list first.
void brick_mirror_take(BrickMirror& m, uint32_t instrument, uint32_t epoch, std::span<const engine::BarExtra> extras,
                       uint64_t oldest_key) {
  if (m.instrument != instrument || m.epoch != epoch) {
    m.bricks.clear();
    m.instrument = instrument;
    m.epoch = epoch;
  }
  const auto by_key = [](const scene::Brick& b, uint64_t k) { return b.key < k; };
  for (const engine::BarExtra& e : extras) {
    const scene::Brick b{e.bar_id, e.from, e.to};
    if (m.bricks.empty() || m.bricks.back().key < e.bar_id) {
      m.bricks.push_back(b);  // the usual case: a newer bar
      continue;
    }
    const auto it = std::lower_bound(m.bricks.begin(), m.bricks.end(), e.bar_id, by_key);
    if (it != m.bricks.end() && it->key == e.bar_id)
      *it = b;
    else
      m.bricks.insert(it, b);
  }
  // Runs after the inserts, so extras older than oldest_key go too. With keys 5, 6, 7 and an
  // oldest of 6, only 5 is dropped.
  m.bricks.erase(m.bricks.begin(), std::lower_bound(m.bricks.begin(), m.bricks.end(), oldest_key, by_key));
}

}  // namespace qx::sdk
