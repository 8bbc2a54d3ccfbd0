// Binance.US stream messages to events, and each book kept in step with the
// exchange: depth updates chain by their update ids, wait in a buffer until a
// REST snapshot bridges them, and any break becomes a gap event and a reload.
#include <algorithm>
#include <cctype>

#include "feed/binanceus/binanceus.hpp"
#include "feed/detail/fields.hpp"
#include "feed/router.hpp"

namespace qx::feed {
namespace {

using core::MarketEvent;
using core::MarketEventKind;
using net::JsonScanField;
using net::JsonScanKind;

constexpr uint8_t kVenue = static_cast<uint8_t>(core::VenueCode::BinanceUs);
// Caps the level events one book may hold while it waits for a snapshot. buffer_update drops
// everything held once a new update would pass the cap, then starts again from that update.
constexpr size_t kPendingEventCap = 262'144;

MarketEvent make(uint32_t slot, MarketEventKind kind, uint8_t side, uint8_t flags, int64_t exch, int64_t recv) {
  MarketEvent e;
  e.ts_exch = exch;
  e.ts_recv = recv;
  e.meta = core::market_event_meta(slot, kind, side, flags, kVenue);
  return e;
}

using detail::push_routed;

void post_slot_status(FeedRouter& r, uint32_t slot, uint64_t code, int64_t recv) {
  detail::post_slot_status(r, slot, code, recv, 0, kVenue);
}

// An integer of 1 to 20 digits with an optional '-', as milliseconds; 0 otherwise.
int64_t signed_ms_field(const JsonScanField& f, std::string_view text) {
  if (!detail::is_string_or_number(f)) return 0;
  std::string_view s = f.in(text);
  const bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  const auto v = parse_u64_digits(s);
  if (!v) return 0;
  // Negating in unsigned arithmetic avoids signed overflow at the lowest value: for
  // "-9223372036854775808" v is 2^63, which the range check still admits, and 0 - v wraps to 2^63
  // and converts to INT64_MIN.
  if (neg) return *v > uint64_t{INT64_MAX} + 1 ? 0 : static_cast<int64_t>(0 - *v);
  return *v > uint64_t{INT64_MAX} ? 0 : static_cast<int64_t>(*v);
}

// Reports missing ids as the half-open range from first up to next. If the last trade was 10 and
// 14 arrives, id is 11 while aux and seq are 14, so 11 to 13 are missing. Side tells the two id
// sequences apart: on_trade passes 1, the depth code passes 0.
void gap(BinanceUsBooks& b, BinanceUsBookSync& k, uint8_t side, uint64_t first, uint64_t next, int64_t exch,
         int64_t recv, FeedRouter& r) {
  MarketEvent g = make(k.slot, MarketEventKind::Gap, side, 0, exch, recv);
  g.id = first;
  g.aux = static_cast<int64_t>(next);
  g.seq = next;
  push_routed(r, g);
  r.words[kWordGapEvents] += 1;
  (void)b;
}

// Returns false only for a message it can't read, and does so before touching the book or pushing
// an event, so binanceus_decode_message can decode the same message a second time. A repeated
// trade counts as handled and returns true.
bool on_trade(BinanceUsBooks& b, size_t index, std::string_view data, int64_t recv, FeedRouter& r) {
  static constexpr std::string_view keys[] = {"t", "p", "q", "T", "m", "b", "a"};
  detail::PickedField f[7];
  detail::json_pick_fields(data, keys, f);
  BinanceUsBookSync& k = b.books[index];
  const auto t = detail::u64_field(f[0], data);
  if (!t || !detail::is_string_or_number(f[1]) || !detail::is_string_or_number(f[2]) || f[4].kind != JsonScanKind::Bool)
    return false;
  const auto price = detail::price_ticks(f[1].in(data), k.instrument);
  auto qty = detail::parse_decimal_rounded(f[2].in(data), k.instrument.qty_exp);
  if (detail::invalid(price) || detail::invalid(qty)) return false;
  // An exact zero is refused, but a small amount that was merely rounded to zero did trade, so it
  // is kept as one unit of the instrument's quantity step.
  if (qty.value == 0) {
    if (qty.status == venue_api::DecimalStatus::Exact) return false;
    qty.value = 1;
  }
  const int64_t time = detail::ms_to_ns(signed_ms_field(f[3], data));
  const bool buyer_maker = f[4].boolean != 0;
  // When the buyer was the maker the seller was the aggressor, so the order id comes from "a",
  // otherwise from "b". A missing id becomes 0.
  const uint64_t aggressor = detail::u64_field(buyer_maker ? f[6] : f[5], data).value_or(0);
  uint64_t L = k.last_trade_id;
  // A seed is looked for only while the book has no trade id yet. With no seed either, L stays 0
  // and the first trade is accepted without a gap, as there is nothing to compare it with.
  if (L == 0 && b.trade_backfill) {
    if (auto seed = b.trade_backfill->take_seed(k.slot)) {
      // The seed is taken from the handle for good: the book keeps it, so a
      // live trade at or below it (dropped as a repeat) does not lose it.
      L = k.last_trade_id = *seed;
      k.trade_seed_taken = true;
    }
  }
  if (L != 0) {
    if (L >= *t) return true;
    // Backfill is tried only for the first new trade after a seed was taken; later holes go
    // straight to a gap event. With seed 100 and live trade 105 it asks for 101 up to, but not
    // including, 105. If 101 to 103 come back, L ends at 103 and the gap below covers just 104.
    if (*t != L + 1 && k.trade_seed_taken && b.trade_backfill) {
      for (MarketEvent e : b.trade_backfill->fill(k.slot, L + 1, *t)) {
        // Keeps the pushed ids rising and below the live trade, so duplicates or out-of-order
        // entries from the fill are skipped.
        if (e.id <= L || e.id >= *t) continue;
        L = e.id;
        k.last_exchange_ns = std::max(k.last_exchange_ns, e.ts_exch);
        b.latest_exchange_ns = std::max(b.latest_exchange_ns, e.ts_exch);
        e.set_venue(kVenue);
        // A gap supplied by the fill doesn't pass through gap(), so it has to be counted here.
        if (e.kind() == MarketEventKind::Gap) r.words[kWordGapEvents] += 1;
        push_routed(r, e);
      }
    }
    if (*t != L + 1) gap(b, k, 1, L + 1, *t, time, recv, r);
  }
  // Cleared only once a trade newer than the seed arrives. Repeats return earlier and leave the
  // flag set, so they don't use up the one backfill attempt.
  k.trade_seed_taken = false;
  k.last_trade_id = *t;
  k.last_exchange_ns = std::max(k.last_exchange_ns, time);
  b.latest_exchange_ns = std::max(b.latest_exchange_ns, time);
  MarketEvent e = make(k.slot, MarketEventKind::Trade, buyer_maker ? core::kAggressorSell : core::kAggressorBuy,
                       detail::rounded_flag(price), time, recv);
  e.seq = *t;
  e.price = price.value;
  e.qty = qty.value;
  e.id = *t;
  e.aux = static_cast<int64_t>(aggressor);
  push_routed(r, e);
  feed_out_flush(r);
  return true;
}

// Appends one side's levels to b.scratch, leaving times and seq at zero for on_depth_update to
// fill in. An absent side is valid and adds nothing. On false, earlier rows may already be in
// scratch, so the caller must clear it. Zero quantities are kept, because in the depth stream they
// mean the level is removed.
bool levels_to_scratch(BinanceUsBooks& b, const BinanceUsBookSync& k, std::string_view data, const JsonScanField& arr,
                       uint8_t side) {
  if (arr.kind == JsonScanKind::Missing) return true;
  if (arr.kind != JsonScanKind::Array) return false;
  net::JsonArrayCursor cur(data, arr.start);
  for (;;) {
    JsonScanField cells[2], row;
    auto n = cur.next_row(cells, row);
    // No count means the array is malformed, whereas a row of kind Missing marks its normal end.
    if (!n) return false;
    if (row.kind == JsonScanKind::Missing) return true;
    if (row.kind != JsonScanKind::Array || *n != 2 || !detail::is_string_or_number(cells[0]) ||
        !detail::is_string_or_number(cells[1]))
      return false;
    const auto price = detail::price_ticks(cells[0].in(data), k.instrument);
    const auto qty = detail::parse_decimal_rounded(cells[1].in(data), k.instrument.qty_exp);
    if (detail::invalid(price) || detail::invalid(qty)) return false;
    MarketEvent e = make(k.slot, MarketEventKind::BookLevel, side, detail::rounded_flag(price), 0, 0);
    e.price = price.value;
    e.qty = qty.value;
    b.scratch.push_back(e);
  }
}

// Stores the update held in b.scratch so apply_depth_snapshot can replay it later. The buffered
// updates form one unbroken chain, each starting one above the final id before it, and updates
// that add no newer id are ignored.
void buffer_update(BinanceUsBooks& b, size_t index, uint64_t first, uint64_t final_id, int64_t exch, int64_t recv,
                   FeedRouter& r) {
  BinanceUsBookSync& k = b.books[index];
  if (!k.pending_updates.empty()) {
    const uint64_t F = k.pending_updates.back().final_update_id;
    if (F >= final_id) return;
    // If the buffer ends at 120 and the update covers 125 to 130, ids 121 to 124 are lost. The
    // older updates can no longer lead up to the new one, so they are dropped and the chain
    // restarts at 125.
    if (first != F + 1) {
      gap(b, k, 0, F + 1, first, exch, recv, r);
      feed_out_flush(r);
      k.pending_updates.clear();
      k.pending_events.clear();
    }
  }
  if (k.pending_events.size() + b.scratch.size() > kPendingEventCap) {
    k.pending_updates.clear();
    k.pending_events.clear();
  }
  // Must come before the insert: the current size of pending_events is the offset at which this
  // update's levels will start.
  k.pending_updates.push_back(PendingUpdate{first, final_id, static_cast<uint32_t>(k.pending_events.size()),
                                            static_cast<uint32_t>(b.scratch.size())});
  k.pending_events.insert(k.pending_events.end(), b.scratch.begin(), b.scratch.end());
}

// Puts a book back to waiting for a snapshot after a break in the ids. The update that revealed
// the break is still in b.scratch and becomes the first entry of the new buffer, so scratch must
// be intact when this is called.
void resync_book(BinanceUsBooks& b, size_t index, uint64_t first_missing, uint64_t next_seen, uint64_t final_id,
                 int64_t exch, int64_t recv, FeedRouter& r) {
  BinanceUsBookSync& k = b.books[index];
  gap(b, k, 0, first_missing, next_seen, exch, recv, r);
  post_slot_status(r, k.slot, 3, recv);
  r.words[kWordBookResyncs] += 1;
  k.sync_state = 0;
  k.snapshot_needed = true;
  // Zero makes the new snapshot due at once instead of after a retry delay.
  k.next_snapshot_at_ns = 0;
  // Emptying the buffer before buffer_update also keeps that call from comparing against old ids
  // and reporting a second gap.
  k.pending_updates.clear();
  k.pending_events.clear();
  buffer_update(b, index, next_seen, final_id, exch, recv, r);
  if (b.all_synced) {
    b.all_synced = false;
    r.words[kWordFeedState] = static_cast<uint64_t>(FeedState::Loading);
  }
}

// Acts on sync_state: 0 waits for a snapshot and buffers, 1 has a snapshot but no update on top of
// it yet, and 2 is following the stream. As in on_trade, false means unreadable input and leaves
// the book's sync state untouched.
bool on_depth_update(BinanceUsBooks& b, size_t index, std::string_view data, int64_t recv, FeedRouter& r) {
  static constexpr std::string_view keys[] = {"E", "U", "u", "b", "a"};
  JsonScanField f[5];
  b.scratch.clear();
  detail::json_pick_fields(data, keys, f);
  BinanceUsBookSync& k = b.books[index];
  const auto U = detail::u64_field(f[1], data);
  const auto u = detail::u64_field(f[2], data);
  if (!U || !u) return false;
  if (!levels_to_scratch(b, k, data, f[3], core::kSideBid) || !levels_to_scratch(b, k, data, f[4], core::kSideAsk)) {
    b.scratch.clear();
    return false;
  }
  const int64_t T = detail::ms_to_ns(signed_ms_field(f[0], data));
  // Every level of one update carries the update's final id as seq, along with the same two times.
  for (MarketEvent& e : b.scratch) {
    e.ts_exch = T;
    e.ts_recv = recv;
    e.seq = *u;
  }
  k.last_exchange_ns = std::max(k.last_exchange_ns, T);
  b.latest_exchange_ns = std::max(b.latest_exchange_ns, T);
  const uint64_t L = k.last_update_id;
  switch (k.sync_state) {
    case 0:
      buffer_update(b, index, *U, *u, T, recv, r);
      return true;
    // The first update after a snapshot may overlap it, since levels carry absolute quantities.
    // With a snapshot at 100, an update of 95 to 105 is accepted, one ending at 100 or below is
    // skipped, and one starting at 102 means 101 is missing and forces a reload.
    case 1:
      if (L >= *u) return true;
      if (L + 1 < *U) {
        resync_book(b, index, L + 1, *U, *u, T, recv, r);
        return true;
      }
      break;
    // Once following, no overlap is accepted: after 105 the next update must start at exactly 106,
    // unless it ends at or below 105 and is skipped as old.
    default:
      if (L >= *u) return true;
      if (*U != L + 1) {
        resync_book(b, index, L + 1, *U, *u, T, recv, r);
        return true;
      }
      break;
  }
  // An update without levels pushes nothing but still advances last_update_id below; otherwise the
  // next one would look like a break.
  if (!b.scratch.empty()) {
    feed_out_push_batch(r, k.slot, b.scratch.data(), b.scratch.size());
    feed_out_flush(r);
  }
  k.sync_state = 2;
  k.last_update_id = *u;
  return true;
}

bool decode(BinanceUsBooks& b, bool trade, size_t index, std::string_view data, int64_t recv, FeedRouter& r) {
  return trade ? on_trade(b, index, data, recv, r) : on_depth_update(b, index, data, recv, r);
}

// The envelope {"stream":..., "data":...} read by the general field reader.
std::optional<std::string_view> picked_data(std::string_view text, std::string_view& stream, bool& has_stream) {
  static constexpr std::string_view keys[] = {"stream", "data", "e"};
  detail::PickedField f[3];
  detail::json_pick_fields(text, keys, f);
  if (f[0].kind == JsonScanKind::String && f[1].kind == JsonScanKind::Object) {
    stream = f[0].in(text);
    has_stream = true;
    return f[1].in(text);
  }
  // A message without the envelope but with a top-level "e" is itself the event, so the whole text
  // is returned and the caller finds the symbol inside it.
  if (f[2].found()) {
    has_stream = false;
    return text;
  }
  return std::nullopt;
}

}  // namespace

// Holds at most one seed per slot: a newer one replaces the older.
void TradeBackfill::add_seed(uint32_t slot, uint64_t trade_id) {
  std::lock_guard lock(mu_);
  std::erase_if(seeds_, [&](const auto& s) { return s.first == slot; });
  seeds_.emplace_back(slot, trade_id);
}

// Hands out a seed once and removes it, so the caller has to keep the value.
std::optional<uint64_t> TradeBackfill::take_seed(uint32_t slot) {
  std::lock_guard lock(mu_);
  for (auto it = seeds_.begin(); it != seeds_.end(); ++it)
    if (it->first == slot) {
      const uint64_t id = it->second;
      seeds_.erase(it);
      return id;
    }
  return std::nullopt;
}

// The end id is excluded. An inverted range is refused before the subtraction could wrap, and so
// is one spanning more than 1000 ids; the empty result makes on_trade report the whole range as a
// gap. The lock isn't held while fill_ runs.
std::vector<core::MarketEvent> TradeBackfill::fill(uint32_t slot, uint64_t first, uint64_t end) {
  if (!fill_ || end < first || end - first > 1000) return {};
  return fill_(slot, first, end);
}

// An index found in either symbol table is used directly as an index into b.books, so each
// instrument must be added to all three in the same order.
BinanceUsBooks binanceus_books_new(const std::vector<core::Instrument>& instruments,
                                   std::shared_ptr<TradeBackfill> backfill) {
  BinanceUsBooks b;
  b.trade_backfill = std::move(backfill);
  b.scratch.reserve(1024);
  for (const core::Instrument& i : instruments) {
    BinanceUsBookSync k;
    k.instrument = i;
    k.slot = i.id;
    k.pending_updates.reserve(256);
    k.pending_events.reserve(4096);
    b.books.push_back(std::move(k));
    // Stream names use the lowercase symbol, while the "s" field is matched against the symbol as
    // the instrument gives it, hence two tables.
    std::string upper(i.symbol.view()), lower(upper);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    symbol_table_add(b.symbols, upper);
    symbol_table_add(b.stream_keys, lower);
  }
  if (b.books.size() > 8) {
    symbol_table_build_index(b.symbols);
    symbol_table_build_index(b.stream_keys);
  }
  return b;
}

// Sends every book back to waiting for a snapshot. Trade ids are kept on purpose of continuity: if
// the last trade was 500 and the next one after the reset is 510, on_trade still reports 501 to
// 509 as missing.
void binanceus_books_reset(BinanceUsBooks& b) {
  for (BinanceUsBookSync& k : b.books) {
    k.sync_state = 0;
    k.pending_updates.clear();
    k.pending_events.clear();
    k.next_snapshot_at_ns = 0;
    k.snapshot_backoff_ms = 0;
    k.snapshot_needed = true;
    k.snapshot_in_flight = false;
  }
  b.all_synced = false;
}

// Tries a plain text slice of the usual envelope first and uses the general field reader when the
// layout differs. Messages of other kinds or for unknown symbols are dropped silently.
void binanceus_decode_message(BinanceUsBooks& b, std::string_view text, int64_t recv_ns, FeedRouter& r) {
  static constexpr std::string_view kHead = R"({"stream":")";
  std::string_view stream, data;
  bool has_stream = false, quick = false;
  if (text.starts_with(kHead)) {
    const size_t q = text.find('"', kHead.size());
    std::string_view rest = text;
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\n' || rest.back() == '\f' ||
                             rest.back() == '\r'))
      rest.remove_suffix(1);
    if (q != std::string_view::npos) {
      const std::string_view name = text.substr(kHead.size(), q - kHead.size());
      // The slice needs a name without escapes, "data" right after it, an object as its value and
      // a closing brace at the end. The quote is at q, the eight characters of the key follow, and
      // so the object starts at q + 9.
      if (name.find('\\') == std::string_view::npos && text.substr(q + 1, 8) == R"(,"data":)" && q + 9 < text.size() &&
          text[q + 9] == '{' && rest.ends_with('}') && rest.size() > q + 10) {
        stream = name;
        // Drops the envelope's own closing brace. This takes "data" to be the last member; if
        // another follows, the slice includes it too, and the second attempt at the end covers a
        // slice that fails to decode.
        data = rest.substr(q + 9, rest.size() - 1 - (q + 9));
        has_stream = quick = true;
      }
    }
  }
  if (!quick) {
    auto d = picked_data(text, stream, has_stream);
    if (!d) return;
    data = *d;
  }
  bool trade = false;
  std::optional<size_t> index;
  if (has_stream) {
    // Splitting at the first '@' keeps suffixes in the kind, so "btcusdt@depth@100ms" gives
    // "btcusdt" and "depth@100ms".
    const size_t at = stream.find('@');
    if (at == std::string_view::npos) return;
    const std::string_view kind = stream.substr(at + 1);
    if (kind.size() < 5) return;
    if (kind.starts_with("trade"))
      trade = true;
    else if (!kind.starts_with("depth"))
      return;
    index = symbol_table_find(b.stream_keys, stream.substr(0, at));
  } else {
    static constexpr std::string_view keys[] = {"e", "s"};
    detail::PickedField f[2];
    detail::json_pick_fields(data, keys, f);
    if (f[0].kind != JsonScanKind::String || f[1].kind != JsonScanKind::String) return;
    if (f[0].in(data) == "trade")
      trade = true;
    else if (f[0].in(data) != "depthUpdate")
      return;
    index = symbol_table_find(b.symbols, f[1].in(data));
  }
  if (!index) return;
  if (decode(b, trade, *index, data, recv_ns, r) || !quick) return;
  std::string_view stream2;
  bool has2 = false;
  auto again = picked_data(text, stream2, has2);
  // Decodes again only if the general reader found different text, since the same text would just
  // fail the same way.
  if (again && *again != data) decode(b, trade, *index, *again, recv_ns, r);
}

// Delays grow 500, 1000, 2000 and so on up to 30000 ms, and a longer delay asked for by the worker
// wins. Does nothing once the book has a snapshot.
void schedule_snapshot_retry(BinanceUsBookSync& k, uint64_t worker_delay_ms, int64_t now_ns) {
  if (k.sync_state != 0) return;
  k.snapshot_backoff_ms = k.snapshot_backoff_ms == 0 ? 500 : std::min<uint64_t>(k.snapshot_backoff_ms * 2, 30'000);
  k.snapshot_needed = true;
  const uint64_t wait = std::max(k.snapshot_backoff_ms, worker_delay_ms);
  // The cap of 2^40 ms keeps the conversion to nanoseconds near 1.1e18, well inside int64_t.
  k.next_snapshot_at_ns = now_ns + static_cast<int64_t>(std::min<uint64_t>(wait, uint64_t{1} << 40) * 1'000'000);
}

// Replaces the book with the snapshot and replays the buffered updates it doesn't contain. With a
// snapshot at 100 and updates 90-95, 96-102 and 103-110, the first is skipped, the other two are
// replayed, and the book ends at 110.
void apply_depth_snapshot(BinanceUsBooks& b, size_t index, const DepthSnapshot& snap, int64_t now, FeedRouter& r) {
  BinanceUsBookSync& k = b.books[index];
  if (k.sync_state != 0) return;
  const uint64_t L = snap.last_update_id;
  size_t skip = 0;
  while (skip < k.pending_updates.size() && k.pending_updates[skip].final_update_id <= L) ++skip;
  // The snapshot is too old to reach the buffer: at 80 with the first update starting at 90, ids
  // 81 to 89 are missing. This is checked before anything is pushed, and the buffer is kept so
  // that a newer snapshot can still join it.
  if (skip < k.pending_updates.size() && k.pending_updates[skip].first_update_id > L + 1) {
    schedule_snapshot_retry(k, 0, now);
    return;
  }
  // The parsed snapshot has no time of its own, so it borrows the book's last exchange time, or
  // the latest across all books if this one has seen none.
  const int64_t book_time = k.last_exchange_ns != 0 ? k.last_exchange_ns : b.latest_exchange_ns;
  const int64_t count = static_cast<int64_t>(snap.bids.size() + snap.asks.size());
  MarketEvent clear = make(k.slot, MarketEventKind::ClearBook, core::kSideBoth, 0, book_time, now);
  clear.seq = L;
  push_routed(r, clear);
  MarketEvent begin = make(k.slot, MarketEventKind::SnapshotBegin, 0, core::kFlagSnapshot, book_time, now);
  begin.seq = L;
  begin.id = L;
  begin.aux = count;
  push_routed(r, begin);
  auto levels = [&](const std::vector<BookLevel>& side, uint8_t s) {
    for (const BookLevel& lv : side) {
      MarketEvent e = make(k.slot, MarketEventKind::BookLevel, s, static_cast<uint8_t>(core::kFlagSnapshot | lv.flags),
                           book_time, now);
      e.seq = L;
      e.price = lv.price;
      e.qty = lv.qty;
      push_routed(r, e);
    }
  };
  levels(snap.bids, core::kSideBid);
  levels(snap.asks, core::kSideAsk);
  MarketEvent end = begin;
  end.set_kind(MarketEventKind::SnapshotEnd);
  push_routed(r, end);
  feed_out_flush(r);
  uint64_t last = L;
  bool replayed = false;
  for (size_t u = skip; u < k.pending_updates.size(); ++u) {
    const PendingUpdate& p = k.pending_updates[u];
    MarketEvent* ev = k.pending_events.data() + p.first_event;
    // Replayed levels take the time of the replay, so their receive time doesn't fall before that
    // of the snapshot events just pushed.
    for (uint32_t j = 0; j < p.event_count; ++j) ev[j].ts_recv = now;
    feed_out_push_batch(r, k.slot, ev, p.event_count);
    feed_out_flush(r);
    last = p.final_update_id;
    replayed = true;
  }
  // Without a replay the state is 1, which lets the next live update overlap the snapshot; after a
  // replay the strict rule of state 2 applies.
  k.sync_state = replayed ? 2 : 1;
  k.last_update_id = last;
  k.pending_updates.clear();
  k.pending_events.clear();
  k.snapshot_backoff_ms = 0;
  k.snapshot_needed = false;
  post_slot_status(r, k.slot, 4, now);
  // The feed goes live only when no book is left in state 0. resync_book reverts this as soon as
  // one book breaks.
  if (!b.all_synced && std::all_of(b.books.begin(), b.books.end(), [](auto& x) { return x.sync_state > 0; })) {
    b.all_synced = true;
    r.words[kWordFeedState] = static_cast<uint64_t>(FeedState::Live);
  }
}

// Turns the REST reply into ticks and quantity units. One bad level fails the whole snapshot,
// since a partly read book would be wrong without any sign of it.
std::expected<DepthSnapshot, std::string> binanceus_parse_snapshot(std::string_view body, const core::Instrument& i) {
  static constexpr std::string_view keys[] = {"lastUpdateId", "bids", "asks"};
  detail::PickedField f[3];
  detail::json_pick_fields(body, keys, f);
  DepthSnapshot s;
  const auto id = detail::u64_field(f[0], body);
  if (!id) return std::unexpected("no lastUpdateId");
  s.last_update_id = *id;
  for (int side = 0; side < 2; ++side) {
    const JsonScanField& arr = f[1 + side];
    if (arr.kind != JsonScanKind::Array) return std::unexpected("no bids/asks");
    std::vector<BookLevel>& out = side == 0 ? s.bids : s.asks;
    // Reserves room on a guess of 24 bytes per level, with at least one; a wrong guess costs only
    // memory or a reallocation.
    out.reserve(arr.end - arr.start < 24 ? 1 : (arr.end - arr.start) / 24);
    net::JsonArrayCursor cur(body, arr.start);
    for (;;) {
      JsonScanField cells[2], row;
      auto n = cur.next_row(cells, row);
      if (!n) return std::unexpected("malformed level");
      if (row.kind == JsonScanKind::Missing) break;
      if (row.kind != JsonScanKind::Array || *n != 2 || !detail::is_string_or_number(cells[0]) ||
          !detail::is_string_or_number(cells[1]))
        return std::unexpected("malformed level");
      const auto price = detail::price_ticks(cells[0].in(body), i);
      const auto qty = detail::parse_decimal_rounded(cells[1].in(body), i.qty_exp);
      if (detail::invalid(price) || detail::invalid(qty)) return std::unexpected("malformed level");
      // A snapshot describes a full book, so a level with no quantity, including one rounded to
      // zero, has nothing to add.
      if (qty.value <= 0) continue;
      out.push_back(BookLevel{price.value, qty.value, detail::rounded_flag(price)});
    }
  }
  // Puts the best price first on both sides: highest bid, lowest ask. Prices that round to the
  // same tick keep the order in which they were sent.
  std::stable_sort(s.bids.begin(), s.bids.end(), [](auto& a, auto& b) { return a.price > b.price; });
  std::stable_sort(s.asks.begin(), s.asks.end(), [](auto& a, auto& b) { return a.price < b.price; });
  return s;
}

}  // namespace qx::feed
