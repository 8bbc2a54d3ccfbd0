/*
 * Operations named in Op first take the next step queued for them, and that step decides whether
 * the call reaches the engine; the other overrides forward directly, unscripted and uncounted. A
 * test queues steps with script(), runs the code under test, then reads calls() to learn how many
 * calls arrived. EngineRig builds and starts the engine, wraps it, and stops its threads on
 * destruction. The eventually() helper polls for results that other threads produce.
 */
#pragma once
// A real engine behind an interface that can refuse, throw or hold chosen
// calls, for the control worker and panel host tests. Every operation goes to
// the real engine unless a step was scripted for it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/api/engine_api.hpp"
#include "engine/runtime/tests/engine_fixture.hpp"
#include "engine/runtime/threads.hpp"

namespace qx::sdk::test {

// A gate a held call waits at; the test sees the call arrive and opens it.
using engine::test::Gate;

enum class Act : uint8_t { Pass, Fail, Throw, Hold };
// A default Step passes the call through, which is useful as a spacer before a later fault. The
// error is read only for Fail and the gate only for Hold. The gate is a plain pointer the step
// does not own, so it must outlive any call held at it.
struct Step {
  Act act = Act::Pass;
  core::ApiError error;
  Gate* gate = nullptr;  // Hold
};
inline Step fail(core::ApiError e) {
  return {Act::Fail, std::move(e), nullptr};
}
inline Step hold(Gate& g) {
  return {Act::Hold, {}, &g};
}
// The fault leaves the engine call as a C++ exception rather than as an error inside ApiResult, so
// it exercises the caller's catch path.
inline Step throws() {
  return {Act::Throw, {}, nullptr};
}

// The operations a test scripts.
enum Op : uint8_t { kSubscribe = 0, kUpdate, kUnsubscribe, kOrder, kAccount, kOps };

class InjectedEngine final : public engine::EngineApi {
 public:
  // The pointer must not be null, since every forwarded call dereferences it unchecked.
  explicit InjectedEngine(std::shared_ptr<engine::EngineApiHandle> real) : real_(std::move(real)) {}

  // Steps for one operation are used in the order queued, one per call. After script(kOrder,
  // Step{}) and script(kOrder, fail(e)), the first order goes through, the second answers e, and
  // the third goes through because the queue is empty.
  void script(Op op, Step s) {
    std::lock_guard g(m_);
    steps_[op].push_back(std::move(s));
  }
  // Counts arrivals, not successes: refused, throwing and still held calls are included.
  uint64_t calls(Op op) const { return calls_[op].load(); }
  // Calls made through this reference skip both the scripts and the counters.
  engine::EngineApiHandle& real() { return *real_; }

  std::vector<core::Instrument> list_instruments() const override { return real_->list_instruments(); }
  engine::ApiResult<engine::EngineView> subscribe_with_signal(engine::PanelDataNeed need,
                                                              std::shared_ptr<spsc::WakeSignal> signal) override {
    // The step runs before the arguments are moved, and on an error the engine never sees the
    // call, so no view is opened.
    if (auto e = step(kSubscribe)) return std::unexpected(*e);
    return real_->subscribe_with_signal(std::move(need), std::move(signal));
  }
  engine::ApiResult<engine::EngineView> subscribe(engine::PanelDataNeed need) override {
    // Goes through the scripted overload, so a plain subscribe uses one kSubscribe step and adds
    // one to its count. Calling step() here as well would consume two.
    return subscribe_with_signal(std::move(need), spsc::WakeSignal::create());
  }
  engine::ApiResult<void> update_subscription(uint64_t view, engine::PanelDataNeed need) override {
    if (auto e = step(kUpdate)) return std::unexpected(*e);
    return real_->update_subscription(view, std::move(need));
  }
  engine::ApiResult<void> unsubscribe(uint64_t view) override {
    // A scripted refusal leaves the view subscribed in the real engine.
    if (auto e = step(kUnsubscribe)) return std::unexpected(*e);
    return real_->unsubscribe(view);
  }
  engine::ApiResult<oms::OmsReply> submit_order_message(const oms::OmsMessage& m) override {
    if (auto e = step(kOrder)) return std::unexpected(*e);
    return real_->submit_order_message(m);
  }
  engine::ApiResult<void> read_account_snapshot(engine::AccountSnapshot& s) override {
    // On a scripted error the caller's snapshot is left untouched.
    if (auto e = step(kAccount)) return std::unexpected(*e);
    return real_->read_account_snapshot(s);
  }

  engine::ApiResult<void> read_flow_postings_into(const engine::PostingsRequest& r,
                                                  engine::FlowPostings& out) override {
    return real_->read_flow_postings_into(r, out);
  }
  engine::ApiResult<engine::FlowPostings> read_flow_postings(const engine::PostingsRequest& r) override {
    return real_->read_flow_postings(r);
  }
  engine::ApiResult<std::vector<flow::FlowGroup>> read_recent_trade_groups(
      const engine::TradeGroupsRequest& r) override {
    return real_->read_recent_trade_groups(r);
  }
  engine::EngineStats read_engine_stats() override { return real_->read_engine_stats(); }
  std::vector<engine::MemorySummaryRecord> read_memory_summary() override { return real_->read_memory_summary(); }
  engine::ApiResult<void> control_feed(uint64_t feed, engine::FeedCommand c) override {
    return real_->control_feed(feed, c);
  }
  std::shared_ptr<void> feed_shared_handle() const override { return real_->feed_shared_handle(); }
  std::shared_ptr<void> config_shared_handle() const override { return real_->config_shared_handle(); }
  engine::ApiResult<void> read_tape_rows(const engine::TapeRequest& r, engine::TapeRowsAnswer& b) override {
    return real_->read_tape_rows(r, b);
  }
  std::shared_ptr<void> extension_handle() const override { return real_->extension_handle(); }
  engine::ApiResult<uint16_t> register_owner(std::string_view name, uint8_t kind) override {
    return real_->register_owner(name, kind);
  }
  engine::ApiResult<void> owner_release(uint16_t owner) override { return real_->owner_release(owner); }
  std::optional<std::string> owner_name(uint16_t owner) override { return real_->owner_name(owner); }
  engine::ApiResult<void> set_publish_interval(uint64_t view, uint32_t us) override {
    return real_->set_publish_interval(view, us);
  }
  engine::ApiResult<void> read_series(uint64_t view, uint32_t generation, int64_t first_key, int64_t end_key,
                                      engine::SeriesAnswer& buffer) override {
    return real_->read_series(view, generation, first_key, end_key, buffer);
  }
  engine::ApiResult<engine::EngineStream> open_stream(const engine::StreamRequest& r,
                                                      std::shared_ptr<spsc::WakeSignal> wake) override {
    return real_->open_stream(r, std::move(wake));
  }
  engine::ApiResult<engine::StreamConsumerRecord> stream_add_instrument(uint64_t key, uint32_t id,
                                                                        engine::StreamConsumerRecord record) override {
    return real_->stream_add_instrument(key, id, std::move(record));
  }
  engine::ApiResult<void> stream_remove_instrument(uint64_t key, uint32_t id) override {
    return real_->stream_remove_instrument(key, id);
  }
  engine::ApiResult<std::vector<engine::StreamConsumerRecord>> stream_resync(
      uint64_t key, uint32_t id, std::vector<engine::StreamConsumerRecord> records) override {
    return real_->stream_resync(key, id, std::move(records));
  }
  engine::ApiResult<void> close_stream(uint64_t key) override { return real_->close_stream(key); }
  // Not covered by kOrder: steps queued there affect submit_order_message only.
  engine::ApiResult<void> post_order_message(const oms::OmsMessage& m, uint64_t tag) override {
    return real_->post_order_message(m, tag);
  }
  engine::ApiResult<uint32_t> cancel_owner_orders(uint16_t owner, bool one, uint32_t id, bool all) override {
    return real_->cancel_owner_orders(owner, one, id, all);
  }
  engine::ApiResult<engine::SafetyLimits> set_safety_limits(const engine::SafetyLimits& l) override {
    return real_->set_safety_limits(l);
  }
  engine::ApiResult<int64_t> lock_out_until(int64_t t) override { return real_->lock_out_until(t); }
  engine::ApiResult<void> read_history_overview(uint32_t id, const engine::history::OverviewRequest& r,
                                                engine::history::OverviewAnswer& out) override {
    return real_->read_history_overview(id, r, out);
  }
  engine::ApiResult<void> read_history_detail(uint32_t id, const engine::history::DetailRequest& r,
                                              engine::history::DetailAnswer& out) override {
    return real_->read_history_detail(id, r, out);
  }
  engine::ApiResult<void> read_history_heat(uint32_t id, const engine::history::HeatRequest& r,
                                            std::vector<book::HeatRecord>& out) override {
    return real_->read_history_heat(id, r, out);
  }

 private:
  // The scripted outcome of the next call of `op`: an error to answer, or
  // none to go on to the real engine (after a hold, once the gate opened).
  std::optional<core::ApiError> step(Op op) {
    // Counted before the step is looked up, so a test can see through calls() that a call has
    // arrived while it is still waiting at a gate.
    calls_[op].fetch_add(1);
    Step s;
    {
      // The lock covers only taking the step. If it were kept through the switch, a held call
      // would block script() and every other scripted operation until its gate opened.
      std::lock_guard g(m_);
      if (steps_[op].empty()) return std::nullopt;
      s = std::move(steps_[op].front());
      steps_[op].pop_front();
    }
    switch (s.act) {
      case Act::Pass:
        return std::nullopt;
      case Act::Fail:
        return s.error;
      case Act::Throw:
        throw std::runtime_error("injected engine fault");
      case Act::Hold:
        s.gate->wait();
        // A held call can only be delayed, not refused; the caller goes on to the real engine and
        // returns its answer.
        return std::nullopt;
    }
    return std::nullopt;
  }

  std::shared_ptr<engine::EngineApiHandle> real_;
  std::mutex m_;
  // One queue per operation, indexed by Op. A new operation must be placed before kOps so that
  // this array and the counters grow with it.
  std::deque<Step> steps_[kOps];
  std::atomic<uint64_t> calls_[kOps] = {};
};

// A started engine with four instruments over two shards, behind the injected interface.
struct EngineRig {
  std::shared_ptr<engine::EngineApiHandle> real;
  std::shared_ptr<InjectedEngine> api;
  EngineRig() {
    engine::EngineConfig c = engine::test::small_config(4, 2);
    // The feed carries ids 1 to 4, matching the four instruments asked of small_config, and must
    // be added before the config is moved into the build.
    c.feeds.push_back(std::make_unique<engine::test::ScriptedFeed>("f", std::vector<uint32_t>{1, 2, 3, 4}));
    auto e = engine::engine_build(std::move(c), engine::test::null_log());
    if (!e) throw std::runtime_error("engine build failed");
    real = std::make_shared<engine::EngineApiHandle>(*e);
    if (!engine::engine_start_threads(real->engine())) throw std::runtime_error("engine threads failed");
    api = std::make_shared<InjectedEngine>(real);
  }
  // Runs before the members are released, so the threads are joined while this rig still holds the
  // handle.
  ~EngineRig() { engine::engine_stop_and_join(real->engine()); }
};

// Waits until `cond` holds, at most 60 s.
template <class F>
bool eventually(F cond) {
  // The steady clock keeps the limit unaffected by changes to the system time. The condition is
  // tested first, so one that already holds returns without sleeping. It may run many times and
  // can do work itself, such as polling, but one that blocks can overrun the limit, which is
  // checked only between calls.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qx::sdk::test
