// BufferPool take/return against malloc/free on the same pattern: a burst of
// 64 buffers taken, touched and given back, with the provisioning thread
// "qx-prov" refilling the pool as an engine runs it.
//
// The pool exists to take heap work off a shard thread that also applies
// market events, so the benchmark models that duty cycle: between bursts the
// owner spends kWorkNs on other work (not timed), and only the time spent in
// take/return is measured, for both sides, and whatever the pool relies on is charged
// to it: the refill pass in the owner-path rows, the provisioner thread's CPU in the
// provisioner rows. The saturated case (bursts back to back, the provisioner racing
// the owner) is shown too, without a ratio.
// Prints one ratio line per size (ours over malloc, higher is better) and the
// number of operator new calls the owner thread made in steady state (must be 0).
#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench_common.hpp"
#include "core/paged_pool.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using qx::core::BufferPool;

constexpr int kBurst = 64;
constexpr int64_t kWorkNs = 20'000;

void other_work() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kWorkNs);
  while (std::chrono::steady_clock::now() < until) {
  }
}

using qx::bench::tallies;
using qx::bench::Tally;

// The engine side: one provisioner and the benchmark thread's pool.
struct Engine {
  qx::core::PoolProvisioner prov;
  Engine() {
    qx::core::pool_install(prov.new_pool());
    prov.start();
  }
};
Engine& engine() {
  static Engine e;
  return e;
}

// CPU time of the whole process, all threads.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// state.range(1): 1 = duty cycle with other work between bursts, 0 = saturated.
// charge_helpers: the CPU that other threads of the process (the provisioner) spend
// while the bursts run is added to the measured time, since the pool relies on it.
template <typename Burst>
void run(benchmark::State& state, const std::string& name, Burst&& burst, bool charge_helpers = false) {
  const bool duty = state.range(1) != 0;
  for (int i = 0; i < 2'000; ++i) {  // warm: classes sized, rings filled
    burst();
    if (duty && i % 16 == 0) other_work();
  }
  Tally t;
  const double proc0 = process_cpu_seconds(), own0 = qx::bench::thread_seconds();
  for (auto _ : state) {
    if (duty) other_work();
    const auto t0 = std::chrono::steady_clock::now();
    burst();
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(dt);
    t.seconds += dt;
    t.items += kBurst;
  }
  if (charge_helpers) {
    const double helpers = (process_cpu_seconds() - proc0) - (qx::bench::thread_seconds() - own0);
    if (helpers > 0) t.seconds += helpers;
    state.counters["helper_cpu_ms"] = helpers * 1e3;
  }
  state.SetItemsProcessed(static_cast<int64_t>(t.items));
  if (duty) tallies()[name] = t;
}

void BM_PoolTakeReturn(benchmark::State& state) {
  engine();
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  BufferPool* pool = qx::core::pool_current();
  const auto before = pool->stats();
  void* held[kBurst];
  run(
      state, "ours_" + std::to_string(size),
      [&] {
        for (int i = 0; i < kBurst; ++i) {
          held[i] = qx::core::pool_alloc(8, size, false).ptr;
          static_cast<volatile char*>(held[i])[0] = 1;
        }
        for (int i = 0; i < kBurst; ++i) qx::core::pool_free(held[i], 8, size);
      },
      /*charge_helpers=*/true);
  const auto after = pool->stats();
  const double served = static_cast<double>((after.hits - before.hits) + (after.misses - before.misses));
  state.counters["hit_rate"] = served > 0 ? static_cast<double>(after.hits - before.hits) / served : 0;
}

// The owner's hot path with its refill: the provisioning pass runs on this thread
// after each burst and is timed with it (it touches the pages the next burst takes,
// which malloc pays for inside its own span), so every take is a ring pop and every
// return a ring push, as when "qx-prov" keeps up, and the work it does is charged.
void BM_PoolOwnerPath(benchmark::State& state) {
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  qx::core::PoolProvisioner prov;
  qx::core::pool_install(prov.new_pool());
  BufferPool* pool = qx::core::pool_current();
  qx::core::pool_prime_class(8, size, false);
  prov.run_pass();
  void* held[kBurst];
  Tally t;
  const auto before = pool->stats();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) {
      held[i] = qx::core::pool_alloc(8, size, false).ptr;
      static_cast<volatile char*>(held[i])[0] = 1;
    }
    for (int i = 0; i < kBurst; ++i) qx::core::pool_free(held[i], 8, size);
    prov.run_pass();
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(dt);
    t.seconds += dt;
    t.items += kBurst;
  }
  const auto after = pool->stats();
  const double served = static_cast<double>((after.hits - before.hits) + (after.misses - before.misses));
  state.counters["hit_rate"] = served > 0 ? static_cast<double>(after.hits - before.hits) / served : 0;
  state.SetItemsProcessed(static_cast<int64_t>(t.items));
  tallies()["owner_" + std::to_string(size)] = t;
  qx::core::pool_uninstall();
}

void BM_MallocFree(benchmark::State& state) {
  // glibc hands the top of its heap back to the system whenever a burst leaves it free,
  // and the next burst faults every page in again; whether it does depends on what the
  // rows before left in the heap (a live block above the burst's blocks stops it), so
  // the peer's figure moved 30-fold with the order of the rows. malloc is measured in
  // its steady state instead: heap tops are never trimmed from its first row on.
  static const bool untrimmed = mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
  if (!untrimmed) {
    state.SkipWithError("mallopt(M_TRIM_THRESHOLD) refused");
    return;
  }
  const size_t size = static_cast<size_t>(state.range(0));
  void* held[kBurst];
  run(state, "malloc_" + std::to_string(size), [&] {
    for (int i = 0; i < kBurst; ++i) {
      held[i] = std::malloc(size);
      static_cast<volatile char*>(held[i])[0] = 1;
    }
    for (int i = 0; i < kBurst; ++i) std::free(held[i]);
  });
}

BENCHMARK(BM_PoolOwnerPath)->Arg(64)->Arg(4'096)->Arg(65'536)->UseManualTime();
BENCHMARK(BM_PoolTakeReturn)->ArgsProduct({{64, 4'096, 65'536}, {1, 0}})->UseManualTime();
BENCHMARK(BM_MallocFree)->ArgsProduct({{64, 4'096, 65'536}, {1, 0}})->UseManualTime();

// operator new calls of the owner thread over a long steady-state run.
uint64_t steady_state_new_calls() {
  engine();
  void* held[kBurst];
  auto burst = [&] {
    for (int i = 0; i < kBurst; ++i) held[i] = qx::core::pool_alloc(8, 4'096, false).ptr;
    for (int i = 0; i < kBurst; ++i) qx::core::pool_free(held[i], 8, 4'096);
  };
  for (int i = 0; i < 1'000; ++i) burst();
  qx::bench::AllocCount count;
  for (int i = 0; i < 100'000; ++i) burst();
  return count.stop();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The engine's pool is installed lazily by the first provisioner-thread
  // benchmark; the owner-path benchmark runs before it with its own pool.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const uint64_t news = steady_state_new_calls();
  std::printf("steady-state operator new calls (owner thread, 6.4M take/return): %llu\n",
              static_cast<unsigned long long>(news));
  for (const char* size : {"64", "4096", "65536"}) {
    const Tally& peer = tallies()[std::string("malloc_") + size];
    const Tally& owner = tallies()[std::string("owner_") + size];
    const Tally& ours = tallies()[std::string("ours_") + size];
    if (owner.rate() > 0 && peer.rate() > 0)
      std::printf("ratio pool_owner_path_%s: %.2f\n", size, owner.rate() / peer.rate());
    if (ours.rate() > 0 && peer.rate() > 0)
      std::printf("ratio pool_with_provisioner_%s: %.2f\n", size, ours.rate() / peer.rate());
  }
  engine().prov.stop_and_join();
  qx::core::pool_uninstall();
  return news == 0 ? 0 : 1;
}
