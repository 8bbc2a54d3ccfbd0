// The footprint mode's windows and requests.
#include "sdk/panels/chart/footprint_mode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "bars/series.hpp"
#include "scene/nav/staging.hpp"
#include "sdk/panels/chart/heat_feed.hpp"
#include "sdk/panels/chart/panel_layers.hpp"

namespace qx::sdk {
namespace {

// Turns a footprint snapshot and the time axis into the bars to draw, and works out what data is
// still wanted. footprint_mode_scene runs one frame: it picks the visible bars, gets a window
// around them from the bar cache, builds the scene, puts the heat behind it and updates the
// ladder's book request. Window, gap and book request persist in FootprintModeState, so an
// unchanged frame reuses them. The layout and price scale are read only after footprint_scene has
// run.
int64_t floor16(int64_t v) {
  return (v >= 0 ? v : v - 15) / 16 * 16;
}

}  // namespace

// The range is the whole snapshot's, while the columns and cells cover just the collected window.
scene::FootprintView FootprintWindow::view() const {
  scene::FootprintView v;
  v.kind = 7;
  v.range_first = range_first;
  v.range_end = range_end;
  v.header = header;
  v.columns = columns;
  v.cells = cells;
  return v;
}

// Returns a half-open range with one screenful, at least 24 bars, on each side of the visible
// ones, snapped to multiples of 16 so small scrolls give the same window. Bars 100 to 129 of 0 to
// 1000 give 70 to 160 and, if under the maximum, 64 to 160.
std::pair<int64_t, int64_t> footprint_window_bounds(int64_t f, int64_t l, bool visible, int64_t first, int64_t end) {
  // A snapshot whose end lies before its first is taken as empty at its first.
  end = std::max(end, first);
  // With nothing visible the window sits at the newest bar; an empty series puts this one before
  // first, and the clamps below then give an empty range at first.
  if (!visible) f = l = end - 1;
  const int64_t n = l - f + 1;
  const int64_t w = n >= 24 ? n : 24;
  int64_t start = std::max(f - w, first);
  const int64_t stop0 = std::min(l + w + 1, end);
  // Over the maximum, the oldest bars are given up and the newer end is kept.
  if (stop0 - start > kFootprintWindowMax)
    start = floor16(stop0 - kFootprintWindowMax);
  else
    start = floor16(start);
  // Rounding down may have stepped before the first bar, so the limit is applied again.
  start = std::max(start, first);
  int64_t stop = std::min((stop0 + 15) / 16 * 16, end);
  stop = std::max(stop, start);
  return {start, stop};
}

// Merges the snapshot into the cache and rebuilds the window from it, recording the first gap in
// st.missing. Falls back to the snapshot itself when the cache yields no columns.
scene::FootprintView footprint_history_window(FootprintModeState& st, FootprintBarCache& cache,
                                              const scene::FootprintView& snap, uint32_t series_key, uint64_t view_id,
                                              int64_t f, int64_t l, bool visible) {
  if (snap.kind != 7 || snap.columns.empty()) return snap;
  // Bar indices mean something only within one series, so a new key drops the cache and everything
  // derived from it.
  if (!st.has_series || st.series_key != series_key) {
    cache.clear();
    ++st.generation;
    st.window_key.reset();
    st.fed_header.reset();
    st.missing = {};
    st.series_key = series_key;
    st.has_series = true;
  }
  // A snapshot is inserted once per header; frames that repeat it skip the work.
  if (st.fed_header != snap.header) {
    cache.insert(snap);
    st.fed_header = snap.header;
  }
  const int64_t first = snap.range_first, end = std::max(snap.range_end, snap.range_first);
  const auto [start, stop] = footprint_window_bounds(f, l, visible, first, end);
  const FootprintModeState::WindowKey key{snap.header, first, end, st.generation, start, stop};
  // An equal key also leaves st.missing as the last rebuild set it.
  if (st.window_key && *st.window_key == key) return st.window.columns.empty() ? snap : st.window.view();
  FootprintWindow& w = st.window;
  w.columns.clear();
  w.cells.clear();
  int64_t from = start;
  // When the window's first bar is not cached, collecting starts at the first one that is; the
  // hole before it is still found by first_gap below.
  if (!cache.has(start)) from = cache.first_key(start, stop).value_or(start);
  const int64_t not_taken = cache.collect(from, stop, w);
  w.range_first = snap.range_first;
  w.range_end = snap.range_end;
  w.header = snap.header;
  if (const auto gap = cache.first_gap(start, stop)) {
    st.missing = {true, view_id, *gap, std::max(stop, std::min(not_taken, *gap) + 1), series_key};
  } else {
    st.missing = {};
  }
  // The inner max keeps the clamp's bounds ordered when the range is empty.
  const int64_t last_visible = std::clamp(l, first, std::max(first, end - 1));
  cache.evict(last_visible);
  st.window_key = key;
  return w.columns.empty() ? snap : w.view();
}

// Picks the ticks per row so that a row is at least 14 pixels high, then enough rows for the pane
// plus a margin. Height 700 over 200 ticks is 3.5 pixels a tick, so 4 ticks per row, 54 rows, and
// 71 with the margin.
void book_window_request(BookWindowRequest& req, double h, double span, double bottom_price, double top_price,
                         bool inverted) {
  span = std::max(span, std::numeric_limits<double>::min());
  const double p = h / span;
  int64_t t = 1;
  if (std::isfinite(p) && p > 0) t = int64_t(std::clamp(std::ceil(14.0 / p), 1.0, 20000.0));
  int64_t c = 40;
  if (std::isfinite(h) && h > 0) c = int64_t(std::ceil(h / std::max(p * double(t), 1.0))) + 4;
  int64_t n;
  if (__builtin_add_overflow(c, c / 4 + 4, &n)) n = 8;
  // Rows times ticks stays within 20,000, and t is at most 20,000, so at least one row remains.
  n = std::min({n, int64_t(20000) / t, int64_t(400)});
  const double lo = inverted ? top_price : bottom_price, hi = inverted ? bottom_price : top_price;
  double centre = lo + std::trunc((hi - lo) / 2);
  const int64_t g = t * std::max<int64_t>(n / 8, 1);
  const int64_t ci = std::isfinite(centre) ? int64_t(std::floor(std::clamp(centre, -9e18, 9e18))) : 0;
  // The centre snaps to the middle of a step of about an eighth of the window, so small scrolls
  // keep the same request. With 4 ticks and 71 rows the step is 32, and centre 1010 becomes 1008.
  // The negative branch makes the division round down.
  const int64_t snapped = g * (ci >= 0 ? ci / g : (ci - g + 1) / g) + g / 2;
  if (t != req.ticks_per_row || n != req.rows || snapped != req.centre) req = {t, n, 2, snapped};
}

// Parts follow slot 0 in the order heat, trades, book. Each enabled layer before the book takes up
// a slot even if its kind does not match: with heat off, kinds 7, 10, 0 give trades 1 and book 2.
FootprintParts footprint_extra_parts(bool heat_on, bool trades_on, bool dom_on, std::span<const uint8_t> kinds) {
  FootprintParts p;
  size_t i = 1;
  auto at = [&](size_t k) -> int { return k < kinds.size() ? int(kinds[k]) : -1; };
  if (heat_on) {
    if (at(i) == 11) p.heat = int(i);
    ++i;
  }
  if (trades_on) {
    if (at(i) == 10) p.trades = int(i);
    ++i;
  }
  if (dom_on && (at(i) == 0 || at(i) == 1)) p.book = int(i);
  return p;
}

// A setting of 0 takes the footprint's rows, and the result is never finer than the chart's: 0, 5,
// 2 gives 5, while 1, 5, 2 gives 2.
uint32_t footprint_acceptance_rows(uint32_t acceptance_rows, uint32_t footprint_rows, uint32_t chart_rows) {
  const uint32_t r = acceptance_rows != 0 ? acceptance_rows : std::max<uint32_t>(footprint_rows, 1);
  return std::max(r, chart_rows);
}

// Returns the effective row size in either case, but writes the two references only when following
// and the size differs from the chart's.
uint32_t footprint_row_follow(const scene::FootprintSettings& fs, uint32_t auto_rows, bool follow, uint32_t& chart_rows,
                              uint32_t& fixed_rows) {
  const uint32_t cur = std::max<uint32_t>(fs.row_size == 0 ? auto_rows : fs.row_size, 1);
  if (follow && cur != chart_rows) {
    chart_rows = cur;
    fixed_rows = cur;
  }
  return cur;
}

// With last 100, offset -20, width 800 and spacing 10 the right edge is slot 80 and the left edge
// slot 0. The early false leaves both outputs untouched, so callers preset them.
bool footprint_visible_bars(const scene::TimeAxisView& v, int64_t& first, int64_t& last) {
  if (!(v.spacing > 0) || v.last < v.first) return false;
  const double pos = double(v.last) + v.offset;  // slot at the right edge
  last = std::min(v.last, int64_t(std::floor(pos)));
  first = std::max(v.first, int64_t(std::ceil(pos - v.width / v.spacing)));
  return first <= last;
}

void footprint_mode_scene(FootprintModeState& st, scene::FootprintState& fp, FootprintBarCache& cache,
                          const FootprintModeInput& in, const core::Instrument& inst, const scene::ChartStyle& style,
                          scene::PanelScene& scene) {
  // Recent trades for the footprint's markers (the last 1,024, replaced only when they differ).
  const FootprintParts parts = footprint_extra_parts(in.heat_on, in.trades_on, in.dom_on, in.part_kinds);
  // With trades on but their part absent, the bubbles already set stay.
  if (!in.trades_on)
    scene::trade_bubbles_set(fp, nullptr, 0);
  else if (parts.trades >= 0)
    scene::trade_bubbles_set(fp, in.trades.data(), in.trades.size());
  fp.bubble_opacity = std::isfinite(in.bubble_opacity) ? std::clamp(in.bubble_opacity, 0.05f, 1.0f) : 0.35f;
  fp.bubble_size = std::isfinite(in.bubble_size) ? std::clamp(in.bubble_size, 0.5f, 4.0f) : 1.0f;
  // The history window.
  scene::FootprintView view;
  if (in.main) view = *in.main;
  if (in.main && in.main->kind == 7 && !in.main->columns.empty()) {
    int64_t f = 0, l = 0;
    const bool visible = footprint_visible_bars(fp.axis, f, l);
    view = footprint_history_window(st, cache, *in.main, in.series_key, in.view_id, f, l, visible);
    view.naked_pocs = in.main->naked_pocs;  // settled over the whole series, not the window
  }
  // Acceptance.
  fp.acceptance_on = in.acceptance;
  if (in.acceptance) {
    fp.acceptance.settings = in.acceptance_settings;
    const uint32_t chart_rows = in.chart_rows ? *in.chart_rows : 1;
    fp.acceptance.settings.row_ticks =
        footprint_acceptance_rows(in.acceptance_settings.row_ticks, fp.row_ticks, chart_rows);
    // Without rows to show the pane waits for the footprint.
    const bool footprint = in.main && in.main->kind == 7;
    fp.acceptance.message = scene::acceptance_message(true, footprint ? view.columns.size() : 0);
  } else {
    fp.acceptance.bars.clear();
    fp.acceptance.message.clear();
  }
  scene::footprint_scene(fp, view, inst, style, in.now_ns, scene);
  // The heat behind the bars.
  const scene::FootprintLayout& L = fp.layout;
  if (in.heat_on && in.heat && in.heat_in) {
    if (!fp.has_layout || L.pane_h <= 1 || L.content_w <= 0) {
      scene.heat.reset();
    } else {
      st.heat_bars.clear();
      int64_t f = 0, l = -1;
      footprint_visible_bars(fp.axis, f, l);
      // Two bars beyond each visible edge are kept as well.
      for (const auto& c : view.columns) {
        // A bar marked not to draw has nothing under it; the bars after it still do.
        if (c.bar_index < f - 2 || c.bar_index > l + 2 || c.state == kBarNotDrawn) continue;
        bars::Bar b;
        b.index = uint64_t(c.bar_index);
        b.open_time = c.start_ns;
        b.end_time = c.end_ns;
        st.heat_bars.push_back(b);
      }
      const HeatBarAxis axis{fp.axis.spacing, double(fp.axis.last), fp.axis.offset, fp.axis.width};
      const HeatLinearPrice price{fp.price_scale.top, fp.price_scale.top_value, fp.price_scale.density};
      heat_underlay_update(*in.heat, *in.heat_in, inst, style, in.now_ns, {0, L.pane_top, L.content_w, L.pane_h}, price,
                           axis, st.heat_bars, scene);
    }
  }
  // Row follow: with the automatic switch the chart's row size and the footprint's fixed one follow it.
  if (in.chart_rows) {
    uint32_t fixed = fp.user_row_ticks;
    // This comes after the scene and the acceptance rows, so a changed chart row size first counts
    // there on the next call.
    footprint_row_follow(fp.settings, fp.auto_row_ticks, in.follow_rows, *in.chart_rows, fixed);
    fp.user_row_ticks = fixed;
  }
  // The ladder's book window.
  if (in.dom_on && fp.has_layout) {
    const double h = L.pane_h;
    // The span is the whole pane's (top edge to bottom edge); the centre is taken
    // between its top and bottom pixel rows.
    const double top = scene::price_scale_value_at_y(fp.price_scale, L.pane_top);
    const double edge = scene::price_scale_value_at_y(fp.price_scale, L.pane_top + h);
    const double bottom = scene::price_scale_value_at_y(fp.price_scale, L.pane_top + h - 1);
    // The absolute difference keeps the span positive on an inverted scale too.
    book_window_request(st.book, h, std::fabs(top - edge), bottom, top, fp.price_scale.inverted != 0);
  }
}

}  // namespace qx::sdk
