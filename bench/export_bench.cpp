// Parquet export of a recorded day of 4 M trades.
// Ours: export_dataset of the trades dataset (ten columns, read from the day's mapped
// trade columns, written uncompressed with 131,072-row groups, flushed to the disk).
// Peer: DuckDB (@duckdb/node-api, one thread) copying the same ten columns, loaded
// into a table beforehand, to uncompressed Parquet with 131,072-row groups; only the
// COPY is timed, by DuckDB's own process. Ratio: our rows per second over DuckDB's.
// Bound: the same number of bytes written with plain write calls and one fsync.
// The book dataset (a day of book level updates in batches of four, 10 levels, a row at
// most once a second) is reported in events per second by the benchmark's own counters.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "export/export.hpp"
#include "store/reader.hpp"
#include "store/seal.hpp"
#include "store/tests/test_util.hpp"
#include "store/writer.hpp"
#include "store_bench_common.hpp"

using namespace qx;

namespace {

constexpr uint64_t kTrades = 4'000'000;
constexpr uint64_t kBookEvents = 2'000'000;
constexpr int64_t kDayStart = 19'783 * 86'400'000'000'000;  // 2024-03-01
constexpr uint32_t kDayNumber = 20240301;

struct Setup {
  std::filesystem::path dir;
  uint64_t our_bytes = 0;
  ~Setup() { std::filesystem::remove_all(dir); }
};

core::MarketEvent event(uint8_t kind, int64_t t, int64_t price, int64_t qty, uint64_t id, uint8_t side, uint8_t flags) {
  core::MarketEvent e = store::test::make_event(kind, t, price, qty, id, side, 0, t - 1'000, 1, 33);
  e.set_flags(flags);
  return e;
}

core::Instrument instrument(const char* symbol) {
  core::Instrument i;
  i.id = 1;
  i.venue = core::VenueCode::Imported;
  i.symbol = *core::symbol_from_text(symbol);
  i.price_exp = 2;
  i.tick_units = 5;
  i.qty_exp = 8;
  return i;
}

void write_day(const std::filesystem::path& root, const char* symbol, uint64_t n, bool book) {
  const auto dir = store::store_day_folder(root, 33, symbol, kDayNumber);
  std::filesystem::create_directories(dir);
  auto w = store::day_writer_create(dir, instrument(symbol), store::BookMode::L2);
  uint64_t x = 88172645463325252ull;
  int64_t mid = 500'000;
  for (uint64_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // book updates arrive in batches of four sharing a receive time
    const int64_t t = kDayStart + int64_t(book ? i / 4 * 4 : i) * (80'000'000'000'000 / int64_t(n));
    mid += int64_t(x % 5) - 2;
    if (!book) {
      (void)store::day_writer_append(**w, event(1, t, mid, int64_t(1 + x % 1'000'000), i + 1, uint8_t(1 + x % 2), 0));
    } else {
      const uint8_t side = uint8_t(x % 2);
      const int64_t px = side == 0 ? mid - 1 - int64_t(x % 40) : mid + 1 + int64_t(x % 40);
      const uint8_t flags = (x >> 20) % 4 == 0 ? core::kFlagEndOfBatch : 0;
      (void)store::day_writer_append(**w, event(2, t, px, int64_t((x >> 8) % 7) * 100, 0, side, flags));
    }
  }
  (void)store::seal_day(std::move(*w));
}

Setup& setup() {
  static Setup s = [] {
    Setup x;
    x.dir = bench::store_bench_dir("qx-export-bench");
    write_day(x.dir, "TRADES", kTrades, false);
    write_day(x.dir, "BOOK", kBookEvents, true);
    return x;
  }();
  return s;
}

exporter::ExportJob job(const char* symbol, exporter::ExportDataset dataset, const std::string& out) {
  exporter::ExportJob j;
  j.root = setup().dir.string();
  j.symbol = symbol;
  j.output = out;
  j.from_ns = kDayStart;
  j.to_ns = kDayStart + 86'400'000'000'000;
  j.venue = 33;
  j.dataset = dataset;
  j.depth = 10;
  j.snapshot_every_ns = 1'000'000'000;
  return j;
}

void BM_export_trades(benchmark::State& state) {
  const std::string out = (setup().dir / "ours.parquet").string();
  for (auto _ : state) {
    exporter::ExportProgress progress;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = exporter::export_run(job("TRADES", exporter::ExportDataset::Trades, out), progress);
    const double secs = bench::seconds_since(t0);
    if (!r || r->rows != kTrades) return bench::fail_run(state, "export failed");
    setup().our_bytes = r->file_size;
    state.SetIterationTime(secs);
    bench::record_rate("ours", double(kTrades) / secs);
    bench::record_rate("ours_bytes", double(r->file_size) / secs);
  }
  state.counters["MB/s"] = bench::rates()["ours_bytes"] / 1e6;
}

void BM_raw_write(benchmark::State& state) {
  const uint64_t bytes = setup().our_bytes;
  if (bytes == 0) return bench::fail_run(state, "no export to match");
  const std::string out = (setup().dir / "raw.bin").string();
  std::vector<uint8_t> chunk(1 << 20, 0x5A);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    uint64_t left = bytes;
    while (left > 0) {
      const ssize_t n = ::write(fd, chunk.data(), std::min<uint64_t>(left, chunk.size()));
      if (n <= 0) break;
      left -= uint64_t(n);
    }
    ::fsync(fd);
    ::close(fd);
    const double secs = bench::seconds_since(t0);
    if (left != 0) return bench::fail_run(state, "raw write failed");
    state.SetIterationTime(secs);
    bench::record_rate("raw_bytes", double(bytes) / secs);
  }
}

void BM_duckdb_copy(benchmark::State& state) {
  const auto tools = std::filesystem::path(QX_EXPORT_SOURCE_ROOT) / "tools/parquet-readers";
  if (!std::filesystem::exists(tools / "node_modules/@duckdb/node-api")) {
    // without the peer there is no ratio, but the bound still stands
    state.SkipWithError("DuckDB for Node is not installed (npm ci in tools/parquet-readers): no peer ratio");
    return;
  }
  const std::string src = (setup().dir / "ours.parquet").string();
  const std::string out = (setup().dir / "duckdb.parquet").string();
  if (!std::filesystem::exists(src)) return bench::fail_run(state, "no export to copy");
  for (auto _ : state) {
    const std::string cmd = "node '" + (tools / "copy_bench.mjs").string() + "' '" + src + "' '" + out + "' 5";
    FILE* p = ::popen(cmd.c_str(), "r");
    char line[256];
    double best = 0;
    int runs = 0;
    while (p && std::fgets(line, sizeof line, p)) {
      double secs = 0;
      unsigned long long rows = 0, size = 0;
      if (std::sscanf(line, "copy %lf %llu %llu", &secs, &rows, &size) == 3 && rows == kTrades && secs > 0) {
        best = std::max(best, double(rows) / secs);
        ++runs;
      }
    }
    if (!p || ::pclose(p) != 0 || runs != 5) return bench::fail_run(state, "DuckDB's copy failed");
    state.SetIterationTime(double(kTrades) / best);
    bench::record_rate("duckdb", best);
  }
}

void BM_export_book(benchmark::State& state) {
  const std::string out = (setup().dir / "book.parquet").string();
  for (auto _ : state) {
    exporter::ExportProgress progress;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = exporter::export_run(job("BOOK", exporter::ExportDataset::Book, out), progress);
    const double secs = bench::seconds_since(t0);
    if (!r || r->rows == 0) return bench::fail_run(state, "book export failed");
    state.SetIterationTime(secs);
    bench::record_rate("book_events", double(kBookEvents) / secs);
  }
  state.counters["events/s"] = bench::rates()["book_events"];
}

BENCHMARK(BM_export_trades)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_write)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_duckdb_copy)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_export_book)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_print(argc, argv,
                              {{"export_trades_vs_duckdb_copy", {"ours", "duckdb"}},
                               {"bound export_trades_vs_raw_write", {"ours_bytes", "raw_bytes"}}});
}
