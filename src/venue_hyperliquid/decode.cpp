// Hyperliquid books and trades into market events: the first book of an
// instrument as a snapshot block, every later one as the levels that changed;
// trades once each, repeats among the last 1024 ids dropped.
#include <algorithm>

#include "core/time.hpp"
#include "venue_api/decimal.hpp"
#include "venue_hyperliquid/hyperliquid.hpp"

namespace qx::venue_hyperliquid {
namespace {

constexpr uint8_t kVenue = 11;
constexpr size_t kRecentTrades = 1024;

// Saturates instead of overflowing: 1,700,000,000,000 ms becomes 1.7e18 ns, while
// 9,223,372,036,855 ms no longer fits and gives INT64_MAX.
int64_t ms_to_ns(int64_t ms) {
  int64_t out;
  if (__builtin_mul_overflow(ms, int64_t{1'000'000}, &out)) return ms < 0 ? INT64_MIN : INT64_MAX;
  return out;
}

// A missing or unreadable time gives 0, which the book decoder treats as no time known and exempts
// from its age check.
int64_t time_of(const core::JsonValue& v) {
  const core::JsonValue* t = core::json_object_get(v, "time");
  if (!t) return 0;
  return core::json_as_i64(*t).value_or(0);
}

// The decoders here pass the instrument's id as the slot, so an instrument with id 0 takes the
// fan-out call.
void push(feed::FeedRouter& r, const core::MarketEvent& ev) {
  if (ev.slot() == 0) {
    feed::feed_out_fanout_event(r, ev);
  } else {
    feed::feed_out_push_event(r, ev);
  }
}

// Price, qty, aux, id and seq are left for the caller to fill in where the event kind needs them.
core::MarketEvent make(int64_t ts_exch, int64_t ts_recv, uint32_t slot, core::MarketEventKind k, uint8_t side,
                       uint8_t flags) {
  core::MarketEvent ev;
  ev.ts_exch = ts_exch;
  ev.ts_recv = ts_recv;
  ev.meta = core::market_event_meta(slot, k, side, flags, kVenue);
  return ev;
}

// Exact name match by linear scan. The result points into st.coins, so growing that vector while
// holding it would leave the pointer dangling.
HyperliquidCoinState* find_coin(HyperliquidFeedState& st, std::string_view coin) {
  for (HyperliquidCoinState& c : st.coins) {
    if (c.coin == coin) return &c;
  }
  return nullptr;
}

// Reads one side into out (cleared first): ascending prices, a price met
// twice keeps its later size and flag.
void read_side(const core::JsonValue* side, const core::Instrument& in, HlBookSide& out) {
  out.clear();
  // A side that is not an array reads as empty, so a later book carrying one reports all old
  // levels of that side as removed.
  if (!side || !side->is_array()) return;
  bool sorted = true;
  for (const core::JsonValue& l : side->arr) {
    if (!l.is_object() || l.obj.empty()) continue;
    const core::JsonValue* px = core::json_object_get(l, "px");
    const core::JsonValue* sz = core::json_object_get(l, "sz");
    if (!px || !px->is_string() || !sz || !sz->is_string()) continue;
    const auto p = venue_api::parse_decimal_to_grid(px->s, in.price_exp, in.tick_units);
    const auto q = venue_api::parse_decimal_scaled(sz->s, in.qty_exp);
    // Sizes below one quantity unit are left out, so a level sent with size zero counts as absent
    // and the next comparison reports it as removed.
    if (p.status == venue_api::DecimalStatus::Invalid || q.status == venue_api::DecimalStatus::Invalid || q.value < 1) {
      continue;
    }
    // Judged on grid prices, so two different prices that land on the same grid step also clear
    // the flag and reach the merging below.
    if (!out.empty() && out.back().price >= p.value) sorted = false;
    out.push_back(HlLevel{p.value, q.value, p.status == venue_api::DecimalStatus::Rounded});
  }
  if (sorted) return;
  // Bids arrive best (highest) first: a reversal usually restores the order.
  std::reverse(out.begin(), out.end());
  // After the reversal a repeated price's later entry comes first: keep the first of each run.
  bool ascending = true;
  for (size_t i = 1; i < out.size(); ++i) ascending = ascending && out[i - 1].price < out[i].price;
  if (!ascending) {
    // Rare (the venue sends sorted sides); a stable sort keeps equal prices in their reversed order.
    std::stable_sort(out.begin(), out.end(), [](const HlLevel& a, const HlLevel& b) { return a.price < b.price; });
  }
  // Compacts in place, w being the next slot to write. Entries 100:1 then 100:2 are 100:2, 100:1
  // after the reversal, so the later size 2 survives.
  size_t w = 0;
  for (size_t r = 0; r < out.size(); ++r) {
    if (w > 0 && out[w - 1].price == out[r].price) continue;
    out[w++] = out[r];
  }
  out.resize(w);
}

}  // namespace

// Each coin starts with no stored book, which is what makes its first message a snapshot. Messages
// for coins not listed here are refused by both decoders.
HyperliquidFeedState hyperliquid_feed_state(const std::vector<HyperliquidInstrument>& instruments) {
  HyperliquidFeedState st;
  for (const HyperliquidInstrument& i : instruments) {
    HyperliquidCoinState c;
    c.coin = i.coin;
    c.instrument = i.instrument;
    st.coins.push_back(std::move(c));
  }
  return st;
}

// Compares the incoming book with the stored one and pushes the difference. False means the
// message was malformed or for an unknown coin; true also covers a book skipped for its age or one
// that changed nothing.
bool hyperliquid_decode_book(HyperliquidFeedState& st, const core::JsonValue& data, int64_t recv_ns,
                             feed::FeedRouter& router) {
  if (!data.is_object() || data.obj.empty()) return false;
  const core::JsonValue* coin = core::json_object_get(data, "coin");
  if (!coin || !coin->is_string()) return false;
  HyperliquidCoinState* cs = find_coin(st, coin->s);
  if (!cs) return false;
  const core::JsonValue* levels = core::json_object_get(data, "levels");
  if (!levels || !levels->is_array() || levels->arr.size() < 2) return false;
  const int64_t t = ms_to_ns(time_of(data));
  // An older book would roll the levels back, so it is ignored. Equal times pass, as does a book
  // without a time, and with no stored book even an older one is taken because there is nothing to
  // compare with.
  if (t != 0 && t < cs->last_book_ns && cs->bids) return true;
  HlBookSide& bids = cs->scratch_bids;
  HlBookSide& asks = cs->scratch_asks;
  read_side(&levels->arr[0], cs->instrument, bids);
  read_side(&levels->arr[1], cs->instrument, asks);
  const uint32_t slot = cs->instrument.id;
  // Tests whether a book is stored, not whether it has levels: an empty first book still fills the
  // optional, and the next message is handled as changes.
  if (!cs->bids) {
    const int64_t count = static_cast<int64_t>(bids.size() + asks.size());
    push(router, make(t, recv_ns, slot, core::MarketEventKind::ClearBook, core::kSideBoth, 0));
    // The begin and end events carry the same count, both sides together: 20 bids and 20 asks give
    // 40, the number of BookLevel events between them.
    core::MarketEvent begin = make(t, recv_ns, slot, core::MarketEventKind::SnapshotBegin, 0, core::kFlagSnapshot);
    begin.aux = count;
    push(router, begin);
    for (int side = 0; side < 2; ++side) {
      for (const HlLevel& l : side == 0 ? bids : asks) {
        core::MarketEvent ev = make(t, recv_ns, slot, core::MarketEventKind::BookLevel, uint8_t(side),
                                    core::kFlagSnapshot | (l.rounded ? core::kFlagPriceRounded : 0));
        ev.price = l.price;
        ev.qty = l.qty;
        push(router, ev);
      }
    }
    core::MarketEvent end = make(t, recv_ns, slot, core::MarketEventKind::SnapshotEnd, 0, core::kFlagSnapshot);
    end.aux = count;
    push(router, end);
    feed::feed_out_flush(router);
    cs->bids.emplace();
    cs->asks.emplace();
  } else {
    // The comparison dereferences both sides, but the branch was chosen on bids alone.
    if (!cs->asks) cs->asks.emplace();
    bool any = false;
    for (int side = 0; side < 2; ++side) {
      const HlBookSide& now = side == 0 ? bids : asks;
      const HlBookSide& old = side == 0 ? *cs->bids : *cs->asks;
      // New or changed levels in ascending price, then the removed ones.
      size_t j = 0;
      // Both lists ascend, so j only moves forward and the pass is linear. With old 100:5, 101:3,
      // 102:7 and now 100:5, 101:4, 103:1, this loop skips 100 and sends 101 with 4 and 103 with
      // 1; the next loop sends 102 as removed.
      for (const HlLevel& l : now) {
        while (j < old.size() && old[j].price < l.price) ++j;
        if (j < old.size() && old[j].price == l.price && old[j].qty == l.qty) continue;
        core::MarketEvent ev = make(t, recv_ns, slot, core::MarketEventKind::BookLevel, uint8_t(side),
                                    l.rounded ? core::kFlagPriceRounded : 0);
        ev.price = l.price;
        ev.qty = l.qty;
        push(router, ev);
        any = true;
      }
      size_t k = 0;
      for (const HlLevel& l : old) {
        while (k < now.size() && now[k].price < l.price) ++k;
        if (k < now.size() && now[k].price == l.price) continue;
        // A removed level is sent with its price only; qty stays as make() left it.
        core::MarketEvent ev = make(t, recv_ns, slot, core::MarketEventKind::BookLevel, uint8_t(side), 0);
        ev.price = l.price;
        push(router, ev);
        any = true;
      }
    }
    if (any) feed::feed_out_flush(router);
  }
  // The new book becomes the baseline for the next comparison and the old storage goes to the
  // scratch sides, which read_side clears before reuse. Both branches above must have filled the
  // optionals by now.
  cs->bids->swap(bids);
  cs->asks->swap(asks);
  // The maximum keeps a book without a time from lowering the age limit to 0.
  cs->last_book_ns = std::max(cs->last_book_ns, t);
  // Sent once per coin, after its snapshot has been flushed. The flag is separate from the stored
  // book, so a repeated snapshot does not announce the coin again.
  if (!cs->first_book_seen) {
    cs->first_book_seen = true;
    core::MarketEvent ev = make(0, recv_ns, slot, core::MarketEventKind::FeedStatus, 0, 0);
    ev.id = 4;
    push(router, ev);
    feed::feed_out_flush(router);
    // The feed turns Live when the last coin gets its first book. The word is written only if it
    // differs, so stats_changed is raised for a real change alone.
    if (!st.all_books_seen && std::all_of(st.coins.begin(), st.coins.end(),
                                          [](const HyperliquidCoinState& c) { return c.first_book_seen; })) {
      st.all_books_seen = true;
      if (router.words[feed::kWordFeedState] != static_cast<uint64_t>(feed::FeedState::Live)) {
        router.words[feed::kWordFeedState] = static_cast<uint64_t>(feed::FeedState::Live);
        router.stats_changed = true;
      }
    }
  }
  return true;
}

// Returns true only when an event was pushed. Flushing is left to the caller, so a batch of trades
// can share one flush.
bool hyperliquid_decode_trade(HyperliquidFeedState& st, const core::JsonValue& trade, int64_t recv_ns,
                              feed::FeedRouter& router) {
  if (!trade.is_object() || trade.obj.empty()) return false;
  const core::JsonValue* coin = core::json_object_get(trade, "coin");
  const core::JsonValue* px = core::json_object_get(trade, "px");
  const core::JsonValue* sz = core::json_object_get(trade, "sz");
  if (!coin || !coin->is_string() || !px || !px->is_string() || !sz || !sz->is_string()) return false;
  HyperliquidCoinState* cs = find_coin(st, coin->s);
  if (!cs) return false;
  const auto p = venue_api::parse_decimal_to_grid(px->s, cs->instrument.price_exp, cs->instrument.tick_units);
  auto q = venue_api::parse_decimal_scaled(sz->s, cs->instrument.qty_exp);
  if (p.status == venue_api::DecimalStatus::Invalid || q.status == venue_api::DecimalStatus::Invalid) return false;
  // An exact zero is no trade, but a size that became zero through inexact parsing did happen, so
  // it is reported as the smallest unit, 1.
  if (q.value == 0) {
    if (q.status == venue_api::DecimalStatus::Exact) return false;
    q.value = 1;
  }
  // Id 0 stands for a missing, unreadable or non-positive tid. Such trades skip the repeat check,
  // otherwise all but the first would be dropped as repeats.
  uint64_t id = 0;
  if (const core::JsonValue* tid = core::json_object_get(trade, "tid")) {
    if (auto n = core::json_as_i64(*tid); n && *n > 0) id = static_cast<uint64_t>(*n);
  }
  if (id != 0) {
    if (std::find(cs->recent_trade_ids.begin(), cs->recent_trade_ids.end(), id) != cs->recent_trade_ids.end()) {
      return false;
    }
    // Evicting the oldest id before adding keeps the list at 1024 or fewer, which also bounds the
    // linear search above.
    if (cs->recent_trade_ids.size() >= kRecentTrades) cs->recent_trade_ids.pop_front();
    cs->recent_trade_ids.push_back(id);
  }
  const core::JsonValue* side = core::json_object_get(trade, "side");
  const uint8_t aggressor = side && side->is_string() && side->s == "B" ? core::kAggressorBuy : core::kAggressorSell;
  core::MarketEvent ev = make(ms_to_ns(time_of(trade)), recv_ns, cs->instrument.id, core::MarketEventKind::Trade,
                              aggressor, p.status == venue_api::DecimalStatus::Rounded ? core::kFlagPriceRounded : 0);
  ev.seq = id;
  ev.id = id;
  ev.price = p.value;
  ev.qty = q.value;
  push(router, ev);
  return true;
}

// Returns pointers into the array, which must outlive the result and stay unmodified. Equal times
// keep their order in the array, and entries without a time sort as 0.
std::vector<const core::JsonValue*> hyperliquid_trades_by_time(const core::JsonValue& array) {
  std::vector<const core::JsonValue*> out;
  for (const core::JsonValue& e : array.arr) out.push_back(&e);
  std::stable_sort(out.begin(), out.end(),
                   [](const core::JsonValue* a, const core::JsonValue* b) { return time_of(*a) < time_of(*b); });
  return out;
}

// Dispatches on the channel name. The result is set only for an error that arrives before any book
// and mentions an invalid request; other errors are just kept in last_error.
std::optional<std::string> hyperliquid_handle_text(HyperliquidFeedState& st, std::string_view text, int64_t recv_ns,
                                                   feed::FeedRouter& router) {
  auto v = core::json_parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  const core::JsonValue* ch = core::json_object_get(*v, "channel");
  if (!ch || !ch->is_string()) return std::nullopt;
  const core::JsonValue* data = core::json_object_get(*v, "data");
  if (ch->s == "l2Book") {
    if (data) hyperliquid_decode_book(st, *data, recv_ns, router);
  } else if (ch->s == "trades") {
    if (!data || !data->is_array()) return std::nullopt;
    bool any = false;
    // The call stands left of the || so that each trade is decoded; the other way round, decoding
    // would stop after the first one accepted.
    for (const core::JsonValue& t : data->arr) any = hyperliquid_decode_trade(st, t, recv_ns, router) || any;
    if (any) feed::feed_out_flush(router);
  } else if (ch->s == "error") {
    st.last_error = data && data->is_string() ? data->s : std::string("the exchange refused a request");
    const bool none_seen =
        std::none_of(st.coins.begin(), st.coins.end(), [](const HyperliquidCoinState& c) { return c.first_book_seen; });
    // Leaving off the first letter matches both "Invalid" and "invalid".
    if (none_seen && st.last_error.find("nvalid") != std::string::npos) return st.last_error;
  }
  return std::nullopt;
}

}  // namespace qx::venue_hyperliquid
