#pragma once
// The decoder's logic, written once over a field source so that the same code
// runs on the network JSON scanner (the product path) and, in tests, on the
// program's JSON reader. A source offers:
//   Field root(message)                       the whole message as a field
//   void get(obj, keys, n, out)               first members of an object field
//   void envelope(root, keys, out)            "stream" and "data" of the message
//   bool check_document(message)              the whole text is one JSON value
//   bool complete(obj)                        the object field is whole and well-formed
//   bool levels(array field, fn(price, qty))  each element an array of two
//                                             strings or numbers; false on any
//                                             structural defect
//   bool depth_rows(event, keys, n, out, fn(side, price, qty))
//                                             get() and both sides' levels in
//                                             one pass; false leaves the event
//                                             to get() and levels()
// Private to this module.
#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/num.hpp"
#include "feed/router.hpp"
#include "net/json_rows.hpp"
#include "net/json_scan.hpp"
#include "venue_api/decimal.hpp"
#include "venue_binance/decoder.hpp"

namespace qx::venue_binance::detail {

using net::JsonScanKind;

// Outcome of a level reader: Unsure sends the caller to the general path.
enum class LevelsRead : uint8_t { Ok, Failed, Unsure };

struct Field {
  JsonScanKind kind = JsonScanKind::Missing;
  bool boolean = false;
  std::string_view text;  // strings: raw bytes between the quotes; numbers: their text
  const void* node = nullptr;
  bool scalar() const { return kind == JsonScanKind::String || kind == JsonScanKind::Number; }
};

// 1 to 20 digits fitting 64 bits unsigned, read into out. Up to 19 digits cannot pass
// 2^64, so only a twentieth is checked for overflow; ids and times are read eight digits
// at a time.
inline bool read_digits(std::string_view t, uint64_t& out) {
  const size_t n = t.size();
  if (n == 0 || n > 20) return false;
  const size_t sure = n < 19 ? n : 19;
  uint64_t v = 0;
  size_t k = 0;
  for (uint64_t eight = 0; sure - k >= 8 && core::eight_digits(t.data() + k, eight); k += 8) v = v * 100000000 + eight;
  for (; k < sure; ++k) {
    const unsigned d = static_cast<unsigned char>(t[k]) - unsigned{'0'};
    if (d > 9) return false;
    v = v * 10 + d;
  }
  if (n == 20) {
    const unsigned d = static_cast<unsigned char>(t[19]) - unsigned{'0'};
    if (d > 9 || __builtin_mul_overflow(v, uint64_t{10}, &v) || __builtin_add_overflow(v, uint64_t{d}, &v))
      return false;
  }
  out = v;
  return true;
}

// 1 to 20 digits, no sign, fitting 64 bits unsigned.
inline bool read_id(const Field& f, uint64_t& out) {
  return f.scalar() && read_digits(f.text, out);
}

// Optional '-' and 1 to 20 digits fitting a signed 64-bit value.
inline bool read_time(const Field& f, int64_t& out) {
  if (!f.scalar()) return false;
  std::string_view t = f.text;
  bool neg = false;
  if (!t.empty() && t[0] == '-') {
    neg = true;
    t.remove_prefix(1);
  }
  uint64_t v = 0;
  if (!read_digits(t, v)) return false;
  if (neg) {
    if (v > uint64_t{1} << 63) return false;
    out = static_cast<int64_t>(0 - v);
  } else {
    if (v > uint64_t(INT64_MAX)) return false;
    out = static_cast<int64_t>(v);
  }
  return true;
}

// Optional sign, digits with at most one point, scaled to 8 decimals; digits
// beyond the eighth must be zero.
inline bool read_rate(const Field& f, int64_t& out) {
  if (!f.scalar() || f.text.empty()) return false;
  std::string_view t = f.text;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  uint64_t acc = 0;
  bool point = false, digit = false;
  unsigned frac = 0;
  for (char c : t) {
    if (c == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    digit = true;
    if (point) {
      if (frac == 8) {
        if (c != '0') return false;
        continue;
      }
      ++frac;
    }
    if (__builtin_mul_overflow(acc, uint64_t{10}, &acc) || __builtin_add_overflow(acc, uint64_t(c - '0'), &acc))
      return false;
  }
  if (!digit) return false;
  for (; frac < 8; ++frac)
    if (__builtin_mul_overflow(acc, uint64_t{10}, &acc)) return false;
  if (neg) {
    if (acc > uint64_t{1} << 63) return false;
    out = static_cast<int64_t>(0 - acc);
  } else {
    if (acc > uint64_t(INT64_MAX)) return false;
    out = static_cast<int64_t>(acc);
  }
  return true;
}

inline core::MarketEvent make_event(int64_t ts_exch, int64_t ts_recv, uint64_t seq, int64_t price, int64_t qty,
                                    uint64_t id, int64_t aux, uint32_t slot, core::MarketEventKind kind, uint8_t side,
                                    uint8_t flags, uint8_t venue) {
  core::MarketEvent e;
  e.ts_exch = ts_exch;
  e.ts_recv = ts_recv;
  e.seq = seq;
  e.price = price;
  e.qty = qty;
  e.id = id;
  e.aux = aux;
  e.meta = core::market_event_meta(slot, kind, side, flags, venue);
  return e;
}

inline void push_gap(BinanceDecoder& dec, BinanceBookSync& book, feed::FeedRouter& router, uint8_t side,
                     uint64_t first_missing, uint64_t next_seen, int64_t ts_exch, int64_t recv) {
  feed::feed_out_push_event(
      router, make_event(ts_exch, recv, next_seen, 0, 0, first_missing, static_cast<int64_t>(next_seen), book.slot,
                         core::MarketEventKind::Gap, side, 0, dec.venue));
  router.words[feed::kWordGapEvents] += 1;
}

struct DepthMsg {
  uint64_t U = 0, u = 0, pu = 0;
  bool has_pu = false;
  int64_t ts_exch = 0;
};

inline void hold_depth(BinanceDecoder& dec, BinanceBookSync& book, const DepthMsg& m, int64_t recv,
                       feed::FeedRouter& router) {
  if (!book.pending_updates.empty()) {
    const uint64_t p = book.pending_updates.back().final_id;
    if (m.u <= p) {
      stat_add(dec.stats->stale_depth);
      return;
    }
    const bool continues = dec.futures ? (m.has_pu && m.pu == p) : (m.U <= p + 1);
    if (!continues) {
      const uint64_t first = dec.futures ? p : p + 1;
      const uint64_t next = dec.futures ? m.pu : m.U;
      push_gap(dec, book, router, 0, first, next, m.ts_exch, recv);
      feed::feed_out_flush(router);
      stat_add(dec.stats->book_gaps);
      book.pending_updates.clear();
      book.pending_events.clear();
    }
  }
  if (book.pending_events.size() + dec.levels.size() > kMaxPendingEvents) {
    stat_add(dec.stats->pending_overflows);
    book.pending_updates.clear();
    book.pending_events.clear();
  }
  book.pending_updates.push_back(PendingDepthUpdate{m.U, m.u, static_cast<uint32_t>(book.pending_events.size()),
                                                    static_cast<uint32_t>(dec.levels.size())});
  book.pending_events.insert(book.pending_events.end(), dec.levels.begin(), dec.levels.end());
}

inline void apply_depth(BinanceDecoder& dec, BinanceBookSync& book, const DepthMsg& m, feed::FeedRouter& router) {
  if (!dec.levels.empty()) {
    feed::feed_out_push_batch(router, book.slot, dec.levels.data(), dec.levels.size());
    feed::feed_out_flush(router);
  }
  book.state = kBookLive;
  book.last_update_id = m.u;
}

inline void resync_book(BinanceDecoder& dec, BinanceBookSync& book, const DepthMsg& m, uint64_t first_missing,
                        int64_t recv, feed::FeedRouter& router) {
  push_gap(dec, book, router, 0, first_missing, dec.futures ? m.pu : m.U, m.ts_exch, recv);
  binance_push_book_status(router, dec.venue, book.slot, 3, recv);
  router.words[feed::kWordBookResyncs] += 1;
  router.stats_changed = true;
  stat_add(dec.stats->book_gaps);
  book.state = kBookAwaiting;
  book.snapshot_wanted = true;
  book.next_snapshot_ns = 0;
  book.pending_updates.clear();
  book.pending_events.clear();
  hold_depth(dec, book, m, recv, router);
  if (dec.books_in_sync) {
    dec.books_in_sync = false;
    if (router.words[feed::kWordFeedState] != 2) {
      router.words[feed::kWordFeedState] = 2;
      router.stats_changed = true;
    }
  }
}

// trade: t p q T m b a; aggTrade: a p q T m f
inline constexpr std::string_view kTradeKeys[] = {"t", "p", "q", "T", "m", "b", "a"};
// A trade stream's head and trade members, read in one pass over the event.
inline constexpr std::string_view kHeadTradeKeys[] = {"e", "s", "t", "p", "q", "T", "m", "b", "a"};

// A trade from its members f[0..6] (kTradeKeys, or for an aggregate trade those of kAgg
// and one Missing).
inline BinanceDecodeResult trade_from_fields(BinanceDecoder& dec, uint32_t index, const Field* f, bool agg,
                                             int64_t recv, feed::FeedRouter& router) {
  BinanceBookSync& book = dec.instruments[index];
  uint64_t id = 0;
  if (!read_id(f[0], id)) return BinanceDecodeResult::Failed;
  if (f[4].kind != JsonScanKind::Bool) return BinanceDecodeResult::Failed;
  if (!f[1].scalar() || !f[2].scalar()) return BinanceDecodeResult::Failed;
  const core::Instrument& ins = book.instrument;
  const venue_api::DecimalValue price = venue_api::parse_decimal_to_grid(f[1].text, ins.price_exp, ins.tick_units);
  venue_api::DecimalValue size = venue_api::parse_decimal_scaled(f[2].text, ins.qty_exp);
  if (price.status == venue_api::DecimalStatus::Invalid || size.status == venue_api::DecimalStatus::Invalid)
    return BinanceDecodeResult::Failed;
  if (size.value == 0) {
    if (size.status == venue_api::DecimalStatus::Exact) return BinanceDecodeResult::Failed;
    size.value = 1;  // a real trade smaller than one size unit
  }
  int64_t t_ms = 0;
  const int64_t ts = read_time(f[3], t_ms) ? ms_to_ns_saturating(t_ms) : 0;
  const uint8_t side = f[4].boolean ? core::kAggressorSell : core::kAggressorBuy;
  uint64_t aux = 0;
  if (agg) {
    if (!read_id(f[5], aux)) aux = 0;
  } else {
    if (!read_id(side == core::kAggressorSell ? f[6] : f[5], aux)) aux = 0;
  }
  const uint64_t last = book.last_trade_id;
  if (last != 0) {
    if (id <= last) {
      stat_add(dec.stats->stale_trades);
      return BinanceDecodeResult::Trade;
    }
    if (id > last + 1) {
      push_gap(dec, book, router, 1, last + 1, id, ts, recv);
      stat_add(dec.stats->trade_gaps);
    }
  }
  book.last_trade_id = id;
  if (ts > book.last_exch_ns) book.last_exch_ns = ts;
  if (ts > dec.last_exch_ns) dec.last_exch_ns = ts;
  const bool rounded = price.status == venue_api::DecimalStatus::Rounded;
  feed::feed_out_push_event(
      router, make_event(ts, recv, id, price.value, size.value, id, static_cast<int64_t>(aux), book.slot,
                         core::MarketEventKind::Trade, side, rounded ? core::kFlagPriceRounded : 0, dec.venue));
  if (rounded) stat_add(dec.stats->prices_off_grid);
  if (size.status == venue_api::DecimalStatus::Rounded) stat_add(dec.stats->sizes_rounded);
  feed::feed_out_flush(router);
  return BinanceDecodeResult::Trade;
}

// `known`: the trade members when the head's pass read them already; they are read in
// place, not copied.
template <class Src>
BinanceDecodeResult decode_trade(Src& src, BinanceDecoder& dec, uint32_t index, const Field& event, bool agg,
                                 int64_t recv, feed::FeedRouter& router, const Field* known = nullptr) {
  if (known) return trade_from_fields(dec, index, known, agg, recv, router);
  static constexpr std::string_view kAgg[] = {"a", "p", "q", "T", "m", "f"};
  Field f[7];
  if (agg)
    src.get(event, kAgg, 6, f);
  else
    src.get(event, kTradeKeys, 7, f);
  return trade_from_fields(dec, index, f, agg, recv, router);
}

// `unchecked`: whether the event is whole is not known yet; its member read settles it.
template <class Src>
BinanceDecodeResult decode_depth(Src& src, BinanceDecoder& dec, uint32_t index, const Field& event, int64_t recv,
                                 feed::FeedRouter& router, bool unchecked = false) {
  BinanceBookSync& book = dec.instruments[index];
  static constexpr std::string_view kKeys[] = {"U", "u", "pu", "E", "b", "a"};
  const core::Instrument& ins = book.instrument;
  uint64_t rounded_prices = 0, inexact_sizes = 0;
  auto on_level = [&](int side, const Field& p, const Field& q) {
    const venue_api::DecimalValue price = venue_api::parse_decimal_to_grid(p.text, ins.price_exp, ins.tick_units);
    const venue_api::DecimalValue size = venue_api::parse_decimal_scaled(q.text, ins.qty_exp);
    if (price.status == venue_api::DecimalStatus::Invalid || size.status == venue_api::DecimalStatus::Invalid)
      return false;
    const bool rounded = price.status == venue_api::DecimalStatus::Rounded;
    rounded_prices += rounded;
    inexact_sizes += size.status == venue_api::DecimalStatus::Rounded;
    dec.levels.push_back(make_event(0, 0, 0, price.value, size.value, 0, 0, book.slot, core::MarketEventKind::BookLevel,
                                    static_cast<uint8_t>(side), rounded ? core::kFlagPriceRounded : 0, dec.venue));
    return true;
  };
  Field f[6];
  dec.levels.clear();
  // The members and both sides' levels in one pass over a compact event; any other event, and
  // any level the pass refuses, is read again from the start the general way, which alone
  // decides what fails.
  // The one pass reads the event to its closing brace.
  const bool read = src.depth_rows(event, kKeys, 6, f, on_level);
  size_t end = SIZE_MAX;
  if (!read) {
    dec.levels.clear();
    rounded_prices = inexact_sizes = 0;
    src.get(event, kKeys, 6, f, &end);
  }
  if (unchecked && !read && !src.whole(event, end)) {
    dec.levels.clear();
    return BinanceDecodeResult::Failed;
  }
  DepthMsg m;
  if (!read_id(f[0], m.U) || !read_id(f[1], m.u)) return BinanceDecodeResult::Failed;
  m.has_pu = read_id(f[2], m.pu);
  if (dec.futures && !m.has_pu) return BinanceDecodeResult::Failed;
  int64_t e_ms = 0;
  m.ts_exch = read_time(f[3], e_ms) ? ms_to_ns_saturating(e_ms) : 0;
  for (int side = 0; side < 2; ++side) {
    const Field& arr = f[4 + side];
    if (arr.kind == JsonScanKind::Missing) continue;
    if (arr.kind != JsonScanKind::Array) {
      dec.levels.clear();
      return BinanceDecodeResult::Failed;
    }
    if (read) continue;
    const size_t saved_levels = dec.levels.size();
    const uint64_t saved_rounded = rounded_prices, saved_inexact = inexact_sizes;
    auto on_side_level = [&](const Field& p, const Field& q) { return on_level(side, p, q); };
    LevelsRead got = src.levels_fast(arr, on_side_level);
    if (got == LevelsRead::Unsure) {
      // Not the compact form: start the side again on the general path.
      dec.levels.resize(saved_levels);
      rounded_prices = saved_rounded;
      inexact_sizes = saved_inexact;
      got = src.levels(arr, on_side_level) ? LevelsRead::Ok : LevelsRead::Failed;
    }
    if (got != LevelsRead::Ok) {
      dec.levels.clear();
      return BinanceDecodeResult::Failed;
    }
  }
  // A side the scan did not find is absent only when the event is a complete
  // object: a cut-off message must not be applied as a difference without
  // its levels, or the book silently drifts from the venue's.
  if ((f[4].kind == JsonScanKind::Missing || f[5].kind == JsonScanKind::Missing) && !src.complete(event)) {
    dec.levels.clear();
    return BinanceDecodeResult::Failed;
  }
  if (rounded_prices) stat_add(dec.stats->prices_off_grid, rounded_prices);
  if (inexact_sizes) stat_add(dec.stats->sizes_rounded, inexact_sizes);
  for (core::MarketEvent& e : dec.levels) {
    e.ts_exch = m.ts_exch;
    e.ts_recv = recv;
    e.seq = m.u;
  }
  if (m.ts_exch > book.last_exch_ns) book.last_exch_ns = m.ts_exch;
  if (m.ts_exch > dec.last_exch_ns) dec.last_exch_ns = m.ts_exch;
  const uint64_t L = book.last_update_id;
  if (book.state == kBookAwaiting) {
    hold_depth(dec, book, m, recv, router);
  } else if (!dec.futures) {
    if (m.u <= L)
      stat_add(dec.stats->stale_depth);
    else if (m.U <= L + 1)
      apply_depth(dec, book, m, router);
    else
      resync_book(dec, book, m, L + 1, recv, router);
  } else if (book.state == kBookSnapshot) {
    if (m.u < L)
      stat_add(dec.stats->stale_depth);
    else if (m.U <= L || m.pu == L)
      apply_depth(dec, book, m, router);
    else
      resync_book(dec, book, m, L, recv, router);
  } else {
    if (m.u <= L)
      stat_add(dec.stats->stale_depth);
    else if (m.pu == L)
      apply_depth(dec, book, m, router);
    else
      resync_book(dec, book, m, L, recv, router);
  }
  return BinanceDecodeResult::Depth;
}

inline constexpr std::string_view kMarkKeys[] = {"E", "p", "i", "P", "r", "T"};
// A mark-price stream's head and mark members, read in one pass over the event.
inline constexpr std::string_view kHeadMarkKeys[] = {"e", "s", "E", "p", "i", "P", "r", "T"};

// `known`: the mark members when the head's pass read them already.
template <class Src>
BinanceDecodeResult decode_mark(Src& src, BinanceDecoder& dec, uint32_t index, const Field& event,
                                const Field* known = nullptr) {
  Field f[6];
  if (known)
    std::copy(known, known + 6, f);
  else
    src.get(event, kMarkKeys, 6, f);
  BinanceMarkData d;
  if (!read_time(f[0], d.event_time_ms) || !read_rate(f[1], d.mark_price)) return BinanceDecodeResult::Failed;
  if (!read_rate(f[2], d.index_price)) d.index_price = 0;
  if (!read_rate(f[3], d.settle_price)) d.settle_price = 0;
  if (!read_time(f[5], d.next_funding_ms)) d.next_funding_ms = 0;
  int64_t rate = 0;
  if (read_rate(f[4], rate)) d.funding_rate = rate;
  {
    std::lock_guard lock(dec.marks->lock);
    if (index < dec.marks->records.size()) dec.marks->records[index].mark = d;
  }
  stat_add(dec.marks->mark_updates);
  return BinanceDecodeResult::Mark;
}

template <class Src>
BinanceDecodeResult decode_message(Src& src, BinanceDecoder& dec, std::string_view message, int64_t recv,
                                   feed::FeedRouter& router) {
  static constexpr std::string_view kEnvelope[] = {"stream", "data"};
  static constexpr std::string_view kHead[] = {"e", "s"};
  const Field root = src.root(message);
  Field env[2];
  bool unchecked = false;
  src.envelope(root, kEnvelope, env, unchecked);
  const Field event = env[1].kind == JsonScanKind::Object ? env[1] : root;
  // A trade or mark-price stream's event is read once for its head and its own members
  // (each the first of its key, as two passes would find them); any other reads its head.
  const bool named = env[0].kind == JsonScanKind::String && env[1].kind == JsonScanKind::Object;
  const bool trade_stream = named && env[0].text.ends_with("@trade");
  const bool mark_stream = named && !trade_stream && env[0].text.find("@markPrice") != std::string_view::npos;
  Field both[9];
  Field head[2];
  size_t end = SIZE_MAX;
  if (trade_stream || mark_stream) {
    if (trade_stream)
      src.get(event, kHeadTradeKeys, 9, both, &end);
    else
      src.get(event, kHeadMarkKeys, 8, both, &end);
    head[0] = both[0];
    head[1] = both[1];
  } else {
    src.get(event, kHead, 2, head, &end);
  }
  // An event cut off or broken inside is no object, whatever members it held before its
  // defect: the message is then its own event, which has no "e" of its own and is not one
  // JSON value, so it fails as a whole. Settled before anything is counted or pushed; a
  // depth event settles it in its own member read, which reaches the event's end anyway.
  const bool unsettled = unchecked && end == SIZE_MAX;
  auto cut_off = [&] { return unsettled && !src.whole(event, end); };
  auto fail_whole = [&] {
    stat_add(dec.stats->decode_errors);
    return BinanceDecodeResult::Failed;
  };
  if (head[0].kind != JsonScanKind::String) {
    if (src.check_document(message)) {
      stat_add(dec.stats->ignored);
      return BinanceDecodeResult::Ignored;
    }
    stat_add(dec.stats->decode_errors);
    return BinanceDecodeResult::Failed;
  }
  const std::string_view e = head[0].text;
  enum { kTradeEv, kAggEv, kDepthEv, kMarkEv } which;
  if (e == "trade")
    which = kTradeEv;
  else if (e == "aggTrade")
    which = kAggEv;
  else if (e == "depthUpdate")
    which = kDepthEv;
  else if (e == "markPriceUpdate")
    which = kMarkEv;
  else if (e == "serverShutdown")
    return cut_off() ? fail_whole() : BinanceDecodeResult::ServerShutdown;
  else {
    if (cut_off()) return fail_whole();
    stat_add(dec.stats->ignored);
    return BinanceDecodeResult::Ignored;
  }
  if (head[1].kind != JsonScanKind::String) {
    stat_add(dec.stats->decode_errors);
    return BinanceDecodeResult::Failed;
  }
  const std::string_view symbol = head[1].text;
  uint32_t index = 0;
  if (dec.last_symbol_len != 0 && symbol.size() == dec.last_symbol_len &&
      std::memcmp(symbol.data(), dec.last_symbol.data(), symbol.size()) == 0) {
    index = dec.last_symbol_index;
  } else {
    const auto it = dec.symbol_map.find(symbol);
    if (it == dec.symbol_map.end()) {
      if (cut_off()) return fail_whole();
      stat_add(dec.stats->ignored);
      return BinanceDecodeResult::Ignored;
    }
    index = it->second;
    if (symbol.size() <= dec.last_symbol.size()) {
      std::memcpy(dec.last_symbol.data(), symbol.data(), symbol.size());
      dec.last_symbol_len = static_cast<uint8_t>(symbol.size());
      dec.last_symbol_index = index;
    }
  }
  if (which != kDepthEv && cut_off()) return fail_whole();
  BinanceDecodeResult r;
  switch (which) {
    case kTradeEv:
      r = decode_trade(src, dec, index, event, false, recv, router, trade_stream ? both + 2 : nullptr);
      break;
    case kAggEv:
      r = decode_trade(src, dec, index, event, true, recv, router);
      break;
    case kDepthEv:
      r = decode_depth(src, dec, index, event, recv, router, unsettled);
      break;
    default:
      r = decode_mark(src, dec, index, event, mark_stream ? both + 2 : nullptr);
      break;
  }
  if (r == BinanceDecodeResult::Failed) stat_add(dec.stats->decode_errors);
  return r;
}

// The first quote, backslash or control byte of t at or after from; t.size() if none. Stream
// names are short: one block of sixteen bytes mostly holds the whole name.
inline size_t first_special(std::string_view t, size_t from) {
  size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= t.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    const __m128i m =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                     _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
    if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m)); mask != 0)
      return i + static_cast<unsigned>(__builtin_ctz(mask));
  }
#endif
  while (i < t.size() && t[i] != '"' && t[i] != '\\' && static_cast<unsigned char>(t[i]) >= 0x20) ++i;
  return i;
}

// The product path: the network JSON scanner on the message's raw bytes.
class ScanSource {
 public:
  // False reads every message the general way only (member lookups, then each level array).
  bool one_pass = true;
  Field root(std::string_view message) const {
    Field f;
    f.kind = JsonScanKind::Object;  // the scanner leaves every member absent when it is not one
    f.text = message;
    return f;
  }
  // `end`, when given, receives where the scan found the object's end (SIZE_MAX: not reached).
  void get(const Field& obj, const std::string_view* keys, size_t n, Field* out, size_t* end = nullptr) const {
    net::JsonScanField raw[9];  // the most keys a read asks for (kHeadTradeKeys)
    net::json_scan_get_many(obj.text, std::span<const std::string_view>(keys, n),
                            std::span<net::JsonScanField>(raw, n), end);
    for (size_t i = 0; i < n; ++i) {
      out[i].kind = raw[i].kind;
      out[i].boolean = raw[i].boolean != 0;
      // A found value's range lies inside the object's text: no bounds to check again.
      out[i].text = raw[i].found() ? std::string_view(obj.text.data() + raw[i].start, raw[i].end - raw[i].start)
                                   : std::string_view{};
    }
  }
  // "stream" and "data" of a combined-stream message. The venue's envelope
  // {"stream":"<name>","data":{...}} is recognised without a member scan of
  // the envelope: the event's text runs from its brace to the end of the
  // message, and the event's own scans stop at its closing brace. Whether the
  // event is whole is not known then (`unchecked`): the caller settles it with
  // whole(). Any other shape takes the general scan.
  void envelope(const Field& root, const std::string_view* keys, Field* out, bool& unchecked) const {
    constexpr std::string_view kHead = "{\"stream\":\"";
    constexpr std::string_view kData = "\",\"data\":{";
    const std::string_view t = root.text;
    unchecked = false;
    if (t.starts_with(kHead)) {
      // The name ends at the first quote; a backslash or control byte before it is not plain.
      const size_t close = first_special(t, kHead.size());
      if (close < t.size() && t[close] == '"' && t.substr(close, kData.size()) == kData) {
        out[0] = Field{JsonScanKind::String, false, t.substr(kHead.size(), close - kHead.size()), nullptr};
        out[1] = Field{JsonScanKind::Object, false, t.substr(close + kData.size() - 1), nullptr};
        unchecked = true;
        return;
      }
    }
    get(root, keys, 2, out);
  }
  // Whether an object field is whole, given where a member scan of it ended
  // (`end`: SIZE_MAX when the scan stopped before the closing brace).
  bool whole(const Field& obj, size_t end) const {
    return end != SIZE_MAX || net::json_scan_skip_value(obj.text, 0).has_value();
  }
  // A depth event's members (keys[4] and keys[5] its bid and ask arrays) with every level handed
  // to fn(side, price, qty) as the one pass over the event meets it, bids before asks. False when
  // the event is not in the compact form, its asks come before its bids, or fn refuses a level:
  // the caller then reads it the general way.
  template <class Fn>
  bool depth_rows(const Field& event, const std::string_view* keys, size_t n, Field* out, Fn&& fn) const {
    if (!one_pass) return false;
    net::JsonScanField raw[6];
    if (n > 6) return false;
    int last_side = 0;
    auto row = [&](size_t k, const net::JsonScanField& a, const net::JsonScanField& b) {
      if (k < 4 || k > 5) return false;
      const int side = static_cast<int>(k) - 4;
      if (side < last_side) return false;
      last_side = side;
      Field p, q;
      p.kind = q.kind = JsonScanKind::String;
      p.text = a.in(event.text);
      q.text = b.in(event.text);
      return fn(side, p, q);
    };
    if (net::json_scan_compact_rows(event.text, std::span<const std::string_view>(keys, n),
                                    std::span<net::JsonScanField>(raw, n), row) != net::JsonRowsRead::Ok)
      return false;
    for (size_t i = 0; i < n; ++i) {
      out[i].kind = raw[i].kind;
      out[i].boolean = raw[i].boolean != 0;
      out[i].text = raw[i].found() ? raw[i].in(event.text) : std::string_view{};
    }
    return true;
  }
  bool check_document(std::string_view message) const { return net::json_scan_check_document(message).has_value(); }
  // The object field is whole and well-formed.
  bool complete(const Field& obj) const {
    size_t pos = 0;
    while (pos < obj.text.size() &&
           (obj.text[pos] == ' ' || obj.text[pos] == '\t' || obj.text[pos] == '\n' || obj.text[pos] == '\r'))
      ++pos;
    if (pos >= obj.text.size() || obj.text[pos] != '{') return false;
    return net::json_scan_skip_value(obj.text, pos).has_value();
  }
  // The compact form venues send, [["p","q"],...] without white space or
  // escapes, read in one pass; anything else is left to levels().
  template <class Fn>
  LevelsRead levels_fast(const Field& arr, Fn&& fn) const {
    const char* p = arr.text.data();
    const char* end = p + arr.text.size();
    if (p == end || *p != '[') return LevelsRead::Unsure;
    ++p;
    if (p < end && *p == ']') return p + 1 == end ? LevelsRead::Ok : LevelsRead::Unsure;
    for (;;) {
      Field f[2];
      if (end - p < 2 || p[0] != '[' || p[1] != '"') return LevelsRead::Unsure;
      p += 2;
      for (int k = 0; k < 2; ++k) {
        const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        if (!q) return LevelsRead::Unsure;
        for (const char* c = p; c < q; ++c)
          if (*c == '\\' || static_cast<unsigned char>(*c) < 0x20) return LevelsRead::Unsure;
        f[k].kind = JsonScanKind::String;
        f[k].text = std::string_view(p, static_cast<size_t>(q - p));
        p = q + 1;
        if (k == 0) {
          if (end - p < 2 || p[0] != ',' || p[1] != '"') return LevelsRead::Unsure;
          p += 2;
        }
      }
      if (p == end || *p != ']') return LevelsRead::Unsure;
      ++p;
      if (!fn(f[0], f[1])) return LevelsRead::Failed;
      if (p == end) return LevelsRead::Unsure;
      if (*p == ']') return p + 1 == end ? LevelsRead::Ok : LevelsRead::Unsure;
      if (*p != ',') return LevelsRead::Unsure;
      ++p;
    }
  }
  template <class Fn>
  bool levels(const Field& arr, Fn&& fn) const {
    const std::string_view text = arr.text;
    net::JsonArrayCursor outer(text, 0);
    for (;;) {
      auto el = outer.next();
      if (!el) return false;
      if (el->kind == JsonScanKind::Missing) return true;
      if (el->kind != JsonScanKind::Array) return false;
      net::JsonArrayCursor inner(text, el->start);
      Field pq[2];
      for (int k = 0; k < 2; ++k) {
        auto v = inner.next();
        if (!v || (v->kind != JsonScanKind::String && v->kind != JsonScanKind::Number)) return false;
        pq[k].kind = v->kind;
        pq[k].text = v->in(text);
      }
      auto end = inner.next();
      if (!end || end->kind != JsonScanKind::Missing) return false;
      if (!fn(pq[0], pq[1])) return false;
    }
  }
};

}  // namespace qx::venue_binance::detail
