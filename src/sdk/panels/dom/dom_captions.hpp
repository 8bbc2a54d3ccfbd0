#pragma once
// The short lines under a DOM's order panel about the account its orders go
// to: what the user holds in the symbol, today's profit and loss, the safety
// limits and why orders would be refused; plus the small texts the DOM's tab
// body shows (the trades heading of a row's hover card, bar intervals, the
// venues of a combined book) and the order ticket's text helpers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/json.hpp"

namespace qx::sdk {

struct CombinedBook;

struct AccountCaption {
  std::string position;
  std::string day;
  std::optional<std::string> notice;
};

// Every account, the paper one too, keeps its size limits at 8 decimals whatever the instrument.
inline constexpr uint8_t kLimitQtyExp = 8;

// The paper account as the application keeps it.
struct PaperPosition {
  __int128 cost = 0;  // sum of price in ticks x size
  int64_t size = 0;
  uint32_t instrument = 0;
};
struct PaperAccountState {
  std::vector<PaperPosition> positions;
  int64_t realised = 0, unrealised = 0;  // millionths
  int64_t paused_until = 0;              // ns since 1970
  int64_t max_position = 0;              // at kLimitQtyExp decimals; below 1 not shown
  int64_t daily_loss_limit = 0;          // millionths; below 1 not shown
};

// A live account's state.
struct LivePosition {
  int64_t size = 0;
  double average = 0;  // ticks
  int64_t realised = 0, open = 0;
  uint32_t instrument = 0;
};
struct LiveAccountState {
  std::vector<LivePosition> positions;
  int64_t max_position = 0;  // at kLimitQtyExp decimals
  int64_t daily_loss_limit = 0;
  bool armed = false;
  bool limits_set = false;
};

AccountCaption paper_account_caption(const PaperAccountState& s, const core::Instrument& inst, int64_t now_ns);
AccountCaption account_state_caption(std::string_view account, const LiveAccountState& s, const core::Instrument& inst);

// "+1,234,567.89", "-0.01", "+0.00" from millionths, rounded half away from zero.
std::string signed_money_text(int64_t millionths);
// "$12.35", "-$0.50", without separators.
std::string dollars_text(int64_t millionths);

// "12 trades at this price today" / "... in this row today"; "1 trade at this price today".
std::string hover_trades_heading(uint64_t trades, int64_t prices_per_row);
// "15m", "2h", "1d", "90s".
std::string interval_text(uint64_t seconds);
// The venue code of each feed of a combined book's legend, in order.
std::vector<uint8_t> combined_feed_venues(const CombinedBook& book);

// The ticket's size list split at white space, "," and ";" (empty pieces dropped).
std::vector<std::string> split_size_list(std::string_view text);
// The text without any ",".
std::string strip_commas(std::string_view text);
// A typed size in units of 10^-qty_exp: digits with at most one point and an optional
// "+"; "-", a lone sign, more decimals than qty_exp (unless zeros), overflow and a value
// below one unit are refused.
std::optional<int64_t> parse_order_size(std::string_view text, uint8_t qty_exp);
// The settings patch of a new order size: "order_qty", and for a DOM also the text as typed.
core::JsonValue order_size_patch(std::string_view panel_kind, int64_t size, std::string_view text);

}  // namespace qx::sdk
