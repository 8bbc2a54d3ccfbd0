// The Kraken feed's run: one WebSocket v2 connection with book and trade
// subscriptions for every pair, pings, silence detection, single-pair
// resubscriptions after checksum failures and reconnects with a doubling
// back-off. Everything runs on the feed thread; the read time-out of 100 ms
// paces timers and stop checks without a second thread.
#include <algorithm>
#include <string>

#include "core/time.hpp"
#include "feed/router.hpp"
#include "net/ws.hpp"
#include "venue_kraken/adapter.hpp"
#include "venue_kraken/book.hpp"
#include "venue_kraken/decoder.hpp"
#include "venue_kraken/util.hpp"

namespace qx::venue_kraken {
namespace {

// Nanoseconds in a millisecond: the clock and timers count in ns, the configured intervals in ms.
constexpr int64_t kMs = 1'000'000;

// Gives the inside of a JSON array without its brackets, such as "BTC/USD","ETH/USD"; the request
// texts supply the brackets.
std::string quoted_list(const std::vector<KrakenPair>& pairs) {
  std::string s;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) s += ',';
    s += '"';
    s.append(pairs[i].instrument.symbol.view());
    s += '"';
  }
  return s;
}

// Serves both the full list and a single pair, so a resubscription asks for the same depth and a
// fresh snapshot.
std::string book_subscription(std::string_view list, uint32_t depth) {
  return R"({"method":"subscribe","params":{"channel":"book","symbol":[)" + std::string(list) + R"(],"depth":)" +
         std::to_string(depth) + R"(,"snapshot":true},"req_id":1})";
}

// Reconnect is the starting value for each connection, so a break that sets nothing else leads to
// the back-off and another attempt.
enum class LoopEnd { Stopped, Reconnect, Fatal };

}  // namespace

// Returns normally only after a stop. Failed preparation, a bad configuration or a refusal with an
// error text return an error; connection and send failures are retried without limit. It fills
// a.pairs when empty and resets a.resync_timers.
std::expected<void, feed::FeedError> kraken_session_run(KrakenFeedConfig& a, feed::FeedRouter& router,
                                                        const feed::StopFlag& stop) {
  router.venue = 10;
  router.status_flags = 0;
  router.words[feed::kWordBookMode] = 1;
  router.stats_changed = true;
  if (a.pairs.empty()) {
    if (auto p = kraken_prepare(a); !p) {
      feed::feed_out_post_status(router, 10, 1);
      return std::unexpected(p.error());
    }
  }
  if (auto ok = kraken_check_config(a); !ok) {
    feed::feed_out_post_status(router, 10, 1);
    return std::unexpected(ok.error());
  }

  // Lives across all connections of the run; kraken_reset_books clears the books for each new one.
  KrakenSessionState st = kraken_session_state_new(a.pairs, a.depth, a.trade_snapshot);
  const size_t n = a.pairs.size();
  const std::string all = quoted_list(a.pairs);
  const std::string book_sub = book_subscription(all, a.depth);
  const std::string trade_sub = R"({"method":"subscribe","params":{"channel":"trade","symbol":[)" + all +
                                R"(],"snapshot":)" + (a.trade_snapshot ? "true" : "false") + R"(},"req_id":2})";
  // Built once and indexed like a.pairs, st.books and a.resync_timers, so one index selects a
  // pair's book, timer and texts.
  std::vector<std::string> unsub(n), resub(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string one = "\"" + std::string(a.pairs[i].instrument.symbol.view()) + "\"";
    unsub[i] = R"({"method":"unsubscribe","params":{"channel":"book","symbol":[)" + one + R"(],"depth":)" +
               std::to_string(a.depth) + R"(},"req_id":3})";
    resub[i] = book_subscription(one, a.depth);
  }
  const std::string ping = R"({"method":"ping","req_id":0})";
  a.resync_timers.assign(n, ResyncTimer{});

  int64_t backoff_ms = 1000;
  // A configured maximum below the one-second starting delay is raised to it.
  const int64_t longest_ms = std::max<int64_t>(a.max_backoff_ms, 1000);
  // Zero is treated as 1 ms, so the silence limit is always positive.
  const int64_t silence_ns = int64_t{std::max<uint32_t>(a.silence_ms, 1)} * kMs;
  bool subscribed_once = false;
  std::string fatal;

  for (;;) {
    if (stop.load(std::memory_order_acquire) != 0) break;
    feed::feed_out_post_status(router, 9, 0);
    net::WsConfig wc;
    wc.url = a.ws_address;
    wc.connect_timeout = std::chrono::seconds(10);
    wc.read_timeout = std::chrono::milliseconds(100);
    wc.read_buffer = 1'048'576;
    wc.max_message = 16'777'216;
    auto conn = net::ws_connect(wc);
    LoopEnd end = LoopEnd::Reconnect;
    std::optional<net::NetError> send_error;
    if (conn) {
      if (auto s = net::ws_send_text(*conn, book_sub); !s) send_error = s.error();
      // The trade request is skipped if the book request failed, keeping the first error for the
      // status below.
      if (!send_error) {
        if (auto s = net::ws_send_text(*conn, trade_sub); !s) send_error = s.error();
      }
    }
    if (!conn || send_error) {
      feed::feed_out_post_status(router, 2, net::net_error_code(conn ? *send_error : conn.error()));
    } else {
      net::WsClient& ws = *conn;
      ws.clock = a.clock;
      // The first successful subscription is not a reconnect. Each later one counts one reconnect
      // and n book resyncs, because every book starts again.
      if (subscribed_once) {
        router.words[feed::kWordReconnects] += 1;
        router.words[feed::kWordBookResyncs] += n;
        router.stats_changed = true;
      }
      subscribed_once = true;
      feed::feed_out_post_status(router, 1, 0);
      // Must precede the first poll, or updates of the new connection would meet levels left from
      // the old one.
      kraken_reset_books(st);
      feed::feed_out_post_status(router, 3, 0);
      // The full subscription just sent replaces waiting single-pair requests. The attempt counts
      // and request times stay, so the resubscription delay keeps growing across connections.
      for (ResyncTimer& t : a.resync_timers) t.pending = false;
      int64_t last_msg = a.clock();
      int64_t last_send = last_msg;
      bool silent = false, prev_healthy = false;
      int64_t healthy_since = 0;
      // A new context per connection clears the stop request, the error text and the
      // resubscription mark.
      KrakenDecodeContext ctx;
      ctx.router = &router;
      ctx.state = &st;

      // Posts the failure itself, so callers only need to leave the loop.
      auto send = [&](const std::string& text) -> bool {
        if (auto s = net::ws_send_text(ws, text); !s) {
          feed::feed_out_post_status(router, 2, net::net_error_code(s.error()));
          return false;
        }
        return true;
      };

      // One pass checks for a stop, schedules and sends resubscriptions, pings, polls, then judges
      // silence. The poll's read time-out lets timers advance when no message arrives.
      for (;;) {
        if (stop.load(std::memory_order_acquire) != 0) {
          (void)net::ws_close(ws);
          end = LoopEnd::Stopped;
          break;
        }
        int64_t now = a.clock();
        for (size_t i = 0; i < n; ++i) {
          PairBook& b = st.books[i];
          if (!b.resync_requested) continue;
          b.resync_requested = false;
          ResyncTimer& t = a.resync_timers[i];
          // A further request while one is waiting is absorbed: the scheduled resubscription
          // serves both.
          if (t.pending) continue;
          int64_t delay = 0;
          // The first request, or one more than 30 s after the last, goes out at once. Closer ones
          // wait 250, 500, 1000, 2000, 4000 and then 5000 ms.
          if (t.attempts == 0 || now - t.last_request_ns > 30'000 * kMs) {
            t.attempts = 1;
          } else {
            // The cap keeps the shift and the conversion to ns within 64 bits however many
            // attempts pile up; the 5000 ms limit applies long before.
            const uint32_t shift = std::min<uint32_t>(t.attempts - 1, 16);
            delay = std::min<int64_t>((int64_t{250} << shift) * kMs, 5000 * kMs);
            t.attempts += 1;
          }
          t.due_ns = now + delay;
          t.last_request_ns = now;
          t.pending = true;
        }
        bool ok = true;
        for (size_t i = 0; i < n && ok; ++i) {
          ResyncTimer& t = a.resync_timers[i];
          if (!t.pending || t.due_ns > now) continue;
          t.pending = false;
          // Unsubscribes first, so the new subscription starts afresh; if that send fails, the
          // second is not tried and the connection is given up.
          ok = send(unsub[i]) && send(resub[i]);
          ctx.resubscription_sent = true;
          last_send = now;
        }
        if (!ok) break;
        // A ping goes out only when no ping or resubscription was sent for longer than ping_ms;
        // zero turns pings off.
        if (a.ping_ms != 0 && now - last_send > int64_t{a.ping_ms} * kMs) {
          if (!send(ping)) break;
          last_send = now;
        }
        auto got = net::ws_poll(ws, [&](net::WsKind kind, std::span<const uint8_t> bytes, int64_t recv_ns) {
          KrakenMessage m;
          m.kind = kind == net::WsKind::Text ? KrakenMessageKind::Text : KrakenMessageKind::Binary;
          // The view refers to the received buffer without copying it, so decoding happens inside
          // the callback.
          m.bytes = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          kraken_decode_message(ctx, m, recv_ns);
        });
        // Runs before the refusal and error checks, so what this pass decoded is handed on even
        // when the connection ends here.
        feed::feed_out_wake_and_publish(router);
        if (ctx.stop_request) {
          (void)net::ws_close(ws);
          // With an error text the whole run ends; without one, only this connection closes and
          // the loop reconnects.
          if (ctx.error_text) {
            feed::feed_out_post_status(router, 10, 0);
            fatal = *ctx.error_text;
            end = LoopEnd::Fatal;
          } else {
            feed::feed_out_post_status(router, 2, 0);
          }
          break;
        }
        if (!got) {
          feed::feed_out_post_status(router, 2, net::net_error_code(got.error()));
          break;
        }
        // Activity, back-off and silence go by the time the pass began.
        if (*got > 0) {
          last_msg = now;
          if (silent) {
            silent = false;
            // Every pair's state, then one flush: the readers get them as one batch.
            for (const PairBook& b : st.books) kraken_push_slot_status(router, b.slot, b.synced ? 4 : 3, now);
            feed::feed_out_flush(router);
            const uint64_t state =
                static_cast<uint64_t>(st.all_live ? feed::FeedState::Live : feed::FeedState::Loading);
            if (router.words[feed::kWordFeedState] != state) {
              router.words[feed::kWordFeedState] = state;
              router.stats_changed = true;
            }
            feed::feed_out_wake_and_publish(router);
          }
        }
        const bool healthy = st.all_live && !silent;
        // The delay returns to one second only after 60 s of unbroken health. A connection that
        // goes live and drops sooner keeps the grown delay, and any unhealthy pass restarts the
        // count.
        if (healthy) {
          if (!prev_healthy) {
            healthy_since = now;
          } else if (now - healthy_since >= 60'000 * kMs) {
            backoff_ms = 1000;
          }
        }
        prev_healthy = healthy;
        const int64_t quiet = now - last_msg;
        // The flag makes this one report per silent spell; the next message clears it.
        if (!silent && quiet > silence_ns) {
          feed::feed_out_post_status(router, 5, static_cast<uint64_t>(quiet / kMs));
          silent = true;
        }
        // With silence_ms 5000, silence is reported after 5 s and the connection is dropped after
        // 30 s, then retried.
        if (quiet > 6 * silence_ns) {
          (void)net::ws_close(ws);
          feed::feed_out_post_status(router, 2, 0);
          break;
        }
      }
    }
    if (end == LoopEnd::Stopped) break;
    if (end == LoopEnd::Fatal) return std::unexpected(feed::FeedError::config(fatal));
    // Sleeps before doubling: with a 5000 ms maximum the waits are 1000, 2000, 4000, 5000, 5000. A
    // stop during the sleep leaves the loop and reaches the final status below.
    if (sleep_unless_stopped(std::chrono::milliseconds(backoff_ms), stop)) break;
    backoff_ms = std::min(2 * backoff_ms, longest_ms);
  }
  feed::feed_out_post_status(router, 8, 0);
  return {};
}

}  // namespace qx::venue_kraken
