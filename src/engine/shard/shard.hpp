#pragma once
// The shard thread: drains its feeds' rings in batches, applies every event
// to its instruments, publishes views only between batches, takes commands and
// order messages under a budget, and at stop hands its state back.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/paged_pool.hpp"
#include "engine/shard/shard_state.hpp"
#include "oms/messages.hpp"
#include "platform/futex.hpp"
#include "spsc/mpsc.hpp"

namespace qx::engine {

// Process-wide idle time-out of every shard, ns (the application's performance mode).
std::atomic<uint64_t>& shard_idle_timeout_ns();

// --- One batch of events -------------------------------------------------

// Applies one event read from ring r; closes the ring's batch at its end flag.
void shard_apply_event(ShardState& s, const core::MarketEvent& ev, uint32_t r);
// Upkeep after a drain that applied events (aggressor close after batch gaps).
void shard_flow_upkeep(ShardState& s);

// --- Replies ---------------------------------------------------------------

// Where a shard leaves the answer of one command; the requester waits on it.
template <class T>
struct ReplySlot {
  std::mutex lock;
  std::optional<T> answer;
  bool requester_gone = false;
  std::atomic<uint32_t> wait_counter{0};

  // Stores an answer (replacing one stored before) and wakes the requester
  // unless it gave up.
  void set(T value) {
    bool gone;
    {
      std::lock_guard g(lock);
      gone = requester_gone;
      answer = std::move(value);
    }
    if (!gone) {
      wait_counter.fetch_add(1, std::memory_order_release);
      // A plain futex wake: std::atomic::notify_all skips the system call when the
      // library saw no waiter of its own, and requesters sleep on the word directly.
      platform::futex_wake_all(&wait_counter);
    }
  }
  // The requester's wait; false on time-out (the requester is then gone).
  bool wait_for(std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const uint32_t seen = wait_counter.load(std::memory_order_acquire);
      {
        std::lock_guard g(lock);
        if (answer) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
          requester_gone = true;
          return false;
        }
      }
      sleep(seen, deadline - std::chrono::steady_clock::now());
    }
  }
  // Sleeps until an answer counted after `seen` (read under the lock) or `left` passed;
  // a short spin first, since most answers come within microseconds.
  void sleep(uint32_t seen, std::chrono::nanoseconds left) const {
    for (int k = 0; k < 64; ++k) {
      if (wait_counter.load(std::memory_order_acquire) != seen) return;
      std::this_thread::yield();
    }
    if (left.count() > 0) platform::futex_wait(&wait_counter, seen, static_cast<uint64_t>(left.count()));
  }
};

// An engine command as a shard receives it: run on the shard, or answered
// with its stop answer when it will never run.
class EngineCommand {
 public:
  virtual ~EngineCommand() = default;
  virtual void execute(ShardState& s) = 0;
  virtual void complete_stopped() = 0;
  // The sync command brings the whole shard up to date before it answers.
  virtual bool is_sync() const { return false; }
};

// The sync command: answered (done) once every queued input was applied.
class SyncCommand final : public EngineCommand {
 public:
  explicit SyncCommand(std::shared_ptr<ReplySlot<bool>> reply) : reply_(std::move(reply)) {}
  void execute(ShardState&) override { reply_->set(true); }
  void complete_stopped() override { reply_->set(true); }
  bool is_sync() const override { return true; }

 private:
  std::shared_ptr<ReplySlot<bool>> reply_;
};

// Commands the engine handle queued for one shard.
struct ShardControlQueue {
  std::mutex lock;
  std::vector<std::unique_ptr<EngineCommand>> commands;
  std::atomic<uint8_t> pending{0};
};
// Queues a command and wakes the shard.
void shard_send_command(ShardControlQueue& q, spsc::WakeSignal& wake, std::unique_ptr<EngineCommand> c);

// An owner's orders to cancel (a strategy or panel that went away).
struct OwnerRelease {
  uint8_t filter = 0;  // 1: only the orders of instrument_id
  uint32_t instrument_id = 0;
  uint16_t owner = 0;                          // the top 16 bits of the orders' owner word
  uint8_t all_orders = 0;                      // 0: top-level orders only (legs go with their parent)
  std::shared_ptr<ReplySlot<uint32_t>> reply;  // the number of orders cancelled
};

// One slot of the shard's order queue: an order message with its reply, or an owner release.
struct OrderQueueEntry {
  oms::OmsMessage message;
  uint64_t client_word = 0;  // the request tag: owner in the top 16 bits, bit 47 skips owner checks
  std::shared_ptr<ReplySlot<oms::OmsReply>> reply;  // may be empty
  std::optional<OwnerRelease> release;              // set: this entry is an owner release
};

// Cancels the working orders of an owner; returns how many were cancelled.
uint32_t shard_release_owner(ShardState& s, uint16_t owner, bool filter, uint32_t instrument_id, bool all_orders);

// What an order message concerns: the shard's slot of the instrument it names
// or of the order it names (none when that instrument lives elsewhere, for an
// unknown order, or for a message over every instrument), and whether the
// message names an instrument itself (then no slot means it is not on this shard).
struct OrderTarget {
  std::optional<uint32_t> slot;
  bool names_instrument = false;
};
OrderTarget shard_order_target(const ShardState& s, const oms::OmsMessage& m);

// Applies an order message on the shard that owns its instrument or order.
oms::OmsReply shard_handle_order(ShardState& s, const oms::OmsMessage& m);
// The same in two steps, so that a caller can write records between them:
// the order management's answer to a message of `target`, then the stream
// records of what it did (`slot`: the target's slot, none for every instrument).
oms::OmsReply shard_route_order(ShardState& s, const oms::OmsMessage& m, const OrderTarget& target);
void shard_reevaluate_after_order(ShardState& s, std::optional<uint32_t> slot);

// --- The thread ----------------------------------------------------------

struct ShardThreadOptions {
  std::vector<uint64_t> processors;  // empty: every second processor from 2 on
  uint8_t pin = 0;
  uint8_t hard_affinity = 0;
  uint8_t highest_priority = 0;
};

// The processor a shard (or feed) thread in slot s runs on, or none.
std::optional<uint64_t> shard_pin_processor(const ShardThreadOptions& o, uint64_t slot, uint64_t processor_count);
// Spin iterations before parking: 40 per unit of the engine's spin setting.
uint32_t shard_spin_count(uint32_t spin_setting);
// The park time-out: the idle time-out, at least 1 ms.
std::chrono::nanoseconds shard_park_timeout(uint64_t idle_timeout_ns);

struct ShardRuntime {
  std::shared_future<void> start_gate;  // a value or a broken promise both open it
  std::unique_ptr<core::BufferPool> pool;
  spsc::MpscReceiver<OrderQueueEntry> orders;
  std::shared_ptr<ShardControlQueue> control;
  std::shared_ptr<spsc::WakeSignal> wake;
  std::shared_ptr<std::atomic<bool>> stop;
  std::vector<RingReader> ring_readers;
  ShardState state;
  uint32_t spin_setting = 1;
  ShardThreadOptions thread_options;
  std::string thread_name;
  uint64_t slot_base = 0;
  uint64_t shard_index = 0;
  std::optional<OrderQueueEntry> next_order;  // taken to see whether the queue is empty
  std::vector<uint64_t> drain_limit;          // write indices a sync or stop drains up to
};

// One drain of every ring: chunks of at most 4,096 events, then the open
// batch completed event by event. `limit`: per ring, read no further than it
// (the stop sequence's bound), nullptr for none. Returns events applied.
uint64_t shard_drain_rings(ShardRuntime& rt, const std::vector<uint64_t>* limit = nullptr);
// Publishes the views whose inputs changed, never one with a feed mid-batch.
void shard_schedule_views(ShardState& s, bool caught_up, int64_t now);
// Reads every replay feed's clock at engine time `now`: its speed in
// thousandths, 0 and held when paused or at its end.
void shard_poll_feed_clocks(ShardState& s, int64_t now);
// At idle: replay-fed views whose time window still moves are republished at
// most every 100 ms (or their minimum period when longer), and at once when
// their clock is held or runs again.
void shard_replay_refresh(ShardState& s, int64_t now);
// Wake-ups, counters and the once-per-second window flip.
void shard_housekeeping(ShardState& s, int64_t now);
// Control queue, then at most 256 order messages (about 20 us), then reader wake-ups.
void shard_take_commands(ShardRuntime& rt);

// The pass with timings: returns the events applied, and leaves a probe
// sample when the pass took 1 ms or more (or saw 1 ms of lag or arrival gap).
uint64_t shard_step_probed(ShardRuntime& rt);
// The idle wait with a 1 ms deadline; a wait that lasted 1 ms or more leaves a sample.
void shard_idle_wait_probed(ShardRuntime& rt, uint32_t spin_count);

// The thread body; returns the shard's state when stopped.
ShardState shard_run_loop(ShardRuntime rt);

}  // namespace qx::engine
