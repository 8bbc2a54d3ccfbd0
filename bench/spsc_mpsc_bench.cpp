// MpscQueue against two peers: boost::lockfree::queue (a bounded linked queue with
// many consumers, same capacity) and moodycamel::ConcurrentQueue (a multi-producer
// queue, used as its documentation advises: one producer token per producer thread,
// a consumer token, blocks allocated up front for the same capacity; it is unbounded
// and enqueue may take more blocks when producers run ahead. try_enqueue, its
// no-allocation form, stalled for good here with four producers on a busy machine). Four producer threads and one consumer move 64-byte
// events, each thread pinned to its own core; each figure is the ratio of medians
// over seven runs, printed with both sides' spread.
#include <benchmark/benchmark.h>

#include <concurrentqueue/concurrentqueue.h>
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
constexpr int kRuns = 7;

// The consumer's side: pops until every event has arrived, spinning when empty.
template <class Pop>
void consume_all(Pop&& pop) {
  uint64_t sum = 0;
  Event64 e;
  for (uint64_t got = 0; got < kItems;) {
    if (pop(e)) {
      sum += e.seq + e.words[6];
      ++got;
    } else {
      qx::platform::spin_hint();
    }
  }
  benchmark::DoNotOptimize(sum);
}

void ours_mpsc4(benchmark::State& state) {
  auto [tx, rx] = qx::spsc::mpsc<Event64>(kCapacity);
  qx::bench::run_transfer(state, "ours_mpsc4", kItems, [&] {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([p, tx = tx]() mutable {
        qx::bench::pin_to_slot(1 + p);
        for (uint64_t i = 0; i < kPerProducer; ++i) {
          const Event64 e = make_ev(i * kProducers + p);
          while (!tx.push(e)) qx::platform::spin_hint();
        }
      });
    }
    consume_all([&rx = rx](Event64& e) {
      auto got = rx.pop();
      if (got) e = *got;
      return got.has_value();
    });
    for (auto& t : producers) t.join();
  });
}

void boost_mpsc4(benchmark::State& state) {
  boost::lockfree::queue<Event64, boost::lockfree::capacity<kCapacity>> q;
  qx::bench::run_transfer(state, "boost_mpsc4", kItems, [&] {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([p, &q] {
        qx::bench::pin_to_slot(1 + p);
        for (uint64_t i = 0; i < kPerProducer; ++i) {
          const Event64 e = make_ev(i * kProducers + p);
          while (!q.bounded_push(e)) qx::platform::spin_hint();
        }
      });
    }
    consume_all([&](Event64& e) { return q.pop(e); });
    for (auto& t : producers) t.join();
  });
}

void moodycamel_mpsc4(benchmark::State& state) {
  moodycamel::ConcurrentQueue<Event64> q(kCapacity, kProducers, 0);
  std::vector<moodycamel::ProducerToken> tokens;
  tokens.reserve(kProducers);
  for (int p = 0; p < kProducers; ++p) tokens.emplace_back(q);
  moodycamel::ConsumerToken ctok(q);
  qx::bench::run_transfer(state, "moodycamel_mpsc4", kItems, [&] {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([p, &q, &tok = tokens[size_t(p)]] {
        qx::bench::pin_to_slot(1 + p);
        for (uint64_t i = 0; i < kPerProducer; ++i) {
          const Event64 e = make_ev(i * kProducers + p);
          while (!q.enqueue(tok, e)) qx::platform::spin_hint();
        }
      });
    }
    consume_all([&](Event64& e) { return q.try_dequeue(ctok, e); });
    for (auto& t : producers) t.join();
  });
}

BENCHMARK(ours_mpsc4)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(boost_mpsc4)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(moodycamel_mpsc4)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace

int main(int argc, char** argv) {
  return qx::bench::bench_main_medians(argc, argv, {{"ours_mpsc4", "boost_mpsc4"}, {"ours_mpsc4", "moodycamel_mpsc4"}},
                                       {"mpsc_4p_vs_boost_lockfree_queue", "mpsc_4p_vs_moodycamel_concurrentqueue"});
}
