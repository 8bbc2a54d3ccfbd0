/*
 * Turns a built engine's parts into running threads and takes them down again. The start moves the
 * parts out of the engine under engine_lock, hands them to the threads it spawns and collects
 * handles and stop flags in a RunningThreads, which the engine owns once the start has succeeded.
 * A failed start and a stop both wind down through stop_running. The run state ends in Stopped and
 * does not leave it, so engine_lock decides whether a racing start or stop comes first.
 */
#include "engine/runtime/threads.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "engine/runtime/commands.hpp"
#include "engine/runtime/feed_thread.hpp"
#include "platform/thread.hpp"

namespace qx::engine {

namespace {

// Shards report here once running; the start waits for each with a deadline.
struct ReadyChannel {
  std::mutex lock;
  std::condition_variable cv;
  // Messages sent but not yet taken; a count, so a message sent before the wait begins is not
  // lost.
  uint64_t count = 0;
  void send() {
    {
      std::lock_guard g(lock);
      ++count;
    }
    cv.notify_one();
  }
  // False when no message came before the deadline.
  bool receive(std::chrono::steady_clock::duration wait) {
    std::unique_lock g(lock);
    if (!cv.wait_for(g, wait, [&] { return count > 0; })) return false;
    --count;
    return true;
  }
};

ShardThreadOptions thread_options(const EngineSettings& s) {
  ShardThreadOptions o;
  o.processors = s.cpu_list;
  o.pin = s.pin_threads ? 1 : 0;
  o.hard_affinity = s.hard_affinity ? 1 : 0;
  o.highest_priority = s.high_priority ? 1 : 0;
  return o;
}

// Creates a thread, or gives the system's error number.
template <class Body>
std::optional<int> spawn(Engine& e, const std::string& name, std::vector<std::thread>& into, Body&& body) {
  if (e.spawn_check)
    if (const int err = e.spawn_check(name); err != 0) return err;
  try {
    into.emplace_back(std::forward<Body>(body));
  } catch (const std::system_error& x) {
    // An exception carrying code 0 becomes EAGAIN, so the caller does not report error number 0.
    return x.code().value() != 0 ? x.code().value() : EAGAIN;
  }
  return std::nullopt;
}

// Stops and joins what a start created, in the stop's order.
void stop_running(Engine& e, RunningThreads& t) {
  // Feeds go first, while the shards still run. A failed start calls this with engine_lock held,
  // so a thread joined here must not wait for that lock.
  t.feed_stop->store(true, std::memory_order_seq_cst);
  for (const FeedEntry& f : e.feeds) f.control->pause_requested.store(1, std::memory_order_seq_cst);
  for (std::thread& th : t.feed_threads) th.join();
  t.provisioner_stop->store(true, std::memory_order_seq_cst);
  if (t.provisioner) t.provisioner->stop_and_join();
  // The flag is set before the wake-up, so a shard that was parked finds it set when it looks
  // again.
  t.shard_stop->store(true, std::memory_order_seq_cst);
  for (const ShardInbox& in : e.inboxes) in.wake->notify();
  for (std::thread& th : t.shard_threads) th.join();
  if (t.recorder) {
    store::RecorderStats report = store::recorder_stop(*t.recorder);
    std::lock_guard g(e.recorder_lock);
    e.recorder_report = report;
  }
  t.loader_stop->store(true, std::memory_order_seq_cst);
  for (std::thread& th : t.loader_thread) th.join();
}

}  // namespace

// Slots count the feeds first, then the shards. With pinning on, an empty cpu_list and 8
// processors, slots 0, 1 and 2 get processors 2, 4 and 6, and slot 3 gets none.
std::optional<uint64_t> engine_thread_processor(const EngineSettings& s, uint64_t slot, uint64_t processor_count) {
  if (!s.pin_threads) return std::nullopt;
  return shard_pin_processor(thread_options(s), slot, processor_count);
}

// Acts on the calling thread, so it has to run on the thread being set up. A refused affinity or
// priority is ignored and the thread runs on.
void engine_thread_enter(const EngineSettings& s, const std::string& name, uint64_t slot) {
  if (s.thread_start_hook) s.thread_start_hook(name.c_str());
  platform::set_current_thread_name(name);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  const auto cpu = engine_thread_processor(s, slot, n > 0 ? static_cast<uint64_t>(n) : 1);
  // Linux has no ideal-processor hint: only a hard affinity places the thread.
  if (cpu && s.hard_affinity && *cpu < CPU_SETSIZE) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(*cpu, &set);
    (void)pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  }
  // Refused without the privilege: the thread keeps its priority.
  if (s.high_priority) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -5);
}

std::expected<void, EngineError> engine_start_threads(Engine& e) {
  // Held for the whole start, the waits for the shards included: a stop called meanwhile blocks
  // until the start is over and then takes down what it made.
  std::lock_guard g(e.engine_lock);
  if (e.run == RunState::Running) return {};
  if (e.run == RunState::Stopped) return std::unexpected(EngineError::config("the engine was stopped"));
  std::unique_ptr<EngineParts> parts = std::move(e.parts);
  // Stopped is set in advance, so an early return below leaves the engine unable to start again;
  // only the last lines turn it into Running.
  e.run = RunState::Stopped;

  auto t = std::make_unique<RunningThreads>();
  auto flag = [] { return std::make_shared<std::atomic<bool>>(false); };
  // A provisioner flag that came with the parts is kept, so that stop_running sets the one already
  // shared; the other flags are new.
  t->provisioner_stop = parts->provisioner_stop ? parts->provisioner_stop : flag();
  t->feed_stop = flag();
  t->shard_stop = flag();
  t->loader_stop = flag();
  // A refused thread: what already runs is stopped and joined, the rest dropped.
  auto fail = [&](EngineError err) -> std::expected<void, EngineError> {
    stop_running(e, *t);
    return std::unexpected(std::move(err));
  };

  if (parts->provisioner) {
    if (e.spawn_check)
      if (const int err = e.spawn_check("qx-prov"); err != 0) return fail(EngineError::io(err));
    t->provisioner = std::move(parts->provisioner);
    if (!t->provisioner->start()) return fail(EngineError::io(EAGAIN));
  }
  if (parts->recorder) {
    auto rec = store::recorder_start(std::move(*parts->recorder));
    if (!rec) return fail(EngineError::config(rec.error()));
    t->recorder = std::move(*rec);
  }

  const EngineSettings& s = e.settings;
  if (parts->loader) {
    history::LoaderState loader = std::move(*parts->loader);
    loader.stop = t->loader_stop;
    loader.enter = [hook = s.thread_start_hook](const std::string& name) {
      if (hook) hook(name.c_str());
      platform::set_current_thread_name(name);
    };
    if (auto err = spawn(e, history::kLoaderThreadName, t->loader_thread,
                         [loader = std::move(loader)]() mutable { history::history_loader_main(std::move(loader)); }))
      return fail(EngineError::io(*err));
  }
  const size_t shard_count = e.shard_count();
  const size_t feed_count = parts->feeds.size();
  // Shared with each shard's closure: a shard that reports after the deadline still sends into a
  // live channel, even when the start has returned.
  auto ready = std::make_shared<ReadyChannel>();
  t->shard_threads.reserve(shard_count);
  for (size_t i = 0; i < shard_count; ++i) {
    ShardRuntime rt;
    rt.pool = std::move(parts->pools[i]);
    rt.orders = std::move(parts->order_readers[i]);
    rt.control = e.inboxes[i].queue;
    rt.wake = e.inboxes[i].wake;
    rt.stop = t->shard_stop;
    rt.ring_readers = std::move(parts->feed_readers[i]);
    rt.state = std::move(parts->shards[i]);
    rt.spin_setting = s.idle_spin;
    rt.thread_options = thread_options(s);
    rt.thread_name = "qx-shard-" + std::to_string(i);
    // Shard slots begin after the feeds: with 2 feeds, shard 1 has slot 2 + 1 = 3.
    rt.slot_base = feed_count;
    rt.shard_index = i;
    // Copied first, because rt, with its name, is moved into the closure passed in the same call.
    const std::string name = rt.thread_name;
    auto hook = s.thread_start_hook;
    if (auto err = spawn(e, name, t->shard_threads, [rt = std::move(rt), ready, hook]() mutable {
          if (hook) hook(rt.thread_name.c_str());
          ready->send();
          (void)shard_run_loop(std::move(rt));
        }))
      return fail(EngineError::io(*err));
  }

  t->feed_threads.reserve(feed_count);
  for (size_t j = 0; j < feed_count; ++j) {
    FeedThreadStart st;
    st.settings = s;
    st.name = "qx-feed-" + std::string(parts->feeds[j].adapter->name());
    st.work = std::move(parts->feeds[j]);
    st.control = e.feeds[j].control;
    st.last_error = e.feeds[j].last_error;
    st.halted = e.feeds[j].halted;
    st.stop = t->feed_stop;
    st.index = j;
    st.feed_count = feed_count;
    const std::string name = st.name;
    if (auto err = spawn(e, name, t->feed_threads, [st = std::move(st)]() mutable { feed_thread_main(std::move(st)); }))
      return fail(EngineError::io(*err));
  }

  // A shard that does not report in time ends the wait; the start still succeeds.
  for (size_t i = 0; i < shard_count; ++i)
    if (!ready->receive(kShardReadyWait)) break;

  e.threads = std::move(t);
  e.run = RunState::Running;
  // Stored before running, so a reader that sees running as true also finds the start time set.
  e.started_at_ns.store(engine_now_ns(), std::memory_order_release);
  e.running.store(true, std::memory_order_seq_cst);
  return {};
}

void engine_stop_and_join(Engine& e) {
  // A second caller returns at once, perhaps while the first is still joining, so its return does
  // not prove that the threads are gone.
  if (e.stopped.exchange(true, std::memory_order_seq_cst)) return;
  std::unique_ptr<EngineParts> parts;
  std::unique_ptr<RunningThreads> threads;
  {
    // Only the hand-over needs the lock; the joins below run without it. Either pointer may be
    // null: parts once a start has taken them, threads when no start succeeded.
    std::lock_guard g(e.engine_lock);
    parts = std::move(e.parts);
    threads = std::move(e.threads);
    e.run = RunState::Stopped;
  }
  parts.reset();
  if (threads) stop_running(e, *threads);
  threads.reset();
  // Commands queued after the shards' last look get their stop answers here.
  for (const ShardInbox& in : e.inboxes) {
    in.queue->pending.store(0, std::memory_order_release);
    engine_complete_queued_stopped(*in.queue);
  }
}

}  // namespace qx::engine
