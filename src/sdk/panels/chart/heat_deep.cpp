// Deep heat extras: wall fates, sparks and size labels. Sizes here are in base
// units throughout (walls are decoded with the history's unit over 10^qty_exp,
// trade clusters arrive in base units), so a wall's measure is its size.
#include "sdk/panels/chart/heat_deep.hpp"
#include "sdk/panels/chart/detail/heat_math.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "scene/layers.hpp"
#include "scene/nav/chart_helpers.hpp"

namespace qx::sdk {
namespace {

using detail::floor_div;

// This odd stride sets apart the mix64 inputs of successive random numbers drawn from one key.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
// Fate chips and sparks share the 384 limit, and the fates run first: 96 groups of four chips fill
// the list, and no spark is added that frame.
constexpr size_t kChipsMax = 384, kRingsMax = 96, kLabelsMax = 16, kGroupsMax = 96;

// The result depends on the input alone, so a key built from a wall or a trade gives the same
// numbers in each frame and its dots do not jump about.
uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
// Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1) and cannot
// round up to 1.
float unit_of(uint64_t v) {
  return float(v >> 40) / float(1 << 24);
}

// The time in.right lands on x_r, and later times lie further right.
double time_x(const HeatDeepInput& in, int64_t t) {
  return in.x_r - (double(in.right) - double(t)) / in.ns_per_px;
}
// The added half puts y at the middle of the row. With a top price of 50, 4 ticks per row and 2 px
// per tick, row 10 has its middle at tick 42, 16 px below the top.
double row_y(const HeatDeepInput& in, int64_t row) {
  return in.top + (in.top_price - (double(row) + 0.5) * double(in.row_ticks)) * in.px_per_tick;
}
// Runs from 0 at the threshold to 1 at sixteen times it. A measure of 4.75 t gives sqrt(3.75 / 15)
// = 0.5, which is the gate for size labels below. A threshold that is not positive gives 1.
double intensity(double measure, double t) {
  if (!(t > 0)) return 1;
  return std::min(1.0, std::sqrt(std::max(measure / t - 1, 0.0) / 15.0));
}

// Both ends of the time range count. The cells must be sorted as trades_at_price expects.
double traded(std::span<const HeatTradeCell> cells, int64_t row, uint8_t side, int64_t from, int64_t to) {
  double v = 0;
  for (const auto& c : trades_at_price(cells, row, side, from, to)) v += c.size;
  return v;
}

// Selects without sorting, so the survivors come out in no useful order; a caller that needs one
// sorts afterwards.
void keep_largest(std::vector<HeatDeepWall>& v, size_t n) {
  if (v.size() <= n) return;
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(n), v.end(),
                   [](const HeatDeepWall& a, const HeatDeepWall& b) { return a.largest > b.largest; });
  v.resize(n);
}

}  // namespace

// Rounding down makes the tracker follow somewhat smaller walls than asked for, and the exact
// threshold is applied later to decoded sizes. With unit 1, exponent 0 and t = 100, 2048 *
// log2(101) is about 13636, which becomes 26 * 512 = 13312.
uint16_t heat_deep_threshold_code(double t, uint8_t qty_exp, double unit) {
  // Encoded like the history's own sizes (base units scaled to lots over the
  // size unit), in steps of 512 codes.
  const double lots = std::max(t, 0.0) * std::pow(10.0, qty_exp) / std::max(unit, 1e-300);
  const double q = std::floor(2048.0 * std::log2(1.0 + lots) / 512.0) * 512.0;
  // The lower bound keeps a zero or tiny threshold from becoming code 0, and the upper one keeps
  // the value within 16 bits.
  return uint16_t(std::clamp(q, 512.0, 60000.0));
}

// Two binary searches, so the cells must be sorted. The result is a view into them and ends with
// the next rebuild of the cells.
std::span<const HeatTradeCell> trades_at_price(std::span<const HeatTradeCell> cells, int64_t row, uint8_t side,
                                               int64_t from, int64_t to) {
  // This must compare in the same order as the sort that builds st.cells, or the search lands in
  // the wrong place.
  auto key_less = [](const HeatTradeCell& c, int64_t r, uint8_t s, int64_t t) {
    if (c.row != r) return c.row < r;
    if (c.side != s) return c.side < s;
    return c.time < t;
  };
  const auto lo = std::partition_point(cells.begin(), cells.end(),
                                       [&](const HeatTradeCell& c) { return key_less(c, row, side, from); });
  // Starting at lo makes this test true for a leading run only, as a binary search needs. A range
  // with to before from comes out empty.
  const auto hi = std::partition_point(
      lo, cells.end(), [&](const HeatTradeCell& c) { return c.row == row && c.side == side && c.time <= to; });
  return {lo, hi};
}

// Each chip uses three numbers of its own and lands 1 to 10 px right of x and within 6 px of y.
// The list is appended to, and at the limit a group may be cut short.
void heat_chips_emit(float x, float y, uint64_t key, uint8_t side, std::vector<scene::TradeDot>& out) {
  for (int chip = 0; chip < 4; ++chip) {
    if (out.size() >= kChipsMax) return;
    const float u = unit_of(mix64(key ^ (uint64_t(chip * 3) * kGolden)));
    const float u2 = unit_of(mix64(key ^ (uint64_t(chip * 3 + 1) * kGolden)));
    const float u3 = unit_of(mix64(key ^ (uint64_t(chip * 3 + 2) * kGolden)));
    out.push_back({x + 1 + 9 * u, y + 12 * (u2 - 0.5f), 3.2f + 1.8f * u3, 0.85f, side});
  }
}

// The output is rebuilt on each call, while the state carries the trackers and wall lists across
// frames. Ended walls go from the tracker to finished and recent; visible is picked from finished
// now and then, and recent bridges the frames in between.
void heat_deep_extras(HeatDeepState& st, const HeatHistory& h, const HeatDeepInput& in, uint8_t qty_exp,
                      HeatDeepOutput& out) {
  out.chips.clear();
  out.rings.clear();
  out.labels.clear();
  out.sparks = false;
  out.looked = out.eaten = out.pulled = 0;
  const HeatLevel& lv = h.levels[in.level & 3];
  if (lv.columns.empty()) return;
  const int64_t C = std::max<int64_t>(in.column_ns, 1);
  const int64_t T = std::max<int64_t>(in.row_ticks, 1);
  const double qp = std::pow(10.0, qty_exp);
  // 2. Columns shown.
  const int64_t first =
      std::max(floor_div(int64_t(double(in.right) - in.x_r * in.ns_per_px), C), lv.columns.front().index);
  const int64_t last =
      std::min(floor_div(int64_t(double(in.right) + (in.width - in.x_r) * in.ns_per_px), C), lv.columns.back().index);
  // A view wholly outside the history, or one with too many columns, ends here with the output
  // already cleared and the trackers untouched.
  if (last < first || last - first > 6000) return;
  // 3. Rows.
  const int64_t lowest = int64_t(std::floor((in.top_price - in.height / in.px_per_tick) / double(T)));
  const int64_t highest = int64_t(std::ceil(in.top_price / double(T)));
  const int64_t span = highest + 1 - lowest + 2;
  // The margin of m rows on both sides lets the price move about a screen's height before the
  // walls must be tracked anew.
  int64_t m = span + 1;
  // Keeps span + 2 * m below 1800 unless the span alone exceeds that. A span of 700 would want 701
  // rows of margin and gets (1799 - 700) / 2 = 549.
  if (3 * m > 1800) m = std::max<int64_t>(0, (1799 - span) / 2);
  // 4. Threshold with hysteresis.
  uint16_t q = heat_deep_threshold_code(in.threshold, qty_exp, h.unit);
  // A slightly raised threshold keeps the old code, since tracking too many walls costs no
  // correctness. From 4096, a new code of 4608 is ignored, while 5120 or 3584 is taken. Another
  // level key drops the old code.
  if (st.q_set && st.q_key == in.level_key && q >= st.q && q < st.q + 1024) q = st.q;
  st.q = q;
  st.q_set = true;
  st.q_key = in.level_key;
  // 5. Tracking.
  const WallRequest want{in.level & 3, first, last, lowest - m, highest + m, q};
  WallTracker& t1 = st.first;
  const bool same_key = t1.valid && t1.resolution == want.resolution && t1.threshold == q &&
                        ((t1.first_row == want.first_row && t1.last_row == want.last_row) ||
                         (want.first_row >= t1.first_row && want.last_row <= t1.last_row));
  if (!t1.valid || same_key) {
    WallRequest r = want;
    // While the view stays inside the tracked rows, the request repeats the tracker's own row
    // range, so scrolling within the margin does not alter it.
    if (t1.valid) {
      r.first_row = t1.first_row;
      r.last_row = t1.last_row;
    }
    walls_update(h, t1, r, qp, 150'000, in.wall_clock);
    st.second_active = false;
  } else {
    // The view has left what the first tracker covers. It goes on with its old rows and threshold
    // on half the budget, so walls still show while the second is built for the new view.
    WallRequest old{t1.resolution, std::max(first, t1.window_start), last, t1.first_row, t1.last_row, t1.threshold};
    walls_update(h, t1, old, qp, 75'000, in.wall_clock);
    // The trackers change places only once the new one has caught up.
    if (walls_update(h, st.second, want, qp, 150'000, in.wall_clock) && st.second.caught_up) {
      std::swap(st.first, st.second);
      st.second = WallTracker{};
      // The new tracker brings its segments from the start, so finished is emptied along with the
      // count; otherwise walls already taken would be listed twice.
      st.consumed = 0;
      st.finished.clear();
    }
  }
  // 6. Trade cells.
  const HeatDeepState::CellsKey ck{in.clusters.size(), in.clusters.empty() ? 0 : in.clusters.back().time,
                                   in.clusters.empty() ? 0 : in.clusters.front().time, T};
  // Splitting and sorting the clusters is repeated only when their count, end times or the row
  // size change.
  if (!(ck == st.cells_key)) {
    st.cells_key = ck;
    st.cells.clear();
    for (const auto& c : in.clusters) {
      // A cluster is shared evenly over its rows, at most twelve counted from its low. With T = 5,
      // ticks 12 to 27 cover rows 2 to 5, so 8 bought gives 2 to each row.
      const int64_t r0 = floor_div(c.low, T), r1 = std::min(floor_div(c.high, T), r0 + 11);
      const double rows = double(r1 - r0 + 1);
      for (int64_t r = r0; r <= r1; ++r) {
        // Buying eats asks, so bought volume carries side 1, the side of the ask walls it is
        // matched against.
        if (c.bought > 0) st.cells.push_back({r, c.time, c.bought / rows, 1});
        if (c.sold > 0) st.cells.push_back({r, c.time, c.sold / rows, 0});
      }
    }
    // trades_at_price relies on exactly this order.
    std::sort(st.cells.begin(), st.cells.end(), [](const HeatTradeCell& a, const HeatTradeCell& b) {
      if (a.row != b.row) return a.row < b.row;
      if (a.side != b.side) return a.side < b.side;
      return a.time < b.time;
    });
  }
  // 7. Finished walls.
  WallTracker& t = st.first;
  // The count of segments taken belongs to one build and means nothing in the next.
  if (st.consumed_build != t.build_id) {
    st.consumed_build = t.build_id;
    st.consumed = 0;
  }
  // consumed counts from the start of the build, including segments since dropped from the front.
  // With 100 dropped, 40 held and 120 consumed, k runs from 120 to 139 and reads entries 20 to 39.
  // Starting no lower than base keeps the index from going below zero.
  const size_t base = size_t(t.dropped);
  for (size_t k = std::max(st.consumed, base); k < base + t.segments.size(); ++k) {
    const WallSegment& s = t.segments[k - base];
    // Walls that span only one or two columns are left out.
    if (s.last - s.first <= 1) continue;
    HeatDeepWall w{s.first, s.last, s.row, s.peak_size, s.last_size, s.side, 0};
    st.finished.push_back(w);
    st.recent.push_back(w);
  }
  st.consumed = base + t.segments.size();
  std::erase_if(st.finished, [&](const HeatDeepWall& w) { return w.end < first - 2; });
  // Cutting well below the limit leaves room for 1024 more walls before the selection runs again.
  if (st.finished.size() > 3072) {
    keep_largest(st.finished, 2048);
    std::sort(st.finished.begin(), st.finished.end(),
              [](const HeatDeepWall& a, const HeatDeepWall& b) { return a.end < b.end; });
  }
  const double tt = in.threshold;
  // The exact threshold is tested here because the tracked code is rounded down and may lag
  // behind. Three spare rows keep walls just past the edges.
  auto passes = [&](const HeatDeepWall& w) {
    return w.row >= lowest - 3 && w.row <= highest + 3 && double(w.largest) >= tt;
  };
  // 8. Visible walls.
  if (st.started_at == INT64_MIN) st.started_at = in.data_now;
  const bool vis_keys = st.visible_first != first || st.visible_low != lowest || st.visible_t != tt;
  // vis_keys comes first for a reason: it is true on the first frame, when visible_at is still
  // INT64_MIN and the subtraction would overflow.
  if (vis_keys || in.data_now - st.visible_at >= 250'000'000) {
    st.visible.clear();
    for (const auto& w : st.finished)
      if (passes(w)) st.visible.push_back(w);
    keep_largest(st.visible, 256);
    st.visible_at = in.data_now;
    st.visible_first = first;
    st.visible_low = lowest;
    st.visible_t = tt;
    // The fresh selection was made from finished, which holds these walls too; keeping them here
    // would judge their fate twice in a frame.
    st.recent.clear();
  }
  // 9. Live walls.
  // Taken at the first frame, again 125 ms later (the tracker has caught up by then), then
  // every 250 ms.
  const int64_t period = st.live_at == st.started_at ? 125'000'000 : 250'000'000;
  if (vis_keys || st.live_at == INT64_MIN || in.data_now - st.live_at >= period) {
    st.live.clear();
    const double e = std::clamp(2048.0 * std::log2(1.0 + std::max(tt, 0.0) * qp / h.unit), 0.0, 65000.0);
    // A cheap test on codes that spares decoding small walls. The slack of 600 codes leaves the
    // final decision to passes, which compares decoded sizes.
    const double floor_code = std::max(e - 600, 0.0);
    for (size_t i = 0; i < t.run_start[0].size(); ++i)
      for (uint8_t s = 0; s < 2; ++s) {
        if (t.run_start[s][i] == kWallNone || double(t.run_peak[s][i]) < floor_code) continue;
        // Decoding gives lots; dividing by qp turns them into base units, as the threshold is.
        const float big = float(heat_size_decode(t.run_peak[s][i], h.unit) / qp);
        const float lst = float(heat_size_decode(t.run_last[s][i], h.unit) / qp);
        // A live wall has no end yet, so it is given the newest column.
        HeatDeepWall w{t.run_start[s][i], lv.columns.back().index, t.first_row + int64_t(i), big, lst, s, 1};
        if (passes(w)) st.live.push_back(w);
      }
    keep_largest(st.live, 256);
    st.live_at = in.data_now;
  }
  const float sc = in.scale > 0 ? in.scale : 1;
  const double plot_bottom = in.top + in.height;
  // How large a wall is drawn: 0 below the threshold, else its intensity.
  auto wall_t = [&](const HeatDeepWall& w) {
    const double measure = w.largest;
    return measure < tt ? 0.0 : std::min(1.0, intensity(measure, tt));
  };
  auto wall_width = [&](const HeatDeepWall& w) { return 4.0 + 10.0 * wall_t(w); };
  auto& cands = st.cands;
  // Candidates point into visible, recent and live, so those lists must not change from here until
  // the labels are placed.
  cands.clear();
  size_t groups = 0;
  // 10. Fate of ended walls.
  auto fate = [&](const HeatDeepWall& w) {
    // The end column is part of the wall, so its right edge is the start of the next column.
    const double x_end = time_x(in, (w.end + 1) * C);
    const double x_start = time_x(in, w.start * C);
    const double y = row_y(in, w.row);
    if (x_end < 0 || x_end > in.width || x_end - x_start < 4 * sc || y < in.top - 24 || y > plot_bottom + 24) return;
    ++out.looked;
    const int64_t end_t = (w.end + 1) * C;
    // The trades in hand reach back only so far (the newest few thousand clusters): a wall
    // that ended before they begin and shows too little traded may have been eaten by
    // trades no longer held, so it is not called pulled. Without any cluster, nothing has
    // traded at all.
    const bool known = in.clusters.empty() || in.clusters.front().time <= end_t - 2'000'000'000;
    // Trades count from 2 s before the wall's end to 1 s after it.
    const double vol = traded(st.cells, w.row, w.side, end_t - 2'000'000'000, end_t + 1'000'000'000);
    const double drop = double(w.largest) - double(w.last);
    // Eaten means that trades explain at least half of the lost size. A wall of 100 last seen at
    // 40 lost 60 and needs 30 traded; one that never shrank needs just some trade.
    if (vol > 0 && (drop <= 0 || vol >= drop / 2)) {
      ++out.eaten;
      if (in.chips && groups < kGroupsMax) {
        // The key comes from the wall itself, so its chips keep their places from frame to frame.
        heat_chips_emit(float(x_end), float(y), uint64_t(w.end) ^ (uint64_t(w.row) << 20), w.side, out.chips);
        ++groups;
      }
    } else if (known) {
      // A wall whose trades are unknown adds to looked alone, so looked can exceed eaten plus
      // pulled.
      ++out.pulled;
      // As thick as the wall's band in the heat layer drawn with the same row height and thickness.
      const double r = double(scene::deep_band_px(float(wall_t(w)), in.style_a, in.style_b)) * sc;
      if (out.rings.size() < kRingsMax && r >= 3) out.rings.push_back({float(x_end), float(y), float(r / 2), 26 * sc});
    }
    if (in.labels && double(w.largest) >= tt && intensity(w.largest, tt) >= 0.5 && x_end - x_start >= 48 * sc)
      cands.push_back({&w, w.largest, 0, false});
  };
  for (const auto& w : st.visible) fate(w);
  for (const auto& w : st.recent) fate(w);
  // 11. Live walls as label candidates.
  auto eaten_live = [&](const HeatDeepWall& w, double& vol) {
    // Being eaten takes a trade within the last 2.5 s and, since the wall began, a traded volume
    // of at least 2 % of its largest size.
    const auto recent = trades_at_price(st.cells, w.row, w.side, in.data_now - 2'500'000'000, INT64_MAX);
    vol = traded(st.cells, w.row, w.side, w.start * C, INT64_MAX);
    return !recent.empty() && vol >= 0.02 * double(w.largest);
  };
  if (in.labels)
    for (const auto& w : st.live) {
      const double y = row_y(in, w.row);
      if (y < in.top || y > plot_bottom) continue;
      const double len = time_x(in, (w.end + 1) * C) - time_x(in, w.start * C);
      double vol = 0;
      const bool eating = eaten_live(w, vol);
      // A wall being eaten qualifies at half the length and at any intensity.
      if ((len >= 48 * sc && intensity(w.largest, tt) >= 0.5) || (len >= 24 * sc && eating))
        cands.push_back({&w, w.last, vol, eating});
    }
  // 12. Sparks. Only walls that ended within four columns of the sparks' oldest trade can
  // be hit by one: they are picked out once, not walked for every trade row.
  auto& ended = st.ended_near;
  ended.clear();
  if (in.chips && !in.clusters.empty()) {
    // The 800 ms and the four columns must match the age limit and the column test of the spark
    // loop below, or walls a spark could hit would be missing.
    const int64_t oldest = floor_div(in.data_now - 800'000'000, C) - 4;
    for (const auto& w : st.finished)
      if (w.end >= oldest) ended.push_back(w);
  }
  if (in.chips)
    for (auto it = in.clusters.rbegin(); it != in.clusters.rend(); ++it) {
      const double g = double(in.data_now - it->time) / 1e9;
      // Clusters are stored newest last, so walking backwards may stop at the first one that is
      // too old.
      if (g >= 0.8) break;
      const int64_t col = floor_div(it->time, C);
      const int64_t r0 = floor_div(it->low, T), r1 = std::min(floor_div(it->high, T), r0 + 11);
      const double rows = double(r1 - r0 + 1);
      const double cx = time_x(in, it->time);
      for (int64_t r = r0; r <= r1; ++r)
        for (uint8_t s = 0; s < 2; ++s) {
          const double size = s ? it->bought : it->sold;
          if (!(size > 0)) continue;
          bool hit = false;
          for (const auto& w : st.live)
            if (w.row == r && w.side == s && w.start <= col && (w.live || w.end >= col - 2)) hit = true;
          for (const auto& w : ended)
            if (!hit && w.row == r && w.side == s && w.end >= col - 4 && w.end <= col) hit = true;
          if (!hit) continue;
          // The count grows with the square root of the row's share of the trade: a quarter of the
          // threshold gives 5.5, rounded to 6, and the full threshold reaches the limit of 8.
          const double nn = 5 * std::sqrt(size / rows / std::max(tt, 1e-6)) + 3;
          const int n = int(std::clamp(std::lround(nn), 3L, 8L));
          // Trade time and row fix the random numbers, so a spark follows one smooth path over its
          // frames.
          const uint64_t key = uint64_t(it->time) ^ (uint64_t(r) << 33);
          const double y = row_y(in, r);
          for (int i = 0; i < n && out.chips.size() < kChipsMax; ++i) {
            const uint64_t k = key + uint64_t(2 * i) * kGolden;
            const double u1 = unit_of(mix64(k)), u2 = unit_of(mix64(k + kGolden));
            // Age g alone moves the spark: it drifts right at 12 to 68 px per second, spreads up
            // or down and falls by 80 g². At 0.4 s the fall is 12.8 px. The last factor reaches 0
            // at 0.8 s, just when the loop stops taking the trade.
            out.chips.push_back({float(cx + (12 + 56 * u1) * g), float(y + (u2 - 0.5) * 120 * g + 80 * g * g),
                                 float(4.8 * (1 - 0.55 * g / 0.8)), float(std::pow(1 - g / 0.8, 1.3)), s});
            // Set only when a spark was added, so a full list leaves it false.
            out.sparks = true;
          }
        }
    }
  // 13. Labels.
  // Ask side first, then the largest; an insertion sort keeps equal ones in order without a buffer.
  auto before = [](const HeatDeepCandidate& a, const HeatDeepCandidate& b) {
    if (a.w->side != b.w->side) return a.w->side > b.w->side;
    return a.size > b.size;
  };
  for (size_t i = 1; i < cands.size(); ++i) {
    const HeatDeepCandidate c = cands[i];
    size_t k = i;
    while (k > 0 && before(c, cands[k - 1])) {
      cands[k] = cands[k - 1];
      --k;
    }
    cands[k] = c;
  }
  auto& placed = st.placed;
  placed.clear();
  for (const HeatDeepCandidate& c : cands) {
    if (out.labels.size() >= kLabelsMax) break;
    const HeatDeepWall& w = *c.w;
    char buf[96];
    std::string text(buf, scene::fmt_quantity_f64(double(w.live ? w.last : w.largest), buf, sizeof buf));
    text += ' ';
    text += in.unit_label;
    bool eaten = false;
    if (w.live) {
      double vol = 0;
      if (eaten_live(w, vol)) {
        text += " \xC2\xB7 ";
        text.append(buf, scene::fmt_quantity_f64(vol, buf, sizeof buf));
        text += " eaten";
        eaten = true;
      }
    }
    // The cut may fall inside a multi-byte character such as the middle dot; the next line moves
    // it back to where that character starts.
    size_t len = std::min<size_t>(text.size(), 44);
    while (len > 0 && len < text.size() && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
    const float fs = std::max(in.text_size, 6.0f);
    size_t chars = 0;
    // Counts characters rather than bytes by skipping UTF-8 continuation bytes, as the width
    // estimate needs.
    for (size_t i = 0; i < len; ++i) chars += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // An estimate without font metrics: 10 characters at size 12 take 74.4 by 13.2 px.
    const float width = float(chars) * 0.62f * fs, height = 1.1f * fs;
    // The inner max keeps the upper bound from falling below 2 when the label is wider than the
    // plot, since std::clamp requires ordered bounds.
    const float x = std::clamp(float(time_x(in, (w.end + 1) * C)) + 6 * sc, 2.0f, std::max(in.width - width - 2, 2.0f));
    // Lifts the label clear of the wall's upper edge, so larger walls push it higher.
    const float y = float(row_y(in, w.row) - wall_width(w) * sc / 2 - 0.62f * fs);
    if (y < in.top + fs || y > plot_bottom) continue;
    bool overlaps = false;
    for (const auto& r : placed)
      if (x < r[0] + r[2] && r[0] < x + width && y < r[1] + r[3] && r[1] < y + height) overlaps = true;
    // An overlapping label is dropped rather than moved, so the earlier one in the sorted order
    // wins.
    if (overlaps) continue;
    placed.push_back({x, y, width, height});
    scene::LevelTag l;
    l.x = x;
    l.y = y;
    // No terminator is copied; text_len tells where the text ends.
    std::memcpy(l.text, text.data(), len);
    l.text_len = uint8_t(len);
    l.size = w.live ? w.last : w.largest;
    l.side = w.side;
    l.eaten = eaten;
    out.labels.push_back(l);
  }
}

}  // namespace qx::sdk
