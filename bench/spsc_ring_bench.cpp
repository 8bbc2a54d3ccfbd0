// SpscRing against boost::lockfree::spsc_queue: 64-byte events from one thread
// to another, one at a time and in batches of 64 (the feed router's push_slice
// against the consumer's in-place drain, Boost's array push against its
// in-place consume_all). Producer and consumer are pinned to two cores; each figure
// is the ratio of medians over seven runs, printed with both sides' spread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <thread>
#include <vector>

#include "platform/thread.hpp"
#include "spsc/ring.hpp"
#include "spsc_bench_common.hpp"

namespace {

using qx::bench::Event64;
using qx::bench::make_ev;

// Each benchmark moves kItems events from the calling thread to a consumer thread, which counts
// arrivals to know when to stop. The queue is built outside the transfer and reused by its runs,
// so a run must push exactly what the consumer takes, or leftovers would reach the next one.
// kItems is therefore a multiple of kBatch: 4,194,304 / 64 = 65,536 full batches.
constexpr uint64_t kItems = 1 << 22;
constexpr uint64_t kCapacity = 4096;
constexpr size_t kBatch = 64;
constexpr int kRuns = 7;  // the figure is the median of these, printed with their spread

void ours_single(benchmark::State& state) {
  auto [tx, rx] = qx::spsc::channel<Event64>(kCapacity);
  qx::bench::run_transfer(state, "ours_single", kItems, [&] {
    // The consumer borrows rx by reference, so the handle outlives the thread and serves the next
    // run too.
    std::thread consumer([&rx = rx] {
      qx::bench::pin_to_slot(1);
      uint64_t sum = 0;
      for (uint64_t got = 0; got < kItems;) {
        if (auto e = rx.pop()) {
          // Reads the first and last words of the record: event 2 adds 2 + (2 * 31 + 6) = 70.
          // DoNotOptimize below keeps the compiler from dropping the sum.
          sum += e->seq + e->words[6];
          ++got;
        } else {
          qx::platform::spin_hint();
        }
      }
      benchmark::DoNotOptimize(sum);
    });
    // The same event is offered until push accepts it, so a full ring delays the producer but
    // drops nothing.
    for (uint64_t i = 0; i < kItems; ++i) {
      const Event64 e = make_ev(i);
      while (!tx.push(e)) qx::platform::spin_hint();
    }
    // Joining here keeps the consumer's last pops inside the measured transfer.
    consumer.join();
  });
}

void boost_single(benchmark::State& state) {
  boost::lockfree::spsc_queue<Event64> q(kCapacity);
  qx::bench::run_transfer(state, "boost_single", kItems, [&] {
    std::thread consumer([&] {
      qx::bench::pin_to_slot(1);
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
    });
    for (uint64_t i = 0; i < kItems; ++i) {
      const Event64 e = make_ev(i);
      while (!q.push(e)) qx::platform::spin_hint();
    }
    consumer.join();
  });
}

void ours_batch64(benchmark::State& state) {
  auto [tx, rx] = qx::spsc::channel<Event64>(kCapacity);
  std::vector<Event64> batch(kBatch);
  qx::bench::run_transfer(state, "ours_batch64", kItems, [&] {
    std::thread consumer([&rx = rx] {
      qx::bench::pin_to_slot(1);
      uint64_t sum = 0;
      for (uint64_t got = 0; got < kItems;) {
        // Counting by the returned n lets the consumer take batches of another size than the
        // producer's; only 0 leads to a spin.
        const size_t n = rx.drain_batch([&](Event64& e) { sum += e.seq + e.words[6]; });
        if (n == 0) qx::platform::spin_hint();
        got += n;
      }
      benchmark::DoNotOptimize(sum);
    });
    for (uint64_t i = 0; i < kItems; i += kBatch) {
      for (size_t k = 0; k < kBatch; ++k) batch[k] = make_ev(i + k);
      size_t done = 0;
      while (done < kBatch) {
        // A push may take part of the batch: after 40 of 64, the next call offers the 24 from
        // index 40. The batch is refilled only once done reaches kBatch.
        const size_t took = tx.push_slice(batch.data() + done, kBatch - done);
        if (took == 0) qx::platform::spin_hint();
        done += took;
      }
    }
    consumer.join();
  });
}

void boost_batch64(benchmark::State& state) {
  boost::lockfree::spsc_queue<Event64> q(kCapacity);
  std::vector<Event64> batch(kBatch);
  qx::bench::run_transfer(state, "boost_batch64", kItems, [&] {
    std::thread consumer([&] {
      qx::bench::pin_to_slot(1);
      uint64_t sum = 0;
      for (uint64_t got = 0; got < kItems;) {
        // One call can take more than 64 events if several batches are waiting, but got cannot
        // pass kItems, since the producer pushes no more than that.
        const size_t n = q.consume_all([&](const Event64& e) { sum += e.seq + e.words[6]; });
        if (n == 0) qx::platform::spin_hint();
        got += n;
      }
      benchmark::DoNotOptimize(sum);
    });
    for (uint64_t i = 0; i < kItems; i += kBatch) {
      for (size_t k = 0; k < kBatch; ++k) batch[k] = make_ev(i + k);
      size_t done = 0;
      while (done < kBatch) {
        const size_t took = q.push(batch.data() + done, kBatch - done);
        if (took == 0) qx::platform::spin_hint();
        done += took;
      }
    }
    consumer.join();
  });
}

// Real time is used because the work is split over two threads, and the calling thread's CPU time
// would miss the consumer's share.
BENCHMARK(ours_single)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(boost_single)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(ours_batch64)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(boost_batch64)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace

int main(int argc, char** argv) {
  // The names in the pairs have to match the strings given to run_transfer, and the labels follow
  // the order of the pairs.
  return qx::bench::bench_main_medians(argc, argv, {{"ours_single", "boost_single"}, {"ours_batch64", "boost_batch64"}},
                                       {"spsc_single", "spsc_batch64"});
}
