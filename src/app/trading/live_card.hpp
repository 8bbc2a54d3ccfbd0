#pragma once
// The "Live trading" window without a window: what each account's cards keep
// between frames (limit boxes, the turn-on and arming steps, the kill switch,
// the simulator's fault levels, the view copied from the session and the
// marks of what was already toasted), the limit box reader, the texts of the
// broker's reports, order states, badges and connection states, and the
// refresh that copies a session's view at most every 80 ms.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/instrument.hpp"
#include "exec/broker_session.hpp"
#include "exec/live_worker.hpp"
#include "oms/live/route.hpp"

namespace qx::app {

// A template's "{}" filled in order with the arguments (texts or integers).
namespace detail {
inline std::string piece(std::string_view s) {
  return std::string(s);
}
template <class T>
requires std::is_integral_v<T> std::string piece(T v) {
  return std::to_string(v);
}
std::string fill_pieces(std::string_view templ, const std::string* pieces, size_t count);
}  // namespace detail
template <class... A>
std::string fill(std::string_view templ, const A&... args) {
  const std::string pieces[] = {std::string(), detail::piece(args)...};
  return detail::fill_pieces(templ, pieces + 1, sizeof...(A));
}

// ---- limit boxes

inline constexpr std::string_view kLimitNotNumber = "it is not a number";
inline constexpr std::string_view kLimitTooLarge = "it is too large";
inline constexpr std::string_view kLimitBelowZero = "it is below zero";
// A limit box's text as a fixed-point number with `decimals` decimals: white
// space around it ignored, empty is 0, extra decimals cut (not rounded), and a
// positive text cut to 0 gives `min_unit`. The error is one of the three texts above.
std::expected<int64_t, std::string_view> parse_limit_text(std::string_view text, uint8_t decimals, int64_t min_unit);

// The four boxes' defaults: largest position, largest order, daily loss, order value.
// `qty_decimals` is the quantity decimals of the first instrument the window lists (0
// without one): a symbol traded in whole units starts with an order of 1, not 0.5.
std::array<std::string, 4> default_limit_texts(uint8_t qty_decimals);
// The two limit blocks handed to the session: (position, order, loss, 5 minutes)
// and (value, value × 20 saturating, 200 bp, 120 a minute, 50 open).
struct LimitBlocks {
  std::array<int64_t, 4> account{};
  std::array<int64_t, 5> route{};
};
// None when a box does not read (the card then says kLimitsNotRead). Sizes keep
// `qty_decimals` decimals, money 6.
std::optional<LimitBlocks> limit_blocks_from_texts(const std::array<std::string, 4>& texts, uint8_t qty_decimals);
inline constexpr std::string_view kLimitsNotRead = "Type a number greater than zero in every limit box.";
// The account line while orders are in doubt: "{} order(s) in doubt: ...", one in the singular.
std::string orders_in_doubt_text(uint64_t orders);

// ---- turning on

inline constexpr std::string_view kAccountIdText = "SIM-1";
// "Turn this account on" is enabled: limits set, the box ticked and the name typed
// (white space around it and ASCII letter case ignored).
bool turn_on_allowed(bool limits_set, bool understood, std::string_view confirm_text);

// ---- the view and the card

// What the window shows of one account, copied from its session.
struct BrokerView {
  exec::LiveStatus status;
  exec::BrokerStatusRecord broker;
  bool killed = false;
  uint8_t venue_state = 0;                // the broker connection state, 0..8
  std::vector<std::string> journal_tail;  // the newest journal lines, at most 14, oldest first
  std::vector<std::string> problems;      // what the journal checks found and is not acknowledged
  std::string journal_note;               // the session's newest note; empty before one
};
inline constexpr size_t kJournalTailKept = 14;

struct AccountCard {
  std::array<std::string, 4> limit_texts;
  std::string confirm_text;
  bool understood = false, arm_confirm_open = false;
  uint8_t kill_mode = 0;
  bool unkill_confirm_open = false;
  exec::SimFaults faults = exec::sim_faults_none();
  bool faults_edited = false;
  // The window's collapsible sections (simulator, orders, what happened): -1 until
  // first drawn (then open or closed as the window says), else 0 closed, 1 open.
  std::array<int8_t, 3> sections = {-1, -1, -1};
  // Refresh marks: the last copy (monotonic ns), the highest report number and
  // broker notice time already toasted or passed over.
  int64_t last_refresh_ns = 0;
  uint64_t last_report_seen = 0;
  int64_t last_notice_seen = 0;
  bool refreshed = false;
  BrokerView view;
};

inline constexpr int64_t kViewRefreshNs = 80'000'000;

// ---- the turn-on and arming cards as a state machine

// The buttons of the cards: "Turn this account on", "Turn off", "Switch live trading
// on...", "Arm now", "Cancel", "Switch live trading off", and the kill card's "Unkill...",
// "Yes, unkill" and "No".
enum class CardButton : uint8_t {
  TurnOn,
  TurnOff,
  ArmOpen,
  ArmNow,
  ArmCancel,
  Disarm,
  UnkillOpen,
  UnkillYes,
  UnkillNo
};
// What the session publishes of the account (the cards follow it, never their own guess).
struct CardFlags {
  bool limits_set = false, enabled = false, armed = false, killed = false;
};
// What a press hands the session: a command (kind 3 enabled or 4 armed, with its
// flag), or the unkill.
struct CardPress {
  std::optional<std::pair<uint8_t, bool>> command;
  bool unkill = false;
};
// Whether the button is drawn now, and whether it can be pressed.
bool card_button_shown(CardButton b, const AccountCard& card, const CardFlags& f);
bool card_button_enabled(CardButton b, const AccountCard& card, const CardFlags& f);
// A press: the card's own state changes, and what goes to the session. Nothing
// happens for a button that is not shown and enabled. A press that sends makes the
// next refresh copy the view at once.
CardPress card_button_press(CardButton b, AccountCard& card, const CardFlags& f);
// Copies the view with `read` when more than 80 ms passed since the last copy
// and returns the toasts of what is new, "{account}: {text}", oldest first:
// refusals, late refusals, late cancels, refused changes, unanswered orders and
// alerts, then the broker's notices. Nothing when it did not copy.
std::vector<std::string> refresh_account_view(AccountCard& card, std::string_view account, int64_t now_ns,
                                              const std::function<BrokerView()>& read);

// ---- texts

// The line of one report; none for the kinds that have none.
std::optional<std::string> live_report_text(const oms::live::LiveEvent& e);
bool report_is_toasted(uint8_t kind);
std::string_view broker_state_name(uint8_t state);
// 0 "sent" .. 8 "refused" (the route's order states); whether the window may cancel one.
std::string_view live_order_state_text(uint8_t state);
bool live_order_cancellable(uint8_t state);

enum class TextRole : uint8_t { Red, Amber, Green, Dim };
struct RoleText {
  std::string_view text;
  TextRole role;
};
RoleText account_badge(bool killed, bool armed);
RoleText connection_state_text(uint8_t state);
// "(back in {:.1} s)" while the session waits to connect again (the wait's last
// millisecond included, "0.0"); none while it does not wait.
std::optional<std::string> reconnect_countdown_text(bool pending, uint64_t reconnect_ms);

// A size of the instrument with trailing zeros dropped; the plain integer without one.
std::string live_quantity_text(const core::Instrument* i, int64_t qty);
// The arming card's summary: "  {name}: position up to {}, order up to {}, stop after
// losing {}, order value up to {}" with the two size limits as they apply to `first` (the
// window's first instrument) at its size decimals, at the limits' own 8 decimals without one.
std::string arm_summary_text(std::string_view name, int64_t max_position, int64_t max_order_qty, int64_t max_daily_loss,
                             int64_t max_notional, const core::Instrument* first);
// A price in ticks with exactly price_exp decimals; "" on overflow; the plain integer without one.
std::string live_price_text(const core::Instrument* i, int64_t ticks);

// A position of the account: "{symbol}: position {}  average {}  today {} (open {})",
// today being the realised money of the day plus the open result (saturating); the
// average rounded to a whole tick ("-" when not known); "?" for an instrument not listed.
std::string live_position_line(const core::Instrument* i, const exec::LiveStatusPosition& p);
// The account's position lines in the session's order, a flat one with its day's result
// too (closed today: the money is still the day's); "No positions." when it has none.
std::vector<std::string> live_position_lines(std::span<const exec::LiveStatusPosition> positions,
                                             const std::vector<core::Instrument>& instruments);

// ---- order routes

// Whether a panel of this kind sends orders (and so has an order route): "dom",
// "chart", "fills", "orders", "balances" and "positions".
bool trading_panel_kind(std::string_view kind);
// The working order an order pair replaces on an instrument: the first, in list
// order, that is a working protective stop of the program's own (not a leg of a
// linked pair); none when there is none.
std::optional<uint64_t> find_pair_replace_order(const std::vector<exec::LiveStatusOrder>& orders, uint32_t instrument);

// The kill switch modes: label and description.
struct KillModeText {
  std::string_view label, description;
};
inline constexpr std::array<KillModeText, 3> kKillModes = {{
    {"Cancel entries", "Cancels waiting orders; stops and targets stay"},
    {"Cancel everything", "Cancels every order, stops and targets too"},
    {"Cancel everything and close positions", "Cancels every order, then closes every position"},
}};

// The simulator's switches in the card's order, each with its fault.
struct FaultSwitch {
  std::string_view label;
  exec::Fault fault;
};
extern const std::array<FaultSwitch, exec::kFaultCount> kFaultSwitches;

}  // namespace qx::app
