/*
 * Shares one WebSocket connection per address among the subscribers in this process. Subscribing
 * finds or creates the hub in a process-wide registry, adds a queue with its coin list, and starts
 * a detached worker if none runs. The worker keeps the socket's subscriptions equal to the union
 * of wanted coins and broadcasts texts and connection changes into the queues, which receivers
 * drain at their own pace. The hub's lock guards its subscribers and running flag; each queue has
 * its own mutex, taken second where both are held. After a spell without wanted coins the worker
 * ends, and a later subscription starts a new one.
 */
#include "venue_hyperliquid/hub.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "core/utf8.hpp"
#include "feed/limiter.hpp"
#include "net/ws.hpp"
#include "platform/thread.hpp"

namespace qx::venue_hyperliquid {
namespace {

using Clock = std::chrono::steady_clock;

struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<HyperliquidHub>> hubs;
};
// Hubs are never taken out of the registry, so an address keeps its hub and id counter after the
// worker has ended.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

struct ConnectWindow {
  std::mutex lock;
  std::deque<Clock::time_point> attempts;
};
// The object is never deleted, so a detached worker still waiting to connect cannot meet a
// destroyed mutex at process exit.
ConnectWindow& window() {
  static ConnectWindow* w = new ConnectWindow();
  return *w;
}

std::mutex g_timings_lock;
HubTimings g_timings;
std::atomic<bool> g_fail_next_start{false};

constexpr size_t kWindowAttempts = 15;
constexpr auto kWindowSpan = std::chrono::seconds(60);

// The coin is inserted without JSON escaping, so callers must first check it with
// hyperliquid_coin_valid.
std::string sub_text(const char* method, const char* type, const std::string& coin) {
  return std::string(R"({"method":")") + method + R"(","subscription":{"type":")" + type + R"(","coin":")" + coin +
         R"("}})";
}

HubMessage tag_msg(HubTag t, uint64_t v = 0) {
  return HubMessage{t, v, nullptr};
}

}  // namespace

bool hyperliquid_coin_valid(std::string_view coin) {
  if (coin.empty()) return false;
  for (char c : coin) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Never waits for room: when the queue is full the new message is counted as lost and the queued
// ones stay.
bool HubQueue::offer(const HubMessage& m) {
  {
    std::lock_guard g(m_);
    if (receiver_gone_) return false;
    if (q_.size() >= capacity_) {
      ++dropped_;
      ++dropped_total_;
      return false;
    }
    // The loss is reported where it happened, before the next message that
    // fits; the notice rides with that message and takes no message's place.
    q_.push_back(m);
    // lost_before_ runs parallel to q_, one entry per message, so the two must be pushed, popped
    // and cleared together.
    lost_before_.push_back(dropped_);
    dropped_ = 0;
  }
  cv_.notify_one();
  return true;
}

HubQueue::Recv HubQueue::receive(Clock::time_point deadline, HubMessage& out) {
  std::unique_lock g(m_);
  for (;;) {
    if (!q_.empty()) {
      // After three losses the receiver gets Dropped with 3 first. Zeroing the count makes the
      // next call return the message itself.
      if (lost_before_.front() > 0) {
        out = tag_msg(HubTag::Dropped, lost_before_.front());
        lost_before_.front() = 0;
        return Recv::Message;
      }
      out = std::move(q_.front());
      q_.pop_front();
      lost_before_.pop_front();
      return Recv::Message;
    }
    // Losses not yet followed by a message that fitted are reported once the queue is drained.
    if (dropped_ > 0) {
      out = tag_msg(HubTag::Dropped, dropped_);
      dropped_ = 0;
      return Recv::Message;
    }
    // Checked last, so messages and losses from before the close are still delivered.
    if (sender_gone_) return Recv::Disconnected;
    // A wakeup without news goes round the loop again, and a timeout counts only if nothing
    // arrived in the meantime.
    if (cv_.wait_until(g, deadline) == std::cv_status::timeout && q_.empty() && dropped_ == 0) {
      return sender_gone_ ? Recv::Disconnected : Recv::Timeout;
    }
  }
}

void HubQueue::close_sender() {
  {
    std::lock_guard g(m_);
    sender_gone_ = true;
  }
  cv_.notify_all();
}

// Releases the backlog at once; later offers are refused.
void HubQueue::close_receiver() {
  std::lock_guard g(m_);
  receiver_gone_ = true;
  q_.clear();
  lost_before_.clear();
}

uint64_t HubQueue::dropped_total() const {
  std::lock_guard g(m_);
  return dropped_total_;
}

// A worker copies the timings when it starts, so a change reaches only workers started afterwards.
void hub_set_timings(const HubTimings& t) {
  std::lock_guard g(g_timings_lock);
  g_timings = t;
}

HubTimings hub_timings() {
  std::lock_guard g(g_timings_lock);
  return g_timings;
}

void hub_fail_next_thread_start_for_tests() {
  g_fail_next_start.store(true);
}

void hub_connect_window_clear_for_tests() {
  ConnectWindow& w = window();
  std::lock_guard g(w.lock);
  w.attempts.clear();
}

std::shared_ptr<HyperliquidHub> hub_find(std::string_view address) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  for (auto& h : r.hubs) {
    if (h->address == address) return h;
  }
  return nullptr;
}

std::unique_ptr<HubSubscription> hub_subscribe(std::string_view address, std::vector<std::string> coins) {
  std::shared_ptr<HyperliquidHub> hub;
  {
    Registry& r = registry();
    std::lock_guard g(r.lock);
    for (auto& h : r.hubs) {
      if (h->address == address) hub = h;
    }
    if (!hub) {
      hub = std::make_shared<HyperliquidHub>();
      hub->address = std::string(address);
      r.hubs.push_back(hub);
    }
  }
  auto queue = std::make_shared<HubQueue>();
  uint64_t id;
  bool start = false;
  {
    // Adding the subscriber and testing running happen under one lock, which the worker also holds
    // when it decides to end. Either the worker sees the new coins or this call sees running false
    // and starts another.
    std::lock_guard g(hub->lock);
    id = hub->next_id++;
    hub->subscribers.push_back(HubSubscriber{queue, std::move(coins), id});
    // Hubs whose address begins with "test:" get no worker, so their queues are fed only by direct
    // broadcasts.
    if (!hub->running && !hub->address.starts_with("test:")) {
      hub->running = true;
      start = true;
    }
  }
  if (start) {
    try {
      if (g_fail_next_start.exchange(false))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      // The thread holds its own shared_ptr, which keeps the hub alive while it runs detached.
      std::thread(hub_thread_main, hub).detach();
    } catch (const std::system_error&) {
      // Without a thread nobody would ever clear the flag and every later
      // registration would wait for a connection that never comes.
      std::lock_guard g(hub->lock);
      hub->running = false;
    }
  }
  return std::make_unique<HubSubscription>(hub, id, std::move(queue));
}

// Closing the queue wakes a waiting receiver. The worker notices coins nobody wants any more on
// its next pass.
void hub_unsubscribe(HyperliquidHub& hub, uint64_t id) {
  std::lock_guard g(hub.lock);
  auto& subs = hub.subscribers;
  for (auto it = subs.begin(); it != subs.end();) {
    if (it->id == id) {
      it->queue->close_sender();
      it = subs.erase(it);
    } else {
      ++it;
    }
  }
}

HubSubscription::~HubSubscription() {
  // Leaving the hub first ends the broadcasts into this queue before its backlog is thrown away.
  hub_unsubscribe(*hub_, id_);
  queue_->close_receiver();
}

// A coin wanted by two subscribers stays in the union until both have left. The set's sorted order
// is needed by the set_difference calls in the worker.
std::set<std::string> hub_wanted_coins(HyperliquidHub& hub) {
  std::lock_guard g(hub.lock);
  std::set<std::string> out;
  for (const HubSubscriber& s : hub.subscribers) out.insert(s.coins.begin(), s.coins.end());
  return out;
}

// The lock is held throughout, which works because offer does not wait: a slow receiver loses
// messages instead of stalling the others.
void hub_broadcast(HyperliquidHub& hub, const HubMessage& m) {
  std::lock_guard g(hub.lock);
  for (const HubSubscriber& s : hub.subscribers) s.queue->offer(m);
}

void hub_thread_main(std::shared_ptr<HyperliquidHub> hub) {
  platform::set_current_thread_name("qx-hl-hub");
  const HubTimings tm = hub_timings();
  auto backoff = std::chrono::duration_cast<Clock::duration>(tm.first_backoff);
  const auto backoff_cap = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(15));
  for (;;) {
    // Idle: wait for a wanted coin; end once nobody has wanted one for a while.
    std::optional<Clock::time_point> empty_since;
    for (;;) {
      if (!hub_wanted_coins(*hub).empty()) break;
      const auto now = Clock::now();
      if (!empty_since) {
        empty_since = now;
      } else if (now - *empty_since > tm.idle_exit) {
        // Looks again under the lock, since a subscriber may have joined after the check above.
        // Clearing running outside this lock could leave that subscriber without a worker.
        std::lock_guard g(hub->lock);
        const bool none = std::all_of(hub->subscribers.begin(), hub->subscribers.end(),
                                      [](const HubSubscriber& s) { return s.coins.empty(); });
        if (none) {
          hub->running = false;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Connection window: at most 15 attempts in any 60 seconds, process-wide.
    std::optional<feed::VenueActivityGuard> busy;
    bool back_to_idle = false;
    for (;;) {
      Clock::duration wait{};
      {
        ConnectWindow& w = window();
        std::lock_guard g(w.lock);
        const auto now = Clock::now();
        while (!w.attempts.empty() && now - w.attempts.front() >= kWindowSpan) w.attempts.pop_front();
        if (w.attempts.size() < kWindowAttempts) {
          // Recorded before connecting, so failed attempts use up the window too.
          w.attempts.push_back(now);
          break;
        }
        // If the oldest attempt was 42 s ago, the wait is 18 s. It is slept in slices of at most
        // 500 ms, so the worker soon sees that no coin is wanted any more.
        wait = (w.attempts.front() + kWindowSpan) - now;
      }
      // The guard doubles as a marker that the notice has been sent, so each wait is announced
      // once.
      if (!busy) {
        busy.emplace("hyperliquid", feed::ActivityKind::WaitingToConnect);
        hub_broadcast(*hub, tag_msg(HubTag::WaitingToConnect));
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(wait, std::chrono::milliseconds(500)));
      if (hub_wanted_coins(*hub).empty()) {
        back_to_idle = true;
        break;
      }
    }
    busy.reset();
    if (back_to_idle) continue;
    // Connect.
    if (hub_wanted_coins(*hub).empty()) continue;
    net::WsConfig wc;
    wc.url = hub->address;
    wc.connect_timeout = std::chrono::seconds(10);
    wc.read_timeout = std::chrono::milliseconds(100);
    wc.read_buffer = 1'048'576;
    wc.max_message = 16'777'216;
    auto conn = net::ws_connect(wc);
    if (!conn) {
      hub_broadcast(*hub, tag_msg(HubTag::Reconnecting, net::net_error_code(conn.error())));
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff, backoff_cap) * 2;
      continue;
    }
    hub_broadcast(*hub, tag_msg(HubTag::Connected));
    net::WsClient& ws = *conn;
    // Starts empty for each connection, so after a reconnect all wanted coins are subscribed
    // again.
    std::set<std::string> subscribed;
    auto last_msg = Clock::now(), last_send = last_msg;
    std::optional<Clock::time_point> idle_since;
    bool silent = false;
    std::vector<std::shared_ptr<const std::string>> texts;
    for (;;) {
      auto now = Clock::now();
      const std::set<std::string> wanted = hub_wanted_coins(*hub);
      if (wanted.empty()) {
        if (!idle_since) {
          idle_since = now;
        } else if (now - *idle_since > tm.idle_exit) {
          (void)net::ws_close(ws);
          break;
        }
      } else {
        idle_since.reset();
      }
      std::optional<net::NetError> send_error;
      // After the first failure the remaining sends do nothing, and the error is handled once
      // below.
      auto send = [&](const std::string& t) {
        if (send_error) return;
        if (auto s = net::ws_send_text(ws, t); !s) send_error = s.error();
      };
      std::vector<std::string> to_sub, to_unsub;
      // With BTC and ETH wanted and BTC and SOL subscribed, this yields ETH to subscribe and,
      // below, SOL to unsubscribe.
      std::set_difference(wanted.begin(), wanted.end(), subscribed.begin(), subscribed.end(),
                          std::back_inserter(to_sub));
      std::set_difference(subscribed.begin(), subscribed.end(), wanted.begin(), wanted.end(),
                          std::back_inserter(to_unsub));
      for (const std::string& c : to_sub) {
        if (hyperliquid_coin_valid(c)) {
          send(sub_text("subscribe", "l2Book", c));
          send(sub_text("subscribe", "trades", c));
        }
        // Coins that fail the name check are recorded too, otherwise they would come up as new on
        // each pass.
        subscribed.insert(c);
        last_send = now;
      }
      for (const std::string& c : to_unsub) {
        if (hyperliquid_coin_valid(c)) {
          send(sub_text("unsubscribe", "l2Book", c));
          send(sub_text("unsubscribe", "trades", c));
        }
        subscribed.erase(c);
        last_send = now;
      }
      if (!send_error && now - last_send > tm.keepalive) {
        send(R"({"method":"ping"})");
        last_send = now;
      }
      if (send_error) {
        hub_broadcast(*hub, tag_msg(HubTag::Reconnecting, net::net_error_code(*send_error)));
        break;
      }
      texts.clear();
      // Each text is copied once and the queues share that string. Other message kinds and invalid
      // UTF-8 are not passed on.
      auto got = net::ws_poll(ws, [&](net::WsKind kind, std::span<const uint8_t> bytes, int64_t) {
        if (kind == net::WsKind::Text && core::utf8_valid(bytes.data(), bytes.data() + bytes.size())) {
          texts.push_back(
              std::make_shared<const std::string>(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
      });
      // Sent before the poll result is checked, so texts received ahead of a failure reach
      // subscribers before the Reconnecting notice.
      for (auto& t : texts) hub_broadcast(*hub, HubMessage{HubTag::Text, 0, t});
      if (!got) {
        hub_broadcast(*hub, tag_msg(HubTag::Reconnecting, net::net_error_code(got.error())));
        break;
      }
      now = Clock::now();
      if (*got > 0) {
        last_msg = now;
        if (silent) {
          hub_broadcast(*hub, tag_msg(HubTag::Resumed));
          silent = false;
        }
      }
      // Quiet time matters only while something is subscribed. Silent is sent once per quiet spell
      // and Resumed ends it.
      if (!subscribed.empty()) {
        const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_msg);
        if (!silent && quiet > tm.silent_after) {
          hub_broadcast(*hub, tag_msg(HubTag::Silent, static_cast<uint64_t>(quiet.count())));
          silent = true;
        }
        if (quiet > tm.give_up_after) {
          (void)net::ws_close(ws);
          // The 0 is sent because no network error lies behind this reconnect; the worker itself
          // gave up waiting.
          hub_broadcast(*hub, tag_msg(HubTag::Reconnecting, 0));
          break;
        }
      }
    }
    // Reached only after a connection was made, so the next failure waits first_backoff again.
    backoff = std::chrono::duration_cast<Clock::duration>(tm.first_backoff);
  }
}

}  // namespace qx::venue_hyperliquid
