#pragma once
// The order road between a panel and an account: every order action of the
// user (buttons, ladder clicks, drags, cancels, closes) becomes an
// `OrderAction` for one panel. Before anything is sent the road decides
// whether the user must be asked, words the question in plain language with
// the badge of the account that will receive it, and keeps that account with
// the question: an answer sends only to the account the question named.
//
// Everything here is pure (no App, no engine) so the rules are tested as tables.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "oms/messages.hpp"
#include "sdk/panels/order_intent.hpp"

namespace qx::app {

// The eleven kinds of order action, in their fixed order.
enum class OrderActionKind : uint8_t {
  Place = 0,            // a new order
  PlaceAtDistance = 1,  // a new order with a stop and a target some price steps away
  PlaceBracket = 2,     // a new order with its linked stop and target (the panel's bracket)
  Cancel = 3,           // one working order
  CancelAll = 4,        // every working order (of one instrument when it names one)
  Change = 5,           // move or resize working orders
  Close = 6,            // the whole position at the market
  Reverse = 7,          // the position turned to the other side
  TakeOff = 8,          // part of the position at the market
  Protect = 9,          // a linked stop and target for the position
  CancelLeg = 10,       // one leg of a linked pair, the other kept as a single order
};

// One action for one panel: the panel's intent, unchanged, with its kind.
struct OrderAction {
  OrderActionKind kind = OrderActionKind::Place;
  sdk::OrderIntent intent;
  uint64_t stop_steps = 0, target_steps = 0;  // PlaceAtDistance
  bool operator==(const OrderAction&) const = default;
};

// The action of a panel's order intent.
OrderAction order_action_from_intent(const sdk::OrderIntent& intent);

// Where one panel's orders go: a live account session (kind 1, with its id)
// or, for every other kind, the paper account.
struct OrderRoute {
  uint8_t kind = 0;
  uint16_t session = 0;
  bool operator==(const OrderRoute&) const = default;
};

enum class AccountKind : uint8_t { Paper = 0, Simulated = 1, Real = 2 };

// What the confirmation rule knows of the account an action would go to.
struct AccountFacts {
  AccountKind kind = AccountKind::Paper;
  bool live_session = false;       // a live session (else the paper account)
  bool sent_before = false;        // the session already received a command from this program
  bool one_click_ack = false;      // the user accepted one-click orders on a real account
  bool names_outside = false;      // the action names an order placed outside this program
  bool outside_answered = false;   // the outside question was answered in this session
  bool instrument_listed = false;  // Close and TakeOff: the instrument is in the list
};

// The two settings as the store holds them (none: not a boolean, or no value).
struct ConfirmSettings {
  std::optional<bool> confirm;       // "trading.confirm"
  std::optional<bool> confirm_live;  // "trading.confirm_live"
};

struct ConfirmDecision {
  bool ask = false;
  bool ack_flag = false;      // the question also asks for the real-account one-click acknowledgement
  bool outside_note = false;  // the question carries the placed-outside note
  // A whole or partial exit on a real account: the question says how much of the
  // account's balance of that symbol is sold, when the account reports one.
  bool spot_sale_note = false;
  bool operator==(const ConfirmDecision&) const = default;
};

// Whether the action must be asked first, and which notes the question carries.
ConfirmDecision order_confirm_decision(OrderActionKind kind, const ConfirmSettings& settings, const AccountFacts& a);

// The one-click state every panel must show: not "trading.confirm" when it is a
// boolean, else on (a missing confirmation means one-click trading).
bool wanted_one_click(std::optional<bool> confirm);

// ---- the question

// What the question reads of the account: its working orders and positions.
struct AccountOrderRow {
  uint64_t id = 0;
  uint32_t instrument = 0;
  int64_t quantity = 0;  // size units
  int64_t limit_price = 0, stop_price = 0;
  oms::OrderType type = oms::OrderType::Limit;
  oms::Side side = oms::Side::Buy;
  // 2 while a change of its price or size is sent and the venue has not answered
  // (nothing moves it again meanwhile); 0 otherwise.
  uint8_t change_state = 0;
  int64_t filled = 0;  // size units already filled (`quantity` is what still waits)
  // Live orders: where the broker route has it, 0 sent .. 5 being checked with the broker.
  uint8_t route_state = 1;
  bool outside = false;  // placed outside this program
  uint64_t link = 0;     // shared by the two legs of a linked stop and target; 0 none
};
struct AccountPositionRow {
  uint32_t instrument = 0;
  int64_t quantity = 0;    // signed size units, positive long
  double average = 0;      // average price in ticks, unrounded; 0 when not known
  int64_t unrealised = 0;  // millionths of the account currency
};
// One execution record of a live account, as its route keeps them (newest first):
// for a fill (kind 4) the order, the filled size, the price in ticks and the time.
struct AccountExecRecord {
  uint8_t kind = 0;
  uint64_t order_id = 0;
  int64_t quantity = 0, price = 0, time_ns = 0;
};
// Every order the account still knows, done ones included: what a fill of it traded.
struct AccountOrderRef {
  uint64_t id = 0;
  uint32_t instrument = 0;
  oms::Side side = oms::Side::Buy;
};
// One coin of a venue account: free and held in units of 10^-exp. The total is the
// venue's own figure when it gives one (else free + held); `keep` is the amount of the
// coin the user asked this account never to sell (its keep-untouched setting), same units.
struct CoinBalance {
  std::string coin;
  int64_t free = 0, held = 0;
  uint8_t exp = 0;
  std::optional<int64_t> total;
  int64_t keep = 0;
};
struct AccountRows {
  std::vector<AccountOrderRow> orders;
  std::vector<AccountPositionRow> positions;
  std::vector<AccountExecRecord> executions;  // live accounts only
  std::vector<AccountOrderRef> known_orders;  // live accounts only
  std::vector<CoinBalance> coins;             // venue accounts that report balances
};

// "Buy 0.5 BTC-PERP at 65,000.00 or better", "... when the price reaches {}",
// "... when the price reaches {}, limit {}", "... at the market".
std::string describe_new_order(std::span<const core::Instrument> instruments, const sdk::OrderRequest& order);
// "Sell 0.5 BTC-PERP, limit at 65,000.00" with " -> now at {}" and " -> now size {}"
// as asked; none when the order is not among the rows.
std::optional<std::string> describe_order_change(std::span<const core::Instrument> instruments, const AccountRows& rows,
                                                 uint64_t order_id, std::optional<int64_t> new_price,
                                                 std::optional<int64_t> new_size);
// "Sell 2 BTC-PERP at the market": the exact quantity the exit sends (`quantity`
// for a partial exit, bounded by the position); none without a position.
std::optional<std::string> describe_position_exit(std::span<const core::Instrument> instruments,
                                                  const AccountRows& rows, uint32_t instrument, int64_t quantity);

// The whole question without its badge ("Cancel all BTC-PERP orders", ...).
std::string order_question_text(OrderActionKind kind, const OrderAction& action,
                                std::span<const core::Instrument> instruments, const AccountRows& rows,
                                const ConfirmDecision& notes);

// The account line of the confirmation window for an account kind.
std::string_view account_line(AccountKind kind);

inline constexpr std::string_view kOutsideNote =
    "This order was placed OUTSIDE Ostrevo (the exchange's own site or another tool). Ostrevo will change it only "
    "because you asked; this question comes once per session.";

// The note of an exit that sells from a real account's balance `coin`: how much is
// sold (the free part, less what must stay untouched), the whole balance it comes
// from, the keep-untouched amount and what open orders hold back.
std::string spot_sale_note(const CoinBalance& coin);

// A stop order rests at its trigger alone: a change that names a new price for one of the
// account's stop orders and no trigger (a chart or ladder moves an order by its one price)
// moves that trigger, since the order has no limit to take the price.
void move_stop_triggers(sdk::OrderIntent& intent, std::span<const AccountOrderRow> orders);

// ---- sending to the paper venue

// The order-management messages that carry out an action on the paper account
// (a move of several orders of one row is one replace each); empty for an
// action the paper venue has no message for.
std::vector<oms::OmsMessage> paper_messages(const OrderAction& action);

}  // namespace qx::app
