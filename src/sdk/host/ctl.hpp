#pragma once
// The background control worker: engine requests of the user interface that
// may block run on three named worker threads, one per lane ("qx-app-order",
// "qx-app-ctl", "qx-app-hist"), so the frame never waits for the engine. A
// request is a job on its lane's queue; the job leaves its answer in a shared
// slot that the requester polls each frame without blocking.
//
// A job that runs delivers what the engine said. A job that throws ends its
// worker (the program's panic hook records it): that job's slot and the slots
// of the jobs still queued on the lane stay pending, and every later post on
// the lane answers the lane's worker-gone answer at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/engine_api.hpp"

namespace qx::sdk {

enum class CtlLane : uint8_t { Order = 0, Ctl = 1, Hist = 2 };
inline constexpr size_t kCtlLanes = 3;
// Stack reserved for each worker (not committed up front).
inline constexpr size_t kCtlWorkerStackBytes = size_t{2} << 20;
// "qx-app-order", "qx-app-ctl", "qx-app-hist".
const char* ctl_lane_thread_name(CtlLane lane);

// Counter indices of `CtlCounters`.
enum CtlCounter : uint8_t {
  kCtlOrderPosted = 0,
  kCtlCtlPosted = 1,
  kCtlHistPosted = 2,
  kCtlSuperseded = 3,  // ctl jobs that found their generation superseded
  kCtlAbandoned = 4,   // subscribe jobs whose slot was given up before the engine call
  kCtlReleased = 5,    // subscriptions closed from the release list or right after their reply
};
struct CtlCounters {
  std::atomic<uint64_t> c[6] = {};
  uint64_t get(CtlCounter i) const { return c[i].load(std::memory_order_relaxed); }
  void add(CtlCounter i) { c[i].fetch_add(1, std::memory_order_relaxed); }
};

// The result slot of one request, shared by the requester's handle and the job.
template <class V>
class CtlSlot {
 public:
  using OnDrop = std::move_only_function<void(V&&)>;
  CtlSlot() = default;
  explicit CtlSlot(OnDrop on_drop) : on_drop_(std::move(on_drop)) {}

  // Worker side: `decide(closed, value)` runs under the lock and may store
  // into `value`; `ready` is set after the lock is released.
  template <class Decide>
  void complete(Decide&& decide) {
    {
      std::lock_guard g(m_);
      decide(closed_, value_);
    }
    ready_.store(true, std::memory_order_release);
  }
  // Stores the answer, replacing an earlier one, unless the requester gave the
  // slot up; then the answer is dropped outside the lock.
  void deliver(V v) {
    std::optional<V> dropped;
    complete([&](bool closed, std::optional<V>& value) {
      if (closed)
        dropped.emplace(std::move(v));
      else
        value.emplace(std::move(v));
    });
  }

  bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Requester side: none while pending, and again after the answer was taken.
  std::optional<V> try_take() {
    if (!ready()) return std::nullopt;
    std::lock_guard g(m_);
    std::optional<V> out = std::move(value_);
    value_.reset();
    return out;
  }
  // Under the lock: whether a value sits unclaimed, and taking it out for `f`.
  template <class F>
  void with_value(F&& f) {
    std::lock_guard g(m_);
    f(value_);
  }
  bool closed() {
    std::lock_guard g(m_);
    return closed_;
  }
  // The handle-drop path: runs `on_drop` with an answer nobody took.
  void close() {
    std::optional<V> value;
    OnDrop on_drop;
    {
      std::lock_guard g(m_);
      closed_ = true;
      value = std::move(value_);
      value_.reset();
      on_drop = std::move(on_drop_);
    }
    if (value && on_drop) on_drop(std::move(*value));
  }

 private:
  std::mutex m_;
  std::optional<V> value_;
  OnDrop on_drop_;
  bool closed_ = false;
  std::atomic<bool> ready_{false};
};

// The requester's handle of a slot; dropping it gives the slot up.
template <class V>
class CtlHandle {
 public:
  CtlHandle() = default;
  explicit CtlHandle(std::shared_ptr<CtlSlot<V>> s) : s_(std::move(s)) {}
  CtlHandle(CtlHandle&&) noexcept = default;
  CtlHandle& operator=(CtlHandle&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~CtlHandle() { reset(); }

  explicit operator bool() const { return s_ != nullptr; }
  // The answer once delivered (never blocks on the engine); none while pending.
  std::optional<V> try_take() { return s_ ? s_->try_take() : std::nullopt; }
  bool ready() const { return s_ && s_->ready(); }
  CtlSlot<V>* slot() const { return s_.get(); }
  const std::shared_ptr<CtlSlot<V>>& shared() const { return s_; }
  void reset() {
    if (s_) {
      s_->close();
      s_.reset();
    }
  }

 private:
  std::shared_ptr<CtlSlot<V>> s_;
};

// A job of a lane: it owns its request and a reference to its slot.
class CtlJob {
 public:
  virtual ~CtlJob() = default;
  virtual void run(engine::EngineApi& engine) = 0;
};

// One lane's queue: unbounded, first in first out, many senders, one worker.
class CtlQueue {
 public:
  // False once the worker has ended; the job stays with the caller.
  bool send(std::unique_ptr<CtlJob>& job);
  // The next job; null when every sender is gone and the queue is empty.
  std::unique_ptr<CtlJob> receive();
  // The worker ended: later sends fail; what is queued is handed back.
  std::deque<std::unique_ptr<CtlJob>> end();
  void add_sender();
  void drop_sender();
  bool ended();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<CtlJob>> q_;
  size_t senders_ = 0;
  bool ended_ = false;
};

// A sending end of a lane; the queue closes when the last one is dropped.
class CtlSender {
 public:
  CtlSender() = default;
  explicit CtlSender(std::shared_ptr<CtlQueue> q);
  CtlSender(const CtlSender& o);
  CtlSender& operator=(const CtlSender&) = delete;
  CtlSender(CtlSender&& o) noexcept : q_(std::move(o.q_)) {}
  CtlSender& operator=(CtlSender&& o) noexcept;
  ~CtlSender();
  bool send(std::unique_ptr<CtlJob>& job) const { return q_ && q_->send(job); }
  const std::shared_ptr<CtlQueue>& queue() const { return q_; }

 private:
  std::shared_ptr<CtlQueue> q_;
};

// Whether a lane's worker has ended (its queue drained, or a job threw).
struct CtlLaneState {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
};

// Waits until the lane's worker has ended, at most `limit`.
bool ctl_wait_ended(CtlLaneState& s, std::chrono::milliseconds limit);

struct SubscriptionRecord;
using SubscribeAnswer = engine::ApiResult<SubscriptionRecord>;
using UpdateAnswer = engine::ApiResult<void>;
using OrderAnswer = engine::ApiResult<oms::OmsReply>;

// The state the panel host's control jobs share with the requester.
struct CtlShared {
  CtlCounters counters;
  std::atomic<uint64_t> next_generation{1};
  std::mutex generations_lock;
  std::map<uint64_t, uint64_t> generations;  // key -> generation last registered
  std::mutex pending_lock;
  std::map<uint64_t, std::weak_ptr<CtlSlot<SubscribeAnswer>>> pending;  // key -> subscribe slot last posted
  std::mutex releases_lock;
  std::vector<uint64_t> releases;  // subscription ids waiting to be closed
};

// The control object of one engine connection.
class AsyncCtl {
 public:
  // Starts the three workers (order, ctl, hist), detached, each holding the engine.
  explicit AsyncCtl(std::shared_ptr<engine::EngineApi> engine);
  // Closes the lanes: each worker runs every job already queued, then ends.
  ~AsyncCtl();
  AsyncCtl(const AsyncCtl&) = delete;
  AsyncCtl& operator=(const AsyncCtl&) = delete;

  const CtlSender& lane(CtlLane l) const { return lanes_[static_cast<size_t>(l)]; }
  engine::EngineApi& engine() const { return *engine_; }
  const std::shared_ptr<CtlShared>& shared() const { return shared_; }
  uint64_t counter(CtlCounter i) const { return shared_->counters.get(i); }
  // Whether the lane's worker has ended.
  bool lane_ended(CtlLane l) const;
  // The lane's end state, which outlives this object (shutdown checks, tests).
  std::shared_ptr<CtlLaneState> lane_state(CtlLane l) const { return states_[static_cast<size_t>(l)]; }

 private:
  std::shared_ptr<engine::EngineApi> engine_;
  std::shared_ptr<CtlShared> shared_;
  CtlSender lanes_[kCtlLanes];
  std::shared_ptr<CtlLaneState> states_[kCtlLanes];
};

namespace detail {

template <class V, class F>
class SlotJob final : public CtlJob {
 public:
  SlotJob(std::shared_ptr<CtlSlot<V>> slot, F f) : slot_(std::move(slot)), f_(std::move(f)) {}
  void run(engine::EngineApi& engine) override { slot_->deliver(f_(engine)); }

 private:
  std::shared_ptr<CtlSlot<V>> slot_;
  F f_;
};

void count_post(AsyncCtl& ctl, CtlLane lane);

}  // namespace detail

// Posts `f(engine)` on a lane; its answer goes to the returned slot. A lane
// whose worker has ended answers `gone()` at once.
template <class V, class F>
CtlHandle<V> ctl_post(AsyncCtl& ctl, CtlLane lane, F f, V (*gone)()) {
  auto slot = std::make_shared<CtlSlot<V>>();
  detail::count_post(ctl, lane);
  std::unique_ptr<CtlJob> job = std::make_unique<detail::SlotJob<V, F>>(slot, std::move(f));
  if (!ctl.lane(lane).send(job)) {
    job.reset();
    CtlHandle<V>(std::move(slot)).reset();
    auto ready = std::make_shared<CtlSlot<V>>();
    ready->deliver(gone());
    return CtlHandle<V>(std::move(ready));
  }
  return CtlHandle<V>(std::move(slot));
}

// The worker-gone answers of the lanes.
engine::ApiResult<void> ctl_stopped_void();
OrderAnswer ctl_order_refused();

// An order-management message on the order lane; a stopped lane answers the
// refusal with reason code 10 (the engine's own "stopped or no answer").
CtlHandle<OrderAnswer> ctl_post_order(AsyncCtl& ctl, const oms::OmsMessage& m);

// Positions and working orders on the hist lane.
using PositionsAnswer = engine::ApiResult<engine::AccountSnapshot>;
CtlHandle<PositionsAnswer> request_positions(AsyncCtl& ctl);
// The same, waiting at most `timeout` (50 us between polls); none when it ran out.
std::optional<PositionsAnswer> wait_positions(AsyncCtl& ctl, std::chrono::nanoseconds timeout);

// Recorded bars and book heat of one instrument on the hist lane; each job
// hands the engine an empty answer to fill.
using HistoryAnswer = engine::ApiResult<engine::history::DetailAnswer>;
using HeatHistoryAnswer = engine::ApiResult<std::vector<book::HeatRecord>>;
CtlHandle<HistoryAnswer> ctl_read_history(AsyncCtl& ctl, uint32_t instrument_id, engine::history::DetailRequest r);
CtlHandle<HeatHistoryAnswer> ctl_read_heat_history(AsyncCtl& ctl, uint32_t instrument_id,
                                                   engine::history::HeatRequest r);

// Any other engine read on the hist lane; a stopped lane answers EngineStopped.
template <class T, class F>
CtlHandle<engine::ApiResult<T>> ctl_post_hist(AsyncCtl& ctl, F f) {
  return ctl_post<engine::ApiResult<T>>(
      ctl, CtlLane::Hist, std::move(f),
      +[]() -> engine::ApiResult<T> { return std::unexpected(core::ApiError::engine_stopped()); });
}

}  // namespace qx::sdk
