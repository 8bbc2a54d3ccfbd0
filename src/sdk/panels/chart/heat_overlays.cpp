// The heat map's overlays: best bid and ask bands and line, trade dots, the
// volume strip, the side profile of the book, big-order lines and the call of
// the deep extras. Plain buffers of screen geometry; the scene draws them.
#include <algorithm>
#include <cmath>

#include "scene/nav/chart_helpers.hpp"
#include "scene/style.hpp"
#include "sdk/panels/chart/detail/heat_math.hpp"
#include "sdk/panels/chart/heat_feed.hpp"
#include "sdk/panels/chart/panel_text.hpp"

namespace qx::sdk {
namespace {

using detail::floor_div;
using detail::round_sat;
using detail::sat_sub;

// Time of plot pixel x.
int64_t pixel_time(const HeatFeed& f, double x) {
  // The time f.right lies at pixel x_r, and a pixel to the left is ns_per_px earlier; time_x is
  // the inverse, apart from the rounding here.
  return sat_sub(f.right, round_sat((f.layout.x_r - x) * f.ns_per_px));
}

double time_x(const HeatFeed& f, int64_t t) {
  return f.layout.x_r - double(sat_sub(f.right, t)) / f.ns_per_px;
}

// True when the spread exceeds about 1% of hi: with hi 10000 the limit is 2500 / 25 = 100, so lo
// 9899 is wide and lo 9900 is not. The magnitude is taken unsigned because negating the lowest
// int64_t would overflow.
bool wide(int64_t lo, int64_t hi) {
  if (lo == kHeatAbsent || hi == kHeatAbsent) return false;
  const uint64_t mag = hi < 0 ? uint64_t(0) - uint64_t(hi) : uint64_t(hi);
  return double(mag / 4) / 25.0 < double(hi) - double(lo);
}

// Sweeps the pixels from left to right with an index j into the level-0 columns that only moves
// forward. last_bid and last_ask carry the latest best prices into pixels without a value of their
// own. Without history, columns or width the list stays empty.
void bands(HeatFeed& f) {
  f.bands.clear();
  if (!f.history) return;
  const int32_t w = int32_t(f.layout.w);
  if (w <= 0) return;
  const auto& cols = f.history->levels[0].columns;
  if (cols.empty()) return;
  const int64_t C = std::max<int64_t>(f.history->geometry.column_ns, 1);
  // Clean: no disruption in the column nor in the ten before it.
  auto clean = [&](size_t k) {
    // For k = 12 this checks the indices 12 down to 2. The comparison sees j before the decrement,
    // so index 0 is reached without the unsigned value wrapping.
    for (size_t j = k + 1; j-- > (k >= 10 ? k - 10 : 0);)
      if (cols[j].disrupted()) return false;
    return true;
  };
  int64_t last_bid = kHeatAbsent, last_ask = kHeatAbsent;
  const int64_t left_col = floor_div(pixel_time(f, 0), C);
  {
    size_t k = size_t(std::lower_bound(cols.begin(), cols.end(), left_col,
                                       [](const HeatColumn& c, int64_t v) { return c.index < v; }) -
                      cols.begin());
    // Looks left of the view for the prices in force at its first pixel, at most 20000 columns
    // back to bound the work. The two sides may come from different columns.
    for (size_t n = 0; k > 0 && n < 20000 && (last_bid == kHeatAbsent || last_ask == kHeatAbsent); ++n) {
      --k;
      if (!clean(k)) continue;
      if (last_bid == kHeatAbsent && cols[k].bid_hi != kHeatAbsent) last_bid = cols[k].bid_hi;
      if (last_ask == kHeatAbsent && cols[k].ask_lo != kHeatAbsent) last_ask = cols[k].ask_lo;
    }
  }
  const HeatColumn& newest = cols.back();
  size_t j = size_t(
      std::lower_bound(cols.begin(), cols.end(), left_col, [](const HeatColumn& c, int64_t v) { return c.index < v; }) -
      cols.begin());
  bool seen = j > 0;
  int64_t seen_idx = seen ? cols[j - 1].index : 0;
  f.bands.resize(size_t(w));
  for (int32_t k = 0; k < w; ++k) {
    const int64_t t0 = pixel_time(f, k), t1 = pixel_time(f, k + 1);
    // The pixel covers t0 up to but not including t1, hence t1 - 1. At a deep zoom rounding can
    // make both equal, and the max then keeps c1 from falling below c0.
    const int64_t c0 = floor_div(t0, C), c1 = std::max(floor_div(t1 - 1, C), c0);
    scene::BboColumn b;
    b.x = float(k) + 0.5f;
    bool any_col = false, contributed_bid = false, contributed_ask = false;
    while (j < cols.size() && cols[j].index < c0) {
      seen = true;
      seen_idx = cols[j].index;
      ++j;
    }
    for (; j < cols.size() && cols[j].index <= c1; ++j) {
      // Set before the clean test: a disrupted column gives no prices, yet it keeps the pixel out
      // of the gap branch, so the carried prices remain.
      any_col = true;
      seen = true;
      seen_idx = cols[j].index;
      if (!clean(j)) continue;
      const HeatColumn& c = cols[j];
      // If either side's range is wide, only the best prices, bid_hi and ask_lo, count, so that an
      // outlying price doesn't stretch the band.
      const bool narrow_only = wide(c.bid_lo, c.bid_hi) || wide(c.ask_lo, c.ask_hi);
      auto take = [](int64_t& lo, int64_t& hi, int64_t v) {
        if (v == kHeatAbsent) return false;
        lo = lo == kHeatAbsent ? v : std::min(lo, v);
        hi = hi == kHeatAbsent ? v : std::max(hi, v);
        return true;
      };
      if (narrow_only) {
        contributed_bid |= take(b.bid_lo, b.bid_hi, c.bid_hi);
        contributed_ask |= take(b.ask_lo, b.ask_hi, c.ask_lo);
      } else {
        if (c.bid_lo != kHeatAbsent || c.bid_hi != kHeatAbsent) {
          contributed_bid |= take(b.bid_lo, b.bid_hi, c.bid_lo);
          contributed_bid |= take(b.bid_lo, b.bid_hi, c.bid_hi);
        }
        contributed_ask |= take(b.ask_lo, b.ask_hi, c.ask_lo);
        contributed_ask |= take(b.ask_lo, b.ask_hi, c.ask_hi);
      }
    }
    const bool after_newest = c0 > newest.index;
    if (after_newest && f.history->levels[0].lost) {
      // Columns after the newest were lost and none has come since: the newest book
      // is not carried over time the history does not hold.
      f.bands[size_t(k)] = b;
      continue;
    }
    if (!contributed_bid && !contributed_ask && after_newest) {
      b.bid_lo = newest.bid_lo;
      b.bid_hi = newest.bid_hi;
      b.ask_lo = newest.ask_lo;
      b.ask_hi = newest.ask_hi;
    } else if (!any_col && !after_newest) {
      // A pixel between columns: the last values carry over a gap of fewer than 301
      // columns, unless the gap is columns the reader lost.
      const bool lost = j < cols.size() && cols[j].after_loss;
      if (!(seen && c0 - seen_idx < kHeatGapFill) || lost) {
        // Dropping the carried prices leaves this pixel and those after it empty until newer
        // columns supply some.
        last_bid = last_ask = kHeatAbsent;
      }
    }
    if (b.bid_hi == kHeatAbsent && b.bid_lo == kHeatAbsent) b.bid_lo = b.bid_hi = last_bid;
    if (b.ask_lo == kHeatAbsent && b.ask_hi == kHeatAbsent) b.ask_lo = b.ask_hi = last_ask;
    // Only the best price is carried, not the range: after a bid band from 100 to 104, an empty
    // pixel gets 104 for both bounds.
    if (b.bid_hi != kHeatAbsent) last_bid = b.bid_hi;
    if (b.ask_lo != kHeatAbsent) last_ask = b.ask_lo;
    f.bands[size_t(k)] = b;
  }
}

void bbo_line(HeatFeed& f) {
  f.bbo_line.clear();
  if (!f.settings.bbo) return;
  const int32_t w = int32_t(f.bands.size());
  // About 480 points across the plot, and never more than the heat chart draws (512).
  const int32_t s = std::max({w / 480, 1, (w + 511) / 512});
  // The rounded-up w / 512 in the stride holds the limit: a width of 600 gives a stride of 2 and
  // 300 points, where 600 / 480 alone would give 1 and 600 points.
  for (int32_t k = 0; k < w; k += s) f.bbo_line.push_back(f.bands[size_t(k)]);
}

// Tells whether the dots or the deep extras already read part 1; volume() then takes its trades
// from part 2 and draws nothing while that is absent.
bool part1_serves_extras(const HeatFeed& f, const HeatFrameInput& in) {
  return in.has_part1 &&
         (f.settings.dots || (f.settings.mode == HeatMode::Deep && (f.settings.chips || f.settings.labels)));
}

void dots(HeatFeed& f, const HeatFrameInput& in, const core::Instrument& inst) {
  f.dots.clear();
  if (!f.settings.dots || !in.has_part1) return;
  // The axis marks the newest trade's price while dots are drawn.
  if (!in.trades1.empty()) f.price_marker = std::llround(double(in.trades1.back().price_x1000) / 1000.0);
  const int64_t from = pixel_time(f, -40), to = pixel_time(f, f.layout.w + 40);
  const double qp = std::pow(10.0, inst.qty_exp);
  const double u = f.history ? f.history->unit : heat_size_unit(inst.qty_exp);
  for (const HeatCluster& c : in.trades1) {
    const int64_t mid = int64_t((__int128(c.first_ns) + c.last_ns) / 2);
    if (mid < from || mid > to) continue;
    if (f.settings.dot_min > 0 && double(c.size) / qp < f.settings.dot_min) continue;
    f.dots.push_back({mid, double(c.price_x1000) / 1000.0, double(c.size) / u, c.size, uint8_t(c.bought >= c.sold)});
  }
}

void volume(HeatFeed& f, const HeatFrameInput& in, const core::Instrument& inst) {
  f.volume_bars.clear();
  f.volume_legend.clear();
  if (!f.settings.volume) return;
  static constexpr int64_t kBuckets[] = {100,   250,   500,    1000,   2000,   5000,   10000,  15000,
                                         30000, 60000, 120000, 300000, 600000, 900000, 1800000};
  // A bucket should be at least four pixels wide: at 100 ms per pixel that is 400 ms, and the
  // first entry large enough is 500. Beyond the table one hour is used.
  const double need_ms = 4 * f.ns_per_px / 1e6;
  int64_t cand = 3600000;
  for (int64_t b : kBuckets)
    if (double(b) >= need_ms) {
      cand = b;
      break;
    }
  // The stored width changes only when the candidate is at least double or at most half of it, so
  // a slow zoom rarely regroups the bars. With 10000 stored, 15000 is ignored and 30000 is taken.
  if (f.volume_bucket_ms == 0 || cand >= 2 * f.volume_bucket_ms || 2 * cand <= f.volume_bucket_ms)
    f.volume_bucket_ms = cand;
  const bool use2 = part1_serves_extras(f, in);
  const bool has = use2 ? in.has_part2 : in.has_part1;
  if (!has) return;
  std::span<const HeatCluster> tr = use2 ? in.trades2 : in.trades1;
  const int64_t B = f.volume_bucket_ms * 1'000'000;
  const int64_t from = pixel_time(f, -40), to = pixel_time(f, f.layout.w + 40);
  struct Bucket {
    int64_t start;
    double bought, sold;
  };
  // Merges a record only into the last bucket, so records must come ordered by first_ns; otherwise
  // one start time could give several bars.
  const auto bucket_up = [&](std::span<const HeatCluster> records, std::vector<Bucket>& out) {
    out.clear();
    for (const HeatCluster& c : records) {
      // Starts are multiples of B in absolute time, so scrolling doesn't move trades between bars.
      // A cluster counts wholly in the bucket of its first trade.
      const int64_t start = floor_div(c.first_ns, B) * B;
      if (start + B < from || start > to) continue;
      if (out.empty() || out.back().start != start) out.push_back({start, 0, 0});
      out.back().bought += double(c.bought);
      out.back().sold += double(c.sold);
    }
  };
  // The tallest bar counts every trade in view; only the newest 512 trades give bars.
  std::vector<Bucket> buckets;
  bucket_up(tr, buckets);
  double tallest = 0;
  for (const auto& b : buckets)
    tallest = std::max(tallest, f.settings.volume_stacked ? b.bought + b.sold : std::max(b.bought, b.sold));
  if (tr.size() > 512) bucket_up(tr.subspan(tr.size() - 512), buckets);
  f.volume_legend = f.settings.volume_stacked ? "Volume: sold (red) and bought (green), tallest bar "
                                              : "Volume: bought up, sold down, tallest bar ";
  f.volume_legend += quantity_text(tallest / std::pow(10.0, inst.qty_exp));
  if (tallest <= 0) return;
  for (const auto& b : buckets) {
    const float x0 = float(time_x(f, b.start));
    const float x1 = std::max(float(time_x(f, b.start + B)), x0 + 1);
    f.volume_bars.push_back({x0, x1, float(b.bought / tallest), float(b.sold / tallest)});
  }
}

// Maps a share from 0 to 1 to a bar length, with both ends fixed in all three scales. Sqrt and Log
// lift small values: 0.1 becomes about 0.32 and ln 11 / ln 101, about 0.52.
double shape(HeatScale s, double x) {
  switch (s) {
    case HeatScale::Linear:
      return x;
    case HeatScale::Sqrt:
      return std::sqrt(x);
    case HeatScale::Log:
      return std::log(100 * x + 1) / std::log(101.0);
  }
  return x;
}

// Copies the cached sizes of the newest column, f.side, into f.rows_scratch and filters, totals
// and cuts only the copy, so the cache can serve later calls with other settings.
void side_profile(HeatFeed& f, const core::Instrument& inst, int64_t now_ns, int level, int64_t T, double ppt) {
  f.side_bars.clear();
  f.side_label.clear();
  if (f.settings.hist == HeatHist::Off || f.layout.p <= 0 || !f.history) return;
  const HeatLevel& lv = f.history->levels[level];
  if (lv.columns.empty()) return;
  const int64_t lo = int64_t(std::floor((f.hi - f.layout.h / ppt) / double(T)));
  const int64_t hi = int64_t(std::ceil(f.hi / double(T)));
  // The best rows: those of the newest level-0 column with both sides.
  int64_t best_bid = INT64_MIN, best_ask = INT64_MAX;
  // Without a column holding both sides the best rows stay at the extremes: no row passes the
  // tests for totals, and the range to load is just the view.
  if (f.settings.hist_cumulative) {
    const auto& c0 = f.history->levels[0].columns;
    for (auto it = c0.rbegin(); it != c0.rend(); ++it)
      if (it->bid_hi != kHeatAbsent && it->ask_lo != kHeatAbsent) {
        best_bid = floor_div(it->bid_hi, T);
        best_ask = floor_div(it->ask_lo, T);
        break;
      }
  }
  // The rows the list must hold: the view's and, for totals, those between the view and a
  // best price beyond it, so that a view scrolled far from the book still totals from there.
  const int64_t need_lo = std::min(lo, best_ask), need_hi = std::max(hi, best_bid);
  auto& sc = f.side;
  if (!(sc.valid && sc.level == level && need_lo >= sc.lo && need_hi <= sc.hi && now_ns - sc.at_ns < 100'000'000)) {
    // Loads half a span more on both sides, 40 rows becoming 80, so small scrolls within the next
    // 100 ms need no replay.
    const int64_t span = std::max<int64_t>(hi - lo, 8);
    sc.valid = true;
    sc.level = level;
    sc.lo = std::min(lo - span / 2, need_lo);
    sc.hi = std::max(hi + span / 2, need_hi);
    sc.at_ns = now_ns;
    sc.rows.clear();
    const int64_t newest = lv.columns.back().index;
    HeatSizesVisit v{newest, sc.lo, sc.hi, f.history->unit, std::pow(10.0, inst.qty_exp), &sc.rows};
    // Start and end are the same column, so one step is visited, and its rows are added in
    // ascending order, which the totals rely on.
    heat_replay(lv, f.history->arrays, newest, newest, &v, heat_visit_sizes);
  }
  const bool bids = f.settings.hist == HeatHist::Bid || f.settings.hist == HeatHist::Both;
  const bool asks = f.settings.hist == HeatHist::Ask || f.settings.hist == HeatHist::Both;
  std::vector<HeatRowSizes>& rows = f.rows_scratch;
  rows.clear();
  for (const auto& r : sc.rows) rows.push_back({r.row, bids ? r.bid : 0, asks ? r.ask : 0});
  // Totals run from the best prices over every row the list holds, so a view scrolled
  // away from the best bid or ask still counts the rows between it and the view.
  if (f.settings.hist_cumulative) {
    // Bids add up downwards from the best bid, asks upwards from the best ask: sizes 5, 3, 2
    // become 5, 8, 10.
    double acc = 0;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      if (it->row <= best_bid) it->bid = acc += it->bid;
    acc = 0;
    for (auto& r : rows)
      if (r.row >= best_ask) r.ask = acc += r.ask;
  }
  // Must follow the totals; cutting to the view first would lose the rows between it and the best
  // price.
  std::erase_if(rows, [&](const HeatRowSizes& r) { return r.row < lo || r.row > hi; });
  double ref = 0;
  for (const auto& r : rows) ref = std::max({ref, r.bid, r.ask});
  // A size above zero gets at least 2% of the length so that it stays visible; zero stays zero.
  auto frac = [&](double v) { return (v > 0 && ref > 0) ? std::max(shape(f.settings.scale, v / ref), 0.02) : 0.0; };
  const float top = f.layout.m, bottom = f.layout.m + f.layout.h;
  for (auto it = rows.rbegin(); it != rows.rend() && f.side_bars.size() < 512; ++it) {
    const float y0 = float(f.layout.m + (f.hi - double(it->row + 1) * double(T)) * ppt);
    const float y1 = float(f.layout.m + (f.hi - double(it->row) * double(T)) * ppt);
    if (y1 < top || y0 > bottom) continue;
    scene::HistRow b{std::max(y0, top), std::min(y1, bottom), float(frac(it->bid)), float(frac(it->ask))};
    if (!f.side_bars.empty()) {
      scene::HistRow& p = f.side_bars.back();
      // Thin rows would use up the 512 bars, so they are folded into the last bar until it is 2
      // pixels high. It keeps the largest fraction, not the sum, so that zooming out doesn't
      // lengthen bars.
      if (std::fabs(b.y0 - p.y0) <= 2 && p.y1 - p.y0 < 2) {
        p.y0 = std::min(p.y0, b.y0);
        p.y1 = std::max(p.y1, b.y1);
        p.bid_frac = std::max(p.bid_frac, b.bid_frac);
        p.ask_frac = std::max(p.ask_frac, b.ask_frac);
        continue;
      }
    }
    f.side_bars.push_back(b);
  }
  f.side_label = f.settings.hist_cumulative ? "DOM (total)" : "DOM";
}

// Searches the visible columns for rows with large sizes and keeps the lines found in f.lots as
// column and row numbers. The rectangles are made anew on every call, so lines follow scrolling
// between searches, which run every 400 ms or when a setting or the level changes.
void lot_lines(HeatFeed& f, const core::Instrument& inst, int64_t now_ns, int level, int64_t T, double ppt) {
  f.lot_rects.clear();
  if (f.settings.lots == HeatLots::Off || !f.history) return;
  const HeatLevel& lv = f.history->levels[level];
  if (lv.columns.empty()) return;
  const HeatSettings& st = f.settings;
  const int64_t C = std::max<int64_t>(f.history->geometry.column_ns, 1);
  const int64_t lo = int64_t(std::floor((f.hi - f.layout.h / ppt) / double(T)));
  const int64_t hi = int64_t(std::ceil(f.hi / double(T)));
  const double qp = std::pow(10.0, inst.qty_exp);
  auto& L = f.lots;
  const bool keys_changed = !L.valid || L.value != st.value || L.lot_abs != st.lot_abs || L.lot_mult != st.lot_mult ||
                            L.mode != st.lots || L.level != level;
  if (keys_changed || now_ns - L.at_ns >= 400'000'000) {
    L = {true, now_ns, st.value, st.lot_abs, st.lot_mult, st.lots, level, L.avg, {}};
    double thr = st.lot_abs;
    if (st.lots == HeatLots::Multiple) {
      std::vector<HeatRowSizes>& rows = f.lots_rows;
      rows.clear();
      const int64_t newest = lv.columns.back().index;
      HeatSizesVisit v{newest, lo - 1, hi + 1, f.history->unit, qp, &rows};
      heat_replay(lv, f.history->arrays, newest, newest, &v, heat_visit_sizes);
      double sum = 0;
      int64_t n = 0;
      for (const auto& r : rows) {
        if (r.bid > 0) sum += r.bid, ++n;
        if (r.ask > 0) sum += r.ask, ++n;
      }
      // The mean takes non-zero sizes of both sides: 4, 6 and 2 give 4, and with lot_mult 3 a
      // threshold of 12. With no sizes it is 0, and the test further down skips the search.
      L.avg = n > 0 ? sum / double(n) : 0;
      thr = st.lot_mult * L.avg;
    }
    const int64_t c_left = std::max(floor_div(pixel_time(f, 0), C), lv.columns.front().index);
    const int64_t c_right = std::min(floor_div(pixel_time(f, f.layout.w), C), lv.columns.back().index);
    if (c_left <= c_right && lo - 1 <= hi + 1 && std::isfinite(thr) && thr > 0) {
      // Puts the threshold on the logarithmic scale of the stored codes, so the visitor compares
      // integers without decoding: a size of 3 units gives 2048 * log2(4) = 4096.
      const double q = std::round(2048.0 * std::log2(1.0 + thr * qp / f.history->unit));
      // Bounds the work by sampling: 2500 columns give a step of 5 and 500 samples, while below
      // 1000 columns all are read.
      const int64_t s = std::max<int64_t>(1, (c_right - c_left + 1) / 500);
      HeatWallsVisit v;
      v.width = s;
      v.origin = c_left;
      v.first_row = lo - 1;
      v.last_row = hi + 1;
      // The lower bound of 1 keeps empty cells, code 0, from counting as a wall.
      v.threshold = uint16_t(std::clamp(q, 1.0, 65535.0));
      v.use_max = st.value == HeatValue::Max;
      v.unit = f.history->unit;
      v.divisor = qp;
      v.keep = 128;
      v.out = &L.lines;
      heat_walls_visit_begin(v);
      heat_replay(lv, f.history->arrays, c_left, c_right, &v, heat_visit_walls);
      const int64_t last_sampled = v.prev;
      // Closes the lines still open. A sample stands for s columns, so the end lies s - 1 past the
      // last one; with no sample taken there is nothing to close.
      if (last_sampled != INT64_MIN) heat_walls_visit_end(v, last_sampled + s - 1);
      heat_walls_sort(L.lines);
      if (L.lines.size() > 128) L.lines.resize(128);
    }
  }
  for (const HeatWall& w : L.lines) {
    const float x0 = float(std::max(0.0, time_x(f, w.first * C)));
    const float x1 = float(std::min(double(f.layout.w), time_x(f, (w.last + 1) * C)));
    if (x0 >= x1) continue;
    float y0 = float(f.layout.m + (f.hi - double(w.row + 1) * double(T)) * ppt);
    float y1 = float(f.layout.m + (f.hi - double(w.row) * double(T)) * ppt);
    if (y1 < f.layout.m || y0 > f.layout.m + f.layout.h) continue;
    if (y1 - y0 < 3) {
      const float mid = (y0 + y1) / 2;
      y0 = mid - 1.5f;
      y1 = mid + 1.5f;
    }
    f.lot_rects.push_back({x0, y0, std::max(x1 - x0, 2.0f), y1 - y0});
  }
}

void deep_extras(HeatFeed& f, const HeatFrameInput& in, const core::Instrument& inst, const scene::ChartStyle& style,
                 int level, int64_t T, double ppt) {
  const HeatSettings& st = f.settings;
  // has_columns must hold before the level's last column is read below. Clearing the output here
  // keeps an earlier frame's marks from staying on screen.
  if (!(st.mode == HeatMode::Deep && f.history && f.layer_result.has_columns && (st.chips || st.labels))) {
    f.deep_out = {};
    return;
  }
  HeatDeepInput d;
  d.top = f.layout.m;
  d.width = f.layout.w;
  d.height = f.layout.h;
  d.scale = f.layout.s;
  d.unit_label = f.label;
  std::vector<HeatDeepCluster>& clusters = f.deep_clusters;
  clusters.clear();
  const double qp = std::pow(10.0, inst.qty_exp);
  if (in.has_part1)
    for (const HeatCluster& c : in.trades1)
      clusters.push_back({c.last_ns, c.low, c.high, double(c.bought) / qp, double(c.sold) / qp});
  d.clusters = clusters;
  d.level_key = (uint64_t(inst.id) << 8) ^ uint64_t(level) ^ (f.history->generation << 40);
  d.level = level;
  d.row_ticks = T;
  d.data_now = f.data_now;
  d.size_scale = std::max(f.history->unit / qp, 1e-12);
  d.px_scale = 1;
  d.right = f.right;
  d.ns_per_px = f.ns_per_px;
  d.x_r = f.layout.x_r;
  d.newest_column = f.history->levels[level].columns.back().index;
  d.column_ns = std::max<int64_t>(f.history->geometry.column_ns, 1);
  d.top_price = f.hi;
  d.px_per_tick = ppt;
  // The labels take the style's second text size, never taller than the top margin.
  d.text_size = float(0.92 * std::min(double(style.row_px) * f.layout.s, double(f.layout.m)));
  // The layer's deep-wall look: its row height in pixels and its thickness, the two values
  // its bands are drawn with, so that a pulled wall's mark is as thick as the wall drawn.
  d.style_a = float(ppt * double(T));
  d.style_b = float(std::clamp(st.thickness, 0.25, 3.0));
  d.threshold = st.lot_abs;
  d.chips = st.chips;
  d.labels = st.labels;
  d.wall_clock = f.wall_clock;
  heat_deep_extras(f.deep, *f.history, d, inst.qty_exp, f.deep_out);
}

}  // namespace

// Runs after the layer build, whose result gives the level. The order matters: the marker starts
// from the mid before dots() may replace it, and bands() fills what bbo_line() thins out.
void heat_overlays_update(HeatFeed& f, const HeatFrameInput& in, const core::Instrument& inst,
                          const scene::ChartStyle& style, int64_t now_ns) {
  f.price_marker.reset();
  if (f.mid) f.price_marker = std::llround(*f.mid);
  bands(f);
  bbo_line(f);
  dots(f, in, inst);
  volume(f, in, inst);
  const int level = f.layer_result.level;
  // A row spans four times as many ticks with each level up: 5 ticks at level 0 become 5 << 4 = 80
  // at level 2.
  const int64_t T = f.history ? std::max<int64_t>(f.history->geometry.ticks_per_row, 1) << (2 * level) : 1;
  // The lower bound on the range and the fallback to 1 prevent a division by zero for a flat price
  // range or a plot without height.
  const double ppt = f.layout.h / std::max(f.hi - f.lo, 1e-6) > 0 ? f.layout.h / std::max(f.hi - f.lo, 1e-6) : 1.0;
  side_profile(f, inst, now_ns, level, T, ppt);
  lot_lines(f, inst, now_ns, level, T, ppt);
  deep_extras(f, in, inst, style, level, T, ppt);
}

}  // namespace qx::sdk
