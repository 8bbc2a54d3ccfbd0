// MpscQueue against boost::lockfree::queue (bounded, same capacity): four
// producer threads and one consumer moving 64-byte events.
#include <benchmark/benchmark.h>

#include <boost/lockfree/queue.hpp>
#include <thread>
#include <vector>

#include "platform/thread.hpp"
#include "spsc/mpsc.hpp"
#include "spsc_bench_common.hpp"

namespace {

using qx::bench::Event64;
using qx::bench::make_ev;

constexpr int kProducers = 4;
constexpr uint64_t kPerProducer = 1 << 19;
constexpr uint64_t kItems = kProducers * kPerProducer;
constexpr uint64_t kCapacity = 4096;

void ours_mpsc4(benchmark::State& state) {
  auto [tx, rx] = qx::spsc::mpsc<Event64>(kCapacity);
  qx::bench::run_transfer(state, "ours_mpsc4", kItems, [&] {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([p, tx = tx]() mutable {
        for (uint64_t i = 0; i < kPerProducer; ++i) {
          const Event64 e = make_ev(i * kProducers + p);
          while (!tx.push(e)) qx::platform::spin_hint();
        }
      });
    }
    uint64_t sum = 0;
    for (uint64_t got = 0; got < kItems;) {
      if (auto e = rx.pop()) {
        sum += e->seq + e->words[6];
        ++got;
      } else {
        qx::platform::spin_hint();
      }
    }
    benchmark::DoNotOptimize(sum);
    for (auto& t : producers) t.join();
  });
}

void boost_mpsc4(benchmark::State& state) {
  boost::lockfree::queue<Event64, boost::lockfree::capacity<kCapacity>> q;
  qx::bench::run_transfer(state, "boost_mpsc4", kItems, [&] {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([p, &q] {
        for (uint64_t i = 0; i < kPerProducer; ++i) {
          const Event64 e = make_ev(i * kProducers + p);
          while (!q.bounded_push(e)) qx::platform::spin_hint();
        }
      });
    }
    uint64_t sum = 0;
    Event64 e;
    for (uint64_t got = 0; got < kItems;) {
      if (q.pop(e)) {
        sum += e.seq + e.words[6];
        ++got;
      } else {
        qx::platform::spin_hint();
      }
    }
    benchmark::DoNotOptimize(sum);
    for (auto& t : producers) t.join();
  });
}

BENCHMARK(ours_mpsc4)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(boost_mpsc4)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  return qx::bench::bench_main(argc, argv, {{"ours_mpsc4", "boost_mpsc4"}}, {"mpsc_4p"});
}
