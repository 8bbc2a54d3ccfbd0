// Sealing a day of 10 million trades against std::stable_sort of the same
// (price, trade row) pairs. Ours is the whole seal: price order, the eight px files,
// px.dir, px.stats, bars, summary.json and header.json. Printed as a "bound" (the sort
// alone is a floor under the seal, not a peer doing the same work): sort time over seal time.
#include <algorithm>
#include <vector>

#include "store/reader.hpp"
#include "store/seal.hpp"
#include "store/tests/test_util.hpp"
#include "store/writer.hpp"
#include "store_bench_common.hpp"

using namespace qx;

namespace {

constexpr uint64_t kTrades = 10'000'000;
constexpr int64_t kDay = 1'710'028'800'000'000'000;

std::vector<int64_t>& prices() {
  static std::vector<int64_t> p = [] {
    std::vector<int64_t> v(kTrades);
    store::test::Rng r{5};
    int64_t price = 6'000'000;
    for (auto& x : v) {
      price += int64_t(r.below(21)) - 10;
      x = price;
    }
    return v;
  }();
  return p;
}

const std::filesystem::path& day_folder() {
  static std::filesystem::path folder = [] {
    auto dir = bench::store_bench_dir("qx-store-seal-bench");
    auto f = dir / "d";
    auto w = store::day_writer_create(f, store::test::make_instrument(), store::BookMode::None);
    store::test::Rng r{6};
    auto& p = prices();
    for (uint64_t i = 0; i < kTrades; ++i) {
      int64_t t = kDay + int64_t(i) * 8'000'000;
      (void)store::day_writer_append(
          **w, store::test::make_event(1, t, p[i], int64_t(1 + r.below(9)), i, uint8_t(1 + r.below(2))));
    }
    // Sync here so that the first seal does not pay for writing back the set-up.
    (void)store::day_writer_sync(**w);
    store::day_writer_close(std::move(*w));
    return f;
  }();
  return folder;
}

void BM_seal(benchmark::State& state) {
  const auto& f = day_folder();
  for (auto _ : state) {
    auto w = store::day_writer_create(f, store::test::make_instrument(), store::BookMode::None);
    if (!w) {
      qx::bench::fail_run(state, "reopen failed");
      return;
    }
    auto t0 = std::chrono::steady_clock::now();
    auto st = store::seal_day(std::move(*w));
    double secs = bench::seconds_since(t0);
    if (!st || st->trades != kTrades) {
      qx::bench::fail_run(state, "seal failed");
      return;
    }
    state.SetIterationTime(secs);
    bench::record_rate("seal", 1.0 / secs);
    if (st) {
      // Where the time goes: making the writer durable, building (sort, px files,
      // statistics, bars), and flushing the new files to the disk.
      state.counters["sync_ms"] = double(st->sync_ns) / 1e6;
      state.counters["build_ms"] = double(st->build_ns) / 1e6;
      state.counters["write_ms"] = double(st->write_ns) / 1e6;
      state.counters["total_ms"] = double(st->total_ns) / 1e6;
      if (std::getenv("QX_BENCH_VERBOSE"))
        std::fprintf(stderr, "seal %.3f s, inside %.3f s\n", secs, double(st->total_ns) / 1e9);
    }
  }
}

void BM_stable_sort(benchmark::State& state) {
  auto& p = prices();
  for (auto _ : state) {
    std::vector<std::pair<int64_t, uint32_t>> pairs(kTrades);
    for (uint64_t i = 0; i < kTrades; ++i) pairs[i] = {p[i], uint32_t(i)};
    auto t0 = std::chrono::steady_clock::now();
    std::stable_sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.first < b.first; });
    double secs = bench::seconds_since(t0);
    benchmark::DoNotOptimize(pairs.data());
    state.SetIterationTime(secs);
    bench::record_rate("stable_sort", 1.0 / secs);
  }
}

BENCHMARK(BM_seal)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stable_sort)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int rc = bench::run_and_print(argc, argv, {{"bound store_seal_vs_stable_sort", {"seal", "stable_sort"}}});
  std::filesystem::remove_all(day_folder().parent_path());
  return rc;
}
