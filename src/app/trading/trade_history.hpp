#pragma once
// What traded at one price row: the scan of a row's prices through the
// engine's order-flow query (run on the control worker's history lane, never
// on the UI thread: each query may wait for its shard), the list of recent
// answers the trade popups show, and the popups' titles.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api.hpp"
#include "core/instrument.hpp"
#include "engine/cmd/flow_reads.hpp"

namespace qx::app {

// At most this many prices of one row are asked.
inline constexpr uint64_t kHistoryMaxPrices = 2000;

// The query of one row: the engine's postings request whose price is the
// row's first price, and the row's size in ticks (0 counts as 1). The price form (the
// instrument's tick as a fixed-point number and its decimals) is taken when the row is
// asked for, so the popup's prices keep their form after the connection goes or changes.
struct TradesAtPriceRequest {
  engine::PostingsRequest query;
  uint32_t row_ticks = 1;
  int64_t tick = 1;
  uint8_t decimals = 2;
  // The instrument as the popup names it and counts its sizes, taken with the price form.
  std::string symbol;
  uint8_t qty_exp = 8;
};

// The scan's outcome for one row.
struct TradesAtPriceResult {
  TradesAtPriceRequest request;
  std::vector<flow::FlowPrint> items;  // in their final order
  std::vector<int64_t> item_prices;    // the scanned price of each item
  uint64_t count = 0;                  // summed over the scanned prices, saturating
  int64_t total = 0;
  bool cut = false;  // the range was cut at 2,000 prices, or a reply set its flag
  std::optional<std::string> error;
  int64_t asked_ns = 0, answered_ns = 0;
  bool open = true;
  uint8_t sort = 0;         // the list's order: 0 newest first, 1 largest first, 2 smallest first
  bool refreshing = false;  // a fresh scan of the same row is on its way
  bool requery = false;     // the order or the smallest size changed: scan again as soon as none is on its way
  uint64_t popup = 0;       // which open popup this is: a refresh answers that one alone
  int64_t min_size = 0;     // the smallest trade shown (size units; 0: every trade)
  std::string min_size_text;
};

// The "At least" box: white space around it, an optional sign, digits with at most
// one point and at most `qty_exp` decimals that are not all zeros past them; the size
// in units, or 0 (every trade) for anything else, a minus sign, an overflow or a size
// below one unit.
int64_t parse_at_least(std::string_view text, uint8_t qty_exp);
// The name of the venue a trade came from, as the popup's last column shows it.
std::string_view trade_venue_text(uint8_t venue);

// A list is read again at most once a second while its popup is open.
inline constexpr int64_t kHistoryRefreshNs = 1'000'000'000;
// Whether an open popup is due a scan: one never answered at once, else more than a
// second after its last answer, or at once when its order or smallest size changed.
bool history_refresh_due(const TradesAtPriceResult& r, int64_t now_ns);
// Puts a fresh scan's answer into the open popup it was asked for (`fresh.popup`), keeping
// its place and order; false (dropped) when that popup was closed meanwhile.
bool refresh_history_result(std::vector<TradesAtPriceResult>& list, TradesAtPriceResult fresh);

// What the popup's heading says of its trades: sizes bought and sold, the largest.
struct TradesSummary {
  int64_t bought = 0, sold = 0, largest = 0;  // size units, saturating
};
TradesSummary trades_summary(std::span<const flow::FlowPrint> items);
// The rows' order for a sort (0 newest first, 1 largest first, 2 smallest first; ties newest first).
std::vector<size_t> trades_order(std::span<const flow::FlowPrint> items, uint8_t sort);

// One order-flow query of the engine.
using PostingsQuery = std::function<engine::ApiResult<engine::FlowPostings>(const engine::PostingsRequest&)>;

// Scans the row (cut to `range` when known, lower and higher price in either
// order) and fills `out`: "no data" leaves empty lists and no error, an engine
// error keeps its text and none of the items.
void run_history_query(const PostingsQuery& query, TradesAtPriceResult& out,
                       std::optional<std::pair<int64_t, int64_t>> range, int64_t now_ns);

// Opens a popup (answered or not yet) after the closed ones are dropped: every chart
// action opens one of its own, however many are open, the same row's included; its number.
uint64_t keep_history_result(std::vector<TradesAtPriceResult>& list, TradesAtPriceResult fresh);

// A click that opens a popover is not also a request for the trades at its price: the
// results asked for 0.9 s or less before `now_ns` (the same click's) are dropped.
inline constexpr int64_t kPopoverClickNs = 900'000'000;
void drop_results_of_this_click(std::vector<TradesAtPriceResult>& list, int64_t now_ns);

// A trade popup's texts: title and short label, from formatted first and last prices.
struct TradePopupTexts {
  std::string title;
  std::string label;
};
// `format` writes a price in ticks; `rows` 0 or 1 is one price.
TradePopupTexts trade_popup_texts(int64_t price, uint32_t rows, const std::function<std::string(int64_t)>& format);
// A size in a trade popup (a trade's, the day's total) at `qty_exp` decimals in the
// number-detail form the look's setting chooses (short "1.2K" unless it says otherwise).
std::string popup_size_text(int64_t size, uint8_t qty_exp);
// The popup's first line: "{symbol} {price text}: {n} trades today, {total} in total",
// and " (some data may be missing)" when the scan was cut.
std::string trade_popup_header(const TradesAtPriceResult& r, std::string_view price_text);
// The price form, symbol and size decimals of the instrument `id` of `list` into `q`;
// while the instrument is unknown, ticks of 1 at 2 decimals (6500000 reads 65,000.00),
// no symbol and 8 decimals.
void popup_price_form(TradesAtPriceRequest& q, std::span<const core::Instrument> list, uint32_t id);
// The scan of a row of `instrument` from its price (moved to the start of its row of
// `row_ticks`), at most `wanted` trades in `sort` order (0 newest, 1 largest, 2 smallest
// first) of at least `min_size`, with the instrument's price form from `list`.
TradesAtPriceRequest trades_at_price_request(std::span<const core::Instrument> list, uint32_t instrument, int64_t price,
                                             uint32_t row_ticks, uint32_t wanted, uint8_t sort = 0,
                                             int64_t min_size = 0);
// A price of the popup asked for with `q`, in ticks, in the popup's own price form.
std::string popup_price_text(const TradesAtPriceRequest& q, int64_t ticks);
// The toolkit name of the popup at place `index` of the list: the title shown, then its
// identity (that place, its first price, rows and instrument), whole however long the title
// is. Closing a popup before it gives it a new identity, and the toolkit places it afresh.
std::string trade_popup_window_name(std::string_view title, size_t index, const TradesAtPriceRequest& q);

}  // namespace qx::app
