#pragma once
// One shared WebSocket connection per Hyperliquid address for every feed
// session of the process: each wanted coin is subscribed once, every text the
// venue sends is forwarded to every session, and connection news (connected,
// reconnecting, silent, waiting for a connection slot) reaches them as
// messages. The hub thread "qx-hl-hub" runs while any session wants a coin.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qx::venue_hyperliquid {

enum class HubTag : uint8_t {
  Text = 0,
  Connected = 1,
  Reconnecting = 2,
  Silent = 3,
  Resumed = 4,
  WaitingToConnect = 5,
  // Messages were lost because this subscriber's queue was full; value = how many.
  Dropped = 6,
};

// One message from the hub; text is shared by every subscriber that got it.
struct HubMessage {
  HubTag tag = HubTag::Text;
  uint64_t value = 0;
  std::shared_ptr<const std::string> text;
};

// Capacity of each subscriber's queue.
inline constexpr size_t kHubQueueCapacity = 16'384;

// A bounded queue from the hub thread to one session. Offers never wait; what
// does not fit is counted and reported in order as one Dropped message.
class HubQueue {
 public:
  explicit HubQueue(size_t capacity = kHubQueueCapacity) : capacity_(capacity) {}
  // Never waits; false when the message was dropped.
  bool offer(const HubMessage& m);
  enum class Recv : uint8_t { Message, Timeout, Disconnected };
  // The next message, waiting until the deadline.
  Recv receive(std::chrono::steady_clock::time_point deadline, HubMessage& out);
  // The sending side is gone (the subscriber was removed from its hub).
  void close_sender();
  void close_receiver();
  uint64_t dropped_total() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<HubMessage> q_;
  std::deque<uint64_t> lost_before_;  // per message of q_: messages dropped just before it
  size_t capacity_;
  uint64_t dropped_ = 0;  // not yet reported
  uint64_t dropped_total_ = 0;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

struct HubSubscriber {
  std::shared_ptr<HubQueue> queue;
  std::vector<std::string> coins;
  uint64_t id = 0;
};

// One hub per WebSocket address.
struct HyperliquidHub {
  std::string address;
  std::mutex lock;
  std::vector<HubSubscriber> subscribers;
  uint64_t next_id = 0;
  bool running = false;
};

// A session's registration; dropping it unregisters.
class HubSubscription {
 public:
  HubSubscription(std::shared_ptr<HyperliquidHub> hub, uint64_t id, std::shared_ptr<HubQueue> queue)
      : hub_(std::move(hub)), id_(id), queue_(std::move(queue)) {}
  HubSubscription(const HubSubscription&) = delete;
  HubSubscription& operator=(const HubSubscription&) = delete;
  ~HubSubscription();
  HubQueue::Recv receive(std::chrono::steady_clock::time_point deadline, HubMessage& out) {
    return queue_->receive(deadline, out);
  }
  const std::shared_ptr<HyperliquidHub>& hub() const { return hub_; }
  uint64_t id() const { return id_; }

 private:
  std::shared_ptr<HyperliquidHub> hub_;
  uint64_t id_;
  std::shared_ptr<HubQueue> queue_;
};

// Timings of the hub; the defaults are the production values, tests shorten them.
struct HubTimings {
  std::chrono::milliseconds idle_exit{15'000};      // no wanted coin: close / end the thread after this
  std::chrono::milliseconds silent_after{15'000};   // no message: Silent
  std::chrono::milliseconds give_up_after{90'000};  // no message: close and reconnect
  std::chrono::milliseconds keepalive{20'000};      // no send: ping
  std::chrono::milliseconds first_backoff{3'000};
};
void hub_set_timings(const HubTimings& t);
HubTimings hub_timings();

// Registers coins with the hub of an address, starting its thread when none runs.
std::unique_ptr<HubSubscription> hub_subscribe(std::string_view address, std::vector<std::string> coins);
// Removes every subscriber with that id.
void hub_unsubscribe(HyperliquidHub& hub, uint64_t id);
// Every coin any subscriber wants, merged and sorted by bytes.
std::set<std::string> hub_wanted_coins(HyperliquidHub& hub);
// Offers the message to every subscriber's queue, never waiting.
void hub_broadcast(HyperliquidHub& hub, const HubMessage& m);
// The hub thread's body.
void hub_thread_main(std::shared_ptr<HyperliquidHub> hub);
// The hub of an address, when one was ever created.
std::shared_ptr<HyperliquidHub> hub_find(std::string_view address);
// Test hook: makes the next thread start fail, as when the system has no threads left.
void hub_fail_next_thread_start_for_tests();
// Test hook: forgets the connection attempts of the last minute, which the window shares
// across the process, so a test's count does not depend on those before it.
void hub_connect_window_clear_for_tests();

// Coins are ASCII letters and digits, non-empty; nothing else is ever sent.
bool hyperliquid_coin_valid(std::string_view coin);

}  // namespace qx::venue_hyperliquid
