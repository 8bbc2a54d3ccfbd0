/*
 * Serves depth snapshot and open interest requests from a channel, keeping the venue's request
 * weight in check. The worker handles one request at a time: the GET helper first waits out any
 * pause or crowded weight window, then sends and records what was spent, and the body is parsed
 * into a result. The weight tallies and pause live in the worker's own client copy and carry over
 * from one request to the next. HTTP and parse failures are sent back as results and do not end
 * the loop.
 */
#include "venue_binance/rest.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "feed/feed.hpp"
#include "net/http.hpp"
#include "venue_api/account_client.hpp"
#include "venue_binance/detail/decode_impl.hpp"
#include "venue_binance/detail/text.hpp"

namespace qx::venue_binance {
namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t default_wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t wall_ms(const BinanceRestClient& c) {
  return c.wall_ms ? c.wall_ms() : default_wall_ms();
}

// Numbers the windows since the clock's zero: with a length of 60000, 125000 ms falls in window 2.
// A length of 0 counts as 1 to avoid dividing by zero.
int64_t window_of(const BinanceRestClient& c, int64_t ms) {
  const int64_t len = c.window_ms == 0 ? 1 : static_cast<int64_t>(c.window_ms);
  return ms / len;
}

// Without a cancel flag the client can't be cancelled.
bool cancelled(const BinanceRestClient& c) {
  return c.cancel && c.cancel->load(std::memory_order_acquire);
}

// Sleeps in steps of at most 20 ms so that a session that goes away ends the wait at once.
void sleep_cancellable(const BinanceRestClient& c, SteadyClock::time_point until) {
  while (!cancelled(c)) {
    const auto now = SteadyClock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(until - now, std::chrono::milliseconds(20)));
  }
}

// now + ms, or the last representable instant when the sum does not fit the clock.
SteadyClock::time_point pause_deadline(SteadyClock::time_point now, uint64_t ms) {
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::time_point::max() - now);
  // Compared as unsigned before the cast below, so a delay of UINT64_MAX gives the latest instant
  // and does not turn negative.
  if (ms >= static_cast<uint64_t>(room.count())) return SteadyClock::time_point::max();
  return now + std::chrono::milliseconds(static_cast<int64_t>(ms));
}

// The format may use at most two conversions, both %llu; text beyond 95 characters is cut.
std::string fmt(const char* f, uint64_t a, uint64_t b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, f, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  return buf;
}

std::string depth_failure(std::string_view what) {
  return feed::format_feed_error(feed::FeedError::protocol("Binance depth snapshot: " + std::string(what)));
}

}  // namespace

// The weight one depth request is charged for its limit, each bound inclusive: spot 1000 costs 50
// and 1001 costs 250.
uint32_t binance_depth_weight(bool futures, uint32_t limit) {
  if (!futures) {
    if (limit <= 100) return 5;
    if (limit <= 500) return 25;
    if (limit <= 1000) return 50;
    return 250;
  }
  if (limit <= 50) return 2;
  if (limit <= 100) return 5;
  if (limit <= 500) return 10;
  return 20;
}

// Returns the body for status 200 alone; any other outcome is a failure with a suggested delay in
// milliseconds. It changes the client's tallies and pause without a lock, so a client must not be
// shared between threads.
std::expected<std::string, RestFailure> binance_rest_get(BinanceRestClient& c, std::string_view path, uint32_t weight) {
  // The exchange clears the pause as it is read, so it is waited out once.
  if (auto until = std::exchange(c.pause_until, std::nullopt); until && *until > SteadyClock::now())
    sleep_cancellable(c, *until);
  if (c.weight_limit != 0) {
    const int64_t now_ms = wall_ms(c);
    const int64_t w = window_of(c, now_ms);
    // Takes the larger of the venue's figure and the local tally, each counted only if it belongs
    // to the current window.
    uint64_t used = c.server_window == w ? c.server_used : 0;
    if (c.local_window == w) used = std::max<uint64_t>(used, c.local_used);
    // Holds back at half the limit. With limit 6000 and weight 250, a used weight of 2750 still
    // goes out, while 2751 waits. The test for 0 lets the first request of a window through even
    // when it alone exceeds half; otherwise it would wait each time.
    if (used != 0 && used + weight > c.weight_limit / 2) {
      const int64_t len = c.window_ms == 0 ? 1 : static_cast<int64_t>(c.window_ms);
      // Wakes a little after the next window opens: for length 60000 and window 2, at 180000 +
      // 1000 + 1 = 181001 ms.
      const int64_t wake_ms = (w + 1) * len + len / 60 + 1;
      sleep_cancellable(c, SteadyClock::now() + std::chrono::milliseconds(std::max<int64_t>(0, wake_ms - now_ms)));
    }
  }
  std::string url = c.base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url.append(path);
  auto r = net::http_request("GET", url, {}, nullptr, std::chrono::seconds(15));
  if (!r) {
    stat_add(c.stats->rest_failures);
    return std::unexpected(RestFailure{1000, 0, net::net_error_display(r.error())});
  }
  // Computed again because the wait or the request may have crossed into a new window; the weight
  // is charged to the window in which the reply arrived.
  const int64_t w = window_of(c, wall_ms(c));
  if (c.local_window == w) {
    const uint64_t sum = uint64_t{c.local_used} + weight;
    c.local_used = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
  } else {
    c.local_window = w;
    c.local_used = weight;
  }
  if (auto h = net::header(*r, "x-mbx-used-weight-1m")) {
    // The 32-bit bound makes the cast below exact. A missing or unreadable header leaves the last
    // server figure in place.
    if (auto v = detail::header_number(*h, UINT32_MAX)) {
      c.server_window = w;
      c.server_used = static_cast<uint32_t>(*v);
      c.stats->used_weight.store(*v, std::memory_order_relaxed);
    }
  }
  if (r->status == 200) return std::string(r->body_text());
  stat_add(c.stats->rest_failures);
  if (r->status == 418 || r->status == 429) {
    // These defaults apply when Retry-After is missing or not a plain number. A value of 30
    // seconds replaces them with 30000 ms, and one too large to multiply becomes UINT64_MAX.
    uint64_t delay = r->status == 418 ? 120000 : 60000;
    if (auto h = net::header(*r, "retry-after")) {
      if (auto secs = detail::header_number(*h, UINT64_MAX)) {
        if (__builtin_mul_overflow(*secs, uint64_t{1000}, &delay)) delay = UINT64_MAX;
      }
    }
    // The venue's own wait is kept whole: asking again during a ban lengthens it. A stopping
    // session still ends the pause at once.
    c.pause_until = pause_deadline(SteadyClock::now(), delay);
    return std::unexpected(RestFailure{delay, r->status, fmt("HTTP %llu (retry after %llu ms)", r->status, delay)});
  }
  // Unlike 418 and 429, this sets no pause in the client; the delay is just handed to the caller.
  return std::unexpected(
      RestFailure{5000, r->status, "HTTP " + std::to_string(r->status) + ": " + venue_api::utf8_lossy(r->body_text())});
}

// Builds a snapshot with bids from high to low and asks from low to high, in the instrument's grid
// units. One invalid price or size rejects the whole body. The caller fills in generation and
// index.
std::expected<DepthSnapshotResult, std::string> binance_read_depth_body(std::string_view body,
                                                                        const core::Instrument& ins) {
  static constexpr std::string_view kKeys[] = {"lastUpdateId", "bids", "asks"};
  detail::ScanSource src;
  detail::Field f[3];
  src.get(src.root(body), kKeys, 3, f);
  DepthSnapshotResult out;
  if (!detail::read_id(f[0], out.last_update_id)) return std::unexpected(depth_failure("no lastUpdateId"));
  for (int side = 0; side < 2; ++side) {
    const detail::Field& arr = f[1 + side];
    if (arr.kind != net::JsonScanKind::Array) return std::unexpected(depth_failure("no bids/asks"));
    std::vector<SnapshotLevel>& list = side == 0 ? out.bids : out.asks;
    // Just a capacity guess: 2400 bytes of text reserve room for 100 levels.
    list.reserve(arr.text.size() / 24);
    const bool ok = src.levels(arr, [&](const detail::Field& p, const detail::Field& q) {
      const auto price = venue_api::parse_decimal_to_grid(p.text, ins.price_exp, ins.tick_units);
      const auto size = venue_api::parse_decimal_scaled(q.text, ins.qty_exp);
      if (price.status == venue_api::DecimalStatus::Invalid || size.status == venue_api::DecimalStatus::Invalid)
        return false;
      const bool rounded = price.status == venue_api::DecimalStatus::Rounded;
      // Both counters run before the size test, so they include levels that are then dropped for
      // having no size.
      out.prices_rounded += rounded;
      out.sizes_inexact += size.status == venue_api::DecimalStatus::Rounded;
      if (size.value > 0)
        list.push_back(SnapshotLevel{price.value, size.value, rounded ? core::kFlagPriceRounded : uint8_t{0}});
      return true;
    });
    if (!ok) return std::unexpected(depth_failure("malformed level"));
    // A list already in strict order skips the sort. Equal neighbouring prices count as unordered,
    // and the stable sort keeps them, in arrival order.
    bool ordered = true;
    for (size_t i = 1; i < list.size() && ordered; ++i)
      ordered = side == 0 ? list[i].price < list[i - 1].price : list[i].price > list[i - 1].price;
    if (!ordered) {
      if (side == 0)
        std::stable_sort(list.begin(), list.end(),
                         [](const SnapshotLevel& a, const SnapshotLevel& b) { return a.price > b.price; });
      else
        std::stable_sort(list.begin(), list.end(),
                         [](const SnapshotLevel& a, const SnapshotLevel& b) { return a.price < b.price; });
    }
  }
  return out;
}

// Sends one result for each request received and returns when recv yields nothing or send fails.
void binance_rest_worker_main(Channel<BinanceRestRequest>& requests, Channel<BinanceRestResult>& results,
                              BinanceRestClient client) {
  if (client.depth_limit == 0) client.depth_limit = 1;
  for (;;) {
    std::optional<BinanceRestRequest> req = requests.recv();
    if (!req) return;
    BinanceRestResult result;
    if (auto* d = std::get_if<DepthSnapshotRequest>(&*req)) {
      stat_add(client.stats->snapshot_requests);
      const std::string path = std::string(client.futures ? "/fapi/v1/depth" : "/api/v3/depth") +
                               "?symbol=" + feed::url_encode_component(d->symbol) +
                               "&limit=" + std::to_string(client.depth_limit);
      auto body = binance_rest_get(client, path, binance_depth_weight(client.futures, client.depth_limit));
      if (!body) {
        // A 400 for a spot limit above 1000 lowers the limit to 1000 for all later requests of
        // this worker. The failure goes back with delay 0, and this request is not repeated here.
        if (body.error().status == 400 && !client.futures && client.depth_limit > 1000) {
          client.depth_limit = 1000;
          client.stats->depth_limit.store(1000, std::memory_order_relaxed);
          result = FailedResult{0, body.error().message, d->generation, d->index};
        } else {
          result = FailedResult{body.error().retry_after_ms, body.error().message, d->generation, d->index};
        }
      } else {
        auto snap = binance_read_depth_body(*body, d->instrument);
        if (snap) {
          // Generation and index are copied from the request into each kind of result, so the
          // receiver can match them.
          snap->generation = d->generation;
          snap->index = d->index;
          result = std::move(*snap);
        } else {
          // Counted here because the GET succeeded; a failed GET has already been counted inside
          // binance_rest_get.
          stat_add(client.stats->rest_failures);
          result = FailedResult{1000, snap.error(), d->generation, d->index};
        }
      }
    } else {
      auto& o = std::get<OpenInterestRequest>(*req);
      // Open interest failures stay in this type, as a message without a reading, and carry no
      // retry delay.
      OpenInterestResult oi;
      oi.generation = o.generation;
      oi.index = o.index;
      auto body = binance_rest_get(client, "/fapi/v1/openInterest?symbol=" + feed::url_encode_component(o.symbol), 1);
      if (!body) {
        oi.message = body.error().message;
      } else {
        static constexpr std::string_view kKeys[] = {"openInterest", "time"};
        detail::ScanSource src;
        detail::Field f[2];
        src.get(src.root(*body), kKeys, 2, f);
        BinanceOpenInterest reading;
        if (detail::read_rate(f[0], reading.value)) {
          // An unreadable time becomes 0 and the value is kept, whereas an unreadable value fails
          // the reading.
          if (!detail::read_time(f[1], reading.time_ms)) reading.time_ms = 0;
          oi.reading = reading;
        } else {
          stat_add(client.stats->rest_failures);
          oi.message = "open interest: malformed body";
        }
      }
      result = std::move(oi);
    }
    if (!results.send(std::move(result))) return;
  }
}

}  // namespace qx::venue_binance
