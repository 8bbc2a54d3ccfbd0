// The heat layer build: maps, texel columns, colour range, tables, parameters.
#include "sdk/panels/chart/heat_layer.hpp"
#include "sdk/panels/chart/detail/heat_math.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "sdk/panels/chart/heat_replay.hpp"

namespace qx::sdk {
namespace {

using detail::floor_div;

// ln 8: the largest step of ln(1 + v) that heat_smooth averages instead of taking over at once.
constexpr double kLn8 = 2.0794415416798357;

// Limits before the cast, as converting an out-of-range double to an integer is undefined. NaN
// gives 0.
int32_t clamp32(double v) {
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

// 1000 gives 1024, 1024 stays and 5000 ends at 4096. The power of two matters: texel_merge turns
// rows into texel positions by masking with rows - 1.
uint32_t rows_pow2(uint32_t rows) {
  const uint32_t r = std::clamp<uint32_t>(rows, 64, 4096);
  uint32_t p = 64;
  while (p < r) p <<= 1;
  return p;
}

// The count stops at 65535. One slot takes a single entry per texel row, so with 4096 rows at most
// the limit is not reached here.
void hist_add(HeatHistogram& h, int bin) {
  if (h.bins[size_t(bin)] < 65535) ++h.bins[size_t(bin)];
}

// Texel merge of a replay into one texel column at a time.
struct MergeCtx {
  HeatLayerCache* cache = nullptr;
  scene::HeatLayer* layer = nullptr;
  int shift = 0;
  int32_t rows = 0;
  int64_t lo = 0, hi = -1;  // texel ids wanted
  // INT64_MIN means no texel column is open. It lies outside lo..hi, so texel_finish writes
  // nothing for it.
  int64_t id = INT64_MIN;
  int64_t base = 0;
  // Set once a step has been merged since the last clear; without it texel_finish has nothing to
  // write.
  bool has_data = false;
  int64_t newest_hist = INT64_MIN;  // newest history column at the level
  uint64_t built = 0;
  uint64_t bytes = 0;
};

// Closes the open texel column: appends its codes to the layer's cells, queues it in `pending` and
// rebuilds its slot's histograms from scratch. The accumulators are left alone; the caller clears
// them.
void texel_finish(MergeCtx& m) {
  if (!m.has_data || m.id < m.lo || m.id > m.hi) return;
  HeatLayerCache& c = *m.cache;
  const int32_t rows = m.rows;
  const size_t off = m.layer->cells.size();
  m.layer->cells.resize(off + size_t(rows) * 4);
  // The mask also works for ids below the ring's base. Ids a whole ring apart share a slot, so
  // readers must compare slot.id before using one.
  HeatHistRing::Slot& slot = c.ring.slots[size_t((m.id - c.ring.base) & (kHeatRingSlots - 1))];
  slot.id = m.id;
  // How far the history reached at this build; heat_build_layer compares it with the column's last
  // step to find half-built columns.
  slot.seen = m.newest_hist;
  slot.anchor = static_cast<int32_t>(m.base);
  slot.total = {};
  for (auto& b : slot.bands) b = {};
  for (int32_t x = 0; x < rows; ++x) {
    const uint16_t bm = c.acc_max[0][size_t(x)], am = c.acc_max[1][size_t(x)];
    uint16_t* t = m.layer->cells.data() + off + size_t(x) * 4;
    // Four codes per row: the largest of side 0 and side 1, then the closing ones in the same
    // order.
    t[0] = bm;
    t[1] = am;
    t[2] = c.acc_last[0][size_t(x)];
    t[3] = c.acc_last[1][size_t(x)];
    const uint16_t mx = std::max(bm, am);
    if (mx == 0) continue;
    // A code is 2048 * log2(1 + size), so a bin of 1024 codes is half a doubling. Size 3 has code
    // 4096 and falls in bin 4; percentile turns bin 4 back into 2^(4/2) - 1 = 3.
    const int bin = mx >> 10;
    hist_add(slot.total, bin);
    // Undoes the masking of texel_merge: the row's distance from the window's lowest row, base -
    // rows / 2. With 1024 rows and base 5000 the window starts at row 4488, stored at x = 392, and
    // (392 + 512 - 5000) % 1024 is 0. The second remainder lifts negative results into range.
    const int64_t rel = ((int64_t(x) + rows / 2 - m.base) % rows + rows) % rows;
    const int band = std::min(int(rel * kHeatBands / rows), kHeatBands - 1);
    hist_add(slot.bands[size_t(band)], bin);
  }
  // The offset counts 16-bit values in `cells`, not bytes.
  m.layer->pending.push_back({m.id, static_cast<int32_t>(m.base), static_cast<uint32_t>(off)});
  ++m.built;
  m.bytes += size_t(rows) * 8;
}

void texel_clear(MergeCtx& m) {
  for (int s = 0; s < 2; ++s) {
    std::fill(m.cache->acc_max[s].begin(), m.cache->acc_max[s].end(), uint16_t{0});
    std::fill(m.cache->acc_last[s].begin(), m.cache->acc_last[s].end(), uint16_t{0});
  }
  m.has_data = false;
}

// Visitor for heat_replay, which must hand over steps in rising order. A texel column is finished
// when the first step of the next one arrives, so the caller has to finish the last one itself.
void texel_merge(void* ctx, int64_t n, const HeatRowArrays& a) {
  MergeCtx& m = *static_cast<MergeCtx*>(ctx);
  // The shift rounds down for negative steps too, so each texel column covers exactly 2^shift
  // steps.
  const int64_t id = n >> m.shift;
  if (id != m.id) {
    texel_finish(m);
    texel_clear(m);
    m.id = id;
    m.base = a.base;
  } else if (a.base != m.base) {
    // The window moved inside this texel column. Rows that left it share positions with rows that
    // entered, so what was gathered under the old base is dropped and the column describes the
    // steps since the move.
    texel_clear(m);
    m.base = a.base;
  }
  const int32_t rows = std::min(m.rows, a.rows);
  const int32_t mask = m.rows - 1;
  for (int32_t i = 0; i < rows; ++i) {
    // The position depends on the absolute row alone, not on the base: a price row keeps its place
    // in the texture while the window moves around it.
    const size_t x = size_t((a.base + i - a.half) & mask);
    for (int s = 0; s < 2; ++s) {
      // Largest sizes gather over the steps; closing sizes are overwritten, so the newest step
      // wins.
      m.cache->acc_max[s][x] = std::max(m.cache->acc_max[s][x], a.max[s][size_t(i)]);
      m.cache->acc_last[s][x] = a.last[s][size_t(i)];
    }
  }
  m.has_data = true;
}

// Finds the bin where the running count reaches p percent of n and interpolates inside it, giving
// a size in units. With 40 entries below bin 4, 20 in it and a target of 50, the result is
// 2^(4.5/2) - 1, about 3.76. `n` must be the sum of the bins.
double percentile(const std::array<uint64_t, kHeatBins>& h, double p, uint64_t n) {
  const double target = std::clamp(p / 100.0, 0.0, 1.0) * double(n);
  uint64_t sum = 0;
  for (int b = 0; b < kHeatBins; ++b) {
    if (h[size_t(b)] == 0) continue;
    if (double(sum + h[size_t(b)]) >= target) {
      const double frac = std::clamp((target - double(sum)) / double(h[size_t(b)]), 0.0, 1.0);
      return std::exp2((b + frac) / 2.0) - 1.0;
    }
    sum += h[size_t(b)];
  }
  // Reached with an empty histogram; the value is the upper end of bin 63, 2^(64/2) - 1.
  return 4294967295.0;
}

}  // namespace

// Averages old and new on a log(1 + v) scale: 3 followed by 15 gives sqrt(4 * 16) - 1 = 7. The
// first value, or one for which smoothing is not allowed, is taken as it is.
void heat_smooth(HeatColourState::Smoothed& o, double v, bool allowed) {
  if (!o.set || !allowed) {
    o.v = v;
    o.set = true;
    return;
  }
  const double a = std::log1p(std::max(v, 0.0)), b = std::log1p(std::max(o.v, 0.0));
  // More than a factor of eight in 1 + v is a new situation, not noise, and is followed at once: 3
  // to 99 is a factor of 25.
  if (std::fabs(a - b) > kLn8)
    o.v = v;
  else
    o.v = std::exp((std::log1p(v) + std::log1p(o.v)) / 2.0) - 1.0;
}

namespace {

// Tolerates one float rounding step, relative above 1 and absolute below, so that rounding noise
// does not count as a change.
bool differs(float a, float b) {
  return std::fabs(a - b) > std::ldexp(1.0f, -23) * std::max(std::fabs(a), 1.0f);
}

uint8_t ch(uint32_t c, int k) {
  return uint8_t((c >> (8 * k)) & 0xFF);
}
uint32_t rgba(double r, double g, double b, double a) {
  auto q = [](double v) { return uint32_t(std::clamp(std::lround(v), 0L, 255L)); };
  return q(r) | q(g) << 8 | q(b) << 16 | q(a) << 24;
}

struct Stop {
  double pos;
  double c[4];  // r g b a, 0..255
};
// The top byte of `rgb` is ignored; opacity comes from `alpha`, 0..1.
Stop stop(double pos, uint32_t rgb, double alpha = 1) {
  return {pos, {double(ch(rgb, 0)), double(ch(rgb, 1)), double(ch(rgb, 2)), alpha * 255.0}};
}
// "#rrggbb" written as 0xRRGGBB to a colour with red lowest.
uint32_t hex(uint32_t v) {
  return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
}
// The colour lies the fraction t of the way from a to b; alpha is given, not mixed.
Stop mix(double pos, uint32_t a, uint32_t b, double t, double alpha) {
  Stop s{pos, {}};
  for (int k = 0; k < 3; ++k) s.c[k] = ch(a, k) + t * (double(ch(b, k)) - ch(a, k));
  s.c[3] = alpha * 255.0;
  return s;
}

// Needs at least one stop, in rising order of position. Colour and alpha are interpolated
// separately between the two stops around x. In the dark grayscale table entry 51 is x = 0.2, so
// its channels are 51. Past the last stop both neighbours are the same one and its colour holds.
std::vector<uint32_t> table(const std::vector<Stop>& stops) {
  std::vector<uint32_t> t(256);
  for (int i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    size_t k = 0;
    while (k + 1 < stops.size() && stops[k + 1].pos < x) ++k;
    const Stop& a = stops[k];
    const Stop& b = stops[std::min(k + 1, stops.size() - 1)];
    const double span = b.pos - a.pos;
    const double f = span > 0 ? std::clamp((x - a.pos) / span, 0.0, 1.0) : 0.0;
    double c[4];
    for (int j = 0; j < 4; ++j) c[j] = a.c[j] + f * (b.c[j] - a.c[j]);
    t[size_t(i)] = rgba(c[0], c[1], c[2], c[3]);
  }
  return t;
}

// Alpha rises from 0 to 1 along with the colour, so the smallest sizes let the background show
// through.
std::vector<Stop> split_stops(const uint32_t (&t)[3], bool light) {
  return {stop(0, t[0], 0), mix(0.25, t[0], t[1], 0.3, light ? 0.34 : 0.26), stop(0.55, t[1], light ? 0.66 : 0.64),
          mix(0.8, t[1], t[2], 0.42, 0.92), stop(1, t[2], 1)};
}

struct BandRange {
  int lo = 0, hi = -1;
};

}  // namespace

HeatHistRing heat_hist_ring_new(const scene::HeatRingKey& key, int64_t base) {
  HeatHistRing r;
  r.slots.resize(kHeatRingSlots);
  r.key = key;
  r.base = base;
  return r;
}

// Nothing for an empty histogram. The upper bound stays at least 0.001 above the lower, so a range
// is never empty even when both percentiles coincide.
std::optional<std::pair<double, double>> heat_hist_percentiles(const std::array<uint64_t, kHeatBins>& h, double p_low,
                                                               double p_high) {
  uint64_t n = 0;
  for (uint64_t v : h) n += v;
  if (n == 0) return std::nullopt;
  const double lo = percentile(h, p_low, n);
  const double hi = std::max(percentile(h, p_high, n), lo + 0.001);
  return std::make_pair(lo, hi);
}

// Rows grow fourfold per level; the first level whose row is at least one pixel high wins, else
// level 3. With 1 tick per row and 0.1 px per tick the heights are 0.1, 0.4 and 1.6, so level 2.
std::pair<int, int> heat_pick_level(int64_t column_ns, int64_t ticks_per_row, double ns_per_px, double px_per_tick,
                                    double width_px) {
  const double t = double(std::max<int64_t>(ticks_per_row, 1));
  int level = 3;
  for (int l = 0; l < 3; ++l)
    if (t * double(int64_t{1} << (2 * l)) * px_per_tick >= 1) {
      level = l;
      break;
    }
  const double c = double(std::max<int64_t>(column_ns, 1));
  int shift = 12;
  for (int s = 0; s < 12; ++s) {
    const double span = c * double(int64_t{1} << s);
    // A texel column must be at least half a pixel wide and at most 4096 may cover the plot. At 1
    // s per pixel, 100 ms columns reach 0.8 px at shift 3. Half a pixel allows two columns per
    // pixel, so the second limit matters for plots wider than 2048 pixels.
    if (span / std::max(ns_per_px, 1e-9) >= 0.5 && width_px * ns_per_px / span <= 4096) {
      shift = s;
      break;
    }
  }
  return {level, shift};
}

// The two-sided palettes return a table per side; the others fill the first and leave the second
// empty.
std::pair<std::vector<uint32_t>, std::vector<uint32_t>> heat_palette_tables(HeatPalette palette, bool light,
                                                                            uint32_t bg, const uint32_t (&bid)[3],
                                                                            const uint32_t (&ask)[3]) {
  switch (palette) {
    case HeatPalette::Split:
      return {table(split_stops(bid, light)), table(split_stops(ask, light))};
    case HeatPalette::BidAsk:
      // Light panels fade from the background through the side's three colours; dark
      // ones from its middle colour at 15 % (rounded per channel) up to that colour.
      return {scene::heat_palette_lut(light, bg, bid[0], bid[1], bid[2]),
              scene::heat_palette_lut(light, bg, ask[0], ask[1], ask[2])};
    case HeatPalette::Thermal:
      if (light)
        return {table({stop(0, bg), stop(0.15, hex(0xcee0f6)), stop(0.32, hex(0x609ce2)), stop(0.5, hex(0x1ca496)),
                       stop(0.68, hex(0xe2b014)), stop(0.84, hex(0xe26a0c)), stop(1, hex(0xaa1418))}),
                {}};
      return {
          table({stop(0, hex(0x080a16)), stop(0.15, hex(0x102276)), stop(0.32, hex(0x0a6cc8)), stop(0.5, hex(0x24c4b0)),
                 stop(0.68, hex(0xf0dc28)), stop(0.84, hex(0xff8c00)), stop(1, hex(0xe61e14))}),
          {}};
    case HeatPalette::Grayscale:
      if (light) return {table({stop(0, bg), stop(1, hex(0x18181c))}), {}};
      return {table({stop(0, 0), stop(1, hex(0xffffff))}), {}};
    case HeatPalette::ColorBlind:
      if (light)
        return {table({stop(0, bg), stop(0.2, hex(0xf6ecbe)), stop(0.45, hex(0xd6b228)), stop(0.7, hex(0x606e82)),
                       stop(1, hex(0x00204c))}),
                {}};
      return {table({stop(0, hex(0x00204c)), stop(0.25, hex(0x005a7c)), stop(0.5, hex(0x787878)),
                     stop(0.75, hex(0xdcbe28)), stop(1, hex(0xffe83c))}),
              {}};
  }
  return {};
}

// Visitor for heat_replay that picks out one cell. `sizes` is left untouched when the step is not
// visited or the row lies outside the window, so the caller can tell "no data" from a size of 0.
void heat_hover_cell(void* ctx, int64_t step, const HeatRowArrays& a) {
  auto& c = *static_cast<HeatHoverCell*>(ctx);
  if (step != c.column) return;
  const int64_t i = c.row + a.half - a.base;
  if (i < 0 || i >= a.rows) return;
  const size_t k = size_t(i);
  c.sizes = std::array<double, 4>{heat_size_decode(a.max[0][k], c.unit), heat_size_decode(a.max[1][k], c.unit),
                                  heat_size_decode(a.last[0][k], c.unit), heat_size_decode(a.last[1][k], c.unit)};
}

namespace {
// 0 means the timers follow the clock; otherwise time is counted in frames of this many
// nanoseconds.
std::atomic<int64_t> held_frame_step{0};
std::atomic<uint64_t> held_frames{0};
}  // namespace

void heat_hold_to_frames(int64_t step_ns) {
  held_frame_step.store(step_ns, std::memory_order_relaxed);
}

void heat_held_frame(uint64_t counted) {
  held_frames.store(counted, std::memory_order_relaxed);
}

bool heat_held_to_frames() {
  return held_frame_step.load(std::memory_order_relaxed) != 0;
}

// While held to frames the time is (frames + 1) * step, whatever the clock says: 9 counted frames
// of 16 ms give 160 ms. A product that would overflow ends at INT64_MAX.
int64_t heat_timer_now(int64_t now_ns) {
  const int64_t step = held_frame_step.load(std::memory_order_relaxed);
  if (step == 0) return now_ns;
  const uint64_t n = held_frames.load(std::memory_order_relaxed) + 1;
  return n > uint64_t(INT64_MAX / step) ? INT64_MAX : int64_t(n) * step;
}

// Called per frame with the history already ingested. State that must outlive the frame sits in
// h.layer. The order matters: the maps say which texel columns to build, their histograms give the
// colour range, and the range goes into the parameters. `cells` and `pending` are appended to and
// emptied here just when the ring starts over.
void heat_build_layer(HeatLayerResult& out, HeatHistory& h, scene::HeatLayer& layer, const HeatLayerParams& p) {
  out = {};
  if (!h.layer) h.layer = std::make_shared<HeatLayerCache>();
  HeatLayerCache& cache = *h.layer;
  HeatColourState& cs = cache.colour;
  const int64_t now_ns = heat_timer_now(p.now_ns);
  // Held frames also lift the work limit, as it depends on measured time and would make the result
  // vary with the machine's speed.
  const bool unbounded = p.unbounded || heat_held_to_frames();
  const HeatSettings& st = *p.settings;
  bool changed = false;

  // 1. Geometry and level.
  const uint32_t rows = rows_pow2(h.geometry.rows);
  const int32_t pw = p.plot.w > 0 ? int32_t(p.plot.w) : 0;
  const int32_t ph = p.plot.h > 0 ? int32_t(p.plot.h) : 0;
  const int64_t C = std::max<int64_t>(h.geometry.column_ns, 1);
  const auto [level, shift] = heat_pick_level(C, h.geometry.ticks_per_row, p.ns_per_px, p.px_per_tick, pw);
  out.level = level;
  out.shift = shift;
  const HeatLevel& lv = h.levels[level];
  const bool has = !lv.columns.empty();
  out.has_columns = has;
  if (has) {
    out.oldest_start = lv.columns.front().start_ns;
    out.newest_end = lv.columns.back().start_ns + C;
  }
  const int64_t span_ns = C << shift;

  // 2. Ring.
  const scene::HeatRingKey key{h.instrument_id, rows, uint32_t(h.generation), uint8_t(level), uint8_t(shift)};
  // The generation is part of the key, so a geometry change or a merge of older history rebuilds
  // everything. Both keys are checked because the layer belongs to the caller and the ring to the
  // history; either may have been replaced.
  if (!(key == layer.ring_key) || !(key == cache.ring.key) || cache.ring.slots.empty()) {
    layer.ring_key = key;
    // The last multiple of the ring's size at or before the present. Ids relative to it are what
    // the x map stores in 32 bits.
    const int64_t base = floor_div(floor_div(p.data_now, span_ns), kHeatRingSlots) * kHeatRingSlots;
    cache.ring = heat_hist_ring_new(key, base);
    layer.col_base = base;
    layer.pending.clear();
    layer.cells.clear();
    changed = true;
  }
  const int64_t base = cache.ring.base;

  // 3. Rectangle and theme.
  const std::array<float, 4> plot{p.plot.x, p.plot.y, p.plot.w, p.plot.h};
  if (plot != layer.plot || p.theme_generation != cs.theme_generation) {
    layer.plot = plot;
    cs.theme_generation = p.theme_generation;
    changed = true;
  }

  // 4. x map.
  const int64_t oldest_id = has ? (lv.columns.front().index >> shift) : 0;
  const int64_t newest_id = has ? (lv.columns.back().index >> shift) : -1;
  std::vector<scene::HeatSpan>& xmap = layer.xmap;
  xmap.assign(size_t(pw), scene::HeatSpan{});
  int64_t min_first = INT64_MAX, max_last = INT64_MIN;
  for (int32_t i = 0; i < pw && has; ++i) {
    const auto [t0, t1] = p.col_time(p.col_ctx, i);
    if (!(t0 < t1)) continue;
    int64_t first = floor_div(t0, span_ns);
    // The pixel's end is exclusive: with a span of 100, a pixel over 100..200 lies in column 1
    // alone.
    int64_t last = std::max(floor_div(t1 - 1, span_ns), first);
    if (last < oldest_id) continue;
    // After a loss the newest column is not drawn on over time that no column holds.
    if (lv.lost && first > newest_id) continue;
    // Pixels right of the newest column repeat it, carrying the last known book up to the present:
    // with newest_id 50, a pixel at 53 shows 50.
    first = std::clamp(first, oldest_id, newest_id);
    last = std::clamp(last, oldest_id, newest_id);
    min_first = std::min(min_first, first);
    max_last = std::max(max_last, last);
    xmap[size_t(i)] = {int32_t(first - base), int32_t(last - base)};
  }

  // 5. y map.
  const double R = double(std::max<int64_t>(h.geometry.ticks_per_row, 1) << (2 * level));
  std::vector<scene::HeatSpan>& ymap = layer.ymap;
  ymap.assign(size_t(ph), scene::HeatSpan{});
  int64_t vis_lo = INT64_MAX, vis_hi = INT64_MIN;
  for (int32_t i = 0; i < ph; ++i) {
    const auto [a, b] = p.row_price(p.row_ctx, i);
    const double lo = std::min(a, b), hi = std::max(a, b);
    const int32_t first = clamp32(std::floor(lo / R));
    // The upper edge is exclusive too: with R = 4 a pixel row over 8..12 is row 2 alone. The
    // maximum keeps one row for a pixel thinner than a row or of no height.
    const int32_t last = std::max(clamp32(std::ceil(hi / R) - 1), first);
    ymap[size_t(i)] = {first, last};
    vis_lo = std::min<int64_t>(vis_lo, first);
    vis_hi = std::max<int64_t>(vis_hi, last);
  }

  // 6. Maps changed?
  auto span_eq = [](const std::vector<scene::HeatSpan>& a, const std::vector<scene::HeatSpan>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const scene::HeatSpan& x, const scene::HeatSpan& y) {
             return x.first == y.first && x.last == y.last;
           });
  };
  // Compared with copies kept from the last change, because the layer's own maps have just been
  // overwritten.
  if (!span_eq(xmap, cs.xmap) || !span_eq(ymap, cs.ymap)) {
    cs.xmap = xmap;
    cs.ymap = ymap;
    changed = true;
  }

  // 7. Texel columns, newest first, bounded per frame.
  if (has && min_first <= max_last) {
    for (int s = 0; s < 2; ++s) {
      cache.acc_max[s].assign(rows, 0);
      cache.acc_last[s].assign(rows, 0);
    }
    if (h.arrays.rows != int32_t(rows)) h.arrays = heat_row_arrays_new(int32_t(rows));
    // Older ids than the ring can hold would land in the slots of newer ones and the two would
    // evict each other every frame.
    const int64_t lo = std::max(min_first, newest_id - (kHeatRingSlots - 1));
    const int64_t hi = std::min(max_last, newest_id);
    // About 64 history steps per chunk: at shift 2 it is 16 texel columns of 4 steps. From shift 6
    // on it is one column.
    const int64_t chunk = 64 >> std::min(shift, 6);
    const int64_t newest_hist = lv.columns.back().index;
    const auto began = std::chrono::steady_clock::now();
    MergeCtx m;
    m.cache = &cache;
    m.layer = &layer;
    m.shift = shift;
    m.rows = int32_t(rows);
    m.newest_hist = newest_hist;
    for (int64_t end = hi; end >= lo; end -= chunk) {
      // The limit is tested once something was built, so every frame makes progress however small
      // its budget. At 1024 rows a column takes 8 KiB, so 2 MiB is 256 columns.
      if (m.built > 0 && !unbounded) {
        const auto spent = std::chrono::steady_clock::now() - began;
        if (spent > std::chrono::nanoseconds(p.budget_ns) || m.bytes > (uint64_t{2} << 20)) {
          out.missing = true;
          break;
        }
      }
      const int64_t start = std::max(lo, end - chunk + 1);
      int64_t a = INT64_MAX, b = INT64_MIN;
      for (int64_t id = start; id <= end; ++id) {
        const auto& slot = cache.ring.slots[size_t((id - base) & (kHeatRingSlots - 1))];
        // Stale: another column's slot, or built before the history reached this
        // column's last history column (the newest one, or one a busy frame left
        // half-built when the history moved past it between two frames).
        const int64_t tail = std::min(((id + 1) << shift) - 1, newest_hist);
        const bool stale = slot.id != id || slot.seen < tail;
        if (!stale) continue;
        // One replay covers the first to the last stale column; fresh ones between them are
        // rebuilt as well, since the replay passes through them anyway.
        a = std::min(a, id);
        b = std::max(b, id);
      }
      if (a > b) continue;
      m.lo = a;
      m.hi = b;
      m.id = INT64_MIN;
      m.has_data = false;
      heat_replay(lv, h.arrays, a << shift, ((b + 1) << shift) - 1, &m, texel_merge);
      // No further step comes to close the last column, so it is closed here.
      texel_finish(m);
    }
    if (m.built > 0) changed = true;
  }

  // 8. Colour range and size floor.
  const bool deep = st.mode == HeatMode::Deep;
  // Turns a size of the settings into the units of the codes; out.size_cut below goes the other
  // way.
  const double to_units = p.qty_pow / h.unit;
  const bool wanted = st.size_cut > 0 || st.contrast_auto || deep;
  const bool size_cut_changed = st.size_cut != cs.last_size_cut;
  // The pass runs about four times a second, which also paces the smoothing: each pass moves the
  // range halfway. A new size cut is answered at once.
  const bool run = wanted && (!cs.passed || now_ns - cs.last_pass_ns > 250'000'000 || size_cut_changed ||
                              (changed && !(st == cs.settings)));
  if (run) {
    std::array<uint64_t, kHeatBins> all{}, vis{};
    const bool want_vis = st.size_cut > 0 || deep;
    if (min_first <= max_last) {
      const int64_t count = max_last - min_first + 1;
      // The visible histogram samples about 160 columns: 800 in view give every fifth. Choosing by
      // absolute id keeps the same sample while the view scrolls.
      const int64_t k = std::max<int64_t>(1, count / 160);
      for (int64_t id = std::max(min_first, newest_id - (kHeatRingSlots - 1)); id <= max_last; ++id) {
        const auto& slot = cache.ring.slots[size_t((id - base) & (kHeatRingSlots - 1))];
        if (slot.id != id) continue;
        for (int b = 0; b < kHeatBins; ++b) all[size_t(b)] += slot.total.bins[size_t(b)];
        if (!want_vis || id % k != 0 || vis_lo > vis_hi) continue;
        // Lowest row of the slot's window; the visible rows are measured from it and widened to
        // whole bands.
        const int64_t ws = int64_t(slot.anchor) - int64_t(rows / 2);
        const int b0 = int(std::max<int64_t>(vis_lo - ws, 0) * kHeatBands / rows);
        const int b1 = int(std::min<int64_t>(vis_hi - ws, rows - 1) * kHeatBands / rows);
        for (int band = std::max(b0, 0); band <= std::min(b1, kHeatBands - 1); ++band)
          for (int b = 0; b < kHeatBins; ++b) vis[size_t(b)] += slot.bands[size_t(band)].bins[size_t(b)];
      }
    }
    uint64_t n_vis = 0;
    for (uint64_t v : vis) n_vis += v;
    // With nothing counted in the visible bands the whole columns stand in.
    const auto& fv = n_vis > 0 ? vis : all;
    uint64_t n_fv = 0;
    for (uint64_t v : fv) n_fv += v;
    // Rises fast at first and ends at 98: a cut of 0.5 gives the percentile 0.75 * 98 = 73.5. Even
    // the full cut leaves the top two percent above the floor.
    const double pcut = (1.0 - std::pow(1.0 - std::min(st.size_cut, 1.0), 2.0)) * 98.0;
    const bool same_cut = !size_cut_changed;
    if (st.size_cut > 0 && n_fv > 0) heat_smooth(cs.floor, percentile(fv, pcut, n_fv), same_cut);
    if (deep && n_fv > 0) {
      // The 99.7th percentile, so that a few huge orders do not set the scale.
      heat_smooth(cs.deep_max, percentile(fv, 99.7, n_fv), true);
      const double pp = st.size_cut > 0 ? pcut : 55.0;
      const double target = std::clamp(pp / 100.0, 0.0, 1.0) * double(n_fv);
      uint64_t sum = 0;
      for (int b = 0; b < kHeatBins; ++b) {
        sum += fv[size_t(b)];
        if (fv[size_t(b)] > 0 && double(sum) >= target) {
          // Takes the bin's lower edge without interpolating: bin 4 gives 3. A changed cut or a
          // switch into deep mode is not smoothed.
          heat_smooth(cs.deep_min, std::exp2(b / 2.0) - 1.0, same_cut && cs.last_pass_deep);
          break;
        }
      }
    }
    if (st.contrast_auto)
      if (auto lh = heat_hist_percentiles(all, st.lo_pct, st.hi_pct)) {
        const double lo = std::max(lh->first, 0.0);
        heat_smooth(cs.lo, lo, true);
        // Keeps 1 + hi at least six times 1 + lo, so a uniform book is not stretched over the
        // whole palette: lo = 3 gives hi of 23 or more.
        heat_smooth(cs.hi, std::max(lh->second, 6 * (1 + lo) - 1), true);
      }
    // Noted even when the histograms were empty, so a map without data also waits for the
    // interval.
    cs.passed = true;
    cs.last_pass_ns = now_ns;
    cs.settings = st;
    cs.last_pass_deep = deep;
    cs.last_size_cut = st.size_cut;
  }
  double lo = cs.lo.v, hi = cs.hi.v;
  if (!st.contrast_auto) {
    lo = st.abs_lo * to_units;
    hi = std::max(st.abs_hi * to_units, lo + 1e-6);
  }
  const double floor = st.size_cut > 0 && cs.floor.set ? cs.floor.v : 0.0;
  if (st.size_cut > 0 && cs.floor.set) out.size_cut = cs.floor.v * h.unit / p.qty_pow;
  if (deep && st.size_cut > 0 && cs.deep_min.set) out.size_cut = cs.deep_min.v * h.unit / p.qty_pow;

  // 9. Tables.
  uint64_t lut_key = 1469598103934665603ull;
  auto mixk = [&](uint64_t v) { lut_key = (lut_key ^ v) * 1099511628211ull; };
  mixk(uint64_t(st.palette));
  mixk(p.light);
  mixk(p.background);
  for (int k = 0; k < 3; ++k) {
    mixk(p.bid[k]);
    mixk(p.ask[k]);
  }
  mixk(p.theme_generation);
  // The size test catches a layer that has no tables yet although the key matches.
  if (lut_key != cs.lut_key || layer.lut_bid.size() != 256) {
    auto [b, a] = heat_palette_tables(st.palette, p.light, p.background, p.bid, p.ask);
    layer.lut_bid = std::move(b);
    layer.lut_ask = std::move(a);
    ++layer.lut_version;
    cs.lut_key = lut_key;
    changed = true;
  }

  // 10. Parameters.
  bool uchanged = false;
  // Keeps the old value when the new one differs by rounding alone, so the version does not rise
  // for nothing.
  auto setf = [&](float& f, double v) {
    const float nv = static_cast<float>(v);
    if (differs(f, nv)) {
      f = nv;
      uchanged = true;
    }
  };
  setf(layer.lo, lo);
  setf(layer.hi, hi);
  setf(layer.gamma, st.gamma);
  setf(layer.smoothing, st.smoothing);
  setf(layer.dim, st.dim);
  setf(layer.opacity, p.layer_opacity);
  setf(layer.size_floor, floor);
  setf(layer.fade, st.below);
  auto setv = [&](auto& f, auto v) {
    if (f != v) {
      f = v;
      uchanged = true;
    }
  };
  setv(layer.scale, uint8_t(st.scale));
  // Deep mode draws closing sizes whatever the setting says.
  setv(layer.value_last, st.value == HeatValue::Last || deep);
  setv(layer.bichrome, st.palette == HeatPalette::Split || st.palette == HeatPalette::BidAsk);
  setv(layer.bg, p.background);
  if (deep) {
    // Starts from the previous values so that dsetf can leave those unchanged within rounding.
    scene::HeatDeep d = layer.deep.value_or(scene::HeatDeep{});
    const scene::HeatDeep before = d;
    auto dsetf = [&](float& f, double v) {
      if (differs(f, float(v))) f = float(v);
    };
    dsetf(d.brightness, std::clamp(st.brightness, 0.1, 3.0));
    dsetf(d.thickness, std::clamp(st.thickness, 0.25, 3.0));
    dsetf(d.glow, std::clamp(st.glow, 0.0, 3.0));
    double vmin = cs.deep_min.set ? cs.deep_min.v : 0.0;
    if (!st.contrast_auto) vmin = std::max(vmin, lo);
    // The range spans at least a factor of four, and the 0.001 below keeps it open when vmin is 0.
    double vmax = 4 * vmin;
    if (cs.deep_max.set) vmax = std::max(vmax, cs.deep_max.v);
    vmax = std::max(vmax, 0.001);
    dsetf(d.vmin, vmin);
    dsetf(d.vmax, vmax);
    dsetf(d.row_px, p.px_per_tick * R);
    const auto [ta, tb] = ph > 0 ? p.row_price(p.row_ctx, ph / 2) : std::pair<double, double>{0, 0};
    // The row at the middle of the plot serves as reference; its number and the y of its centre
    // are handed over together and must belong to the same frame.
    const int64_t ref_row = int64_t(std::floor(std::max(ta, tb) / R));
    // y of the reference row's centre: price of its middle on the pixel rows' linear scale.
    const double top_price = ph > 0 ? std::max(p.row_price(p.row_ctx, 0).first, p.row_price(p.row_ctx, 0).second) : 0;
    const double centre = (double(ref_row) + 0.5) * R;
    // Prices fall as y grows, so the distance below the top price is added to the plot's top.
    dsetf(d.ref_y, p.plot.y + (top_price - centre) * p.px_per_tick);
    d.ref_row = clamp32(double(ref_row));
    d.light = p.light;
    const bool same = !differs(before.brightness, d.brightness) && !differs(before.thickness, d.thickness) &&
                      !differs(before.glow, d.glow) && !differs(before.vmin, d.vmin) && !differs(before.vmax, d.vmax) &&
                      !differs(before.row_px, d.row_px) && !differs(before.ref_y, d.ref_y) &&
                      before.ref_row == d.ref_row && before.light == d.light && layer.deep.has_value();
    if (!same) uchanged = true;
    layer.deep = d;
  } else if (layer.deep) {
    layer.deep.reset();
    uchanged = true;
  }
  // Raised once per call at most, and not at all when neither texels, maps, tables nor parameters
  // changed.
  if (uchanged || changed) ++layer.version;
}

}  // namespace qx::sdk
