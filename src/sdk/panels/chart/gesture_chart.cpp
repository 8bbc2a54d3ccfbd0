/*
 * Turns presses, drags, double clicks and wheel turns on a chart into changes of its navigation
 * state, or into a response such as an order or a trades query. A press picks an action by the
 * zone that was hit and stores the values of that moment in the drag record; chart_pointer_drag
 * then works from that record, so the press has to come first. Wheel amounts pass through a shared
 * step conversion before they zoom. The heat view has its own state, measured in nanoseconds per
 * pixel around a right edge time, and its functions end by holding that edge near the newest data.
 */
#include "sdk/panels/chart/gesture_chart.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace qx::sdk {
namespace {

// A pan moves the price axis only after this much vertical travel, so a roughly level drag leaves
// auto scale on.
constexpr float kPanVerticalPx = 12;
constexpr float kPlacementStepPx = 40;

PanelResponse tag(uint32_t t) {
  return response_of(t);
}

// Resets the whole record first, so nothing of an earlier drag survives. Callers must fill in
// their saved values after this call, not before.
void begin(ChartNavState& s, DragKind k, float x, float y) {
  s.drag = DragRecord{};
  s.drag.kind = k;
  s.drag.start_x = x;
  s.drag.start_y = y;
}

// The auto_scale flag is kept too because both drags that use this range switch it off.
void save_range(DragRecord& d, const BarPriceScale& p) {
  d.lo = p.lo;
  d.hi = p.hi;
  d.auto_scale = p.auto_scale;
}

// Wheel amounts in pixels of scroll: steps as they are, pixels / 0.8, pages 100.
double scroll_amount(double d, uint8_t unit) {
  if (unit == 1) return d / 0.8;
  // A zero or NaN page amount scrolls nothing; any other counts as 100 whatever its size.
  if (unit == 2) return d > 0 ? 100 : d < 0 ? -100 : 0;
  return d;
}

int64_t round_ns(double v) {
  // NaN compares false with 0 and so ends at the minimum, like minus infinity. The 9.2e18 limits
  // below lie just inside the int64 range, which keeps llround within what it can represent.
  if (!std::isfinite(v)) return v > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return int64_t(std::llround(v));
}

// The right edge never passes data-now plus the plot's free width.
void heat_clamp_right(HeatViewNav& h) {
  // With a plot 1000 wide and a margin of 83, 900 pixels remain; at 1,000,000 ns per pixel the
  // edge may lead the data by 900 ms.
  const double room = (double(h.plot.w) - 1 - h.right_margin - 16) * h.ns_per_px;
  const int64_t limit = round_ns(double(h.data_now_ns) + room);
  h.right_edge_ns = std::min(h.right_edge_ns, limit);
}

// Pixels from the pointer to the newest column of the plot.
double heat_px_to_edge(const HeatViewNav& h, float x) {
  // Positive to the left of that column and negative to its right. With the plot at 0, 1000 wide
  // and a margin of 99, x = 500 gives 400.
  return double(h.plot.w) - 1 - h.right_margin - (double(x) - h.plot.x);
}

}  // namespace

// The result lies in -1 to 1: 50 pixels give 0.5, and a page gives a full step. NaN is passed on,
// so that the zoom functions can drop the event with their isfinite test.
double wheel_step(double d, uint8_t unit) {
  if (unit == 1) return std::clamp(d / 100, -1.0, 1.0);
  if (unit == 2) return std::isnan(d) ? d : d > 0 ? 1.0 : -1.0;
  return std::clamp(d, -1.0, 1.0);
}

// Keeps to one scope of kind 3: an existing one gets the new time, otherwise one is appended, and
// when the list is full the last scope is replaced. A key without an anchor changes nothing.
uint32_t chart_set_anchored_scope(ChartNavState& s, int64_t key) {
  auto it = std::find_if(s.bar_anchors.begin(), s.bar_anchors.end(), [&](const auto& a) { return a.first == key; });
  if (it == s.bar_anchors.end()) return kResponseNothing;
  const int64_t time = it->second;
  auto sc = std::find_if(s.scopes.begin(), s.scopes.end(), [](const DeltaScope& d) { return d.kind == 3; });
  if (sc != s.scopes.end()) {
    sc->value = time;
  } else if (s.scopes.size() < kMaxDeltaScopes) {
    s.scopes.push_back({3, 0, time});
  } else {
    s.scopes.back() = {3, 0, time};
  }
  return kResponseHandled;
}

// Most presses that start a drag still answer kResponseNothing, because nothing visible has
// changed yet. A press that starts no drag leaves s.drag as it was.
PanelResponse chart_pointer_down(ChartNavState& s, const ChartHit& hit, float x, float y, uint8_t mods) {
  ChartViewAccess* v = active_view(s);
  const bool candle = s.view_kind == ChartViewKind::Candle && v;
  switch (hit.zone) {
    case ChartZone::Plot:
    case ChartZone::PlotBar:
    case ChartZone::PlotItem:
      // Empty plot has no bar key to anchor to, so Alt there falls through to an ordinary pan.
      if (candle && (mods & kPanelModAlt) && hit.zone != ChartZone::Plot)
        return tag(chart_set_anchored_scope(s, hit.key));
      if (!v) return tag(kResponseNothing);
      begin(s, DragKind::Pan, x, y);
      s.drag.offset = v->time_axis().offset;
      save_range(s.drag, v->price_axis());
      return tag(kResponseNothing);
    case ChartZone::ProfileColumn: {
      if (!candle) return tag(kResponseNothing);
      PanelResponse r = tag(kResponseTradesAtPrice);
      r.price = hit.price;
      r.instrument = s.instrument;
      r.max_trades = 1000;
      return r;
    }
    case ChartZone::PriceAxis:
      if (!v || v->price_axis().mode == kScalePercent || v->price_axis().mode == kScaleIndexed)
        return tag(kResponseNothing);
      begin(s, DragKind::PriceAxis, x, y);
      save_range(s.drag, v->price_axis());
      return tag(kResponseNothing);
    case ChartZone::TimeAxis:
      if (!v) return tag(kResponseNothing);
      begin(s, DragKind::TimeAxis, x, y);
      s.drag.spacing = v->time_axis().spacing;
      return tag(kResponseNothing);
    case ChartZone::PaneDivider:
      if (!candle) return tag(kResponseNothing);
      // Divider 0 sets the common height of the lower panes; the others shift weight between
      // panes, which needs a finished layout.
      if (hit.index == 0) {
        begin(s, DragKind::PaneHeight, x, y);
        s.drag.pane_height = s.pane_height;
        // A height the panel has no room for is drawn smaller: the drag starts from what is drawn,
        // so the line follows the pointer from the first pixel; a cancel still puts back the set height.
        s.drag.pane_drag_from = s.pane_height;
        // Set to 200 but drawn at 120, the drag starts from 120. A drawn height of 0 gives no such
        // limit and the set height is used.
        if (s.pane_height_drawn > 0) s.drag.pane_drag_from = std::min(s.pane_height, s.pane_height_drawn);
      } else if (s.panes && s.panes->laid_out()) {
        begin(s, DragKind::Split, x, y);
        s.drag.saved_byte = hit.index;
        s.drag.weights = s.panes->weights();
      }
      return tag(kResponseNothing);
    case ChartZone::PaneTitle:
      if (!candle || !s.panes || !s.panes->laid_out()) return tag(kResponseNothing);
      begin(s, DragKind::PaneTitle, x, y);
      s.drag.layout = s.panes->layout();
      s.drag.saved_byte = hit.index;
      s.panes->select(hit.index);
      return tag(kResponseHandled);
    case ChartZone::BookHeader:
      if (!candle) return tag(kResponseNothing);
      begin(s, DragKind::BookColumn, x, y);
      s.drag.saved_byte = hit.index;
      s.drag.columns = s.orderbook_columns;
      return tag(kResponseNothing);
    case ChartZone::BookRow: {
      if (hit.side != kSideBuy && hit.side != kSideSell) return tag(kResponseNothing);
      // Without one-click a press only fills the ticket price; with it, the same press answers
      // with a limit order at the row's price.
      if (!s.one_click) {
        s.ticket_price = hit.price;
        return tag(kResponseHandled);
      }
      OrderIntent in;
      in.order.quantity = chart_order_quantity(s);
      in.order.price = hit.price;
      in.order.type = IntentOrderType::Limit;
      in.order.side = hit.side;
      in.order.instrument = s.instrument;
      if (s.use_bracket && s.bracket) {
        in.kind = IntentKind::PlaceBracketOrder;
        in.bracket = s.bracket;
      }
      // The intent's kind doubles as the response code, so the values of IntentKind must stay in
      // step with the response codes.
      PanelResponse r = tag(uint32_t(in.kind));
      r.order = std::make_shared<const OrderIntent>(std::move(in));
      return r;
    }
    case ChartZone::BookBody:
      if (!s.show_orderbook) return tag(kResponseNothing);
      begin(s, DragKind::BookPlacement, x, y);
      s.drag.saved_byte = s.orderbook_placement;
      return tag(kResponseNothing);
    case ChartZone::BookEdge:
      if (!s.show_orderbook || s.orderbook_drawn_width <= 0 ||
          (s.view_kind != ChartViewKind::Candle && s.view_kind != ChartViewKind::Footprint))
        return tag(kResponseNothing);
      begin(s, DragKind::BookWidth, x, y);
      s.drag.book_width = s.orderbook_width;
      // Drawn pixels per unit of set width: 300 drawn for 200 set gives 1.5, so 30 pixels to the
      // left add 20. The lower bounds keep both this division and the one in the drag away from
      // zero.
      s.drag.book_base = std::max(s.orderbook_drawn_width / std::max(s.orderbook_width, 1.0f), 0.01f);
      return tag(kResponseNothing);
    case ChartZone::PaneBody:
    case ChartZone::LegendEntry:
    case ChartZone::LegendItem:
    case ChartZone::HeatPlot:
    case ChartZone::ProfileTitle:
    case ChartZone::ProfileHeader:
    case ChartZone::EventMark:
    case ChartZone::Nothing:
      break;
  }
  return tag(kResponseNothing);
}

uint32_t chart_pointer_drag(ChartNavState& s, float x, float y, uint8_t column_slot) {
  ChartViewAccess* v = active_view(s);
  DragRecord& d = s.drag;
  switch (d.kind) {
    case DragKind::None:
      return kResponseNothing;
    case DragKind::Pan: {
      if (!v) return kResponseNothing;
      scene::TimeAxisView& a = v->time_axis_mut();
      // At spacing 10, a drag 50 pixels to the left adds 5 to the saved offset.
      if (a.spacing > 0) a.offset = d.offset + (double(d.start_x) - x) / a.spacing;
      clamp_time_axis(a);
      // This latches: once set, the price axis follows the pointer even when it returns to the
      // starting height.
      if (std::fabs(y - d.start_y) >= kPanVerticalPx) d.vertical = true;
      const float h = v->plot_size().height;
      if (d.vertical && h > 0) {
        BarPriceScale& p = v->price_axis_mut();
        p.auto_scale = false;
        // With a range of 100 over 500 pixels, 50 pixels down raise both ends by 10, so the
        // content follows the pointer down. An inverted axis needs the opposite sign.
        double shift = (double(y) - d.start_y) * (d.hi - d.lo) / h;
        if (p.inverted) shift = -shift;
        p.lo = d.lo + shift;
        p.hi = d.hi + shift;
      }
      return kResponseHandled;
    }
    case DragKind::PriceAxis: {
      if (!v) return kResponseNothing;
      const double h = v->plot_size().height;
      // The stretch is anchored about a fifth of the height below the plot. For a height of 501
      // the anchor is at 601, and a drag from 301 up to 1 gives 300 / 600, half the range.
      const double w = 0.2 * (h - 1);
      double ratio = (w + h - d.start_y) / (w + h - y);
      // A ratio below 0.1, negative ones included, is held at 0.1 so the range cannot collapse or
      // flip; an infinite or NaN ratio keeps the saved range.
      if (!std::isfinite(ratio) || ratio < 0.1) ratio = std::isfinite(ratio) ? 0.1 : 1;
      BarPriceScale& p = v->price_axis_mut();
      p.auto_scale = false;
      const double mid = (d.lo + d.hi) / 2, half = (d.hi - d.lo) / 2;
      p.lo = mid - ratio * half;
      p.hi = mid + ratio * half;
      return kResponseHandled;
    }
    case DragKind::TimeAxis: {
      if (!v) return kResponseNothing;
      scene::TimeAxisView& a = v->time_axis_mut();
      // With a width of 1000, a drag from 600 to 200 doubles the spacing (800 / 400).
      const double ax = v->plot_size().width;
      const double spacing = d.spacing * (ax - x) / (ax - d.start_x);
      // At or past the anchor the stretch asks for no spacing, a negative one or, from a
      // press on the anchor, an endless one: the bounds hold each. Only 0 / 0 (pressed on
      // the anchor and brought back to it) names no spacing at all.
      if (!std::isnan(spacing)) a.spacing = spacing;
      clamp_time_axis(a);
      return kResponseHandled;
    }
    case DragKind::PaneHeight: {
      const double n = std::max<uint32_t>(s.lower_panes, 1);
      const double sc = std::max(s.view_scale, 0.1f);
      // Each of the n lower panes has this height, so the divider travels n times as far: with two
      // panes at scale 1, 40 pixels up add 20.
      double hgt = d.pane_drag_from + (double(d.start_y) - y) / (n * sc);
      // No taller than the panel has room for: a height it cannot draw would be saved unseen.
      if (s.pane_height_room >= 30) hgt = std::min(hgt, double(s.pane_height_room));
      s.pane_height = std::isfinite(hgt) ? float(std::clamp(hgt, 30.0, 400.0)) : 90.0f;
      return kResponseHandled;
    }
    case DragKind::Split:
      if (s.panes) s.panes->split_apply(d.saved_byte, y - d.start_y, d.weights);
      return kResponseHandled;
    case DragKind::PaneTitle: {
      if (!s.panes) return kResponseNothing;
      // Every move reorders a fresh copy of the layout saved at the press, so dragging back to the
      // first slot restores the old order.
      PaneLayout l = d.layout;
      const size_t from = std::min<size_t>(d.saved_byte, 3);
      const size_t to = std::min<size_t>(s.panes->slot_at(y), 3);
      if (from != to) {
        const uint8_t pane = l.pane[from];
        const float weight = l.weight[from];
        // Moving slot 0 to slot 2 turns A B C D into B C A D, each weight travelling with its
        // pane.
        if (from < to) {
          std::move(l.pane.begin() + from + 1, l.pane.begin() + to + 1, l.pane.begin() + from);
          std::move(l.weight.begin() + from + 1, l.weight.begin() + to + 1, l.weight.begin() + from);
        } else {
          // The ranges overlap and shift towards the end, so they must be moved from the back or
          // entries would be overwritten before they are moved.
          std::move_backward(l.pane.begin() + to, l.pane.begin() + from, l.pane.begin() + from + 1);
          std::move_backward(l.weight.begin() + to, l.weight.begin() + from, l.weight.begin() + from + 1);
        }
        l.pane[to] = pane;
        l.weight[to] = weight;
      }
      s.panes->layout_apply(l);
      return kResponseHandled;
    }
    case DragKind::BookWidth: {
      const double wdt = d.book_width + (double(d.start_x) - x) / d.book_base;
      if (std::isfinite(wdt)) s.orderbook_width = float(std::clamp(wdt, 60.0, 2000.0));
      return kResponseHandled;
    }
    case DragKind::BookColumn: {
      std::array<uint8_t, 8> order = d.columns;
      auto it = std::find(order.begin(), order.end(), d.saved_byte);
      if (it != order.end()) {
        const size_t from = size_t(it - order.begin()), to = std::min<size_t>(column_slot, 7);
        const uint8_t col = order[from];
        // At most one of these two loops runs, closing the gap the column left on its way to the
        // target slot.
        for (size_t i = from; i < to; ++i) order[i] = order[i + 1];
        for (size_t i = from; i > to; --i) order[i] = order[i - 1];
        order[to] = col;
      }
      s.orderbook_columns = order;
      ++s.changes;
      return kResponseHandled;
    }
    case DragKind::BookPlacement: {
      const double step = kPlacementStepPx * std::max(s.view_scale, 0.1f);
      const double k = (double(x) - d.start_x) / step;
      if (!(std::fabs(k) >= 1)) return kResponseHandled;
      // The first change comes at one step and the next four steps later: at scale 1, 40 pixels
      // move by one place and 200 by two.
      const int change = (k > 0 ? 1 : -1) * (1 + int(std::floor((std::fabs(k) - 1) / 4)));
      // Ranked left to right: before the columns, left of the scale, at the right edge.
      const int rank = std::clamp(2 - int(d.saved_byte) + change, 0, 2);
      // Ranks run opposite to the stored values: from placement 1, one place to the right gives
      // rank 2, stored as 0.
      s.orderbook_placement = uint8_t(2 - rank);
      return kResponseHandled;
    }
  }
  return kResponseNothing;
}

uint32_t chart_double_click(ChartNavState& s, const ChartHit& hit) {
  ChartViewAccess* v = active_view(s);
  if (!v) return kResponseNothing;
  switch (hit.zone) {
    case ChartZone::PaneDivider:
      if (s.view_kind != ChartViewKind::Candle) return kResponseNothing;
      s.pane_height = 90;
      if (s.panes) {
        PaneLayout l = s.panes->layout();
        // Evens out the pane weights but keeps the order of the panes.
        l.weight.fill(1);
        s.panes->layout_apply(l);
      }
      return kResponseHandled;
    case ChartZone::TimeAxis:
      chart_reset_time_axis(s, *v);
      return kResponseHandled;
    case ChartZone::PriceAxis:
      v->price_axis_mut().auto_scale = true;
      return kResponseHandled;
    default:
      return kResponseNothing;
  }
}

void chart_zoom_time(ChartNavState& s, bool anchored, float x, uint8_t unit, double dy) {
  ChartViewAccess* v = active_view(s);
  if (!v) return;
  const double z = wheel_step(dy, unit);
  if (!std::isfinite(z)) return;
  scene::TimeAxisView& a = v->time_axis_mut();
  const auto bounded = [&](double sp) {
    // std::clamp is undefined when the lower bound exceeds the upper, so crossed bounds leave the
    // spacing unbounded.
    return a.min_spacing <= a.max_spacing ? std::clamp(sp, a.min_spacing, a.max_spacing) : sp;
  };
  if (s.nav.smooth_zoom && unit != 1) {
    const uint8_t mode = anchored ? 1 : 0;
    // Further steps of the same gesture build on the target, not on the spacing reached so far:
    // from 10, two full steps aim at 11 and then 12.1. An anchored zoom starts afresh when the
    // pointer's x changes.
    const bool same = s.zoom.state == mode && (mode == 0 || s.zoom.anchor_x == x);
    const double base = same ? s.zoom.target : a.spacing;
    s.zoom = {mode, x, bounded(base * (1 + z / 10)), std::nullopt};
    return;
  }
  if (anchored) {
    scene::time_axis_zoom_at(a, x, z);
  } else {
    a.spacing = bounded(a.spacing * (1 + z / 10));
    clamp_time_axis(a);
  }
}

uint32_t chart_wheel(ChartNavState& s, const ChartHit& hit, float x, float dx, float dy, uint8_t unit, uint8_t mods) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return kResponseNothing;
  ChartViewAccess* v = active_view(s);
  if (!v) return kResponseNothing;
  // Any finite wheel event on an active view stops the glide, even one that then does nothing.
  s.glide = false;
  if (hit.zone == ChartZone::PriceAxis && dy != 0) {
    BarPriceScale& p = v->price_axis_mut();
    p.auto_scale = false;
    // A full step up shrinks the range to 0.9 of its size and a step down grows it to 1.1, around
    // the middle price.
    const double f = 1 - wheel_step(dy, unit) / 10;
    const double mid = (p.lo + p.hi) / 2, half = (p.hi - p.lo) / 2;
    p.lo = mid - half * f;
    p.hi = mid + half * f;
    return kResponseHandled;
  }
  if (hit.zone == ChartZone::TimeAxis && dy != 0) {
    chart_zoom_time(s, false, x, unit, dy);
    return kResponseHandled;
  }
  scene::TimeAxisView& a = v->time_axis_mut();
  // The time axis's own pan (0.8 x the amount in pixels / spacing, then its bounds).
  const auto scroll = [&](double d) {
    if (a.spacing > 0)
      scene::time_axis_pan_px(a, scroll_amount(d, unit));
    else
      clamp_time_axis(a);
  };
  // Sideways movement wins: a slanted gesture pans and its vertical part is dropped.
  if (dx != 0) {
    scroll(dx);
    return kResponseHandled;
  }
  if (dy != 0) {
    if (mods & kPanelModShift)
      scroll(dy);
    else
      chart_zoom_time(s, (mods & kPanelModCtrl) != 0, x, unit, dy);
    return kResponseHandled;
  }
  return kResponseNothing;
}

// The zones are tested in order, price axis first, then the volume strip, which acts as the time
// axis, then the plot. A plot no wider than 1 hits nothing.
ChartHit heat_hit_test(const HeatViewNav& h, float x, float y) {
  ChartHit hit;
  if (h.plot.w <= 1) return hit;
  const bool in_height = y >= h.plot.y && y <= h.plot.y + h.plot.h;
  if (x >= h.axis_x && in_height) {
    hit.zone = ChartZone::PriceAxis;
  } else if (x < h.axis_x && y >= h.volume_top && y <= h.volume_bottom && h.volume_bottom > h.volume_top) {
    hit.zone = ChartZone::TimeAxis;
  } else if (x >= h.plot.x && x <= h.plot.x + h.plot.w && in_height) {
    hit.zone = ChartZone::HeatPlot;
    const double p = scene::price_scale_value_at_y(h.price, y);
    const int64_t row = std::max<int64_t>(h.row_ticks, 1);
    // Snaps to the nearest row: with rows of 5 ticks, 1012.6 becomes row 203 and so 1015.
    hit.price = std::isfinite(p) ? int64_t(std::llround(p / double(row))) * row : 0;
    hit.time = round_ns(double(h.right_edge_ns) - heat_px_to_edge(h, x) * h.ns_per_px);
  }
  return hit;
}

void heat_drag_time(HeatViewNav& h, int64_t saved_right, float saved_x, float x) {
  h.right_edge_ns = round_ns(double(saved_right) - (double(x) - saved_x) * h.ns_per_px);
  // Dragging right shows older data, so following stops; dragging left leaves the flag alone.
  if (x > saved_x) h.follow_live = false;
  heat_clamp_right(h);
}

void heat_zoom_time(HeatViewNav& h, bool smooth, bool anchored, float x, uint8_t unit, double dy) {
  const double z = wheel_step(dy, unit);
  if (!std::isfinite(z)) return;
  const auto bounded = [&](double v) {
    return h.min_ns_per_px <= h.max_ns_per_px ? std::clamp(v, h.min_ns_per_px, h.max_ns_per_px) : v;
  };
  if (smooth && unit != 1) {
    const uint8_t mode = anchored ? 1 : 0;
    const bool same = h.zoom.state == mode && (mode == 0 || h.zoom.anchor_x == x);
    const double base = same ? h.zoom.target : h.ns_per_px;
    // Divides where the bar chart multiplies, because zooming in means fewer nanoseconds per
    // pixel: a full step takes 1100 to 1000.
    h.zoom = {mode, x, bounded(base / (1 + z / 10)), std::nullopt};
    return;
  }
  const double next = bounded(h.ns_per_px / (1 + z / 10));
  if (anchored) {
    // The time under the pointer stays where it is.
    const double px = heat_px_to_edge(h, x);
    const double t = double(h.right_edge_ns) - px * h.ns_per_px;
    // With the edge at 1,000,000, a pointer 100 pixels from it and 1000 ns per pixel going to 500,
    // the time 900,000 stays put and the edge becomes 950,000.
    h.right_edge_ns = round_ns(t + px * next);
    if (h.right_edge_ns < h.data_now_ns) h.follow_live = false;
  }
  h.ns_per_px = next;
  // Must follow the new scale, since the room past the data is computed from ns_per_px.
  heat_clamp_right(h);
}

// A positive d scrolls back in time. The answer is how far the edge lies behind the newest data,
// negative when it is ahead.
int64_t heat_scroll_time(HeatViewNav& h, double d) {
  h.right_edge_ns = round_ns(double(h.right_edge_ns) - d * h.ns_per_px);
  if (d > 0) h.follow_live = false;
  heat_clamp_right(h);
  const double behind = double(h.data_now_ns) - double(h.right_edge_ns);
  // Coming within 8 pixels of the newest data resumes following, even when this scroll went
  // backwards.
  if (behind <= 8 * h.ns_per_px) h.follow_live = true;
  int64_t r;
  if (__builtin_sub_overflow(h.data_now_ns, h.right_edge_ns, &r)) r = std::numeric_limits<int64_t>::max();
  return r;
}

}  // namespace qx::sdk
