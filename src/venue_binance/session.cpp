/*
 * Runs one Binance feed from start-up to stop: it checks the adapter, starts a detached REST
 * thread, then connects the planned WebSocket streams and reads them until the stop flag is set.
 * The outer loop spends a connect budget, opens the plan and begins a new generation; the inner
 * loop polls the connections in turn, applies REST results and asks for snapshots that are due.
 * The session's own state stays on the calling thread, which trades work with the REST thread over
 * two channels. The generation number ties an answer to the connection that asked for it, so late
 * open interest readings are dropped after a reconnect.
 */
#include <algorithm>
#include <system_error>
#include <thread>

#include "core/time.hpp"
#include "net/conn.hpp"
#include "net/ws.hpp"
#include "platform/thread.hpp"
#include "venue_binance/adapter.hpp"
#include "venue_binance/book_sync.hpp"
#include "venue_binance/detail/decode_impl.hpp"

namespace qx::venue_binance {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kNsPerMs = 1000000;

// Tells run() what to do after the passes: end, sleep the growing delay first, or go straight back
// to the connect budget. ReconnectNow also leaves the healthy streak as it is.
enum class PassEnd { Stop, ReconnectAfterDelay, ReconnectNow };

// The REST worker's shared state: it may outlive the session (its thread is
// detached), so everything it touches is owned by shared pointers.
struct WorkerLink {
  std::shared_ptr<Channel<BinanceRestRequest>> requests = std::make_shared<Channel<BinanceRestRequest>>();
  std::shared_ptr<Channel<BinanceRestResult>> results = std::make_shared<Channel<BinanceRestResult>>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // Raising cancel ends a pause or pacing sleep in the worker, and closing the channels wakes a
  // blocked receive and makes later sends fail. Nothing waits for the thread here, so it may still
  // be finishing a request when this returns.
  ~WorkerLink() {
    cancel->store(true, std::memory_order_release);
    requests->close();
    results->close();
  }
};

struct Session {
  BinanceAdapter& a;
  feed::FeedRouter& router;
  const feed::StopFlag& stop;
  BinanceDecoder dec;
  BinanceStreamPlan plan;
  std::vector<net::WsClient> connections;
  WorkerLink worker;
  // Counts accepted requests of both kinds still unanswered, across generations; oi_outstanding
  // covers just the open interest round of the current generation.
  uint64_t results_outstanding = 0;
  uint64_t oi_outstanding = 0;
  int64_t next_oi_ns = 0;
  uint64_t generation = 0;
  int64_t connected_at_ns = 0;
  int64_t last_message_ns = 0;
  bool silence_warned = false;
  bool fast_poll = false;
  uint64_t reconnect_delay_ms = 1000;
  HealthyStreak streak;
  bool first_connection = true;

  bool stopped() const { return stop.load(std::memory_order_acquire) != 0; }
  uint64_t max_backoff() const { return std::max<uint64_t>(a.max_backoff_ms, 1000); }
  uint64_t silence() const { return a.silence_ms == 0 ? 1 : a.silence_ms; }
  std::chrono::milliseconds slow_timeout() const {
    return std::chrono::milliseconds(std::max<int64_t>(100 / std::max<size_t>(plan.size(), 1), 2));
  }

  void send_request(BinanceRestRequest r) {
    // A refused send is not counted, since no answer would ever bring the count back down and
    // polling would stay fast.
    if (worker.requests->send(std::move(r))) ++results_outstanding;
  }

  void close_all() {
    for (net::WsClient& c : connections) (void)net::ws_close(c);
  }

  // Sleeps the current delay and doubles it; false when stopped meanwhile.
  bool delay_then_grow(uint64_t at_least_ms = 0) {
    // The minimum applies to this sleep alone. With a delay of 1000 and a minimum of 60000 it
    // sleeps 60 s, and the next delay is 2000, not 120000.
    const uint64_t ms = std::max(reconnect_delay_ms, at_least_ms);
    if (sleep_unless_stopped(std::chrono::milliseconds(ms), stop)) return false;
    reconnect_delay_ms = std::min(2 * reconnect_delay_ms, max_backoff());
    return true;
  }

  // Takes the results that are ready without blocking. Depth results go to the book code; open
  // interest is written to the shared mark records. The router is woken once at the end, and only
  // if a depth result published something.
  void handle_results() {
    bool published = false;
    while (results_outstanding > 0) {
      bool gone = false;
      auto r = worker.results->try_recv(&gone);
      if (!r) {
        // The worker is gone and its results are used up, so the rest will not come; zeroing the
        // count lets polling return to the slow timeouts.
        if (gone) results_outstanding = 0;
        break;
      }
      --results_outstanding;
      const int64_t now = core::anchored_now_ns();
      if (auto* oi = std::get_if<OpenInterestResult>(&*r)) {
        // The total was already lowered above, because a stale answer still uses up a request; the
        // open interest count was reset on reconnect and must not be touched.
        if (oi->generation != generation) continue;
        if (oi_outstanding > 0) --oi_outstanding;
        if (oi->reading) {
          {
            std::lock_guard lock(a.marks->lock);
            // The index is the instrument's position when the request was sent. It is checked
            // under the lock that guards the records' size.
            if (oi->index < a.marks->records.size()) a.marks->records[oi->index].open_interest = *oi->reading;
          }
          stat_add(a.marks->open_interest_updates);
        }
        continue;
      }
      published |= on_depth_result(dec, *r, now, generation, router);
    }
    if (published) feed::feed_out_wake_and_publish(router);
  }

  bool set_read_timeouts(std::chrono::milliseconds t) {
    for (net::WsClient& c : connections) {
      if (!c.conn.set_recv_timeout(t)) return false;
      c.read_timeout = t;
    }
    return true;
  }

  PassEnd run_passes() {
    for (;;) {
      if (stopped()) {
        close_all();
        return PassEnd::Stop;
      }
      const bool want_fast = results_outstanding > 0;
      if (want_fast != fast_poll) {
        const size_t n = std::max<size_t>(connections.size(), 1);
        // Connections are read one after another, so the wait is shared among them to keep a pass
        // near 10 ms while REST answers are due and 100 ms otherwise. Two connections get 5 or 50
        // ms each; five get 2 ms when fast. The floor of 2 keeps the timeout from reaching zero.
        const int64_t ms = want_fast ? 10 / int64_t(n) : 100 / int64_t(n);
        if (!set_read_timeouts(std::chrono::milliseconds(ms < 3 ? 2 : ms))) {
          feed::feed_out_post_status(router, 2, 0);
          return PassEnd::ReconnectAfterDelay;
        }
        fast_poll = want_fast;
      }
      handle_results();
      int64_t now = core::anchored_now_ns();
      request_due_snapshots(dec, now, generation, [this](BinanceRestRequest r) { send_request(std::move(r)); });
      // A new round starts only when the previous one is fully answered and the interval has
      // passed, so a slow or paused worker does not pile up rounds in the unbounded channel.
      if (a.futures && a.open_interest_ms > 0 && oi_outstanding == 0 && now >= next_oi_ns) {
        next_oi_ns = now + int64_t(a.open_interest_ms) * kNsPerMs;
        for (size_t i = 0; i < dec.instruments.size(); ++i)
          send_request(OpenInterestRequest{std::string(dec.instruments[i].instrument.symbol.view()), generation, i});
        oi_outstanding = dec.instruments.size();
      }
      bool any_message = false;
      bool shutdown = false;
      for (net::WsClient& c : connections) {
        int64_t recv_ns = 0;
        // Every message counts in the router's counters, the peer's pongs and close as well.
        auto polled = net::ws_read_messages(c, [&](net::WsKind kind, std::span<const uint8_t> bytes, int64_t) {
          // The clock is read once per connection and pass, at the first message, and the whole
          // batch shares that receive time.
          if (recv_ns == 0) recv_ns = core::anchored_now_ns();
          // Control messages set this too, so a peer that sends nothing but pongs does not count
          // as silent.
          any_message = true;
          feed::feed_count_message(router, bytes.size(), recv_ns);
          if (kind == net::WsKind::Text) {
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (binance_decode_message(dec, text, recv_ns, router) == BinanceDecodeResult::ServerShutdown)
              shutdown = true;
          } else if (kind == net::WsKind::Binary) {
            stat_add(a.stats->ignored);
          }
        });
        // Publishes before the next connection is read, so these events do not wait out its
        // timeout, and before the error check, so messages decoded ahead of a failure still go
        // out.
        feed::feed_out_wake_and_publish(router);
        if (!polled) {
          feed::feed_out_post_status(router, 2, net::net_error_code(polled.error()));
          return PassEnd::ReconnectAfterDelay;
        }
      }
      if (shutdown) {
        close_all();
        feed::feed_out_post_status(router, 2, 1001);
        return PassEnd::ReconnectNow;
      }
      now = core::anchored_now_ns();
      if (any_message) {
        if (silence_warned) {
          // The silence warning is over: each instrument gets a status event of its own, 3 while
          // its book awaits a snapshot and 4 otherwise, and the feed state word is put back to
          // match the books.
          for (const BinanceBookSync& b : dec.instruments)
            feed::feed_out_push_event(router,
                                      detail::make_event(0, now, 0, 0, 0, b.state == kBookAwaiting ? 3 : 4, 0, b.slot,
                                                         core::MarketEventKind::FeedStatus, 0, 0, dec.venue));
          feed::feed_out_flush(router);
          const uint64_t state = dec.books_in_sync ? 3 : 2;
          if (router.words[feed::kWordFeedState] != state) {
            router.words[feed::kWordFeedState] = state;
            router.stats_changed = true;
          }
          feed::feed_out_wake_and_publish(router);
          silence_warned = false;
        }
        last_message_ns = now;
      }
      if (healthy_streak_pass(streak, dec.books_in_sync != 0, silence_warned, now)) reconnect_delay_ms = 1000;
      // A limit of 0 turns the age check off. An aged connection is replaced without delay, as
      // this is a planned change and not a failure.
      if (a.max_connection_ms > 0 && now - connected_at_ns > int64_t(a.max_connection_ms) * kNsPerMs) {
        close_all();
        feed::feed_out_post_status(router, 2, 24);
        return PassEnd::ReconnectNow;
      }
      const int64_t quiet = now - last_message_ns;
      if (!silence_warned && quiet > int64_t(silence()) * kNsPerMs) {
        feed::feed_out_post_status(router, 5, static_cast<uint64_t>(quiet / kNsPerMs));
        silence_warned = true;
      }
      // With a silence limit of 5000 ms, the warning comes after 5 s and the reconnect after 30 s
      // without a message.
      if (quiet > 6 * int64_t(silence()) * kNsPerMs) {
        close_all();
        feed::feed_out_post_status(router, 2, 0);
        return PassEnd::ReconnectAfterDelay;
      }
    }
  }

  void end_run() { feed::feed_out_post_status(router, 8, 0); }

  std::expected<void, feed::FeedError> run() {
    const double cap = std::max<uint32_t>(a.connects_per_5min, 1);
    // The bucket holds the five-minute allowance and refills it over 300 seconds: 300 connects
    // give a burst of 300 and then one per second.
    net::TokenBucket budget(cap, cap / 300.0);
    for (;;) {
      while (!budget.try_take()) {
        if (sleep_unless_stopped(budget.wait_time(), stop)) {
          end_run();
          return {};
        }
      }
      if (stopped()) {
        end_run();
        return {};
      }
      feed::feed_out_post_status(router, 9, 0);
      const size_t n = std::max<size_t>(plan.size(), 1);
      std::optional<net::NetError> failure;
      for (const StreamConnection& sc : plan) {
        net::WsConfig cfg;
        cfg.url = sc.url;
        cfg.connect_timeout = 10s;
        cfg.read_timeout = std::chrono::milliseconds(100 / int64_t(n));
        cfg.read_buffer = 1 << 20;
        cfg.max_message = 16 << 20;
        auto c = net::ws_connect(cfg);
        if (!c) {
          failure = c.error();
          break;
        }
        connections.push_back(std::move(*c));
      }
      if (failure) {
        close_all();
        const uint16_t code = net::net_error_code(*failure);
        feed::feed_out_post_status(router, 2, code);
        streak.healthy = false;
        // 418 and 429 are the venue's rate-limit answers, so the retry waits at least a minute
        // however short the current delay is.
        const bool limited = failure->kind == net::NetErrorKind::Http && (code == 429 || code == 418);
        connections.clear();
        if (!delay_then_grow(limited ? 60000 : 0)) {
          end_run();
          return {};
        }
        continue;
      }
      stat_add(a.stats->connections);
      if (!first_connection) {
        router.words[feed::kWordReconnects] += 1;
        router.words[feed::kWordBookResyncs] += dec.instruments.size();
      }
      feed::feed_out_post_status(router, 1, 0);
      books_reset(dec);
      feed::feed_out_post_status(router, 3, 0);
      // Must change before the passes send any request, or answers meant for the previous
      // connection would match this one.
      ++generation;
      connected_at_ns = last_message_ns = next_oi_ns = core::anchored_now_ns();
      // Answers of the old generation skip the decrement in handle_results, so a count carried
      // over would never reach zero and would block further rounds. results_outstanding is kept,
      // as those answers still arrive.
      oi_outstanding = 0;
      // The new connections were opened with the slow timeout, so the flag has to say so; a stale
      // true would keep the first pass from switching them to fast.
      fast_poll = false;
      silence_warned = false;
      const PassEnd end = run_passes();
      connections.clear();
      if (end == PassEnd::Stop) {
        end_run();
        return {};
      }
      first_connection = false;
      if (end == PassEnd::ReconnectAfterDelay) {
        streak.healthy = false;
        if (!delay_then_grow()) {
          end_run();
          return {};
        }
      }
    }
  }
};

}  // namespace

// Tells whether the books have stayed in sync, with no silence warning, for 60 seconds. One bad
// pass restarts the count: a streak begun at 5 s gives true from 65 s on, and on each good pass
// after that.
bool healthy_streak_pass(HealthyStreak& s, bool books_in_sync, bool silence_warned, int64_t now_ns) {
  if (!books_in_sync || silence_warned) {
    s.healthy = false;
    return false;
  }
  if (!s.healthy) {
    s.healthy = true;
    s.since_ns = now_ns;
  }
  return now_ns - s.since_ns > 59999999999LL;
}

// Sleeps in slices of at most 20 ms so that a stop is noticed soon. The flag is tested before the
// deadline, so a stop wins even when the duration is zero.
bool sleep_unless_stopped(std::chrono::nanoseconds d, const feed::StopFlag& stop) {
  const auto until = std::chrono::steady_clock::now() + d;
  for (;;) {
    if (stop.load(std::memory_order_acquire)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, 20ms));
  }
}

std::expected<void, feed::FeedError> binance_session_run(BinanceAdapter& a, feed::FeedRouter& router,
                                                         const feed::StopFlag& stop) {
  router.venue = a.futures ? 23 : 22;
  router.status_flags = 0;
  router.words[feed::kWordBookMode] = 1;
  router.stats_changed = true;
  if (a.instruments.empty()) {
    if (auto p = binance_prepare(a); !p) {
      feed::feed_out_post_status(router, 10, 1);
      return std::unexpected(p.error());
    }
  }
  if (auto ok = binance_check_config(a); !ok) {
    feed::feed_out_post_status(router, 10, 1);
    return std::unexpected(ok.error());
  }
  {
    std::lock_guard lock(a.marks->lock);
    // Grows the records so that every instrument index has a slot before answers arrive; it never
    // shrinks them, as the adapter shares them beyond this run.
    if (a.marks->records.size() < a.instruments.size()) a.marks->records.resize(a.instruments.size());
  }
  // Positional initialisation: the values follow the field order of Session, so moving a field
  // there changes what is set here.
  Session s{a, router, stop, binance_decoder_build(a.instruments, a.futures, a.stats, a.marks), {}, {}, {}};
  BinanceRestClient client;
  client.base = a.rest_base;
  client.stats = a.stats;
  client.window_ms = a.weight_window_ms;
  client.depth_limit = std::max<uint32_t>(a.depth_limit, 1);
  client.weight_limit = a.weight_limit;
  client.futures = a.futures;
  client.cancel = s.worker.cancel;
  try {
    // The lambda owns its channels, client and name. It must not capture the session, which may be
    // destroyed while the detached thread still runs.
    std::thread t([requests = s.worker.requests, results = s.worker.results, client = std::move(client),
                   name = std::string("qx-feed-") + std::string(binance_adapter_name(a)) + "-rest"]() mutable {
      platform::set_current_thread_name(name);
      binance_rest_worker_main(*requests, *results, std::move(client));
      // Closing on exit is how handle_results learns that no more answers will come.
      results->close();
    });
    t.detach();
  } catch (const std::system_error& e) {
    feed::feed_out_post_status(router, 10, 2);
    return std::unexpected(feed::FeedError::config(std::string("cannot spawn the REST helper: ") + e.what()));
  }
  s.plan = binance_stream_plan(a);
  return s.run();
}

std::expected<void, feed::FeedError> BinanceFeed::run(feed::FeedRouter& router, const feed::StopFlag& stop) {
  return binance_session_run(a_, router, stop);
}

}  // namespace qx::venue_binance
