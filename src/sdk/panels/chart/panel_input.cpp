// The chart panel's input: every event goes through the chart's input
// handling (trade overlay, drawings, keys, navigation) against this frame's
// layout; the hit test, the detail card, the cursor and the trade snapshot.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "scene/nav/chart_book.hpp"
#include "scene/nav/hover_text.hpp"
#include "scene/tpo_hover.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"

namespace qx::sdk {

namespace {

// The tick drawn on pixel row y (the price at the row's centre, rounded half up).
int64_t tick_under_row(const scene::PriceScale& scale, float y) {
  return scene::price_scale_tick_at_row(scale, y);
}

// The start of the row of `step` ticks that holds a price, rounded toward minus infinity; the
// lowest row stays within the signed 64-bit range.
int64_t row_start(int64_t price, int64_t step) {
  __int128 q = price / step;
  if (price % step != 0 && price < 0) --q;
  const __int128 r = q * step;
  return static_cast<int64_t>(r < std::numeric_limits<int64_t>::min() ? r + step : r);
}

// The bar slot under x (measured from the plot's left edge): over one of the axis's bars
// the plot zone becomes the bar's and the bar's index is returned; elsewhere the slot word
// stays unset (0).
int64_t plot_slot(const scene::TimeAxisView& v, float x, ChartZone& zone) {
  if (!(v.spacing > 0)) return 0;
  const double at = static_cast<double>(v.last) + (x - scene::time_axis_bar_x(v, 0, v.last)) / v.spacing;
  const auto bar = static_cast<int64_t>(std::llround(at));
  if (bar < v.first || bar > v.last) return 0;
  zone = ChartZone::PlotBar;
  return bar;
}

// Where the order book beside the bars lies: its title band from `title_top`
// to `rows_top`, its rows from there to `bottom`.
struct BookBand {
  float title_top, rows_top, bottom;
};

// The order book beside the price axis: its title band moves columns, its
// left edge resizes it, a row picks the ticket's price (or places at once
// with one-click) for the side of the size column under the pointer. True
// when the point lies on the book.
bool book_hit(const ChartPanelState& st, const scene::ChartBookLayout& book, const scene::ChartBookState& data,
              const scene::PriceScale* scale, BookBand band, float x, float y, ChartHit& h) {
  if (!st.settings.show_orderbook || book.shown != 1 || !(book.book_w > 0) || x < book.book_x ||
      x >= book.book_x + book.book_w || y < band.title_top || y >= band.bottom)
    return false;
  if (y < band.rows_top) {
    h.zone = ChartZone::BookHeader;
    h.index = scene::chart_book_column_at(book, x).index;
    return true;
  }
  if (!scale) return true;
  const int64_t tick = tick_under_row(*scale, y);
  const uint32_t rows_of = std::max<uint32_t>(data.grouping, 1);
  const scene::BookHit b = scene::chart_book_hit_test(rows_of, book, x, tick);
  h.zone = b.target == scene::kBookTargetResize ? ChartZone::BookEdge : ChartZone::BookRow;
  h.side = b.side;
  h.price = b.price;
  // The book's rows need not start on a multiple of their size: the row drawn
  // under the pointer gives the price.
  for (const scene::BookRow& r : data.rows)
    if (tick >= r.price && tick - r.price < int64_t{rows_of}) h.price = r.price;
  return true;
}

// The legend's texts over the plot's top left corner, as the navigation layer drew them
// this frame: an indicator line answers with its place in the indicator list, an item of
// the rows above them (symbol, prices, change, volume, net) with its place in those rows.
bool legend_hit(const scene::NavLayerState& nav, float x, float y, ChartHit& h) {
  const auto inside = [&](const scene::Rect& r) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; };
  for (uint8_t i = 0; i < nav.legend_line_count; ++i)
    if (inside(nav.legend_lines[i])) {
      h.zone = ChartZone::LegendEntry;
      h.index = i;
      return true;
    }
  for (uint8_t i = 0; i < nav.legend_item_count; ++i)
    if (inside(nav.legend_items[i])) {
      h.zone = ChartZone::LegendItem;
      h.index = i;
      return true;
    }
  return false;
}

// The profile columns beside the candles: the scope header in the top row and the value
// columns' titles in the row under it (`index` the block, `key` the title's value-kind bit,
// 0 for the net column), and the rows over the price pane (`key` the column's index in the
// chart's profile list, `price` rounded down to the column's row step).
bool profile_block_hit(const ChartPanelState& st, const ChartParts& p, const scene::CandleLayout& l, float x, float y,
                       ChartHit& h) {
  for (uint32_t i = 0; i < l.key.feed_count && i < scene::kMaxFeeds; ++i) {
    const scene::FeedBlock& b = l.feeds[i];
    if (!b.present || !(b.width > 0) || x < b.x || x >= b.x + b.width || y >= l.header_h + l.main_h) continue;
    h.index = static_cast<uint8_t>(i);
    if (y < l.row) {
      h.zone = ChartZone::ProfileHeader;
      return true;
    }
    if (y < l.header_h) {
      h.zone = ChartZone::ProfileTitle;
      h.key = 0;
      if (x >= b.x + b.net_w && b.col_w > 0) {
        const auto at = static_cast<uint32_t>((x - b.x - b.net_w) / b.col_w);
        uint32_t col = 0;
        for (uint32_t bit = 1; bit <= 5; ++bit) {
          if (!((l.key.feed_columns >> bit) & 1)) continue;
          if (col++ == at) h.key = int64_t{1} << bit;
        }
      }
      return true;
    }
    const std::optional<uint32_t> column = profile_feed_column(p.profile_feeds, i);
    if (!column) {
      h.zone = ChartZone::Nothing;  // a block without its profile
      return true;
    }
    h.zone = ChartZone::ProfileColumn;
    h.key = *column;
    if (st.candle.scale_valid) {
      const std::vector<scene::ChartProfile>& shown = p.profile_feeds.profiles;
      const int64_t step = i < shown.size() ? std::max<uint32_t>(shown[i].ticks_per_row, 1) : 1;
      h.price = row_start(tick_under_row(st.candle.scale, y), step);
    }
    return true;
  }
  return false;
}

// The event marker under a point of the mode's own lane: candles draw theirs in
// the candle scene, the other modes beside it.
std::optional<uint64_t> event_mark_under(const ChartPanelState& st, const ChartParts& p, float x, float y) {
  const scene::EventsLayerState& lane = st.mode == ChartMode::Candles ? st.candle.events : p.mode_events;
  if (lane.hover.empty()) return std::nullopt;
  // A marker takes the pointer a little beyond its edge, within its lane's band.
  static thread_local std::vector<EventMarker> marks;
  marks.clear();
  for (const scene::EventHover& m : lane.hover) marks.push_back({m.x, m.radius, m.id});
  return event_marker_at(marks, lane.lane_rect[1], lane.lane_rect[3], x, y);
}

// What lies under a point of the chart in its current mode and layout.
ChartHit chart_hit(const ChartPanelState& st, const ChartParts& p, float x, float y) {
  ChartHit h;
  if (x < 0 || y < 0 || x >= st.width || y >= st.height) return h;
  // The event markers answer first, over every other item of the plot: a press there starts nothing.
  if (st.mode != ChartMode::Heat)
    if (const std::optional<uint64_t> mark = event_mark_under(st, p, x, y)) {
      h.zone = ChartZone::EventMark;
      h.key = static_cast<int64_t>(*mark);
      return h;
    }
  switch (st.mode) {
    case ChartMode::Heat:
      return heat_hit_test(p.heat_nav, x, y);
    case ChartMode::Profile: {
      // The profile view's own plot, price axis on its right and time strip under it.
      const scene::TpoLayout* drawn = scene::tpo_data_layout(p.tpo);
      if (!drawn) return h;
      const scene::TpoLayout& l = *drawn;
      const scene::PriceScale* scale = p.tpo.price_scale.density > 0 ? &p.tpo.price_scale : nullptr;
      if (x >= l.plot_right) {
        if (y >= l.plot_bottom) return h;
        h.zone = ChartZone::PriceAxis;
      } else if (y >= l.plot_bottom) {
        h.zone = ChartZone::TimeAxis;
        return h;
      } else if (y >= l.plot_top) {
        h.zone = ChartZone::Plot;
        h.key = plot_slot(p.tpo.axis, x, h.zone);
      } else {
        return h;
      }
      if (scale) h.price = tick_under_row(*scale, y);
      return h;
    }
    case ChartMode::Footprint: {
      if (!p.fp.has_layout) return h;
      const scene::FootprintLayout& l = p.fp.layout;
      // The book stands beside the footprint's bars as beside the candles, on
      // either side of the price axis: it answers before the axis does.
      const scene::PriceScale* scale = p.fp.price_scale.density > 0 ? &p.fp.price_scale : nullptr;
      if (legend_hit(st.nav, x, y, h)) return h;
      if (book_hit(st, l.book, p.fp.book, scale, {0, l.pane_top, l.pane_bottom}, x, y, h)) return h;
      if (x >= l.axis_x) {
        h.zone = ChartZone::PriceAxis;
        if (scale) h.price = tick_under_row(*scale, y);
      } else if (y >= l.time_row_top) {
        h.zone = ChartZone::TimeAxis;
      } else {
        h.zone = ChartZone::Plot;
        // The cell drawn on the pointer's pixel row: the cells are drawn centred on their ticks.
        if (scale) h.price = tick_under_row(*scale, y);
        h.key = plot_slot(p.fp.axis, x, h.zone);
      }
      return h;
    }
    case ChartMode::Candles:
      break;
  }
  if (!st.candle.layout) return h;
  const scene::CandleLayout& l = *st.candle.layout;
  // Splits are measured from the price pane's bottom; split 0 lies right above the lower panes.
  // A divider takes the pointer within three of its line widths (the active pane's line is
  // drawn thicker), and at least 2 px.
  const size_t panes = std::min<size_t>(l.key.sub_pane_count, scene::kMaxSubPanes);
  for (size_t i = 0; i < panes; ++i) {
    const bool active = st.candle.active_pane && *st.candle.active_pane == l.key.kinds[i];
    const float line_width = active ? std::max(2 * l.scale, 2.0f) : std::max(l.scale, 1.0f);
    const float at = l.header_h + l.main_h + l.pane_splits[i];
    if (divider_at(std::span(&at, 1), line_width, y)) {
      h.zone = ChartZone::PaneDivider;
      h.index = static_cast<uint8_t>(i);
      return h;
    }
  }
  if (legend_hit(st.nav, x, y, h)) return h;
  // The book's titles stand in the header strip above the price pane, its rows beside the pane.
  if (book_hit(st, l.book, st.candle.book, st.candle.scale_valid ? &st.candle.scale : nullptr,
               {0, l.header_h, l.header_h + l.main_h}, x, y, h))
    return h;
  if (y >= l.axis_top && y < l.axis_top + l.row) {
    // The time strip runs under the plot only: the corner under the price axis is nothing.
    if (x >= l.pane_x && x < l.pane_x + l.pane_w) h.zone = ChartZone::TimeAxis;
    return h;
  }
  if (x >= l.axis_x && x < l.axis_x + l.axis_w && y < l.axis_top) {
    h.zone = ChartZone::PriceAxis;
    if (st.candle.scale_valid) h.price = tick_under_row(st.candle.scale, y);
    return h;
  }
  if (profile_block_hit(st, p, l, x, y, h)) return h;
  if (x < l.pane_x || x >= l.pane_x + l.pane_w || y < l.header_h || y >= l.axis_top) return h;
  // A pane under the candles answers with its title, which moves the pane, or its body, and the pane's index.
  if (const float top = l.header_h + l.main_h; y >= top) {
    const scene::PanelHit s = scene::candle_sub_pane_hit(st.candle, l, x, y - top);
    if (s.kind == scene::PanelHitKind::PaneLegend || s.kind == scene::PanelHitKind::PaneBody) {
      h.zone = s.kind == scene::PanelHitKind::PaneLegend ? ChartZone::PaneTitle : ChartZone::PaneBody;
      h.index = static_cast<uint8_t>(s.row);
      return h;
    }
  }
  h.zone = ChartZone::Plot;
  h.key = plot_slot(st.candle.view, x - l.pane_x, h.zone);
  if (st.candle.scale_valid) h.price = tick_under_row(st.candle.scale, y);
  // A profile column over the candles is that column (its place in the chart's profile list)
  // at the price of its row under the pointer: a press there asks for the trades at it.
  if (y < l.header_h + l.main_h)
    if (const std::optional<uint32_t> column = profile_column_at(p.profile_columns, x, y)) {
      const bool known = *column < p.profiles.size();
      const int64_t step = known ? std::max<int64_t>(p.profiles[*column].row_size, 1) : 1;
      h.zone = ChartZone::ProfileColumn;
      h.key = known ? p.profiles[*column].column : *column;
      h.price = row_start(h.price, step);
    }
  return h;
}

class PanelInputHost final : public ChartInputHost {
 public:
  PanelInputHost(const ChartPanelState& st, const ChartParts& p) : st_(st), p_(p) {}
  ChartHit hit(float x, float y) const override { return chart_hit(st_, p_, x, y); }
  std::optional<double> plus_button(float x, float y) const override {
    // The "+" the navigation layer drew on the price axis beside the pointer's price.
    // The navigation layer draws it over the candles and over the footprint alike.
    const std::optional<scene::Rect>& b = st_.nav.plus_button;
    const scene::PriceScale* scale = nullptr;
    if (st_.mode == ChartMode::Candles && st_.candle.scale_valid) scale = &st_.candle.scale;
    if (st_.mode == ChartMode::Footprint && p_.fp.has_layout && p_.fp.price_scale.density > 0)
      scale = &p_.fp.price_scale;
    if (!scale || !b) return std::nullopt;
    if (x < b->x || x >= b->x + b->w || y < b->y || y >= b->y + b->h) return std::nullopt;
    return scene::price_scale_value_at_y(*scale, b->y + b->h * 0.5);
  }
  double bar_at(float x) const override {
    const scene::TimeAxisView& v = axis();
    const float left = st_.mode == ChartMode::Candles && st_.candle.layout ? st_.candle.layout->pane_x : 0;
    if (!(v.spacing > 0)) return static_cast<double>(v.last);
    return static_cast<double>(v.last) + (x - scene::time_axis_bar_x(v, left, v.last)) / v.spacing;
  }
  double price_at(float y) const override {
    if (st_.mode == ChartMode::Footprint) return scene::price_scale_value_at_y(p_.fp.price_scale, y);
    return scene::price_scale_value_at_y(st_.candle.scale, y);
  }
  int64_t visible_bars() const override {
    const VisibleBars v = sdk::visible_bars(axis());
    return v.empty() ? 0 : v.last - v.first + 1;
  }
  double now_ms() const override { return static_cast<double>(st_.now_ns) / 1e6; }
  uint8_t column_slot(float x) const override {
    // The place of the book's column under x as the columns stand now: left of them the
    // first, right of them the last.
    if (st_.mode != ChartMode::Candles || !st_.candle.layout) return 0;
    const scene::ChartBookLayout& b = st_.candle.layout->book;
    const uint8_t n = std::min<uint8_t>(b.count, 8);
    if (n == 0 || x < b.book_x) return 0;
    if (x >= b.book_x + b.book_w) return n - 1;
    return scene::chart_book_column_at(b, x).index;
  }

 private:
  const scene::TimeAxisView& axis() const {
    const uint8_t k = static_cast<uint8_t>(st_.mode);
    return k < 3 ? p_.nav.views[k]->time_axis() : st_.candle.view;
  }
  const ChartPanelState& st_;
  const ChartParts& p_;
};

// The footprint bar under the pointer: its prices, delta, volume and busiest
// price. A point in the last 6 % of a bar's slot lies in the gap between bars.
std::optional<std::string> footprint_bar_text(const ChartPanelState& st, const ChartParts& p, float x, float y) {
  if (!p.fp.has_layout) return std::nullopt;
  const scene::FootprintLayout& l = p.fp.layout;
  const scene::TimeAxisView& v = p.fp.axis;
  if (y < l.pane_top || y >= l.pane_top + l.pane_h || x >= l.axis_x || !(v.spacing > 0)) return std::nullopt;
  const double at = static_cast<double>(v.last) + (x - scene::time_axis_bar_x(v, 0, v.last)) / v.spacing;
  const auto index = static_cast<int64_t>(std::llround(at));
  const double left = scene::time_axis_bar_x(v, 0, index) - v.spacing / 2;
  if (x - left >= v.spacing * 0.94) return std::nullopt;
  const auto it = std::find_if(p.fp_columns.begin(), p.fp_columns.end(),
                               [&](const scene::FootprintColumn& c) { return c.bar_index == index; });
  if (it == p.fp_columns.end()) return std::nullopt;
  const core::Instrument& i = st.instrument;
  // Sizes follow the number detail setting, as every other size the chart writes.
  static_assert(scene::kNoDelta == scene::kSizeAbsent);
  std::string t = "O " + overlay_price_text(i, it->open) + "  H " + overlay_price_text(i, it->high) + "  L " +
                  overlay_price_text(i, it->low) + "  C " + overlay_price_text(i, it->close) + "\nDelta " +
                  scene::size_text_or_na(i, it->bar_delta, true) + "  Volume " +
                  scene::size_text_or_na(i, it->bar_volume, false);
  if (it->poc != 0) t += "\nBusiest price " + overlay_price_text(i, it->poc);
  return t;
}

// The profile row under the pointer and, in letter columns, the period of the
// cell under it; a point past the row's letters has nothing to say.
std::optional<std::string> profile_row_text(const ChartPanelState& st, const ChartParts& p, float x, float y) {
  const scene::TpoSceneState& t = p.tpo;
  for (const scene::TpoHitRow& r : t.hit_rows) {
    if (y < r.top || y >= r.bottom || x < r.cube_x || x > r.right) continue;
    scene::TpoHoverRow h;
    h.low = r.low, h.high = r.high, h.count = r.tpo_count;
    h.in_value_area = r.in_value_area, h.poc = r.has_poc, h.single_print = r.single_print;
    if (!r.no_letters && r.pitch > 0) {
      const auto cell = static_cast<uint32_t>(std::floor((x - r.cube_x) / r.pitch));
      if (cell >= r.letters_len) return std::nullopt;
      const size_t at = size_t{r.letters_at} + cell;
      if (at < t.hover_letters.size() && r.column < t.drawn_start.size() && t.period_ns > 0) {
        h.has_period = true;
        h.period = t.hover_letters[at];
        h.start = t.drawn_start[r.column] + static_cast<int64_t>(h.period) * t.period_ns;
        h.end = h.start + t.period_ns;
      }
    }
    return scene::tpo_hover_text(h, st.instrument);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ChartPanel::hover_text(float x, float y) const {
  const bool bars_mode = st_.mode == ChartMode::Candles || st_.mode == ChartMode::Footprint;
  // The queue at a price of the order book beside the bars comes first.
  if (const std::pair<const scene::ChartBookState*, const scene::ChartBookLayout*> b = drawn_book();
      b.first && st_.settings.show_orderbook)
    if (auto c = scene::chart_book_hover(*b.first, *b.second, x, y)) {
      const bool queue = b.first->block_params.layout.queue;
      return block_queue_hover_text(c->card, c->price, false, st_.instrument) + "\n" +
             std::string(queue_source_line(queue));
    }
  const scene::Rect* r = st_.acceptance_rect ? &*st_.acceptance_rect : nullptr;
  if (bars_mode && r && chart_has_pane(st_.settings, kPaneIdAcceptance) && x >= r->x && x < r->x + r->w && y >= r->y &&
      y < r->y + r->h) {
    for (const AcceptanceEntry& e : st_.acceptance_entries)
      if (std::fabs(x - e.center_x) <= e.half_width)
        return acceptance_text(e, static_cast<uint8_t>(st_.settings.acceptance.compare), st_.instrument);
  }
  if (st_.mode == ChartMode::Footprint) return footprint_bar_text(st_, *parts_, x, y);
  if (st_.mode == ChartMode::Profile) return profile_row_text(st_, *parts_, x, y);
  if (st_.mode != ChartMode::Candles || !st_.candle.layout || !st_.candle.scale_valid) return std::nullopt;
  const scene::CandleLayout& l = *st_.candle.layout;
  if (x < l.pane_x || x >= l.pane_x + l.pane_w) return std::nullopt;
  // The mark whose price line is nearest, from 16 px above the line to 5 px below it.
  const IcebergMark* best = nullptr;
  float best_d = 0;
  for (const IcebergMark& m : st_.iceberg_marks) {
    const float line = static_cast<float>(scene::price_scale_y(st_.candle.scale, static_cast<double>(m.price)));
    if (y < line - 16 || y > line + 5) continue;
    const float d = std::fabs(y - line);
    if (!best || d < best_d) best = &m, best_d = d;
  }
  // The liquidation level under the pointer is the candle pane's own text, the iceberg's follows it.
  std::optional<std::string> level;
  if (liq_map_hit(x, y)) {
    level.emplace();
    scene::liq_hover_line(scene::liq_hover_lookup(st_.candle.liq, x, y), *level);
  }
  if (!best) return level;
  std::string ice = iceberg_text(*best, st_.instrument);
  return level ? *level + "\n" + ice : ice;
}

std::pair<const scene::ChartBookState*, const scene::ChartBookLayout*> ChartPanel::drawn_book() const {
  if (st_.mode == ChartMode::Candles && st_.candle.layout) return {&st_.candle.book, &st_.candle.layout->book};
  if (st_.mode == ChartMode::Footprint && parts_->fp.has_layout) return {&parts_->fp.book, &parts_->fp.layout.book};
  return {nullptr, nullptr};
}

bool ChartPanel::liq_map_hit(float x, float y) const {
  return st_.mode == ChartMode::Candles && st_.settings.liq.on &&
         scene::liq_hover_lookup(st_.candle.liq, x, y).side != 2;
}

bool chart_liq_map_hit(const ChartPanel& chart, float x, float y) {
  return chart.liq_map_hit(x, y);
}

CompareAxisLabels compare_axis_labels(const ChartPanel& chart) {
  const ChartPanelState& st = chart.state();
  const CompareState& c = chart.parts().compare;
  const size_t n = std::min(c.overlays.size(), c.legend.size());
  std::vector<CompareSource> sources(n);
  std::vector<CompareLabelOverlay> overlays(c.overlays.size());
  for (size_t i = 0; i < n; ++i) sources[i] = {c.overlays[i].feed.instrument, c.legend[i].color};
  for (size_t i = 0; i < c.overlays.size(); ++i) {
    CompareLabelOverlay& o = overlays[i];
    o.absolute = c.overlays[i].mode == 1;
    o.side = c.overlays[i].side;
    if (i < c.axis_maps.size() && c.axis_maps[i].valid != 0) {
      const CompareAxisMap& m = c.axis_maps[i];
      o.range_present = true;
      o.lo = m.overlay_low, o.hi = m.overlay_high, o.a = m.main_low, o.b = m.main_high;
    }
    if (i < c.instruments.size()) o.instrument = c.instruments[i];
  }
  CompareLabelInputs in;
  in.sources = sources;
  in.overlays = overlays;
  in.instrument = st.instrument.id != 0 ? &st.instrument : nullptr;
  // The overlays live over the candles: the price plot is the candle view's main pane.
  in.plot_ready = st.mode == ChartMode::Candles && st.candle.layout && st.candle.scale_valid;
  if (in.plot_ready) {
    const scene::CandleLayout& l = *st.candle.layout;
    in.plot = {l.pane_x, l.header_h, l.pane_w, l.main_h};
    in.prices = st.candle.scale;
  }
  return compare_axis_labels(in);
}

PanelResponse ChartPanel::handle_event(const PanelEvent& e, engine::EngineApi*) {
  ChartParts& p = *parts_;
  PanelResponse handled;
  handled.tag = kResponseHandled;
  using K = PanelEventKind;
  if (e.kind == K::Move || e.kind == K::RawMove) st_.cursor = std::make_pair(e.x, e.y);
  if (e.kind == K::Leave) st_.cursor.reset();
  p.nav.view_kind = static_cast<ChartViewKind>(st_.mode);
  if (e.kind == K::Command && e.text == "chart.scroll_to_now" && st_.mode != ChartMode::Heat) {
    // The ease starts from the offset of the view on screen, not the candles'.
    if (ChartViewAccess* v = active_view(p.nav)) st_.live = {true, v->time_axis().offset, INT64_MIN};
    ++st_.revision;
    return handled;
  }
  p.input.instrument = &st_.instrument;
  const uint64_t changes = p.nav.changes;
  const bool moving_column = p.nav.drag.kind == DragKind::BookColumn;
  // The book's width as the settings hold it and as it was drawn: its edge drag scales by both.
  p.nav.orderbook_width = st_.settings.orderbook_width;
  p.nav.orderbook_drawn_width = drawn_book().second ? drawn_book().second->book_w : 0;
  PanelResponse r = chart_input_event(p.input, PanelInputHost(st_, p), e);
  follow_column_drag(moving_column);
  if (p.nav.orderbook_width != st_.settings.orderbook_width) {
    st_.settings.orderbook_width = p.nav.orderbook_width;
    ++st_.revision;
  }
  if (std::exchange(p.nav.stop_motion, false)) {
    st_.fling.active = false;
    st_.zoom.state = 2;
  }
  if (std::exchange(p.nav.stop_ease, false)) st_.live.running = false;

  if (st_.mode == ChartMode::Heat && p.heat.time_ready) {
    // The heat view's own navigation moves the heat feed's axes.
    HeatFeed& f = p.heat;
    f.right = p.heat_nav.right_edge_ns;
    f.ns_per_px = p.heat_nav.ns_per_px;
    f.following = p.heat_nav.follow_live;
    // A released drag that was still moving glides on from the edge it left; a press, the
    // wheel or kinetic scrolling switched off stops the glide.
    if (!p.nav.heat.glide)
      f.fling.active = false;
    else if (!f.fling.active)
      f.fling = HeatFling{true, f.right, 0, 0, p.input.fling.velocity, std::nullopt};
    // Smooth zoom switched off ends a zoom that is still gliding.
    if (p.nav.heat.zoom_state == kAnimIdle) f.zoom.state = kAnimIdle;
    ZoomAnimation& z = p.heat_nav.zoom;
    if (z.state != kAnimIdle) {
      f.zoom = HeatZoomAnim{z.state, z.anchor_x, z.target, std::nullopt};
      z.state = kAnimIdle;
    }
    p.nav.heat.zoom_state = f.zoom.state;
    if (!p.input.heat_range.auto_range && p.input.heat_range.hi > p.input.heat_range.lo) {
      f.price_auto = false;
      f.lo = p.input.heat_range.lo;
      f.hi = p.input.heat_range.hi;
    }
  }
  if (p.input.rebuild) {
    p.input.rebuild = false;
    st_.candle.layout.reset();
  }
  // The divider drag above the lower panes (and its double click) sizes the panes; the
  // candle scene lays itself out anew when the height changed.
  st_.candle.sub_pane_px = p.nav.pane_height;
  if (auto m = overlay_take_message(p.overlay)) p.notice = std::move(m);
  if (r.tag != kResponseNothing || p.nav.changes != changes) {
    ++st_.revision;
    // What a command or gesture switched (the book beside the bars, the price
    // scale, the drawing switches) is what the next frame draws and asks data for.
    parts_to_settings(st_.settings);
  }
  return r;
}

void ChartPanel::follow_column_drag(bool was_moving) {
  ChartParts& p = *parts_;
  const bool moving = p.nav.drag.kind == DragKind::BookColumn;
  if (!moving && !was_moving) return;
  if (moving && !was_moving) p.book_columns_at_press = st_.settings.orderbook_columns;
  // The drag's order names places of the columns as they stood at the press; a
  // cancelled drag gives that order back.
  std::vector<uint8_t>& kinds = st_.settings.orderbook_columns;
  const std::vector<uint8_t>& from = p.book_columns_at_press;
  std::vector<uint8_t> next;
  for (const uint8_t k : p.nav.orderbook_columns)
    if (k < from.size()) next.push_back(from[k]);
  if (next.size() == from.size() && next != kinds) {
    kinds = std::move(next);
    ++st_.revision;
  }
  if (!moving) {
    for (uint8_t i = 0; i < p.nav.orderbook_columns.size(); ++i) p.nav.orderbook_columns[i] = i;
    p.book_columns_at_press.clear();
  }
}

std::optional<uint64_t> ChartPanel::event_mark_at(float x, float y) const {
  return event_mark_under(st_, *parts_, x, y);
}

PanelHit ChartPanel::hit_test(float x, float y) const {
  const ChartParts& p = *parts_;
  // The event markers answer first, over every other item of the plot.
  if (const std::optional<uint64_t> mark = event_mark_at(x, y)) return {kHitEventMark, *mark, 0};
  const bool bars_mode = st_.mode == ChartMode::Candles || st_.mode == ChartMode::Footprint;
  if (bars_mode && p.overlay.snapshot && p.overlay.pane) {
    const LineHit l = overlay_hit_line(p.overlay, y);
    const scene::Rect& r = p.overlay.pane->rect;
    if (l.kind != LineHit::Kind::None && x >= r.x && x < r.x + r.w) {
      PanelHit h{static_cast<uint32_t>(ChartZone::PlotItem), 0, 0};
      if (l.kind == LineHit::Kind::Order) h.a = p.overlay.snapshot->orders[l.order].id;
      h.b = l.kind == LineHit::Kind::Order ? 1 : 2;
      return h;
    }
  }
  const ChartHit h = chart_hit(st_, p, x, y);
  // A profile column's header or title beside the candles answers with the column's index in
  // the chart's profile list (and a title with its value kind); its rows answer as the rows of
  // a column over the candles do, with the index and the row's price.
  if (h.zone == ChartZone::ProfileTitle || h.zone == ChartZone::ProfileHeader) {
    const std::optional<uint32_t> column = profile_feed_column(p.profile_feeds, h.index);
    if (!column) return {static_cast<uint32_t>(ChartZone::Nothing), 0, 0};
    return {static_cast<uint32_t>(h.zone), *column,
            h.zone == ChartZone::ProfileTitle ? static_cast<uint64_t>(h.key) : 0};
  }
  // A divider names which one it is: 0 between the price pane and the first lower pane; a
  // lower pane's title or body its pane, so that a click there opens that pane's settings. A
  // legend entry has no buttons: its button flag and kind stay 0.
  if (h.zone == ChartZone::PaneDivider || h.zone == ChartZone::PaneTitle || h.zone == ChartZone::PaneBody ||
      h.zone == ChartZone::LegendEntry || h.zone == ChartZone::LegendItem)
    return {static_cast<uint32_t>(h.zone), h.index, 0};
  // The order book's title band names the column under the pointer by its kind, as a DOM's
  // header does, so that its help card is the DOM column's.
  if (h.zone == ChartZone::BookHeader && drawn_book().second)
    return {static_cast<uint32_t>(h.zone), scene::chart_book_column_at(*drawn_book().second, x).kind, 0};
  return {static_cast<uint32_t>(h.zone), static_cast<uint64_t>(h.key), static_cast<uint64_t>(h.price)};
}

std::optional<DetailCard> ChartPanel::detail_at(float x, float y) const {
  // An event mark: the event's card, its times in the instrument's zone, as of the chart's data time.
  if (const std::optional<uint64_t> mark = event_mark_at(x, y)) {
    if (st_.instrument.id == 0) return std::nullopt;
    const CardZone zone{st_.instrument.session.tz, st_.instrument.session.offset};
    return fund_marker_card(st_.events, *mark, zone, events_t0(st_.now_ns));
  }
  // Elsewhere the chart has no card: what lies under the pointer is its hover text.
  return std::nullopt;
}

PanelCursor ChartPanel::cursor_at(float x, float y) const {
  return chart_cursor_at(parts_->input, PanelInputHost(st_, *parts_), x, y);
}

void ChartPanel::set_orders(std::shared_ptr<TradeSnapshot> orders) {
  overlay_set_snapshot(parts_->overlay, orders ? std::optional<TradeSnapshot>(*orders) : std::nullopt);
}

std::optional<std::string> ChartPanel::take_notice() {
  if (auto m = overlay_take_message(parts_->overlay)) return m;
  std::optional<std::string> n = std::move(parts_->notice);
  parts_->notice.reset();
  return n;
}

bool chart_named_action(std::string_view name) {
  static constexpr std::string_view kNamed[] = {"menu", "order_menu", "drag", "offer", "draft_stop", "draft_target"};
  return std::find(std::begin(kNamed), std::end(kNamed), name) != std::end(kNamed);
}

void ChartPanel::run_action(std::string_view name) {
  // The named actions open menus, drafts and drags; what they refuse comes back
  // as a notice, the orders they give go to the application through the outbox.
  // A command id is no action: it reaches the chart as a command event.
  if (!chart_named_action(name)) return;
  const PanelResponse r = overlay_response(overlay_named_action(parts_->overlay, name));
  if (auto m = overlay_take_message(parts_->overlay)) parts_->notice = std::move(m);
  ++st_.revision;
  if (r.tag != kResponseNothing && r.tag != kResponseHandled && parts_->outbox) parts_->outbox->panel_response(r);
}

void ChartPanel::set_outbox(std::shared_ptr<PanelOutbox> outbox) {
  parts_->outbox = std::move(outbox);
}

void ChartPanel::set_quotes(const PanelQuotes& q) {
  ChartNavState& n = parts_->nav;
  n.best_bid = q.bid;
  n.best_ask = q.ask;
  n.app_order_size = std::max<int64_t>(q.order_size, 1);
}

}  // namespace qx::sdk
