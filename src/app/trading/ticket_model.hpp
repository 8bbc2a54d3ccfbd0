#pragma once
// The order ticket without a window: what a trading panel reports, what the
// ticket remembers per panel, its layout, the texts and enabled state of its
// buttons, and the settings patches its fields and switches queue. The
// drawing (src/app/trading/ui/ticket_window.cpp) only reads these.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/json.hpp"
#include "scene/nav/price_scale.hpp"

namespace qx::shell {
struct SettingsStore;
}

namespace qx::app {

// What a trading panel reports for its ticket.
struct TicketSpec {
  std::optional<int64_t> best_bid, best_ask;  // ticks
  std::optional<int64_t> fallback_price;      // used on a side without a best price
  std::optional<int64_t> limit_price;         // the panel's ticket price
  int64_t quantity = 0;                       // size units (10^-qty_exp)
  uint32_t instrument = 0;
  bool one_click = false;
  bool bracket_on = false;
  bool bracket_row = false;
  uint32_t working_orders = 0;  // of this instrument
};

// What the ticket keeps per panel between frames.
struct TicketState {
  bool price_present = false;
  int64_t price = 0;
  std::string quantity_text;
  std::string price_text;
  int64_t quantity_value = 0;
  bool extra_buttons = false;
};

// Copies the panel's quantity and limit price into the texts, except into a field that has keyboard focus.
void ticket_sync_texts(TicketState& st, const TicketSpec& spec, const core::Instrument& inst, bool qty_focused,
                       bool price_focused);

// Layout of one ticket.
struct TicketLayout {
  bool compact = false;
  float button_width = 40;
  float spacing_x = 6, spacing_y = 5;
  float market_h = 46, join_h = 40, take_h = 32, limit_h = 32;
  bool take_and_limit = true;  // the take row and the price box are shown
};
TicketLayout ticket_layout(float width, float tab_height, bool extra_buttons);

inline constexpr const char* kNoPriceText = "Nothing to price this from yet: the DOM is empty on that side.";

// One order button's face and whether it may be pressed.
struct TicketButton {
  std::string label;
  std::string price_text;  // under or beside the label
  std::string command;     // "ticket.buy_market" ...
  bool buy = true;
  bool enabled = false;
  std::string tooltip;
  std::string disabled_tooltip;
};
// The two buttons of a row: row 0 market, 1 join, 2 take; buy first.
std::array<TicketButton, 2> ticket_row_buttons(int row, bool compact, const TicketSpec& spec,
                                               const core::Instrument& inst);
// The limit buttons: enabled with size and a ticket price.
std::array<TicketButton, 2> ticket_limit_buttons(const TicketSpec& spec);

// The price box's typed text: the price to set (an empty text clears it), or
// none when nothing changes (unparsable, off the grid, or equal to the ticket's own price).
struct PriceEdit {
  std::optional<int64_t> ticks;  // none: clear
};
std::optional<PriceEdit> ticket_price_edit(std::string_view text, const TicketSpec& spec, const core::Instrument& inst);
// The size box's typed text: the new size, or none when it is unreadable or unchanged.
std::optional<int64_t> ticket_size_edit(std::string_view text, int64_t current, const core::Instrument& inst);

// The settings patch of a new size: "order_qty", and for a DOM "order_size" as typed.
core::JsonValue order_size_patch(std::string_view panel_kind, int64_t size, std::string_view size_text);
// The patch of the price box: "ticket_price" in ticks, or null.
core::JsonValue ticket_price_patch(std::optional<int64_t> ticks);
// The quick sizes that parse at `qty_exp`, as written, with their values.
std::vector<std::pair<std::string, int64_t>> quick_sizes(const shell::SettingsStore& settings, uint8_t qty_exp);

// Bracket distances from `trading.stop_ticks` and `trading.target_ticks` (20 and 40 by default).
struct BracketTicks {
  int64_t stop = 20, target = 40;
};
BracketTicks bracket_ticks(const shell::SettingsStore& settings);
std::string bracket_label(const BracketTicks& b);
// {"bracket":{"stop_ticks":s,"targets":[{"ticks":t,"qty_bp":10000}]},"use_bracket":on}
core::JsonValue bracket_patch(const BracketTicks& b, bool on);

// The position row's text: "Flat: no position" or "Long 2 @ 100.50   Open P&L +1.00".
std::string ticket_position_text(int64_t size, __int128 cost, int64_t pnl, const core::Instrument& inst);
// The cancel button: "Cancel all" or "Cancel all (3)".
std::string cancel_all_label(uint32_t working);
// round(cost / size) in ticks, halves away from zero; 0 for a size of 0.
int64_t average_ticks(__int128 cost, int64_t size);

// The bottom line of the marks over a DOM or chart body (the "ONE-CLICK ON" badge, a
// DOM's position label) and of its quick button, in points. A panel that reports where
// its main area ends (pixels from its top) puts all three 4 points above that end;
// otherwise the marks sit 6 points above the body's bottom and the button 6 points
// above the inset kept under it.
struct BodyMarkLines {
  float marks = 0, button = 0;
};
BodyMarkLines body_mark_lines(float body_top, float body_bottom, std::optional<float> bottom_reserve_px,
                              float pixels_per_point, float bottom_inset);

// One-click switch: whether turning it on may go without the consent question.
bool one_click_on_without_consent(const shell::SettingsStore& settings, std::string_view route_label);

// ---- trades card of a ladder row

struct HoverTradeRow {
  int64_t time_ns = 0;
  int64_t size = 0;
  uint8_t kind = 0;  // 0 traded, 1 bought, 2 sold
};
struct HoverTradesCache {
  bool present = false;
  uint64_t panel = 0;
  uint64_t row_key = 0;
  uint32_t ticks_per_row = 1;
  uint64_t extra = 0;
  uint64_t trade_count = 0;
  std::vector<HoverTradeRow> rows;
};
// Rekeys the cache for (panel, row, ticks per row) or gives the card's lines:
// heading, up to 6 trade lines, then "Click for the full list". Empty: no card.
std::vector<std::string> hover_card_lines(HoverTradesCache& cache, uint64_t panel, uint64_t row_key,
                                          uint32_t ticks_per_row, uint8_t size_decimals, uint8_t detail_mode);
// How long the pointer rests on a ladder row before its trades card shows.
inline constexpr int64_t kTradesCardRestNs = 350'000'000;
// The row the pointer rests on (its first price in ticks, its width in ticks), where the
// pointer stands (panel pixels) and since when (process clock ns). The wait runs from the
// row's first sight, not from the last move.
struct CardRest {
  std::optional<int64_t> row;
  uint32_t ticks = 1;
  uint64_t panel = 0;
  int64_t since = 0;
  std::array<float, 2> at{};
};
// Takes this frame's row under the pointer at (x, y) and says whether the pointer has rested
// on that row longer than `kTradesCardRestNs`. Moving within the row keeps the wait; any
// other row (or width, or panel) starts it again, also one that came under a pointer that
// has not moved (a ladder re-centring on a moving price): the card is that row's, so its
// wait is too.
bool card_rest_step(CardRest& rest, uint64_t panel, int64_t row, uint32_t ticks, float x, float y, int64_t now_ns);
// The time of day in UTC: "HH:MM:SS.mmm".
std::string format_time_of_day(int64_t ns);
// The top-left corner of a pinned 364 x 250 fundamentals card beside `anchor` in `panel` (x0, y0, x1, y1).
std::array<float, 2> fund_card_position(const std::array<float, 4>& panel, const std::array<float, 4>& anchor);

// The first price of the chart row of `ticks_per_row` ticks drawn on pixel row y: the row of
// the tick at the pixel row's centre, the one the chart's crosshair stands in; none where the
// scale gives no usable price there.
std::optional<int64_t> chart_row_at(const scene::PriceScale& scale, float y, int64_t ticks_per_row);

}  // namespace qx::app
