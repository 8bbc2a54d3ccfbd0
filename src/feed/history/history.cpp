/*
 * Reads candles, trades, trade ids and clock offsets from the Binance and Coinbase REST interfaces
 * and converts the JSON to ticks, size units and nanoseconds. Each source sends its requests
 * through its own get(), which first consults a record shared by the sources of one base address:
 * a weight budget for Binance, a token bucket for Coinbase. The status of the answer goes back
 * into that record and on to the limiter. Page readers then walk the JSON and call a row converter
 * supplied by the source. Network calls and sleeps run with the record's mutex released, so
 * parallel sources block each other just for short bookkeeping.
 */
#include "feed/history/history.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/time.hpp"
#include "feed/detail/fields.hpp"
#include "feed/limiter.hpp"
#include "net/http.hpp"
#include "net/json_scan.hpp"

namespace qx::feed {
namespace {

using Clock = std::chrono::steady_clock;
using core::MarketEvent;
using net::JsonScanField;
using net::JsonScanKind;

constexpr auto kCallTimeout = std::chrono::seconds(15);

// Deadlines set by 418 and 429 answers; both block every source of an address.
struct BackfillPause {
  // Empty means no such answer has come yet. A passed deadline is not cleared, it simply stops
  // matching in backfill_pause_check.
  std::optional<Clock::time_point> disabled_until, paused_until;
};

// The caller holds the mutex of the record that owns p. The 418 deadline is tested first, so it
// names the reason when both are running; nullopt lets the request go on.
std::optional<FeedError> backfill_pause_check(const BackfillPause& p, std::string_view name) {
  const auto now = Clock::now();
  auto left = [&](Clock::time_point t) {
    return format_wait(std::chrono::duration_cast<std::chrono::nanoseconds>(t - now).count());
  };
  if (p.disabled_until && now < *p.disabled_until)
    return FeedError::config(std::string(name) + ": back-fill disabled (HTTP 418) for " + left(*p.disabled_until) +
                             " more");
  if (p.paused_until && now < *p.paused_until)
    return FeedError::config(std::string(name) + ": back-fill paused (HTTP 429) for " + left(*p.paused_until) +
                             " more");
  return std::nullopt;
}

// Retry-After in ms: "+5" is 5000; anything but digits counts as absent.
std::optional<uint64_t> retry_after_ms(const net::HttpResponse& r) {
  const auto secs = find_retry_after_secs(r.headers);
  if (!secs) return std::nullopt;
  // Saturates instead of wrapping, so an enormous wait cannot turn into a short one; after_ms then
  // maps it to the end of the clock.
  return *secs > UINT64_MAX / 1000 ? UINT64_MAX : *secs * 1000;
}

// Compares with the room left on the clock before adding, because the addition itself could
// overflow the signed time point.
Clock::time_point after_ms(uint64_t ms) {
  const auto now = Clock::now();
  const uint64_t room = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count());
  // A wait the clock cannot hold means until further notice.
  if (ms >= room) return Clock::time_point::max();
  return now + std::chrono::milliseconds(ms);
}

// Without a usable Retry-After a 418 blocks for 120 s and a 429 for 60 s. Other statuses leave
// both deadlines as they are. The caller holds the record's mutex.
void set_deadlines(BackfillPause& p, uint16_t status, std::optional<uint64_t> retry_ms) {
  if (status == 418) p.disabled_until = after_ms(retry_ms.value_or(120'000));
  if (status == 429) p.paused_until = after_ms(retry_ms.value_or(60'000));
}

// The limiter counts in whole seconds, so the milliseconds are divided back. Its pause table has a
// lock of its own, and both get() methods call this after releasing the record's mutex.
void report(const std::string& key, uint16_t status, std::optional<uint64_t> retry_ms) {
  limiter_record_status(key, status, retry_ms ? std::optional<uint64_t>(*retry_ms / 1000) : std::nullopt);
}

// The statics belong to the template instance, so each Record type has its own table. Entries are
// not removed: a source created later for the same base text continues with the budget and pauses
// left by earlier ones. The returned record is shared, and its fields need its own mutex, not the
// table's.
template <class Record>
std::shared_ptr<Record> shared_record(const std::string& base) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::shared_ptr<Record>> table;
  std::lock_guard lock(mu);
  auto& slot = table[base];
  if (!slot) slot = std::make_shared<Record>();
  return slot;
}

// An integer of an optional '-' and 1 to 20 digits within the signed range.
std::optional<int64_t> i64_field(const JsonScanField& f, std::string_view text) {
  if (!detail::is_string_or_number(f)) return std::nullopt;
  std::string_view s = f.in(text);
  const bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  const auto v = parse_u64_digits(s);
  if (!v) return std::nullopt;
  if (neg) {
    // The negative side reaches one further than the positive: "-9223372036854775808" is accepted,
    // while the same digits without the sign are refused below.
    if (*v > uint64_t{INT64_MAX} + 1) return std::nullopt;
    // Negates in unsigned arithmetic, where wrapping is defined. For "-5" this is 2^64 - 5, which
    // converts to -5; negating a signed value would overflow for INT64_MIN.
    return static_cast<int64_t>(0 - *v);
  }
  if (*v > uint64_t{INT64_MAX}) return std::nullopt;
  return static_cast<int64_t>(*v);
}

// Used to scale exchange times to nanoseconds. On overflow the signs of the operands pick the
// limit: different signs give INT64_MIN, equal signs INT64_MAX.
int64_t sat_mul(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return out;
}

// Separates a readable answer that holds no usable id from a body that cannot be scanned, since
// callers report the two differently.
enum class IdRead { Found, NoTrade, Malformed };

// The outcome of a single-id reading as the operation's result.
std::expected<uint64_t, FeedError> id_result(IdRead r, uint64_t id, FeedError no_trade, const char* malformed) {
  if (r == IdRead::Found) return id;
  if (r == IdRead::NoTrade) return std::unexpected(std::move(no_trade));
  return std::unexpected(FeedError::protocol(malformed));
}

// The named member of the first element of an array body.
IdRead read_single_id(std::string_view body, std::string_view member, uint64_t& out) {
  auto open = net::json_scan_top_array(body);
  if (!open) return IdRead::Malformed;
  net::JsonArrayCursor cur(body, *open);
  auto el = cur.next();
  if (!el) return IdRead::Malformed;
  // An empty array lands here too, as the cursor reports its end with a field that is not an
  // object.
  if (el->kind != JsonScanKind::Object) return IdRead::NoTrade;
  const std::string_view o = el->in(body);
  const auto id = detail::u64_field(net::json_scan_get(o, member), o);
  if (!id) return IdRead::NoTrade;
  // Written on success alone; id_result reads the id just for Found.
  out = *id;
  return IdRead::Found;
}

// Rows of an array of objects; a non-object ends the page. False: unreadable.
template <class Row>
bool read_trade_page(std::string_view body, std::vector<MarketEvent>& out, uint64_t from, uint64_t to, Row&& row) {
  // The vector may already hold earlier pages. Filtering and sorting start at this index so that
  // those rows stay untouched.
  const size_t before = out.size();
  auto open = net::json_scan_top_array(body);
  if (!open) return false;
  net::JsonArrayCursor cur(body, *open);
  for (;;) {
    auto el = cur.next();
    if (!el) return false;
    if (el->kind != JsonScanKind::Object) break;  // the end, or a row that ends the page
    MarketEvent e;
    // A row the converter refuses is skipped and the page goes on, unlike in read_candle_page,
    // where a refused row ends the reading.
    if (row(el->in(body), e)) out.push_back(e);
  }
  auto first = out.begin() + static_cast<ptrdiff_t>(before);
  // Trims the answer to [from, to). With from 100 and to 103, rows 103, 102, 101, 100, 99 leave
  // 102, 101, 100, which the sort then turns round. Rows that share an id are all kept.
  out.erase(std::remove_if(first, out.end(), [&](const MarketEvent& e) { return e.id < from || e.id >= to; }),
            out.end());
  // The start is computed again because erase invalidates first when no row of this page was kept.
  std::sort(out.begin() + static_cast<ptrdiff_t>(before), out.end(),
            [](const MarketEvent& a, const MarketEvent& b) { return a.id < b.id; });
  return true;
}

// Rows of an array of arrays of `width` elements; a row that does not convert
// ends the reading. False: unreadable.
template <size_t Width, class Row>
bool read_candle_page(std::string_view body, std::vector<HistoryCandle>& out, Row&& row) {
  auto open = net::json_scan_top_array(body);
  if (!open) return false;
  net::JsonArrayCursor cur(body, *open);
  for (;;) {
    // Declared inside the loop so that each row starts with fresh cells and none carry over from
    // the row before.
    JsonScanField cells[Width], r;
    auto n = cur.next_row(cells, r);
    if (!n) return false;
    if (r.kind == JsonScanKind::Missing) return true;
    // A row of another width means the layout is not the expected one, and reading cells by
    // position would mix up prices and volumes, so the whole page fails.
    if (r.kind != JsonScanKind::Array || *n != Width) return false;
    HistoryCandle c;
    // Rows before the refused one stay in out and count as a good result; this row and those after
    // it are dropped.
    if (!row(cells, c)) return true;
    out.push_back(c);
  }
}

// Shared by both exchanges so that their trades are coded alike. The side is 1 when the buyer took
// the trade and 2 when the seller did.
MarketEvent trade_row(const core::Instrument& i, uint8_t venue, uint64_t id, int64_t price, int64_t qty, int64_t time,
                      uint8_t side) {
  MarketEvent e;
  e.ts_exch = time;
  e.price = price;
  // A trade smaller than half a size unit rounds to 0; raising it to 1 keeps it visible as a trade
  // with volume.
  e.qty = qty < 1 ? 1 : qty;
  e.id = id;
  e.meta = core::market_event_meta(i.id, core::MarketEventKind::Trade, side, 0, venue);
  return e;
}

std::string symbol_of(const core::Instrument& i) {
  return url_encode_component(i.symbol.view());
}

// ---------------------------------------------------------------- Binance family

struct WeightBudget {
  std::mutex mu;
  uint64_t limit_per_minute = 6000;
  // Valid for used_minute alone; used_now counts it as 0 in any other minute.
  uint64_t used = 0;
  std::optional<int64_t> used_minute;
  // Weight booked by requests that were sent but not yet answered, so parallel callers cannot all
  // pass on the same old figure.
  uint64_t in_flight = 0;
  uint64_t share_pct = 60;
  uint64_t reserve = 250;
  BackfillPause pause;
};

// Wall time, not the steady clock, because the exchange counts used weight per minute of the day.
int64_t wall_minute() {
  return core::now_unix_ns() / 60'000'000'000;
}

// Paired by position with kBinanceIntervalText, so both tables must change together. A month has
// no fixed number of seconds; 0 stands for "1M".
constexpr uint32_t kBinanceIntervals[] = {60,    180,   300,   900,   1800,   3600,   7200, 14400,
                                          21600, 28800, 43200, 86400, 259200, 604800, 0};
constexpr const char* kBinanceIntervalText[] = {"1m", "3m", "5m",  "15m", "30m", "1h", "2h", "4h",
                                                "6h", "8h", "12h", "1d",  "3d",  "1w", "1M"};

// Serves both Binance hosts. The venue code is stamped on trades and also decides whether the
// limit and used weight come from the atomics shared with the live feed or from the budget record
// alone.
class BinanceHistory final : public HistorySource {
 public:
  BinanceHistory(std::string base, uint8_t venue, std::string key)
      : client_(base), key_(std::move(key)), budget_(shared_record<WeightBudget>(base)), venue_(venue) {}

  uint8_t venue_code() const override { return venue_; }
  std::span<const uint32_t> candle_intervals() const override { return kBinanceIntervals; }

  std::expected<uint64_t, FeedError> trade_id_at(std::string_view symbol, int64_t time_ns) override {
    // Rounds down to the millisecond for negative times too, where plain division would round
    // towards zero: 1'999'999 gives 1, -1 gives -1 and -1'000'001 gives -2. Adding 1 before the
    // negation keeps INT64_MIN from overflowing.
    const int64_t ms = time_ns >= 0 ? time_ns / 1'000'000 : -((-(time_ns + 1)) / 1'000'000) - 1;
    auto r = get(
        "/api/v3/aggTrades?symbol=" + url_encode_component(symbol) + "&startTime=" + std::to_string(ms) + "&limit=1",
        1);
    if (!r) return std::unexpected(r.error());
    uint64_t id = 0;
    // An aggregated trade bundles several trades; "f" is the id of its first one, which is the
    // kind of id trades_page takes.
    const IdRead read = read_single_id(r->body_text(), "f", id);
    return id_result(read, id, FeedError::not_ready(), "Binance.US aggTrades: malformed JSON");
  }

  std::expected<uint64_t, FeedError> latest_trade_id(std::string_view symbol) override {
    auto r = get("/api/v3/trades?symbol=" + url_encode_component(symbol) + "&limit=1", 1);
    if (!r) return std::unexpected(r.error());
    uint64_t id = 0;
    const IdRead read = read_single_id(r->body_text(), "id", id);
    // Unlike in trade_id_at, an answer without an id is a protocol error here.
    return id_result(read, id, FeedError::protocol("Binance.US trades: no id"), "Binance.US trades: malformed JSON");
  }

  std::expected<void, FeedError> trades_page(const core::Instrument& i, uint64_t from, uint64_t to,
                                             std::vector<MarketEvent>& out) override {
    // An empty or reversed range succeeds without spending weight, and keeps the unsigned
    // subtraction below from wrapping.
    if (from >= to) return {};
    // One call brings at most 1000 ids, counted up from the start: for 5000 to 7500 it asks for
    // 1000 trades from 5000 on, and the caller has to ask for the rest.
    const uint64_t n = std::min<uint64_t>(to - from, 1000);
    auto r = get("/api/v3/historicalTrades?symbol=" + symbol_of(i) + "&fromId=" + std::to_string(from) +
                     "&limit=" + std::to_string(n),
                 25);
    if (!r) return std::unexpected(r.error());
    const bool ok = read_trade_page(r->body_text(), out, from, to, [&](std::string_view o, MarketEvent& e) {
      static constexpr std::string_view keys[] = {"id", "price", "qty", "time", "isBuyerMaker"};
      detail::PickedField f[5];
      // Fills f in the order of keys, so the indexes below depend on that order.
      detail::json_pick_fields(o, keys, f);
      const auto id = detail::u64_field(f[0], o);
      const auto time = i64_field(f[3], o);
      if (!id || !time || f[4].kind != JsonScanKind::Bool || !detail::is_string_or_number(f[1]) ||
          !detail::is_string_or_number(f[2]))
        return false;
      const auto price = detail::price_ticks(f[1].in(o), i);
      const auto qty = detail::parse_decimal_rounded(f[2].in(o), i.qty_exp);
      if (detail::invalid(price) || detail::invalid(qty)) return false;
      // When the buyer was the maker, the seller took the trade, hence side 2. Times arrive in
      // milliseconds.
      e = trade_row(i, venue_, *id, price.value, qty.value, sat_mul(*time, 1'000'000), f[4].boolean ? 2 : 1);
      return true;
    });
    if (!ok) return std::unexpected(FeedError::protocol("Binance.US historicalTrades: malformed row"));
    return {};
  }

  std::expected<void, FeedError> candles(const core::Instrument& i, uint32_t interval_s, int64_t start_ns,
                                         int64_t end_ns, std::vector<HistoryCandle>& out) override {
    // An unknown interval is refused before any weight is spent; the position found also selects
    // the text for the request.
    const auto* it = std::find(std::begin(kBinanceIntervals), std::end(kBinanceIntervals), interval_s);
    if (it == std::end(kBinanceIntervals))
      return std::unexpected(FeedError::config("Binance.US: no interval for " + std::to_string(interval_s) + "s"));
    const char* text = kBinanceIntervalText[it - std::begin(kBinanceIntervals)];
    auto floor_ms = [](int64_t ns) { return ns >= 0 ? ns / 1'000'000 : -((-(ns + 1)) / 1'000'000) - 1; };
    auto r = get("/api/v3/klines?symbol=" + symbol_of(i) + "&interval=" + text +
                     "&startTime=" + std::to_string(floor_ms(start_ns)) +
                     "&endTime=" + std::to_string(floor_ms(end_ns)) + "&limit=1000",
                 2);
    if (!r) return std::unexpected(r.error());
    const std::string_view body = r->body_text();
    const bool ok = read_candle_page<12>(body, out, [&](const JsonScanField* c, HistoryCandle& k) {
      // Checks just the cells used below: open time, the four prices, volume, trade count and
      // taker buy volume. The content of the other four does not matter.
      for (int e : {0, 1, 2, 3, 4, 5, 8, 9})
        if (!detail::is_string_or_number(c[e])) return false;
      const auto open_ms = i64_field(c[0], body);
      const auto count = i64_field(c[8], body);
      if (!open_ms || !count) return false;
      venue_api::DecimalValue px[4];
      for (int e = 0; e < 4; ++e) {
        px[e] = detail::price_ticks(c[1 + e].in(body), i);
        if (detail::invalid(px[e])) return false;
      }
      const auto vol = detail::parse_decimal_rounded(c[5].in(body), i.qty_exp);
      const auto taker = detail::parse_decimal_rounded(c[9].in(body), i.qty_exp);
      if (detail::invalid(vol) || detail::invalid(taker)) return false;
      k.open_time_ns = sat_mul(*open_ms, 1'000'000);
      k.open = px[0].value;
      k.high = px[1].value;
      k.low = px[2].value;
      k.close = px[3].value;
      k.volume = vol.value;
      k.taker_buy_volume = taker.value;
      // A count that does not fit 32 bits leaves the optional empty instead of storing a cut
      // number; the candle itself is kept.
      if (*count >= 0 && *count <= int64_t{UINT32_MAX}) k.trade_count = static_cast<uint32_t>(*count);
      return true;
    });
    if (!ok) return std::unexpected(FeedError::protocol("Binance.US klines: malformed row"));
    return {};
  }

  std::expected<int64_t, FeedError> clock_offset() override {
    const int64_t t0 = core::anchored_now_ns();
    auto r = get("/api/v3/time", 1);
    // Taken before the answer is examined, so that parsing does not count as travel time.
    const int64_t t1 = core::anchored_now_ns();
    if (!r) return std::unexpected(r.error());
    const std::string_view body = r->body_text();
    const auto ms = detail::u64_field(net::json_scan_get(body, "serverTime"), body);
    if (!ms) return std::unexpected(FeedError::protocol("Binance.US time: no serverTime"));
    const int64_t s = *ms > uint64_t{INT64_MAX} / 1'000'000 ? INT64_MAX : static_cast<int64_t>(*ms) * 1'000'000;
    // Assumes the exchange read its clock halfway through the call. With t0 = 1000, t1 = 1200 and
    // s = 1040 the midpoint is 1100 and the local clock is 60 ahead.
    return t0 + (t1 - t0) / 2 - s;
  }

 private:
  // Binance.US shares one budget with its live feed: the limit the exchange
  // information gave, and the used weight any request of the host reported.
  uint64_t limit_now() const {
    return venue_ == static_cast<uint8_t>(core::VenueCode::BinanceUs)
               ? binanceus_weight_limit.load(std::memory_order_relaxed)
               : budget_->limit_per_minute;
  }
  // The caller holds the budget's mutex. Takes the larger of the two figures, because either the
  // record or the live feed may have seen the more recent answer.
  uint64_t used_now(int64_t minute) const {
    uint64_t u = budget_->used_minute == minute ? budget_->used : 0;
    if (venue_ == static_cast<uint8_t>(core::VenueCode::BinanceUs)) {
      // One atomic word carries the minute in its upper 32 bits and the weight in its lower 32, so
      // the two always belong together without a lock. A word from another minute is ignored.
      const uint64_t word = binanceus_used_weight.load(std::memory_order_relaxed);
      if ((word >> 32) == (static_cast<uint64_t>(minute) & 0xFFFFFFFFu)) u = std::max<uint64_t>(u, word & 0xFFFFFFFFu);
    }
    return u;
  }

  // Books the weight under the lock, sends without it, then takes the lock again to replace the
  // booking with the figure the exchange reports. Over budget it refuses at once instead of
  // waiting, so the caller decides when to try again.
  std::expected<net::HttpResponse, FeedError> get(const std::string& path, uint64_t weight) {
    WeightBudget& b = *budget_;
    {
      std::lock_guard lock(b.mu);
      if (auto refused = backfill_pause_check(b.pause, "Binance.US")) return std::unexpected(*refused);
      const uint64_t u = used_now(wall_minute());
      if (u + b.in_flight + weight + b.reserve > limit_now() * b.share_pct / 100)
        return std::unexpected(FeedError::config("Binance.US: back-fill paused, weight budget would exceed its " +
                                                 std::to_string(b.share_pct) + "% share (used " + std::to_string(u) +
                                                 ")"));
      b.in_flight += weight;
    }
    auto resp = net::http_get(client_, path, kCallTimeout);
    // Must run with the lock held, on the failure path as well as on success; a booking left
    // behind would shrink the budget for the rest of the process.
    auto give_back = [&] { b.in_flight = b.in_flight >= weight ? b.in_flight - weight : 0; };
    if (!resp) {
      std::lock_guard lock(b.mu);
      give_back();
      return std::unexpected(FeedError::network(resp.error()));
    }
    const auto retry = retry_after_ms(*resp);
    {
      std::lock_guard lock(b.mu);
      // Booking and reported weight change under one lock, so no other request sees the weight
      // missing from both.
      give_back();
      {
        if (auto v = detail::header_u64(*resp, "x-mbx-used-weight-1m")) {
          const int64_t minute = wall_minute();
          if (b.used_minute == minute) {
            // Answers can arrive out of order within a minute: after 120 a late 95 must not lower
            // the figure.
            b.used = std::max(b.used, *v);
          } else {
            b.used = *v;
            b.used_minute = minute;
          }
          // The shared word holds 32 bits of weight; a larger figure is not cut
          // down to a small one, the helper's word is left as it was.
          if (venue_ == static_cast<uint8_t>(core::VenueCode::BinanceUs) && *v <= 0xFFFFFFFFu)
            binanceus_used_weight.store(((static_cast<uint64_t>(minute) & 0xFFFFFFFFu) << 32) | (*v & 0xFFFFFFFFu),
                                        std::memory_order_relaxed);
        }
      }
      // Runs before the status is turned into a result, so other sources of this address are held
      // back as soon as the lock is free.
      set_deadlines(b.pause, resp->status, retry);
    }
    report(key_, resp->status, retry);
    if (resp->status >= 200 && resp->status <= 299) return std::move(*resp);
    if (resp->status == 418 || resp->status == 429)
      return std::unexpected(
          FeedError::config("Binance.US: HTTP " + std::to_string(resp->status) + " (back-fill paused)"));
    return std::unexpected(FeedError::config("Binance.US: HTTP " + std::to_string(resp->status) + ": " +
                                             net::lossy_utf8(resp->body_text())));
  }

  net::HttpClient client_;
  std::string key_;
  std::shared_ptr<WeightBudget> budget_;
  uint8_t venue_;
};

// ---------------------------------------------------------------- Coinbase

struct RequestBucket {
  std::mutex mu;
  BackfillPause pause;
  double capacity = 12.0;
  double rate = 8.0;
  double tokens = 12.0;
  Clock::time_point last_refill = Clock::now();

  void refill(Clock::time_point now) {
    // If no time has passed since the last refill there is nothing to add, and last_refill must
    // not move back, or the same time would be credited twice.
    if (now <= last_refill) return;
    const double elapsed = std::chrono::duration<double>(now - last_refill).count();
    // From 0.5 tokens, 250 ms add 2 and give 2.5. Idle time beyond a full bucket is lost.
    tokens = std::min(tokens + elapsed * rate, capacity);
    last_refill = now;
  }
};

// Refills and returns how long until one token is there.
std::chrono::nanoseconds token_bucket_wait(RequestBucket& b) {
  b.refill(Clock::now());
  if (b.tokens >= 1) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(static_cast<int64_t>((1 - b.tokens) / b.rate * 1e9));
}

constexpr uint32_t kCoinbaseIntervals[] = {60, 300, 900, 3600, 21600, 86400};

class CoinbaseHistory final : public HistorySource {
 public:
  explicit CoinbaseHistory(std::string base)
      : client_(base), key_(feed_source_key("coinbase", base, base)), bucket_(shared_record<RequestBucket>(base)) {}

  uint8_t venue_code() const override { return static_cast<uint8_t>(core::VenueCode::Coinbase); }
  std::span<const uint32_t> candle_intervals() const override { return kCoinbaseIntervals; }

  std::expected<uint64_t, FeedError> latest_trade_id(std::string_view symbol) override {
    auto r = get("/products/" + url_encode_component(symbol) + "/trades?limit=1");
    if (!r) return std::unexpected(r.error());
    uint64_t id = 0;
    const IdRead read = read_single_id(r->body_text(), "trade_id", id);
    return id_result(read, id, FeedError::not_ready(), "Coinbase trades: malformed JSON");
  }

  // Finds the id by bisection over 1 to the latest id, as each probe reads the time of one trade.
  // With latest 10 and the answer 7, it probes 5, 8, 7 and 6 and ends with lo = hi = 7. At most 30
  // probes are made, each costing a token.
  std::expected<uint64_t, FeedError> trade_id_at(std::string_view symbol, int64_t time_ns) override {
    auto latest = latest_trade_id(symbol);
    if (!latest) return latest;
    if (*latest <= 1) return *latest;
    uint64_t lo = 1, hi = *latest;
    for (int probe = 0; probe < 30 && lo < hi; ++probe) {
      const uint64_t mid = lo + (hi - lo) / 2;
      // "after" asks for ids below the given one, so mid + 1 with a limit of 1 brings trade mid,
      // or the nearest one below it if mid does not exist.
      auto r =
          get("/products/" + url_encode_component(symbol) + "/trades?after=" + std::to_string(mid + 1) + "&limit=1");
      if (!r) return std::unexpected(r.error());
      const std::string_view body = r->body_text();
      auto open = net::json_scan_top_array(body);
      if (!open) return std::unexpected(FeedError::protocol("Coinbase trades: malformed JSON"));
      net::JsonArrayCursor cur(body, *open);
      auto el = cur.next();
      if (!el) return std::unexpected(FeedError::protocol("Coinbase trades: malformed JSON"));
      // An empty answer or an unreadable time counts as earlier than the wanted time, which moves
      // the search upwards.
      bool at_or_after = false;
      if (el->kind == JsonScanKind::Object) {
        const std::string_view o = el->in(body);
        const JsonScanField t = net::json_scan_get(o, "time");
        if (t.kind == JsonScanKind::String)
          if (auto ns = core::parse_rfc3339_ns(t.in(o))) at_or_after = *ns >= time_ns;
      }
      if (at_or_after)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }

  std::expected<void, FeedError> trades_page(const core::Instrument& i, uint64_t from, uint64_t to,
                                             std::vector<MarketEvent>& out) override {
    if (from >= to) return {};
    const uint64_t n = std::min<uint64_t>(to - from, 1000);
    // The page counts down from to, the opposite of the Binance request: for 1 to 5001 it asks for
    // the 1000 trades just below 5001.
    auto r = get("/products/" + symbol_of(i) + "/trades?after=" + std::to_string(to) + "&limit=" + std::to_string(n));
    if (!r) return std::unexpected(r.error());
    const bool ok = read_trade_page(r->body_text(), out, from, to, [&](std::string_view o, MarketEvent& e) {
      static constexpr std::string_view keys[] = {"trade_id", "price", "size", "time", "side"};
      detail::PickedField f[5];
      detail::json_pick_fields(o, keys, f);
      const auto id = detail::u64_field(f[0], o);
      if (!id || !detail::is_string_or_number(f[1]) || !detail::is_string_or_number(f[2]) ||
          f[3].kind != JsonScanKind::String || f[4].kind != JsonScanKind::String)
        return false;
      const auto time = core::parse_rfc3339_ns(f[3].in(o));
      const std::string_view side = f[4].in(o);
      // A side other than these two words is refused, since the conversion below would take it for
      // a buy.
      if (!time || (side != "sell" && side != "buy")) return false;
      const auto price = detail::price_ticks(f[1].in(o), i);
      const auto qty = detail::parse_decimal_rounded(f[2].in(o), i.qty_exp);
      if (detail::invalid(price) || detail::invalid(qty)) return false;
      // The exchange names the maker's side, so "sell" means that the buyer took the trade: 1, as
      // for Binance when isBuyerMaker is false.
      e = trade_row(i, venue_code(), *id, price.value, qty.value, *time, side == "sell" ? 1 : 2);
      return true;
    });
    if (!ok) return std::unexpected(FeedError::protocol("Coinbase trades: malformed row"));
    return {};
  }

  std::expected<void, FeedError> candles(const core::Instrument& i, uint32_t interval_s, int64_t start_ns,
                                         int64_t end_ns, std::vector<HistoryCandle>& out) override {
    auto r = get("/products/" + symbol_of(i) + "/candles?granularity=" + std::to_string(interval_s) +
                 "&start=" + url_encode_component(core::format_timestamp_ns_utc(start_ns)) +
                 "&end=" + url_encode_component(core::format_timestamp_ns_utc(end_ns)));
    if (!r) return std::unexpected(r.error());
    const std::string_view body = r->body_text();
    const bool ok = read_candle_page<6>(body, out, [&](const JsonScanField* c, HistoryCandle& k) {
      for (int e = 0; e < 6; ++e)
        if (!detail::is_string_or_number(c[e])) return false;
      const auto open_s = i64_field(c[0], body);
      if (!open_s) return false;
      venue_api::DecimalValue px[4];
      for (int e = 0; e < 4; ++e) {
        px[e] = detail::price_ticks(c[1 + e].in(body), i);
        if (detail::invalid(px[e])) return false;
      }
      const auto vol = detail::parse_decimal_rounded(c[5].in(body), i.qty_exp);
      if (detail::invalid(vol)) return false;
      k.open_time_ns = sat_mul(*open_s, 1'000'000'000);
      // The cells come as low, high, open, close, not in the order Binance uses. Trade count and
      // taker volume are not part of the row and stay empty.
      k.low = px[0].value;
      k.high = px[1].value;
      k.open = px[2].value;
      k.close = px[3].value;
      k.volume = vol.value;
      return true;
    });
    if (!ok) return std::unexpected(FeedError::protocol("Coinbase candles: malformed row"));
    return {};
  }

  std::expected<int64_t, FeedError> clock_offset() override {
    const int64_t t0 = core::anchored_now_ns();
    auto r = get("/time");
    const int64_t t1 = core::anchored_now_ns();
    if (!r) return std::unexpected(r.error());
    const std::string_view body = r->body_text();
    const JsonScanField iso = net::json_scan_get(body, "iso");
    if (iso.kind != JsonScanKind::String) return std::unexpected(FeedError::protocol("Coinbase time: no iso"));
    const auto s = core::parse_rfc3339_ns(iso.in(body));
    if (!s) return std::unexpected(FeedError::protocol("Coinbase time: bad iso timestamp"));
    return t0 + (t1 - t0) / 2 - *s;
  }

 private:
  // Checks the pause, takes one token, sends, then records the status. A token is not returned
  // when the request fails.
  std::expected<net::HttpResponse, FeedError> get(const std::string& path) {
    RequestBucket& b = *bucket_;
    {
      std::lock_guard lock(b.mu);
      if (auto refused = backfill_pause_check(b.pause, "Coinbase")) return std::unexpected(*refused);
    }
    // Limits the wait for a token; the request that follows has its own timeout of the same
    // length.
    const auto deadline = Clock::now() + kCallTimeout;
    for (;;) {
      std::chrono::nanoseconds wait{0};
      {
        std::lock_guard lock(b.mu);
        b.refill(Clock::now());
        if (b.tokens >= 1) {
          b.tokens -= 1;
          break;
        }
        wait = token_bucket_wait(b);
      }
      // Gives up right away when the token cannot arrive in time, rather than sleeping first and
      // failing later.
      if (Clock::now() + wait > deadline)
        return std::unexpected(FeedError::config("Coinbase: token bucket wait would exceed the call timeout"));
      // Sleeps without the lock and in steps of at most 50 ms. Another thread may take the token
      // first, so the loop looks again instead of relying on the computed wait.
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(50)));
    }
    auto resp = net::http_get(client_, path, kCallTimeout);
    if (!resp) return std::unexpected(FeedError::network(resp.error()));
    const auto retry = retry_after_ms(*resp);
    {
      std::lock_guard lock(b.mu);
      set_deadlines(b.pause, resp->status, retry);
    }
    report(key_, resp->status, retry);
    if (resp->status == 429) return std::unexpected(FeedError::config("Coinbase: HTTP 429 (back-fill paused)"));
    if (resp->status >= 200 && resp->status <= 299) return std::move(*resp);
    return std::unexpected(FeedError::config("Coinbase: HTTP " + std::to_string(resp->status) + ": " +
                                             net::lossy_utf8(resp->body_text())));
  }

  net::HttpClient client_;
  std::string key_;
  std::shared_ptr<RequestBucket> bucket_;
};

}  // namespace

// Uses the largest unit that fits at least once. Negative waits count as 0 and print "0ns".
std::string format_wait(int64_t ns) {
  if (ns < 0) ns = 0;
  struct Unit {
    int64_t div;
    int digits;
    const char* name;
  };
  static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
  for (const Unit& u : units) {
    if (ns < u.div) continue;
    std::string out = std::to_string(ns / u.div);
    std::string frac = std::to_string(ns % u.div);
    // The zeros in front of the remainder must be restored: 1'050'000'000 ns leaves "50000000",
    // padded to "050000000", which gives "1.05s" and not "1.5s".
    frac.insert(0, static_cast<size_t>(u.digits) - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (!frac.empty()) out += "." + frac;
    return out + u.name;
  }
  return std::to_string(ns) + "ns";
}

std::unique_ptr<HistorySource> binanceus_history_new(std::string base) {
  // The live feed's key for the same host, so both see one pause state.
  std::string key = feed_source_key("binanceus", base, kBinanceUsDefaultRest);
  // The key is built in a statement of its own because base is moved away in this call.
  return std::make_unique<BinanceHistory>(std::move(base), static_cast<uint8_t>(core::VenueCode::BinanceUs),
                                          std::move(key));
}

// Uses the same class as Binance.US, but under its own venue code, so it neither reads nor changes
// the live feed's weight figures.
std::unique_ptr<HistorySource> binance_public_history_new(std::string base) {
  std::string key = feed_source_key("binance", base, "");
  return std::make_unique<BinanceHistory>(std::move(base), static_cast<uint8_t>(core::VenueCode::Binance),
                                          std::move(key));
}

std::unique_ptr<HistorySource> coinbase_history_new(std::string base) {
  return std::make_unique<CoinbaseHistory>(std::move(base));
}

}  // namespace qx::feed
