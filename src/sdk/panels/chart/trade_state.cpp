/*
 * Runs the pointer state machine of the trade overlay on top of a two-way mapping between ticks
 * and pixels. A press tests the open menu or the lines and picks a state, moves update a price in
 * ticks, and the release passes that price to overlay_move_order or overlay_commit_draft, or opens
 * a menu if the order kept its price. The state decides which shared fields count: order_id,
 * is_target and draft_price stay behind when a gesture ends and are set again on entry. Presses
 * need both a snapshot and a pane. Named actions reach the same states without a pointer.
 */
#include "sdk/panels/chart/trade_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sdk/panels/chart/detail_util.hpp"

namespace qx::sdk {
namespace {

using detail::add_sat;

constexpr std::string_view kLegCancelText = "Cancelling this leg. The other stays, placed again as a single order.";
constexpr std::string_view kProtectionBusyText = "Protection is being updated. Wait a moment before changing it.";
constexpr std::string_view kPairRestsText =
    "A stop and a target already rest as one linked pair. Drag a line to move it, or click a line to cancel.";
constexpr std::string_view kWaitingText =
    "That order is waiting for an answer from the exchange. Wait for it before changing it.";
constexpr std::string_view kNoLastText = "There is no last price yet, so a stop or a target cannot be placed.";

OverlayOutcome handled() {
  return {OutcomeTag::Handled, {}};
}
// There is a single message slot, so a newer text replaces one the host has not taken yet.
OverlayOutcome handled(TradeOverlay& o, std::string_view message) {
  o.message = std::string(message);
  return handled();
}

// The reach is 7 points to either side of a line, so 14 pixels at a ui_scale of 2.
float tolerance(const OverlayPane& p) {
  return 7.0f * p.ui_scale;
}

// No position and a zero quantity both count as not long, so a flat account is treated like a
// short one when a draft picks its side.
bool long_position(const TradeSnapshot& s) {
  return s.position && s.position->quantity > 0;
}

// Leaves order_id, is_target and draft_price as they are; only the state and the hover are reset.
void close_menu(TradeOverlay& o) {
  o.state = OverlayState::Idle;
  o.hover = false;
  o.hover_index = 0;
}

bool inside(const scene::Rect& r, float x, float y) {
  return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
}

// The position line stands at the average entry, or at the last price while the entry is unknown.
std::optional<double> position_line_price(const TradeSnapshot& s) {
  if (!s.position) return std::nullopt;
  const double p = s.position->avg_entry > 0 ? s.position->avg_entry : double(s.last_price);
  // Written as a negated comparison so that a NaN price also ends up without a line.
  if (!(p > 0)) return std::nullopt;
  return p;
}

// Casting a double outside the int64 range is undefined behaviour, so NaN and both ends are
// settled before the cast.
int64_t saturate_round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // As a double this constant is exactly 2^63, one above the largest int64, hence >= and not >.
  if (r >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.223372036854775808e18) return std::numeric_limits<int64_t>::min();
  return int64_t(r);
}

// The difference of two int64 values can need 65 bits, so it is taken in 128 bits and capped at
// the int64 maximum.
int64_t abs_distance(int64_t a, int64_t b) {
  const __int128 d = __int128(a) - b;
  const __int128 m = d < 0 ? -d : d;
  return m > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : int64_t(m);
}

// The offer_* values matter to ReplaceWithPair alone. They are passed in by value because the
// caller has already closed the offer.
OverlayOutcome act_on_entry(TradeOverlay& o, const OrderMenuEntry& e, bool offer_target, int64_t offer_price,
                            uint64_t offer_order) {
  switch (e.action) {
    case OrderMenuAction::AddTarget:
      return overlay_start_draft(o, true);
    case OrderMenuAction::AddStop:
      return overlay_start_draft(o, false);
    case OrderMenuAction::CancelOrder:
    // Both actions send the same intent kind; which order it names was decided when the entry was
    // built.
    case OrderMenuAction::CancelBoth: {
      OverlayOutcome out{OutcomeTag::Intent, {}};
      out.intent.kind = IntentKind::CancelOrder;
      out.intent.order_id = e.order_id;
      return out;
    }
    case OrderMenuAction::CancelLeg: {
      o.message = std::string(kLegCancelText);
      OverlayOutcome out{OutcomeTag::Intent, {}};
      out.intent.kind = IntentKind::CancelLeg;
      out.intent.order_id = e.order_id;
      return out;
    }
    case OrderMenuAction::ReplaceWithPair:
      return overlay_replace_with_pair(o, offer_target, offer_price, offer_order);
    case OrderMenuAction::Keep:
      return handled();
  }
  return handled();
}

// For the position's menu for_order is false and the callers pass 0 as id. The hover starts
// cleared, so the next move over an entry counts as a change.
void open_menu(TradeOverlay& o, bool for_order, uint64_t id, float ax, float ay) {
  o.state = OverlayState::OrderMenu;
  o.menu_for_order = for_order;
  o.order_id = id;
  o.anchor_x = ax;
  o.anchor_y = ay;
  o.hover = false;
  o.hover_index = 0;
}

}  // namespace

int64_t order_remaining(const OverlayOrder& o) {
  int64_t r;
  // The subtraction overflows upwards only when filled is negative, which gives the maximum;
  // otherwise it overflows downwards and nothing remains.
  if (__builtin_sub_overflow(o.quantity, o.filled, &r)) r = o.filled < 0 ? std::numeric_limits<int64_t>::max() : 0;
  return std::max<int64_t>(r, 0);
}

// The result points into s.orders, so it must not be kept once the snapshot is replaced.
const OverlayOrder* find_order(const TradeSnapshot& s, uint64_t id) {
  for (const OverlayOrder& r : s.orders)
    if (r.id == id) return &r;
  return nullptr;
}

// Linear example: with top 10, top_value 100 and density 2, a price of 90 lands at 10 + 2 * 10 =
// 30. A log axis measures the logarithm of top_value / price instead, and inversion flips the sign
// of the offset.
float overlay_price_y(const OverlayPane& p, double price) {
  const scene::PriceScale& a = p.axis;
  // The floor of 1e-9 keeps the logarithm finite for zero or negative prices.
  double v = a.log ? std::log(std::max(a.top_value, 1e-9) / std::max(price, 1e-9)) : a.top_value - price;
  if (a.inverted) v = -v;
  return float(a.top + a.density * v);
}

// Undoes overlay_price_y step by step, so a change to one formula must be made in both. Rounding
// to whole ticks means a price read back may sit slightly off the pixel.
int64_t overlay_price_at(const OverlayPane& p, double y) {
  const scene::PriceScale& a = p.axis;
  double u = (y - a.top) / a.density;
  if (a.inverted) u = -u;
  const double price = a.log ? a.top_value * std::exp(-u) : a.top_value - u;
  return std::max<int64_t>(saturate_round(price), 1);
}

// Orders take precedence: the position line is tried only if no order is within reach, even when
// it lies closer to the pointer.
LineHit overlay_hit_line(const TradeOverlay& o, float y) {
  if (!o.snapshot || !o.pane) return {};
  const float tol = tolerance(*o.pane);
  LineHit hit;
  float best = 0;
  for (size_t i = 0; i < o.snapshot->orders.size(); ++i) {
    const float d = std::fabs(overlay_price_y(*o.pane, double(o.snapshot->orders[i].price)) - y);
    // The negated form also skips a NaN distance.
    if (!(d <= tol)) continue;
    // The strict comparison leaves the earlier order in place when two lie equally close.
    if (hit.kind == LineHit::Kind::None || d < best) {
      hit = {LineHit::Kind::Order, i};
      best = d;
    }
  }
  if (hit.kind != LineHit::Kind::None) return hit;
  if (auto p = position_line_price(*o.snapshot)) {
    if (std::fabs(overlay_price_y(*o.pane, *p) - y) <= tol) return {LineHit::Kind::Position, 0};
  }
  return {};
}

bool overlay_near_line(const TradeOverlay& o, float y, int64_t price) {
  if (!o.pane) return false;
  return std::fabs(overlay_price_y(*o.pane, double(price)) - y) <= tolerance(*o.pane);
}

OverlayOutcome overlay_press(TradeOverlay& o, float x, float y) {
  if (!o.snapshot || !o.pane) return {};
  if (o.state == OverlayState::OrderMenu || o.state == OverlayState::Offer) {
    // Entries and hit must be read before close_menu, because an idle overlay has no open entries.
    // The offer's values are copied along with them, as the chosen action may start a draft that
    // overwrites them.
    const std::vector<OrderMenuEntry> entries = overlay_open_entries(o, nullptr);
    const std::optional<size_t> hit = order_menu_hit(o, x, y);
    const bool offer_target = o.is_target;
    const int64_t offer_price = o.draft_price;
    const uint64_t offer_order = o.order_id;
    close_menu(o);
    // A press beside the entries closes the menu and answers NotMine, so the panel can still use
    // the same press.
    if (!hit || *hit >= entries.size()) return {};
    return act_on_entry(o, entries[*hit], offer_target, offer_price, offer_order);
  }
  if (!inside(o.rect, x, y)) return {};
  if (o.state == OverlayState::Draft) {
    if (overlay_near_line(o, y, o.draft_price)) {
      o.state = OverlayState::DraggingDraft;
      return handled();
    }
    // A press away from the draft line drops the draft and then carries on as an ordinary press,
    // so it can grab an order at once.
    o.state = OverlayState::Idle;
  }
  const TradeSnapshot& s = *o.snapshot;
  const LineHit hit = overlay_hit_line(o, y);
  switch (hit.kind) {
    case LineHit::Kind::None:
      return {};
    case LineHit::Kind::Position: {
      if (!s.can_protect) return handled(o, s.refusal);
      if (!s.protection_status.empty()) return handled(o, kProtectionBusyText);
      // The position menu having no entries is taken to mean that a linked pair already rests.
      if (order_menu_actions(o, false, 0).empty()) return handled(o, kPairRestsText);
      open_menu(o, false, 0, x, y);
      return handled();
    }
    case LineHit::Kind::Order:
      break;
  }
  const OverlayOrder& ord = s.orders[hit.order];
  if (ord.status != kStatusWorking) return handled(o, kWaitingText);
  // While protection is being replaced only stops and targets are locked; a plain order can still
  // be dragged.
  if ((ord.role == kRoleStop || ord.role == kRoleTarget) && !s.protection_status.empty())
    return handled(o, kProtectionBusyText);
  o.state = OverlayState::DraggingOrder;
  o.moved = false;
  o.order_id = ord.id;
  // The starting price is kept here so the release compares against it even if a newer snapshot
  // arrives during the drag.
  o.original_price = o.drag_price = ord.price;
  return handled();
}

OverlayOutcome overlay_move(TradeOverlay& o, float x, float y, bool primary) {
  switch (o.state) {
    case OverlayState::OrderMenu:
    case OverlayState::Offer: {
      const std::optional<size_t> hit = order_menu_hit(o, x, y);
      // Moving between two entries counts as a change too, while moving within one entry does not
      // and answers NotMine.
      const bool changed = hit.has_value() != o.hover || (hit && *hit != o.hover_index);
      o.hover = hit.has_value();
      o.hover_index = hit.value_or(0);
      if (changed) return handled();
      return {};
    }
    case OverlayState::DraggingDraft:
      // Without the button the price stays put, but the drag state lasts until a release, a leave
      // or a cancel.
      if (!primary) return {OutcomeTag::Nothing, {}};
      if (o.pane) o.draft_price = overlay_price_at(*o.pane, y);
      return handled();
    case OverlayState::DraggingOrder:
      if (!primary) return {OutcomeTag::Nothing, {}};
      if (o.pane) {
        o.drag_price = overlay_price_at(*o.pane, y);
        o.moved = true;
      }
      return handled();
    case OverlayState::Draft:
    case OverlayState::Idle:
      return {};
  }
  return {};
}

OverlayOutcome overlay_release(TradeOverlay& o) {
  if (o.state == OverlayState::DraggingOrder) {
    o.state = OverlayState::Idle;
    // Dragging away and back to the starting price counts as a click and opens the order's menu,
    // just like a press without a move.
    if (o.moved && o.drag_price != o.original_price)
      return overlay_move_order(o, o.order_id, o.original_price, o.drag_price);
    if (!o.pane || !o.snapshot) return {};
    open_menu(o, true, o.order_id, o.rect.x + o.rect.w * 0.5f, overlay_price_y(*o.pane, double(o.original_price)));
    return handled();
  }
  if (o.state == OverlayState::DraggingDraft) {
    // The state returns to Idle before the commit, which may itself open the offer.
    o.state = OverlayState::Idle;
    return overlay_commit_draft(o, o.is_target, o.draft_price);
  }
  return {};
}

// An open menu, an offer and a resting draft survive; only their hover is lost.
void overlay_leave(TradeOverlay& o) {
  o.hover = false;
  o.hover_index = 0;
  if (o.state == OverlayState::DraggingDraft || o.state == OverlayState::DraggingOrder) o.state = OverlayState::Idle;
}

bool overlay_cancel(TradeOverlay& o) {
  if (o.state == OverlayState::Idle) return false;
  close_menu(o);
  return true;
}

// A new snapshot does not interrupt a gesture: the drag goes on with the order id and prices it
// already holds.
void overlay_set_snapshot(TradeOverlay& o, std::optional<TradeSnapshot> snapshot) {
  o.snapshot = std::move(snapshot);
  if (!o.snapshot) {
    o.state = OverlayState::Idle;
    o.is_target = false;
    o.moved = false;
    o.hover = false;
    o.pending.reset();
  }
}

std::optional<std::string> overlay_take_message(TradeOverlay& o) {
  return std::exchange(o.message, std::nullopt);
}

OverlayOutcome overlay_start_draft(TradeOverlay& o, bool is_target) {
  if (!o.snapshot) return {OutcomeTag::Nothing, {}};
  const int64_t last = o.snapshot->last_price;
  if (last < 1) return handled(o, kNoLastText);
  int64_t d;
  if (!o.pane) {
    // With no pane to measure, the distance is 2% of the last price: 100 ticks at 5000.
    d = std::max<int64_t>(last / 50, 1);
  } else {
    // One fifth of the pane height up from the last price. On an inverted axis that point is a
    // lower price, so only the distance is used and the side is chosen below.
    const float y = overlay_price_y(*o.pane, double(last)) - 0.2f * o.pane->rect.h;
    d = std::max<int64_t>(abs_distance(overlay_price_at(*o.pane, y), last), 1);
  }
  const bool lng = long_position(*o.snapshot);
  const bool above = is_target == lng;  // a long's target and a short's (or flat) stop sit above
  o.state = OverlayState::Draft;
  o.is_target = is_target;
  // With last 5000 and d 100, a long's target starts at 5100 and its stop at 4900; for a short or
  // flat account the two swap.
  o.draft_price = above ? add_sat(last, d) : add_sat(last, -d);
  return handled();
}

// The distance is absolute, so the step is also positive on an inverted axis.
int64_t overlay_step_ticks(const TradeOverlay&, int64_t price, const OverlayPane& pane) {
  const float y = overlay_price_y(pane, double(price)) - 0.1f * pane.rect.h;
  return std::max<int64_t>(abs_distance(overlay_price_at(pane, y), price), 1);
}

// Stands in for the pointer: menus are anchored at the middle of the pane, and a missing snapshot,
// line or order answers Nothing.
OverlayOutcome overlay_named_action(TradeOverlay& o, std::string_view name) {
  if (!o.snapshot) return {OutcomeTag::Nothing, {}};
  const TradeSnapshot& s = *o.snapshot;
  const float cx = o.rect.x + o.rect.w * 0.5f;
  if (name == "menu") {
    const std::optional<double> p = position_line_price(s);
    if (!p || !o.pane) return {OutcomeTag::Nothing, {}};
    open_menu(o, false, 0, cx, overlay_price_y(*o.pane, *p));
    return handled();
  }
  if (name == "order_menu") {
    // Takes the first order in snapshot order that is not waiting for an answer.
    auto it = std::find_if(s.orders.begin(), s.orders.end(),
                           [](const OverlayOrder& r) { return r.status == kStatusWorking; });
    if (it == s.orders.end() || !o.pane) return {OutcomeTag::Nothing, {}};
    open_menu(o, true, it->id, cx, overlay_price_y(*o.pane, double(it->price)));
    return handled();
  }
  if (name == "draft_stop") return overlay_start_draft(o, false);
  if (name == "draft_target") return overlay_start_draft(o, true);
  if (name == "offer") {
    const OverlayOrder* only = nullptr;
    size_t n = 0;
    // Every stop and target counts, whatever its status: accepting the offer for one whose
    // change is still in flight is refused there with its own message.
    for (const OverlayOrder& r : s.orders) {
      if (r.role == kRoleStop || r.role == kRoleTarget) {
        only = &r;
        ++n;
      }
    }
    // The offer makes sense only for a lone leg. With two candidates, or one already paired, there
    // is nothing to join.
    if (n != 1 || only->pair_id != 0) return {OutcomeTag::Nothing, {}};
    const uint64_t id = only->id;
    // The draft takes the opposite role, so a resting stop is offered a target.
    const bool draft_target = only->role == kRoleStop;
    const OverlayOutcome started = overlay_start_draft(o, draft_target);
    if (o.state != OverlayState::Draft) return started;
    // The offer reuses the is_target and draft_price that the draft start just filled in; order_id
    // names the resting order.
    o.state = OverlayState::Offer;
    o.order_id = id;
    o.hover = false;
    o.hover_index = 0;
    return handled();
  }
  if (name == "drag") {
    auto it = std::find_if(s.orders.begin(), s.orders.end(),
                           [](const OverlayOrder& r) { return r.status == kStatusWorking; });
    if (it == s.orders.end()) return {OutcomeTag::Nothing, {}};
    const int64_t step =
        o.pane ? overlay_step_ticks(o, s.last_price, *o.pane) : std::max<int64_t>(s.last_price / 40, 1);
    o.state = OverlayState::DraggingOrder;
    // Marked as moved so that a release submits the new price without any pointer move in between.
    o.moved = true;
    o.order_id = it->id;
    o.original_price = it->price;
    o.drag_price = add_sat(it->price, step);
    return handled();
  }
  return {OutcomeTag::Nothing, {}};
}

}  // namespace qx::sdk
