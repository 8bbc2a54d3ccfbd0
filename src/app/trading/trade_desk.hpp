#pragma once
// The trading area: how a trader places orders: the order ticket, the "Confirm order" question
// naming the account, one-click trading, the accounts view, order risk and safety limits, paper
// fills, and the "Live trading" window with its kill switch; for a developer, the trade desk that
// turns the panels' order actions into questions or orders. Owns the library qx_app_trading, the
// state TradeDesk and TicketUi (both in the App), LiveAccountsState and PaperFillsTracker, and the
// windows "Confirm order" and "Live trading". Uses: panels, settings; its ui/ also chrome,
// commands, frame, start, windows.
//
// The trade desk of the window: where the order actions of the panels become
// questions or orders, and the windows that ask. An action for a panel is
// asked first unless one-click trading is on; the question names the account
// that receives the order and keeps it, so an answer sends only to that
// account, and only while the panel still routes there. Paper orders go to
// the data connection's engine on the control worker's order lane; the
// answers come back through slots the frame polls.
//
// Also here: one-click trading kept opposite to "trading.confirm" on every
// panel, the "live." commands (kill switch, routes, scripted checks) and the
// trades-at-price popups.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/trading/order_action.hpp"
#include "app/trading/quotes.hpp"
#include "app/trading/row_actions.hpp"
#include "app/trading/trade_history.hpp"
#include "oms/types.hpp"
#include "sdk/panels/dom/dom_captions.hpp"

namespace qx::core {
struct JsonValue;
}
namespace qx::shell {
struct DockPanel;
}

namespace qx::app {

class App;
struct CommandTable;
struct LayoutDialogs;
class PaperFillsLog;

// A live account session as the order road sees it. The live trading window
// owns the sessions; until it exists the App has none and every panel trades
// on the paper account.
class LiveAccountSession {
 public:
  virtual ~LiveAccountSession() = default;
  virtual uint16_t id() const = 0;
  virtual std::string name() const = 0;
  virtual bool real_account() const = 0;
  virtual bool killed() const = 0;
  virtual bool armed() const = 0;
  // Whether this program already sent the session a command.
  virtual bool sent_before() const = 0;
  virtual bool placed_outside(uint64_t order_id) const = 0;
  virtual bool outside_answered() const = 0;
  virtual void mark_outside_answered() = 0;
  // The session's working orders and positions, for the questions.
  virtual AccountRows rows() const = 0;
  virtual void queue_command(const OrderAction& action) = 0;
  virtual void press_kill_switch(uint8_t mode) = 0;
  // Whether the session reaches a broker, the two risk-limit blocks, and one plain command (kind, flag).
  virtual bool has_broker() const = 0;
  virtual void set_risk_limits(const std::array<int64_t, 4>& first, const std::array<int64_t, 5>& second) = 0;
  virtual void send_command(uint8_t kind, bool flag) = 0;
  // What the caption under a ladder trading here shows: the positions, the safety
  // limits, armed and limits-set; none while the session cannot tell.
  virtual std::optional<sdk::LiveAccountState> caption_state() const { return std::nullopt; }
  // Whether nothing sent here is still on its way: every command answered and no
  // order being sent, changed or cancelled (scripted window tests wait for it).
  virtual bool settled() const { return true; }
  // The broker connection as the status bar names it: 0 down, 1 connecting, 3
  // checking with the broker, 4 live; 2 while the session cannot tell.
  virtual uint8_t link_state() const { return 2; }
  // The working stop of its own that an exit pair on `instrument` replaces; none: the
  // pair is a new one.
  virtual std::optional<uint64_t> pair_replace_order(uint32_t instrument) const {
    (void)instrument;
    return std::nullopt;
  }
  // Whether the broker refused a linked stop and target earlier in this session: only
  // one protective order may rest from then on.
  virtual bool pair_refused() const { return false; }
  // The message a chart or ladder of `instrument` shows while idle (a protection change
  // under way on it); empty when there is none.
  virtual std::string account_message(uint32_t instrument) const {
    (void)instrument;
    return {};
  }
  bool arm_review = false;  // the live window shows the arming review
};

// What stands between an order and its sending: the check that may refuse it
// (with the sentence the user sees) and the sentence of a refusal reason. The
// defaults refuse nothing and name the reason.
struct OrderRiskSeam {
  std::function<std::optional<std::string>(const App&, uint64_t panel, const OrderAction&)> refuse;
  std::function<std::string(oms::RejectReason)> refusal_text;
};

// One question waiting for the user's answer.
struct PendingOrderConfirmation {
  OrderAction action;
  std::string question;  // the badge, ": " and the words
  std::string badge;
  uint64_t panel = 0;
  OrderRoute route;  // the account the question names; the answer sends only there
  AccountKind kind = AccountKind::Paper;
  bool ack_flag = false;  // confirmations are off but one-click on this real account was not acknowledged
  bool outside_note = false;
  uint64_t shown_frames = 0;  // frames the window has shown this question
};

// The state of the trade desk (UI thread only).
struct TradeDesk {
  TradeDesk();
  ~TradeDesk();

  // "Confirm order"
  std::optional<PendingOrderConfirmation> pending;
  uint64_t questions_asked = 0;  // questions stored since the desk began
  bool confirm_dont_ask_again = false;
  bool confirm_one_click_consent = false;
  bool one_click_consent_given = false;  // real-account acknowledgement, for the rest of the run
  // "Turn on one-click trading?"
  std::optional<uint64_t> one_click_request;
  bool one_click_dont_show = false;
  bool one_click_live_ack = false;
  uint64_t consent_shown_frames = 0;
  std::array<float, 4> consent_turn_on_rect{};  // where "  Turn on  " was drawn last (x, y, w, h)
  std::array<float, 4> consent_cancel_rect{};   // where "Cancel" was drawn last (x, y, w, h)
  // which panel's orders go where, and the live sessions
  std::map<uint64_t, OrderRoute> panel_routes;
  std::vector<std::shared_ptr<LiveAccountSession>> sessions;
  bool live_window_open = false;
  bool live_connect_request = false;
  std::optional<std::string> live_pending_account;
  // answers of orders sent to the paper account, polled each frame
  struct Impl;
  std::unique_ptr<Impl> impl;
  // the paper account as last read (dropped whenever an order is sent)
  std::optional<AccountRows> paper_rows;
  int64_t paper_asked_ns = 0;
  // an order was answered and the account has not been read since (its position may have moved)
  bool paper_read_owed = false;
  // the practice account's fills, read from the engine of the current connection
  std::unique_ptr<PaperFillsLog> fills;
  // the panels whose one-click state was last looked at: the panel object, the state wanted
  // then and how many settings the panel had been offered by then
  struct OneClickSeen {
    const void* panel = nullptr;
    bool wanted = false;
    uint64_t settings_epoch = 0;
  };
  std::map<uint64_t, OneClickSeen> one_click_synced;
  // trades at a price
  std::vector<TradesAtPriceResult> history;
  std::map<uint32_t, std::pair<int64_t, int64_t>> price_ranges;
  OrderRiskSeam risk;
  std::unique_ptr<LayoutDialogs> dialogs;  // the layout and template windows (layout_dialogs.hpp)
  // market data: the last price of each instrument (ticks) and the ladders whose rows were sized
  uint64_t quotes_generation = UINT64_MAX;
  std::map<uint32_t, int64_t> last_price;
  TradesSeen trades_seen;  // each instrument's trades since the connection started (the charts' no-trade note)
  std::set<std::pair<uint64_t, uint32_t>> auto_rows_done;
  // what was typed into the account tables' row fields
  RowActionTexts row_texts;
};

// ---- the order road

// An order intent a panel answered with: asked first or sent at once.
void apply_order_action(App& app, uint64_t panel, const OrderAction& action);
// Hands an action to the live session `route` names; false, with nothing sent and
// nothing changed, for the paper account or a session that no longer exists.
bool queue_account_command(App& app, const OrderRoute& route, const OrderAction& action);
// Sends an action to the account of `route` for `panel`; false when nothing was sent.
bool run_order_action(App& app, uint64_t panel, const OrderAction& action, const OrderRoute& route);
// The route of a panel's orders now: a live session that exists, else the paper account ({0, 0}).
OrderRoute panel_order_route(const App& app, uint64_t panel);
// Binds a panel's orders to a route.
void set_panel_order_route(App& app, uint64_t panel, OrderRoute route);

// ---- one-click trading

// A patch's "one_click" member is coupled to "trading.confirm" (kept opposite);
// true when the setting changed.
bool couple_one_click_patch(App& app, const core::JsonValue& patch);
// Every order panel's one-click state follows "trading.confirm".
void sync_one_click_to_panels(App& app);
// Opens "Turn on one-click trading?" for the panel, its "Don't show this again" clear.
void ask_one_click_consent(App& app, uint64_t panel);

// ---- each frame: last prices and the ladders' automatic rows; then answers,
// the windows and the popups (dialogs pass)
void quotes_phase(App& app);
// A row size the user chose for a ladder stops its rows from following the price.
void note_manual_rows(App& app, shell::DockPanel& leaf, const core::JsonValue& patch);
// The orders' answers and the panels' trade snapshots, polled each frame.
void trade_polls_phase(App& app);
// "Turn on one-click trading?" for the panel that asked (records of closed panels
// are dropped first), then the order-confirmation setting handed to the panels.
void one_click_phase(App& app);
// The popups listing the trades at a price.
void trade_history_phase(App& app);
// "Confirm order", then the dialogs that save and open layouts and panel templates.
void order_confirm_phase(App& app);
// False while a paper order is on its way or answered but the account not yet read again:
// a script's "wait ready" after an order then waits for its position, not the wall clock.
bool paper_orders_settled(const App& app);

// ---- commands and actions
// Every "live." command id.
void run_live_command(App& app, std::string_view id, std::optional<uint64_t> target);
// Presses the kill switch of every account session (see `kill_switch_plan`); `tell_real`
// for the status bar's button, whose toast names what a real account keeps.
void press_every_kill_switch(App& app, bool tell_real);
// Registers the "live." family.
void register_trading_commands(CommandTable& t);
// The menu's body: heading, four buttons and the note; the chosen command id or
// the alert flag come back. `asks_first` tells the note whether its orders ask first.
struct PlusMenuChoice {
  const char* command = nullptr;
  bool alert = false;
};
PlusMenuChoice show_chart_plus_menu(const std::string& price_text, bool asks_first);
// Whether an action of this kind from the panel is asked first, by the rule its answer follows.
bool order_asks_first(const App& app, uint64_t panel, OrderActionKind kind);

// A panel asked what traded at a price row.
void request_trades_at_price(App& app, uint64_t panel, uint32_t instrument, int64_t price, uint32_t max_trades);
// An open trades popup asks for its row's trades again (at most once a second).
void refresh_trades_at_price(App& app, TradesAtPriceResult& popup);
// The trades card of a ladder row asks how many trades printed there and the latest of them.
inline constexpr uint32_t kHoverCardTrades = 6;
void request_hover_trades(App& app, uint64_t panel, uint32_t instrument, int64_t row_price, uint32_t row_ticks);

// Texts of the trade desk.
inline constexpr std::string_view kRouteChangedToast =
    "Nothing was sent: this panel's orders now go to another account than the question named. Place the order again.";
inline constexpr std::string_view kPanelClosedToast = "Nothing was sent: the panel of this order was closed.";
inline constexpr std::string_view kPaperProtectRefusal =
    "The practice account cannot add a stop or target to an open position: place the order with a bracket instead.";
inline constexpr std::string_view kSimulatedPairNote =
    "The simulated broker rests a stop and a target as one linked pair: when one fills or is cancelled, the other is "
    "taken away.";
inline constexpr std::string_view kSimulatedMoveNote =
    "The simulated broker changes a single order in place. A leg of a linked pair is moved by cancelling the pair and "
    "placing a new pair.";
inline constexpr std::string_view kRefusedPairNote =
    "The exchange did not accept a linked stop and target earlier in this session, so only ONE protective order (a "
    "stop or a target) can rest at a time.";
inline constexpr std::string_view kConfirmTitle = "Confirm order";
inline constexpr std::string_view kConsentTitle = "Turn on one-click trading?";
inline constexpr std::string_view kConsentText =
    "One switch for the whole program. ON: every order action (Buy, Sell, a click on the Buy or Sell column, Cancel, "
    "Close, Reverse, moving an order) goes out at once, with no question. OFF (the default): each one asks you to "
    "confirm first, and clicks on the book only select prices.";
inline constexpr std::string_view kLiveAckText =
    "I understand: with one-click trading ON, orders to this LIVE account go out at once, with no question, until I "
    "turn it off.";

}  // namespace qx::app
