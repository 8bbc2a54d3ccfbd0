/*
 * Decodes Kraken WebSocket messages into book, trade and status events. kraken_decode_message
 * first tries a strict byte-by-byte parse of the compact book and trade layouts, and hands
 * whatever does not fit to kraken_decode_general, which finds fields by key. The fast paths parse
 * the whole message before they change book or trade state, so a fallback can decode the same text
 * again without applying it twice. Both routes meet in book_finish_message and emit_trade, which
 * hold the rules for checksums and trade ids. A refused request ends in handle_refusal, which asks
 * for a stop.
 */
#include "venue_kraken/decoder.hpp"

#include <array>
#include <cstring>

#include "core/time.hpp"
#include "feed/feed.hpp"
#include "net/json_scan.hpp"
#include "venue_api/decimal.hpp"
#include "venue_kraken/util.hpp"

namespace qx::venue_kraken {
namespace {

using net::JsonScanField;
using net::JsonScanKind;
using venue_api::DecimalStatus;

constexpr uint8_t kVenue = 10;
constexpr std::string_view kHeartbeat = R"({"channel":"heartbeat"})";
constexpr std::string_view kBookPrefix = R"({"channel":"book","type":")";
constexpr std::string_view kTradePrefix = R"({"channel":"trade","type":")";
// Equals the room reserved for scratch_trades, so the fast path does not reallocate it; a message
// with a 65th trade goes to the general decoder.
constexpr size_t kMaxTrades = 64;

// until_quote stops at the first quote, even an escaped one, so a backslash means the text may be
// cut short and the fast path must not use it. The cast matters where char is signed: bytes from
// 0x80 up would otherwise be negative and count as control characters.
bool has_ctrl_or_backslash(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return true;
  }
  return false;
}

// Index of a configured symbol, or -1.
int find_pair(const KrakenSessionState& st, std::string_view symbol) {
  // The index is valid for st.symbols and st.books alike, since kraken_session_state_new fills
  // both in one loop. The length check comes first so memcmp reads no more than either text holds.
  for (size_t i = 0; i < st.symbols.size(); ++i) {
    const std::string& s = st.symbols[i];
    if (s.size() == symbol.size() && std::memcmp(s.data(), symbol.data(), symbol.size()) == 0) return int(i);
  }
  return -1;
}

// A price in ticks; a refused text is tried once more as exponent notation.
std::optional<std::pair<int64_t, bool>> read_price(const core::Instrument& in, std::string_view text) {
  venue_api::DecimalValue v = venue_api::parse_decimal_to_grid(text, in.price_exp, in.tick_units);
  if (v.status == DecimalStatus::Invalid) {
    auto plain = expand_exponent_decimal(text);
    if (!plain) return std::nullopt;
    v = venue_api::parse_decimal_to_grid(*plain, in.price_exp, in.tick_units);
    if (v.status == DecimalStatus::Invalid) return std::nullopt;
  }
  return std::make_pair(v.value, v.status == DecimalStatus::Rounded);
}

// Works like read_price but scales by qty_exp alone, with no tick grid: with qty_exp 8 a size of
// 0.0015 becomes 150000. A rounded value is accepted and reported in the second member, not
// refused.
std::optional<std::pair<int64_t, bool>> read_qty(const core::Instrument& in, std::string_view text) {
  venue_api::DecimalValue v = venue_api::parse_decimal_scaled(text, in.qty_exp);
  if (v.status == DecimalStatus::Invalid) {
    auto plain = expand_exponent_decimal(text);
    if (!plain) return std::nullopt;
    v = venue_api::parse_decimal_scaled(*plain, in.qty_exp);
    if (v.status == DecimalStatus::Invalid) return std::nullopt;
  }
  return std::make_pair(v.value, v.status == DecimalStatus::Rounded);
}

void push_one(feed::FeedRouter& r, const core::MarketEvent& ev) {
  if (ev.slot() == 0) {
    feed::feed_out_fanout_event(r, ev);
  } else {
    feed::feed_out_push_batch(r, ev.slot(), &ev, 1);
  }
}

// Reads the compact layout byte by byte; every access is bounds-checked.
struct Cursor {
  std::string_view t;
  size_t pos = 0;

  // Moves pos only on a match, which lets a caller try one literal after another from the same
  // place. Testing pos first keeps the unsigned subtraction from wrapping.
  bool lit(std::string_view s) {
    if (pos > t.size() || t.size() - pos < s.size()) return false;
    if (std::memcmp(t.data() + pos, s.data(), s.size()) != 0) return false;
    pos += s.size();
    return true;
  }
  bool peek(char c) const { return pos < t.size() && t[pos] == c; }
  // Text up to (not including) the next double quote; pos stays at the quote.
  std::optional<std::string_view> until_quote() {
    if (pos > t.size()) return std::nullopt;
    const size_t q = t.find('"', pos);
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view s = t.substr(pos, q - pos);
    pos = q;
    return s;
  }
  bool digit() const { return pos < t.size() && t[pos] >= '0' && t[pos] <= '9'; }
  // A JSON number.
  std::optional<std::string_view> number() {
    const size_t start = pos;
    if (peek('-')) ++pos;
    // A leading zero ends the integer part, as JSON demands: 01 yields 0, and the caller's next
    // literal then fails on the 1. A failed parse may leave pos advanced, so callers give up on
    // the message.
    if (peek('0')) {
      ++pos;
    } else if (digit()) {
      while (digit()) ++pos;
    } else {
      return std::nullopt;
    }
    if (peek('.')) {
      ++pos;
      if (!digit()) return std::nullopt;
      while (digit()) ++pos;
    }
    if (peek('e') || peek('E')) {
      ++pos;
      if (peek('+') || peek('-')) ++pos;
      if (!digit()) return std::nullopt;
      while (digit()) ++pos;
    }
    return t.substr(start, pos - start);
  }
};

// Reads the entries of a level list after its "[", through its "]".
bool parse_level_list(Cursor& c, const core::Instrument& in, std::vector<ParsedLevel>& out, size_t limit) {
  if (c.peek(']')) {
    ++c.pos;
    return true;
  }
  for (;;) {
    if (!c.lit(R"({"price":)")) return false;
    auto p = c.number();
    if (!p || !c.lit(R"(,"qty":)")) return false;
    auto q = c.number();
    if (!q || !c.lit("}")) return false;
    auto price = read_price(in, *p);
    auto qty = read_qty(in, *q);
    if (!price || !qty) return false;
    if (out.size() >= limit) return false;  // the scratch list never grows
    out.push_back(ParsedLevel{price->first, qty->first, price->second, qty->second});
    if (c.peek(',')) {
      ++c.pos;
      continue;
    }
    if (c.peek(']')) {
      ++c.pos;
      return true;
    }
    return false;
  }
}

void apply_book(KrakenSessionState& st, size_t pair, bool snapshot, size_t bid_count, uint64_t checksum,
                int64_t ts_exch, int64_t recv_ns, feed::FeedRouter& router) {
  PairBook& b = st.books[pair];
  // The scratch list holds bids first, then asks. With bid_count 3 and five levels, indexes 0 to 2
  // go to the bids, 3 and 4 to the asks.
  for (size_t i = 0; i < st.scratch_levels.size(); ++i) {
    const bool bid = i < bid_count;
    book_apply_level(bid ? b.bids : b.asks, st.pending, b.slot, bid ? core::kSideBid : core::kSideAsk, snapshot,
                     st.scratch_levels[i], ts_exch, recv_ns);
  }
  book_finish_message(st, pair, snapshot, checksum, ts_exch, recv_ns, router);
}

// Begins a book message for a pair; false when the message is dropped here
// (an update of an unsynced pair).
bool begin_book(KrakenSessionState& st, size_t pair, bool snapshot) {
  PairBook& b = st.books[pair];
  // A snapshot is accepted for an unsynced pair too, which is how a pair recovers after
  // kraken_book_resync. Pending is emptied so that events of an earlier message cannot join this
  // one.
  if (snapshot) {
    st.pending.clear();
    side_reset(b.bids);
    side_reset(b.asks);
    return true;
  }
  if (!b.synced) return false;
  st.pending.clear();
  return true;
}

// Publishes a trade if its id is newer than the pair's last one and returns whether it did, so the
// caller knows to flush. The last id survives kraken_reset_books: after ids 5 to 7 in the first
// snapshot, a snapshot with 6 to 10 on a later connection publishes just 8, 9 and 10.
bool emit_trade(KrakenSessionState& st, const ParsedTrade& t, bool snapshot, int64_t recv_ns,
                feed::FeedRouter& router) {
  PairBook& b = st.books[t.pair];
  if (t.ts_exch > b.latest_exch_ns) b.latest_exch_ns = t.ts_exch;
  const uint64_t n = t.trade_id;
  uint64_t& last = b.last_trade_id;
  bool check_gap = true;
  if (snapshot) {
    // The pair's first snapshot only sets the starting id and publishes nothing, as there is no
    // earlier point to continue from.
    if (last == 0) {
      b.trade_snapshot_message = st.trade_message_number;
      last = n;
      return false;
    }
    // Further trades of that same first snapshot raise the id to the highest seen, whatever their
    // order. The message number is raised before trades are emitted, so it is at least 1 here and
    // cannot equal the initial 0.
    if (b.trade_snapshot_message == st.trade_message_number) {
      if (n > last) last = n;
      return false;
    }
    if (n <= last) return false;
  } else {
    // With no trade seen yet only id 0 is stale; the first newer one starts the sequence.
    if (n <= last) return false;
    if (last == 0) check_gap = false;
  }
  // With last 7 and id 10, the gap event carries the first missing id 8 in id and the received 10
  // in seq and aux. It is pushed ahead of the trade that revealed it.
  if (check_gap && n != last + 1) {
    core::MarketEvent gap;
    gap.ts_exch = t.ts_exch;
    gap.ts_recv = recv_ns;
    gap.seq = n;
    gap.id = last + 1;
    gap.aux = static_cast<int64_t>(n);
    gap.meta = core::market_event_meta(b.slot, core::MarketEventKind::Gap, 1, 0, kVenue);
    push_one(router, gap);
  }
  last = n;
  core::MarketEvent ev;
  ev.ts_exch = t.ts_exch;
  ev.ts_recv = recv_ns;
  ev.seq = n;
  ev.price = t.price;
  ev.qty = t.qty;
  ev.id = n;
  ev.meta = core::market_event_meta(b.slot, core::MarketEventKind::Trade, t.side,
                                    t.price_rounded ? core::kFlagPriceRounded : 0, kVenue);
  push_one(router, ev);
  return true;
}

// Numbers and strings both carry a value's text.
bool is_text_or_number(const JsonScanField& f) {
  return f.kind == JsonScanKind::String || f.kind == JsonScanKind::Number;
}

std::optional<uint64_t> checksum_of(const JsonScanField& f, std::string_view text) {
  if (!is_text_or_number(f)) return std::nullopt;
  return feed::parse_u64_digits(f.in(text));
}

KrakenDecodeResult decode_book(KrakenSessionState& st, std::string_view text, const JsonScanField& type,
                               const JsonScanField& data, int64_t recv_ns, feed::FeedRouter& router) {
  if (type.kind != JsonScanKind::String || data.kind != JsonScanKind::Array) return KrakenDecodeResult::Malformed;
  const std::string_view ty = type.in(text);
  if (ty != "update" && ty != "snapshot") return KrakenDecodeResult::Malformed;
  const bool snapshot = ty == "snapshot";
  // A bad book entry marks the message Malformed but the loop goes on, so other pairs in it are
  // still applied. A broken array or an element that is not an object returns at once.
  bool failed = false;
  net::JsonArrayCursor elems(text, data.start);
  static constexpr std::array<std::string_view, 5> kKeys = {"symbol", "bids", "asks", "checksum", "timestamp"};
  static constexpr std::array<std::string_view, 2> kLevelKeys = {"price", "qty"};
  for (;;) {
    auto e = elems.next();
    if (!e) return KrakenDecodeResult::Malformed;
    if (e->kind == JsonScanKind::Missing) break;
    if (e->kind != JsonScanKind::Object) return KrakenDecodeResult::Malformed;
    // Offsets in f are relative to et, not to text, so each nested field must be read with in() on
    // the view it was scanned from.
    const std::string_view et = e->in(text);
    std::array<JsonScanField, 5> f{};
    net::json_scan_get_many(et, kKeys, f);
    if (f[0].kind != JsonScanKind::String) continue;
    const int pi = find_pair(st, f[0].in(et));
    if (pi < 0) continue;
    const size_t pair = size_t(pi);
    PairBook& b = st.books[pair];
    st.book_messages += 1;
    b.served = true;
    if (f[1].kind != JsonScanKind::Array || f[2].kind != JsonScanKind::Array) {
      failed = true;
      continue;
    }
    const std::optional<uint64_t> checksum = checksum_of(f[3], et);
    // Without a readable timestamp the events take the latest exchange time seen for the pair. An
    // older timestamp is used for its own events but does not move latest_exch_ns back.
    int64_t ts = b.latest_exch_ns;
    if (f[4].kind == JsonScanKind::String) {
      if (auto t = core::parse_rfc3339_ns(f[4].in(et))) {
        if (*t > b.latest_exch_ns) b.latest_exch_ns = *t;
        ts = *t;
      }
    }
    // Comes before the checksum test, so a pair already waiting for its snapshot does not raise
    // another gap for an update without a checksum.
    if (!snapshot && !b.synced) continue;
    if (!checksum) {
      kraken_book_resync(st, pair, std::nullopt, recv_ns, router);
      failed = true;
      continue;
    }
    // The result can be ignored, since the unsynced update it would reject was skipped above.
    begin_book(st, pair, snapshot);
    bool level_failed = false;
    for (int side = 0; side < 2 && !level_failed; ++side) {
      const JsonScanField& list = f[1 + side];
      net::JsonArrayCursor levels(et, list.start);
      for (;;) {
        auto l = levels.next();
        if (!l || (l->kind != JsonScanKind::Missing && l->kind != JsonScanKind::Object)) {
          level_failed = true;
          break;
        }
        if (l->kind == JsonScanKind::Missing) break;
        const std::string_view lt = l->in(et);
        std::array<JsonScanField, 2> lf{};
        net::json_scan_get_many(lt, kLevelKeys, lf);
        if (!is_text_or_number(lf[0]) || !is_text_or_number(lf[1])) {
          level_failed = true;
          break;
        }
        auto price = read_price(b.instrument, lf[0].in(lt));
        auto qty = read_qty(b.instrument, lf[1].in(lt));
        if (!price || !qty) {
          level_failed = true;
          break;
        }
        const ParsedLevel pl{price->first, qty->first, price->second, qty->second};
        book_apply_level(side == 0 ? b.bids : b.asks, st.pending, b.slot, side == 0 ? core::kSideBid : core::kSideAsk,
                         snapshot, pl, ts, recv_ns);
      }
    }
    // Levels are applied as they are read, so a failure midway leaves a half-changed book. Its
    // queued events are dropped and the pair is resynchronised; no checksums are passed because
    // none were compared.
    if (level_failed) {
      st.pending.clear();
      kraken_book_resync(st, pair, std::nullopt, recv_ns, router);
      failed = true;
      continue;
    }
    book_finish_message(st, pair, snapshot, *checksum, ts, recv_ns, router);
  }
  return failed ? KrakenDecodeResult::Malformed : KrakenDecodeResult::Handled;
}

KrakenDecodeResult decode_trades(KrakenSessionState& st, std::string_view text, const JsonScanField& type,
                                 const JsonScanField& data, int64_t recv_ns, feed::FeedRouter& router) {
  if (type.kind != JsonScanKind::String || data.kind != JsonScanKind::Array) return KrakenDecodeResult::Malformed;
  const std::string_view ty = type.in(text);
  if (ty != "update" && ty != "snapshot") return KrakenDecodeResult::Malformed;
  const bool snapshot = ty == "snapshot";
  // Raised once per message, so the trades of one snapshot share a number and emit_trade can tell
  // the first snapshot from later ones.
  st.trade_message_number += 1;
  bool pushed = false;
  KrakenDecodeResult result = KrakenDecodeResult::Handled;
  static constexpr std::array<std::string_view, 6> kKeys = {"symbol", "side", "price", "qty", "trade_id", "timestamp"};
  net::JsonArrayCursor elems(text, data.start);
  for (;;) {
    auto e = elems.next();
    if (!e || (e->kind != JsonScanKind::Missing && e->kind != JsonScanKind::Object)) {
      result = KrakenDecodeResult::Malformed;
      break;
    }
    if (e->kind == JsonScanKind::Missing) break;
    const std::string_view et = e->in(text);
    std::array<JsonScanField, 6> f{};
    net::json_scan_get_many(et, kKeys, f);
    if (f[0].kind != JsonScanKind::String) continue;
    const int pi = find_pair(st, f[0].in(et));
    if (pi < 0) continue;
    const PairBook& b = st.books[size_t(pi)];
    std::optional<uint64_t> id = is_text_or_number(f[4]) ? feed::parse_u64_digits(f[4].in(et)) : std::nullopt;
    const std::string_view side = f[1].kind == JsonScanKind::String ? f[1].in(et) : std::string_view{};
    // A bad trade ends the loop, but trades emitted before it stay published and are still flushed
    // below.
    if (!id || (side != "buy" && side != "sell") || !is_text_or_number(f[2]) || !is_text_or_number(f[3])) {
      result = KrakenDecodeResult::Malformed;
      break;
    }
    auto price = read_price(b.instrument, f[2].in(et));
    auto qty = read_qty(b.instrument, f[3].in(et));
    // An exact zero size is refused, while a nonzero size that rounds to 0 is kept and becomes 1,
    // the smallest unit, so a real trade does not show size 0.
    if (!price || !qty || (qty->first == 0 && !qty->second)) {
      result = KrakenDecodeResult::Malformed;
      break;
    }
    ParsedTrade t;
    t.price = price->first;
    t.price_rounded = price->second;
    t.qty = qty->first == 0 ? 1 : qty->first;
    t.qty_rounded = qty->second;
    t.trade_id = *id;
    t.pair = uint32_t(pi);
    t.side = side == "buy" ? core::kAggressorBuy : core::kAggressorSell;
    if (f[5].kind == JsonScanKind::String) {
      if (auto ts = core::parse_rfc3339_ns(f[5].in(et))) t.ts_exch = *ts;
    }
    // emit_trade stands left of the || so that it runs for each trade; the other way round, the
    // first published trade would keep the rest from being emitted.
    pushed = emit_trade(st, t, snapshot, recv_ns, router) || pushed;
  }
  if (pushed) feed::feed_out_flush(router);
  return result;
}

KrakenDecodeResult decode_status(KrakenSessionState& st, std::string_view text, const JsonScanField& data,
                                 int64_t recv_ns, feed::FeedRouter& router) {
  if (data.kind != JsonScanKind::Array) return KrakenDecodeResult::Malformed;
  net::JsonArrayCursor elems(text, data.start);
  auto e = elems.next();
  if (!e || e->kind != JsonScanKind::Object) return KrakenDecodeResult::Malformed;
  const std::string_view et = e->in(text);
  const JsonScanField sys = net::json_scan_get(et, "system");
  if (sys.kind != JsonScanKind::String) return KrakenDecodeResult::Malformed;
  const std::string_view s = sys.in(et);
  if (s == "online") {
    // Recovery is reported just when a status other than online came before, so repeated online
    // messages stay silent. kraken_reset_books keeps venue_down, so an outage that spans a
    // reconnect is still closed here.
    if (st.venue_down) {
      st.venue_down = false;
      for (const PairBook& b : st.books) {
        core::MarketEvent ev;
        ev.ts_recv = recv_ns;
        ev.id = 7;
        ev.meta =
            core::market_event_meta(b.slot, core::MarketEventKind::FeedStatus, 0, router.status_flags, router.venue);
        push_one(router, ev);
      }
      feed::feed_out_flush(router);
      router.stats_changed = true;
    }
    return KrakenDecodeResult::Handled;
  }
  // Any system text other than online counts as down, and texts beyond the three named give 4. The
  // status is posted for each such message, even if the venue was down already.
  st.venue_down = true;
  const uint64_t value = s == "maintenance" ? 1 : s == "cancel_only" ? 2 : s == "post_only" ? 3 : 4;
  feed::feed_out_post_status(router, 6, value);
  return KrakenDecodeResult::Handled;
}

KrakenDecodeResult decode_method_reply(KrakenSessionState& st, std::string_view text, const JsonScanField& method,
                                       const JsonScanField& success) {
  const std::string_view m = method.kind == JsonScanKind::String ? method.in(text) : std::string_view{};
  // Only an explicit false is a refusal; a reply with success missing or of another kind is
  // acknowledged.
  const bool refused = success.kind == JsonScanKind::Bool && success.boolean == 0;
  if (!refused) {
    if (m == "subscribe") {
      const JsonScanField res = net::json_scan_get(text, "result");
      if (res.kind == JsonScanKind::Object) {
        const std::string_view rt = res.in(text);
        const JsonScanField sym = net::json_scan_get(rt, "symbol");
        if (sym.kind == JsonScanKind::String) {
          const int pi = find_pair(st, sym.in(rt));
          // A confirmed subscription counts as served, so a later refusal of this pair sets no
          // error text in handle_refusal.
          if (pi >= 0) st.books[size_t(pi)].served = true;
        }
      }
    }
    return KrakenDecodeResult::Acknowledged;
  }
  static constexpr std::array<std::string_view, 2> kKeys = {"error", "symbol"};
  std::array<JsonScanField, 2> f{};
  net::json_scan_get_many(text, kKeys, f);
  const std::string_view err = f[0].kind == JsonScanKind::String ? f[0].in(text) : std::string_view{};
  const std::string_view sym = f[1].kind == JsonScanKind::String ? f[1].in(text) : std::string_view{};
  const int pi = f[1].kind == JsonScanKind::String ? find_pair(st, sym) : -1;
  st.refused_pair_found = pi >= 0;
  // Index 0 is also a real pair, so refused_pair means something only while refused_pair_found is
  // true.
  st.refused_pair = pi >= 0 ? uint64_t(pi) : 0;
  std::string ve;
  ve.append(m).append(": ").append(err).append(" (").append(sym).append(")");
  st.venue_error = std::move(ve);
  return KrakenDecodeResult::Refused;
}

// A refusal always requests a stop, but sets an error text in two cases only: the named pair was
// never served, or no configured pair is named and this is the first connection, with no book
// message received and no resubscription sent. An error text already present is kept.
void handle_refusal(KrakenDecodeContext& ctx) {
  KrakenSessionState& st = *ctx.state;
  ctx.stop_request = true;
  if (ctx.error_text) return;
  const std::string& ve = st.venue_error ? *st.venue_error : std::string();
  if (st.refused_pair_found) {
    const PairBook& b = st.books[st.refused_pair];
    if (b.served) return;
    ctx.error_text = "Kraken: WebSocket v2 refused " + std::string(b.instrument.symbol.view()) +
                     " (never served in this run): " + ve;
    return;
  }
  if (st.connections == 1 && st.book_messages == 0 && !ctx.resubscription_sent) ctx.error_text = "Kraken: " + ve;
}

}  // namespace

// Returns true when the message is dealt with and false when the general decoder must take it. Up
// to the last false only the scratch list is written. The layout allows one pair per message, with
// the keys in this exact order.
bool kraken_book_fast_path(KrakenSessionState& st, std::string_view text, int64_t recv_ns, feed::FeedRouter& router) {
  Cursor c{text, 0};
  if (!c.lit(kBookPrefix)) return false;
  bool snapshot;
  if (c.lit(R"(update","data":[{"symbol":")")) {
    snapshot = false;
  } else if (c.lit(R"(snapshot","data":[{"symbol":")")) {
    snapshot = true;
  } else {
    return false;
  }
  auto sym = c.until_quote();
  if (!sym || has_ctrl_or_backslash(*sym)) return false;
  const int pi = find_pair(st, *sym);
  if (pi < 0) return false;
  const size_t pair = size_t(pi);
  const core::Instrument& in = st.books[pair].instrument;
  st.scratch_levels.clear();
  if (!c.lit(R"(","bids":[)")) return false;
  // Both sides share this limit and the scratch list, and it equals the reserved room. Depth 1000
  // allows 2064 levels in total.
  const size_t limit = 2 * size_t{st.depth} + 64;
  if (!parse_level_list(c, in, st.scratch_levels, limit)) return false;
  const size_t bid_count = st.scratch_levels.size();
  if (!c.lit(R"(,"asks":[)")) return false;
  if (!parse_level_list(c, in, st.scratch_levels, limit)) return false;
  if (!c.lit(R"(,"checksum":)")) return false;
  auto cs_text = c.number();
  if (!cs_text) return false;
  auto checksum = feed::parse_u64_digits(*cs_text);
  if (!checksum) return false;
  if (!c.lit(R"(,"timestamp":")")) return false;
  auto ts_text = c.until_quote();
  if (!ts_text || has_ctrl_or_backslash(*ts_text)) return false;
  // The closing quote and "}]}" end the message exactly.
  if (!c.lit("\"}]}") || c.pos != text.size()) return false;
  auto ts = core::parse_rfc3339_ns(*ts_text);
  if (!ts) return false;

  PairBook& b = st.books[pair];
  st.book_messages += 1;
  b.served = true;
  if (*ts > b.latest_exch_ns) b.latest_exch_ns = *ts;
  // A dropped update still counts as dealt with; the general decoder would drop it as well.
  if (!begin_book(st, pair, snapshot)) return true;
  apply_book(st, pair, snapshot, bid_count, *checksum, *ts, recv_ns, router);
  return true;
}

// Collects the whole message in scratch_trades and emits afterwards. Emitting while parsing would
// publish early trades before a later one could fail, and the general decoder would then start
// over on a half-published message. An empty data array fails at the first literal and is left to
// the general decoder.
bool kraken_trade_fast_path(KrakenSessionState& st, std::string_view text, int64_t recv_ns, feed::FeedRouter& router) {
  Cursor c{text, 0};
  if (!c.lit(kTradePrefix)) return false;
  bool snapshot;
  if (c.lit(R"(update","data":[)")) {
    snapshot = false;
  } else if (c.lit(R"(snapshot","data":[)")) {
    snapshot = true;
  } else {
    return false;
  }
  st.scratch_trades.clear();
  for (;;) {
    if (st.scratch_trades.size() >= kMaxTrades) return false;
    if (!c.lit(R"({"symbol":")")) return false;
    auto sym = c.until_quote();
    if (!sym || has_ctrl_or_backslash(*sym)) return false;
    const int pi = find_pair(st, *sym);
    if (pi < 0) return false;
    if (!c.lit(R"(","side":")")) return false;
    auto side = c.until_quote();
    if (!side || (*side != "buy" && *side != "sell")) return false;
    if (!c.lit(R"(","price":)")) return false;
    auto p = c.number();
    if (!p || !c.lit(R"(,"qty":)")) return false;
    auto q = c.number();
    if (!q || !c.lit(R"(,"ord_type":")")) return false;
    auto ord = c.until_quote();
    if (!ord || has_ctrl_or_backslash(*ord)) return false;
    if (!c.lit(R"(","trade_id":)")) return false;
    auto id_text = c.number();
    if (!id_text) return false;
    auto id = feed::parse_u64_digits(*id_text);
    if (!id) return false;
    if (!c.lit(R"(,"timestamp":")")) return false;
    auto ts_text = c.until_quote();
    if (!ts_text || has_ctrl_or_backslash(*ts_text) || !c.lit("\"}")) return false;
    auto ts = core::parse_rfc3339_ns(*ts_text);
    if (!ts) return false;
    const core::Instrument& in = st.books[size_t(pi)].instrument;
    auto price = read_price(in, *p);
    auto qty = read_qty(in, *q);
    if (!price || !qty || (qty->first == 0 && !qty->second)) return false;
    ParsedTrade t;
    t.price = price->first;
    t.price_rounded = price->second;
    t.qty = qty->first == 0 ? 1 : qty->first;
    t.qty_rounded = qty->second;
    t.trade_id = *id;
    t.ts_exch = *ts;
    t.pair = uint32_t(pi);
    t.side = *side == "buy" ? core::kAggressorBuy : core::kAggressorSell;
    st.scratch_trades.push_back(t);
    if (c.lit(",")) continue;
    if (c.lit("]}") && c.pos == text.size()) break;
    return false;
  }
  st.trade_message_number += 1;
  bool pushed = false;
  for (const ParsedTrade& t : st.scratch_trades) pushed = emit_trade(st, t, snapshot, recv_ns, router) || pushed;
  if (pushed) feed::feed_out_flush(router);
  return true;
}

KrakenDecodeResult kraken_decode_general(KrakenSessionState& st, std::string_view text, int64_t recv_ns,
                                         feed::FeedRouter& router) {
  static constexpr std::array<std::string_view, 5> kKeys = {"channel", "type", "data", "method", "success"};
  std::array<JsonScanField, 5> f{};
  net::json_scan_get_many(text, kKeys, f);
  // A channel takes precedence over a method. Channels not named here, and messages with neither
  // key, count as Handled, so unfamiliar message kinds pass without an error.
  if (f[0].kind == JsonScanKind::String) {
    const std::string_view ch = f[0].in(text);
    if (ch == "book") return decode_book(st, text, f[1], f[2], recv_ns, router);
    if (ch == "trade") return decode_trades(st, text, f[1], f[2], recv_ns, router);
    if (ch == "status") return decode_status(st, text, f[2], recv_ns, router);
    return KrakenDecodeResult::Handled;
  }
  if (f[3].found()) return decode_method_reply(st, text, f[3], f[4]);
  return KrakenDecodeResult::Handled;
}

void kraken_decode_message(KrakenDecodeContext& ctx, const KrakenMessage& msg, int64_t recv_ns) {
  // Pong and Close are not counted as messages; Binary is counted but not decoded.
  if (msg.kind == KrakenMessageKind::Pong || msg.kind == KrakenMessageKind::Close) return;
  feed::FeedRouter& router = *ctx.router;
  feed::feed_count_message(router, msg.bytes.size(), recv_ns);
  if (msg.kind == KrakenMessageKind::Binary) return;
  KrakenSessionState& st = *ctx.state;
  const std::string_view text = msg.bytes;
  if (st.fast_path) {
    // A text shorter than the 26-byte book prefix can match neither prefix, and the 23-byte
    // heartbeat falls in this branch, so it is dismissed with one comparison.
    if (text.size() < kBookPrefix.size()) {
      if (text == kHeartbeat) return;
    } else if (text.starts_with(kBookPrefix)) {
      if (kraken_book_fast_path(st, text, recv_ns, router)) return;
    } else if (text.starts_with(kTradePrefix)) {
      if (kraken_trade_fast_path(st, text, recv_ns, router)) return;
    }
  }
  // Reached when no fast path accepted the text. Of the results only Refused is acted on.
  if (kraken_decode_general(st, text, recv_ns, router) == KrakenDecodeResult::Refused) handle_refusal(ctx);
}

// Empties the books for a new connection, so each pair needs a matching snapshot again. Last trade
// ids, latest exchange times, served flags and venue_down are kept, because trade continuity and
// refusal handling reach across connections. Each call adds one to connections, which
// handle_refusal compares with 1.
void kraken_reset_books(KrakenSessionState& st) {
  for (PairBook& b : st.books) {
    b.synced = false;
    b.resync_requested = false;
    side_reset(b.bids);
    side_reset(b.asks);
  }
  st.all_live = false;
  st.connections += 1;
  st.book_messages = 0;
}

}  // namespace qx::venue_kraken
