/*
 * Turns a command id into a change of the shared `ChartNavState` or into an order carried back in
 * the response. `chart_run_command` is the entry: it first tries to cancel whatever is in
 * progress, then offers the id to the ticket, trade, scale, reset, plus-button, switch and drawing
 * handlers in turn, and the first that claims it answers. A -1 from a helper means the id was not
 * claimed and the search goes on. The axis functions keep the right offset within bounds that
 * leave bars in the plot, and both commands and cancelled drags rely on them.
 */
#include "sdk/panels/chart/cmd_chart.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "scene/candle/candle_chart.hpp"

namespace qx::sdk {
namespace {

// The position in this list is what `tool_index` returns, so "chart.draw_rect" gives 5. Reordering
// the names changes those numbers.
constexpr std::string_view kToolNames[] = {"trend",   "hline", "vline", "ray",   "extended", "rect",   "fib",
                                           "measure", "text",  "hray",  "arrow", "channel",  "fibext", "position"};
// Drawing commands other than the tools; everything else is not the drawings'.
constexpr std::string_view kDrawIds[] = {
    "chart.draw_undo",   "chart.draw_redo",   "chart.draw_hide",   "chart.draw_lock", "chart.draw_magnet",
    "chart.draw_cursor", "chart.draw_cancel", "chart.draw_delete", "chart.draw_demo", "chart.draw_demo2"};

PanelResponse reply(uint32_t tag) {
  return response_of(tag);
}

PanelResponse order_reply(OrderIntent intent) {
  PanelResponse r;
  // Read before the next line moves the intent away. The tag repeats the intent's kind, so a
  // caller can tell the order type without opening the order.
  r.tag = uint32_t(intent.kind);
  r.order = std::make_shared<const OrderIntent>(std::move(intent));
  return r;
}

// The presence of a bracket picks the intent kind; the request itself is the same either way.
PanelResponse place(const OrderRequest& req, const std::optional<Bracket>& bracket) {
  OrderIntent in;
  in.kind = bracket ? IntentKind::PlaceBracketOrder : IntentKind::PlaceOrder;
  in.order = req;
  in.bracket = bracket;
  return order_reply(std::move(in));
}

std::optional<uint8_t> tool_index(std::string_view id) {
  constexpr std::string_view prefix = "chart.draw_";
  // The prefix is 11 characters long, so a shorter id is turned away before the comparison. An id
  // that is just the prefix leaves an empty rest, which matches no tool name.
  if (id.size() < 11 || id.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view rest = id.substr(prefix.size());
  for (size_t i = 0; i < std::size(kToolNames); ++i)
    if (rest == kToolNames[i]) return uint8_t(i);
  return std::nullopt;
}

// Restores what the gesture in progress saved; whether one was under way.
bool restore_drag(ChartNavState& s) {
  // Works from a copy because the live record is cleared first: a second cancel then finds no drag
  // and returns false.
  const DragRecord d = s.drag;
  s.drag.kind = DragKind::None;
  if (d.kind == DragKind::None) return false;
  ChartViewAccess* v = active_view(s);
  switch (d.kind) {
    case DragKind::Pan:
      if (v) {
        v->time_axis_mut().offset = d.offset;
        // The bars or the plot width may have changed since the drag began, so the saved offset is
        // fitted to the bounds that hold now.
        clamp_time_axis(v->time_axis_mut());
        v->price_axis_mut().lo = d.lo;
        v->price_axis_mut().hi = d.hi;
        v->price_axis_mut().auto_scale = d.auto_scale;
      }
      break;
    case DragKind::PriceAxis:
      if (v) {
        v->price_axis_mut().lo = d.lo;
        v->price_axis_mut().hi = d.hi;
        v->price_axis_mut().auto_scale = d.auto_scale;
      }
      break;
    case DragKind::TimeAxis:
      if (v) {
        v->time_axis_mut().spacing = d.spacing;
        // Only the spacing is put back. The bounds of the offset depend on the spacing, so the
        // current offset is fitted to them again.
        clamp_time_axis(v->time_axis_mut());
      }
      break;
    case DragKind::PaneHeight:
      // A height that is not finite cannot be clamped usefully, so it falls back to 90, the same
      // height a new state starts with.
      s.pane_height = std::isfinite(d.pane_height) ? std::clamp(d.pane_height, 30.0f, 400.0f) : 90.0f;
      break;
    case DragKind::Split:
      // A move of 0 px starting from the saved weights puts those weights back; the saved byte is
      // the split's index here.
      if (s.panes) s.panes->split_apply(d.saved_byte, 0, d.weights);
      break;
    case DragKind::PaneTitle:
      if (s.panes) {
        if (s.panes->layout() != d.layout) s.panes->layout_apply(d.layout);
        // The selection is cleared rather than restored, whether or not the layout had to be put
        // back.
        s.panes->select(std::nullopt);
      }
      break;
    case DragKind::BookWidth:
      s.orderbook_width = d.book_width;
      break;
    case DragKind::BookColumn:
      s.orderbook_columns = d.columns;
      break;
    case DragKind::BookPlacement:
      // For this kind of drag the saved byte is the placement, not a pane or split index.
      s.orderbook_placement = d.saved_byte;
      break;
    case DragKind::None:
      break;
  }
  return true;
}

PanelResponse scale_command(ChartNavState& s, std::string_view id) {
  // Scale modes are changed on the candle view alone; with another view showing, or no candle view
  // set, the command does nothing.
  ChartViewAccess* v = s.view_kind == ChartViewKind::Candle ? s.views[0] : nullptr;
  if (!v) return reply(kResponseNothing);
  BarPriceScale& p = v->price_axis_mut();
  // The bounds are logs only while the mode is log and scaling is manual, and this turns them back
  // into prices. It reads the mode, so it has to run before the mode is changed; otherwise a bound
  // of 4.6 would be taken for a price instead of about 100.
  const auto leave_log = [&] {
    if (p.mode == kScaleLog && !p.auto_scale) {
      p.lo = std::exp(p.lo);
      p.hi = std::exp(p.hi);
    }
  };
  if (id == "chart.scale_auto") {
    p.auto_scale = true;
  } else if (id == "chart.scale_log") {
    // Under automatic scaling the bounds are not held as logs, so switching log on or off changes
    // the mode and leaves them alone.
    if (p.auto_scale) {
      p.mode = p.mode == kScaleLog ? kScaleNormal : kScaleLog;
    } else if (p.mode == kScaleLog) {
      leave_log();
      p.mode = kScaleNormal;
    } else if (0 < p.lo && p.lo < p.hi) {
      // The same visible range is kept in log form: 100 to 200 becomes about 4.605 to 5.298.
      p.lo = std::log(p.lo);
      p.hi = std::log(p.hi);
      p.mode = kScaleLog;
    } else {
      // A manual range that is not strictly positive and increasing has no logarithm.
      p.auto_scale = true;
      p.mode = kScaleLog;
    }
  } else if (id == "chart.scale_normal") {
    leave_log();
    p.mode = kScaleNormal;
  } else if (id == "chart.scale_percent" || id == "chart.scale_indexed") {
    const uint8_t m = id == "chart.scale_percent" ? kScalePercent : kScaleIndexed;
    leave_log();
    // Choosing the mode that is already on goes back to normal, so these two commands act as
    // toggles.
    p.mode = p.mode == m ? kScaleNormal : m;
  } else if (id == "chart.scale_invert") {
    p.inverted = !p.inverted;
  } else {
    return reply(kResponseNothing);
  }
  return reply(kResponseHandled);
}

PanelResponse reset_view(ChartNavState& s) {
  ChartViewAccess* v = active_view(s);
  if (!v) return reply(kResponseNothing);
  // Motions still running would carry the view away from the reset position, so they are stopped
  // before the axis is set.
  s.scroll_to_now.active = false;
  s.glide = false;
  chart_reset_time_axis(s, *v);
  BarPriceScale& p = v->price_axis_mut();
  p.auto_scale = true;
  // These are the starting values of `BarPriceScale`, so the range memory begins again as in a new
  // view.
  p.memo_a = p.memo_b = 0;
  p.memo_count = 1;
  return reply(kResponseHandled);
}

PanelResponse plus_limit(ChartNavState& s, uint8_t side) {
  const bool pending = s.plus_pending;
  // One press of the plus button serves one command: the flag is dropped here, and a second limit
  // command without a new press gets -1 and places nothing.
  s.plus_pending = false;
  if (!pending) return reply(uint32_t(-1));
  // The nearest whole price, saturating (0 for a price that is not a number);
  // order management refuses a limit below one tick with its own reason.
  const double v = s.plus_price;
  // Stays 0 for NaN, which fails every comparison below. The two range tests come before
  // `std::llround` because its result is unspecified for values that do not fit; within range,
  // 101.5 becomes 102.
  int64_t price = 0;
  if (v >= 9.223372036854775807e18)
    price = std::numeric_limits<int64_t>::max();
  else if (v < -9.223372036854775807e18)
    price = std::numeric_limits<int64_t>::min();
  else if (v == v)
    price = std::llround(v);
  OrderRequest req;
  req.quantity = chart_app_quantity(s);  // the chart's own order quantity is not used here
  req.price = price;
  req.type = IntentOrderType::Limit;
  req.side = side;
  req.instrument = s.instrument;
  return place(req, std::nullopt);
}

PanelResponse switches(ChartNavState& s, std::string_view id) {
  NavState& n = s.nav;
  if (id == "chart.crosshair_normal")
    n.crosshair = CrosshairMode::Normal;
  else if (id == "chart.crosshair_magnet")
    n.crosshair = CrosshairMode::Magnet;
  else if (id == "chart.crosshair_off")
    n.crosshair = CrosshairMode::Off;
  else if (id == "chart.crosshair_next")
    n.crosshair = n.crosshair == CrosshairMode::Normal   ? CrosshairMode::Magnet
                  : n.crosshair == CrosshairMode::Magnet ? CrosshairMode::Off
                                                         : CrosshairMode::Normal;
  else if (id == "chart.legend_toggle")
    n.legend = !n.legend;
  else if (id == "chart.kinetic_toggle") {
    // The old value tells whether this toggle has just switched the fling off; in that case the
    // heat view's running glide ends too.
    const bool was = n.kinetic;
    n.kinetic = !n.kinetic;
    s.glide = false;
    // The heat view works from its own copies, so both switches are copied on either toggle and
    // the two sets stay equal afterwards.
    s.heat.smooth_zoom = n.smooth_zoom;
    s.heat.kinetic = n.kinetic;
    if (!n.smooth_zoom) s.heat.zoom_state = kAnimIdle;
    if (was) s.heat.glide = false;
  } else if (id == "chart.smooth_zoom_toggle") {
    const bool was = n.smooth_zoom;
    n.smooth_zoom = !n.smooth_zoom;
    s.zoom.state = kAnimIdle;
    s.heat.smooth_zoom = n.smooth_zoom;
    s.heat.kinetic = n.kinetic;
    if (was) s.heat.zoom_state = kAnimIdle;
    if (!n.kinetic) s.heat.glide = false;
  } else
    return reply(uint32_t(-1));
  return reply(kResponseHandled);
}

}  // namespace

PanelResponse response_of(uint32_t tag) {
  PanelResponse r;
  r.tag = tag;
  return r;
}

int64_t chart_app_quantity(const ChartNavState& s) {
  // An application size of 0 or less becomes 1, so this never returns a quantity that is not
  // positive.
  return std::max<int64_t>(s.app_order_size, 1);
}

int64_t chart_order_quantity(const ChartNavState& s) {
  return s.order_qty > 0 ? s.order_qty : chart_app_quantity(s);
}

ChartViewAccess* active_view(ChartNavState& s) {
  const uint8_t k = uint8_t(s.view_kind);
  // There are three slots but four view kinds. `RestingOrders` has the value 3 and gets null, as
  // does a view that was not set, so callers must test the result.
  return k < 3 ? s.views[k] : nullptr;
}

void chart_reset_time_axis(ChartNavState& s, ChartViewAccess& v) {
  double spacing = 6, offset = 3;
  if (s.view_kind == ChartViewKind::Footprint) spacing = 150, offset = 4;
  if (s.view_kind == ChartViewKind::Tpo) spacing = s.tpo_default_spacing, offset = 0.15;
  double pct = s.right_margin_pct;
  // The margin and the right-hand block are not added together; the larger share wins. With a
  // margin of 5 and a block of 20, 20 percent stays free.
  if (s.view_kind == ChartViewKind::Candle && s.right_block)
    pct = std::max(pct, s.right_block_width_on ? double(s.right_block_pct) : 0.0);
  scene::TimeAxisView& a = v.time_axis_mut();
  // Turns the percentage of the width into bars: a 600 px plot at 6 px per bar with a 10 percent
  // margin adds 10, giving an offset of 13.
  if (a.width > 0 && spacing > 0) offset += a.width * pct / 100 / spacing;
  // `std::clamp` is undefined when the lower bound exceeds the upper one, so a reversed range
  // leaves the spacing as it is.
  a.spacing = a.min_spacing <= a.max_spacing ? std::clamp(spacing, a.min_spacing, a.max_spacing) : spacing;
  const int64_t count = scene::time_axis_bar_count(a);
  // Without bars there is nothing to keep in view, and the axis keeps its old offset.
  if (count > 0 && a.spacing > 0) {
    const double m = double(std::min<int64_t>(count, 2));
    a.offset = std::max(m - double(count), std::min(offset, a.width / a.spacing - m));
  }
}

bool chart_scroll_to_time(scene::TimeAxisView& a, const std::vector<scene::CandleBar>& bars, int64_t t) {
  // Written as a negation so that a NaN spacing is refused along with zero and negative ones.
  if (bars.empty() || !(a.spacing > 0)) return false;
  const int64_t first = bars.front().open_ns, last = bars.back().open_ns;
  const int64_t n = int64_t(bars.size());
  const int64_t spacing = n > 1 ? (last - first) / (n - 1) : 0;
  // Bars opening at 0, 60 and 120 have an average spacing of 60 and a tolerance of 120, so times
  // from 0 to 240 are accepted. The halved limit is tested first because doubling a large spacing
  // would overflow.
  const int64_t tolerance = std::max<int64_t>(2, spacing > INT64_MAX / 2 ? INT64_MAX : 2 * spacing);
  if (t < first || t > (last > INT64_MAX - tolerance ? INT64_MAX : last + tolerance)) return false;
  auto it =
      std::upper_bound(bars.begin(), bars.end(), t, [](int64_t x, const scene::CandleBar& b) { return x < b.open_ns; });
  // The search found the first bar opening after `t`, so the one before it is wanted. It exists
  // because `t` is not earlier than the first open.
  const int64_t index = int64_t(std::prev(it)->index);
  // The offset is counted in bars from the newest one. With a 600 px plot, 6 px bars, newest index
  // 99 and target 49, it is 50 + 49 - 0.5 - 99 = -0.5.
  a.offset = a.width / (2 * a.spacing) + double(index) - 0.5 - double(a.last);
  if (a.min_spacing <= a.max_spacing) a.spacing = std::clamp(a.spacing, a.min_spacing, a.max_spacing);
  if (a.last >= a.first) {
    const double k = double(std::min<int64_t>(a.last - a.first + 1, 2));
    const double lower = double(a.first - a.last - 1) + k;
    // Raised to the lower bound for a very narrow plot, since `std::clamp` needs its bounds in
    // order.
    const double upper = std::max(a.width / a.spacing - k, lower);
    a.offset = std::clamp(a.offset, lower, upper);
  }
  return true;
}

void clamp_time_axis(scene::TimeAxisView& a) {
  if (a.min_spacing <= a.max_spacing) a.spacing = std::clamp(a.spacing, a.min_spacing, a.max_spacing);
  const int64_t count = scene::time_axis_bar_count(a);
  if (count <= 0 || !(a.spacing > 0)) return;
  // With 100 bars, 600 px and 6 px per bar, m is 2 and the offset may run from -98 to 98, so two
  // bars stay visible at either end.
  const double m = double(std::min<int64_t>(count, 2));
  // A plot narrower than the bars that must stay in view crosses the bounds;
  // the lower one wins then.
  a.offset = std::max(m - double(count), std::min(a.offset, a.width / a.spacing - m));
}

std::string key_chord_text(uint8_t mods, std::string_view key) {
  std::string out;
  if (mods & kPanelModCtrl) out += "Ctrl+";
  if (mods & kPanelModAlt) out += "Alt+";
  if (mods & kPanelModShift) out += "Shift+";
  if (mods & kPanelModCommand) out += "Meta+";
  out += key.substr(0, std::min<size_t>(key.size(), 12));
  return out;
}

std::optional<OrderRequest> ticket_command_order(std::string_view id, const TicketQuotes& q) {
  // The ids in the table run from 14 to 18 characters, so the length rules out most others early;
  // a longer or shorter new id needs these limits changed.
  if (id.size() < 14 || id.size() > 18 || q.quantity <= 0) return std::nullopt;
  struct Row {
    std::string_view id;
    int quote;  // 0 bid, 1 ask, 2 ticket price, 3 none (market)
    bool buy;
  };
  constexpr Row rows[] = {{"ticket.buy_bid", 0, true},    {"ticket.buy_ask", 1, true},
                          {"ticket.sell_bid", 0, false},  {"ticket.sell_ask", 1, false},
                          {"ticket.buy_limit", 2, true},  {"ticket.sell_limit", 2, false},
                          {"ticket.buy_market", 3, true}, {"ticket.sell_market", 3, false}};
  for (const Row& r : rows) {
    if (id != r.id) continue;
    OrderRequest req;
    req.quantity = q.quantity;
    req.instrument = q.instrument;
    req.side = r.buy ? kSideBuy : kSideSell;
    if (r.quote == 3) {
      req.type = IntentOrderType::Market;
      req.price = 0;
      return req;
    }
    const std::optional<int64_t>& price = r.quote == 0 ? q.bid : r.quote == 1 ? q.ask : q.ticket_price;
    // A missing quote gives no order at all rather than one at price 0. With a bid of 100,
    // "ticket.sell_bid" becomes a limit sell at 100.
    if (!price) return std::nullopt;
    req.type = IntentOrderType::Limit;
    req.price = *price;
    return req;
  }
  return std::nullopt;
}

int chart_draw_command(ChartNavState& s, std::string_view id) {
  // Without a drawing state no id counts as a drawing command, and the caller goes on looking.
  if (!s.draw) return -1;
  DrawState& d = *s.draw;
  if (tool_index(id)) return drawstate_command(d, id) ? kResponseHandled : kResponseNothing;
  if (id == "chart.draw_remove_all") return drawstate_command(d, id) ? kResponseHandled : kResponseNothing;
  // Cleared before the list is searched, so an unrelated id such as "chart.fit" clears it as well.
  // "chart.draw_remove_all" returns above this line because it needs the flag as it was left.
  d.remove_all_armed = false;
  if (std::find(std::begin(kDrawIds), std::end(kDrawIds), id) == std::end(kDrawIds)) return -1;
  return drawstate_command(d, id) ? kResponseHandled : kResponseNothing;
}

std::vector<DeltaScope> delta_scopes_of(const std::vector<ProfileSpec>& profiles) {
  std::vector<DeltaScope> out;
  for (const ProfileSpec& p : profiles) {
    // These two kinds carry a number of sessions in their parameter; for the others it goes into
    // `value`. A composite with parameter 5 becomes sessions 5, value 0.
    const bool counted = p.kind == kProfileComposite || p.kind == kProfilePerSession;
    out.push_back({p.kind, counted ? static_cast<uint16_t>(p.param) : uint16_t{0}, counted ? 0 : p.param});
  }
  return out;
}

std::vector<ProfileSpec> profiles_of(const std::vector<DeltaScope>& scopes) {
  std::vector<ProfileSpec> out;
  for (const DeltaScope& d : scopes) {
    const bool counted = d.kind == kProfileComposite || d.kind == kProfilePerSession;
    const bool valued = d.kind == kProfileAnchored || d.kind == kProfileRolling;
    // Kinds with no parameter get 0 whatever the scope holds, which drops the session count that
    // "chart.scope_next" sets on every kind.
    out.push_back({d.kind, counted ? int64_t{d.sessions} : valued ? d.value : 0});
  }
  return out;
}

PanelResponse chart_run_command(ChartNavState& s, std::string_view id) {
  ++s.changes;
  if (id == "chart.draw_cancel") {
    bool cancelled = false;
    // One cancel ends just one of these three, in this order; a glide running beneath a
    // measurement needs a second cancel.
    if (s.measure != kAnimIdle) {
      s.measure = kAnimIdle;
      cancelled = true;
    } else if (s.glide) {
      s.glide = false;
      cancelled = true;
    } else if (s.zoom.state != kAnimIdle) {
      s.zoom.state = kAnimIdle;
      cancelled = true;
    }
    s.velocity = {};
    s.velocity.last_call = -std::numeric_limits<double>::infinity();
    // The `|=` does not short-circuit, so an order drag and a gesture are both ended even if
    // something was already cancelled.
    cancelled |= std::exchange(s.order_drag, false);
    cancelled |= restore_drag(s);
    if (cancelled) {
      // The drawings hear of the cancel too, but their answer is not used. If nothing was
      // cancelled above, the id travels on and their answer becomes the response.
      chart_draw_command(s, id);
      return reply(kResponseHandled);
    }
  }
  if (id.size() >= 7 && id.substr(0, 7) == "ticket.") {
    TicketQuotes q;
    q.bid = s.best_bid;
    q.ask = s.best_ask;
    q.ticket_price = s.ticket_price;
    if (s.use_bracket && s.bracket) q.bracket = s.bracket;
    q.quantity = chart_order_quantity(s);
    q.instrument = s.instrument;
    const std::optional<OrderRequest> req = ticket_command_order(id, q);
    // Every id with this prefix ends in this block, so an unknown ticket command is not offered to
    // later handlers.
    if (!req) return reply(kResponseNothing);
    return place(*req, q.bracket);
  }
  // These ids count only while the on-chart book is shown; otherwise they fall through to the end
  // and get the "nothing" answer.
  if (s.show_orderbook && (id == "trade.cancel_all" || id == "trade.flatten")) {
    OrderIntent in;
    in.kind = id == "trade.cancel_all" ? IntentKind::CancelAll : IntentKind::ClosePosition;
    in.instrument = s.instrument;
    return order_reply(std::move(in));
  }
  if (id.substr(0, std::min<size_t>(id.size(), 12)) == "chart.scale_") return scale_command(s, id);
  if (id == "chart.reset_view") return reset_view(s);
  if (id == "chart.plus_hline" && s.plus_pending && s.draw) {
    s.plus_pending = false;
    std::optional<double> price = s.plus_price;
    return reply(drawstate_command(*s.draw, id, &price, s.last_bar_time) ? kResponseHandled : kResponseNothing);
  }
  if (id == "chart.plus_buy_limit" || id == "chart.plus_sell_limit") {
    PanelResponse r = plus_limit(s, id == "chart.plus_buy_limit" ? kSideBuy : kSideSell);
    if (r.tag != uint32_t(-1)) return r;
  }
  if (id.starts_with("chart.crosshair_") || id == "chart.legend_toggle" || id == "chart.kinetic_toggle" ||
      id == "chart.smooth_zoom_toggle") {
    PanelResponse r = switches(s, id);
    // An unknown id with the crosshair prefix comes back as -1 and continues to the drawing
    // commands.
    if (r.tag != uint32_t(-1)) return r;
  }
  const int drawn = chart_draw_command(s, id);
  if (drawn != -1) return reply(uint32_t(drawn));
  const bool candle = s.view_kind == ChartViewKind::Candle;
  if (id == "chart.fit" && candle) {
    s.price_band.reset();
    return reply(kResponseHandled);
  }
  if (id == "chart.scope_next" && candle && !s.scopes.empty()) {
    DeltaScope& last = s.scopes.back();
    // Steps the last scope through current bar, session, visible and composite, then round again;
    // any other kind starts over at 0.
    last.kind = last.kind == 0 ? 1 : last.kind == 1 ? 2 : last.kind == 2 ? 4 : 0;
    last.sessions = 5;
    return reply(kResponseHandled);
  }
  if (id == "chart.scroll_to_now") {
    ChartViewAccess* v = active_view(s);
    if (!v) return reply(kResponseNothing);
    // The ease starts from the present offset. Its start time stays empty because no time is at
    // hand here.
    s.scroll_to_now = {true, v->time_axis().offset, std::nullopt};
    return reply(kResponseHandled);
  }
  // "chart.scroll_to_time:<ns>": a moment shown in the middle of the chart (a trade clicked elsewhere).
  if (id.starts_with("chart.scroll_to_time:")) {
    // 21 is the length of the prefix with its colon, so the rest is the number alone.
    const std::string_view arg = id.substr(21);
    int64_t t = 0;
    const auto r = std::from_chars(arg.data(), arg.data() + arg.size(), t);
    ChartViewAccess* v = active_view(s);
    // The whole argument has to be a number: "12x" and an empty text are refused. The null tests
    // stand before the scroll call, which dereferences both pointers.
    if (r.ec != std::errc() || r.ptr != arg.data() + arg.size() || !v || !s.candle_bars ||
        !chart_scroll_to_time(v->time_axis_mut(), *s.candle_bars, t))
      return reply(kResponseNothing);
    // Nothing in motion takes the chart away from there.
    s.scroll_to_now.active = false;
    s.glide = false;
    s.velocity = {};
    s.velocity.last_call = -std::numeric_limits<double>::infinity();
    return reply(kResponseHandled);
  }
  if (id == "chart.toggle_orderbook" && (candle || s.view_kind == ChartViewKind::Footprint)) {
    s.show_orderbook = !s.show_orderbook;
    return reply(kResponseHandled);
  }
  return reply(kResponseNothing);
}

}  // namespace qx::sdk
