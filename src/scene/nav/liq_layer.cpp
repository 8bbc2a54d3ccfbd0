/*
 * Turns a liquidation model into an image layer, a price line and a status text, and answers hover
 * queries on the result. liq_map_scene maps pixel columns to slots and pixel rows to grid rows,
 * derives the colour range from the visible texels, and finally stores the inputs it built from,
 * so an unchanged call can return early. liq_hover_lookup reads the slot map, scale and plot kept
 * by that build and finds nothing before one. Clearing or resetting the layer drops the image and
 * the built flag, which forces a full build next time.
 */
#include "scene/nav/liq_layer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace qx::scene {
namespace {

// Row of a price that has no logarithm, far enough below the grid to fail every range test.
constexpr double kNoRow = -1'000'000'000.0;

constexpr uint32_t rgba(uint32_t rgb, uint32_t a) {
  // Swaps red and blue so that red is the lowest byte: 0x300C5C with alpha 80 becomes 0x505C0C30.
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | (a << 24);
}

// Dark then light table per palette; written #RRGGBB with alpha.
constexpr std::array<std::array<uint32_t, 8>, 8> kStops = {{
    {rgba(0x0D0823, 0), rgba(0x300C5C, 80), rgba(0x4228AA, 130), rgba(0x1E64C8, 165), rgba(0x16A0AA, 190),
     rgba(0x28BE6E, 205), rgba(0xAAD73C, 225), rgba(0xFDE725, 240)},
    {rgba(0xF0ECFA, 0), rgba(0xCDBEEB, 70), rgba(0x9682DC, 100), rgba(0x5078D7, 130), rgba(0x1EA0AF, 160),
     rgba(0x32AA5F, 185), rgba(0xDCAA1E, 205), rgba(0xEB6E14, 225)},
    {rgba(0x140505, 0), rgba(0x5A0A14, 90), rgba(0xA01414, 150), rgba(0xDC3C14, 190), rgba(0xF57814, 215),
     rgba(0xFAB428, 235), rgba(0xFCE164, 245), rgba(0xFFFADC, 255)},
    {rgba(0xFFF0EB, 0), rgba(0xFACDBE, 100), rgba(0xF09678, 150), rgba(0xE1643C, 190), rgba(0xD2461E, 215),
     rgba(0xB42819, 235), rgba(0x821919, 245), rgba(0x500F0F, 255)},
    {rgba(0x050A1E, 0), rgba(0x14286E, 90), rgba(0x1E50BE, 150), rgba(0x288CE6, 190), rgba(0x50C8F0, 215),
     rgba(0x96E6FA, 235), rgba(0xD2F5FC, 245), rgba(0xFAFFFF, 255)},
    {rgba(0xEBF5FF, 0), rgba(0xBEDCF5, 100), rgba(0x82BEEB, 150), rgba(0x4696DC, 190), rgba(0x1E6EC8, 215),
     rgba(0x1450AA, 235), rgba(0x0F3782, 245), rgba(0x0A235A, 255)},
    {rgba(0x1E1E1E, 0), rgba(0x464646, 70), rgba(0x646464, 110), rgba(0x828282, 150), rgba(0xA0A0A0, 185),
     rgba(0xBEBEBE, 215), rgba(0xE1E1E1, 240), rgba(0xFCFCFC, 255)},
    {rgba(0xF0F0F0, 0), rgba(0xCDCDCD, 80), rgba(0xAFAFAF, 120), rgba(0x919191, 160), rgba(0x737373, 195),
     rgba(0x555555, 220), rgba(0x373737, 240), rgba(0x191919, 255)},
}};

// Saturating conversion; NaN gives 0.
int32_t sat_i32(double v) {
  // Casting NaN or an out-of-range double to an integer is undefined in C++, hence the tests
  // before the cast.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Whole grid row of a price, used as a change key: price moves that stay within one row do not
// cause a rebuild.
int32_t row_key(const LiqModel& m, double price, bool nearest) {
  if (!(price > 0)) return -1'000'000'000;
  const double r = (std::log(price) - m.log_base) / m.log_step;
  return sat_i32(nearest ? std::round(r) : std::floor(r));
}

// Fractional row of a price, the exact counterpart of row_key.
float row_of(const LiqModel& m, double x) {
  if (!(x > 0)) return static_cast<float>(kNoRow);
  return static_cast<float>((std::log(x) - m.log_base) / m.log_step);
}

// Undoes float_to_half. For 0x3800 the exponent field is 14 and the mantissa 0, giving 2^-1 = 0.5.
float half_to_float(uint16_t h) {
  const int e = (h >> 10) & 31, mant = h & 1023;
  if (e == 0) return std::ldexp(static_cast<float>(mant), -24);
  if (e == 31) return mant ? NAN : INFINITY;
  return std::ldexp(1.0f + static_cast<float>(mant) / 1024.0f, e - 15);
}

// Bar interval: smallest positive open-time step among the last 17 bars, else the last bar's length.
int64_t bar_interval(std::span<const LiqBar> bars) {
  // The smallest step is taken because gaps between bars only make steps longer. `bars` must not
  // be empty, as the fallback reads its last element.
  int64_t best = 0;
  const size_t from = bars.size() > 17 ? bars.size() - 17 : 0;
  for (size_t i = from + 1; i < bars.size(); ++i) {
    const int64_t d = bars[i].open_time - bars[i - 1].open_time;
    if (d > 0 && (best == 0 || d < best)) best = d;
  }
  if (best == 0) best = std::max<int64_t>(bars.back().end_time - bars.back().open_time, 1);
  return best;
}

// Time in ns at a fractional bar position, the bars' indexes read as reals.
double time_at(std::span<const LiqBar> bars, double t, double interval) {
  // Positions before the first bar or past the last one are extended in a straight line with the
  // bar interval, so the empty space beside the bars has times too.
  const LiqBar& first = bars.front();
  const LiqBar& last = bars.back();
  if (static_cast<double>(first.index) > t)
    return static_cast<double>(first.open_time) - (static_cast<double>(first.index) - t) * interval;
  if (t >= static_cast<double>(last.index) + 1)
    return static_cast<double>(last.open_time) + (t - static_cast<double>(last.index)) * interval;
  size_t lo = 0, hi = bars.size();  // first bar whose index > t
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (static_cast<double>(bars[mid].index) <= t)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The last bar that starts at or before t. With index 10 and t = 10.25 the result is its open
  // time plus a quarter interval; the clamp stops at the end of the bar when indexes skip.
  const LiqBar& k = bars[lo == 0 ? 0 : lo - 1];
  const double f = std::clamp(t - static_cast<double>(k.index), 0.0, 1.0);
  return static_cast<double>(k.open_time) + f * interval;
}

// Half-width of the change of a coordinate around each entry; 0 where a neighbour is unset.
void append_spans(std::vector<float>& out, std::span<const float> v) {
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    // At either end the entry stands in for its missing neighbour. For 3.0, 3.5, 4.0 the spans are
    // 0.25, 0.5 and 0.25.
    const float a = v[std::min(i + 1, n - 1)], b = v[i > 0 ? i - 1 : 0];
    out.push_back(a >= 0 && b >= 0 ? std::fabs(a - b) * 0.5f : 0.0f);
  }
}

void write_quad_zero(PanelScene& s, uint32_t i) {
  static constexpr Quad kZero{};
  // Skips the write when the quad is already zero.
  if (std::memcmp(&s.quads.at(i), &kZero, sizeof(Quad)) != 0) scene_set_quad(s, i, kZero);
}

void drop_image(PanelScene& scene) {
  scene.image.reset();
}

// Per-channel midpoint, alpha included.
uint32_t midpoint(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    const double c1 = (a >> sh) & 0xFF, c2 = (b >> sh) & 0xFF;
    // Halves round up: 16 and 33 give 25.
    const double v = std::clamp(std::trunc(c1 + (c2 - c1) * 0.5 + 0.5), 0.0, 255.0);
    out |= static_cast<uint32_t>(v) << sh;
  }
  return out;
}

}  // namespace

std::span<const uint32_t, 8> liq_palette_stops(uint8_t palette, bool light) {
  // Each palette has two neighbouring tables, dark at the even index and light at the odd one; a
  // palette number above 3 uses the last pair.
  return kStops[std::min<uint8_t>(palette, 3) * 2 + (light ? 1 : 0)];
}

// Fractional slot index at a time in seconds, negative where no slot applies. `times` must be
// ascending.
double liq_slot_at(std::span<const int64_t> times, double tau) {
  const size_t n = times.size();
  // The first slot is accepted up to 150 seconds early.
  if (n == 0 || tau < static_cast<double>(times[0]) - 150) return -1;
  // Everything after the newest slot shows that slot, so the map runs on to the right edge.
  if (tau >= static_cast<double>(times[n - 1])) return static_cast<double>(n - 1);
  if (n == 1) return 0;
  const size_t count =
      static_cast<size_t>(std::upper_bound(times.begin(), times.end(), tau,
                                           [](double v, int64_t t) { return v < static_cast<double>(t); }) -
                          times.begin());
  // The time is before the last slot here, so k + 1 is a valid index. A count of 0 means the time
  // lies in the lead before the first slot.
  const size_t k = count > 0 ? count - 1 : 0;
  const double tk = static_cast<double>(times[k]);
  const double g = static_cast<double>(times[k + 1] - times[k]);
  // Across a gap of more than 900 seconds the older slot is carried for 300 seconds only, and the
  // rest of the gap stays empty.
  if (g > 900) return tau - tk < 300 ? static_cast<double>(k) + (tau - tk) / 300 : -1;
  if (tau < tk) return 0;
  // With slots 300 seconds apart, 75 seconds after slot k gives k + 0.25.
  return static_cast<double>(k) + (tau - tk) / std::max(g, 1.0);
}

// Blanks what the layer has in the scene except text 0, the status, which may have to stay visible
// when there is no data.
void liq_layer_clear(LiqLayerState& st, PanelScene& scene, const LiqMapInput& in) {
  drop_image(scene);
  st.field_set = 0;
  st.params_version = 0;
  // Two separate ranges are blanked: the profile quads counted from the front, and the last six
  // quads of the reserved block.
  for (uint32_t i = 0; i < st.profile_quads; ++i) write_quad_zero(scene, in.first_quad + i);
  if (in.quad_count >= 6)
    for (uint32_t i = 0; i < 6; ++i) write_quad_zero(scene, in.first_quad + in.quad_count - 6 + i);
  st.profile_quads = 0;
  scene_set_line(scene, in.line, Line{});
  for (uint32_t i = 1; i <= 6; ++i) scene_hide_text(scene, in.first_text + i);
  st.labels_drawn = 0;
  st.slot_map.clear();
  st.built = false;
}

// Unlike liq_layer_clear, this leaves quads, line and texts in the scene untouched and merely
// forgets the counts, so the next build does not know of anything left in those places.
void liq_layer_reset(LiqLayerState& st, PanelScene& scene) {
  st.profile_quads = 0;
  st.labels_drawn = 0;
  st.status_shown = false;
  st.slot_map.clear();
  st.built = false;
  drop_image(scene);
}

// Tells whether the view moved enough to make the built maps wrong; shifts of up to one pixel are
// tolerated.
bool liq_layout_changed(const LiqLayerState& st, const PriceScale& cur, const TimeAxisView& axis) {
  const PriceScale& b = st.built_scale;
  if (cur.log != b.log || cur.inverted != b.inverted) return true;
  if (std::fabs(cur.density - b.density) > 1e-5 * std::fabs(b.density)) return true;
  // Where the price that was at the top during the build lies now; it should still be at the top.
  const float y = static_cast<float>(price_scale_y(cur, b.top_value));
  if (std::fabs(y - static_cast<float>(cur.top)) > 1.0f) return true;
  const TimeAxisView& ba = st.built_time_axis;
  if (std::memcmp(&axis.spacing, &ba.spacing, sizeof(double)) != 0) return true;
  const double lb = static_cast<double>(ba.last);
  // Compares the position of the bar that was last at build time, then and now. A new bar raises
  // `last` by 1; if the offset falls by 1 as well, the picture has not moved and no rebuild is
  // needed.
  const double xc = axis.width - axis.spacing * (static_cast<double>(axis.last) + axis.offset - lb + 0.5) - 1;
  const double xb = ba.width - ba.spacing * (ba.offset + 0.5) - 1;
  return std::fabs(xc - xb) > 1;
}

// Runs in numbered steps whose order matters: the crossed range feeds the change keys and the slot
// info, and the coordinate maps give the visible area that the colour range is measured on.
void liq_map_scene(LiqLayerState& st, PanelScene& scene, const LiqMapInput& in) {
  // 1. Off.
  if (in.quad_count == 0 || !st.settings.on) {
    liq_layer_clear(st, scene, in);
    // Also covers text 0, which liq_layer_clear leaves alone.
    for (uint32_t i = 0; i < 7; ++i) scene_hide_text(scene, in.first_text + i);
    st.status_shown = false;
    return;
  }
  const ChartStyle& style = *in.style;
  // 2. Status text; drawing goes on with whatever is installed.
  static constexpr std::string_view kStatus[4] = {"liq map: loading...", "", "liq map: offline",
                                                  "liq map: BTC and ETH only"};
  const auto status = static_cast<uint8_t>(st.status);
  // Status 1 has an empty message and takes the other branch, which hides the text once and then
  // does nothing.
  if (status != 1 && status < 4) {
    scene_set_text(scene, in.first_text, in.plot[0] + in.pad_px, in.plot[1] + in.plot[3] - in.font_px, style.text_dim,
                   in.font_px, 0, false, kStatus[status]);
    st.status_shown = true;
  } else if (st.status_shown) {
    scene_hide_text(scene, in.first_text);
    st.status_shown = false;
  }
  // 3. Nothing to draw.
  if (!st.data || !st.model || st.data->slots.empty() || st.model->rows == 0 || in.bars.empty()) {
    liq_layer_clear(st, scene, in);
    return;
  }
  const LiqModel& model = *st.model;
  const LiqSettings& set = st.settings;
  // 4.
  st.ticks_per_unit =
      std::pow(10.0, in.instrument->price_exp) / static_cast<double>(std::max<int64_t>(in.instrument->tick_units, 1));
  // 5. New slot.
  const int64_t newest = model.slot_times.empty() ? 0 : model.slot_times.back();
  if (newest != st.last_slot_time) {
    st.last_slot_time = newest;
    // A new slot restarts the crossed range at its own reference price.
    st.crossed_low = st.crossed_high = model.slot_prices.empty() ? 0 : model.slot_prices.back();
  }
  // 6. Closes shown since the newest slot began widen its range.
  const LiqBar& last_bar = in.bars.back();
  const int64_t interval = bar_interval(in.bars);
  const double last_close = static_cast<double>(last_bar.close) / st.ticks_per_unit;
  // Compared in whole seconds with one second of slack; a bar that ended before the newest slot
  // began must not widen that slot's range.
  if (last_bar.open_time / 1'000'000'000 + interval / 1'000'000'000 + 1 >= st.last_slot_time && last_close > 0) {
    st.crossed_low = std::min(st.crossed_low, last_close);
    st.crossed_high = std::max(st.crossed_high, last_close);
  }
  // 7. Change keys.
  const int32_t low_row = row_key(model, st.crossed_low, false);
  const int32_t high_row = row_key(model, st.crossed_high, false);
  const int32_t price_row = row_key(model, last_close, true);
  const bool light = style.light != 0;
  // 8. Nothing changed.
  if (st.built && st.built_data_version == st.data_version && st.built_scene_version == scene.version &&
      liq_settings_eq(st.built_settings, set) && std::memcmp(st.built_plot, in.plot, sizeof in.plot) == 0 &&
      st.built_bar_count == in.bars.size() && st.built_last_bar_time == last_bar.open_time &&
      st.built_quad_count == in.quad_count && st.built_light == light && st.built_heat_shown == in.heat_shown &&
      st.built_low_row == low_row && st.built_high_row == high_row && st.built_price_row == price_row &&
      !liq_layout_changed(st, in.scale, in.time_axis))
    return;
  // 9. Geometry in whole pixels.
  const double X = std::round(in.plot[0]), Y = std::round(in.plot[1]);
  // At least one pixel each way, so the maps are never empty.
  const uint32_t W = static_cast<uint32_t>(std::max(std::round(in.plot[2]), 1.0f));
  const uint32_t H = static_cast<uint32_t>(std::max(std::round(in.plot[3]), 1.0f));
  // 10. Image layer and field.
  if (!scene.image) {
    scene.image = std::make_unique<ImageLayer>();
    ImageLayer& fresh = *scene.image;
    fresh.field_version = 0;
    fresh.lo = 0.3f, fresh.hi = 0.7f, fresh.opacity = 1, fresh.smooth = 1;
    fresh.fade = 0.25f, fresh.light = 0, fresh.log = 1, fresh.gamma = 1;
  }
  ImageLayer& img = *scene.image;
  if (st.field_set != 0 && img.rows == model.rows && img.slots == model.slots) {
    // Compares the shared pointers, not the contents: a rebuilt model of the same size swaps the
    // texels and raises the version, an identical one costs nothing.
    if (img.texels != model.texels) {
      img.texels = model.texels;
      ++img.field_version;
    }
  } else {
    img.texels = model.texels;
    img.rows = model.rows;
    img.slots = model.slots;
    // Incremented before it is stored, so it is at least 1 for a fresh image, and 0 can mean that
    // no field is installed.
    st.field_set = ++img.field_version;
  }
  img.maps.clear();
  // The maps are one flat array told apart by position alone: W slot coordinates, W spans, H row
  // coordinates, H spans, then four floats per slot. For 800 x 400 pixels and 100 slots that is
  // 2800 floats. The steps below must append in this order.
  img.maps.reserve(4 * static_cast<size_t>(model.slots) + 2 * (static_cast<size_t>(W) + H));
  st.slot_map.clear();
  st.row_map.clear();
  // 11. Slot coordinates per pixel column.
  const TimeAxisView& ax = in.time_axis;
  const double I = static_cast<double>(interval);
  // An inverted range that stays inverted when no column has a slot; step 16 tests for this.
  float smin = std::numeric_limits<float>::infinity(), smax = -smin;
  for (uint32_t i = 0; i < W; ++i) {
    const double xc = X + i + 0.5;
    // Inverts the time axis at the pixel centre. Rounding to a millionth of a bar keeps
    // floating-point noise from tipping a column over a bar's edge.
    double b = static_cast<double>(ax.last) + ax.offset - (ax.width - 1 - xc) / ax.spacing;
    b = std::round(b * 1e6) / 1e6;
    // On this axis the right edge of bar n is at b = n, so b + 1 puts its left edge at n, where
    // time_at returns the open time. The division turns nanoseconds into the slots' seconds.
    const double tau = time_at(in.bars, b + 1, I) / 1e9;
    const float v = static_cast<float>(liq_slot_at(model.slot_times, tau));
    // Kept in the state as well, because the hover lookup needs the column's slot later.
    st.slot_map.push_back(v);
    img.maps.push_back(v);
    if (v >= 0) smin = std::min(smin, v), smax = std::max(smax, v);
  }
  // 12.
  append_spans(img.maps, st.slot_map);
  // 13. Row coordinates per pixel row.
  float rmin = std::numeric_limits<float>::infinity(), rmax = -rmin;
  for (uint32_t j = 0; j < H; ++j) {
    const double price = price_scale_value_at_y(in.scale, Y + j + 0.5) / st.ticks_per_unit;
    const double r = price > 0 ? (std::log(price) - model.log_base) / model.log_step : kNoRow;
    // Half a row beyond the outermost centres still belongs to the grid: with 100 rows, -0.5 to
    // 99.5 is accepted and the negative part is pulled up to 0. Anything else becomes -1, unset.
    const float v = (r > model.rows - 0.5 || r < -0.5) ? -1.0f : static_cast<float>(std::max(r, 0.0));
    st.row_map.push_back(v);
    img.maps.push_back(v);
    if (v != -1.0f) rmin = std::min(rmin, v), rmax = std::max(rmax, v);
  }
  // 14.
  append_spans(img.maps, st.row_map);
  // 15. Slot info: the price path from each slot to the next.
  for (size_t k = 0; k < model.slot_prices.size(); ++k) {
    const double p = model.slot_prices[k];
    double lo, hi;
    if (k + 1 < model.slot_prices.size()) {
      lo = std::min(p, model.slot_prices[k + 1]);
      hi = std::max(p, model.slot_prices[k + 1]);
    } else {
      // The newest slot has no successor, so its path is the range of closes gathered in step 6.
      lo = std::min(st.crossed_low, p);
      hi = std::max(st.crossed_high, p);
    }
    // Four floats per slot: rows of the price, its low and its high, then padding.
    img.maps.insert(img.maps.end(), {row_of(model, p), row_of(model, lo), row_of(model, hi), 0.0f});
  }
  // 16. Median and upper value of the visible texels.
  float m = 0, q = 0;
  if (smax >= smin && rmax >= rmin && model.texels && model.slots > 0) {
    // One texel more on each side, limited to the grid.
    const int64_t c0 = std::max<int64_t>(static_cast<int64_t>(std::floor(smin)) - 1, 0);
    const int64_t c1 = std::max(c0, std::min<int64_t>(static_cast<int64_t>(std::ceil(smax)) + 1, model.slots - 1));
    const int64_t r0 = std::max<int64_t>(static_cast<int64_t>(std::floor(rmin)) - 1, 0);
    const int64_t r1 = std::max(r0, std::min<int64_t>(static_cast<int64_t>(std::ceil(rmax)) + 1, model.rows - 1));
    const double cells = static_cast<double>(c1 - c0 + 1) * static_cast<double>(r1 - r0 + 1);
    // Samples every d-th column and row to stay near 60,000 reads. 300 x 2048 cells give the root
    // of 10.24, rounded up to 4, so about 38,400 reads.
    const int64_t d = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::sqrt(cells / 60'000.0))));
    static thread_local std::vector<uint32_t> hist;
    // One bin per half-float bit pattern from 0 to 1.0 (0x3C00). Positive halves sort like their
    // bits, so the running count yields ranks without sorting.
    hist.assign(0x3C01, 0);
    uint64_t n = 0;
    const std::vector<uint16_t>& tex = *model.texels;
    for (int64_t c = c0; c <= c1; c += d)
      for (int64_t r = r0 + (7 * c) % d; r <= r1; r += d) {
        const uint16_t h = tex[static_cast<size_t>(c) * model.rows + static_cast<size_t>(r)];
        // Empty texels are left out, otherwise a sparse map would have a median of 0.
        if (h != 0) ++hist[std::min<uint16_t>(h, 0x3C00)], ++n;
      }
    if (n > 0) {
      // Zero-based ranks: 1001 samples give 500 for the median and 995 for the upper value.
      const uint64_t mk = (n - 1) / 2;
      const uint64_t qk = static_cast<uint64_t>(std::floor(static_cast<double>(n - 1) * 0.99500000476837158));
      uint64_t run = 0;
      bool have_m = false;
      for (uint32_t bin = 0; bin < hist.size(); ++bin) {
        run += hist[bin];
        if (!have_m && run > mk) m = half_to_float(static_cast<uint16_t>(bin)), have_m = true;
        // The upper rank is never below the median rank, so the median is already set when the
        // loop ends here.
        if (run > qk) {
          q = half_to_float(static_cast<uint16_t>(bin));
          break;
        }
      }
    }
  }
  // 17. Upper bound, steady under small changes of the automatic target.
  const bool explicit_hi = set.max_usd > 0;
  float target;
  if (explicit_hi)
    target = set.max_usd > 1 && std::isfinite(set.max_usd) ? static_cast<float>(std::log10(set.max_usd) / 12) : 0.0f;
  else
    target = q > 0 ? q : model.max_value;
  // Automatic targets within 0.004, about 12 % in dollars, keep the old bound so colours do not
  // flicker; a bound set by the user applies at once.
  if (st.smoothed_hi <= 0 || explicit_hi || std::fabs(target - st.smoothed_hi) > 0.004f) st.smoothed_hi = target;
  const float hi = std::max(st.smoothed_hi, 0.02f);
  // 18. Lower bound.
  const float inten = std::min(std::max(0.1f, set.intensity), 1.0f);
  const float mm = std::isnan(m) ? hi - 1.0f / 24 : m;
  // One unit is 12 decades. The bound is the median, but at least half a decade and at most 3 *
  // inten + 1.2 decades below the top. With hi 0.6, median 0.2 and intensity 1 it is 0.6 - 4.2 /
  // 12 = 0.25.
  float lo = std::max(std::min(mm, hi - 1.0f / 24), hi - (3 * inten + 1.2f) / 12);
  lo = std::max(
      lo, set.min_usd > 1 && std::isfinite(set.min_usd) ? static_cast<float>(std::log10(set.min_usd) / 12) : 0.0f);
  // A user minimum above the top would invert the range. Since hi is at least 0.02, the floor at 0
  // afterwards still leaves lo below hi.
  lo = std::min(lo, hi - 0.002f);
  lo = std::max(lo, 0.0f);
  // 19. Shading values.
  img.rect = {static_cast<float>(X), static_cast<float>(Y), static_cast<float>(W), static_cast<float>(H)};
  img.lo = lo;
  img.hi = hi;
  img.opacity = set.opacity * (in.heat_shown ? 0.55f : 1.0f);
  img.smooth = set.smooth ? 1 : 0;
  img.fade = set.fade_crossed ? 0.25f : 1;
  img.light = light ? 1 : 0;
  img.log = set.log_scale ? 1 : 0;
  img.gamma = 1.35f;
  const auto stops = liq_palette_stops(set.palette, light);
  // Unpacks the bytes from the lowest up, so channel 0 is red and channel 3 alpha.
  for (size_t k = 0; k < 8; ++k)
    for (size_t c = 0; c < 4; ++c) img.stops[k][c] = static_cast<float>((stops[k] >> (8 * c)) & 0xFF) / 255.0f;
  img.params_version = ++st.params_version;
  // 20. Side colours; 21. profile bars and wall labels.
  const uint32_t sell = set.sell_color ? *set.sell_color : midpoint(style.shade_down, style.accent_2);
  const uint32_t buy = set.buy_color ? *set.buy_color : style.up_alt;
  liq_draw_profile_and_walls(st, scene, in, sell, buy);
  // 22. Current-price line.
  const double price_ticks = in.live_price ? static_cast<double>(*in.live_price) : static_cast<double>(last_bar.close);
  const float y = static_cast<float>(price_scale_y(in.scale, price_ticks));
  // Starts blank and is written either way, so a price outside the plot removes the line drawn
  // before.
  Line line{};
  if (in.plot[1] <= y && y <= in.plot[1] + in.plot[3]) {
    line.p0[0] = in.plot[0], line.p0[1] = y;
    line.p1[0] = in.plot[0] + in.plot[2], line.p1[1] = y;
    line.width = std::max(1.5f * in.display_scale, 1.0f);
    // Scales the text colour's alpha to 85 %, rounded: 255 becomes 217.
    const uint32_t a = std::min<uint32_t>(255, static_cast<uint32_t>((style.text >> 24) * 0.85 + 0.5));
    line.color = (style.text & 0x00FFFFFFu) | (a << 24);
    if (scene.clip) line = scene_clip_line(line, *scene.clip);
  }
  scene_set_line(scene, in.line, line);
  // 23. Build keys.
  st.built = true;
  st.built_settings = set;
  st.built_scale = in.scale;
  st.built_time_axis = in.time_axis;
  st.built_data_version = st.data_version;
  // Taken after this build's own writes; an earlier reading could differ from what the next call
  // sees and defeat the early return.
  st.built_scene_version = scene.version;
  std::memcpy(st.built_plot, in.plot, sizeof in.plot);
  st.built_bar_count = in.bars.size();
  st.built_last_bar_time = last_bar.open_time;
  st.built_low_row = low_row;
  st.built_high_row = high_row;
  st.built_price_row = price_row;
  st.built_quad_count = in.quad_count;
  st.built_light = light;
  st.built_heat_shown = in.heat_shown;
}

// Finds the level nearest to the pointer in the slot under it; the default result means nothing
// was hit.
LiqHover liq_hover_lookup(const LiqLayerState& st, float x, float y) {
  LiqHover out;
  if (!st.built || !st.data || !st.model || !st.settings.on || !(st.ticks_per_unit > 0)) return out;
  const float* p = st.built_plot;
  if (!(p[0] <= x && x < p[0] + p[2] && p[1] <= y && y < p[1] + p[3])) return out;
  const double c = std::max(std::floor(std::round(static_cast<double>(x) - p[0])), 0.0);
  // The map has whole columns only: a plot 100.4 wide has 100, and an offset of 100.3 rounds to
  // 100, one past the end.
  if (c >= static_cast<double>(st.slot_map.size())) return out;
  const float m = st.slot_map[static_cast<size_t>(c)];
  if (!(m >= 0)) return out;
  // The nearer of two slots is used, and 2.5 goes to slot 3.
  const double slot_f = std::floor(static_cast<double>(m) + 0.5);
  if (slot_f >= static_cast<double>(st.data->slots.size())) return out;
  const LiqSlot& slot = st.data->slots[static_cast<size_t>(slot_f)];
  const double pr = price_scale_value_at_y(st.built_scale, y) / st.ticks_per_unit;
  const double p1 = price_scale_value_at_y(st.built_scale, static_cast<double>(y) + 1) / st.ticks_per_unit;
  // The reach is half of neither but the larger of the band width and one pixel's price: at 60,000
  // and 0.05 % the band gives 30, so a zoomed-out pixel worth 45 wins.
  const double d = std::max(std::max(st.data->band_pct, 0.001) / 100 * pr, std::fabs(p1 - pr));
  const std::span<const LiqLevel> levels(slot.levels);
  const LiqLevel* best = nullptr;
  double best_d = 0;
  for (size_t i = liq_levels_lower_bound(levels, pr, d); i < levels.size() && levels[i].price <= pr + d; ++i) {
    const LiqLevel& l = levels[i];
    const double size = std::max(static_cast<double>(l.long_usd), static_cast<double>(l.short_usd));
    // The larger side alone is held against the minimum, not the sum of both.
    if (!(size > 0) || size < st.settings.min_usd) continue;
    const double dist = std::fabs(l.price - pr);
    // On equal distance the level found first stays, which is the lower price.
    if (!best || dist < best_d) best = &l, best_d = dist;
  }
  if (!best) return out;
  out.usd = std::max(static_cast<double>(best->long_usd), static_cast<double>(best->short_usd));
  out.price = best->price;
  // Distance from the slot's own reference price, not the current one: 63,000 against 60,000 gives
  // 5.
  out.pct = (best->price / slot.ref_price - 1) * 100;
  out.time = slot.time;
  // Equal amounts count as the long side, 1.
  out.side = best->long_usd >= best->short_usd ? 1 : 0;
  return out;
}

}  // namespace qx::scene
