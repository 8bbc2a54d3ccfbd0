/*
 * Runs engine requests on one detached thread per lane and hands the answers back through slots.
 * AsyncCtl pairs each CtlQueue with a CtlSender and a worker; posting wraps a request in a job,
 * send queues it, and worker_loop receives it and runs it against the engine. The sender count
 * decides a lane's life: once it reaches zero, the worker drains the queue and ends. The queue's
 * mutex guards its jobs, count and end flag, while CtlLaneState separately tells waiters that the
 * worker is done.
 */
#include "sdk/host/ctl.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/thread.hpp"

namespace qx::sdk {

const char* ctl_lane_thread_name(CtlLane lane) {
  switch (lane) {
    case CtlLane::Order:
      return "qx-app-order";
    case CtlLane::Ctl:
      return "qx-app-ctl";
    case CtlLane::Hist:
      return "qx-app-hist";
  }
  return "qx-app-ctl";
}

bool CtlQueue::send(std::unique_ptr<CtlJob>& job) {
  {
    std::lock_guard g(m_);
    if (ended_) return false;
    q_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

std::unique_ptr<CtlJob> CtlQueue::receive() {
  std::unique_lock g(m_);
  // Queued jobs come before the closing of the lane: with two jobs left and no sender, two more
  // calls return jobs and the third returns null. A queue that has not had a sender yet also
  // counts as closed.
  cv_.wait(g, [&] { return !q_.empty() || senders_ == 0; });
  if (q_.empty()) return nullptr;
  auto job = std::move(q_.front());
  q_.pop_front();
  return job;
}

std::deque<std::unique_ptr<CtlJob>> CtlQueue::end() {
  std::lock_guard g(m_);
  ended_ = true;
  // The jobs leave as a value, so their destructors run in the caller after the mutex is released.
  return std::exchange(q_, {});
}

void CtlQueue::add_sender() {
  std::lock_guard g(m_);
  ++senders_;
}

void CtlQueue::drop_sender() {
  bool last = false;
  {
    std::lock_guard g(m_);
    // senders_ is unsigned, so each drop must match an earlier add; CtlSender keeps that pairing.
    last = --senders_ == 0;
  }
  if (last) cv_.notify_all();
}

bool CtlQueue::ended() {
  std::lock_guard g(m_);
  return ended_;
}

CtlSender::CtlSender(std::shared_ptr<CtlQueue> q) : q_(std::move(q)) {
  if (q_) q_->add_sender();
}
CtlSender::CtlSender(const CtlSender& o) : q_(o.q_) {
  if (q_) q_->add_sender();
}
CtlSender& CtlSender::operator=(CtlSender&& o) noexcept {
  if (this != &o) {
    if (q_) q_->drop_sender();
    // The moved-in reference brings its count along and leaves the source null, so nothing is
    // added here and the source's destructor subtracts nothing.
    q_ = std::move(o.q_);
  }
  return *this;
}
CtlSender::~CtlSender() {
  if (q_) q_->drop_sender();
}

namespace {

struct WorkerStart {
  CtlLane lane;
  std::shared_ptr<CtlQueue> queue;
  std::shared_ptr<engine::EngineApi> engine;
  std::shared_ptr<CtlLaneState> state;
};

void worker_loop(WorkerStart& w) {
  platform::set_current_thread_name(ctl_lane_thread_name(w.lane));
  while (auto job = w.queue->receive()) {
    try {
      job->run(*w.engine);
    } catch (...) {
      // A job that throws ends its worker: the program's panic hook records
      // it, the job's slot keeps no answer, and what is still queued is
      // dropped unrun (its slots stay pending; their requesters poll without
      // blocking and give them up). Later posts answer worker-gone at once.
      platform::report_thread_panic();
      job.reset();
      break;
    }
  }
  // Order matters: the queue refuses new jobs first, then the engine reference goes, and only then
  // is the end announced, so whoever sees ended knows this worker no longer holds the engine.
  w.queue->end().clear();
  w.engine.reset();
  {
    std::lock_guard g(w.state->m);
    w.state->ended = true;
  }
  w.state->cv.notify_all();
}

void* worker_main(void* arg) {
  std::unique_ptr<WorkerStart> w(static_cast<WorkerStart*>(arg));
  worker_loop(*w);
  return nullptr;
}

[[noreturn]] void spawn_failed(int rc) {
  std::fprintf(stderr, "spawn an AsyncCtl worker: %s\n", std::strerror(rc));
  std::abort();
}

// Detached: nobody joins a worker; it ends once its lane is closed and drained.
void spawn_worker(WorkerStart start) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) spawn_failed(rc);
  pthread_attr_setstacksize(&attr, kCtlWorkerStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // On the heap because this function can return before the new thread reads it; worker_main takes
  // ownership, or the failure branch below deletes it.
  auto* arg = new WorkerStart(std::move(start));
  pthread_t t;
  int rc = pthread_create(&t, &attr, worker_main, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    spawn_failed(rc);
  }
}

}  // namespace

AsyncCtl::AsyncCtl(std::shared_ptr<engine::EngineApi> engine)
    : engine_(std::move(engine)), shared_(std::make_shared<CtlShared>()) {
  for (size_t i = 0; i < kCtlLanes; ++i) {
    auto q = std::make_shared<CtlQueue>();
    // The sender must exist before the worker starts, or receive could find zero senders and end
    // the lane at once. The move assignment leaves the count at one.
    lanes_[i] = CtlSender(q);
    states_[i] = std::make_shared<CtlLaneState>();
    spawn_worker({static_cast<CtlLane>(i), q, engine_, states_[i]});
  }
}

// Destroying lanes_ drops the senders without waiting for the workers; a caller that must wait
// keeps a lane_state and passes it to ctl_wait_ended. A CtlSender copied elsewhere holds its lane
// open.
AsyncCtl::~AsyncCtl() = default;

bool AsyncCtl::lane_ended(CtlLane l) const {
  auto& s = *states_[static_cast<size_t>(l)];
  std::lock_guard g(s.m);
  return s.ended;
}

bool ctl_wait_ended(CtlLaneState& s, std::chrono::milliseconds limit) {
  std::unique_lock g(s.m);
  return s.cv.wait_for(g, limit, [&] { return s.ended; });
}

namespace detail {
void count_post(AsyncCtl& ctl, CtlLane lane) {
  // Relies on the lane values matching the first three counter indices: Hist is 2, and so is
  // kCtlHistPosted.
  ctl.shared()->counters.add(static_cast<CtlCounter>(static_cast<uint8_t>(lane)));
}
}  // namespace detail

engine::ApiResult<void> ctl_stopped_void() {
  return std::unexpected(core::ApiError::engine_stopped());
}

OrderAnswer ctl_order_refused() {
  return oms::OmsReply{oms::OmsReject{oms::RejectReason::EngineUnavailable, 0, 0}};
}

CtlHandle<OrderAnswer> ctl_post_order(AsyncCtl& ctl, const oms::OmsMessage& m) {
  return ctl_post<OrderAnswer>(
      ctl, CtlLane::Order, [m](engine::EngineApi& e) { return e.submit_order_message(m); }, &ctl_order_refused);
}

CtlHandle<PositionsAnswer> request_positions(AsyncCtl& ctl) {
  return ctl_post_hist<engine::AccountSnapshot>(ctl, [](engine::EngineApi& e) -> PositionsAnswer {
    engine::AccountSnapshot s;
    if (auto r = e.read_account_snapshot(s); !r) return std::unexpected(r.error());
    return s;
  });
}

CtlHandle<HistoryAnswer> ctl_read_history(AsyncCtl& ctl, uint32_t instrument_id, engine::history::DetailRequest r) {
  return ctl_post_hist<engine::history::DetailAnswer>(
      ctl, [instrument_id, r = std::move(r)](engine::EngineApi& e) -> HistoryAnswer {
        engine::history::DetailAnswer out;
        if (auto res = e.read_history_detail(instrument_id, r, out); !res) return std::unexpected(res.error());
        return out;
      });
}

CtlHandle<HeatHistoryAnswer> ctl_read_heat_history(AsyncCtl& ctl, uint32_t instrument_id,
                                                   engine::history::HeatRequest r) {
  return ctl_post_hist<std::vector<book::HeatRecord>>(
      ctl, [instrument_id, r = std::move(r)](engine::EngineApi& e) -> HeatHistoryAnswer {
        std::vector<book::HeatRecord> out;
        if (auto res = e.read_history_heat(instrument_id, r, out); !res) return std::unexpected(res.error());
        return out;
      });
}

std::optional<PositionsAnswer> wait_positions(AsyncCtl& ctl, std::chrono::nanoseconds timeout) {
  auto h = request_positions(ctl);
  // A deadline the clock cannot hold is a caller's mistake, not a wait for ever.
  const auto now = std::chrono::steady_clock::now();
  if (timeout > std::chrono::steady_clock::time_point::max() - now) {
    std::fprintf(stderr, "wait_positions: a deadline %lld ns away cannot be represented\n",
                 static_cast<long long>(timeout.count()));
    std::abort();
  }
  const auto deadline = now + timeout;
  for (;;) {
    // Polled before the deadline test, so even a zero timeout takes one look at the slot.
    if (auto a = h.try_take()) return a;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;  // the handle drops a late answer
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

}  // namespace qx::sdk
