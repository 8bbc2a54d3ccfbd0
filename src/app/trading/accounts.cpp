/*
 * Turns account state into the badges, chips, notes and table rows that the trading panels show. A
 * panel id is looked up in the routes and the session list, giving an `AccountHeader`, and the row
 * builders copy its name and badge into what they produce. Orders, positions and fills are then
 * matched to their instrument by id so that raw integers can be written as decimals. The functions
 * keep no state between calls, but a header holds a pointer into the caller's session list, so
 * that list must stay alive and unmoved while the header is in use.
 */
#include "app/trading/accounts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/chrome/ui_style.hpp"
#include "app/trading/numbers.hpp"
#include "app/trading/ticket_model.hpp"
#include "engine/api/orders.hpp"
#include "oms/digest.hpp"
#include "oms/live/route.hpp"
#include "scene/format.hpp"

namespace qx::app {

// The values are positional and must follow the field order of `RouteColors`: live, warning,
// paper.
RouteColors route_colors(const ThemePalette& pal) {
  return {pal.negative, pal.status_pending, pal.info_accent};
}
namespace {

// Linear search where the first match wins. The result points into `list`, or is null for an
// unknown id, a case the text helpers below accept.
const core::Instrument* find(std::span<const core::Instrument> list, uint32_t id) {
  for (const core::Instrument& i : list)
    if (i.id == id) return &i;
  return nullptr;
}

// An instrument that is not in the list is still identifiable in a table: id 7 reads "#7".
std::string symbol_of(const core::Instrument* inst, uint32_t id) {
  return inst ? std::string(inst->symbol.view()) : "#" + std::to_string(id);
}

// Without an instrument the scale is unknown, so the stored integer is shown unscaled.
std::string qty_text(const core::Instrument* inst, int64_t q) {
  return inst ? fixed_to_string_trimmed(inst->qty_exp, q) : i64_to_string(q);
}

// Anything below one tick counts as no price, so an unset 0 reads "-" just as an unknown
// instrument does.
std::string price_or_dash(const core::Instrument* inst, int64_t ticks) {
  if (!inst || ticks < 1) return "-";
  return format_fixed_product(inst->tick_units, inst->price_exp, ticks);
}

// A money amount without the plus sign of a gain: "1.25", "-0.50".
std::string unsigned_gain_text(int64_t amount) {
  std::string t = format_signed_money(amount);
  if (t.starts_with('+')) t.erase(0, 1);
  return t;
}

}  // namespace

// Null has three causes: the panel has no route, its route is of another kind, or the routed
// session id is not in `sessions`. Callers treat all three as the paper account. The pointer
// refers to an element of `sessions`.
const AccountSessionInfo* route_session_info(const PanelRoutes& routes, std::span<const AccountSessionInfo> sessions,
                                             uint64_t panel) {
  auto it = routes.find(panel);
  if (it == routes.end() || it->second.kind != 1) return nullptr;
  for (const AccountSessionInfo& s : sessions)
    if (s.id == it->second.session) return &s;
  return nullptr;
}

AccountBadge route_account_badge(const PanelRoutes& routes, std::span<const AccountSessionInfo> sessions,
                                 uint64_t panel, const RouteColors& c) {
  const AccountSessionInfo* s = route_session_info(routes, sessions, panel);
  if (!s) return {"PAPER", c.paper};
  // Killed is tested before armed because both flags can be set at once, and the stop has to win.
  // An armed session reads "LIVE" whether its money is real or simulated; the two are told apart
  // here only while unarmed.
  if (s->killed) return {"KILLED", c.live};
  if (s->armed) return {"LIVE", c.live};
  return {s->real ? "REAL" : "SIM", c.warning};
}

AccountHeader account_header(const PanelRoutes& routes, std::span<const AccountSessionInfo> sessions, uint64_t panel,
                             const RouteColors& colors) {
  AccountHeader h;
  h.badge = route_account_badge(routes, sessions, panel, colors);
  h.session = route_session_info(routes, sessions, panel);
  if (h.session) {
    h.name = h.session->name;
    h.real = h.session->real;
    // For a session, `synced` simply mirrors `turned_on`. The paper branch leaves the defaults in
    // place: not real, and synced.
    h.synced = h.session->turned_on;
  } else {
    h.name = "Practice account";
  }
  return h;
}

// Uses the same precedence as the badge, but spells out whether the money is real, and unarmed
// sessions take the caller's `not_armed` colour instead of the warning colour.
std::optional<AccountChip> account_chip(const PanelRoutes& routes, std::span<const AccountSessionInfo> sessions,
                                        uint64_t panel, uint32_t not_armed, const RouteColors& c) {
  if (const AccountSessionInfo* s = route_session_info(routes, sessions, panel)) {
    if (s->killed) return AccountChip{"KILLED  " + s->name, c.live};
    if (s->armed && s->real) return AccountChip{"LIVE  " + s->name + "  (REAL MONEY)", c.live};
    if (s->armed) return AccountChip{"LIVE  " + s->name + " (simulated money)", c.live};
    if (s->real) return AccountChip{s->name + " (real account, not armed)", not_armed};
    return AccountChip{"SIM  " + s->name + " (not armed)", not_armed};
  }
  // With no live session at all there is nothing to confuse paper with, so no chip is made. Once
  // one exists, paper panels are marked too.
  if (sessions.empty()) return std::nullopt;
  return AccountChip{"PAPER", c.paper};
}

std::string position_label_text(int64_t size, __int128 cost, int64_t pnl, const core::Instrument& inst) {
  char buf[96];
  // The magnitude of INT64_MIN does not fit in 64 bits and `llabs` of it is undefined, so it is
  // capped at INT64_MAX. The direction is carried by the word in front: -5 is written as "SHORT"
  // and a size of 5.
  const int64_t mag = size == INT64_MIN ? INT64_MAX : std::llabs(size);
  const size_t n = scene::scene_fmt_size(scene::number_detail_mode(), mag, inst.qty_exp, false, buf, sizeof buf);
  std::string t = size > 0 ? "LONG " : "SHORT ";
  t.append(buf, n);
  // A size of 0 has no average price, so that part is left out rather than derived from a zero
  // size.
  if (size != 0) t += " @ " + format_fixed_product(inst.tick_units, inst.price_exp, average_ticks(cost, size));
  t += "   " + format_signed_money(pnl);
  return t;
}

std::vector<OrderRow> collect_account_rows(const engine::AccountSnapshot& snap, const AccountHeader& h,
                                           std::span<const core::Instrument> instruments) {
  static constexpr const char* kTypes[] = {"Market", "Limit", "Stop", "Stop limit"};
  static constexpr const char* kStates[] = {"Sending", "Waiting", "Part filled"};
  std::vector<OrderRow> rows;
  for (const oms::OrderRow& o : snap.orders) {
    const auto state = static_cast<uint8_t>(o.state);
    // Leaves the first three states and also keeps the index into `kStates` in range. Both tables
    // here are indexed by the numeric enum values, so their order must follow the enums.
    if (state > 2) continue;
    const core::Instrument* inst = find(instruments, o.instrument_id);
    OrderRow r;
    r.account = h.name;
    r.badge = h.badge.text;
    r.badge_color = h.badge.color;
    r.symbol = symbol_of(inst, o.instrument_id);
    r.quantity = qty_text(inst, o.qty);
    r.filled = qty_text(inst, o.filled);
    const auto type = static_cast<uint8_t>(o.order_type);
    // A plain stop (2) shows its stop price, while a limit (1) and a stop limit (3) show the limit
    // price. A market order has none: its text is "-" and `price_ticks` stays 0.
    const int64_t price = type == 0 ? 0 : type == 2 ? o.stop_price : o.limit_price;
    r.price = type == 0 ? "-" : price_or_dash(inst, price);
    r.side = o.side == oms::Side::Buy ? "Buy" : "Sell";
    r.type = type < 4 ? kTypes[type] : "Market";
    r.state = kStates[state];
    r.id = o.id;
    r.price_ticks = price;
    r.qty = o.qty;
    r.instrument = o.instrument_id;
    rows.push_back(std::move(r));
  }
  return rows;
}

// Also serves live sessions, through `collect_session_position_rows`, so a change here shows in
// both kinds of account.
std::vector<PositionRow> collect_position_rows(const engine::AccountSnapshot& snap, const AccountHeader& h,
                                               std::span<const core::Instrument> instruments,
                                               const std::map<uint32_t, int64_t>& last_prices) {
  std::vector<PositionRow> rows;
  for (const oms::OmsPositionSnapshot& p : snap.positions) {
    if (p.position == 0) continue;
    const core::Instrument* inst = find(instruments, p.instrument_id);
    PositionRow r;
    r.account = h.name;
    r.badge = h.badge.text;
    r.badge_color = h.badge.color;
    r.instrument = p.instrument_id;
    r.symbol = symbol_of(inst, p.instrument_id);
    if (inst) {
      char buf[96];
      const int64_t mag = p.position == INT64_MIN ? INT64_MAX : std::llabs(p.position);
      // The formatter returns the length it wrote, and `assign` copies that many characters.
      // Naming `buf` in both places is fine, since the array's address is fixed and the call
      // finishes before the copy starts.
      r.size.assign(buf, scene::scene_fmt_size_normal(mag, inst->qty_exp, false, buf, sizeof buf));
    } else {
      r.size = i64_to_string(p.position);
    }
    r.average = price_or_dash(inst, average_ticks(p.cost, p.position));
    // The mark is the last known price of the instrument; one that has no entry yet reads "-".
    auto last = last_prices.find(p.instrument_id);
    r.mark = last == last_prices.end() ? "-" : price_or_dash(inst, last->second);
    r.side = p.position >= 1 ? "Long" : "Short";
    r.qty = p.position;
    r.realised = p.realised;
    r.unrealised = p.unrealised;
    rows.push_back(std::move(r));
  }
  return rows;
}

namespace {

OrderRow account_fields(const AccountHeader& h) {
  OrderRow r;
  r.account = h.name;
  r.badge = h.badge.text;
  r.badge_color = h.badge.color;
  return r;
}

}  // namespace

// Unlike the paper version this drops no order by state, so orders being cancelled, changed or
// checked stay visible.
std::vector<OrderRow> collect_session_order_rows(const AccountRows& rows, const AccountHeader& h,
                                                 std::span<const core::Instrument> instruments) {
  static constexpr const char* kTypes[] = {"Market", "Limit", "Stop", "Stop limit"};
  std::vector<OrderRow> out;
  for (const AccountOrderRow& o : rows.orders) {
    const core::Instrument* inst = find(instruments, o.instrument);
    OrderRow r = account_fields(h);
    r.symbol = symbol_of(inst, o.instrument);
    // `quantity` is taken as the part still open, so the full size is that plus what has filled: 3
    // open and 2 filled read as 5. Comparing against INT64_MAX - filled detects an overflow before
    // adding, and the size then stops at INT64_MAX.
    const int64_t size = o.quantity > INT64_MAX - o.filled ? INT64_MAX : o.quantity + o.filled;
    r.quantity = qty_text(inst, size);
    r.filled = qty_text(inst, o.filled);
    // The cap keeps the index inside `kTypes` for any value the enum may carry.
    const auto type = std::min<uint8_t>(static_cast<uint8_t>(o.type), 3);
    const int64_t price = type == 0 ? 0 : type == 2 ? o.stop_price : o.limit_price;
    r.price = type == 0 ? "-" : price_or_dash(inst, price);
    r.side = o.side == oms::Side::Buy ? "Buy" : "Sell";
    r.type = kTypes[type];
    // What the route is doing with it: an order being cancelled or checked must not read as waiting.
    static constexpr const char* kStates[] = {"Sending",    "Waiting",  "Part filled",
                                              "Cancelling", "Changing", "Checking"};
    // A change in progress overrides the route state. A route state beyond the six names falls
    // back to "Waiting" instead of reading past the table.
    r.state = o.change_state == 2                  ? "Changing"
              : o.route_state < std::size(kStates) ? kStates[o.route_state]
                                                   : "Waiting";
    r.id = o.id;
    r.price_ticks = price;
    r.qty = size;
    r.instrument = o.instrument;
    r.outside = o.outside;
    out.push_back(std::move(r));
  }
  return out;
}

// Rebuilds an engine snapshot from the session's rows so that the paper formatting can be reused
// as it stands.
std::vector<PositionRow> collect_session_position_rows(const AccountRows& rows, const AccountHeader& h,
                                                       std::span<const core::Instrument> instruments,
                                                       const std::map<uint32_t, int64_t>& last_prices) {
  engine::AccountSnapshot snap;
  for (const AccountPositionRow& p : rows.positions) {
    oms::OmsPositionSnapshot s;
    s.instrument_id = p.instrument;
    s.position = p.quantity;
    // The snapshot carries a total cost, not an average, so the average is multiplied back by the
    // signed quantity: 100.25 on 4 gives 401, on -4 gives -401.
    const double cost = std::round(p.average * double(p.quantity));
    // Converting a NaN, an infinity or a value too large for the target to an integer is
    // undefined. The 1e36 bound lies well inside the 128-bit range, and whatever fails the test
    // becomes a cost of 0.
    s.cost = std::isfinite(cost) && std::fabs(cost) < 1e36 ? static_cast<__int128>(cost) : 0;
    s.unrealised = p.unrealised;
    snap.positions.push_back(s);
  }
  return collect_position_rows(snap, h, instruments, last_prices);
}

FillRow fill_row(const FillRecord& f, const AccountHeader& h, std::span<const core::Instrument> instruments) {
  // The instrument stored with the fill takes precedence over the current list. The pointer then
  // refers into `f`, which outlives its use here.
  const core::Instrument* inst = f.named ? &*f.named : find(instruments, f.instrument);
  FillRow r;
  r.account = h.name;
  r.badge = h.badge.text;
  r.badge_color = h.badge.color;
  r.time = format_time_of_day(f.time_ns);
  r.symbol = symbol_of(inst, f.instrument);
  r.quantity = qty_text(inst, f.quantity);
  r.price = price_or_dash(inst, f.price);
  // A missing fee reads "-", whereas a reported fee of zero is still printed as an amount.
  r.fee = f.fee ? unsigned_gain_text(*f.fee) : "-";
  r.pnl = f.has_pnl ? unsigned_gain_text(f.pnl) : "-";
  r.side = f.side == 1 ? "Buy" : "Sell";
  return r;
}

std::vector<FillRow> live_fill_rows(const AccountRows& rows, const AccountHeader& h,
                                    std::span<const core::Instrument> instruments) {
  std::vector<FillRow> out;
  for (const AccountExecRecord& e : rows.executions) {
    if (e.kind != oms::live::kLiveEventFilled) continue;
    FillRow r;
    r.account = h.name;
    r.badge = h.badge.text;
    r.badge_color = h.badge.color;
    r.time = format_time_of_day(e.time_ns);
    r.fee = "-";
    r.pnl = "-";
    // The execution record is linked to its instrument and side through its order id. This scans
    // the known orders once per fill, so the cost grows with the product of the two lists.
    const auto order = std::find_if(rows.known_orders.begin(), rows.known_orders.end(),
                                    [&](const AccountOrderRef& o) { return o.id == e.order_id; });
    // With no order there is no instrument and hence no scale, so quantity and price are shown as
    // raw integers.
    if (order == rows.known_orders.end()) {
      r.symbol = "-";
      r.quantity = i64_to_string(e.quantity);
      r.price = i64_to_string(e.price);
      r.side = "-";
    } else {
      const core::Instrument* inst = find(instruments, order->instrument);
      r.symbol = symbol_of(inst, order->instrument);
      r.quantity = qty_text(inst, e.quantity);
      r.price = price_or_dash(inst, e.price);
      r.side = order->side == oms::Side::Sell ? "Sell" : "Buy";
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<std::string> sending_note(const AccountHeader& h) {
  // The order of the tests matters: paper needs no note, and a killed session must get its own
  // text even when it is still turned on and armed.
  if (!h.session) return std::nullopt;
  if (h.session->killed)
    return "KILLED: this account was stopped with the kill switch. It sends nothing but closing orders until you "
           "unkill it (Trade, Live trading).";
  if (h.session->turned_on && h.session->armed) return std::nullopt;
  return "View only: this account is not turned on and armed for trading, so every order is refused. You see what the "
         "exchange reports (Trade, Live trading turns it on).";
}

bool can_close_out(const AccountHeader& h) {
  return !h.session || (h.session->turned_on && h.session->armed);
}

// Differs from `can_close_out` in one case: a session that is turned on, armed and killed may
// close but not add. Paper passes both.
bool can_add_exposure(const AccountHeader& h) {
  return !h.session || (h.session->turned_on && h.session->armed && !h.session->killed);
}

std::string empty_account_text(std::string_view kind, const AccountHeader& h) {
  if (kind == "fills") return "No fills yet on " + h.name + " since the app started.";
  if (kind == "orders") return h.name + " has no waiting orders.";
  if (kind == "positions") return h.name + " holds nothing right now.";
  if (kind == "balances") {
    // Paper is recognised by its badge text, so this string must stay equal to the one
    // `route_account_badge` produces. Real accounts are split next by `synced`; what remains gets
    // the test broker sentence.
    if (h.badge.text == "PAPER") return "The practice account has no balance yet.";
    if (h.real && h.synced) return h.name + " shows no balance.";
    if (h.real) return h.name + ": the balances are not known yet (syncing).";
  }
  return h.name + " is a test broker: it has no coin balances, only positions and profit and loss.";
}

std::vector<std::pair<std::string, std::string>> paper_balance_lines(int64_t realised, int64_t unrealised) {
  int64_t sum = 0;
  // Two amounts can only overflow when they share a sign, so the sign of `realised` alone tells
  // which limit to use: two large losses give INT64_MIN.
  if (__builtin_add_overflow(realised, unrealised, &sum)) sum = realised > 0 ? INT64_MAX : INT64_MIN;
  return {{"Realised today", format_signed_money(realised)},
          {"Unrealised", format_signed_money(unrealised)},
          {"Profit and loss today", format_signed_money(sum)}};
}

}  // namespace qx::app

namespace qx::app {

BalanceRow balance_row(const AccountHeader& h, std::string label, std::string first, std::string second,
                       std::string third) {
  BalanceRow r;
  r.account = h.name;
  r.badge = h.badge.text;
  r.badge_color = h.badge.color;
  r.label = std::move(label);
  r.values = {std::move(first), std::move(second), std::move(third)};
  return r;
}

std::vector<BalanceRow> paper_balance_rows(const AccountHeader& h, int64_t realised, int64_t unrealised) {
  std::vector<BalanceRow> out;
  // The lines are a temporary vector that lives until the loop ends, so their strings can be moved
  // out. The second and third columns do not apply to paper and get "-".
  for (auto& [label, amount] : paper_balance_lines(realised, unrealised))
    out.push_back(balance_row(h, std::move(label), std::move(amount), "-", "-"));
  return out;
}

std::vector<BalanceRow> venue_balance_rows(const AccountHeader& h, std::span<const CoinBalance> coins) {
  std::vector<BalanceRow> out;
  out.reserve(coins.size());
  for (const CoinBalance& c : coins) {
    int64_t total = 0;
    // On overflow the builtin leaves the wrapped sum in `total`, so it has to be replaced before
    // it is shown. Normally free 150 and held 50 give 200.
    if (__builtin_add_overflow(c.free, c.held, &total)) total = c.free;
    out.push_back(balance_row(h, c.coin, fixed_to_string_trimmed(c.exp, total), fixed_to_string_trimmed(c.exp, c.free),
                              fixed_to_string_trimmed(c.exp, c.held)));
  }
  return out;
}

}  // namespace qx::app
