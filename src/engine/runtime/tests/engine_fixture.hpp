#pragma once
// A scripted feed adapter and small engine configurations for the runtime tests.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/runtime/engine.hpp"

namespace qx::engine::test {

// What a scripted feed's runs return, in order; after the list, a run returns
// when its stop byte is set.
struct FeedScript {
  std::mutex lock;
  std::deque<std::expected<void, feed::FeedError>> outcomes;
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  std::string fail_on_stop;  // under `lock`: a run that saw its stop byte fails with this text
};

class ScriptedFeed : public feed::FeedAdapter {
 public:
  ScriptedFeed(std::string name, std::vector<uint32_t> ids, std::shared_ptr<FeedScript> script = nullptr,
               std::shared_ptr<void> control = nullptr)
      : name_(std::move(name)),
        ids_(std::move(ids)),
        script_(script ? std::move(script) : std::make_shared<FeedScript>()),
        control_(std::move(control)) {}
  ~ScriptedFeed() override { script_->destroyed.fetch_add(1); }
  std::string_view name() const override { return name_; }
  uint8_t venue() const override { return 3; }
  std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> prepare() override {
    std::vector<feed::PreparedInstrument> out;
    for (uint32_t id : ids_) {
      feed::PreparedInstrument p;
      p.instrument.id = id;
      p.instrument.venue = core::VenueCode{3};
      out.push_back(p);
    }
    return out;
  }
  std::expected<void, feed::FeedError> run(feed::FeedRouter& router, const feed::StopFlag& stop) override {
    script_->runs.fetch_add(1);
    router.words[feed::kWordMessagesIn] += 1;
    router.stats_changed = true;
    {
      std::lock_guard g(script_->lock);
      if (!script_->outcomes.empty()) {
        auto r = std::move(script_->outcomes.front());
        script_->outcomes.pop_front();
        return r;
      }
    }
    while (stop.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard g(script_->lock);
    if (!script_->fail_on_stop.empty()) return std::unexpected(feed::FeedError::protocol(script_->fail_on_stop));
    return {};
  }
  std::shared_ptr<void> control() const override { return control_; }

 private:
  std::string name_;
  std::vector<uint32_t> ids_;
  std::shared_ptr<FeedScript> script_;
  std::shared_ptr<void> control_;
};

// Small capacities so that many engines can be built quickly.
inline EngineConfig small_config(size_t instruments, uint64_t shards) {
  EngineConfig c;
  c.settings.shards = shards;
  c.settings.order_capacity = 1 << 10;
  c.settings.level_capacity = 1 << 10;
  c.settings.flow_ring_len = 16;
  c.settings.feed_ring_capacity = 64;
  c.settings.stream_ring_capacity = 64;
  c.settings.pin_threads = false;
  c.settings.high_priority = false;
  c.settings.buffer_pools = false;
  for (size_t i = 0; i < instruments; ++i) c.instruments.push_back({3, "SYM" + std::to_string(i + 1)});
  return c;
}

// Where the build's timing lines go in tests.
inline std::FILE* null_log() {
  static std::FILE* f = std::fopen("/dev/null", "w");
  return f;
}

// Threads of this process now.
inline size_t thread_count() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Threads of this process once a sanitizer's helper thread (started with the
// first thread the process makes) exists: the value to come back to.
// A joined thread may still be listed while the kernel finishes its exit, for
// longer on a loaded machine, so the count is read once that thread has left.
inline size_t baseline_threads() {
  std::atomic<pid_t> tid{0};
  std::thread([&] { tid.store(static_cast<pid_t>(::syscall(SYS_gettid))); }).join();
  const std::string task = "/proc/self/task/" + std::to_string(tid.load());
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       ::access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return thread_count();
}

// The thread count once it equals `want` (threads just joined leave the list a
// little later), or the last count read after a generous deadline.
inline size_t threads_settled_at(size_t want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t n = thread_count();
  while (n != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = thread_count();
  }
  return n;
}

// Waits until `cond` holds, at most `limit`.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A command that answers with a value, optionally only once a gate opens.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
  void wait() {
    std::unique_lock g(m);
    entered = true;
    cv.notify_all();
    cv.wait(g, [&] { return open; });
  }
  void wait_entered() {
    std::unique_lock g(m);
    cv.wait(g, [&] { return entered; });
  }
  void release() {
    std::lock_guard g(m);
    open = true;
    cv.notify_all();
  }
};

class ValueCommand final : public EngineCommand {
 public:
  ValueCommand(uint32_t value, std::shared_ptr<ReplySlot<uint32_t>> reply, Gate* gate = nullptr)
      : value_(value), reply_(std::move(reply)), gate_(gate) {}
  void execute(ShardState& s) override {
    if (gate_) gate_->wait();
    reply_->set(value_ + s.shard_index);
  }
  void complete_stopped() override {}

 private:
  uint32_t value_;
  std::shared_ptr<ReplySlot<uint32_t>> reply_;
  Gate* gate_;
};

}  // namespace qx::engine::test
