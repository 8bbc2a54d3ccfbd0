/*
 * Turns Coinbase websocket messages into MarketEvents and keeps the connection and books behind
 * them going. run prepares instruments over REST, connects, subscribes and passes text frames to
 * coinbase_decode_message, which dispatches on the type and pushes events to the FeedRouter.
 * Outside full_mode a snapshot opens a book of price levels; in full_mode books hold single
 * orders, and messages wait until coinbase_resync_step fetches a level-3 book and
 * coinbase_apply_l3_book replays the newer ones. CoinbaseProductState carries sequence, trade id
 * and readiness between messages, so they must be decoded in arrival order.
 */
#include "feed/coinbase/coinbase.hpp"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "feed/detail/fields.hpp"
#include "feed/detail/sort_events.hpp"
#include "feed/router.hpp"
#include "net/base64.hpp"
#include "net/digest.hpp"
#include "net/http.hpp"
#include "net/json_scan.hpp"
#include "net/ws.hpp"
#include "venue_api/decimal.hpp"

namespace qx::feed {
namespace {

using core::MarketEvent;
using core::MarketEventKind;
using net::JsonScanField;
using net::JsonScanKind;

constexpr uint8_t kVenue = static_cast<uint8_t>(core::VenueCode::Coinbase);
constexpr int64_t kNsPerMs = 1'000'000;
// The first wait after a failed or ended connection; back_off in run doubles it up to the
// configured cap.
constexpr int64_t kFirstDelayMs = 250;
// A session must stay live and audible for these sixty seconds before the reconnect delay returns
// to kFirstDelayMs. A shorter success keeps the grown delay, so a flapping connection does not go
// back to rapid retries.
constexpr int64_t kHealthyResetNs = 60'000'000'000;

bool has_control_character(std::string_view s) {
  // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character are negative
  // there and would count as control characters.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The text of a JSON string's raw contents with its escapes decoded: the product
// list's ids are compared as text, however the exchange chose to escape them.
std::optional<std::string> string_text(std::string_view raw) {
  // Without a backslash the raw contents are already the text, so the parser is skipped.
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted += '"';
  quoted += raw;
  quoted += '"';
  auto v = core::json_parse(quoted);
  if (!v || !v->is_string()) return std::nullopt;
  return v->s;
}

using detail::parse_decimal_rounded;
using detail::price_ticks;
using detail::u64_field;
bool is_scalar_number_or_string(const JsonScanField& f) {
  return detail::is_string_or_number(f);
}

// A missing, non-string or unreadable time gives 0. Callers fold the result into last_exchange_ns
// with max, so a 0 leaves the newest known exchange time in place.
int64_t time_field(const JsonScanField& f, std::string_view text) {
  if (f.kind != JsonScanKind::String) return 0;
  return core::parse_rfc3339_ns(f.in(text)).value_or(0);
}

MarketEvent make_event(const CoinbaseProductState& st, MarketEventKind kind, uint8_t side, uint8_t flags,
                       int64_t ts_exch, int64_t ts_recv) {
  MarketEvent e;
  e.ts_exch = ts_exch;
  e.ts_recv = ts_recv;
  e.meta = core::market_event_meta(st.slot, kind, side, flags, kVenue);
  return e;
}

using detail::push_routed;

// Code 4 goes out when a product's book becomes usable and code 3 when it is lost; run repeats the
// current one after a silence ends.
void post_product_status(FeedRouter& r, uint32_t slot, uint64_t code, int64_t recv) {
  detail::post_slot_status(r, slot, code, recv, 0, kVenue);
}

// Describes missing trades as a half-open range: id is the first missing trade and aux the first
// one after the hole. Side 1 tells it apart from the message sequence gap built in
// full_sequence_check, which uses side 0.
MarketEvent gap_event(const CoinbaseProductState& st, uint64_t first_missing, uint64_t next, uint64_t seq, int64_t t,
                      int64_t recv) {
  MarketEvent g = make_event(st, MarketEventKind::Gap, 1, 0, t, recv);
  g.id = first_missing;
  g.aux = static_cast<int64_t>(next);
  g.seq = seq;
  return g;
}

// Orders are keyed by a 64-bit hash instead of their text id. Zero stands for a message without an
// order id, so a hash that happens to be 0 is moved to 1.
uint64_t order_hash(std::string_view id) {
  const uint64_t h = core::hash64_seeded(id, 0);
  return h == 0 ? 1 : h;
}

// Acts on the change to ready alone: once all_ready is set, later calls write nothing until a
// sequence gap or a new connection clears it.
void set_all_ready_if_every_book(CoinbaseDecoder& d, FeedRouter& r) {
  if (!d.all_ready && std::all_of(d.states.begin(), d.states.end(), [](auto& s) { return s.book_ready; })) {
    d.all_ready = true;
    r.words[kWordFeedState] = static_cast<uint64_t>(FeedState::Live);
  }
}

void drop_held(CoinbaseProductState& st) {
  st.raw_buffer.clear();
  st.buffered.clear();
}

void hold_back(CoinbaseProductState& st, uint64_t seq, std::string_view text) {
  // At the byte limit everything held so far is dropped and holding starts over with this message.
  // If the fetched book does not cover the dropped part, the replay meets a jump in the sequence
  // and asks for another book, so the loss does not go unnoticed.
  if (st.raw_buffer.size() + text.size() > kCoinbaseHeldBytesMax) drop_held(st);
  // Messages are recorded as offsets, not views, because raw_buffer may move when it grows. The
  // offset has to be taken before the text is appended.
  st.buffered.push_back({seq, static_cast<uint32_t>(st.raw_buffer.size()), static_cast<uint32_t>(text.size())});
  st.raw_buffer += text;
}

// True when the message is to be applied now; false when it was held back
// (book not ready), stale, or the first message after a break in the sequence.
bool full_sequence_check(CoinbaseDecoder& d, uint32_t idx, const JsonScanField& seq_field, std::string_view text,
                         int64_t recv, FeedRouter& r) {
  // A message without a readable sequence skips the ordering rules and is applied. The others are
  // held while a level-3 book is awaited, and after that must follow one another without a hole.
  const auto seq = u64_field(seq_field, text);
  if (!seq) return true;
  CoinbaseProductState& st = d.states[idx];
  if (st.buffering) {
    hold_back(st, *seq, text);
    return false;
  }
  // With last at 10, sequences up to 10 are dropped as already applied, 11 is applied, and 13
  // reports a gap with id 11 and aux 13. A last of 0 means nothing was seen yet, so whatever
  // number comes first is accepted.
  const uint64_t last = st.last_sequence;
  if (*seq <= last) return false;
  if (last == 0 || *seq == last + 1) {
    st.last_sequence = *seq;
    return true;
  }
  MarketEvent g = make_event(st, MarketEventKind::Gap, 0, 0, 0, recv);
  g.seq = *seq;
  g.id = last + 1;
  g.aux = static_cast<int64_t>(*seq);
  push_routed(r, g);
  feed_out_flush(r);
  r.words[kWordGapEvents] += 1;
  post_product_status(r, st.slot, 3, recv);
  r.words[kWordBookResyncs] += 1;
  // From here the product collects messages instead of applying them. resync_wanted makes
  // coinbase_resync_step fetch a new book, and last_sequence stays at the old value until
  // coinbase_apply_l3_book replaces it.
  st.resync_wanted = true;
  st.book_ready = false;
  st.buffering = true;
  drop_held(st);
  // The message that revealed the gap was not applied and may be newer than the book about to be
  // fetched, so it becomes the first one held. Older held text has to be dropped before this.
  hold_back(st, *seq, text);
  // One product without a book takes the whole feed back to Loading, but the word is written only
  // on the change.
  if (d.all_ready) {
    d.all_ready = false;
    r.words[kWordFeedState] = static_cast<uint64_t>(FeedState::Loading);
  }
  return false;
}

MarketEvent order_event(const CoinbaseProductState& st, MarketEventKind kind, uint8_t side, uint8_t flags, int64_t t,
                        int64_t recv, uint64_t seq, int64_t price, int64_t qty, uint64_t id) {
  MarketEvent e = make_event(st, kind, side, flags, t, recv);
  e.seq = seq;
  e.price = price;
  e.qty = qty;
  e.id = id;
  return e;
}

// The maker of a trade loses the traded size; an order left below one unit
// leaves the book with the fill.
void maker_fill(CoinbaseProductState& st, const JsonScanField& maker, std::string_view text, int64_t t, int64_t recv,
                uint64_t seq, int64_t size, bool rounded, uint64_t trade_id, FeedRouter& r) {
  if (maker.kind != JsonScanKind::String) return;
  const uint64_t h = order_hash(maker.in(text));
  auto it = st.orders.find(h);
  // The maker may be unknown here, for example when its size rounded to nothing on open; then
  // there is no order to reduce and no fill event.
  if (it == st.orders.end()) return;
  CoinbaseOrder& o = it->second;
  // The reported quantity is capped at what the order still had. With 5 remaining and a trade of
  // 8, the event carries 5, remaining becomes -3, and the order is erased below.
  MarketEvent e = order_event(st, MarketEventKind::OrderFill, o.side, rounded ? core::kFlagPriceRounded : 0, t, recv,
                              seq, o.price, std::min(o.remaining, size), h);
  e.aux = static_cast<int64_t>(trade_id);
  push_routed(r, e);
  o.remaining -= size;
  if (o.remaining < 1) st.orders.erase(it);
}

uint8_t on_full_message(CoinbaseDecoder& d, std::string_view text, int64_t recv, FeedRouter& r, std::string_view type) {
  static constexpr std::string_view keys[] = {"product_id",     "sequence", "order_id",  "side", "price",
                                              "remaining_size", "new_size", "new_price", "time", "reason"};
  detail::PickedField f[10];
  detail::json_pick_fields(text, keys, f);
  if (f[0].kind != JsonScanKind::String) return kCoinbaseIgnored;
  const auto idx = symbol_table_find(d.lookup, f[0].in(text));
  if (!idx) return kCoinbaseIgnored;
  // The check comes before the type is looked at because received and activate messages use up
  // sequence numbers too. They change no order, yet skipping them here would make the next message
  // look like a gap. A held or stale message still counts as kCoinbaseBook.
  if (!full_sequence_check(d, *idx, f[1], text, recv, r)) return kCoinbaseBook;
  CoinbaseProductState& st = d.states[*idx];
  const int64_t t = time_field(f[8], text);
  const uint64_t seq = u64_field(f[1], text).value_or(0);
  const uint64_t id = f[2].kind == JsonScanKind::String ? order_hash(f[2].in(text)) : 0;
  st.last_exchange_ns = std::max(st.last_exchange_ns, t);
  if (type == "open") {
    const std::string_view side = f[3].kind == JsonScanKind::String ? f[3].in(text) : std::string_view{};
    if ((side != "buy" && side != "sell") || !is_scalar_number_or_string(f[4]) || !is_scalar_number_or_string(f[5]))
      return kCoinbaseMalformed;
    const auto price = price_ticks(f[4].in(text), st.instrument);
    const auto size = parse_decimal_rounded(f[5].in(text), st.instrument.qty_exp);
    if (price.status == venue_api::DecimalStatus::Invalid || size.status == venue_api::DecimalStatus::Invalid)
      return kCoinbaseMalformed;
    const uint8_t s = side == "buy" ? core::kSideBid : core::kSideAsk;
    // A size that rounds to zero units is not stored. emplace refuses an order id that is already
    // present, so a repeated open neither overwrites the order nor sends a second OrderAdd.
    if (size.value > 0 && st.orders.emplace(id, CoinbaseOrder{price.value, size.value, s}).second)
      push_routed(r, order_event(st, MarketEventKind::OrderAdd, s,
                                 price.status == venue_api::DecimalStatus::Rounded ? core::kFlagPriceRounded : 0, t,
                                 recv, seq, price.value, size.value, id));
  } else if (type == "change") {
    auto it = st.orders.find(id);
    // Changes to unknown orders, or without new_size, are passed over without an error, since
    // their sequence number has already been accepted.
    if (is_scalar_number_or_string(f[6]) && it != st.orders.end()) {
      const auto size = parse_decimal_rounded(f[6].in(text), st.instrument.qty_exp);
      if (size.status != venue_api::DecimalStatus::Invalid) {
        CoinbaseOrder& o = it->second;
        // new_price is optional. When it is absent or unreadable the order keeps its old price,
        // and the event below reports whichever price the order then has.
        if (is_scalar_number_or_string(f[7])) {
          const auto price = price_ticks(f[7].in(text), st.instrument);
          if (price.status != venue_api::DecimalStatus::Invalid) o.price = price.value;
        }
        o.remaining = size.value;
        // A change to less than one unit is sent as a delete, which keeps the rule that stored
        // orders hold at least one unit.
        if (o.remaining < 1) {
          push_routed(r, order_event(st, MarketEventKind::OrderDelete, o.side, 0, t, recv, seq, o.price, 0, id));
          st.orders.erase(it);
        } else {
          push_routed(r,
                      order_event(st, MarketEventKind::OrderModify, o.side, 0, t, recv, seq, o.price, o.remaining, id));
        }
      }
    }
  } else if (type == "done") {
    // A done message for an order that is no longer stored is normal: maker_fill erases fully
    // filled orders before their done arrives. The event must be built before the erase, as it
    // reads side and price through the iterator.
    if (auto it = st.orders.find(id); it != st.orders.end()) {
      push_routed(
          r, order_event(st, MarketEventKind::OrderDelete, it->second.side, 0, t, recv, seq, it->second.price, 0, id));
      st.orders.erase(it);
    }
  }
  feed_out_flush(r);
  return kCoinbaseBook;
}

uint8_t on_match(CoinbaseDecoder& d, std::string_view text, int64_t recv, FeedRouter& r, bool last) {
  static constexpr std::string_view keys[] = {"trade_id",   "taker_order_id", "side", "size",          "price",
                                              "product_id", "sequence",       "time", "maker_order_id"};
  detail::PickedField f[9];
  detail::json_pick_fields(text, keys, f);
  if (f[5].kind != JsonScanKind::String) return kCoinbaseIgnored;
  const auto idx = symbol_table_find(d.lookup, f[5].in(text));
  if (!idx) return kCoinbaseIgnored;
  CoinbaseProductState& st = d.states[*idx];
  const auto trade_id = u64_field(f[0], text);
  const std::string_view side = f[2].kind == JsonScanKind::String ? f[2].in(text) : std::string_view{};
  if (!trade_id || (side != "buy" && side != "sell") || !is_scalar_number_or_string(f[4]) ||
      !is_scalar_number_or_string(f[3]))
    return kCoinbaseMalformed;
  // A last_match repeats an earlier trade on subscribing, so it takes part neither in the sequence
  // check nor in reducing the maker's order. Outside full_mode there are no single orders to
  // reduce.
  const bool maker = d.full_mode && !last;
  // This has to precede changes to last_trade_id. A match held back here is decoded again during
  // the replay and would then be dropped as a duplicate.
  if (maker && !full_sequence_check(d, *idx, f[6], text, recv, r)) return kCoinbaseBook;
  const auto price = price_ticks(f[4].in(text), st.instrument);
  auto size = parse_decimal_rounded(f[3].in(text), st.instrument.qty_exp);
  if (price.status == venue_api::DecimalStatus::Invalid || size.status == venue_api::DecimalStatus::Invalid)
    return kCoinbaseMalformed;
  // An exact zero is no trade and is refused. A real size too small for the instrument's unit
  // rounds to zero and is raised to one unit, so the trade still appears: with a unit of 0.01, a
  // size of 0.001 becomes 1.
  if (size.value == 0) {
    if (size.status == venue_api::DecimalStatus::Exact) return kCoinbaseMalformed;
    size.value = 1;
  }
  const int64_t t = time_field(f[7], text);
  const uint64_t seq = u64_field(f[6], text).value_or(0);
  uint64_t taker = 0;
  // Same hashing as order_hash, with 0 left to mean that the message named no taker.
  if (f[1].kind == JsonScanKind::String) {
    taker = core::hash64_seeded(f[1].in(text), 0);
    if (taker == 0) taker = 1;
  }
  st.last_exchange_ns = std::max(st.last_exchange_ns, t);
  // Trade ids must rise, so repeats are dropped silently. This also covers the last_match sent
  // after a reconnect when its trade was already seen.
  if (last && *trade_id <= st.last_trade_id) return kCoinbaseTrade;
  if (st.last_trade_id != 0) {
    if (*trade_id <= st.last_trade_id) return kCoinbaseTrade;
    // After trade 100, trade 105 first sends a gap with id 101 and aux 105, then the trade itself.
    // The very first trade has no predecessor to compare with, so it reports no gap.
    if (*trade_id > st.last_trade_id + 1) {
      push_routed(r, gap_event(st, st.last_trade_id + 1, *trade_id, *trade_id, t, recv));
      r.words[kWordGapEvents] += 1;
    }
  }
  st.last_trade_id = *trade_id;
  const uint8_t flags = price.status == venue_api::DecimalStatus::Rounded ? core::kFlagPriceRounded : 0;
  // The maker's side is given: a resting sell was hit by a buyer.
  MarketEvent e = make_event(st, MarketEventKind::Trade, side == "sell" ? core::kAggressorBuy : core::kAggressorSell,
                             flags, t, recv);
  e.seq = seq;
  e.price = price.value;
  e.qty = size.value;
  e.id = *trade_id;
  e.aux = static_cast<int64_t>(taker);
  push_routed(r, e);
  // The fill follows the Trade event and carries the trade id in aux, which lets a consumer tie
  // the two together.
  if (maker) maker_fill(st, f[8], text, t, recv, seq, size.value, flags != 0, *trade_id, r);
  feed_out_flush(r);
  return kCoinbaseTrade;
}

// Picks the members (the product id first) and finds the message's product.
template <size_t N>
std::optional<uint32_t> pick_for_product(const CoinbaseDecoder& d, std::string_view text,
                                         const std::string_view (&keys)[N], detail::PickedField (&f)[N]) {
  detail::json_pick_fields(text, keys, f);
  if (f[0].kind != JsonScanKind::String) return std::nullopt;
  return symbol_table_find(d.lookup, f[0].in(text));
}

uint8_t on_l2update(CoinbaseDecoder& d, std::string_view text, int64_t recv, FeedRouter& r) {
  static constexpr std::string_view keys[] = {"product_id", "changes", "time"};
  JsonScanField f[3];
  const auto idx = pick_for_product(d, text, keys, f);
  if (!idx) return kCoinbaseIgnored;
  if (f[1].kind != JsonScanKind::Array) return kCoinbaseMalformed;
  CoinbaseProductState& st = d.states[*idx];
  // An update without a readable time is stamped with the newest exchange time known for the
  // product.
  int64_t t = st.last_exchange_ns;
  if (f[2].kind == JsonScanKind::String) {
    if (auto v = core::parse_rfc3339_ns(f[2].in(text))) {
      t = *v;
      st.last_exchange_ns = std::max(st.last_exchange_ns, *v);
    }
  }
  // Levels are gathered in the decoder's shared batch and pushed after the last row has been read.
  // A malformed row therefore rejects the whole message and leaves no half-applied update behind.
  d.batch.clear();
  net::JsonArrayCursor cur(text, f[1].start);
  for (;;) {
    JsonScanField cells[3], row;
    auto n = cur.next_row(cells, row);
    if (!n) return kCoinbaseMalformed;
    if (row.kind == JsonScanKind::Missing) break;
    if (row.kind != JsonScanKind::Array || *n != 3 || cells[0].kind != JsonScanKind::String ||
        !is_scalar_number_or_string(cells[1]) || !is_scalar_number_or_string(cells[2]))
      return kCoinbaseMalformed;
    const std::string_view side = cells[0].in(text);
    if (side != "buy" && side != "sell") return kCoinbaseMalformed;
    const auto price = price_ticks(cells[1].in(text), st.instrument);
    const auto size = parse_decimal_rounded(cells[2].in(text), st.instrument.qty_exp);
    if (price.status == venue_api::DecimalStatus::Invalid || size.status == venue_api::DecimalStatus::Invalid)
      return kCoinbaseMalformed;
    MarketEvent e =
        make_event(st, MarketEventKind::BookLevel, side == "buy" ? core::kSideBid : core::kSideAsk,
                   price.status == venue_api::DecimalStatus::Rounded ? core::kFlagPriceRounded : 0, t, recv);
    e.price = price.value;
    // A zero size is kept, unlike in a snapshot, because in an update it tells the consumer that
    // the level is gone.
    e.qty = size.value;
    d.batch.push_back(e);
  }
  // Changes that arrive before the snapshot have no book to apply to and are discarded. They are
  // still parsed first, so a malformed one is reported as such.
  if (!st.book_ready) return kCoinbaseBook;
  if (!d.batch.empty()) {
    feed_out_push_batch(r, st.slot, d.batch.data(), d.batch.size());
    feed_out_flush(r);
  }
  return kCoinbaseBook;
}

// Reads one side of a snapshot; false on any malformed level.
bool snapshot_side(std::string_view text, const JsonScanField& arr, const CoinbaseProductState& st, uint8_t side,
                   std::vector<MarketEvent>& out, int64_t t, int64_t recv) {
  net::JsonArrayCursor cur(text, arr.start);
  for (;;) {
    JsonScanField cells[2], row;
    auto n = cur.next_row(cells, row);
    if (!n) return false;
    if (row.kind == JsonScanKind::Missing) return true;
    if (row.kind != JsonScanKind::Array || *n != 2 || !is_scalar_number_or_string(cells[0]) ||
        !is_scalar_number_or_string(cells[1]))
      return false;
    const auto price = price_ticks(cells[0].in(text), st.instrument);
    const auto size = parse_decimal_rounded(cells[1].in(text), st.instrument.qty_exp);
    if (price.status == venue_api::DecimalStatus::Invalid || size.status == venue_api::DecimalStatus::Invalid)
      return false;
    // The book is cleared right before the snapshot levels are sent, so an empty level has nothing
    // to remove and would only inflate the count.
    if (size.value <= 0) continue;
    uint8_t flags = core::kFlagSnapshot;
    if (price.status == venue_api::DecimalStatus::Rounded) flags |= core::kFlagPriceRounded;
    MarketEvent e = make_event(st, MarketEventKind::BookLevel, side, flags, t, recv);
    e.price = price.value;
    e.qty = size.value;
    out.push_back(e);
  }
}

using detail::stable_sort_events;

uint8_t on_snapshot(CoinbaseDecoder& d, std::string_view text, int64_t recv, FeedRouter& r) {
  static constexpr std::string_view keys[] = {"product_id", "bids", "asks", "time"};
  JsonScanField f[4];
  const auto idx = pick_for_product(d, text, keys, f);
  if (!idx) return kCoinbaseIgnored;
  if (f[1].kind != JsonScanKind::Array || f[2].kind != JsonScanKind::Array) return kCoinbaseMalformed;
  CoinbaseProductState& st = d.states[*idx];
  int64_t t = st.last_exchange_ns;
  if (f[3].kind == JsonScanKind::String)
    if (auto v = core::parse_rfc3339_ns(f[3].in(text))) t = *v;
  std::vector<MarketEvent> bids, asks;
  // Both sides are read in full before anything is published, so a bad level leaves the previous
  // book and its readiness untouched.
  if (!snapshot_side(text, f[1], st, core::kSideBid, bids, t, recv) ||
      !snapshot_side(text, f[2], st, core::kSideAsk, asks, t, recv))
    return kCoinbaseMalformed;
  st.last_exchange_ns = std::max(st.last_exchange_ns, t);
  auto by_price_desc = [](const MarketEvent& a, const MarketEvent& b) { return a.price > b.price; };
  auto by_price_asc = [](const MarketEvent& a, const MarketEvent& b) { return a.price < b.price; };
  // Levels go out best price first: bids from high to low, asks from low to high. Checking the
  // order first avoids sorting when the exchange already sent them that way, and the stable sort
  // keeps equal prices in arrival order.
  if (!std::is_sorted(bids.begin(), bids.end(), by_price_desc)) stable_sort_events(bids, by_price_desc);
  if (!std::is_sorted(asks.begin(), asks.end(), by_price_asc)) stable_sort_events(asks, by_price_asc);
  const int64_t count = static_cast<int64_t>(bids.size() + asks.size());
  d.batch.clear();
  // The consumer sees clear, begin, bids, asks, end, in that order and in one batch. Begin and end
  // carry the same level count in aux, so a reader can tell whether the snapshot arrived whole.
  d.batch.push_back(make_event(st, MarketEventKind::ClearBook, core::kSideBoth, 0, t, recv));
  MarketEvent begin = make_event(st, MarketEventKind::SnapshotBegin, 0, core::kFlagSnapshot, t, recv);
  begin.aux = count;
  d.batch.push_back(begin);
  d.batch.insert(d.batch.end(), bids.begin(), bids.end());
  d.batch.insert(d.batch.end(), asks.begin(), asks.end());
  MarketEvent end = make_event(st, MarketEventKind::SnapshotEnd, 0, core::kFlagSnapshot, t, recv);
  end.aux = count;
  d.batch.push_back(end);
  feed_out_push_batch(r, st.slot, d.batch.data(), d.batch.size());
  feed_out_flush(r);
  // Readiness comes after the push, so the ready status does not precede the snapshot it speaks
  // of. From here on_l2update lets changes through.
  st.book_ready = true;
  post_product_status(r, st.slot, 4, recv);
  set_all_ready_if_every_book(d, r);
  return kCoinbaseBook;
}

uint8_t on_heartbeat(CoinbaseDecoder& d, std::string_view text, int64_t recv, FeedRouter& r) {
  static constexpr std::string_view keys[] = {"product_id", "last_trade_id", "time"};
  JsonScanField f[3];
  const auto idx = pick_for_product(d, text, keys, f);
  if (!idx) return kCoinbaseIgnored;
  const auto last = u64_field(f[1], text);
  if (!last) return kCoinbaseMalformed;
  CoinbaseProductState& st = d.states[*idx];
  // Before the first trade there is no id to compare with, and a heartbeat at or below the last
  // seen trade shows nothing missing.
  if (st.last_trade_id == 0 || st.last_trade_id >= *last) return kCoinbaseHeartbeat;
  // The reported last trade is missing as well, so the range ends one past it: 100 seen and 103
  // reported gives id 101 and aux 104. At the largest uint64_t the end stays put instead of
  // wrapping to 0.
  const uint64_t next = *last == UINT64_MAX ? UINT64_MAX : *last + 1;
  push_routed(r, gap_event(st, st.last_trade_id + 1, next, next, time_field(f[2], text), recv));
  r.words[kWordGapEvents] += 1;
  feed_out_flush(r);
  // Taking over the reported id keeps the next match from announcing the same gap again. Should
  // one of the missing trades still arrive, on_match drops it as old.
  st.last_trade_id = *last;
  return kCoinbaseHeartbeat;
}

}  // namespace

CoinbaseDecoder coinbase_decoder_new(const std::vector<core::Instrument>& instruments, bool full_mode) {
  CoinbaseDecoder d;
  d.full_mode = full_mode;
  d.batch.reserve(4096);
  // States and lookup keys are added in step, so the index that symbol_table_find returns also
  // selects the product's state. Adding to one without the other would send messages to the wrong
  // product.
  for (const core::Instrument& i : instruments) {
    CoinbaseProductState st;
    st.instrument = i;
    st.slot = i.id;
    // In full_mode a product starts out collecting messages and asking for its level-3 book;
    // otherwise it simply waits for a snapshot message.
    st.buffering = st.resync_wanted = full_mode;
    d.states.push_back(st);
    symbol_table_add(d.lookup, i.symbol.view());
  }
  if (d.lookup.keys.size() > 8) symbol_table_build_index(d.lookup);
  return d;
}

uint8_t coinbase_decode_message(CoinbaseDecoder& d, std::string_view text, int64_t recv_ns, FeedRouter& r) {
  const JsonScanField type = net::json_scan_get(text, "type");
  // The whole document is validated only when no type string is found, to tell well-formed but
  // unknown JSON from broken text.
  if (type.kind != JsonScanKind::String)
    return net::json_scan_check_document(text) ? kCoinbaseIgnored : kCoinbaseMalformed;
  const std::string_view t = type.in(text);
  if (t == "match") return on_match(d, text, recv_ns, r, false);
  if (t == "last_match") return on_match(d, text, recv_ns, r, true);
  if (t == "heartbeat") return on_heartbeat(d, text, recv_ns, r);
  if (t == "error") {
    static constexpr std::string_view keys[] = {"message", "reason"};
    detail::PickedField f[2];
    detail::json_pick_fields(text, keys, f);
    auto part = [&](const JsonScanField& x) {
      return x.kind == JsonScanKind::String ? net::lossy_utf8(x.in(text)) : std::string();
    };
    // Kept as message, colon, reason. run searches this text to decide whether the error is final,
    // so both parts need to stay in it.
    d.last_error = part(f[0]) + ": " + part(f[1]);
    return kCoinbaseExchangeError;
  }
  // The book messages of one mode are ignored in the other, so a book is fed either by levels or
  // by orders, not by both.
  if (!d.full_mode) {
    if (t == "l2update") return on_l2update(d, text, recv_ns, r);
    if (t == "snapshot") return on_snapshot(d, text, recv_ns, r);
  } else if (t == "received" || t == "open" || t == "done" || t == "change" || t == "activate") {
    return on_full_message(d, text, recv_ns, r, t);
  }
  return kCoinbaseIgnored;
}

std::string coinbase_subscribe_text(std::span<const std::string> product_ids, bool full_mode) {
  std::string s = R"({"type":"subscribe","product_ids":[)";
  for (size_t k = 0; k < product_ids.size(); ++k) {
    if (k) s += ',';
    core::json_write_string(s, product_ids[k]);
  }
  s += full_mode ? R"(],"channels":["full","heartbeat"]})" : R"(],"channels":["matches","level2_batch","heartbeat"]})";
  return s;
}

// Makes text fit between JSON quotes. Quotes and backslashes are escaped, while control characters
// become spaces and are thus not preserved.
std::string json_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<std::string, FeedError> coinbase_signed_subscription(std::string_view subscription,
                                                                   const CoinbaseCredentials& credentials,
                                                                   int64_t unix_seconds) {
  const auto secret = net::base64_decode(credentials.secret);
  if (!secret) return std::unexpected(FeedError::config("the Coinbase API secret is not base64"));
  const std::string timestamp = std::to_string(unix_seconds);
  // The signed text is the timestamp, method and path run together, with no separator. The same
  // timestamp string goes into the message below; if the two differed, the signature would not
  // verify.
  const std::string prehash = timestamp + "GET/users/self/verify";
  const auto mac = net::hmac_sha256(net::ByteSpan(secret->data(), secret->size()), net::as_bytes(prehash));
  // The signing fields are added to the finished subscription by cutting off its last closing
  // brace, appending them and closing the object again. The subscription must therefore be a
  // non-empty JSON object, as coinbase_subscribe_text produces.
  std::string s(subscription.substr(0, subscription.rfind('}')));
  s += R"(,"signature":")";
  net::base64_encode_append(std::span<const uint8_t>(mac.data(), mac.size()), s);
  s += R"(","key":")" + json_escape_text(credentials.key) + R"(","passphrase":")" +
       json_escape_text(credentials.passphrase) + R"(","timestamp":")" + timestamp + R"("})";
  return s;
}

// Reads the REST answer without touching the decoder, so a book that fails halfway changes no
// state. Rows hold price, size and order id, and the ids are hashed like those in the stream so
// that later messages find their orders.
std::expected<CoinbaseL3Book, FeedError> coinbase_parse_l3_book(std::string_view body,
                                                                const core::Instrument& instrument) {
  auto fail = [](const char* detail) {
    return std::unexpected(FeedError::protocol(std::string("Coinbase level-3 book: ") + detail));
  };
  static constexpr std::string_view keys[] = {"sequence", "bids", "asks"};
  detail::PickedField f[3];
  detail::json_pick_fields(body, keys, f);
  CoinbaseL3Book book;
  const auto seq = u64_field(f[0], body);
  if (!seq) return fail("no sequence");
  book.sequence = *seq;
  if (f[1].kind != JsonScanKind::Array || f[2].kind != JsonScanKind::Array) return fail("no bids/asks");
  for (int side = 0; side < 2; ++side) {
    auto& rows = side == 0 ? book.bids : book.asks;
    net::JsonArrayCursor cur(body, f[1 + side].start);
    for (;;) {
      JsonScanField cells[3], row;
      auto n = cur.next_row(cells, row);
      if (!n) return fail("malformed rows");
      if (row.kind == JsonScanKind::Missing) break;
      if (row.kind != JsonScanKind::Array || *n != 3 || !is_scalar_number_or_string(cells[0]) ||
          !is_scalar_number_or_string(cells[1]) || cells[2].kind != JsonScanKind::String)
        return fail("malformed rows");
      const auto price = price_ticks(cells[0].in(body), instrument);
      const auto size = parse_decimal_rounded(cells[1].in(body), instrument.qty_exp);
      if (price.status == venue_api::DecimalStatus::Invalid || size.status == venue_api::DecimalStatus::Invalid)
        return fail("malformed order");
      // Orders that round to zero units are left out, matching how an open message treats them.
      if (size.value <= 0) continue;
      rows.push_back({price.value, size.value, order_hash(cells[2].in(body))});
    }
  }
  return book;
}

void coinbase_apply_l3_book(CoinbaseDecoder& d, uint32_t product, const CoinbaseL3Book& book, int64_t now,
                            FeedRouter& r) {
  CoinbaseProductState& st = d.states[product];
  // A product that is not collecting messages already has a running book, and an older snapshot
  // would throw it back.
  if (!st.buffering) return;
  st.orders.clear();
  const int64_t t = st.last_exchange_ns;
  const int64_t count = static_cast<int64_t>(book.bids.size() + book.asks.size());
  d.batch.clear();
  MarketEvent clear = make_event(st, MarketEventKind::ClearBook, core::kSideBoth, 0, t, now);
  clear.seq = book.sequence;
  d.batch.push_back(clear);
  MarketEvent begin = make_event(st, MarketEventKind::SnapshotBegin, 0, core::kFlagSnapshot, t, now);
  begin.id = begin.seq = book.sequence;
  begin.aux = count;
  d.batch.push_back(begin);
  // The loop index doubles as the stored side code, 0 for bids and 1 for asks, and maker_fill
  // later reports it as the order's side.
  for (uint8_t side = 0; side < 2; ++side)
    for (const CoinbaseL3Row& row : side == 0 ? book.bids : book.asks) {
      st.orders[row.order] = CoinbaseOrder{row.price, row.size, side};
      d.batch.push_back(order_event(st, MarketEventKind::OrderAdd, side, core::kFlagSnapshot, t, now, book.sequence,
                                    row.price, row.size, row.order));
    }
  MarketEvent end = make_event(st, MarketEventKind::SnapshotEnd, 0, core::kFlagSnapshot, t, now);
  end.id = end.seq = book.sequence;
  end.aux = count;
  d.batch.push_back(end);
  feed_out_push_batch(r, st.slot, d.batch.data(), d.batch.size());
  feed_out_flush(r);
  // These have to be set before the replay: last_sequence is what the first replayed message is
  // checked against, and with buffering still on the messages would simply be held again.
  st.last_sequence = book.sequence;
  st.book_ready = true;
  st.buffering = false;
  // The held text moves into locals because a replayed message may call hold_back, which appends
  // to the product's own buffers while this loop still reads the old ones. drop_held then brings
  // the moved-from members to a definite empty state.
  std::string raw = std::move(st.raw_buffer);
  std::vector<CoinbaseHeldMessage> held = std::move(st.buffered);
  drop_held(st);
  post_product_status(r, st.slot, 4, now);
  // A replayed message may find a new gap and start holding back again.
  for (const CoinbaseHeldMessage& m : held)
    if (m.sequence > book.sequence)
      (void)coinbase_decode_message(d, std::string_view(raw).substr(m.offset, m.length), now, r);
  CoinbaseProductState& after = d.states[product];
  // If the replay held nothing back, the emptied buffers are handed back so that their allocated
  // memory serves the next resync. Otherwise the product's buffers contain new messages and must
  // be left alone.
  if (after.raw_buffer.empty() && after.buffered.empty()) {
    raw.clear();
    held.clear();
    after.raw_buffer.swap(raw);
    after.buffered.swap(held);
  }
  // Comes after the replay, since a gap found there clears book_ready again and the feed must not
  // be declared Live on this product's account.
  set_all_ready_if_every_book(d, r);
}

// Splits a decimal step into the number of decimals and an integer step: 0.01000 gives 2 and 1,
// 0.25 gives 2 and 25. Signs other than plus, zero, exponents and text without digits are refused.
std::optional<std::pair<uint8_t, int64_t>> parse_increment(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned __int128 value = 0;
  int frac = 0, digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    ++digits;
    if (point) {
      // Eighteen decimals are counted at most. Further zeros add nothing and are skipped, while
      // another digit there would be lost and so fails the parse.
      if (frac >= 18) {
        if (c != '0') return std::nullopt;
        continue;
      }
      ++frac;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the 128-bit value stays far from its own limit and the final
    // cast to int64_t loses nothing.
    if (value > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
  }
  if (digits == 0 || negative || value == 0) return std::nullopt;
  // Only zeros behind the point are removed. 10.00 is held as 1000 with two decimals and ends as
  // 10 with none; the remaining zero belongs to the step itself.
  while (frac > 0 && value % 10 == 0) {
    value /= 10;
    --frac;
  }
  return std::pair{static_cast<uint8_t>(frac), static_cast<int64_t>(value)};
}

// Returns true when stopped and false when the time has passed. The flag is read before the clock,
// so a stop is noticed even when the wait is zero.
bool sleep_until_stopped(int64_t ns, const StopFlag& stop) {
  const int64_t end = core::anchored_now_ns() + ns;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return true;
    const int64_t left = end - core::anchored_now_ns();
    if (left <= 0) return false;
    // Sleeping in slices of at most 20 ms limits how long a stop request goes unnoticed, however
    // long the wait.
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<int64_t>(left, 20 * kNsPerMs)));
  }
}

namespace {

// Paths are added with their own leading slash, so trailing ones are removed here to avoid a
// double slash.
std::string base_without_slash(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// One REST read: the body text when it is one JSON value, else the feed error.
std::expected<std::string, FeedError> coinbase_get_json(std::string_view base, const std::string& path) {
  auto resp = net::http_request("GET", base_without_slash(base) + path, {}, nullptr, std::chrono::seconds(15));
  if (!resp) return std::unexpected(FeedError::network(resp.error()));
  std::string body = net::lossy_utf8(resp->body_text());
  // An HTTP refusal is reported as a configuration error with the answer's text, unlike a
  // transport failure, which is a network error.
  if (resp->status < 200 || resp->status > 299)
    return std::unexpected(
        FeedError::config("Coinbase " + path + ": HTTP " + std::to_string(resp->status) + ": " + body));
  if (const auto bad = detail::json_document_error(body))
    return std::unexpected(FeedError::protocol("Coinbase " + path + ": " + bad->message));
  return body;
}

std::expected<core::Instrument, FeedError> product_to_instrument(std::string_view obj, const CoinbaseProduct& p) {
  const std::string& id = p.product_id;
  static constexpr std::string_view keys[] = {"id", "quote_increment", "base_increment"};
  detail::PickedField f[3];
  detail::json_pick_fields(obj, keys, f);
  if (f[0].kind != JsonScanKind::String) return std::unexpected(FeedError::protocol(id + ": no id"));
  // An id whose escapes cannot be decoded comes back as nullopt, which differs from the wanted id
  // and so ends up as a mismatch too.
  if (string_text(f[0].in(obj)) != id) return std::unexpected(FeedError::protocol(id + ": product id mismatch"));
  if (f[1].kind != JsonScanKind::String) return std::unexpected(FeedError::protocol(id + ": no quote_increment"));
  const auto quote = parse_increment(f[1].in(obj));
  if (!quote) return std::unexpected(FeedError::protocol(id + ": bad quote_increment"));
  if (f[2].kind != JsonScanKind::String) return std::unexpected(FeedError::protocol(id + ": no base_increment"));
  const auto base = parse_increment(f[2].in(obj));
  if (!base) return std::unexpected(FeedError::protocol(id + ": bad base_increment"));
  const auto sym = core::symbol_from_text(id);
  if (!sym) return std::unexpected(FeedError::config("product " + id + " longer than 31 bytes"));
  return detail::exchange_instrument(p.id, core::VenueCode::Coinbase, *sym, *quote, *base);
}

// Status words carry a number, so a close code or HTTP status is passed on where the error has
// one; other failures report 0.
uint64_t disconnect_value(const net::NetError& e) {
  return e.kind == net::NetErrorKind::Closed || e.kind == net::NetErrorKind::Http ? e.code : 0;
}

bool contains_subscribe(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.find("subscribe") != std::string::npos;
}

}  // namespace

std::expected<bool, FeedError> coinbase_resync_step(CoinbaseDecoder& d, std::string_view rest_base, FeedRouter& r,
                                                    const StopFlag& stop, int64_t (*clock)()) {
  // Handles at most one product per call, so run can poll the socket between two book downloads.
  // The result is true when the caller should stop, false to carry on, and an error when trying
  // again would not help.
  auto it = std::find_if(d.states.begin(), d.states.end(), [](const auto& s) { return s.resync_wanted; });
  if (it == d.states.end()) return false;
  const uint32_t idx = static_cast<uint32_t>(it - d.states.begin());
  // Cleared before the book is applied, because the replay inside coinbase_apply_l3_book may set
  // it again on a new gap. Clearing it afterwards would lose that request.
  it->resync_wanted = false;
  // The id is percent-encoded here as in the product requests: it cannot steer the path.
  const std::string url =
      base_without_slash(rest_base) + "/products/" + url_encode_component(d.lookup.keys[idx]) + "/book?level=3";
  auto resp = net::http_request("GET", url, {}, nullptr, std::chrono::seconds(15));
  // Missing access will not mend itself, so this ends the feed instead of being retried like other
  // failures. Status 403 is posted as 401 too, while the error text keeps the real number.
  if (resp && (resp->status == 401 || resp->status == 403)) {
    feed_out_post_status(r, 10, 401);
    return std::unexpected(FeedError::config("Coinbase level-3 book needs credentials (HTTP " +
                                             std::to_string(resp->status) + "); the full channel cannot resync"));
  }
  if (resp && resp->status == 200) {
    const std::string_view body = resp->body_text();
    if (auto book = coinbase_parse_l3_book(body, d.states[idx].instrument)) {
      coinbase_apply_l3_book(d, idx, *book, clock(), r);
      feed_out_wake_and_publish(r);
      return false;
    }
  }
  // Any other answer, a book that does not read or a transport failure: the
  // product waits for a later pass.
  d.states[idx].resync_wanted = true;
  // The pause of one second spaces out repeated requests, and a stop during it is passed on to the
  // caller as true.
  return sleep_until_stopped(1'000'000'000, stop);
}

std::expected<std::vector<PreparedInstrument>, FeedError> CoinbaseFeed::prepare() {
  const BookMode mode = config_.mode == 1 ? BookMode::Orders : BookMode::Levels;
  auto with_mode = [&] {
    std::vector<PreparedInstrument> out;
    for (const auto& i : instruments_) out.push_back(PreparedInstrument{i, mode});
    return out;
  };
  if (config_.products.empty()) return std::unexpected(FeedError::config("Coinbase: no products configured"));
  // Product ids reach URLs and the subscription text: refuse control bytes
  // outright; everything else is escaped where it goes.
  for (const auto& p : config_.products)
    if (has_control_character(p.product_id))
      return std::unexpected(FeedError::config("Coinbase: a product id holds a control character"));
  // Instruments are fetched once and kept, so a call from run after an earlier prepare makes no
  // further requests.
  if (!instruments_.empty()) return with_mode();
  std::vector<core::Instrument> made;
  // From six products on, one request for the full list replaces a request per product.
  if (config_.products.size() >= 6) {
    auto body = coinbase_get_json(config_.rest_base, "/products");
    if (!body) return std::unexpected(body.error());
    auto open = net::json_scan_top_array(*body);
    if (!open) return std::unexpected(FeedError::protocol("Coinbase /products is not a list"));
    std::vector<std::pair<std::string, std::string>> objects;  // id, object text
    net::JsonArrayCursor cur(*body, *open);
    for (;;) {
      auto el = cur.next();
      if (!el || el->kind == JsonScanKind::Missing) break;
      if (el->kind != JsonScanKind::Object) continue;
      const std::string_view obj = el->in(*body);
      const JsonScanField id = net::json_scan_get(obj, "id");
      if (id.kind != JsonScanKind::String) continue;
      // Entries without a readable id are skipped instead of failing the list; a configured
      // product among them is then reported as unknown below.
      if (auto text = string_text(id.in(obj))) objects.emplace_back(std::move(*text), std::string(obj));
    }
    // Walking the configuration, not the exchange's list, keeps the instruments in configured
    // order and makes a missing product an error.
    for (const auto& p : config_.products) {
      auto it = std::find_if(objects.begin(), objects.end(), [&](auto& o) { return o.first == p.product_id; });
      if (it == objects.end()) return std::unexpected(FeedError::config("unknown Coinbase product " + p.product_id));
      auto i = product_to_instrument(it->second, p);
      if (!i) return std::unexpected(i.error());
      made.push_back(*i);
    }
  } else {
    for (const auto& p : config_.products) {
      auto body = coinbase_get_json(config_.rest_base, "/products/" + url_encode_component(p.product_id));
      if (!body) return std::unexpected(body.error());
      auto i = product_to_instrument(*body, p);
      if (!i) return std::unexpected(i.error());
      made.push_back(*i);
    }
  }
  // Stored only once the last product has succeeded, so a failure partway leaves instruments_
  // empty and a later prepare starts afresh.
  instruments_ = std::move(made);
  return with_mode();
}

std::expected<void, FeedError> CoinbaseFeed::run(FeedRouter& r, const StopFlag& stop) {
  r.venue = kVenue;
  r.status_flags = 0;
  r.words[kWordBookMode] = config_.mode + 1u;
  if (instruments_.empty()) {
    if (auto p = prepare(); !p) {
      feed_out_post_status(r, 10, 1);
      return std::unexpected(p.error());
    }
  }
  const bool full = config_.mode == 1;
  CoinbaseDecoder d = coinbase_decoder_new(instruments_, full);
  if (full && !config_.credentials) {
    feed_out_post_status(r, 10, 401);
    return std::unexpected(
        FeedError::config("the Coinbase full channel needs Exchange API keys, which this build does not read"));
  }
  auto stopping = [&] { return stop.load(std::memory_order_relaxed) != 0; };
  // The cap is raised to the first delay if configured lower, so that doubling cannot end up
  // shortening the wait.
  const int64_t cap_ms = std::max<int64_t>(config_.max_backoff_ms, kFirstDelayMs);
  const int64_t stale_ns = std::max<int64_t>(config_.stale_ms, 1) * kNsPerMs;
  int64_t delay_ms = kFirstDelayMs;
  bool first = true;
  std::vector<std::string> ids;
  for (const auto& i : instruments_) ids.emplace_back(i.symbol.view());
  const std::string subscribe = coinbase_subscribe_text(ids, full);
  std::optional<net::WsClient> ws;
  // Waits with the current delay and then doubles it for the next time. With a cap of 1000 ms the
  // waits are 250, 500, 1000 and 1000.
  auto back_off = [&] {
    const bool stopped = sleep_until_stopped(delay_ms * kNsPerMs, stop);
    delay_ms = std::min(cap_ms, 2 * delay_ms);
    return stopped;
  };
  while (!stopping()) {
    feed_out_post_status(r, 9, 0);
    std::string text = subscribe;
    if (full) {
      // Signed afresh for each connection: the signature carries the time.
      auto signed_text =
          coinbase_signed_subscription(subscribe, *config_.credentials, core::now_unix_ns() / 1'000'000'000);
      if (!signed_text) {
        feed_out_post_status(r, 10, 0);
        return std::unexpected(signed_text.error());
      }
      text = std::move(*signed_text);
    }
    net::WsConfig cfg;
    cfg.url = config_.stream_address;
    auto c = net::ws_connect(cfg);
    // Starts out as success and is replaced only if the connection stands, so the failure branch
    // must look at c first to pick the right error.
    std::expected<void, net::NetError> sent;
    if (c) sent = net::ws_send_text(*c, text);
    if (!c || !sent) {
      feed_out_post_status(r, 2, disconnect_value(c ? sent.error() : c.error()));
      if (back_off()) break;
      continue;
    }
    ws = std::move(*c);
    ws->clock = config_.clock;
    // Counts as a reconnect only after an earlier session was established; failed first attempts
    // leave the flag untouched. Each product's book then needs rebuilding, hence the added
    // resyncs.
    if (!first) {
      r.words[kWordReconnects] += 1;
      r.words[kWordBookResyncs] += d.states.size();
    }
    feed_out_post_status(r, 1, 0);
    // Books and held messages belong to the old connection and are discarded. last_trade_id is
    // deliberately left standing here: it lets the first trade or heartbeat of the new session
    // reveal the trades missed in between.
    for (auto& st : d.states) {
      st.book_ready = false;
      st.buffering = st.resync_wanted = full;
      drop_held(st);
    }
    d.all_ready = false;
    feed_out_post_status(r, 3, 0);
    int64_t last_traffic = config_.clock();
    bool silent = false, prev_healthy = false;
    int64_t healthy_since = 0;
    bool fatal = false;
    std::optional<FeedError> fatal_error;
    bool saw_error = false;
    for (;;) {
      // Runs before each poll, so products waiting for a book are served one per round while the
      // socket keeps being read in between.
      if (full) {
        auto step = coinbase_resync_step(d, config_.rest_base, r, stop, config_.clock);
        if (!step) {
          (void)net::ws_close(*ws);
          return std::unexpected(step.error());
        }
        if (*step) break;
      }
      // Frames of any kind are counted, but only text is decoded. An exchange error is merely
      // noted here and dealt with once the poll has returned, when the socket can be closed.
      auto polled = net::ws_poll(*ws, [&](net::WsKind kind, std::span<const uint8_t> bytes, int64_t t) {
        feed_count_message(r, bytes.size(), t);
        if (kind != net::WsKind::Text) return;
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (coinbase_decode_message(d, text, t, r) == kCoinbaseExchangeError) saw_error = true;
      });
      const int64_t now = config_.clock();
      feed_out_wake_and_publish(r);
      if (saw_error) {
        (void)net::ws_close(*ws);
        const std::string err = d.last_error.value_or("");
        // An error that mentions subscribe means the request itself was refused, and repeating it
        // would bring the same answer, so the feed ends. Other errors lead to a reconnect.
        if (contains_subscribe(err)) {
          feed_out_post_status(r, 10, 0);
          fatal_error = FeedError::config("Coinbase: " + err);
          fatal = true;
        } else {
          feed_out_post_status(r, 2, 0);
        }
        break;
      }
      if (!polled) {
        feed_out_post_status(r, 2, disconnect_value(polled.error()));
        break;
      }
      if (*polled > 0) {
        last_traffic = now;
        // The silence notice had replaced the feed's reported condition, so on the first traffic
        // after it each product's status and the feed state are sent again from what the decoder
        // knows.
        if (silent) {
          for (const auto& st : d.states) post_product_status(r, st.slot, st.book_ready ? 4 : 3, now);
          r.words[kWordFeedState] = static_cast<uint64_t>(d.all_ready ? FeedState::Live : FeedState::Loading);
          feed_out_wake_and_publish(r);
          silent = false;
        }
      }
      if (ws->closed) {
        feed_out_post_status(r, 2, ws->close_code);
        break;
      }
      const bool healthy = d.all_ready && !silent;
      // healthy_since marks the start of an unbroken healthy stretch; a lost book or a silence
      // ends it and the sixty seconds begin anew.
      if (healthy && !prev_healthy) healthy_since = now;
      if (healthy && prev_healthy && now - healthy_since >= kHealthyResetNs) delay_ms = kFirstDelayMs;
      prev_healthy = healthy;
      const int64_t silence = now - last_traffic;
      // Silence has two stages. With stale_ms at 5000, a notice with the silent time in
      // milliseconds goes out once after 5 seconds, and past 30 seconds the connection is given up
      // and rebuilt.
      if (!silent && silence > stale_ns) {
        feed_out_post_status(r, 5, static_cast<uint64_t>(silence / kNsPerMs));
        silent = true;
      }
      if (silence > 6 * stale_ns) {
        (void)net::ws_close(*ws);
        feed_out_post_status(r, 2, 0);
        break;
      }
      if (stopping()) break;
    }
    if (fatal) return std::unexpected(*fatal_error);
    if (stopping()) break;
    // The old client is released before waiting, so no dead connection is held through the delay.
    ws.reset();
    first = false;
    if (back_off()) break;
  }
  // Reached when stopping. A stop in the middle of a session leaves the socket open until here,
  // where it is closed before the final status.
  if (ws && !ws->closed) (void)net::ws_close(*ws);
  feed_out_post_status(r, 8, 0);
  return {};
}

}  // namespace qx::feed
