// The panel host's per-frame reconcile of a panel whose needs did not change
// (a chart with two compare instruments: time and heap allocations per call),
// and the control worker's round trip from post to a delivered answer seen by
// the polling requester, against a bare condition-variable hand-off doing the
// same (a waiting thread runs the job and raises a ready flag the requester
// polls). Both round trips are timed in the same run; the figure is the
// hand-off's median over ours, printed as a bound: the bare hand-off is the
// least any worker round trip can cost, not a peer doing the same work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "bench_common.hpp"
#include "engine/runtime/tests/engine_fixture.hpp"
#include "engine/runtime/threads.hpp"
#include "platform/thread.hpp"
#include "sdk/host/host.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;

// A chart with compare instruments; writes its needs in place.
class ChartPanel final : public sdk::Panel {
 public:
  std::string_view kind() const override { return "chart"; }
  sdk::PanelDataNeed data_source() const override { return {}; }
  void paint(const engine::ViewSlot*, const core::Instrument&, const scene::ChartStyle&, int64_t,
             scene::PanelScene&) override {}
  sdk::PanelResponse handle_event(const sdk::PanelEvent&, engine::EngineApi*) override { return {}; }
  core::JsonValue settings_to_json() const override { return core::JsonValue::object(); }
  std::optional<std::string> apply_settings_json(const core::JsonValue&) override { return std::nullopt; }
  void resize(float, float) override {}
  void data_needs(std::vector<sdk::PanelDataNeed>& out) const override {
    out.resize(3);
    for (uint32_t i = 0; i < 3; ++i) {
      sdk::PanelDataNeed& n = out[i];
      n.kind = engine::NeedKind::Chart;
      n.instruments.assign(1, i + 1);
      n.chart.spec = bars::BarType{0, 60, 0};
      n.chart.columns.resize(2);
      n.chart.bar_count = 2000;
    }
  }
};

std::shared_ptr<engine::EngineApiHandle> small_engine() {
  engine::EngineConfig c = engine::test::small_config(4, 1);
  c.feeds.push_back(std::make_unique<engine::test::ScriptedFeed>("f", std::vector<uint32_t>{1, 2, 3, 4}));
  auto e = engine::engine_build(std::move(c), engine::test::null_log());
  if (!e) return nullptr;
  auto api = std::make_shared<engine::EngineApiHandle>(*e);
  if (!engine::engine_start_threads(api->engine())) return nullptr;
  return api;
}

void BM_ReconcileUnchanged(benchmark::State& state) {
  auto api = small_engine();
  if (!api) return bench::fail_run(state, "engine build failed");
  {
    auto ctl = std::make_shared<sdk::AsyncCtl>(api);
    auto built = sdk::panel_host_new(std::make_unique<ChartPanel>(), ctl, spsc::WakeSignal::create());
    if (!built) return bench::fail_run(state, "host build failed");
    sdk::PanelHost& h = **built;
    sdk::panel_host_reconcile(h);  // the first call sizes the reused list
    constexpr int kCalls = 10000;
    uint64_t allocs = 0;
    bench::run_clocked(state, "reconcile", kCalls, bench::thread_seconds, [&] {
      bench::AllocCount count;
      for (int i = 0; i < kCalls; ++i) sdk::panel_host_reconcile(h);
      allocs += count.stop();
    });
    if (h.subscribes_started + h.updates_started != 0) bench::fail_run(state, "an unchanged reconcile posted work");
    state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(state.iterations() * kCalls);
  }
  engine::engine_stop_and_join(api->engine());
}
BENCHMARK(BM_ReconcileUnchanged)->Iterations(50);

constexpr int kTrips = 2000;

engine::ApiResult<int> stopped() {
  return std::unexpected(core::ApiError::engine_stopped());
}

void BM_CtlPostToDeliver(benchmark::State& state) {
  auto api = small_engine();
  if (!api) return bench::fail_run(state, "engine build failed");
  {
    auto ctl = std::make_shared<sdk::AsyncCtl>(api);
    int sink = 0;
    bench::run_clocked(state, "ctl", kTrips, bench::steady_seconds, [&] {
      for (int i = 0; i < kTrips; ++i) {
        auto h = sdk::ctl_post<engine::ApiResult<int>>(
            *ctl, sdk::CtlLane::Order, [i](engine::EngineApi&) -> engine::ApiResult<int> { return i; }, &stopped);
        std::optional<engine::ApiResult<int>> a;
        while (!(a = h.try_take())) platform::spin_hint();
        sink += **a;
      }
    });
    benchmark::DoNotOptimize(sink);
  }
  engine::engine_stop_and_join(api->engine());
}
BENCHMARK(BM_CtlPostToDeliver)->UseRealTime()->Iterations(7);

// The bare hand-off: one waiting thread, a locked queue of callables, a ready flag.
void BM_CondvarHandOff(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> q;
  bool done = false;
  std::thread worker([&] {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock g(m);
        cv.wait(g, [&] { return !q.empty() || done; });
        if (q.empty()) return;
        job = std::move(q.front());
        q.pop_front();
      }
      job();
    }
  });
  int sink = 0;
  bench::run_clocked(state, "condvar", kTrips, bench::steady_seconds, [&] {
    for (int i = 0; i < kTrips; ++i) {
      auto ready = std::make_shared<std::atomic<bool>>(false);
      auto value = std::make_shared<int>(0);
      {
        std::lock_guard g(m);
        q.push_back([ready, value, i] {
          *value = i;
          ready->store(true, std::memory_order_release);
        });
      }
      cv.notify_one();
      while (!ready->load(std::memory_order_acquire)) platform::spin_hint();
      sink += *value;
    }
  });
  {
    std::lock_guard g(m);
    done = true;
  }
  cv.notify_one();
  worker.join();
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_CondvarHandOff)->UseRealTime()->Iterations(7);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = bench::run_benchmarks(argc, argv)) return rc;
  const bench::Spread r = bench::spread_of(bench::samples()["reconcile"]);
  if (r.median > 0) std::printf("reconcile_unchanged_ns: %.1f\n", 1e9 / r.median);
  bench::print_median_ratios({{"ctl", "condvar"}}, {"bound ctl_post_to_deliver_vs_condvar_handoff"});
  return 0;
}
