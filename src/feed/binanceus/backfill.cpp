// The Binance.US trade back-fill.
#include "feed/binanceus/backfill.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include <charconv>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/num.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "feed/detail/sort_events.hpp"
#include "feed/limiter.hpp"
#include "feed/router.hpp"
#include "net/json_scan.hpp"
#include "venue_api/decimal.hpp"

namespace qx::feed {

namespace {

// Trades from more than 36 hours back or over a minute ahead of the local clock are dropped by
// `keep_recent_trades`.
constexpr int64_t kKeepBehindNs = 36 * core::kNsPerHour;
constexpr int64_t kKeepAheadNs = 60 * core::kNsPerSecond;

// A JSON number's text as a whole number: an integer that fits 64 bits, or a float
// without a fraction of at most 9.2e18 in magnitude.
std::optional<int64_t> whole_number(std::string_view text) {
  // Ids and times are plain integers of up to 18 digits: no parser needed.
  const bool minus = !text.empty() && text[0] == '-';
  // Eighteen digits stay below 10^18, so the sum cannot overflow. A longer text, or one with
  // another character in it, falls through to the parsers below.
  if (const size_t n = text.size() - minus; n >= 1 && n <= 18) {
    int64_t v = 0;
    size_t k = minus;
    for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) v = v * 10 + (text[k] - '0');
    if (k == text.size()) return minus ? -v : v;
  }
  int64_t i = 0;
  // The whole text must be consumed: for "1.7e12" the integer parser stops after "1", and the
  // float parser takes over.
  if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
      ec == std::errc() && end == text.data() + text.size())
    return i;
  double d = 0;
  if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
      ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  // "1.7e12" gives 1700000000000, while "1.5" has a fraction and is refused. The bound keeps the
  // cast within 64 bits, and a NaN fails it too.
  if (std::abs(d) <= 9.2e18 && std::trunc(d) == d) return int64_t(d);
  return std::nullopt;
}

// Ids break ties between trades of the same nanosecond, which are common because the venue's times
// are scaled up from a coarser unit.
bool trade_order(const core::MarketEvent& a, const core::MarketEvent& b) {
  return a.ts_exch != b.ts_exch ? a.ts_exch < b.ts_exch : a.id < b.id;
}

std::string backfill_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Paths are appended with their own leading slash, so "host/" and "host" must give the same URL
// and the same source key.
std::string backfill_base(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string trades_url(const std::string& base, std::string_view symbol) {
  return base + "/api/v3/trades?symbol=" + backfill_upper(symbol) + "&limit=1000";
}

// The five members of one trade, as either reader found them.
struct TradeFields {
  // Empty when the member is absent or is not a whole number.
  std::optional<int64_t> id, time;
  // Views into the body, which has to outlive this struct.
  std::string_view price, qty;
  // Kept apart from the views, since an empty string that was sent differs from a member that was
  // not.
  bool has_price = false, has_qty = false;
  int8_t maker = -1;  // -1 not a bool
};

// Skipped leaves out one trade and reading goes on; Refused gives up the whole body.
enum class TradeRead { Kept, Skipped, Refused };

// One trade from its members, the same for both readers.
TradeRead trade_from(const TradeFields& f, const core::Instrument& instrument, uint8_t venue, int64_t recv_ns,
                     std::vector<core::MarketEvent>& out) {
  int64_t ts = 0;
  // Milliseconds become nanoseconds: 1700000000000 turns into 1700000000000000000, and
  // 9223372036854 is the largest that fits. This comes before the check for missing members, so an
  // overflowing time refuses the body even when the trade lacks an id.
  if (f.time && __builtin_mul_overflow(*f.time, int64_t{1'000'000}, &ts)) return TradeRead::Refused;
  if (!f.id || !f.has_price || !f.has_qty || !f.time) return TradeRead::Skipped;
  // The price goes to the instrument's tick grid, the quantity to steps of one unit. A price that
  // had to be rounded is kept and flagged below.
  const venue_api::DecimalValue p =
      venue_api::parse_decimal_to_grid(f.price, instrument.price_exp, instrument.tick_units);
  const venue_api::DecimalValue q = venue_api::parse_decimal_to_grid(f.qty, instrument.qty_exp, 1);
  if (p.status == venue_api::DecimalStatus::Invalid || q.status == venue_api::DecimalStatus::Invalid)
    return TradeRead::Skipped;
  if (ts <= 0 || p.value <= 0 || q.value <= 0) return TradeRead::Skipped;
  // When the buyer was the maker, the seller crossed the spread, so true means an aggressive sell.
  // A member that was not a bool gives side 0.
  const uint8_t side = f.maker < 0 ? 0 : f.maker ? core::kAggressorSell : core::kAggressorBuy;
  core::MarketEvent ev;
  ev.ts_exch = ts;
  ev.ts_recv = recv_ns;
  ev.price = p.value;
  ev.qty = q.value;
  // The event's id is unsigned: zero and negative ids become 0 instead of wrapping to huge values.
  ev.id = *f.id < 1 ? 0 : uint64_t(*f.id);
  const uint8_t flags = p.status == venue_api::DecimalStatus::Rounded ? core::kFlagPriceRounded : 0;
  ev.meta = core::market_event_meta(instrument.id, core::MarketEventKind::Trade, side, flags, venue);
  out.push_back(ev);
  return TradeRead::Kept;
}

// The body as the venue sends it: objects of plain members without white space,
// escapes, nested values or bytes outside printable ASCII. Anything else is not
// compact and the general reader takes the whole body; what the compact reader
// keeps is what the general one keeps.
class CompactTrades {
 public:
  // NotCompact is no error in the data; it only sends the caller to the general reader.
  enum class Result { Read, Refused, NotCompact };

  // `open` is the offset of the "[", so reading starts at the byte after it.
  CompactTrades(std::string_view body, size_t open) : p_(body.data() + open + 1), end_(body.data() + body.size()) {}

  // On Read, at() is the closing "]".
  Result read(const core::Instrument& instrument, uint8_t venue, int64_t recv_ns, std::vector<core::MarketEvent>& out) {
    // An empty array is a good body without trades. A "]" straight after a comma does not come
    // through here and ends as NotCompact.
    if (p_ < end_ && *p_ == ']') return Result::Read;
    for (;;) {
      TradeFields f;
      if (!object(f)) return Result::NotCompact;
      // Trades go into `out` as they are read, so after Refused or NotCompact it may hold a part
      // of the body and must be thrown away.
      if (trade_from(f, instrument, venue, recv_ns, out) == TradeRead::Refused) return Result::Refused;
      if (p_ >= end_) return Result::NotCompact;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') return Result::Read;
      return Result::NotCompact;
    }
  }
  const char* at() const { return p_; }

 private:
  // `char` may be signed; without the casts a byte of 0x80 or more could compare as negative.
  static bool plain(char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80; }

  // From an opening quote: the bytes up to the closing one.
  bool string(std::string_view& v) {
    // `s` stays on the first byte of the content, also when the block below skips ahead.
    const char* s = ++p_;
#if defined(__SSE2__)
    // Members and values are short: sixteen bytes at once mostly hold the whole string.
    if (end_ - p_ >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Bit k is set when byte k is a quote, so the lowest set bit is the closing quote.
      const unsigned quote = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('"'))));
      // Signed, bytes of 0x80 and above are negative: one comparison finds them and the controls.
      const unsigned bad = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')))));
      if (quote != 0) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(quote));
        // Bytes after the closing quote belong to the next tokens and must not count. For `id":17`
        // the quote is at k = 2, and the mask 3 looks at the two bytes before it.
        if (bad & ((1u << k) - 1)) return false;
        v = std::string_view(s, k);
        p_ += k + 1;
        return true;
      }
      // No quote among the sixteen: if all of them are plain they are part of the string, and the
      // loop below goes on from there.
      if (bad != 0) return false;
      p_ += 16;
    }
#endif
    while (p_ < end_ && *p_ != '"') {
      if (!plain(*p_) || *p_ == '\\') return false;
      ++p_;
    }
    // The body ended inside the string.
    if (p_ >= end_) return false;
    v = std::string_view(s, static_cast<size_t>(p_ - s));
    ++p_;
    return true;
  }

  static bool digit(char c) {
    return c >= '0' && c <= '9';
  }

  // A number exactly as the JSON grammar spells it; `whole` is its value when `is_whole`,
  // when it is a plain integer of at most 18 digits. (Plain values, not an optional:
  // copying one through memory stalled the loop on every number.)
  bool number(std::string_view& v, int64_t& whole, bool& is_whole) {
    // Reads the optional sign, the integer part, then fraction and exponent if present. False
    // means the text breaks the grammar, which makes the body NotCompact.
    const char* s = p_;
    const bool minus = p_ < end_ && *p_ == '-';
    if (minus) ++p_;
    if (p_ >= end_ || !digit(*p_)) return false;
    const char* first = p_;
    uint64_t value = 0;  // wraps past 19 digits, when it is not used
    // A leading zero stands alone in JSON. For "012" the number ends after "0", and `object` then
    // fails on the "1" because it expects a comma or a brace. For 1712345678901 the eight-digit
    // step takes 17123456 and the loop adds the remaining five digits.
    if (*p_ == '0') {
      ++p_;
    } else {
      // Times have thirteen digits: eight at a time first.
      for (uint64_t eight = 0; end_ - p_ >= 8 && core::eight_digits(p_, eight); p_ += 8)
        value = value * 100000000 + eight;
      while (p_ < end_ && digit(*p_)) value = value * 10 + static_cast<uint64_t>(*p_++ - '0');
    }
    // A point or an exponent changes the value, so the digits read so far are not the number;
    // `whole_number` then works from the text.
    const bool plain = p_ - first <= 18 && (p_ >= end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E'));
    is_whole = plain;
    // Negated unsigned: a longer number's wrapped value may be 2^63, whose signed
    // negation is undefined. Only a plain one's value is used, and it is exact.
    whole = static_cast<int64_t>(minus ? 0 - value : value);
    if (p_ < end_ && *p_ == '.') {
      // JSON wants a digit after the point, and likewise after the exponent mark and its sign.
      if (++p_ >= end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    v = std::string_view(s, static_cast<size_t>(p_ - s));
    return true;
  }

  bool word(std::string_view w) {
    // The length is compared first so that the view never reaches past the body. What follows the
    // word is checked by `object`.
    if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  // One object of plain members; the first of a repeated key counts, as in the
  // general reader.
  bool object(TradeFields& f) {
    if (p_ >= end_ || *p_ != '{') return false;
    ++p_;
    // Indexed like `which` below: 0 id, 1 price, 2 qty, 3 time, 4 isBuyerMaker.
    bool seen[5] = {};
    for (;;) {
      std::string_view key;
      // An object without members fails here, as "}" is no quote, and is left to the general
      // reader.
      if (p_ >= end_ || *p_ != '"' || !string(key)) return false;
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      int which = -1;
      // The length picks the one name a key could match, so each key costs at most one comparison.
      // An unknown key keeps -1: its value is still scanned, as its end must be found, and then
      // dropped.
      switch (key.size()) {
        case 2:
          which = key == "id" ? 0 : -1;
          break;
        case 3:
          which = key == "qty" ? 2 : -1;
          break;
        case 4:
          which = key == "time" ? 3 : -1;
          break;
        case 5:
          which = key == "price" ? 1 : -1;
          break;
        case 12:
          which = key == "isBuyerMaker" ? 4 : -1;
          break;
        default:
          break;
      }
      const bool first = which >= 0 && !seen[which];
      // Marked before the value is looked at, so a first "id" of the wrong type still blocks a
      // later one, and the trade is skipped for want of an id.
      if (which >= 0) seen[which] = true;
      if (p_ >= end_) return false;
      const char c = *p_;
      std::string_view v;
      if (c == '"') {
        if (!string(v)) return false;
        // Price and quantity count only as strings; a bare number leaves `has_price` false and the
        // trade is skipped.
        if (first && which == 1) f.price = v, f.has_price = true;
        if (first && which == 2) f.qty = v, f.has_qty = true;
      } else if (c == '-' || digit(c)) {
        int64_t whole = 0;
        bool is_whole = false;
        if (!number(v, whole, is_whole)) return false;
        if (first && (which == 0 || which == 3)) {
          // A plain integer is stored directly. Other spellings, such as 1.7e12, are parsed again
          // from their text and may leave the slot empty.
          std::optional<int64_t>& slot = which == 0 ? f.id : f.time;
          if (is_whole)
            slot = whole;
          else
            slot = whole_number(v);
        }
      } else if (c == 't') {
        if (!word("true")) return false;
        if (first && which == 4) f.maker = 1;
      } else if (c == 'f') {
        if (!word("false")) return false;
        if (first && which == 4) f.maker = 0;
      } else if (c == 'n') {
        // A null is read past without setting anything, so the member counts as missing.
        if (!word("null")) return false;
      } else {
        // White space, or the start of a nested object or array, ends the compact reading.
        return false;
      }
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      return false;
    }
  }

  // The next unread byte and the end of the body. Both point into the caller's text, which must
  // stay alive while the reader is used.
  const char* p_;
  const char* end_;
};

std::optional<std::vector<core::MarketEvent>> read_general(std::string_view body, const core::Instrument& instrument,
                                                           uint8_t venue, int64_t recv_ns) {
  // The feeds' key scanner: no tree is built, each element's five members are found in one pass.
  const auto open = net::json_scan_top_array(body);
  // No array at the top: the body is refused.
  if (!open) return std::nullopt;
  size_t last_end = *open + 1;  // after the last element: only white space, "]" and white space may follow
  static constexpr std::string_view keys[] = {"id", "price", "qty", "time", "isBuyerMaker"};
  std::vector<core::MarketEvent> out;
  // A little above the 1000 trades a request asks for, so a normal body does not make the vector
  // grow.
  out.reserve(1024);
  net::JsonArrayCursor cursor(body, *open);
  for (;;) {
    const auto el = cursor.next();
    // No result at all refuses the body, while a result that found nothing ends the loop.
    if (!el) return std::nullopt;
    if (!el->found()) break;
    // For a string, one more byte steps past the closing quote.
    last_end = el->kind == net::JsonScanKind::String ? el->end + 1 : el->end;
    // Elements that are not objects are passed over, not refused.
    if (el->kind != net::JsonScanKind::Object) continue;
    const std::string_view obj = el->in(body);
    net::JsonScanField f[5];
    // `f` follows the order of `keys`: f[3] is the time and f[4] the maker flag. The ranges are
    // relative to `obj`, not to `body`.
    net::json_scan_get_many(obj, keys, f);
    const auto number = [&](const net::JsonScanField& x) {
      return x.kind == net::JsonScanKind::Number ? whole_number(x.in(obj)) : std::nullopt;
    };
    TradeFields t;
    t.id = number(f[0]);
    t.time = number(f[3]);
    // Same type rule as in the compact reader; the two must agree, or the result would depend on
    // how the body is spaced.
    t.has_price = f[1].kind == net::JsonScanKind::String;
    t.has_qty = f[2].kind == net::JsonScanKind::String;
    t.price = f[1].in(obj);
    t.qty = f[2].in(obj);
    if (f[4].kind == net::JsonScanKind::Bool) t.maker = f[4].boolean ? 1 : 0;
    if (trade_from(t, instrument, venue, recv_ns, out) == TradeRead::Refused) return std::nullopt;
  }
  // Confirms that the array is closed after the last element and that nothing follows. After
  // `[{...},]` this stops on the comma and refuses the body.
  size_t at = last_end;
  while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\n' || body[at] == '\r')) ++at;
  if (at >= body.size() || body[at] != ']' || !net::json_scan_expect_end(body, at + 1)) return std::nullopt;
  return out;
}

}  // namespace

namespace {

// The body's trades in the order the venue sent them.
std::optional<std::vector<core::MarketEvent>> trades_as_sent(std::string_view body, const core::Instrument& instrument,
                                                             uint8_t venue, int64_t recv_ns, BackfillReader reader) {
  std::optional<std::vector<core::MarketEvent>> out;
  // With another reader chosen the compact one is not tried, and the general one reads the body
  // from its start.
  if (reader == BackfillReader::Any) {
    // The compact body the venue sends is read in one pass.
    const auto open = net::json_scan_top_array(body);
    if (!open) return std::nullopt;
    std::vector<core::MarketEvent> trades;
    trades.reserve(1024);
    // Writes to a local vector, so trades read before a NotCompact are dropped and none appears
    // twice when the general reader starts over.
    CompactTrades compact(body, *open);
    switch (compact.read(instrument, venue, recv_ns, trades)) {
      case CompactTrades::Result::Refused:
        // Both readers share `trade_from`, so trying the general one could not rescue this body.
        return std::nullopt;
      case CompactTrades::Result::Read:
        // `at()` is the "]", so the check for trailing text starts one byte later.
        if (!net::json_scan_expect_end(body, static_cast<size_t>(compact.at() - body.data()) + 1)) return std::nullopt;
        out = std::move(trades);
        break;
      case CompactTrades::Result::NotCompact:
        break;
    }
  }
  // The compact reader takes only ASCII; any other body must be UTF-8 as a whole.
  if (!out) {
    // Checked before any general parsing, so an invalid byte refuses the body even if it lies in a
    // member that is not used.
    if (!core::utf8_valid(body)) return std::nullopt;
    out = read_general(body, instrument, venue, recv_ns);
  }
  return out;
}

}  // namespace

std::optional<std::vector<core::MarketEvent>> parse_binanceus_trades(std::string_view body,
                                                                     const core::Instrument& instrument, uint8_t venue,
                                                                     int64_t recv_ns, BackfillReader reader) {
  // The result is ordered by time, then id. `BackfillFeed::run` depends on that when it takes the
  // first and last trades as the oldest and newest.
  auto out = trades_as_sent(body, instrument, venue, recv_ns, reader);
  if (!out) return std::nullopt;
  // Bodies come sorted already: the stable sort then only confirms the order.
  if (!std::is_sorted(out->begin(), out->end(), trade_order)) detail::stable_sort_events(*out, trade_order);
  return out;
}

void keep_recent_trades(std::vector<core::MarketEvent>& trades, int64_t now_ns) {
  // Erasing keeps the order of the rest, so a sorted list stays sorted. The older bound is
  // exclusive and the newer one inclusive: a trade exactly 36 hours old goes, one exactly 60
  // seconds ahead stays.
  std::erase_if(trades, [&](const core::MarketEvent& e) {
    return !(e.ts_exch > now_ns - kKeepBehindNs && e.ts_exch <= now_ns + kKeepAheadNs);
  });
}

std::optional<std::vector<core::MarketEvent>> fetch_recent_trades(const std::string& url,
                                                                  const std::optional<core::Instrument>& instrument,
                                                                  std::string_view key, BackfillStats& stats,
                                                                  uint8_t venue, int64_t (*clock)()) {
  // A subscription without an instrument makes no request and does not count as a failure.
  if (!instrument) return std::nullopt;
  auto r = feed_http_get_limited(key, 25, url, 6);
  if (!r || r->status < 200 || r->status > 299) {
    stats.failures.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  // The receive time is read once, after the response is in, and is shared by all trades of the
  // body.
  auto trades = parse_binanceus_trades(r->body_text(), *instrument, venue, clock());
  if (!trades) {
    stats.failures.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  // The age check uses the system clock, not the `clock` passed in. The list may end up empty,
  // which is still a success.
  keep_recent_trades(*trades, core::now_unix_ns());
  return trades;
}

std::function<std::vector<core::MarketEvent>(uint32_t, uint64_t, uint64_t)> trade_gap_fetch(
    std::string base, std::shared_ptr<BackfillInstruments> instruments, int64_t (*clock)()) {
  base = backfill_base(std::move(base));
  // The shared pointer keeps the list alive as long as the function, and the list is looked up on
  // each call, so instruments published later are found.
  return [base, instruments, clock](uint32_t slot, uint64_t from, uint64_t to) -> std::vector<core::MarketEvent> {
    std::optional<BackfillInstrument> found;
    {
      // The entry is copied out under the lock, which is released before the slow HTTP request.
      std::lock_guard g(instruments->lock);
      for (const auto& i : instruments->list)
        if (i.slot == slot) found = i;
    }
    // The range runs from `from` up to but not including `to`. One response has at most 1000
    // trades, so a wider gap could not be filled and no request is made. A reversed range counts
    // as 0 here rather than wrapping.
    if (!found || (to > from ? to - from : 0) > 1000) return {};
    const std::string key = feed_source_key("binanceus", base, kBinanceUsDefaultRest);
    auto r = feed_http_get_limited(key, 25, trades_url(base, found->symbol), 6);
    // Failures return an empty list and are not counted in the statistics.
    if (!r || r->status < 200 || r->status > 299) return {};
    // The live feed fills the gap in the venue's own order: no reordering by time.
    auto trades = trades_as_sent(r->body_text(), found->instrument, uint8_t(core::VenueCode::BinanceUs), clock(),
                                 BackfillReader::Any);
    if (!trades) return {};
    // The response holds the venue's recent trades, not the range asked for: for 5000 to 5100 the
    // ids 5000 to 5099 remain.
    std::erase_if(*trades, [&](const core::MarketEvent& e) { return e.id < from || e.id >= to; });
    // Moves the vector out of the optional, which would otherwise be copied.
    return std::move(*trades);
  };
}

BackfillFeed::BackfillFeed(std::unique_ptr<FeedAdapter> inner, std::string base,
                           std::vector<BinanceUsSymbol> subscriptions, int64_t (*clock)())
    : inner_(std::move(inner)),
      base_(backfill_base(std::move(base))),
      subscriptions_(std::move(subscriptions)),
      clock_(clock) {}

void BackfillFeed::set_handoff(std::shared_ptr<TradeBackfill> handoff,
                               std::shared_ptr<BackfillInstruments> instruments) {
  // Nothing is published here; the list is filled by `prepare`, so this has to be called before
  // it.
  handoff_ = std::move(handoff);
  published_ = std::move(instruments);
}

void BackfillFeed::publish_instruments() {
  if (!handoff_ || !published_) return;
  // Built before the lock is taken, which then covers just the swap. Subscriptions without a
  // prepared instrument are left out, and gap fetches for them return nothing.
  std::vector<BackfillInstrument> list;
  for (const auto& s : subscriptions_)
    for (const auto& i : instruments_)
      if (i.id == s.id) {
        list.push_back({s.symbol, s.id, i});
        break;
      }
  std::lock_guard g(published_->lock);
  published_->list = std::move(list);
}

std::expected<std::vector<PreparedInstrument>, FeedError> BackfillFeed::prepare() {
  auto r = inner_->prepare();
  // On an error the instruments of an earlier call stay in place.
  if (!r) return r;
  instruments_.clear();
  for (const auto& p : *r) instruments_.push_back(p.instrument);
  publish_instruments();
  return r;
}

std::expected<void, FeedError> BackfillFeed::run(FeedRouter& router, const StopFlag& stop) {
  // `prepare` may have been called already; its result is reused then.
  if (instruments_.empty())
    if (auto p = prepare(); !p) return std::unexpected(p.error());
  if (!backfilled_) {
    // Set before the work starts, so a later `run` on the same object goes straight to the inner
    // feed, even if fetches failed.
    backfilled_ = true;
    router.venue = inner_->venue();
    router.status_flags = 0;
    if (stop.load(std::memory_order_acquire) == 0) {
      const std::string key = feed_source_key("binanceus", base_, kBinanceUsDefaultRest);
      // Sized up front: each thread writes its own element, so no lock is needed and no element
      // moves while threads run.
      std::vector<std::optional<std::vector<core::MarketEvent>>> results(subscriptions_.size());
      std::vector<std::thread> fetches;
      for (size_t k = 0; k < subscriptions_.size(); ++k) {
        std::optional<core::Instrument> instrument;
        for (const auto& i : instruments_)
          if (i.id == subscriptions_[k].id) instrument = i;
        const std::string url = trades_url(base_, subscriptions_[k].symbol);
        const uint8_t venue = inner_->venue();
        try {
          // `results` is captured by reference and must outlive the threads, which the joins below
          // ensure. The rest is copied, because the loop's variables are gone by the time a thread
          // reads them.
          fetches.emplace_back([&results, k, url, instrument, key, venue, stats = stats_, clock = clock_] {
            results[k] = fetch_recent_trades(url, instrument, key, *stats, venue, clock);
          });
        } catch (const std::system_error&) {
          // When the system gives no further thread, the fetch runs here and the loop carries on.
          results[k] = fetch_recent_trades(url, instrument, key, *stats_, venue, clock_);
        }
      }
      // All results are read after this point, so no thread is still writing them.
      for (auto& t : fetches) t.join();
      std::optional<int64_t> newest, oldest;
      for (const auto& list : results) {
        // A failed fetch and an empty list both lack a first and last trade.
        if (!list || list->empty()) continue;
        newest = std::max(newest.value_or(INT64_MIN), list->back().ts_exch);
        oldest = std::min(oldest.value_or(INT64_MAX), list->front().ts_exch);
      }
      if (newest) {
        stats_->newest.store(*newest, std::memory_order_relaxed);
        stats_->oldest.store(*oldest, std::memory_order_relaxed);
      }
      for (const auto& list : results) {
        if (!list) continue;
        if (handoff_ && !list->empty()) {
          // The list is ordered by time, so the highest id need not be in the last trade. The seed
          // is handed over before the trades are pushed.
          uint64_t highest = 0;
          for (const auto& e : *list) highest = std::max(highest, e.id);
          handoff_->add_seed(list->front().slot(), highest);
        }
        // Flushes after every 128 events: 300 trades go out as 128, 128 and 44.
        for (size_t at = 0; at < list->size(); at += 128) {
          const size_t end = std::min(list->size(), at + 128);
          for (size_t i = at; i < end; ++i) feed_out_push_event(router, (*list)[i]);
          feed_out_flush(router);
        }
        stats_->trades.fetch_add(list->size(), std::memory_order_relaxed);
      }
      // Done once, after the trades of all symbols are flushed.
      feed_out_wake_and_publish(router);
    }
    // Also set when the stop flag skipped the fetches. The release order means that a reader who
    // sees it with an acquire load also sees the numbers stored above.
    stats_->done.store(true, std::memory_order_release);
  }
  // The live feed starts after the back-fill on this same thread, so old trades are pushed ahead
  // of live ones.
  return inner_->run(router, stop);
}

}  // namespace qx::feed
