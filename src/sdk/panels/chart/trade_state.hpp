#pragma once
// The trade overlay of a price pane: the account's position and working orders
// of the pane's instrument as the host last handed them in, the pane's price
// mapping, and a small pointer state machine with which the user drags orders,
// opens an order's menu, drafts a protective stop or target and answers the
// offer to turn a lone stop or target into a linked pair.
//
// The overlay never sends anything. Each operation answers an `OverlayOutcome`:
// an order intent for the host, Handled, Nothing or NotMine (the event is not
// the overlay's; the panel tries its other handlers). Every refusal and every
// action also leaves one message for the host to show. Shared by the chart and
// the DOM panel; UI thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "scene/nav/price_scale.hpp"
#include "scene/scene.hpp"
#include "sdk/panels/chart/trade_intent.hpp"

namespace qx::sdk {

inline constexpr uint8_t kRolePlain = 0;
inline constexpr uint8_t kRoleStop = 1;
inline constexpr uint8_t kRoleTarget = 2;
inline constexpr uint8_t kStatusWorking = 0;
inline constexpr uint8_t kStatusChanging = 1;
inline constexpr uint8_t kStatusUnknown = 2;

// One working order of the instrument on the account.
struct OverlayOrder {
  uint64_t id = 0;            // passed back untouched (order management's shard in the top byte)
  int64_t price = 0;          // ticks; a stop's trigger
  int64_t second_price = 0;   // ticks; a stop-limit's limit price
  int64_t quantity = 0;       // size units
  int64_t filled = 0;         // size units
  uint64_t pair_id = 0;       // 0: not a leg of a linked pair
  uint8_t role = kRolePlain;  // kRole*
  uint8_t status = kStatusWorking;
  uint8_t side = kSideBuy;  // kSideBuy, any other value sell
  bool has_second_price = false;
  bool placed_outside = false;  // placed outside this app
  bool foreign_pair = false;    // a pair this app can only cancel as a whole
  bool operator==(const OverlayOrder&) const = default;
};
// quantity - filled, at least 0.
int64_t order_remaining(const OverlayOrder& o);

struct OverlayPosition {
  int64_t quantity = 0;        // signed size units, positive = long
  double avg_entry = 0;        // ticks; 0 or less = unknown
  int64_t free_quantity = 0;   // what no other working order holds
  std::optional<int64_t> pnl;  // profit or loss in millionths of the account currency
  int64_t cost_known_quantity = 0;
  bool operator==(const OverlayPosition&) const = default;
};

// What the host knows of the account for the pane's instrument, built every frame.
struct TradeSnapshot {
  std::optional<OverlayPosition> position;
  std::string account;
  std::vector<OverlayOrder> orders;
  std::string refusal;            // why no protection can be placed now
  std::string protection_note;    // how the venue rests protective orders
  std::string move_note;          // how the venue moves an order
  std::string protection_status;  // non-empty while the host replaces protection
  std::string message;            // a text the host wants shown on the pane while idle
  bool can_protect = false;
  bool single_protection_only = false;
  bool pairs_supported = false;
  int64_t last_price = 0;  // ticks; 0 or less = none yet
  bool armed = false;
  bool synced = false;
  bool practice = false;  // the app's own practice account, not a broker's
  bool operator==(const TradeSnapshot&) const = default;
};

// The pane the overlay draws on, as the scene builder last laid it out.
struct OverlayPane {
  scene::PriceScale axis;
  scene::Rect rect{0, 0, 0, 0};  // panel pixels
  float ui_scale = 1;            // pixels per point
};

enum class OverlayState : uint8_t {
  Idle = 0,
  OrderMenu = 1,
  Draft = 2,
  DraggingDraft = 3,
  DraggingOrder = 4,
  Offer = 5
};

struct PendingMove {
  uint64_t order_id = 0;
  int64_t price = 0;  // ticks
  int64_t at_ms = 0;  // overlay clock
  bool operator==(const PendingMove&) const = default;
};

struct TradeOverlay {
  bool hover = false;  // the pointer is over entry `hover_index` of the open menu or offer
  uint64_t hover_index = 0;
  std::optional<PendingMove> pending;
  std::optional<OverlayPane> pane;
  std::optional<TradeSnapshot> snapshot;
  std::optional<std::string> message;  // taken by the host
  std::optional<core::Instrument> instrument;
  OverlayState state = OverlayState::Idle;
  bool is_target = false;            // Draft, DraggingDraft, Offer
  bool moved = false;                // DraggingOrder
  float anchor_x = 0, anchor_y = 0;  // OrderMenu
  bool menu_for_order = false;       // OrderMenu: false = the position's menu
  int64_t draft_price = 0;           // Draft, DraggingDraft, Offer
  uint64_t order_id = 0;             // OrderMenu, DraggingOrder; Offer: the resting order
  int64_t original_price = 0;        // DraggingOrder
  int64_t drag_price = 0;            // DraggingOrder
  int64_t clock_ms = 0;              // the chart's data clock
  scene::Rect rect{0, 0, 0, 0};      // the pane rectangle
};

enum class OutcomeTag : int8_t { NotMine = -1, Intent = 0, Nothing = 13, Handled = 14 };

struct OverlayOutcome {
  OutcomeTag tag = OutcomeTag::NotMine;
  OrderIntent intent;  // tag Intent
  bool operator==(const OverlayOutcome&) const = default;
};

// --- pointer handling -------------------------------------------------------------
// Press of the primary button at panel pixel (x, y).
OverlayOutcome overlay_press(TradeOverlay& o, float x, float y);
// Pointer move; `primary` tells whether the primary button is held.
OverlayOutcome overlay_move(TradeOverlay& o, float x, float y, bool primary);
// Release of the primary button.
OverlayOutcome overlay_release(TradeOverlay& o);
// The pointer left the panel: the hover ends and a dragged draft or order is dropped.
void overlay_leave(TradeOverlay& o);
// Esc: closes a menu or the offer and drops a draft or a drag; false when idle.
bool overlay_cancel(TradeOverlay& o);
// Hands a new snapshot in; none also ends every gesture and the pending move.
void overlay_set_snapshot(TradeOverlay& o, std::optional<TradeSnapshot> snapshot);
// Takes the message out (the host shows it once).
std::optional<std::string> overlay_take_message(TradeOverlay& o);

// A stop or target draft near the last price.
OverlayOutcome overlay_start_draft(TradeOverlay& o, bool is_target);
// Ticks between `price` and the price a tenth of the pane height above it, at least 1.
int64_t overlay_step_ticks(const TradeOverlay& o, int64_t price, const OverlayPane& pane);
// The order or position line under y: none, an order (its index) or the position.
struct LineHit {
  enum class Kind : uint8_t { None, Order, Position } kind = Kind::None;
  size_t order = 0;
};
LineHit overlay_hit_line(const TradeOverlay& o, float y);
bool overlay_near_line(const TradeOverlay& o, float y, int64_t price);
// The chart's named overlay actions ("menu", "order_menu", "draft_stop",
// "draft_target", "offer", "drag"); unknown names do nothing.
OverlayOutcome overlay_named_action(TradeOverlay& o, std::string_view name);

// --- the pane's price mapping -------------------------------------------------------
float overlay_price_y(const OverlayPane& p, double price);
// The whole tick at y, at least 1 (NaN counts as 0, saturating).
int64_t overlay_price_at(const OverlayPane& p, double y);

// --- order decisions -------------------------------------------------------------------
// A released draft: a protective order, the offer, or a refusal.
OverlayOutcome overlay_commit_draft(TradeOverlay& o, bool is_target, int64_t price);
OverlayOutcome overlay_move_order(TradeOverlay& o, uint64_t order_id, int64_t from, int64_t to);
OverlayOutcome overlay_replace_with_pair(TradeOverlay& o, bool draft_is_target, int64_t draft_price,
                                         uint64_t resting_id);
// None when stop and target sit on either side of the last price, else the refusal.
std::optional<std::string> pair_price_error(int64_t tick_units, uint8_t price_exp, bool long_position, int64_t last,
                                            int64_t stop, int64_t target);
// The working order with the id, or null.
const OverlayOrder* find_order(const TradeSnapshot& s, uint64_t id);
// The other leg of the order's linked pair.
const OverlayOrder* pair_partner(const std::vector<OverlayOrder>& orders, uint64_t id);
// A stop-limit's limit price: half a percent beyond the trigger, at least one tick, at least 1.
int64_t stop_limit_price(int64_t trigger, bool long_position);

// --- menus and texts ---------------------------------------------------------------------
enum class OrderMenuAction : uint8_t {
  AddTarget = 0,
  AddStop = 1,
  CancelOrder = 2,
  CancelLeg = 3,
  CancelBoth = 4,
  ReplaceWithPair = 5,
  Keep = 6,
};
std::string_view order_menu_label(OrderMenuAction a);

struct OrderMenuEntry {
  OrderMenuAction action = OrderMenuAction::AddTarget;
  uint64_t order_id = 0;  // CancelOrder, CancelLeg, CancelBoth
  bool operator==(const OrderMenuEntry&) const = default;
};
struct OrderMenuItem {
  std::string_view label;
  scene::Rect rect{0, 0, 0, 0};
  bool highlighted = false;
};

std::vector<OrderMenuEntry> order_menu_actions(const TradeOverlay& o, bool for_order, uint64_t order_id);
std::vector<OrderMenuEntry> offer_actions();
std::vector<OrderMenuItem> order_menu_layout(const TradeOverlay& o, const std::vector<OrderMenuEntry>& entries,
                                             float anchor_x, float anchor_y);
// The entries of the open menu or offer with their layout; empty in other states.
std::vector<OrderMenuEntry> overlay_open_entries(const TradeOverlay& o, std::vector<OrderMenuItem>* layout);
// The open menu's entry under the point, edges included.
std::optional<size_t> order_menu_hit(const TradeOverlay& o, float x, float y);
// "STOP 0.5 @ 100.50 (+1.23%)  linked"; empty without an instrument.
std::string order_line_label(const TradeOverlay& o, const OverlayOrder& order, int64_t price);
// The same text for an instrument and a last price (0 or less: no distance), for any
// panel that draws order lines.
std::string order_line_text(const core::Instrument& instrument, const OverlayOrder& order, int64_t price,
                            int64_t last_price);

// Ticks written as a price (tick units x ticks with exactly the price exponent's
// decimals); empty when the product overflows or the exponent is above 18.
std::string format_fixed_product(int64_t multiplier, uint8_t decimals, int64_t value);
std::string overlay_price_text(const core::Instrument& i, int64_t ticks);
std::string overlay_qty_text(const core::Instrument& i, int64_t qty);
// " (+1.23%)" of (price - last) against last; empty without a last price.
std::string percent_from_last(int64_t price, int64_t last);

}  // namespace qx::sdk
