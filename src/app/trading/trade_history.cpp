/*
 * Answers which trades printed at a price row and keeps the popups that list them. A request is
 * aligned to its row, scanned price by price through a caller's query function, merged, sorted and
 * cut to the wanted length. The result is stored as a new popup or replaces the contents of an
 * open one, matched by popup number. Texts are formatted from the price form stored in the
 * request, so a popup does not depend on the instrument table after it opens.
 */
#include "app/trading/trade_history.hpp"

#include "core/helpers.hpp"
#include "core/instrument.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include "app/trading/saturating.hpp"
#include "app/trading/trade_numbers.hpp"
#include "scene/format.hpp"

namespace qx::app {

// Reads a typed smallest size into integer units with qty_exp decimals: "1.5" at qty_exp 3 becomes
// 1, then 15, 150, 1500. Negative, malformed, zero and too large input all give 0, so a caller
// cannot tell them apart.
int64_t parse_at_least(std::string_view text, uint8_t qty_exp) {
  // A pasted size may come with a no-break or ideographic space around it.
  text = core::trim_unicode_white(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '-') return 0;
    text.remove_prefix(1);
  }
  const size_t dot = text.find('.');
  // "5." and ".5" are accepted, since one side may be empty. A second dot ends up in frac and
  // fails the digit test.
  const std::string_view whole = text.substr(0, dot), frac = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The limit of 18 keeps the scaling below within 128 bits: a whole part up to about 9.2e18 times
  // 10^18 still fits.
  if ((whole.empty() && frac.empty()) || !digits(whole) || !digits(frac) || qty_exp > 18) return 0;
  // Decimals finer than the instrument allows pass only when they are zeros: at qty_exp 1, "1.50"
  // gives 15 and "1.55" gives 0.
  for (size_t i = qty_exp; i < frac.size(); ++i)
    if (frac[i] != '0') return 0;
  __int128 v = 0;
  for (char c : whole) {
    v = v * 10 + (c - '0');
    // Checked after each digit, as a long enough string would overflow even the 128-bit value.
    if (v > INT64_MAX) return 0;
  }
  for (size_t i = 0; i < qty_exp; ++i) v = v * 10 + (i < frac.size() ? frac[i] - '0' : 0);
  return v > INT64_MAX || v < 1 ? 0 : static_cast<int64_t>(v);
}

std::string_view trade_venue_text(uint8_t venue) {
  // A trade list names the broker it came from, and a paper account no feed of its own.
  return core::venue_source_name(core::VenueCode(venue));
}
namespace {

// The order of one sort mode over (item, price) pairs: 0 newest first (time,
// then the receive and exchange stamps); 1 largest first; 2 smallest first.
bool item_before(const flow::FlowPrint& a, const flow::FlowPrint& b, uint8_t mode) {
  // Returns false for two prints equal in all three fields, which the strict ordering of a sort
  // requires.
  auto newest = [](const flow::FlowPrint& x, const flow::FlowPrint& y) {
    if (x.time != y.time) return x.time > y.time;
    if (x.ts_recv != y.ts_recv) return x.ts_recv > y.ts_recv;
    return x.trade_id > y.trade_id;
  };
  if (mode == 1 && a.qty != b.qty) return a.qty > b.qty;
  if (mode == 2 && a.qty != b.qty) return a.qty < b.qty;
  return newest(a, b);
}

}  // namespace

// Fills out from out.request, which the caller must have set. A price with no data is skipped,
// while another error ends the scan and restores the earlier list and totals. Each exit stamps
// answered_ns, so a failed scan also waits its turn before history_refresh_due asks again.
void run_history_query(const PostingsQuery& query, TradesAtPriceResult& out,
                       std::optional<std::pair<int64_t, int64_t>> range, int64_t now_ns) {
  // An engine error keeps what the list showed before: a passing time-out does not
  // blank the popup.
  auto old_items = std::move(out.items);
  auto old_prices = std::move(out.item_prices);
  const uint64_t old_count = out.count;
  const int64_t old_total = out.total;
  const bool old_cut = out.cut;
  out.items.clear();
  out.item_prices.clear();
  out.count = 0;
  out.total = 0;
  out.cut = false;
  out.error.reset();
  const uint32_t rows = std::max<uint32_t>(out.request.row_ticks, 1);
  const int64_t start = out.request.query.price;
  int64_t first = start, last = sat_add(start, int64_t(rows) - 1);
  // A wide row is narrowed to the given price range, whose ends may come in either order. A row of
  // 100 to 104 with the range 102 to 300 scans 102 to 104; a row outside the range leaves first
  // above last and nothing is queried.
  if (rows > 1 && range) {
    first = std::max(first, std::min(range->first, range->second));
    last = std::min(last, std::max(range->first, range->second));
  }
  std::vector<std::pair<flow::FlowPrint, int64_t>> found;
  bool answered = false;
  if (first <= last) {
    // Counted in 128 bits because the distance between two int64_t prices may not fit in 64.
    const unsigned __int128 span = static_cast<unsigned __int128>(__int128(last) - first) + 1;
    if (span > kHistoryMaxPrices) {
      // Keeps the lowest prices of the row and marks the result as cut.
      last = first + int64_t(kHistoryMaxPrices) - 1;
      out.cut = true;
    }
    // A copy, so that the request keeps the start of the row while the scan changes the price.
    engine::PostingsRequest q = out.request.query;
    for (int64_t price = first;; ++price) {
      q.price = price;
      auto r = query(q);
      if (!r) {
        if (r.error().kind != core::ApiErrorKind::NoData) {
          out.error = core::api_error_text(r.error());
          out.items = std::move(old_items);
          out.item_prices = std::move(old_prices);
          out.count = old_count;
          out.total = old_total;
          out.cut = old_cut;
          out.answered_ns = now_ns;
          return;
        }
      } else {
        answered = true;
        for (const flow::FlowPrint& p : r->rows) found.emplace_back(p, price);
        out.count = out.count > UINT64_MAX - r->count ? UINT64_MAX : out.count + r->count;
        out.total = sat_add(out.total, r->total);
        out.cut = out.cut || r->flag != 0;
      }
      // Leaves before the increment, which would overflow if last is the largest int64_t.
      if (price == last) break;
    }
  }
  if (!answered) {
    out.count = 0;
    out.total = 0;
    out.cut = false;
    out.answered_ns = now_ns;
    return;
  }
  const uint8_t mode = out.request.query.mode;
  // Stable, so prints that tie completely stay in scan order, lower price first.
  std::stable_sort(found.begin(), found.end(),
                   [&](const auto& a, const auto& b) { return item_before(a.first, b.first, mode); });
  // Each price was queried with the same wanted, so the merged list can be longer than that. The
  // cut has to follow the sort; count and total still cover what the queries reported.
  const size_t keep = std::min<size_t>(found.size(), out.request.query.wanted);
  for (size_t k = 0; k < keep; ++k) {
    out.items.push_back(found[k].first);
    out.item_prices.push_back(found[k].second);
  }
  out.answered_ns = now_ns;
}

// Drops closed popups, then adds the new one and returns its number. Numbers start at 1.
uint64_t keep_history_result(std::vector<TradesAtPriceResult>& list, TradesAtPriceResult fresh) {
  // Numbers are never reused, so a refresh of a closed popup never lands in a new one.
  static uint64_t opened = 0;
  std::erase_if(list, [&](const TradesAtPriceResult& r) { return !r.open; });
  fresh.popup = ++opened;
  list.push_back(std::move(fresh));
  return opened;
}

// Removes results asked for within the click window, open or not; one stamped later than now_ns
// goes as well.
void drop_results_of_this_click(std::vector<TradesAtPriceResult>& list, int64_t now_ns) {
  std::erase_if(list, [&](const TradesAtPriceResult& r) { return sat_sub(now_ns, r.asked_ns) <= kPopoverClickNs; });
}

bool history_refresh_due(const TradesAtPriceResult& r, int64_t now_ns) {
  // A popup opened without an engine to ask is asked as soon as one is there.
  return r.open && !r.refreshing &&
         (r.requery || r.answered_ns == 0 || sat_sub(now_ns, r.answered_ns) > kHistoryRefreshNs);
}

// Puts a refreshed answer into the open popup with the same number. The sort and smallest size the
// user has set by now win over those the scan started with. Returns false, changing nothing, if
// the popup was closed in the meantime.
bool refresh_history_result(std::vector<TradesAtPriceResult>& list, TradesAtPriceResult fresh) {
  for (TradesAtPriceResult& r : list) {
    if (!r.open || r.popup != fresh.popup) continue;
    fresh.open = true;
    fresh.sort = r.sort;
    fresh.min_size = r.min_size;
    fresh.min_size_text = std::move(r.min_size_text);
    fresh.refreshing = false;
    // The scan runs on a copy that never held the popup's list: an engine error keeps the
    // trades and counts shown before and only sets its text.
    if (fresh.error) {
      // Moving out of r is fine here because r is overwritten as a whole further down.
      fresh.items = std::move(r.items);
      fresh.item_prices = std::move(r.item_prices);
      fresh.count = r.count;
      fresh.total = r.total;
      fresh.cut = r.cut;
    }
    // An answer to an earlier order or smallest size is shown until the one asked for comes.
    fresh.requery = r.requery || fresh.request.query.mode != r.sort || fresh.request.query.min_qty != r.min_size;
    // The form the popup was opened with: the connection's table may have changed since.
    fresh.request.tick = r.request.tick;
    fresh.request.decimals = r.request.decimals;
    fresh.request.symbol = std::move(r.request.symbol);
    fresh.request.qty_exp = r.request.qty_exp;
    r = std::move(fresh);
    return true;
  }
  return false;
}

// Sums saturate and negative sizes count as 0. A print whose side is neither 1 nor 2 still counts
// towards the largest.
TradesSummary trades_summary(std::span<const flow::FlowPrint> items) {
  TradesSummary s;
  for (const flow::FlowPrint& p : items) {
    const int64_t q = std::max<int64_t>(p.qty, 0);
    if (p.side == 1) s.bought = sat_add(s.bought, q);
    if (p.side == 2) s.sold = sat_add(s.sold, q);
    s.largest = std::max(s.largest, q);
  }
  return s;
}

// Returns indexes into items and leaves the items where they are. Sizes 5, 9, 5 at one time with
// sort 1 give 1, 0, 2: equal size and time fall back to the lower index.
std::vector<size_t> trades_order(std::span<const flow::FlowPrint> items, uint8_t sort) {
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto newer = [&](size_t a, size_t b) {
    return items[a].time != items[b].time ? items[a].time > items[b].time : a < b;
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (sort == 1 && items[a].qty != items[b].qty) return items[a].qty > items[b].qty;
    if (sort == 2 && items[a].qty != items[b].qty) return items[a].qty < items[b].qty;
    return newer(a, b);
  });
  return order;
}

TradePopupTexts trade_popup_texts(int64_t price, uint32_t rows, const std::function<std::string(int64_t)>& format) {
  if (rows <= 1) {
    const std::string one = format(price);
    return {"Trades at " + one, one};
  }
  const std::string lo = format(price), hi = format(sat_add(price, int64_t(rows) - 1));
  return {"Trades from " + lo + " to " + hi, lo + " to " + hi};
}

void popup_price_form(TradesAtPriceRequest& q, std::span<const core::Instrument> list, uint32_t id) {
  // Defaults come first, so an id not in the list shows these instead of values left from earlier
  // use.
  q.tick = 1;
  q.decimals = 2;
  q.symbol.clear();
  q.qty_exp = 8;
  for (const core::Instrument& i : list)
    if (i.id == id) {
      q.tick = i.tick_units;
      q.decimals = i.price_exp;
      q.symbol = std::string(i.symbol.view());
      q.qty_exp = i.qty_exp;
    }
}

TradesAtPriceRequest trades_at_price_request(std::span<const core::Instrument> list, uint32_t instrument, int64_t price,
                                             uint32_t row_ticks, uint32_t wanted, uint8_t sort, int64_t min_size) {
  TradesAtPriceRequest q;
  q.query.price = price;
  q.query.instrument_id = instrument;
  q.query.wanted = wanted;
  q.query.mode = sort;
  q.query.min_qty = min_size;
  q.row_ticks = std::max<uint32_t>(row_ticks, 1);
  popup_price_form(q, list, instrument);
  // The row starts at a multiple of its size.
  if (q.row_ticks > 1) {
    const int64_t n = q.row_ticks;
    // Integer division truncates towards zero, so negative prices need their own form to round
    // down. With n = 5, 12 gives 10, -3 gives -5, -5 stays -5 and -6 gives -10.
    q.query.price = price >= 0 ? price / n * n : -((-(price + 1)) / n + 1) * n;
  }
  return q;
}

std::string popup_price_text(const TradesAtPriceRequest& q, int64_t ticks) {
  return format_fixed_product(q.tick, q.decimals, ticks);
}

// In Dear ImGui the text after ### alone identifies a window, so the title can change while the
// window keeps its place.
std::string trade_popup_window_name(std::string_view title, size_t index, const TradesAtPriceRequest& q) {
  return std::string(title) + "###trades" + std::to_string(index) + "_" + std::to_string(q.query.price) + "_" +
         std::to_string(q.row_ticks) + "_" + std::to_string(q.query.instrument_id);
}

std::string popup_size_text(int64_t size, uint8_t qty_exp) {
  char buf[64];
  const size_t n = scene::scene_fmt_size(scene::number_detail_mode(), size, qty_exp, false, buf, sizeof buf);
  return std::string(buf, n);
}

// Uses the scan's count and total, which can exceed the trades listed.
std::string trade_popup_header(const TradesAtPriceResult& r, std::string_view price_text) {
  return r.request.symbol + " " + std::string(price_text) + ": " + core::count_text(r.count, "trade") + " today, " +
         popup_size_text(r.total, r.request.qty_exp) + " in total" + (r.cut ? " (some data may be missing)" : "");
}

}  // namespace qx::app
