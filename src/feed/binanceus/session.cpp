// The Binance.US feed session, its exchange-information request and the REST
// helper thread that fetches depth snapshots under the host's weight budget.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "core/json.hpp"
#include "core/time.hpp"
#include "feed/binanceus/binanceus.hpp"
#include "feed/coinbase/coinbase.hpp"
#include "feed/detail/fields.hpp"
#include "feed/limiter.hpp"
#include "feed/router.hpp"
#include "net/http.hpp"
#include "net/ws.hpp"
#include "platform/thread.hpp"

namespace qx::feed {

// Minute and weight share one word so that a single relaxed load can never pair a weight with
// another minute's number. A reader compares the minute half first and ignores a weight from an
// earlier minute.
std::atomic<uint64_t> binanceus_used_weight{0};
std::atomic<uint32_t> binanceus_weight_limit{1200};

namespace {

using net::JsonScanField;
using net::JsonScanKind;

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerMinute = 60'000'000'000;

// Drops every trailing slash, because the callers append a path that starts with one.
std::string trim_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// The cast to unsigned char matters: std::toupper is undefined for a negative char, which a byte
// above 127 can be.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

using detail::header_u64;
using detail::header_u64_saturating;

// Replaces the stored word rather than adding to it, so the latest answer wins. At 120 s since
// 1970 with weight 50 the word is (2 << 32) | 50; the mask keeps a large weight from spilling into
// the minute half.
void store_used_weight(int64_t now_ns, uint64_t weight) {
  const uint64_t minute = static_cast<uint64_t>(now_ns / kNsPerMinute) & 0xFFFFFFFFu;
  binanceus_used_weight.store((minute << 32) | (weight & 0xFFFFFFFFu), std::memory_order_relaxed);
}

// Returns -1 when there is no pause. A pause with 0.4 ms left rounds down to 0 and still counts,
// so callers test for >= 0, not > 0.
int64_t pause_ms(const std::string& key) {
  const auto p = limiter_pause_remaining(key);
  if (!p) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*p).count();
}

// prepare(), serve() and run() all build their limiter key here, so they look up the same pause
// for the same REST base.
std::string source_key(std::string_view rest_base) {
  return feed_source_key("binanceus", rest_base, kBinanceUsDefaultRest);
}

// The text of a member of one of a symbol's filters ("PRICE_FILTER", "tickSize").
std::optional<std::string> filter_text(std::string_view obj, std::string_view filter, std::string_view member) {
  // The first filter of the wanted type decides: if its member is not a string the answer is none,
  // and later filters are not tried.
  const JsonScanField filters = net::json_scan_get(obj, "filters");
  if (filters.kind != JsonScanKind::Array) return std::nullopt;
  net::JsonArrayCursor cur(obj, filters.start);
  for (;;) {
    auto el = cur.next();
    if (!el || el->kind == JsonScanKind::Missing) return std::nullopt;
    if (el->kind != JsonScanKind::Object) continue;
    const std::string_view f = el->in(obj);
    const JsonScanField type = net::json_scan_get(f, "filterType");
    if (type.kind != JsonScanKind::String || type.in(f) != filter) continue;
    const JsonScanField m = net::json_scan_get(f, member);
    if (m.kind != JsonScanKind::String) return std::nullopt;
    return std::string(m.in(f));
  }
}

// A JSON number with an integral value, however it is written (1, 1.0, 1e0).
std::optional<int64_t> json_integer(const JsonScanField& f, std::string_view text) {
  if (f.kind != JsonScanKind::Number) return std::nullopt;
  const auto v = core::json_parse(f.in(text));
  return v ? core::json_as_i64(*v) : std::nullopt;
}

std::optional<uint32_t> weight_limit(std::string_view body) {
  // Looks for the request-weight entry that covers exactly one minute. An entry with intervalNum 5
  // is passed over, while intervalNum 1 with limit 1200 gives 1200.
  const JsonScanField limits = net::json_scan_get(body, "rateLimits");
  if (limits.kind != JsonScanKind::Array) return std::nullopt;
  net::JsonArrayCursor cur(body, limits.start);
  for (;;) {
    auto el = cur.next();
    if (!el || el->kind == JsonScanKind::Missing) return std::nullopt;
    if (el->kind != JsonScanKind::Object) continue;
    const std::string_view o = el->in(body);
    static constexpr std::string_view keys[] = {"rateLimitType", "interval", "intervalNum", "limit"};
    detail::PickedField f[4];
    detail::json_pick_fields(o, keys, f);
    if (f[0].kind != JsonScanKind::String || f[0].in(o) != "REQUEST_WEIGHT") continue;
    if (f[1].kind != JsonScanKind::String || f[1].in(o) != "MINUTE") continue;
    // An absent or non-integral intervalNum gives an empty optional, which never equals 1, so that
    // entry is skipped too.
    if (json_integer(f[2], o) != 1) continue;
    const auto v = json_integer(f[3], o);
    // A limit that does not fit 32 bits ends the search with none instead of being cut short. Zero
    // passes, and serve() then applies no budget at all.
    if (!v || *v < 0 || *v > 0xFFFFFFFF) return std::nullopt;
    return static_cast<uint32_t>(*v);
  }
}

int64_t wall_now() {
  return core::now_unix_ns();
}

// One snapshot request of the helper thread.
SnapshotReply serve(SnapshotWorkerConfig& c, const SnapshotRequest& req) {
  // Each request gets exactly one reply, on which run() relies to count what is outstanding.
  // Generation and index are echoed so that run() can find the book and drop replies meant for an
  // earlier connection. The config is changed in place: used_weight and depth_limit carry over to
  // the next request.
  SnapshotReply reply;
  reply.generation = req.generation;
  reply.index = req.index;
  auto fail = [&](std::string text, uint64_t delay) {
    reply.outcome = SnapshotFailure{std::move(text), delay};
    return reply;
  };
  // The fallback is wall time because the minute computed from it must match the one
  // store_used_weight() writes.
  const auto clock = [&] { return c.clock ? c.clock() : wall_now(); };
  int64_t now = clock();
  const uint64_t word = binanceus_used_weight.load(std::memory_order_relaxed);
  const uint64_t minute = static_cast<uint64_t>(now / kNsPerMinute) & 0xFFFFFFFFu;
  // The shared word also holds weight spent outside this helper, such as by prepare(). It counts
  // only if stamped with the current minute, and only upwards: an own count of 300 and a shared
  // 450 give 450.
  if ((word >> 32) == minute) c.used_weight = std::max<uint32_t>(c.used_weight, static_cast<uint32_t>(word));
  // With a budget of 1200 a used weight of 600 still goes ahead and 601 waits. A budget of 0 turns
  // the wait off.
  if (c.weight_budget != 0 && c.used_weight > c.weight_budget / 2) {
    // Wait for one second into the next minute, when the exchange has renewed
    // the budget. A session that stops meanwhile does not wait for the reply.
    const int64_t wake = now - now % kNsPerMinute + kNsPerMinute + 1'000'000'000;
    // With now at 125 s the wake time is 125 - 5 + 60 + 1 = 181 s. The clock is read again after
    // each sleep, so one that ends early is followed by another for the rest.
    for (int64_t t = clock(); t < wake; t = clock()) {
      if (c.sleep)
        c.sleep(wake - t);
      else
        std::this_thread::sleep_for(std::chrono::nanoseconds(wake - t));
    }
    // The old count belongs to the minute that has ended. The time is read again so that the
    // weight of the coming answer is stored under the new minute.
    c.used_weight = 0;
    now = clock();
  }
  // A local copy, so the reductions below hold for this request only and the configured depth
  // returns with the next.
  uint32_t depth = c.depth_limit;
  if (depth > 1000) {
    const bool capped = std::any_of(c.capped_symbols.begin(), c.capped_symbols.end(),
                                    [&](const std::string& s) { return upper(s) == upper(req.symbol); });
    // With a budget of 1200 a used weight of 299 keeps the configured depth and 300 lowers it to
    // 1000.
    if (capped || (c.weight_budget != 0 && c.used_weight >= c.weight_budget / 4)) depth = 1000;
  }
  const std::string url = trim_slashes(c.base_url) + "/api/v3/depth?symbol=" + url_encode_component(req.symbol) +
                          "&limit=" + std::to_string(depth);
  const std::string key = source_key(c.base_url);
  // The extra 250 ms puts the retry after the end of the pause: 3000 ms left gives 3250. Without a
  // pause the retry comes after one second.
  auto after_failure = [&] {
    const int64_t p = pause_ms(key);
    return p >= 0 ? static_cast<uint64_t>(p) + 250 : uint64_t{1000};
  };
  // During a pause nothing is sent; the request is answered as though the host had returned 429.
  if (pause_ms(key) >= 0) return fail(net::net_error_display(net::NetError::http(429)), after_failure());
  auto resp = net::http_request("GET", url, {}, nullptr, std::chrono::seconds(15));
  if (!resp) return fail(net::net_error_display(resp.error()), after_failure());
  // Recorded for every status, before the branches below, so that after_failure() and the other
  // users of the key work from the latest answer.
  limiter_record_status(key, resp->status, find_retry_after_secs(resp->headers));
  // The exchange's own count replaces the local one, on failed statuses as well. A value beyond 32
  // bits is ignored.
  if (auto w = header_u64(*resp, "x-mbx-used-weight-1m"); w && *w <= 0xFFFFFFFFu) {
    c.used_weight = static_cast<uint32_t>(*w);
    store_used_weight(now, *w);
  }
  // This copy serves the error texts only; the snapshot parser gets the body as it was received.
  const std::string body = net::lossy_utf8(resp->body_text());
  if (resp->status == 200) {
    auto snap = binanceus_parse_snapshot(resp->body_text(), req.instrument);
    if (!snap) return fail(format_feed_error(FeedError::protocol("Binance.US depth snapshot: " + snap.error())), 1000);
    reply.outcome = std::move(*snap);
    return reply;
  }
  // Unlike the per-request reduction above, this lowers the limit for the rest of the helper's
  // life. A further 400 no longer meets the condition and ends in the 5 s failure below, so the
  // zero delay cannot repeat forever.
  if (resp->status == 400 && c.depth_limit > 1000) {
    c.depth_limit = 1000;
    return fail("HTTP 400 at limit > 1000: " + body, 0);
  }
  if (resp->status == 418 || resp->status == 429) {
    const auto secs = header_u64_saturating(*resp, "retry-after");
    // A retry-after of 30 gives 30,000 ms and a missing one 60,000. Values whose product would
    // overflow become UINT64_MAX instead of wrapping round to a short delay.
    const uint64_t ms = secs ? (*secs > UINT64_MAX / 1000 ? UINT64_MAX : *secs * 1000) : 60'000;
    return fail("HTTP " + std::to_string(resp->status) + " (retry after " + std::to_string(ms) + " ms)", ms);
  }
  return fail("HTTP " + std::to_string(resp->status) + ": " + body, 5000);
}

}  // namespace

// recv() still hands out queued requests after the channel is closed, so those are served before
// the loop ends. Closing the reply channel is how run() tells a helper that has gone from one that
// is slow.
void binanceus_snapshot_worker(SnapshotWorkerConfig config) {
  while (auto req = config.requests->recv()) config.replies->send(serve(config, *req));
  config.replies->close();
}

// For BTCUSD the streams part is "btcusd@trade/btcusd@depth@100ms"; further symbols follow after
// another slash.
std::string BinanceUsFeed::stream_url() const {
  std::string streams;
  for (const auto& s : config_.symbols) {
    const std::string l = lower(s.symbol);
    if (!streams.empty()) streams += '/';
    streams += l + "@trade/" + l + "@depth@100ms";
  }
  // The configured address may already carry a query, which is then extended with '&'.
  const char sep = config_.stream_address.find('?') == std::string::npos ? '?' : '&';
  return config_.stream_address + sep + "streams=" + streams;
}

// Resolves all configured symbols or none: the instruments are built aside and stored only once
// each has passed, in configuration order. Once they are stored, later calls return them without a
// request.
std::expected<std::vector<PreparedInstrument>, FeedError> BinanceUsFeed::prepare() {
  auto prepared = [&] {
    std::vector<PreparedInstrument> out;
    for (const auto& i : instruments_) out.push_back(PreparedInstrument{i, BookMode::Levels});
    return out;
  };
  if (config_.symbols.empty()) return std::unexpected(FeedError::config("Binance.US: no symbols configured"));
  if (!instruments_.empty()) return prepared();
  // Builds a JSON array such as ["BTCUSD","ETHUSD"], which is then encoded as a single query
  // value.
  std::string list = "[";
  for (size_t k = 0; k < config_.symbols.size(); ++k) {
    if (k) list += ',';
    list += '"' + upper(config_.symbols[k].symbol) + '"';
  }
  list += ']';
  const std::string url =
      trim_slashes(config_.rest_base) + "/api/v3/exchangeInfo?symbols=" + url_encode_component(list);
  const std::string key = source_key(config_.rest_base);
  if (pause_ms(key) >= 0) return std::unexpected(FeedError::network(net::NetError::http(429)));
  auto resp = net::http_request("GET", url, {}, nullptr, std::chrono::seconds(15));
  if (!resp) return std::unexpected(FeedError::network(resp.error()));
  limiter_record_status(key, resp->status, find_retry_after_secs(resp->headers));
  // Stored before the status check, so a refused request counts against the budget that serve()
  // reads.
  if (auto w = header_u64(*resp, "x-mbx-used-weight-1m")) store_used_weight(core::now_unix_ns(), *w);
  const std::string body = net::lossy_utf8(resp->body_text());
  if (resp->status < 200 || resp->status > 299)
    return std::unexpected(
        FeedError::config("Binance.US exchangeInfo: HTTP " + std::to_string(resp->status) + ": " + body));
  if (body != resp->body_text()) return std::unexpected(FeedError::protocol("exchangeInfo is not UTF-8"));
  // The loops below take any stop of the cursor as the end of the array, so a malformed document
  // has to be refused first.
  if (const auto bad = detail::json_document_error(body))
    return std::unexpected(FeedError::protocol("exchangeInfo: " + core::json_error_text(*bad)));
  const auto limit = weight_limit(body);
  const JsonScanField syms = net::json_scan_get(body, "symbols");
  if (syms.kind != JsonScanKind::Array) return std::unexpected(FeedError::protocol("exchangeInfo without symbols"));
  // The second member is a view into body, which must stay alive and unchanged while this list is
  // used.
  std::vector<std::pair<std::string, std::string_view>> objects;
  net::JsonArrayCursor cur(body, syms.start);
  for (;;) {
    auto el = cur.next();
    if (!el || el->kind == JsonScanKind::Missing) break;
    if (el->kind != JsonScanKind::Object) continue;
    const std::string_view o = el->in(body);
    const JsonScanField s = net::json_scan_get(o, "symbol");
    if (s.kind == JsonScanKind::String) objects.emplace_back(std::string(s.in(o)), o);
  }
  std::vector<core::Instrument> made;
  for (const auto& cs : config_.symbols) {
    const std::string sym = upper(cs.symbol);
    auto it = std::find_if(objects.begin(), objects.end(), [&](auto& o) { return o.first == sym; });
    if (it == objects.end()) return std::unexpected(FeedError::config("unknown Binance.US symbol " + sym));
    const auto tick = filter_text(it->second, "PRICE_FILTER", "tickSize");
    const auto price = tick ? parse_increment(*tick) : std::nullopt;
    if (!price) return std::unexpected(FeedError::protocol(sym + ": no usable PRICE_FILTER.tickSize"));
    const auto step = filter_text(it->second, "LOT_SIZE", "stepSize");
    const auto lot = step ? parse_increment(*step) : std::nullopt;
    if (!lot) return std::unexpected(FeedError::protocol(sym + ": no usable LOT_SIZE.stepSize"));
    const auto symbol = core::symbol_from_text(sym);
    if (!symbol) return std::unexpected(FeedError::config("symbol " + sym + " longer than 31 bytes"));
    made.push_back(detail::exchange_instrument(cs.id, core::VenueCode::BinanceUs, *symbol, *price, *lot));
  }
  instruments_ = std::move(made);
  // A missing weight limit is no error; the previous budget stays, 1200 at first. The member goes
  // to the helper in run(), the global to whoever else shares the budget.
  if (limit) {
    weight_budget_ = *limit;
    binanceus_weight_limit.store(*limit, std::memory_order_relaxed);
  }
  return prepared();
}

namespace {

// Only a close code or an HTTP status is worth reporting; any other failure gives 0.
uint64_t disconnect_value(const net::NetError& e) {
  return e.kind == net::NetErrorKind::Closed || e.kind == net::NetErrorKind::Http ? e.code : 0;
}

bool set_read_timeout(net::WsClient& ws, std::chrono::milliseconds t) {
  ws.read_timeout = t;
  return ws.conn.set_recv_timeout(t).has_value();
}

}  // namespace

// Each turn of the outer loop is one connection attempt. The inner loop takes snapshot replies,
// sends the requests that are due, then polls the socket, so the books are changed by this thread
// alone. Lost connections are retried; an error is returned only when preparing fails, the helper
// cannot start or the helper has gone.
std::expected<void, FeedError> BinanceUsFeed::run(FeedRouter& r, const StopFlag& stop) {
  r.status_flags = 0;
  r.venue = static_cast<uint8_t>(core::VenueCode::BinanceUs);
  r.words[kWordBookMode] = 1;
  if (instruments_.empty()) {
    if (auto p = prepare(); !p) {
      feed_out_post_status(r, 10, 1);
      return std::unexpected(p.error());
    }
  }
  BinanceUsBooks books = binanceus_books_new(instruments_, config_.trade_backfill);
  auto requests = std::make_shared<Channel<SnapshotRequest>>();
  auto replies = std::make_shared<Channel<SnapshotReply>>();
  SnapshotWorkerConfig wc;
  wc.requests = requests;
  wc.replies = replies;
  wc.base_url = config_.rest_base;
  wc.capped_symbols = config_.capped_symbols;
  wc.depth_limit = std::max<uint32_t>(config_.depth_limit, 1);
  wc.weight_budget = weight_budget_;
  std::thread worker;
  try {
    worker = std::thread([wc = std::move(wc)]() mutable {
      platform::set_current_thread_name("qx-feed-binanceus-rest");
      binanceus_snapshot_worker(std::move(wc));
    });
  } catch (const std::system_error& e) {
    feed_out_post_status(r, 10, 2);
    return std::unexpected(FeedError::config(std::string("cannot spawn the REST helper: ") + e.what()));
  }
  // The helper ends by itself once its request channel closes; a request it
  // is still sending must not hold up the stop, so it is not joined.
  worker.detach();
  // Closes the request channel on every way out of run(), which is what ends the detached helper.
  // A late reply does no harm, since the helper holds its own share of both channels.
  struct Finish {
    std::shared_ptr<Channel<SnapshotRequest>> requests;
    ~Finish() { requests->close(); }
  } finish{requests};

  const std::string url = stream_url();
  const std::string key = source_key(config_.rest_base);
  // The floor keeps the cap from falling below the first delay.
  const int64_t cap_ms = std::max<int64_t>(config_.max_backoff_ms, 250);
  const int64_t stale_ns = std::max<int64_t>(config_.stale_ms, 1) * kNsPerMs;
  int64_t delay_ms = 250;
  std::optional<int64_t> healthy_mark;
  bool first = true;
  uint64_t generation = 0, outstanding = 0;
  auto stopping = [&] { return stop.load(std::memory_order_relaxed) != 0; };
  // With a cap of 30,000 the waits run 250, 500, 1000 and so on to 16,000, then stay at 30,000.
  // The healthy mark is cleared because the next connection must earn its own healthy minute.
  auto next_delay = [&] {
    const int64_t d = delay_ms;
    delay_ms = std::min(cap_ms, 2 * delay_ms);
    healthy_mark.reset();
    return d;
  };
  std::optional<FeedError> fatal;
  while (!stopping()) {
    feed_out_post_status(r, 9, 0);
    net::WsConfig cfg;
    cfg.url = url;
    auto c = net::ws_connect(cfg);
    if (!c) {
      feed_out_post_status(r, 2, disconnect_value(c.error()));
      int64_t wait = next_delay();
      // A refusal of this kind waits at least a minute, even where the backoff cap is lower.
      if (c.error().kind == net::NetErrorKind::Http && (c.error().code == 429 || c.error().code == 418))
        wait = std::max<int64_t>(wait, 60'000);
      // A pause on the REST key holds back the stream too; the -1 for no pause changes nothing
      // here.
      wait = std::max<int64_t>(wait, pause_ms(key));
      if (sleep_until_stopped(wait * kNsPerMs, stop)) break;
      continue;
    }
    net::WsClient& ws = *c;
    ws.clock = config_.clock;
    // The flag is cleared only after an established connection is lost, so failed attempts before
    // the first success are not counted as reconnects.
    if (!first) {
      r.words[kWordReconnects] += 1;
      r.words[kWordBookResyncs] += books.books.size();
    }
    feed_out_post_status(r, 1, 0);
    binanceus_books_reset(books);
    feed_out_post_status(r, 3, 0);
    // Requests of the previous connection may still be unanswered; the new number marks their
    // replies as outdated.
    ++generation;
    int64_t last_traffic = config_.clock();
    bool stale = false, short_timeout = false, stopped = false;
    for (;;) {
      if (stopping()) {
        (void)net::ws_close(ws);
        stopped = true;
        break;
      }
      // While a reply is awaited the socket read may block for 10 ms only, so that a snapshot is
      // applied soon after it arrives; afterwards it goes back to 100 ms.
      if ((outstanding > 0) != short_timeout) {
        short_timeout = outstanding > 0;
        if (!set_read_timeout(ws, std::chrono::milliseconds(short_timeout ? 10 : 100))) {
          feed_out_post_status(r, 2, 0);
          break;
        }
      }
      bool applied = false;
      while (outstanding > 0) {
        auto reply = replies->try_recv();
        if (!reply) {
          if (replies->closed()) {
            // The helper has gone: the books waiting for it would stay
            // "Loading" forever, so the feed fails and says why.
            outstanding = 0;
            feed_out_post_status(r, 10, 2);
            fatal = FeedError::config("Binance.US: the depth snapshot helper stopped; books cannot load");
          }
          break;
        }
        // Counted down before the generation check, since an outdated reply also settles a
        // request. Skipping it would leave the count above zero and the short timeout on.
        --outstanding;
        if (reply->generation != generation || reply->index >= books.books.size()) continue;
        books.books[reply->index].snapshot_in_flight = false;
        const int64_t now = config_.clock();
        if (auto* snap = std::get_if<DepthSnapshot>(&reply->outcome)) {
          apply_depth_snapshot(books, reply->index, *snap, now, r);
          applied = true;
        } else {
          schedule_snapshot_retry(books.books[reply->index], std::get<SnapshotFailure>(reply->outcome).retry_after_ms,
                                  now);
        }
      }
      if (fatal) break;
      if (applied) feed_out_wake_and_publish(r);
      const int64_t before = config_.clock();
      for (size_t k = 0; k < books.books.size(); ++k) {
        BinanceUsBookSync& b = books.books[k];
        if (!b.snapshot_needed || b.snapshot_in_flight || b.next_snapshot_at_ns > before) continue;
        // Both flags change before the request is sent, so a book has at most one request under
        // way per connection. The position k comes back as the reply's index.
        b.snapshot_needed = false;
        b.snapshot_in_flight = true;
        requests->send(SnapshotRequest{std::string(b.instrument.symbol.view()), b.instrument, generation, k});
        ++outstanding;
      }
      auto polled = net::ws_poll(ws, [&](net::WsKind kind, std::span<const uint8_t> bytes, int64_t t) {
        feed_count_message(r, bytes.size(), t);
        if (kind == net::WsKind::Text)
          binanceus_decode_message(books, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                   t, r);
      });
      const int64_t now = config_.clock();
      // Runs even when the poll failed, so that events decoded before the failure are published
      // ahead of the disconnect status.
      feed_out_wake_and_publish(r);
      if (!polled) {
        feed_out_post_status(r, 2, disconnect_value(polled.error()));
        break;
      }
      if (ws.closed) {
        feed_out_post_status(r, 2, ws.close_code);
        break;
      }
      if (*polled > 0) {
        if (stale) {
          // Every book's state, then one flush: the readers get them as one batch.
          for (const auto& b : books.books)
            detail::push_slot_status(r, b.slot, b.sync_state != 0 ? 4 : 3, now, r.status_flags, r.venue);
          feed_out_flush(r);
          r.words[kWordFeedState] = static_cast<uint64_t>(books.all_synced ? FeedState::Live : FeedState::Loading);
          feed_out_wake_and_publish(r);
          stale = false;
        }
        last_traffic = now;
      }
      // After 60 s without a break in health the backoff returns to 250 ms. A connection that
      // drops sooner keeps the doubled delay, so an unstable link is retried ever more slowly, up
      // to the cap.
      const bool healthy = books.all_synced && !stale;
      if (!healthy)
        healthy_mark.reset();
      else if (!healthy_mark)
        healthy_mark = now;
      else if (now - *healthy_mark >= 60'000'000'000)
        delay_ms = 250;
      const int64_t silence = now - last_traffic;
      // With stale_ms at 5000 the stale status is posted once, when silence passes 5 s, and the
      // connection is given up past 30 s. Traffic in between clears the flag above.
      if (!stale && silence > stale_ns) {
        feed_out_post_status(r, 5, static_cast<uint64_t>(silence / kNsPerMs));
        stale = true;
      }
      if (silence > 6 * stale_ns) {
        (void)net::ws_close(ws);
        feed_out_post_status(r, 2, 0);
        break;
      }
    }
    if (fatal) return std::unexpected(*fatal);
    if (stopped) break;
    if (sleep_until_stopped(next_delay() * kNsPerMs, stop)) break;
    first = false;
  }
  feed_out_post_status(r, 8, 0);
  return {};
}

}  // namespace qx::feed
