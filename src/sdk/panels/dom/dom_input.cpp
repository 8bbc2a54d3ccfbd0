// The DOM ladder's answers to pointer, wheel, key and command input: order
// entry on the order columns, the order drag and its menu, header drags,
// scroll-set centring and the trade commands.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/num.hpp"
#include "scene/dom_helpers.hpp"
#include "sdk/host/errors.hpp"
#include "sdk/panels/chart/trade_state.hpp"
#include "sdk/panels/dom/dom_detail.hpp"

namespace qx::sdk {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A sum overflows only when both terms have the same sign, so the sign of b alone picks the end:
// kMax + 1 stays kMax, kMin - 1 stays kMin.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? kMax : kMin) : r;
}
// On overflow the signs of the factors pick the end: unlike signs give kMin, like signs kMax. A
// zero factor cannot overflow and needs no case.
int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_mul_overflow(a, b, &r) ? ((a < 0) != (b < 0) ? kMin : kMax) : r;
}

PanelResponse answer(uint32_t tag) {
  PanelResponse r;
  r.tag = tag;
  return r;
}
// The tag is read from the intent's kind before the intent is moved into the shared order; the
// other way round it would read a moved-from object.
PanelResponse intent(OrderIntent i) {
  PanelResponse r;
  r.tag = intent_tag(i.kind);
  r.order = std::make_shared<const OrderIntent>(std::move(i));
  return r;
}
PanelResponse price_pick(const DomModel& m, int64_t price) {
  PanelResponse r;
  r.tag = kResponseTradesAtPrice;
  r.price = price;
  r.instrument = m.settings.instrument;
  r.max_trades = 1000;
  return r;
}

// A new order: with the bracket when it is in use and set.
PanelResponse place(const DomModel& m, OrderRequest o) {
  OrderIntent i;
  i.order = o;
  i.kind = IntentKind::PlaceOrder;
  if (m.settings.use_bracket && m.settings.bracket) {
    i.kind = IntentKind::PlaceBracketOrder;
    i.bracket = m.settings.bracket;
  }
  return intent(std::move(i));
}
PanelResponse instrument_intent(const DomModel& m, IntentKind kind, int64_t qty = 0) {
  OrderIntent i;
  i.kind = kind;
  i.instrument = m.settings.instrument;
  i.quantity = qty;
  return intent(std::move(i));
}

int64_t tpr_of(const DomModel& m) {
  return std::max<int64_t>(m.ladder.row_ticks, 1);
}

// Rounds v down to the lot grid, at least one lot.
int64_t on_lot_grid(int64_t v, int64_t lot) {
  // Integer division drops the part lot: 17 with lot 5 gives 15, and 3 with lot 5 gives 5 by the
  // lower bound. The lot must be at least 1, which dom_run_command ensures.
  return std::max(lot, v / lot * lot);
}

struct ChordRow {
  std::string_view chord, command;
};
// on_key walks this table from the top and runs the first row that matches. The row count is part
// of the array's type, so it must grow with a new chord.
constexpr std::array<ChordRow, 13> kChords{{
    {"Ctrl+Alt+B", "trade.buy"},
    {"Ctrl+Alt+V", "trade.sell"},
    {"Ctrl+Alt+F", "trade.flatten"},
    {"Ctrl+Alt+R", "trade.reverse"},
    {"Ctrl+Alt+H", "trade.scale_out"},
    {"Ctrl+Alt+X", "trade.cancel_all"},
    {"Ctrl+Alt+K", "trade.bracket"},
    {"Ctrl+Alt+Up", "trade.qty_up"},
    {"Ctrl+Alt+Down", "trade.qty_down"},
    {"Home", "dom.center"},
    {"Ctrl+Home", "dom.lock_center"},
    {"Ctrl+H", "history.open"},
    {"Ctrl+Shift+X", "dom.reset_recent"},
}};

// Left and top edges belong to an entry, right and bottom edges do not, so a point on the border
// of two touching entries hits just one. The index is the position in the layout, which on_press
// uses as the position in the entry list.
std::optional<size_t> menu_hit(const DomModel& m, const DomOrderMenu& menu, float x, float y) {
  const auto rects = detail::menu_layout(m, menu);
  for (size_t i = 0; i < rects.size(); ++i)
    if (x >= rects[i].x && x < rects[i].x + rects[i].w && y >= rects[i].y && y < rects[i].y + rects[i].h) return i;
  return std::nullopt;
}

bool is_order_column(uint8_t c) {
  return c == core::kDomBuyOrders || c == core::kDomSellOrders;
}
uint8_t side_of_column(uint8_t c) {
  return c == core::kDomBuyOrders ? 1 : 2;
}

std::optional<DomOrderMenu> open_menu(const DomModel& m, uint64_t id, float x, float y, int64_t price, uint8_t side) {
  if (!m.orders) return std::nullopt;
  DomOrderMenu menu;
  menu.entries = detail::menu_entries(*m.orders, id);
  menu.order_id = id;
  menu.x = x;
  menu.y = y;
  menu.price = price;
  menu.side = side;
  return menu;
}

// The pointer leads into m.orders->items and must not be kept past a change of the orders; a drag
// holds ids instead and looks them up again here.
const WorkingOrderItem* find_item(const DomModel& m, uint64_t id) {
  if (!m.orders) return nullptr;
  for (const WorkingOrderItem& o : m.orders->items)
    if (o.id == id) return &o;
  return nullptr;
}

// The order kind (1 limit, 2 stop, 3 stop-limit) of an own order: from its row marker,
// else a stop leg is a stop and everything else a limit.
uint8_t kind_of(const DomModel& m, uint64_t id) {
  for (const DomOwnMarker& k : m.markers)
    if (k.id == id && k.kind != 0) return k.kind;
  const WorkingOrderItem* o = find_item(m, id);
  return o != nullptr && o->leg == 1 ? 2 : 1;
}

OrderChange change_to(uint64_t id, uint8_t kind, int64_t price) {
  OrderChange c;
  c.order_id = id;
  if (kind == 1 || kind == 3) c.price = price;
  if (kind == 2 || kind == 3) c.trigger = price;
  return c;
}

// The drag's orders moved by the trade overlay's rules on the account snapshot: a stop or
// target stays on its side of the last price, a stop-limit keeps its limit's distance, a
// leg of a linked pair goes out as a new pair; a refusal sends nothing and says why in the
// overlay's words. Plain changes of the row's other orders go along with the first.
PanelResponse overlay_moves(DomModel& m, const DomOrderDrag& d, int64_t target) {
  // A fresh overlay on each call, so no message or state of an earlier drag carries over into this
  // one. m.trade must be set; move_orders checks it before coming here.
  TradeOverlay o;
  overlay_set_snapshot(o, *m.trade);
  o.instrument = m.instrument;
  std::optional<OrderIntent> out;
  for (uint64_t id : d.ids) {
    const OverlayOutcome r = overlay_move_order(o, id, d.source, target);
    // Only a refusal is told: the move itself is asked for (and confirmed) by the host.
    std::optional<std::string> text = overlay_take_message(o);
    // All or nothing: a refusal of a later order also drops the changes already gathered in out,
    // because nothing is sent before the loop ends.
    if (r.tag != OutcomeTag::Intent) {
      if (text) m.message = std::move(text);
      return answer(kResponseHandled);
    }
    if (!out) {
      out = r.intent;
      // An intent of another kind than ChangeOrder goes out alone: the loop stops and the
      // remaining ids are not asked about.
      if (out->kind != IntentKind::ChangeOrder) break;
    } else if (r.intent.kind == IntentKind::ChangeOrder) {
      out->also_change.push_back(r.intent.change);
    }
  }
  if (!out) return answer(kResponseHandled);
  return intent(std::move(*out));
}

// Moves every order of the drag to the target row price. Refuses, with the reason
// left for the user, while any of them waits or its protection is being replaced.
PanelResponse move_orders(DomModel& m, const DomOrderDrag& d, int64_t target) {
  std::vector<OrderChange> changes;
  for (uint64_t id : d.ids) {
    const WorkingOrderItem* o = find_item(m, id);
    // An order that has left the snapshot since the press, by a fill or a cancel for instance, is
    // skipped and the rest still move.
    if (o == nullptr) continue;
    if (o->state != 0) {
      m.message = std::string(kDomWaitingText);
      return answer(kResponseHandled);
    }
    if ((o->leg == 1 || o->leg == 2) && m.orders->protection_busy != 0) {
      m.message = std::string(kDomProtectionBusyText);
      return answer(kResponseHandled);
    }
    changes.push_back(change_to(id, kind_of(m, id), target));
  }
  // All the ids may have gone by now, and the code below relies on at least one change for front()
  // and begin() + 1.
  if (changes.empty()) return answer(kResponseHandled);
  if (m.trade) return overlay_moves(m, d, target);
  OrderIntent i;
  i.kind = IntentKind::ChangeOrder;
  i.change = changes.front();
  i.also_change.assign(changes.begin() + 1, changes.end());
  return intent(std::move(i));
}

// Works from the top layer down: with button 0 and orders present, an open menu and then the
// user's own orders under the pointer; after that column titles and plain cells. A stage returns
// when it takes the press; a press beside an open menu closes it and goes on to the later stages.
PanelResponse on_press(DomModel& m, const PanelEvent& e) {
  if (e.button == 0 && m.orders) {
    if (m.menu) {
      // A copy, because the menu is reset on the next line and its layout and order id are still
      // needed after that.
      const DomOrderMenu menu = *m.menu;
      m.menu.reset();
      if (const auto i = menu_hit(m, menu, e.x, e.y)) {
        // The entries are built again from the present orders, as these may have changed while the
        // menu was open. A gone order gives an empty list, and the bounds check then ends the
        // press without an intent.
        const auto entries = detail::menu_entries(*m.orders, menu.order_id);
        if (*i >= entries.size()) return answer(kResponseHandled);
        const DomMenuEntry& en = entries[*i];
        OrderIntent oi;
        oi.order_id = en.order_id;
        switch (en.kind) {
          case DomMenuKind::Cancel:
          case DomMenuKind::CancelBoth:
            oi.kind = IntentKind::CancelOrder;
            return intent(std::move(oi));
          case DomMenuKind::CancelLeg:
            m.message = std::string(kDomCancelLegText);
            oi.kind = IntentKind::CancelLeg;
            return intent(std::move(oi));
          default:
            return answer(kResponseHandled);
        }
      }
    }
    const scene::PanelHit h = scene::dom_hit_test(m.ladder, e.x, e.y);
    if (h.kind == scene::PanelHitKind::Cell && is_order_column(h.column)) {
      const uint8_t side = side_of_column(h.column);
      const int64_t row = h.price;
      std::vector<const WorkingOrderItem*> hit;
      for (const WorkingOrderItem& o : m.orders->items) {
        if (o.side != side || detail::ladder_row_price(m, o.price) != row) continue;
        if (o.pair == 2) break;
        hit.push_back(&o);
      }
      if (!hit.empty()) {
        const WorkingOrderItem& first = *hit.front();
        // Testing the first order refuses the grab at once; move_orders tests each order again
        // when the move is asked for, as states can change during the drag.
        if (first.state != 0) {
          m.message = std::string(kDomWaitingText);
          return answer(kResponseHandled);
        }
        if ((first.leg == 1 || first.leg == 2) && m.orders->protection_busy != 0) {
          m.message = std::string(kDomProtectionBusyText);
          return answer(kResponseHandled);
        }
        DomOrderDrag d;
        for (const WorkingOrderItem* o : hit) d.ids.push_back(o->id);
        // Source and target start equal. If no Drag event follows, on_release finds this drag
        // still in place and opens the order menu instead of moving anything.
        d.source = d.target = row;
        d.x = e.x;
        d.y = e.y;
        d.side = side;
        m.drag = std::move(d);
        return answer(kResponseHandled);
      }
    }
  }
  const scene::PanelHit h = scene::dom_hit_test(m.ladder, e.x, e.y);
  // Only the title itself is a button: a press on its resize edge starts a resize, and a click
  // there must not wipe the recent prints.
  if (h.kind == scene::PanelHitKind::ColumnTitle) {
    // 255 stands for no title. on_release clears the recent prints when a title is stored here and
    // no drag came between.
    m.pressed_header =
        (e.button == 0 && (h.column == core::kDomRecentSold || h.column == core::kDomRecentBought)) ? h.column : 255;
    m.drag_happened = false;
    return answer(kResponseNothing);
  }
  m.drag_happened = false;
  m.pressed_header = 255;
  if (h.kind != scene::PanelHitKind::Cell) return answer(kResponseNothing);
  const int64_t row = h.price;
  const bool one_click = m.settings.one_click;
  switch (h.column) {
    case core::kDomBidTraded:
    case core::kDomPrice:
    case core::kDomAskTraded:
    case core::kDomDelta:
    case core::kDomVolume:
    case core::kDomLastTrade:
    case core::kDomCount:
    case core::kDomMaxTrade:
      return e.button == 0 ? price_pick(m, row) : answer(kResponseNothing);
    case core::kDomBuyOrders:
    case core::kDomSellOrders: {
      const uint8_t side = side_of_column(h.column);
      if (!one_click) {
        if (e.button != 0) return answer(kResponseNothing);
        // Without one-click a click only chooses the ticket's price.
        m.settings.ticket_price = row;
        return answer(kResponseHandled);
      }
      if (e.button == 0) {
        // Reached when no own order took the press. The row price becomes the trigger of a stop
        // with Shift held, else the price of a limit order.
        OrderRequest o;
        o.quantity = dom_order_size(m);
        o.instrument = m.settings.instrument;
        o.side = side;
        if (e.mods & kPanelModShift) {
          o.type = IntentOrderType::Stop;
          o.trigger = row;
        } else {
          o.type = IntentOrderType::Limit;
          o.price = row;
        }
        return place(m, o);
      }
      if (e.button == 1) {
        for (const DomOwnMarker& k : m.markers)
          if (k.row == h.row && k.side == side) {
            OrderIntent oi;
            oi.kind = IntentKind::CancelOrder;
            oi.order_id = k.id;
            return intent(std::move(oi));
          }
      }
      return answer(kResponseNothing);
    }
    default:
      return answer(kResponseNothing);
  }
}

// Two kinds of order drag end here. held_drag, built by on_drag from the row markers, asks for its
// move now. m.drag, set by a press on a working order, is used up by on_drag, so one still present
// here means a click and can open the menu.
PanelResponse on_release(DomModel& m, const PanelEvent& e) {
  if (m.held_drag) {
    const DomOrderDrag d = std::move(*m.held_drag);
    m.held_drag.reset();
    m.drag_happened = true;
    m.column_drag = {};
    m.pressed_header = 255;
    if (!m.orders || d.target == d.source) return answer(kResponseHandled);
    return move_orders(m, d, d.target);
  }
  if (m.orders) {
    const scene::PanelHit h = scene::dom_hit_test(m.ladder, e.x, e.y);
    std::optional<std::pair<int64_t, uint8_t>> noted;
    std::optional<float> noted_y;
    if (h.kind == scene::PanelHitKind::Cell && is_order_column(h.column)) {
      const int64_t row = h.price;
      noted_y = detail::price_y(m, row);
      if (noted_y) noted = {row, side_of_column(h.column)};
    }
    // Moving out of an optional leaves it engaged, hence the reset on the next line; without it
    // the drag would still seem to be running.
    std::optional<DomOrderDrag> d = std::move(m.drag);
    m.drag.reset();
    const bool flagged = m.drag_cancelled || m.drag_moved;
    m.drag_cancelled = m.drag_moved = false;
    if (d) {
      // The menu needs a cell in an order column whose row has a place on the ladder; noted is set
      // only then, so noted_y can be read here.
      if (!flagged && !d->ids.empty() && noted)
        m.menu = open_menu(m, d->ids.front(), e.x, *noted_y, noted->first, noted->second);
      return answer(kResponseHandled);
    }
  }
  m.column_drag = {};
  if (m.pressed_header != 255 && !m.drag_happened) {
    m.pressed_header = 255;
    return dom_run_command(m, "dom.reset_recent");
  }
  m.pressed_header = 255;
  return answer(kResponseNothing);
}

PanelResponse on_move(DomModel& m, const PanelEvent& e) {
  m.ladder.pointer = std::array<float, 2>{e.x, e.y};
  const scene::PanelHit h = scene::dom_hit_test(m.ladder, e.x, e.y);
  // Cleared outside the cells, so that history.open then takes the last price and not a row the
  // pointer has left.
  m.hover_price = h.kind == scene::PanelHitKind::Cell ? std::optional<int64_t>(h.price) : std::nullopt;
  if (!m.orders) return answer(kResponseNothing);
  if (m.menu) {
    const auto i = menu_hit(m, *m.menu, e.x, e.y);
    const bool changed = i.has_value() != m.menu->hover || (i && *i != m.menu->hover_index);
    m.menu->hover = i.has_value();
    m.menu->hover_index = i.value_or(0);
    return answer(changed ? kResponseHandled : kResponseNothing);
  }
  if (m.drag && h.kind == scene::PanelHitKind::Cell) {
    const int64_t row = h.price;
    if (row != m.drag->target) {
      m.drag->target = row;
      return answer(kResponseHandled);
    }
  }
  return answer(kResponseNothing);
}

}  // namespace

// Sets both the manual centre in the settings and the centre in use, which the wheel and drags add
// to. The stamp is kept at 1 or more, because dom.center writes 0 to it.
PanelResponse dom_pan_to(DomModel& m, int64_t price) {
  m.settings.center = {DomCenter::Manual, price};
  m.centre = price;
  // The idle return to the automatic centre counts from now.
  m.scroll_stamp = std::max<int64_t>(m.clock ? m.clock() : 1, 1);
  return answer(kResponseHandled);
}

namespace {

PanelResponse on_wheel(DomModel& m, const PanelEvent& e) {
  const float d = e.dy;
  // NaN and infinity are turned away before the rounding, since converting NaN to an integer is
  // undefined.
  if (d == 0 || !std::isfinite(d)) return answer(kResponseNothing);
  int64_t steps;
  // A fraction of a notch counts as a whole step, so 0.2 gives 1 and -0.2 gives -1. Larger values
  // are rounded and held to 1000 steps either way, so 2.5 gives 3.
  if (std::fabs(d) < 1)
    steps = d > 0 ? 1 : -1;
  else
    steps = static_cast<int64_t>(std::clamp(std::round(static_cast<double>(d)), -1000.0, 1000.0));
  if (!m.centre) return answer(kResponseNothing);
  // One step is three rows: 2 steps at 5 ticks per row move the centre by 2 x 15 = 30 ticks. The
  // saturating arithmetic stops at the ends of the range instead of wrapping.
  return dom_pan_to(m, sat_add(*m.centre, sat_mul(steps, sat_mul(3, std::max<int64_t>(m.settings.ticks_per_row, 1)))));
}

PanelResponse on_drag(DomModel& m, const PanelEvent& e) {
  if (!m.orders || (!m.drag && !m.drag_cancelled)) {
    m.drag_happened = true;
    if (m.column_drag.mode == kDomDragNone) {
      const scene::PanelHit p = scene::dom_hit_test(m.ladder, e.x0, e.y0);
      if (p.kind == scene::PanelHitKind::ColumnTitle) {
        m.column_drag = {kDomDragMove, p.column, e.x0, m.settings.widths[p.column]};
      } else if (p.kind == scene::PanelHitKind::ColumnEdge) {
        m.column_drag = {kDomDragResize, p.column, e.x0, m.settings.widths[p.column]};
      }
    }
    if (m.column_drag.mode != kDomDragNone) return dom_column_drag(m, m.column_drag, e.x, e.y);
    const scene::PanelHit p = scene::dom_hit_test(m.ladder, e.x0, e.y0);
    const scene::PanelHit c = scene::dom_hit_test(m.ladder, e.x, e.y);
    if (p.kind != scene::PanelHitKind::Cell || c.kind != scene::PanelHitKind::Cell) return answer(kResponseNothing);
    const int64_t from = p.price, to = c.price;
    if (is_order_column(p.column)) {
      // Every own order of that side in the pressed row goes along; the move is
      // asked for once, at the release, so a drag through rows sends nothing on the way.
      const uint8_t side = side_of_column(p.column);
      std::vector<uint64_t> ids;
      bool marked = false;
      for (const DomOwnMarker& k : m.markers) {
        if (k.row != p.row || k.side != side) continue;
        marked = true;
        if (k.kind != 0) ids.push_back(k.id);
      }
      if (marked) {
        if (ids.empty()) return answer(kResponseNothing);
        // Compared with the last target, or with the pressed row on the first event, so only a
        // change of target reports Handled.
        const int64_t before = m.held_drag ? m.held_drag->target : from;
        m.held_drag = DomOrderDrag{std::move(ids), from, to, e.x0, e.y0, side};
        return answer(before != to ? kResponseHandled : kResponseNothing);
      }
    }
    // Pressed price minus present price: a drag from 105 to 100 raises the centre by 5, so the
    // ladder follows the pointer.
    if (from != to && m.centre) return dom_pan_to(m, sat_add(*m.centre, from - to));
    return answer(kResponseNothing);
  }
  const scene::PanelHit c = scene::dom_hit_test(m.ladder, e.x, e.y);
  m.drag_moved = true;
  std::optional<DomOrderDrag> d = std::move(m.drag);
  m.drag.reset();
  // After ladder.cancel no drag is left but drag_cancelled is still set: the remaining Drag events
  // come here, move nothing and count as handled until the release clears the flag.
  if (d) {
    const bool cancelled = m.drag_cancelled;
    m.drag_cancelled = false;
    if (c.kind == scene::PanelHitKind::Cell && !cancelled) {
      const int64_t to = c.price;
      if (to == d->source) return answer(kResponseHandled);
      return move_orders(m, *d, to);
    }
  }
  return answer(kResponseHandled);
}

PanelResponse on_key(DomModel& m, const PanelEvent& e) {
  for (const ChordRow& row : kChords) {
    const auto chord = parse_key_chord(row.chord);
    // Modifiers must be equal, not just included, so Ctrl+Home does not also run the command of
    // Home.
    if (chord && chord->key() == e.text && chord->mods == e.mods) return dom_run_command(m, row.command);
  }
  return answer(kResponseNothing);
}

}  // namespace

namespace detail {

std::vector<DomMenuEntry> menu_entries(const WorkingOrders& w, uint64_t order_id) {
  std::vector<DomMenuEntry> out;
  const WorkingOrderItem* item = nullptr;
  for (const WorkingOrderItem& o : w.items)
    if (o.id == order_id) item = &o;
  if (item == nullptr) return out;
  const auto add = [&](DomMenuKind k, std::string_view label) { out.push_back({k, order_id, std::string(label)}); };
  // The order of the entries matters, as on_press picks by index. A single order gets one plain
  // cancel; a linked one whose pair field is set offers only the joint cancel; one with pair 0 can
  // also drop just its own leg.
  if (item->link_id == 0 || !w.pairs_in_use) {
    add(DomMenuKind::Cancel, "Cancel this order");
  } else if (item->pair != 0) {
    add(DomMenuKind::CancelBoth, "Cancel both (the linked stop and target)");
  } else {
    add(DomMenuKind::CancelLeg, "Cancel this leg (the other stays as a single order)");
    add(DomMenuKind::CancelBoth, "Cancel both (the linked stop and target)");
  }
  return out;
}

}  // namespace detail

PanelResponse dom_ticket_command(DomModel& m, std::string_view id) {
  struct Button {
    std::string_view id;
    uint8_t side;
    IntentOrderType type;
    uint8_t price;  // 0 none (market), 1 best bid, 2 best ask, 3 ticket price
  };
  // Bid and ask in an id name the quote used as the limit price, so buy_ask is a limit at the best
  // ask, not a market order.
  static constexpr Button kButtons[] = {
      {"ticket.buy_market", kSideBuy, IntentOrderType::Market, 0},
      {"ticket.sell_market", kSideSell, IntentOrderType::Market, 0},
      {"ticket.buy_bid", kSideBuy, IntentOrderType::Limit, 1},
      {"ticket.sell_ask", kSideSell, IntentOrderType::Limit, 2},
      {"ticket.buy_ask", kSideBuy, IntentOrderType::Limit, 2},
      {"ticket.sell_bid", kSideSell, IntentOrderType::Limit, 1},
      {"ticket.buy_limit", kSideBuy, IntentOrderType::Limit, 3},
      {"ticket.sell_limit", kSideSell, IntentOrderType::Limit, 3},
  };
  for (const Button& b : kButtons) {
    if (b.id != id) continue;
    const int64_t size = dom_order_size(m);
    if (size <= 0) return answer(kResponseNothing);
    OrderRequest o;
    o.quantity = size;
    o.instrument = m.settings.instrument;
    o.type = b.type;
    o.side = b.side;
    if (b.price == 0) {
      // A market order still needs a price to show beside the button: none means the
      // book is empty on that side and the button is off.
      const std::optional<int64_t> shown = b.side == kSideBuy ? m.best_ask : m.best_bid;
      if (!shown && !m.last_price) return answer(kResponseNothing);
    } else {
      const std::optional<int64_t> p = b.price == 1 ? m.best_bid : b.price == 2 ? m.best_ask : m.settings.ticket_price;
      // Never an order at a price the user did not see: no price, no order.
      if (!p) return answer(kResponseNothing);
      o.price = *p;
    }
    return place(m, o);
  }
  return answer(kResponseNothing);
}

PanelResponse dom_input(DomModel& m, const PanelEvent& e) {
  switch (e.kind) {
    case PanelEventKind::Press:
      return on_press(m, e);
    case PanelEventKind::Release:
      return on_release(m, e);
    case PanelEventKind::Leave:
      m.ladder.pointer.reset();
      m.held_drag.reset();  // a drag that left the panel moves nothing
      return on_release(m, e);
    case PanelEventKind::Move:
      return on_move(m, e);
    case PanelEventKind::Scroll:
      return on_wheel(m, e);
    case PanelEventKind::KeyChord:
      return on_key(m, e);
    case PanelEventKind::Drag:
      return on_drag(m, e);
    case PanelEventKind::Command:
      return dom_run_command(m, e.text);
    default:
      return answer(kResponseNothing);
  }
}

PanelResponse dom_run_command(DomModel& m, std::string_view id) {
  DomSettings& s = m.settings;
  const int64_t lot = std::max<int64_t>(m.lot, 1);
  const int64_t q = dom_order_size(m);
  if (id.starts_with("ticket.")) return dom_ticket_command(m, id);
  if (id == "trade.buy" || id == "trade.sell") {
    OrderRequest o;
    o.quantity = q;
    o.instrument = s.instrument;
    o.type = IntentOrderType::Market;
    o.side = id == "trade.buy" ? kSideBuy : kSideSell;
    return place(m, o);
  }
  if (id == "trade.flatten") return instrument_intent(m, IntentKind::ClosePosition);
  if (id == "trade.reverse") return instrument_intent(m, IntentKind::ReversePosition);
  if (id == "trade.scale_out") {
    if (m.position == 0) return answer(kResponseNothing);
    // The absolute value of the lowest 64-bit number does not fit in 64 bits, so it is taken as
    // kMax.
    const int64_t p = m.position == kMin ? kMax : std::abs(m.position);
    // Half the position on the lot grid, capped at the position: 70 with lot 10 gives 35, then 30;
    // a position of 4 with lot 10 would come to 10 and is cut to 4.
    return instrument_intent(m, IntentKind::ScaleOut, std::min(p, on_lot_grid(p / 2, lot)));
  }
  if (id == "trade.cancel_all") return instrument_intent(m, IntentKind::CancelAll);
  if (id == "trade.bracket") {
    if (!s.bracket) return answer(kResponseNothing);
    s.use_bracket = !s.use_bracket;
    return answer(kResponseHandled);
  }
  if (id == "trade.qty_up") {
    s.order_qty = sat_mul(q, 2);
    return answer(kResponseHandled);
  }
  if (id == "trade.qty_down") {
    // Halving stops at one lot: with lot 10, 30 goes to 15 and then 10, and 10 stays 10.
    s.order_qty = on_lot_grid(q / 2, lot);
    return answer(kResponseHandled);
  }
  if (id == "dom.center") {
    s.center = m.auto_center;
    m.scroll_stamp = 0;
    return answer(kResponseHandled);
  }
  if (id == "dom.lock_center") {
    // Both the present centre and the automatic one change, so a later dom.center returns to the
    // last price as well.
    s.center = m.auto_center = {DomCenter::Last, 0};
    m.scroll_stamp = 0;
    return answer(kResponseHandled);
  }
  if (id == "history.open") {
    if (m.hover_price) return price_pick(m, *m.hover_price);
    if (m.last_price) return price_pick(m, *m.last_price);
    return answer(kResponseNothing);
  }
  if (id == "dom.reset_recent") {
    scene::RecentTotals& r = m.ladder.recent;
    r.totals[0].clear();
    r.totals[1].clear();
    r.queue.clear();
    ++r.changes;
    m.ladder.recent_stream.missed = m.ladder.recent_stream.inferred = m.ladder.recent_stream.unclassified = 0;
    ++m.ladder.recent_stream.generation;
    return answer(kResponseHandled);
  }
  if (id == "dom.reset_columns") {
    s.columns = dom_model_new().settings.columns;
    s.widths.fill(1.0f);
    return answer(kResponseHandled);
  }
  if (id == "ladder.cancel") {
    const bool had = m.drag.has_value() || m.menu.has_value() || m.held_drag.has_value();
    if (m.drag) m.drag_cancelled = true;
    m.drag.reset();
    m.held_drag.reset();
    m.menu.reset();
    return answer(had ? kResponseHandled : kResponseNothing);
  }
  return answer(kResponseNothing);
}

// Acts on the first order that is not waiting and whose row is on the ladder, then returns; with
// no such order nothing changes.
void dom_named_action(DomModel& m, std::string_view name) {
  if (!m.orders || (name != "grab" && name != "order_menu")) return;
  for (const WorkingOrderItem& o : m.orders->items) {
    if (o.state != 0) continue;
    const int64_t row = detail::ladder_row_price(m, o.price);
    const auto y = detail::price_y(m, row);
    if (!y) continue;
    const uint8_t side = o.side == 2 ? 2 : 1;
    if (name == "grab") {
      DomOrderDrag d;
      d.ids = {o.id};
      d.source = row;
      // Three rows above the source: from 100 at 5 ticks per row the target is 115.
      d.target = sat_add(row, sat_mul(3, tpr_of(m)));
      d.x = m.settings.size.w * 0.5f;
      d.y = *y;
      d.side = side;
      m.drag = std::move(d);
      m.drag_cancelled = false;
    } else {
      m.menu = open_menu(m, o.id, m.settings.size.w * 0.5f, *y, row, side);
    }
    return;
  }
}

}  // namespace qx::sdk
