// Day reader event scan against a plain memcpy of the mapped column bytes of the same
// sealed day. Ours: every event of the day through an event cursor (a long range, read
// with sequential file reads into the reader's buffer), assembled into MarketEvents.
// Peer: memcpy of the eight mapped event columns. Ratio: our bytes per second over the
// peer's (64 bytes per event on both sides).
#include <cstring>
#include <vector>

#include "store/reader.hpp"
#include "store/seal.hpp"
#include "store/tests/test_util.hpp"
#include "store/writer.hpp"
#include "store_bench_common.hpp"

using namespace qx;

namespace {

constexpr uint64_t kEvents = 8'000'000;
constexpr int64_t kDay = 1'710'028'800'000'000'000;

store::DayReader& day() {
  static store::DayReaderPtr d = [] {
    auto dir = bench::store_bench_dir("qx-store-reader-bench");
    auto f = dir / "d";
    auto w = store::day_writer_create(f, store::test::make_instrument(), store::BookMode::L2);
    for (auto& e : store::test::make_stream(3, kEvents, kDay)) (void)store::day_writer_append(**w, e);
    (void)store::seal_day(std::move(*w));
    return std::move(*store::store_open_day(f));
  }();
  return *d;
}

void BM_cursor_scan(benchmark::State& state) {
  auto& d = day();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto c = store::day_read_event_range(d, 0, UINT64_MAX);
    int64_t sum = 0;
    uint64_t n = 0;
    while (auto e = c->next()) {
      sum += e->price;
      ++n;
    }
    double secs = bench::seconds_since(t0);
    benchmark::DoNotOptimize(sum);
    if (n != kEvents) qx::bench::fail_run(state, "short scan");
    state.SetIterationTime(secs);
    bench::record_rate("cursor", double(n * 64) / secs);
  }
}

void BM_map_scan(benchmark::State& state) {
  auto& d = day();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int64_t sum = 0;
    for (uint64_t r = 0; r < d.event_rows; ++r) sum += store::day_event_at(d, r).price;
    double secs = bench::seconds_since(t0);
    benchmark::DoNotOptimize(sum);
    state.SetIterationTime(secs);
    bench::record_rate("event_at", double(d.event_rows * 64) / secs);
  }
}

void BM_memcpy(benchmark::State& state) {
  auto& d = day();
  std::vector<uint8_t> out(d.event_rows * 8);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (auto& m : d.ev) std::memcpy(out.data(), m.data(), d.event_rows * 8);
    double secs = bench::seconds_since(t0);
    benchmark::DoNotOptimize(out.data());
    state.SetIterationTime(secs);
    bench::record_rate("memcpy", double(d.event_rows * 64) / secs);
  }
}

BENCHMARK(BM_cursor_scan)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_scan)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int rc = bench::run_and_print(argc, argv,
                                {{"bound store_reader_cursor_vs_memcpy", {"cursor", "memcpy"}},
                                 {"bound store_reader_event_at_vs_memcpy", {"event_at", "memcpy"}}});
  std::filesystem::remove_all(day().dir.parent_path());
  return rc;
}
