// The Hyperliquid feed's run: registers its coins with the hub of its
// WebSocket address, loads a first book and the recent trades of every
// instrument over REST, then decodes what the hub forwards and polls one REST
// book per second, in turn.
#include <algorithm>
#include <chrono>

#include "core/time.hpp"
#include "feed/limiter.hpp"
#include "net/http.hpp"
#include "venue_hyperliquid/hub.hpp"
#include "venue_hyperliquid/hyperliquid.hpp"

namespace qx::venue_hyperliquid {
namespace {

using Clock = std::chrono::steady_clock;

// Runs one feed session on the calling thread, with REST answers and hub messages decoded into the
// same per-coin state. That sharing lets the decoder drop a book older than the last one and a
// trade it has already seen, whichever way it came. The hub registration is made before the first
// REST request, so messages arriving during the initial load wait in the queue. After that a
// single loop alternates between a due REST poll and a short wait on the queue, publishing at the
// end of each pass. A stop request or a closed queue ends the run normally, a refused subscription
// ends it with an error.
std::string info_url(std::string_view base) {
  std::string s(base);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s + "/info";
}

// Built from the same arguments as the key of the market list request, so all REST calls to one
// address share a limiter key.
std::string source_key(std::string_view base) {
  return feed::feed_source_key("hyperliquid", base, kHyperliquidRestAddress);
}

// Only queues the event; callers flush once after their last one. Slot 0 takes the fan-out path,
// other slots a plain push.
void push(feed::FeedRouter& r, const core::MarketEvent& ev) {
  if (ev.slot() == 0) {
    feed::feed_out_fanout_event(r, ev);
  } else {
    feed::feed_out_push_event(r, ev);
  }
}

// Lost hub messages may have held trades: every instrument gets a trade gap so
// recordings and consumers know the tape has a hole.
void report_drops(HyperliquidFeedState& st, uint64_t count, feed::FeedRouter& router) {
  const int64_t now = core::anchored_now_ns();
  for (const HyperliquidCoinState& c : st.coins) {
    core::MarketEvent ev;
    ev.ts_recv = now;
    // The queue counts lost messages without knowing their coins, so every instrument carries the
    // full number. With two coins and 5 lost messages, two gaps with seq 5 go out and the gap
    // counter rises by 2.
    ev.seq = count;
    ev.meta = core::market_event_meta(c.instrument.id, core::MarketEventKind::Gap, 1, 0, 11);
    push(router, ev);
    router.words[feed::kWordGapEvents] += 1;
  }
  router.stats_changed = true;
  feed::feed_out_flush(router);
}

}  // namespace

void hyperliquid_fetch_book(std::string_view rest_address, std::string_view coin, HyperliquidFeedState& st,
                            feed::FeedRouter& router) {
  // The coin is inserted without JSON escaping, which relies on the run having checked each name
  // with hyperliquid_coin_valid.
  const std::string body = R"({"type":"l2Book","coin":")" + std::string(coin) + R"("})";
  auto resp = feed::feed_http_post_json_nowait(source_key(rest_address), 2, info_url(rest_address), body);
  // A failed poll changes no state: the books stay as they are and a later turn asks again.
  if (!resp || resp->status < 200 || resp->status > 299) return;
  auto v = core::json_parse(net::lossy_utf8(resp->body_text()));
  if (!v) return;
  hyperliquid_decode_book(st, *v, core::anchored_now_ns(), router);
  feed::feed_out_wake_and_publish(router);
}

std::expected<void, feed::FeedError> hyperliquid_session_run(HyperliquidAdapter& a, feed::FeedRouter& router,
                                                             const feed::StopFlag& stop) {
  router.venue = 11;
  router.status_flags = 0;
  router.words[feed::kWordBookMode] = 1;
  router.stats_changed = true;
  // Lets the run start without an earlier prepare; after one, the instruments are used as they
  // are.
  if (a.instruments.empty()) {
    if (auto ok = hyperliquid_load_instruments(a); !ok) {
      feed::feed_out_post_status(router, 10, 1);
      return std::unexpected(ok.error());
    }
  }
  // Has to come before the registration and the REST requests, since both use the names checked
  // here.
  for (const HyperliquidInstrument& i : a.instruments) {
    if (!hyperliquid_coin_valid(i.coin)) {
      feed::feed_out_post_status(router, 10, 1);
      return std::unexpected(feed::FeedError::config("Hyperliquid: bad coin name " + i.coin));
    }
  }
  HyperliquidFeedState st = hyperliquid_feed_state(a.instruments);
  std::vector<std::string> coins;
  for (const HyperliquidInstrument& i : a.instruments) coins.push_back(i.coin);
  std::unique_ptr<HubSubscription> sub = hub_subscribe(a.ws_address, coins);
  feed::feed_out_post_status(router, 9, 0);
  feed::feed_out_post_status(router, 1, 0);
  const std::string key = source_key(a.rest_address);
  const std::string url = info_url(a.rest_address);
  auto stopped = [&] { return stop.load(std::memory_order_acquire) != 0; };
  // Unregisters from the hub before reporting the end. The subscription is null afterwards, so the
  // result must be returned at once and the loop not entered again.
  auto finish = [&]() -> std::expected<void, feed::FeedError> {
    sub.reset();
    feed::feed_out_post_status(router, 8, 0);
    return {};
  };

  for (const HyperliquidInstrument& i : a.instruments) {
    // Checked per instrument because each one costs two HTTP requests, and a stop should not wait
    // for the whole list.
    if (stopped()) return finish();
    hyperliquid_fetch_book(a.rest_address, i.coin, st, router);
    const std::string body = R"({"type":"recentTrades","coin":")" + i.coin + R"("})";
    auto resp = feed::feed_http_post_json_nowait(key, 20, url, body);
    if (resp && resp->status >= 200 && resp->status <= 299) {
      auto v = core::json_parse(net::lossy_utf8(resp->body_text()));
      if (v && v->is_array()) {
        const int64_t now = core::anchored_now_ns();
        bool any = false;
        // Oldest first, so the tape is written in time order whatever order the answer had.
        for (const core::JsonValue* t : hyperliquid_trades_by_time(*v)) {
          // The decode call stands left of the "or" so that it runs for every trade; the other way
          // round, the first success would skip all the rest.
          any = hyperliquid_decode_trade(st, *t, now, router) || any;
        }
        if (any) feed::feed_out_flush(router);
      }
    }
  }
  feed::feed_out_wake_and_publish(router);
  auto next_poll = Clock::now() + std::chrono::seconds(1);
  size_t poll_index = 0;
  bool first_connection = true, silent = false;

  for (;;) {
    // One instrument per turn: with three of them, each is polled about every three seconds. The
    // next time is set after the request returns, so a slow answer delays later polls instead of
    // letting them pile up.
    if (!a.instruments.empty() && Clock::now() >= next_poll) {
      hyperliquid_fetch_book(a.rest_address, a.instruments[poll_index % a.instruments.size()].coin, st, router);
      next_poll = Clock::now() + std::chrono::seconds(1);
      ++poll_index;
    }
    HubMessage m;
    // The 100 ms limit bounds how long a quiet connection can hold back the stop check and the
    // next poll.
    const auto r = sub->receive(Clock::now() + std::chrono::milliseconds(100), m);
    if (r == HubQueue::Recv::Disconnected) return finish();
    if (r == HubQueue::Recv::Message) {
      switch (m.tag) {
        case HubTag::Text:
          if (m.text) {
            // Every text the venue sent counts, also one the session has no use for.
            const int64_t now = core::anchored_now_ns();
            feed::feed_count_message(router, m.text->size(), now);
            if (auto refused = hyperliquid_handle_text(st, *m.text, now, router)) {
              feed::feed_out_post_status(router, 10, 0);
              sub.reset();
              return std::unexpected(feed::FeedError::config("Hyperliquid refused the subscription: " + *refused));
            }
          }
          break;
        case HubTag::Connected:
          // The first connection is not a reconnect. With two coins, each later one adds 1 to the
          // reconnects and 2 to the book resyncs.
          if (!first_connection) {
            router.words[feed::kWordReconnects] += 1;
            router.words[feed::kWordBookResyncs] += st.coins.size();
            router.stats_changed = true;
          }
          feed::feed_out_post_status(router, 1, 0);
          // Forgets the books, so the next one of each coin is treated as a first book, and the
          // zero time lets it pass the age check. On the first connection this also discards the
          // books loaded over REST. The recent trade ids stay, so trades the venue repeats after a
          // reconnect are not emitted twice.
          for (HyperliquidCoinState& c : st.coins) {
            c.first_book_seen = false;
            c.bids.reset();
            c.asks.reset();
            c.last_book_ns = 0;
          }
          st.all_books_seen = false;
          first_connection = false;
          feed::feed_out_post_status(router, 3, 0);
          break;
        case HubTag::Reconnecting:
          feed::feed_out_post_status(router, 2, m.value);
          break;
        case HubTag::Silent:
          silent = true;
          feed::feed_out_post_status(router, 5, m.value);
          break;
        case HubTag::Resumed:
          // Acts only if this session was told of the silence before. Instruments then get their
          // status back according to whether their book has been seen, and the feed returns to
          // live only when all have been.
          if (silent) {
            const int64_t now = core::anchored_now_ns();
            for (const HyperliquidCoinState& c : st.coins) {
              core::MarketEvent ev;
              ev.ts_recv = now;
              ev.id = c.first_book_seen ? 4 : 3;
              ev.meta = core::market_event_meta(c.instrument.id, core::MarketEventKind::FeedStatus, 0, 0, 11);
              push(router, ev);
            }
            feed::feed_out_flush(router);
            const uint64_t state =
                static_cast<uint64_t>(st.all_books_seen ? feed::FeedState::Live : feed::FeedState::Loading);
            if (router.words[feed::kWordFeedState] != state) {
              router.words[feed::kWordFeedState] = state;
              router.stats_changed = true;
            }
            silent = false;
          }
          break;
        case HubTag::WaitingToConnect:
          feed::feed_out_post_status(router, 9, 1);
          break;
        case HubTag::Dropped:
          report_drops(st, m.value, router);
          break;
      }
    }
    feed::feed_out_wake_and_publish(router);
    // Tested after publishing, so the events of the last message still reach the consumers.
    if (stopped()) return finish();
  }
}

}  // namespace qx::venue_hyperliquid
