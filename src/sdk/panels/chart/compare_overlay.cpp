/*
 * Places the price series of other instruments over the main chart's bars and prepares their
 * lines, legend and price range. `compare_set_overlays` resets all results when the overlay list
 * changes; `compare_overlay_build` then matches instruments, aligns each series to the bars and
 * converts it to main-chart ticks. A key of inputs skips the rebuild when nothing relevant
 * changed, and the output generation moves only when the output is replaced or cleared. The
 * resulting range is handed to the candle chart, which is marked dirty only if it differs.
 */
#include "sdk/panels/chart/compare_overlay.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/multifeed.hpp"
#include "scene/candle/candle_chart.hpp"
#include "scene/nav/time_axis.hpp"
#include "sdk/panels/chart/ind_host.hpp"

namespace qx::sdk {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A double to a signed 64-bit integer: NaN 0, saturating at both ends.
int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  // The limits are tested before the cast because converting a double that does not fit is
  // undefined. The literal rounds to 2^63, the first value too large.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

double pow10(uint8_t e) {
  double p = 1;
  for (uint8_t i = 0; i < e; ++i) p *= 10;
  return p;
}

bool instrument_same(const std::optional<core::Instrument>& a, const core::Instrument* b) {
  // Two absent instruments count as the same, so an overlay that stays unmatched does not force a
  // rebuild each time.
  if (!a || !b) return !a && !b;
  return instrument_context_equal(*a, *b);
}

// The visible bars of the main view, clamped to its oldest and newest index.
std::pair<int64_t, int64_t> visible_indices(const scene::TimeAxisView& v) {
  const int64_t a = v.last, b = v.first;
  // An axis without bars gives a last index below the first, the sign of an empty range.
  if (b > a) return {b, b - 1};
  const double ad = static_cast<double>(a);
  // Rounding to a millionth first keeps float noise from costing a bar: 2.0000000001 would
  // otherwise round up to 3. With newest bar 99, offset 3, width 601 and spacing 6, the first
  // index is 99 + 3 - 100 = 2.
  const int64_t first = to_i64(std::ceil(std::round((ad + v.offset - (v.width - 1) / v.spacing) * 1e6) / 1e6));
  const int64_t last = to_i64(std::ceil(std::round((ad + v.offset) * 1e6) / 1e6));
  return {std::clamp(first, b, a), std::clamp(last, b, a)};
}

std::string fixed_text(double v, uint32_t decimals) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, static_cast<int>(decimals));
  // A number that does not fit the buffer gives an empty text, not a shortened one.
  if (r.ec != std::errc()) return {};
  return std::string(buf, r.ptr);
}

bool lines_equal(const std::vector<LineSeries>& a, const std::vector<LineSeries>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!line_series_equal(a[i], b[i])) return false;
  return true;
}

void publish_range(const CompareState& st, scene::CandleChartState& candle) {
  std::optional<std::pair<int64_t, int64_t>> want;
  if (st.range.present && st.range.low <= st.range.high) want = std::pair{st.range.low, st.range.high};
  // The chart is marked dirty only on a real change, so calling this on every build costs no extra
  // redraw.
  if (want != candle.keep_in_view) {
    candle.keep_in_view = want;
    candle.dirty = true;
  }
}

}  // namespace

uint32_t default_feed_colour(core::VenueCode venue, uint64_t n) {
  struct VenueColour {
    core::VenueCode venue;
    uint32_t rgb;
  };
  static constexpr VenueColour kBase[] = {{core::VenueCode::Synth, 0xA0A8B4},
                                          {core::VenueCode::BinanceUs, 0xF0E442},
                                          {core::VenueCode::Coinbase, 0x56B4E9},
                                          {core::VenueCode::Kraken, 0xB48CF2},
                                          {core::VenueCode::Binance, 0xD8CF3A}};
  // A venue missing from the table keeps this colour.
  uint32_t rgb = 0xE69F00;
  for (const VenueColour& v : kBase)
    if (v.venue == venue) rgb = v.rgb;
  uint32_t c[3] = {(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF};
  if (n > 0) {
    // Each further overlay of a venue is mixed more with white: 0.28, 0.56, then 0.7 from the
    // third on. At 0.28 a channel of 160 becomes 187.
    const double t = std::min(0.28 * static_cast<double>(n), 0.7);
    for (uint32_t& x : c) x = static_cast<uint32_t>(std::clamp(x + (255.0 - x) * t + 0.5, 0.0, 255.0));
  }
  // Red goes into the lowest byte and full opacity into the highest, the reverse of the table's
  // red-first order.
  return c[0] | (c[1] << 8) | (c[2] << 16) | 0xFF000000u;
}

uint32_t price_decimals(const core::Instrument& inst) {
  // At least 1, because 0 is divisible by 10 forever and the loop would not end.
  int64_t u = std::max<int64_t>(inst.tick_units, 1);
  uint32_t zeros = 0;
  while (u % 10 == 0) {
    u /= 10;
    ++zeros;
  }
  // Trailing zeros of the tick need no digits: exponent 2 with a tick of 25 gives 2 decimals, a
  // tick of 50 gives 1, a tick of 100 gives 0. The test keeps the unsigned subtraction from
  // wrapping.
  return inst.price_exp > zeros ? inst.price_exp - zeros : 0;
}

bool compare_set_overlays(CompareState& st, const std::vector<CompareOverlay>& overlays) {
  // An equal list returns early and keeps the loaded series; any difference, even a colour,
  // discards them all.
  if (overlays == st.overlays) return false;
  const size_t n = overlays.size();
  st.overlays = overlays;
  st.series.assign(n, {});
  st.stored_counts.assign(n, 0);
  st.instruments.assign(n, std::nullopt);
  st.axis_maps.assign(n, CompareAxisMap{});
  st.legend.clear();
  st.lines.clear();
  st.range = CompareRange{};
  st.key = CompareKey{};
  ++st.output_generation;
  return true;
}

void compare_overlay_build(CompareState& st, std::span<const core::Instrument> instruments,
                           std::optional<std::span<const scene::CandleBar>> bars, const scene::TimeAxisView& view,
                           uint64_t tick_units, uint8_t price_exp, scene::CandleChartState& candle) {
  if (st.overlays.empty()) {
    if (candle.keep_in_view) {
      candle.keep_in_view.reset();
      candle.dirty = true;
    }
    return;
  }
  const size_t count = st.overlays.size();
  // The per-overlay lists always follow the overlay list; a caller that set the
  // overlays directly still gets one entry each.
  st.series.resize(count);
  st.stored_counts.resize(count);
  st.instruments.resize(count);
  st.axis_maps.resize(count);

  for (size_t k = 0; k < count; ++k) {
    const core::Instrument* found = nullptr;
    for (const core::Instrument& i : instruments)
      if (i.id == st.overlays[k].feed.instrument) {
        found = &i;
        break;
      }
    if (!instrument_same(st.instruments[k], found)) {
      st.instruments[k] = found ? std::optional(*found) : std::nullopt;
      // The stored count belonged to the former instrument, and the invalid key makes the rebuild
      // below run even if the bars are unchanged.
      st.stored_counts[k] = 0;
      st.key.valid = false;
    }
  }
  // Bars not supplied differ from an empty list: here the last lines stay, while an empty list
  // clears them.
  if (!bars) {
    publish_range(st, candle);
    return;
  }

  const std::span<const scene::CandleBar> b = *bars;
  if (b.empty()) {
    if (!st.lines.empty()) {
      st.lines.clear();
      st.range.present = false;
      ++st.output_generation;
    }
    publish_range(st, candle);
    return;
  }

  const auto [first, last] = visible_indices(view);
  const int64_t n = static_cast<int64_t>(b.size());
  const int64_t i0 = static_cast<int64_t>(b.front().index);
  // Turns bar indices into positions in the list: with a first bar of index 1000, index 1040 is
  // position 40. The clamps keep p <= q inside the list, so the loops below always have a bar to
  // read.
  const int64_t p = std::clamp<int64_t>(first - i0, 0, n - 1);
  const int64_t q = std::max(std::min<int64_t>(last - i0, n - 1), p);
  // Holds the newest bar's close as well as the count, so a price move inside the current bar
  // causes a rebuild.
  CompareKey cand{true,
                  static_cast<uint64_t>(n),
                  b.back().index,
                  b.back().close,
                  static_cast<uint64_t>(p),
                  static_cast<uint64_t>(q),
                  st.input_generation,
                  st.output_generation};
  if (st.key.valid && st.key == cand) {
    publish_range(st, candle);
    return;
  }
  st.key = cand;

  // A tick of 25 units with exponent 2 is 0.25.
  const double unit = static_cast<double>(tick_units) / pow10(price_exp);  // one tick in real units
  double main_low = kInf, main_high = -kInf;
  for (int64_t i = p; i <= q; ++i) {
    const double lo = static_cast<double>(b[i].low) * unit, hi = static_cast<double>(b[i].high) * unit;
    if (!std::isnan(lo)) main_low = std::min(main_low, lo);
    if (!std::isnan(hi)) main_high = std::max(main_high, hi);
  }
  // Leaves 8 percent free at both ends: visible prices from 100 to 200 give a band from 108 to
  // 192.
  const double inset = (main_high - main_low) * 0.08;
  main_low += inset;
  main_high -= inset;
  const bool main_usable = std::isfinite(main_low) && main_high > main_low;
  const double mid = (main_low + main_high) / 2, span = main_high - main_low;

  st.legend.clear();
  // Built into the scratch lists, whose storage stays from one rebuild to the next.
  std::vector<LineSeries>& lines = st.scratch_lines;
  size_t used = 0;
  double pct_lo = kInf, pct_hi = -kInf;
  bool widened = false;
  std::vector<std::optional<double>>& aligned = st.scratch_aligned;
  aligned.resize(static_cast<size_t>(n));

  for (size_t k = 0; k < count; ++k) {
    const CompareOverlay& ov = st.overlays[k];
    uint64_t same_venue = 0;
    // Counts earlier overlays of the same venue, including those with their own colour, to pick
    // the tint.
    for (size_t j = 0; j < k; ++j) same_venue += st.overlays[j].feed.venue == ov.feed.venue;
    const uint32_t color = ov.color ? ov.color : default_feed_colour(ov.feed.venue, same_venue);

    CompareLegendEntry entry;
    entry.title = std::string(core::venue_source_phrase(ov.feed.venue)) + " " + std::string(ov.feed.symbol.view());
    entry.quote = std::string(core::multifeed_split_symbol(ov.feed.symbol.view()).quote.view());
    entry.overlay = ov;
    entry.color = color;
    const std::vector<ComparePoint>& pts = st.series[k];
    // Such an overlay still gets a legend entry but no line, so positions in the line list and the
    // overlay list can differ.
    if (pts.empty() || !st.instruments[k]) {
      st.axis_maps[k] = CompareAxisMap{};
      entry.no_data = 1;
      st.legend.push_back(std::move(entry));
      continue;
    }

    // Each main bar takes the overlay's last close at or before its start. Bars
    // and closes are both in time order, so one cursor walks the closes once;
    // a bar earlier than its predecessor falls back to a search.
    size_t cursor = 0;
    for (int64_t i = 0; i < n; ++i) {
      const int64_t t = b[i].open_ns;
      if (i > 0 && t < b[i - 1].open_ns)
        cursor = static_cast<size_t>(
            std::upper_bound(pts.begin(), pts.end(), t, [](int64_t v, const ComparePoint& x) { return v < x.time; }) -
            pts.begin());
      while (cursor < pts.size() && pts[cursor].time <= t) ++cursor;
      // The cursor counts the closes at or before this bar, so the wanted one lies just before it;
      // at 0 the overlay had not started yet.
      aligned[i] = cursor == 0 ? std::nullopt : std::optional(pts[cursor - 1].price);
    }
    // The base is a divisor, so the first visible bar with a positive price is taken.
    std::optional<int64_t> base_at;
    for (int64_t i = p; i <= q && !base_at; ++i)
      if (aligned[i] && *aligned[i] > 0) base_at = i;
    std::optional<double> last_value;
    for (int64_t i = q; i >= p && !last_value; --i) last_value = aligned[i];

    // The text shows the newest close, while the change below is measured across the visible bars:
    // from 50 to 55 is 10 percent.
    entry.value_text = fixed_text(pts.back().price, price_decimals(*st.instruments[k]));
    if (base_at && last_value) {
      entry.change_valid = 1;
      entry.change_percent = (*last_value / *aligned[*base_at] - 1) * 100;
    }

    if (used == lines.size()) lines.emplace_back();
    LineSeries& line = lines[used++];
    line.points.clear();
    line.name = ov.feed.symbol;
    // Numbered by overlay, not by line, so a line keeps its id when an overlay before it has no
    // data.
    line.series_id = 100 + static_cast<uint32_t>(k);
    line.color = color;
    if (ov.mode == 1) {
      double lo = kInf, hi = -kInf;
      for (int64_t i = p; i <= q; ++i)
        if (aligned[i]) lo = std::min(lo, *aligned[i]), hi = std::max(hi, *aligned[i]);
      if (std::isfinite(lo) && std::isfinite(hi) && main_usable) {
        st.axis_maps[k] = CompareAxisMap{1, lo, hi, main_low, main_high};
        for (int64_t i = 0; i < n; ++i) {
          if (!aligned[i]) continue;
          // Stretches the overlay's visible range over the main band: with 10 to 20 on 108 to 192,
          // a price of 15 lands at 150. A flat series would divide by zero and goes to the middle.
          const double y =
              std::fabs(hi - lo) < 2.220446049250313e-16 ? mid : main_low + (*aligned[i] - lo) / (hi - lo) * span;
          line.points.push_back(LinePoint{static_cast<int64_t>(b[i].index), y / unit});
        }
      } else {
        st.axis_maps[k] = CompareAxisMap{};
      }
    } else {
      st.axis_maps[k] = CompareAxisMap{};
      if (base_at) {
        const double base_value = *aligned[*base_at];
        const double base_price = static_cast<double>(b[*base_at].close) * unit;
        const int64_t ip = static_cast<int64_t>(b[p].index), iq = static_cast<int64_t>(b[q].index);
        for (int64_t i = 0; i < n; ++i) {
          if (!aligned[i]) continue;
          // Scales the overlay so that it meets the main close at the base bar. From 50 to 55 with
          // a main close of 100 and a tick of 0.25 gives 110, or 440 ticks.
          const double v = *aligned[i] / base_value * base_price / unit;
          const int64_t x = static_cast<int64_t>(b[i].index);
          line.points.push_back(LinePoint{x, v});
          // The line covers all bars, but just its visible part widens the price range.
          if (x >= ip && x <= iq) {
            pct_lo = std::min(pct_lo, v);
            pct_hi = std::max(pct_hi, v);
            widened = true;
          }
        }
      }
    }
    st.legend.push_back(std::move(entry));
  }

  CompareRange range;
  if (widened) range = CompareRange{true, to_i64(std::floor(pct_lo)), to_i64(std::ceil(pct_hi))};
  // Drops entries left from an earlier rebuild with more lines, which would otherwise spoil the
  // comparison.
  lines.resize(used);
  if (!lines_equal(lines, st.lines) || !(range == st.range)) {
    std::swap(st.lines, lines);
    st.range = range;
    // The key includes the output generation, so it must follow the increase or the next call
    // would rebuild for nothing.
    st.key.output_generation = ++st.output_generation;
  }
  publish_range(st, candle);
}

}  // namespace qx::sdk
