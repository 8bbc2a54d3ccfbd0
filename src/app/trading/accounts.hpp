#pragma once
// The account a panel's orders go to, as the user sees it everywhere: its
// badge ("PAPER", "SIM", "REAL", "LIVE", "KILLED") and colour, its header, the
// chip over a trading panel, and the rows of its working orders, positions,
// fills and balances ready for a table.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/trading/order_action.hpp"
#include "core/instrument.hpp"

namespace qx::engine {
struct AccountSnapshot;
}

namespace qx::app {

struct ThemePalette;

// A panel's order route: kind 1 is a live account session, anything else the paper account.
struct PanelAccountRoute {
  uint8_t kind = 0;
  uint16_t session = 0;
};
using PanelRoutes = std::map<uint64_t, PanelAccountRoute>;

// What the texts read of a live account session.
struct AccountSessionInfo {
  uint16_t id = 0;
  std::string name;
  bool real = false;    // a real account, not the simulated broker
  bool armed = false;   // armed for live trading
  bool killed = false;  // stopped with the kill switch
  bool turned_on = false;
  uint8_t link_state = 2;  // the broker connection (`LiveAccountSession::link_state`)
};

// The three route colours (straight RGBA as ImGui packs it, red in the low byte).
struct RouteColors {
  uint32_t live = 0xFF6D61F0u;     // red, #F0616D
  uint32_t warning = 0xFF49B9E9u;  // amber, #E9B949
  uint32_t paper = 0xFFFFB27Fu;    // blue, #7FB2FF
};
// The badge colours in a theme: live and killed in its loss red, the simulated broker and
// real accounts in its warning amber, paper in its blue (the informational accent, not
// the controls' accent).
RouteColors route_colors(const ThemePalette& pal);

struct AccountBadge {
  std::string text;
  uint32_t color = 0;
};

// The session a panel is bound to, or null (paper).
const AccountSessionInfo* route_session_info(const PanelRoutes& routes, std::span<const AccountSessionInfo> sessions,
                                             uint64_t panel);
AccountBadge route_account_badge(const PanelRoutes& routes, std::span<const AccountSessionInfo> sessions,
                                 uint64_t panel, const RouteColors& colors);

// The account a panel trades on.
struct AccountHeader {
  std::string name;  // the session's name, or "Practice account"
  AccountBadge badge;
  const AccountSessionInfo* session = nullptr;  // null: the paper account
  bool real = false;
  bool synced = true;  // balances known (always for the paper account)
};
AccountHeader account_header(const PanelRoutes& routes, std::span<const AccountSessionInfo> sessions, uint64_t panel,
                             const RouteColors& colors);

// The chip over a DOM or chart body: none without any live session.
struct AccountChip {
  std::string text;
  uint32_t color = 0;
};
std::optional<AccountChip> account_chip(const PanelRoutes& routes, std::span<const AccountSessionInfo> sessions,
                                        uint64_t panel, uint32_t not_armed_color, const RouteColors& colors);

// The DOM's position label: "LONG 3 @ 100   +1.00".
std::string position_label_text(int64_t size, __int128 cost, int64_t pnl, const core::Instrument& inst);

struct OrderRow {
  std::string account, badge;
  uint32_t badge_color = 0;
  std::string symbol, quantity, filled, price, side, type, state;
  uint64_t id = 0;
  int64_t price_ticks = 0, qty = 0;
  uint32_t instrument = 0;
  bool outside = false;  // placed outside this program
};
struct PositionRow {
  std::string account, badge;
  uint32_t badge_color = 0;
  uint32_t instrument = 0;
  std::string symbol, size, average, mark, side;
  int64_t qty = 0;
  int64_t realised = 0, unrealised = 0;
};
// The paper account's working orders, in the snapshot's order.
std::vector<OrderRow> collect_account_rows(const engine::AccountSnapshot& snap, const AccountHeader& h,
                                           std::span<const core::Instrument> instruments);
// The paper account's open positions (quantity not 0), in the snapshot's order.
std::vector<PositionRow> collect_position_rows(const engine::AccountSnapshot& snap, const AccountHeader& h,
                                               std::span<const core::Instrument> instruments,
                                               const std::map<uint32_t, int64_t>& last_prices);

// The same rows of a live account session, from what the order road reads of it.
std::vector<OrderRow> collect_session_order_rows(const AccountRows& rows, const AccountHeader& h,
                                                 std::span<const core::Instrument> instruments);
std::vector<PositionRow> collect_session_position_rows(const AccountRows& rows, const AccountHeader& h,
                                                       std::span<const core::Instrument> instruments,
                                                       const std::map<uint32_t, int64_t>& last_prices);

// One fill of the paper account's log and its table row.
struct FillRecord {
  bool has_pnl = false;
  int64_t pnl = 0;
  int64_t time_ns = 0;
  int64_t quantity = 0;
  int64_t price = 0;
  uint32_t instrument = 0;
  uint8_t side = 1;            // 1 buy
  std::optional<int64_t> fee;  // millionths of the account currency; none: not reported
  int64_t reference = 0;       // the engine's order id of the fill, carried unchanged
  // The instrument as the engine named it when the fill was read: the fill keeps its
  // symbol and scales after the engine changes (none: look the id up).
  std::optional<core::Instrument> named;
};
struct FillRow {
  std::string account, badge;
  uint32_t badge_color = 0;
  std::string time, symbol, quantity, price, fee, pnl, side;
};
FillRow fill_row(const FillRecord& f, const AccountHeader& h, std::span<const core::Instrument> instruments);
// A live account's fills, one row per fill record of `rows.executions` in their order;
// each takes its symbol and side from its order, or "-" once the account forgot it.
// A live fill has no fee nor profit to show ("-").
std::vector<FillRow> live_fill_rows(const AccountRows& rows, const AccountHeader& h,
                                    std::span<const core::Instrument> instruments);

// One line of the balances table: a label and three values (the practice account
// uses the first alone).
struct BalanceRow {
  std::string account, badge;
  uint32_t badge_color = 0;
  std::string label;
  std::array<std::string, 3> values;
};
BalanceRow balance_row(const AccountHeader& h, std::string label, std::string first, std::string second,
                       std::string third);
// The practice account's three lines (realised today, unrealised, their sum; "-" beside).
std::vector<BalanceRow> paper_balance_rows(const AccountHeader& h, int64_t realised, int64_t unrealised);
// A venue account's coins: total (free plus held, or the free amount alone when the two
// do not add up within 64 bits), free and held, as decimals.
std::vector<BalanceRow> venue_balance_rows(const AccountHeader& h, std::span<const CoinBalance> coins);

// The note above an accounts tab: none for the paper account and for an armed session.
std::optional<std::string> sending_note(const AccountHeader& h);
// What the account's table buttons may send: a killed account still closes out
// (Close, Half, Close a size, Flatten, Move, Cancel, Cancel all) while it is turned
// on and armed, but adds nothing (Reverse, Add stop or target).
bool can_close_out(const AccountHeader& h);
bool can_add_exposure(const AccountHeader& h);
// The sentence shown instead of an empty table of `kind` ("fills", "orders", "positions", "balances").
std::string empty_account_text(std::string_view kind, const AccountHeader& h);
// The paper account's three balance lines: (label, amount).
std::vector<std::pair<std::string, std::string>> paper_balance_lines(int64_t realised, int64_t unrealised);

}  // namespace qx::app
