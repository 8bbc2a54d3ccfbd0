// The order menu, the offer and the texts of order lines. Entries and layout are
// recomputed from the current snapshot on every hover, press and paint, so a
// pick always looks at the list as it stands now.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/num.hpp"
#include "sdk/panels/chart/detail_util.hpp"
#include "sdk/panels/chart/trade_state.hpp"

namespace qx::sdk {
namespace {

constexpr float kLabelByteWidth = 7.2f;  // pixels per label byte at scale 1

}  // namespace

// Gives the text that is both drawn and measured: order_menu_layout sizes the menu from these
// strings, so a longer wording widens every row. A value outside the switch yields an empty view.
std::string_view order_menu_label(OrderMenuAction a) {
  switch (a) {
    case OrderMenuAction::AddTarget:
      return "Add profit target";
    case OrderMenuAction::AddStop:
      return "Add stop loss";
    case OrderMenuAction::CancelOrder:
      return "Cancel this order";
    case OrderMenuAction::CancelLeg:
      return "Cancel this leg (the other stays as a single order)";
    case OrderMenuAction::CancelBoth:
      return "Cancel both (the linked stop and target)";
    case OrderMenuAction::ReplaceWithPair:
      return "Replace it with a linked pair";
    case OrderMenuAction::Keep:
      return "Keep it as it is";
  }
  return {};
}

// With for_order set the entries cancel, otherwise they add protection. An id that is no longer in
// the snapshot still gets the plain cancel entry, as does a paired order when the account has no
// pair support. A foreign pair can be cancelled just as a whole, so the single-leg entry is left
// out for it.
std::vector<OrderMenuEntry> order_menu_actions(const TradeOverlay& o, bool for_order, uint64_t id) {
  if (!o.snapshot) return {};
  const TradeSnapshot& s = *o.snapshot;
  using A = OrderMenuAction;
  if (for_order) {
    const OverlayOrder* r = find_order(s, id);
    if (!r || r->pair_id == 0 || !s.pairs_supported) return {{A::CancelOrder, id}};
    if (r->foreign_pair) return {{A::CancelBoth, id}};
    return {{A::CancelLeg, id}, {A::CancelBoth, id}};
  }
  // Without pair support both entries are offered whatever already rests; overlay_commit_draft
  // decides later whether a second protective order is refused.
  if (!s.pairs_supported) return {{A::AddTarget, 0}, {A::AddStop, 0}};
  bool stop = false, target = false;
  for (const OverlayOrder& r : s.orders) {
    stop |= r.role == kRoleStop;
    target |= r.role == kRoleTarget;
  }
  // With both protections resting there is nothing to add, and the caller gets an empty list, the
  // same result as without a snapshot.
  if (stop && target) return {};
  if (stop) return {{A::AddTarget, 0}};
  if (target) return {{A::AddStop, 0}};
  return {{A::AddTarget, 0}, {A::AddStop, 0}};
}

std::vector<OrderMenuEntry> offer_actions() {
  return {{OrderMenuAction::ReplaceWithPair, 0}, {OrderMenuAction::Keep, 0}};
}

// All rows share the width of the longest label. At scale 1, "Add profit target" has 17 bytes, so
// the width is 17 * 7.2 + 24 = 146.4 pixels. Item i belongs to entry i, which order_menu_hit
// relies on.
std::vector<OrderMenuItem> order_menu_layout(const TradeOverlay& o, const std::vector<OrderMenuEntry>& entries,
                                             float ax, float ay) {
  const float s = o.pane ? o.pane->ui_scale : 1.0f;
  const scene::Rect& pane = o.rect;
  size_t longest = 0;
  for (const OrderMenuEntry& e : entries) longest = std::max(longest, order_menu_label(e.action).size());
  const float w = entries.empty() ? 96 * s : (float(longest) * kLabelByteWidth + 24) * s;
  // The menu shifts left to stay inside the pane, but the left margin wins when the pane is
  // narrower than the menu. With a pane from 0 to 800, a width of 146.4 and an anchor at 790, x0
  // becomes 649.6.
  const float x0 = std::min(std::max(ax, pane.x + 4), std::max(pane.x + 4, pane.x + pane.w - w - 4));
  const float h = 24 * s;
  const float n = float(entries.size());
  // The rows start a little below the anchor and move up when they would pass the bottom edge. The
  // outer max comes last, so in a pane too short for them the first row stays visible.
  const float y0 = std::max(std::min(ay + 10 * s, pane.y + pane.h - n * h - 4), pane.y + 4);
  std::vector<OrderMenuItem> out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    out.push_back(
        {order_menu_label(entries[i].action), {x0, y0 + float(i) * h, w, h - 2 * s}, o.hover && o.hover_index == i});
  return out;
}

// Painting and hit testing both come through here, so a row is hit where it is drawn. In the other
// states the layout argument is left untouched, so callers pass an empty vector.
std::vector<OrderMenuEntry> overlay_open_entries(const TradeOverlay& o, std::vector<OrderMenuItem>* layout) {
  std::vector<OrderMenuEntry> entries;
  if (o.state == OverlayState::OrderMenu) {
    entries = order_menu_actions(o, o.menu_for_order, o.order_id);
    if (layout) *layout = order_menu_layout(o, entries, o.anchor_x, o.anchor_y);
  } else if (o.state == OverlayState::Offer && o.pane) {
    // The offer stands at the pane's centre on the draft's line; without a
    // mapping it has no place and is never hit.
    entries = offer_actions();
    if (layout)
      *layout =
          order_menu_layout(o, entries, o.rect.x + o.rect.w * 0.5f, overlay_price_y(*o.pane, double(o.draft_price)));
  }
  return entries;
}

// The index returned counts into the entries of overlay_open_entries for the same state of the
// overlay. Rows are a little shorter than their spacing, so a point in the gap between two rows
// hits nothing.
std::optional<size_t> order_menu_hit(const TradeOverlay& o, float x, float y) {
  std::vector<OrderMenuItem> layout;
  overlay_open_entries(o, &layout);
  for (size_t i = 0; i < layout.size(); ++i) {
    const scene::Rect& r = layout[i].rect;
    if (x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h) return i;
  }
  return std::nullopt;
}

std::string format_fixed_product(int64_t multiplier, uint8_t decimals, int64_t value) {
  if (decimals > core::kMaxDecimalExp) return {};
  // The product is formed in 128 bits, because two large 64-bit factors could overflow before the
  // range test. A multiplier of 25 and a value of 401 pass on 10025; a product outside 64 bits
  // gives an empty text.
  const __int128 p = __int128(multiplier) * value;
  if (p > std::numeric_limits<int64_t>::max() || p < std::numeric_limits<int64_t>::min()) return {};
  return core::format_scaled_full(int64_t(p), decimals).value_or(std::string());
}

std::string overlay_price_text(const core::Instrument& i, int64_t ticks) {
  return format_fixed_product(i.tick_units, i.price_exp, ticks);
}

std::string overlay_qty_text(const core::Instrument& i, int64_t qty) {
  return core::fixed_to_string_trimmed(qty, i.qty_exp);
}

// The text starts with a space so that it can follow a price directly: 102 against 100 gives "
// (+2.00%)". A last price of zero or less gives an empty text, which also keeps the division from
// meeting zero.
std::string percent_from_last(int64_t price, int64_t last) {
  if (last <= 0) return {};
  char buf[48];
  const int n = std::snprintf(buf, sizeof buf, " (%+.2f%%)", (double(price) - double(last)) * 100.0 / double(last));
  // snprintf returns the length it wanted, which may exceed the buffer, or a negative number on
  // failure; the clamp turns either into a valid length.
  return std::string(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
}

// The price is passed apart from the order because a dragged or pending line is labelled with its
// new price, not with r.price. Without a snapshot the last price counts as 0, which drops the
// percentage.
std::string order_line_label(const TradeOverlay& o, const OverlayOrder& r, int64_t price) {
  if (!o.instrument) return {};
  return order_line_text(*o.instrument, r, price, o.snapshot ? o.snapshot->last_price : 0);
}

// The role outranks the side, so a protective order reads STOP or TARGET whether it buys or sells.
// The quantity shown is what remains of the order.
std::string order_line_text(const core::Instrument& instrument, const OverlayOrder& r, int64_t price,
                            int64_t last_price) {
  const std::string_view word = r.role == kRoleStop     ? "STOP"
                                : r.role == kRoleTarget ? "TARGET"
                                : r.side == kSideBuy    ? "BUY"
                                                        : "SELL";
  std::string text = detail::join({word, " ", overlay_qty_text(instrument, order_remaining(r)), " @ ",
                                   overlay_price_text(instrument, price), percent_from_last(price, last_price)});
  // trade_overlay_items searches the label for "updating" before adding the same suffix for a
  // pending move, so a change of this wording must be made there too.
  if (r.status == kStatusChanging) text += "  updating...";
  if (r.status == kStatusUnknown) text += "  UNKNOWN, asking the exchange";
  if (r.pair_id != 0) text += "  linked";
  if (r.placed_outside) text += "  (placed outside Ostrevo)";
  return text;
}

}  // namespace qx::sdk
