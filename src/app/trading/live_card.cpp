/*
 * Holds the rules and texts behind an account's cards: parsing typed limits, deciding which
 * buttons can be pressed, and wording reports, states and positions. A press runs from
 * card_button_press through the enabled and shown checks to card_press_of, which changes the
 * card's open questions, returns what the session is to be told, or both. refresh_account_view
 * copies the broker's view into the card at a limited rate and returns the new messages. The marks
 * of what was already seen live in the card, and nothing else is remembered between calls.
 */
#include "app/trading/live_card.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/helpers.hpp"
#include "core/num.hpp"
#include "core/utf8.hpp"
#include "oms/types.hpp"
#include "sdk/panels/dom/dom_captions.hpp"

namespace qx::app {

namespace {

// True for an empty text as well, which lets parse_limit_text take ".5" and "5.".
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Folds only a to z, so bytes outside ASCII have to match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Works in one pass over the template, so a "{}" inside an inserted piece is not filled in turn.
// Placeholders beyond the last piece stay as they are, and surplus pieces are ignored.
std::string detail::fill_pieces(std::string_view t, const std::string* pieces, size_t count) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '{' && i + 1 < t.size() && t[i + 1] == '}' && next < count) {
      out += pieces[next++];
      ++i;
    } else {
      out += t[i];
    }
  }
  return out;
}

// Reads the text with integers only, so no binary rounding enters a limit. The result counts units
// of the last decimal: "0.5" with 6 decimals gives 500000. Blank text is 0 and not an error; a
// plus sign, an exponent, a thousands separator or a second point is refused as not a number.
std::expected<int64_t, std::string_view> parse_limit_text(std::string_view text, uint8_t decimals, int64_t min_unit) {
  const std::string_view t = core::trim_unicode_white(text);
  if (t.empty()) return 0;
  if (t.front() == '-') return std::unexpected(kLimitBelowZero);
  const size_t dot = t.find('.');
  std::string_view whole = t.substr(0, dot), fraction = dot == std::string_view::npos ? "" : t.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return std::unexpected(kLimitNotNumber);
  if (!all_digits(whole) || !all_digits(fraction)) return std::unexpected(kLimitNotNumber);
  if (decimals > 18) return std::unexpected(kLimitTooLarge);
  // Extra decimals are cut, not rounded, so "1.29" with one decimal gives 12, which is 1.2.
  if (fraction.size() > decimals) fraction = fraction.substr(0, decimals);
  // The whole part is checked after each digit, so it is at most INT64_MAX when the fraction
  // starts. The 18 further digits at most then keep the value below 10^37, which fits in 128 bits;
  // one check at the end is enough for them.
  __int128 v = 0;
  for (char c : whole) {
    v = v * 10 + (c - '0');
    if (v > INT64_MAX) return std::unexpected(kLimitTooLarge);
  }
  for (char c : fraction) v = v * 10 + (c - '0');
  for (size_t i = fraction.size(); i < decimals; ++i) v *= 10;
  if (v > INT64_MAX) return std::unexpected(kLimitTooLarge);
  // An amount above zero that was cut down to nothing becomes the smallest unit, so that "0.001"
  // with two decimals does not come out the same as a blank field.
  if (v == 0 && std::any_of(t.begin(), t.end(), [](char c) { return c >= '1' && c <= '9'; })) return min_unit;
  return static_cast<int64_t>(v);
}

// With no decimals 0.5 cannot be expressed, so the second text starts at 1 there.
std::array<std::string, 4> default_limit_texts(uint8_t q) {
  return {"10", q == 0 ? "1" : "0.5", "500", "50000"};
}

std::string orders_in_doubt_text(uint64_t orders) {
  return std::to_string(orders) + (orders == 1 ? " order" : " order(s)") +
         " in doubt: waiting for the broker to say (they are never sent again).";
}

// The first two texts count in q decimals and the last two in 6, so "500" in the third becomes
// 500000000. One text that does not parse voids the whole set; limits are not taken over in part.
std::optional<LimitBlocks> limit_blocks_from_texts(const std::array<std::string, 4>& texts, uint8_t q) {
  const uint8_t decimals[4] = {q, q, 6, 6};
  int64_t v[4];
  for (size_t i = 0; i < 4; ++i) {
    const auto r = parse_limit_text(texts[i], decimals[i], 1);
    if (!r) return std::nullopt;
    v[i] = *r;
  }
  int64_t day = 0;
  // Twenty times the fourth text: 50000 gives 1000000. Parsed values are never negative, so an
  // overflow can only be upward and is held at INT64_MAX instead of wrapping.
  if (__builtin_mul_overflow(v[3], int64_t{20}, &day)) day = INT64_MAX;
  return LimitBlocks{{v[0], v[1], v[2], 5}, {v[3], day, 200, 120, 50}};
}

bool turn_on_allowed(bool limits_set, bool understood, std::string_view confirm_text) {
  return limits_set && understood && ascii_iequal(core::trim_unicode_white(confirm_text), kAccountIdText);
}

// The account's flags decide first and the card's open question second, so a button that opens a
// question and the buttons that answer it never show together. A question still open when the
// account becomes armed is only hidden, not closed.
bool card_button_shown(CardButton b, const AccountCard& card, const CardFlags& f) {
  switch (b) {
    case CardButton::TurnOn:
      return !f.enabled;
    case CardButton::TurnOff:
      return f.enabled;
    case CardButton::ArmOpen:
      return !f.armed && !card.arm_confirm_open;
    case CardButton::ArmNow:
    case CardButton::ArmCancel:
      return !f.armed && card.arm_confirm_open;
    case CardButton::Disarm:
      return f.armed;
    case CardButton::UnkillOpen:
      return f.killed && !card.unkill_confirm_open;
    case CardButton::UnkillYes:
    case CardButton::UnkillNo:
      return f.killed && card.unkill_confirm_open;
  }
  return false;
}

// A hidden button is never enabled. Turning on and opening the arming question have conditions of
// their own, while the buttons that take a permission back, TurnOff and Disarm, work whenever they
// show.
bool card_button_enabled(CardButton b, const AccountCard& card, const CardFlags& f) {
  if (!card_button_shown(b, card, f)) return false;
  if (b == CardButton::TurnOn) return turn_on_allowed(f.limits_set, card.understood, card.confirm_text);
  if (b == CardButton::ArmOpen) return f.limits_set && f.enabled;
  return true;
}

namespace {

// The first value returned is a command kind with its flag, the second the request to lift the
// kill switch. Opening or cancelling a question changes only the card and returns an empty press,
// so nothing is sent for it.
CardPress card_press_of(CardButton b, AccountCard& card) {
  constexpr uint8_t kEnable = uint8_t(exec::LiveCommandKind::Enable), kArm = uint8_t(exec::LiveCommandKind::Arm);
  switch (b) {
    case CardButton::TurnOn:
      return {std::pair{kEnable, true}};
    case CardButton::TurnOff:
      return {std::pair{kEnable, false}};
    case CardButton::ArmOpen:
      card.arm_confirm_open = true;
      return {};
    case CardButton::ArmNow:
      card.arm_confirm_open = false;
      return {std::pair{kArm, true}};
    case CardButton::ArmCancel:
      card.arm_confirm_open = false;
      return {};
    case CardButton::Disarm:
      return {std::pair{kArm, false}};
    case CardButton::UnkillOpen:
      card.unkill_confirm_open = true;
      return {};
    case CardButton::UnkillYes:
      card.unkill_confirm_open = false;
      // Lifting the kill switch has its own field and is not a command pair, so a caller has to
      // look at both.
      return {std::nullopt, true};
    case CardButton::UnkillNo:
      card.unkill_confirm_open = false;
      return {};
  }
  return {};
}

}  // namespace

// The conditions are tested again at the press, so a button that is not offered has no effect and
// leaves the card unchanged.
CardPress card_button_press(CardButton b, AccountCard& card, const CardFlags& f) {
  if (!card_button_enabled(b, card, f)) return {};
  const CardPress press = card_press_of(b, card);
  // What the session made of a press shows in the next frame, not up to 80 ms later: a
  // button still drawn from the old copy could be pressed again (an "Arm now" followed
  // by the stale "Switch live trading on..." leaves the arming question open, and the
  // next disarm shows "Arm now" at once).
  if (press.command || press.unkill) card.refreshed = false;
  return press;
}

// Between two reads the card keeps its old view and the result is empty. A read replaces the whole
// view, then returns the new reports first and the broker's messages after them.
std::vector<std::string> refresh_account_view(AccountCard& card, std::string_view account, int64_t now_ns,
                                              const std::function<BrokerView()>& read) {
  std::vector<std::string> out;
  // A cleared refreshed mark skips the wait; card_button_press uses this to get a fresh copy at
  // the next call.
  if (card.refreshed && now_ns - card.last_refresh_ns <= kViewRefreshNs) return out;
  card.refreshed = true;
  card.last_refresh_ns = now_ns;
  card.view = read();
  const exec::LiveStatus& st = card.view.status;
  // Reports come newest first; entry i has number activity_last - i. Toasted oldest first.
  const uint64_t seen = card.last_report_seen;
  for (size_t k = st.activity.size(); k-- > 0;) {
    // With activity_last 10 and three entries, k runs 2, 1, 0 and the numbers are 8, 9, 10. The
    // test keeps the unsigned subtraction from wrapping; the 0 it gives instead is never above the
    // seen mark, so that entry is skipped.
    const uint64_t number = st.activity_last >= k ? st.activity_last - k : 0;
    if (number <= seen) continue;
    const oms::live::LiveEvent& e = st.activity[k].event;
    if (!report_is_toasted(e.kind)) continue;
    if (auto text = live_report_text(e)) out.push_back(fill("{}: {}", account, *text));
  }
  // Also moves past reports that were not toasted, and never moves back when a status carries a
  // lower number.
  card.last_report_seen = std::max(card.last_report_seen, st.activity_last);
  std::vector<exec::LiveStatusNotice> notices = st.notices;
  std::stable_sort(notices.begin(), notices.end(), [](const auto& a, const auto& b) { return a.time_ns < b.time_ns; });
  // The loop compares with this copy because last_notice_seen moves while it runs. Of two new
  // notices with the same time, the second would otherwise be taken as already seen.
  const int64_t notice_seen = card.last_notice_seen;
  for (const exec::LiveStatusNotice& n : notices)
    if (n.time_ns > notice_seen) {
      // A broker message already says which account it is about.
      if (!n.text.empty()) out.push_back(n.text);
      card.last_notice_seen = std::max(card.last_notice_seen, n.time_ns);
    }
  return out;
}

namespace {

std::string_view alert_text(uint16_t code) {
  static constexpr std::string_view kAlerts[] = {
      "A position has no stop or target at the broker",
      "Close-out finished but a position is left",
      "Protective orders are offline",
      "Kill switch could not confirm every cancel",
      "The app is behind the broker's messages",
      "The broker echoed a different price or size than we sent",
      "Prices are stale, profit and loss is unknown",
      "An order's state is unknown",
      "Close-out could not confirm the stops were cancelled",
      "An order was filled past its size",
      "The broker's position replaced ours after a check",
  };
  // Codes count from 1, so code 1 reads entry 0. The upper bound has to grow with the table.
  return code >= 1 && code <= 11 ? kAlerts[code - 1] : "Alert";
}

}  // namespace

// The fields change meaning with the kind: order_id names the order in the order lines, but holds
// the old position in 19 and the number of cancels still open in 22. A kind without a line here
// gives no text.
std::optional<std::string> live_report_text(const oms::live::LiveEvent& e) {
  // Only the low 32 bits of the number are shown, so 4294967301 reads as 5.
  const uint32_t id = static_cast<uint32_t>(e.order_id);
  const uint16_t code = e.value16;
  switch (e.kind) {
    case 0:
      return fill("order {} sent", id);
    case 1:
      return fill("order {} working at the broker", id);
    case 2:
      return fill("order {} refused by the broker (code {})", id, code);
    case 3:
      return fill("order {} refused after it was accepted (code {})", id, code);
    case 4:
      return fill("order {} filled {} at {}{}{}", id, e.v1, e.v2, code != 0 ? " (late)" : "",
                  e.arg != 0 ? " (price repaired)" : "");
    case 5:
      return fill("order {} cancelled", id);
    case 6:
      return fill("cancel of order {} too late", id);
    case 7:
      return fill("order {} changed", id);
    case 8:
      return fill("change of order {} refused", id);
    case 12:
      return fill("order {} : no answer, asking the broker (never resent)", id);
    case 13:
      return fill("order {} confirmed absent at the broker", id);
    case 14:
      return fill("order {} filled past its size", id);
    case 15:
      return std::string("an order from outside this app was found");
    case 16:
      return std::string("an order from an earlier run or a close-out was adopted");
    case 19:
      // The cast reads the field as signed, so a short position keeps its minus sign.
      return fill("position corrected from {} to {} (the broker's count wins)", static_cast<int64_t>(e.order_id), e.v1);
    case 20:
      return std::string(alert_text(code));
    case 22: {
      const int64_t left = static_cast<int64_t>(e.order_id);
      return left == 0 ? std::string("kill switch: everything cancelled")
                       : "kill switch: " + core::count_text(uint64_t(left), "order") + " not confirmed yet";
    }
    case 23:
      return fill("broker connection: {}", broker_state_name(e.arg));
    default:
      return std::nullopt;
  }
}

// Lets through refusals (2, 3, 8), a late cancel (6), a missing answer (12) and alerts (20). A
// kind added here also needs a text in live_report_text, or refresh_account_view drops it without
// a word.
bool report_is_toasted(uint8_t kind) {
  return kind == 2 || kind == 3 || kind == 6 || kind == 8 || kind == 12 || kind == 20;
}

std::string_view broker_state_name(uint8_t state) {
  static constexpr std::string_view kNames[] = {"Disconnected",       "Connecting",   "LoggedIn",
                                                "Reconciling",        "Live",         "Degraded",
                                                "LoggedOutElsewhere", "KilledLocked", "Error"};
  return state < 9 ? kNames[state] : "Error";
}

std::string_view live_order_state_text(uint8_t state) {
  // The bound is tested before the cast, so an unknown number reads as refused and never becomes
  // an enum value without a label.
  return state < 9 ? oms::route_order_state_label(static_cast<oms::RouteOrderState>(state)) : "refused";
}

// Takes the raw state number; 3 and everything from 6 up cannot be cancelled.
bool live_order_cancellable(uint8_t state) {
  return state == 0 || state == 1 || state == 2 || state == 4 || state == 5;
}

// Killed is tested first, so an account that is both killed and armed reads KILLED.
RoleText account_badge(bool killed, bool armed) {
  if (killed) return {"KILLED", TextRole::Red};
  if (armed) return {"LIVE", TextRole::Red};
  return {"SIM", TextRole::Amber};
}

RoleText connection_state_text(uint8_t state) {
  switch (state) {
    case 1:
      return {"connecting", TextRole::Amber};
    case 3:
      return {"checking orders and positions with the broker", TextRole::Amber};
    case 4:
      return {"Live", TextRole::Green};
    default:
      return {"disconnected", TextRole::Red};
  }
}

std::optional<std::string> reconnect_countdown_text(bool pending, uint64_t reconnect_ms) {
  if (!pending) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "(back in %.1f s)", double(reconnect_ms) / 1000.0);
  return std::string(buf);
}

// Without an instrument the number of decimals is unknown and the raw count is shown: 150 units at
// two decimals stand for 1.5, but read 150 here.
std::string live_quantity_text(const core::Instrument* i, int64_t qty) {
  return i ? core::fixed_to_string_trimmed(qty, i->qty_exp) : std::to_string(qty);
}

std::string arm_summary_text(std::string_view name, int64_t max_position, int64_t max_order_qty, int64_t max_daily_loss,
                             int64_t max_notional, const core::Instrument* first) {
  // Without an instrument the limits keep their 8 decimals: as plain integers a limit of
  // 10 would read 1000000000.
  const auto size = [&](int64_t limit) {
    if (!first) return core::fixed_to_string_trimmed(limit, oms::kLimitQtyExp);
    // Limits are kept at kLimitQtyExp decimals, so they are rescaled before being printed with the
    // instrument's own; otherwise the decimal point would shift.
    return live_quantity_text(first, oms::scale_qty_limit(limit, oms::kLimitQtyExp, first->qty_exp));
  };
  return fill("  {}: position up to {}, order up to {}, stop after losing {}, order value up to {}", name,
              size(max_position), size(max_order_qty), sdk::dollars_text(max_daily_loss),
              sdk::dollars_text(max_notional));
}

// Ticks times tick_units gives the price in units of the last decimal: 5 ticks of 25 at price_exp
// 2 make 125, which is 1.25. A product that overflows or an exponent of 19 and more gives an empty
// text, not a wrong price.
std::string live_price_text(const core::Instrument* i, int64_t ticks) {
  if (!i) return std::to_string(ticks);
  int64_t v = 0;
  if (__builtin_mul_overflow(ticks, i->tick_units, &v) || i->price_exp >= 19) return "";
  return core::format_scaled_full(v, i->price_exp).value_or("");
}

bool trading_panel_kind(std::string_view kind) {
  for (std::string_view k : {"dom", "chart", "fills", "orders", "balances", "positions"})
    if (kind == k) return true;
  return false;
}

// All marks have to match together; among several such orders the first in the list is returned.
std::optional<uint64_t> find_pair_replace_order(const std::vector<exec::LiveStatusOrder>& orders, uint32_t instrument) {
  // Marks of a stop the program placed on its own: working (1), not from outside (0),
  // no link to a pair (0), the stop's role (2).
  for (const exec::LiveStatusOrder& o : orders)
    if (o.instrument == instrument && o.state == 1 && o.foreign == 0 && o.list_id == 0 && o.role == 2)
      return o.client_order_id;
  return std::nullopt;
}

// The array's size is fixed by exec::kFaultCount: an entry too many does not compile, but one too
// few leaves a blank entry at the end without any error.
const std::array<FaultSwitch, exec::kFaultCount> kFaultSwitches = {{
    {"Refuse new orders", exec::Fault::RefuseNew},
    {"Refuse a linked stop and target", exec::Fault::RefuseLinkedPair},
    {"Refuse after accepting", exec::Fault::RefuseAfterAccept},
    {"Fill before the acknowledgement", exec::Fault::FillBeforeAck},
    {"Repeat a message", exec::Fault::Repeat},
    {"Lose a message", exec::Fault::Lose},
    {"Deliver out of order", exec::Fault::OutOfOrder},
    {"Fill in pieces", exec::Fault::FillInPieces},
    {"Fill one unit too many", exec::Fault::Overfill},
    {"Cancel arrives too late", exec::Fault::CancelTooLate},
    {"Acknowledge very late", exec::Fault::LateAck},
    {"No answer at all (server error)", exec::Fault::NoAnswer},
    {"Rate-limit reply", exec::Fault::RateLimit},
    {"Cancel a fill afterwards", exec::Fault::BustFill},
    {"Correct a fill afterwards", exec::Fault::CorrectFill},
    {"Move a resting order by a tick", exec::Fault::MoveResting},
    {"Broker cancels everything", exec::Fault::CancelEverything},
    {"Hide an order after reconnect", exec::Fault::HideAfterReconnect},
    {"Report a fill twice", exec::Fault::FillTwice},
    {"Old position snapshot", exec::Fault::OldPositionSnapshot},
    {"Refuse a stop or target", exec::Fault::RefuseStopOrTarget},
    {"Echo another price", exec::Fault::EchoOtherPrice},
    {"Refuse a cancel once (clock)", exec::Fault::RefuseCancelOnce},
    {"Refuse a change", exec::Fault::RefuseChange},
}};

std::string live_position_line(const core::Instrument* i, const exec::LiveStatusPosition& p) {
  std::string average = "-";
  // Zero, a negative value and NaN all fail this test and keep the dash.
  if (p.avg_price > 0) {
    // Halves away from zero; a price past the 64-bit range saturates.
    const double r = std::round(p.avg_price);
    // Converting a double beyond the 64-bit range is undefined, so the bound sits a little below
    // INT64_MAX and is tested before the cast. Infinity becomes 0 ticks.
    const int64_t ticks = !std::isfinite(r) ? 0 : r >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(r);
    average = live_price_text(i, ticks);
  }
  int64_t today = 0;
  // A sum overflows only when both parts have the same sign, so the sign of one tells which end of
  // the range to hold.
  if (__builtin_add_overflow(p.realised_today, p.unrealised, &today)) today = p.unrealised > 0 ? INT64_MAX : INT64_MIN;
  std::string line =
      fill("{}: position {}  average {}  today {} (open {})", i ? std::string(i->symbol.view()) : std::string("?"),
           live_quantity_text(i, p.position), average, sdk::dollars_text(today), sdk::dollars_text(p.unrealised));
  if (p.automation_paused) line += "  [automation paused]";
  return line;
}

std::vector<std::string> live_position_lines(std::span<const exec::LiveStatusPosition> positions,
                                             const std::vector<core::Instrument>& instruments) {
  std::vector<std::string> lines;
  for (const exec::LiveStatusPosition& p : positions) {
    // Stays null when no instrument has the position's id; the position still gets its line, with
    // "?" and unscaled numbers, so that it does not vanish from the list.
    const core::Instrument* inst = nullptr;
    for (const core::Instrument& i : instruments)
      if (i.id == p.instrument) inst = &i;
    lines.push_back(live_position_line(inst, p));
  }
  // The result is never empty, so a caller can show it without a case of its own for no positions.
  if (lines.empty()) lines.push_back("No positions.");
  return lines;
}

}  // namespace qx::app
