/*
 * Turns the state of the trade overlay into lines, connectors, menu chips and a hint, and writes
 * them into the chart's scene when something they depend on has changed. trade_overlay_draw leads
 * each frame: it refreshes the overlay, compares it with the copy kept in TradeOverlayDraw, builds
 * the items and passes them to the scene writer. The refresh has to come first, because the
 * comparison and the items read the pane and instrument it stores. The copy is taken after the
 * write, so that it records the scene version the write left behind.
 */
#include "sdk/panels/chart/trade_scene.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "scene/flow/keys.hpp"
#include "sdk/panels/chart/detail_util.hpp"

namespace qx::sdk {
namespace {

using detail::abs_sat;

using detail::join;
using scene::Rgba;

constexpr int64_t kPendingOverdueMs = 6000;
constexpr int64_t kPendingUnknownOverdueMs = 24000;

// The style's roles for the overlay. The stop colour is the second down colour,
// the target colour the up colour kept apart from the candle colours.
Rgba stop_color(const scene::ChartStyle& s) {
  return s.body_down;
}
Rgba target_color(const scene::ChartStyle& s) {
  return s.up_alt;
}
Rgba position_color(const scene::ChartStyle& s) {
  return s.accent_2;
}
Rgba entry_color(const scene::ChartStyle& s) {
  return s.accent;
}
Rgba unknown_color(const scene::ChartStyle& s) {
  return s.mark;
}

// An instrument with id 0 counts as none, so the overlay hides for it as it does for a missing
// one.
bool has_instrument(const TradeOverlay& o) {
  return o.instrument && o.instrument->id != 0;
}

// The price an order's line stands at this frame, and whether it is being dragged.
int64_t line_price(const TradeOverlay& o, const OverlayOrder& r, bool* dragged) {
  *dragged = o.state == OverlayState::DraggingOrder && o.order_id == r.id;
  // A drag outranks a pending move, and a pending move outranks the snapshot. An order resting at
  // 100 with a move to 105 under way is drawn at 105, and follows the pointer as soon as it is
  // dragged again.
  if (*dragged) return o.drag_price;
  if (o.pending && o.pending->order_id == r.id) return o.pending->price;
  return r.price;
}

// The status is looked at before the role, so the colours for entry, stop and target appear just
// on working orders. Any status other than working or changing takes the unknown colour.
Rgba order_color(const scene::ChartStyle& st, const OverlayOrder& r) {
  if (r.status == kStatusChanging) return st.text_dim;
  if (r.status != kStatusWorking) return unknown_color(st);
  switch (r.role) {
    case kRolePlain:
      return entry_color(st);
    case kRoleStop:
      return stop_color(st);
    case kRoleTarget:
      return target_color(st);
    default:
      return st.text_dim;
  }
}

// Reads the snapshot, position, pane and instrument without testing them; trade_overlay_items has
// made sure of all four.
void position_item(const TradeOverlay& o, const scene::ChartStyle& st, TradeOverlayItems& out) {
  const TradeSnapshot& s = *o.snapshot;
  const OverlayPosition& p = *s.position;
  const bool known = p.avg_entry > 0;
  // With no known entry the line stands at the last price instead. The negated test below drops
  // the line when that is not positive either, and would also catch a value that is not a number.
  const double e = known ? p.avg_entry : double(s.last_price);
  if (!(e > 0)) return;
  const core::Instrument& inst = *o.instrument;
  const int64_t qty = abs_sat(p.quantity);
  std::string label;
  if (known) {
    const double rounded = std::round(p.avg_entry);
    // Converting a double beyond the 64-bit range to an integer is undefined, so values from
    // 9.2e18 up, just under that limit, are replaced by the largest integer.
    const int64_t entry = rounded >= 9.2e18 ? std::numeric_limits<int64_t>::max() : int64_t(rounded);
    label = join(
        {p.quantity >= 1 ? "LONG" : "SHORT", " ", overlay_qty_text(inst, qty), " @ ", overlay_price_text(inst, entry)});
  } else {
    label = join({"HOLDING ", overlay_qty_text(inst, qty), "  entry unknown"});
  }
  Rgba label_color = st.text;
  if (p.pnl) {
    label += "  ";
    label += money_text(*p.pnl);
    // A result of exactly zero takes the target colour, as a gain does.
    label_color = *p.pnl < 0 ? stop_color(st) : target_color(st);
  }
  // Part of a position may have no recorded cost. A quantity of 5 with a known cost for 3 reports
  // 2 as unknown; a negative known quantity counts as 0, so the amount reported does not exceed
  // the position.
  if (known && qty > p.cost_known_quantity)
    label +=
        join({"  (cost of ", overlay_qty_text(inst, qty - std::max<int64_t>(p.cost_known_quantity, 0)), " unknown)"});
  out.lines.push_back(
      {std::move(label), overlay_price_y(*o.pane, e), position_color(st), 2.0f, label_color, uint8_t(known ? 0 : 2)});
}

// The quantity is worked out as in overlay_commit_draft, so the label announces what a release
// would place. The offer leaves it out, because overlay_replace_with_pair sizes the pair by a
// different rule.
std::string draft_label(const TradeOverlay& o, bool with_quantity) {
  const TradeSnapshot& s = *o.snapshot;
  const core::Instrument& inst = *o.instrument;
  std::string label = o.is_target ? "NEW TARGET" : "NEW STOP";
  if (with_quantity) {
    const int64_t q = s.position ? std::min(abs_sat(s.position->quantity), s.position->free_quantity) : 0;
    label += join({" ", overlay_qty_text(inst, q)});
  }
  const std::string pct = s.last_price >= 1 ? percent_from_last(o.draft_price, s.last_price) : std::string();
  label += join({" @ ", overlay_price_text(inst, o.draft_price), pct});
  return label;
}

}  // namespace

// Rounds to the cent by adding half a cent to the magnitude: 12345678 becomes 12350678 and prints
// as "+$12.35". The magnitude is taken in 128 bits because the smallest 64-bit value has no
// positive counterpart in 64 bits. -5000 gives "-$0.01", while -4999 gives "+$0.00".
std::string money_text(int64_t v) {
  const unsigned __int128 a = v < 0 ? (unsigned __int128)(-(__int128)v) : (unsigned __int128)v;
  const unsigned __int128 r = a + 5000;
  const unsigned long long whole = (unsigned long long)(r / 1000000);
  const unsigned cents = unsigned((r / 10000) % 100);
  char buf[48];
  const bool minus = v < 0 && a >= 5000;
  const int n = std::snprintf(buf, sizeof buf, "%s$%llu.%02u", minus ? "-" : "+", whole, cents);
  return std::string(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
}

void trade_overlay_refresh(TradeOverlay& o, const TradeSceneFrame& f) {
  o.pane = f.pane;
  // Without a pane the last rectangle is kept, although the pane itself is cleared.
  if (f.pane) o.rect = f.pane->rect;
  o.instrument = f.instrument;
  o.clock_ms = f.now_ns / 1000000;
  if (!o.pending || !o.snapshot) return;
  const OverlayOrder* r = find_order(*o.snapshot, o.pending->order_id);
  const int64_t limit = r && r->status != kStatusWorking ? kPendingUnknownOverdueMs : kPendingOverdueMs;
  int64_t waited;
  // If the subtraction overflows, the wait counts as endless, so the pending move ends. Otherwise
  // the limit itself is still in time: 6000 ms keeps the move and 6001 ms ends it.
  if (__builtin_sub_overflow(o.clock_ms, o.pending->at_ms, &waited)) waited = std::numeric_limits<int64_t>::max();
  if (!r || r->price == o.pending->price || waited > limit) o.pending.reset();
}

// Expects trade_overlay_refresh to have run for this frame. Lines are added with the position
// first, then the orders in snapshot order, and last the line of a draft or offer.
TradeOverlayItems trade_overlay_items(const TradeOverlay& o, const scene::ChartStyle& st) {
  TradeOverlayItems out;
  if (!o.snapshot || !o.pane || !has_instrument(o)) return out;
  const TradeSnapshot& s = *o.snapshot;
  if (s.position) position_item(o, st, out);

  // Keeps the height at which each order was drawn, by its index in the snapshot, so a connector
  // follows a leg that is being dragged or has a move pending.
  std::vector<float> ys(s.orders.size());
  for (size_t i = 0; i < s.orders.size(); ++i) {
    const OverlayOrder& r = s.orders[i];
    bool dragged = false;
    const int64_t price = line_price(o, r, &dragged);
    const bool pending = o.pending && o.pending->order_id == r.id;
    std::string label = order_line_label(o, r, price);
    // order_line_text has already added this suffix when the order's own status is changing; the
    // search keeps it from appearing twice.
    if (pending && label.find("updating") == std::string::npos) label += "  updating...";
    ys[i] = overlay_price_y(*o.pane, double(price));
    const Rgba c = order_color(st, r);
    out.lines.push_back({std::move(label), ys[i], c, dragged ? 3.0f : 1.0f, c, pending ? uint8_t(1) : r.status});
  }

  // Remembers the pair ids already handled, so a pair is joined once, not again from its second
  // leg. With legs at 0 and 2, index 0 draws the connector and index 2 is skipped.
  std::vector<uint64_t> done;
  for (size_t i = 0; i < s.orders.size(); ++i) {
    const uint64_t pair = s.orders[i].pair_id;
    if (pair == 0 || std::find(done.begin(), done.end(), pair) != done.end()) continue;
    done.push_back(pair);
    for (size_t j = 0; j < s.orders.size(); ++j) {
      // A record with the same order id is not taken as the partner, so an order listed twice is
      // not linked to itself.
      if (j == i || s.orders[j].pair_id != pair || s.orders[j].id == s.orders[i].id) continue;
      const bool both_working = s.orders[i].status == kStatusWorking && s.orders[j].status == kStatusWorking;
      out.connectors.push_back({ys[i], ys[j], both_working ? position_color(st) : st.text_dim});
      break;
    }
  }

  switch (o.state) {
    case OverlayState::Idle:
      // The account's message is shown just while the overlay is idle. Drafts, drags and offers
      // put their own instruction there, and an open order menu leaves the hint empty.
      out.hint = s.message;
      break;
    case OverlayState::OrderMenu:
      overlay_open_entries(o, &out.menu);
      break;
    case OverlayState::Draft:
    case OverlayState::DraggingDraft: {
      const Rgba c = o.is_target ? target_color(st) : stop_color(st);
      out.lines.push_back({draft_label(o, true), overlay_price_y(*o.pane, double(o.draft_price)), c, 3.0f, c, 1});
      out.hint = o.state == OverlayState::Draft
                     ? "Press the dashed line, drag it to the price, release to place it. Esc cancels."
                     : "Release to place the order. Esc cancels.";
      break;
    }
    case OverlayState::DraggingOrder:
      out.hint =
          join({"Release to move the order to ", overlay_price_text(*o.instrument, o.drag_price), ". Esc cancels."});
      break;
    case OverlayState::Offer: {
      const Rgba c = o.is_target ? target_color(st) : stop_color(st);
      out.lines.push_back({draft_label(o, false), overlay_price_y(*o.pane, double(o.draft_price)), c, 3.0f, c, 1});
      const OverlayOrder* r = find_order(s, o.order_id);
      // The order may have left the snapshot while the offer is open; the hint then says "order"
      // rather than naming a role.
      const std::string_view what = !r ? "order" : r->role == kRoleStop ? "stop" : "target";
      out.hint = join({"Replace your ", what, " with a linked stop and target? Your ", what,
                       " is cancelled first; if the pair is refused it is put back."});
      overlay_open_entries(o, &out.menu);
      break;
    }
  }
  return out;
}

namespace {

bool same_instrument(const core::Instrument& a, const core::Instrument& b) {
  return a.id == b.id && a.venue == b.venue && a.symbol.view() == b.symbol.view() && a.price_exp == b.price_exp &&
         a.tick_units == b.tick_units && a.qty_exp == b.qty_exp && a.lot_units == b.lot_units &&
         a.point_value == b.point_value && a.asset_class == b.asset_class && a.session == b.session;
}

// The axis is compared along with the rectangle, since a zoom or scroll of the price scale moves
// the lines while the pane stays where it is.
bool same_pane(const OverlayPane& a, const OverlayPane& b) {
  const scene::PriceScale &x = a.axis, &y = b.axis;
  return x.top == y.top && x.height == y.height && x.top_value == y.top_value && x.density == y.density &&
         x.log == y.log && x.inverted == y.inverted && a.rect.x == b.rect.x && a.rect.y == b.rect.y &&
         a.rect.w == b.rect.w && a.rect.h == b.rect.h && a.ui_scale == b.ui_scale;
}

// Everything the items and their writing depend on, against the last drawn copy.
bool same_rects(const std::array<std::optional<scene::Rect>, 3>& a,
                const std::array<std::optional<scene::Rect>, 3>& b) {
  return std::equal(a.begin(), a.end(), b.begin(),
                    [](const std::optional<scene::Rect>& x, const std::optional<scene::Rect>& y) {
                      // Two missing rectangles are equal, and a missing one differs from a present
                      // one; neither is dereferenced unless both exist.
                      if (!x || !y) return !x && !y;
                      return x->x == y->x && x->y == y->y && x->w == y->w && x->h == y->h;
                    });
}

// Pane and instrument are dereferenced here, so the caller tests them first. An input that affects
// the picture must be compared here, stored in TradeOverlayDraw and copied by remember, or the old
// picture would stay on screen. The clock is left out because it acts through the pending move
// alone.
bool unchanged(const TradeOverlayDraw& d, const TradeOverlay& o, const TradeSceneFrame& f, const scene::ChartStyle& st,
               float scale, uint64_t version) {
  return d.drawn && same_rects(d.keep_clear, f.keep_clear) && d.block.valid && d.scene_version == version &&
         d.scale == scale && d.state == o.state && d.is_target == o.is_target && d.hover == o.hover &&
         d.menu_for_order == o.menu_for_order && d.hover_index == o.hover_index && d.order_id == o.order_id &&
         d.anchor_x == o.anchor_x && d.anchor_y == o.anchor_y && d.draft_price == o.draft_price &&
         d.drag_price == o.drag_price && d.pending == o.pending && same_pane(d.pane, *o.pane) &&
         same_instrument(d.instrument, *o.instrument) && d.snapshot == *o.snapshot &&
         scene::scene_style_eq(d.style, st);
}

void remember(TradeOverlayDraw& d, const TradeOverlay& o, const TradeSceneFrame& f, const scene::ChartStyle& st,
              float scale, uint64_t version) {
  d.drawn = true;
  d.keep_clear = f.keep_clear;
  d.scene_version = version;
  d.scale = scale;
  d.state = o.state;
  d.is_target = o.is_target;
  d.hover = o.hover;
  d.menu_for_order = o.menu_for_order;
  d.hover_index = o.hover_index;
  d.order_id = o.order_id;
  d.anchor_x = o.anchor_x;
  d.anchor_y = o.anchor_y;
  d.draft_price = o.draft_price;
  d.drag_price = o.drag_price;
  d.pending = o.pending;
  d.pane = *o.pane;
  d.instrument = *o.instrument;
  d.snapshot = *o.snapshot;
  d.style = st;
}

}  // namespace

bool trade_overlay_draw(TradeOverlay& o, TradeOverlayDraw& d, const TradeSceneFrame& f, const scene::ChartStyle& st,
                        scene::PanelScene& sc) {
  trade_overlay_refresh(o, f);
  if (!o.snapshot || !o.pane || !has_instrument(o)) {
    // Forgetting the drawn state forces a full rebuild when the overlay comes back, even if its
    // inputs are the same as before it was hidden.
    d.drawn = false;
    scene::trade_overlay_hide(d.block, sc);
    return false;
  }
  // A scale of zero or less counts as 1, so an unset value cannot shrink the overlay to nothing. A
  // scene scale of 2 and a text scale of 1.5 give 3.
  const float scale = (sc.scale > 0 ? sc.scale : 1.0f) * (st.text_scale > 0 ? st.text_scale : 1.0f);
  if (unchanged(d, o, f, st, scale, sc.version)) return false;
  TradeOverlayItems items = trade_overlay_items(o, st);
  scene::TradeOverlay w;
  w.plot = o.pane->rect;
  for (const std::optional<scene::Rect>& r : f.keep_clear)
    if (r) w.keep_clear.push_back(*r);
  w.lines.reserve(items.lines.size());
  // The labels are moved out of the items, which are not read for them again.
  for (TradeLineItem& it : items.lines)
    w.lines.push_back({std::move(it.label), it.y, it.line_color, it.width, it.label_color, it.kind});
  for (const TradeConnector& c : items.connectors) w.brackets.push_back({"LINKED", 0, 0, c.y0, c.y1, c.color});
  for (const OrderMenuItem& m : items.menu)
    w.chips.push_back({std::string(m.label), m.rect.x, m.rect.y, m.rect.w, m.rect.h, uint8_t(m.highlighted ? 1 : 0)});
  w.notice = std::move(items.hint);
  scene::OverlayStyle ost;
  ost.font_size = st.font_px > 0 ? st.font_px : 12;
  ost.scale = 1;
  ost.label_box = st.label_bg;
  ost.notice_text = st.text;
  ost.chip_fill[0] = st.accent;
  ost.chip_text[0] = st.surface;
  ost.chip_fill[1] = st.panel;
  ost.chip_text[1] = st.text;
  scene::trade_overlay_scene(d.block, sc, w, ost, scale);
  // sc.version is read after the write. If the write changes the version, an earlier reading would
  // make the next frame look different and cause a needless rebuild.
  remember(d, o, f, st, scale, sc.version);
  return true;
}

}  // namespace qx::sdk
