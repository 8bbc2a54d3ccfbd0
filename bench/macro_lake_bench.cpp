// Macro lake reading and its neighbours.
// Ours: lake_read_macro_v2_file with every column (mask 0x7FF) of one 10 M-row file of
// 2,000 sorted keys, then a sum over every column, warm page cache. Two files: PLAIN
// uncompressed (our lake writer's defaults), and snappy with dictionaries (written by
// hyparquet-writer with the exact macro_v2 schema, as an outside lake tool would).
// Peer: DuckDB (@duckdb/node-api, SET threads = 1) summing every column of the same
// file; only its query is timed, by its own process. Median of 7 runs each side;
// ratio = DuckDB's time over ours. The first read of each file in the process, into
// fresh pages, is printed beside it.
// A whole outside file read the same way: 5 M rows of six columns written by DuckDB
// with ZSTD pages (dictionaries where they pay), every chunk read with the Parquet
// reader on one thread and summed, against DuckDB's sum on one thread.
// Self figures against their aims (aim over measured time, above 1 is within aim):
// the point-in-time selection of the 10 M loaded rows on one thread (aim 2 s), the
// folder stamp of a source holding 10,000 names (aim 50 ms), the load of the PLAIN
// file as a source into rows (one run, aim 20 M rows/s). The time of an 8-row
// append to a source holding 1,000 data files is printed as it is.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "macro/lake/files.hpp"
#include "macro/lake/load.hpp"
#include "macro/lake/read.hpp"
#include "macro/lake/select.hpp"
#include "macro/lake/write.hpp"
#include "parquet/reader.hpp"
#include "parquet/schema.hpp"
#include "parquet/writer.hpp"

using namespace qx;

namespace {

constexpr size_t kRows = 10'000'000;
constexpr size_t kKeys = 2'000;
constexpr int kRuns = 7;
constexpr size_t kZstdRows = 5'000'000;

struct Setup {
  std::filesystem::path dir;
  std::string plain, snappy, zstd;
  bool ok = false;
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::filesystem::path& tools() {
  static const auto t = std::filesystem::path(QX_SOURCE_ROOT) / "tools/parquet-readers";
  return t;
}

// The PLAIN file: the same rows as lake_bench.mjs writes.
bool write_plain(const std::string& path) {
  auto schema = parquet::parse_message(macro::kMacroV2Message);
  std::vector<std::string> key(kRows);
  std::vector<int64_t> start(kRows), len(kRows, 86'400'000'000'000), plag(kRows, 3'600'000'000'000), vlag(kRows, 0),
      ing(kRows), batch(kRows, 1);
  std::vector<double> value(kRows);
  std::vector<uint8_t> nulls(kRows);
  std::vector<int32_t> status(kRows), quality(kRows), pub(kRows, 0);
  char name[32];
  for (size_t i = 0; i < kRows; ++i) {
    std::snprintf(name, sizeof name, "SERIES_%05zu|lin|D", i * kKeys / kRows);
    key[i] = name;
    start[i] = int64_t(i) * 1'000'000'000;
    ing[i] = start[i] + len[i] + plag[i] + 7'200'000'000'000;
    nulls[i] = i % 97 == 0;
    value[i] = double(i) * 0.5;
    status[i] = nulls[i];
    quality[i] = int32_t(i % 3);
  }
  std::vector<parquet::ColumnInput> cols(11);
  cols[0].values = std::move(key);
  cols[1].values = std::move(start);
  cols[2].values = std::move(len);
  cols[3].values = std::move(plag);
  cols[4].values = std::move(vlag);
  cols[5].values = std::move(ing);
  cols[6].values = std::move(value);
  cols[6].nulls = std::move(nulls);
  cols[7].values = std::move(status);
  cols[8].values = std::move(quality);
  cols[9].values = std::move(pub);
  cols[10].values = std::move(batch);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  parquet::WriteOptions o;
  o.created_by = "Ostrevo qx-macro-lake 0.1";
  const bool ok = bool(parquet::write_parquet_columns(fd, *schema, cols, o));
  ::close(fd);
  return ok;
}

Setup& setup() {
  static Setup s = [] {
    Setup s;
    s.dir = std::filesystem::temp_directory_path() / ("qx_lake_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(s.dir / "v2/bench/data");
    s.plain = (s.dir / "v2/bench/data/plain.parquet").string();
    s.snappy = (s.dir / "snappy.parquet").string();
    s.zstd = (s.dir / "zstd.parquet").string();
    if (!write_plain(s.plain)) return s;
    const std::string node = "node '" + (tools() / "lake_bench.mjs").string() + "' ";
    const std::string cmd = node + "write '" + s.snappy + "' " + std::to_string(kRows) + " " + std::to_string(kKeys);
    const std::string zstd = node + "zstd '" + s.zstd + "' " + std::to_string(kZstdRows);
    s.ok = std::system(cmd.c_str()) == 0 && std::system(zstd.c_str()) == 0;
    return s;
  }();
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Reads every column and sums it, so that both sides touch every value.
bool read_and_sum(const std::string& path, double& checksum) {
  auto c = macro::lake_read_macro_v2_file(path, macro::kMacroV2AllColumns);
  if (!c || c->rows != kRows) return false;
  int64_t s = 0;
  double v = 0;
  for (size_t i = 0; i < c->rows; ++i) {
    s += int64_t(c->series_key[i].size()) + c->period_start[i] + c->period_end[i] + c->published_at[i] +
         c->vintage_at[i] + c->ingested_at[i] + c->status[i] + c->quality[i] + c->publication[i] + c->batch_id[i];
    if (c->status[i] == 0) v += c->value[i];
  }
  checksum = double(s) + v;
  return true;
}

double g_first_plain_secs = 0, g_first_snappy_secs = 0;

void ours(benchmark::State& state, bool snappy) {
  if (!setup().ok) return bench::fail_run(state, "the benchmark files could not be written");
  const std::string& path = snappy ? setup().snappy : setup().plain;
  std::vector<double> times;
  double sum = 0;
  // warms the page cache; its time is the first read in a process, into fresh pages
  const double w0 = bench::steady_seconds();
  (void)read_and_sum(path, sum);
  (snappy ? g_first_snappy_secs : g_first_plain_secs) = bench::steady_seconds() - w0;
  for (auto _ : state) {
    const double t0 = bench::steady_seconds();
    if (!read_and_sum(path, sum)) return bench::fail_run(state, "reading the file failed");
    times.push_back(bench::steady_seconds() - t0);
    state.SetIterationTime(times.back());
  }
  bench::tallies()[snappy ? "ours_snappy" : "ours_plain"] = {double(kRows), median(times)};
  benchmark::DoNotOptimize(sum);
}

// Every chunk of every column with the Parquet reader, each column's values summed.
bool read_whole_file(const std::string& path, double& checksum) {
  auto r = parquet::ParquetReader::open(path);
  if (!r || r->metadata().num_rows != int64_t(kZstdRows)) return false;
  double sum = 0;
  for (size_t c = 0; c < r->num_columns(); ++c) {
    parquet::ColumnValues v;
    v.type = *r->column(c).type;
    v.reserve(kZstdRows);
    for (size_t g = 0; g < r->num_row_groups(); ++g)
      if (!r->read_chunk(g, c, v)) return false;
    if (v.entries != kZstdRows) return false;
    int64_t s = 0;
    for (int32_t x : v.i32) s += x;
    for (int64_t x : v.i64) s += x;
    for (std::string_view x : v.bytes) s += int64_t(x.size());
    for (double x : v.f64) sum += x;
    sum += double(s);
  }
  checksum = sum;
  return true;
}

void ours_zstd(benchmark::State& state) {
  if (!setup().ok) return bench::fail_run(state, "the benchmark files could not be written");
  std::vector<double> times;
  double sum = 0;
  (void)read_whole_file(setup().zstd, sum);  // warm the page cache
  for (auto _ : state) {
    const double t0 = bench::steady_seconds();
    if (!read_whole_file(setup().zstd, sum)) return bench::fail_run(state, "reading the file failed");
    times.push_back(bench::steady_seconds() - t0);
    state.SetIterationTime(times.back());
  }
  bench::tallies()["ours_zstd"] = {double(kZstdRows), median(times)};
  benchmark::DoNotOptimize(sum);
}

// DuckDB's own timing of `sum_cmd` (lake_bench.mjs) over `path` of `rows` rows.
void duckdb_sum(benchmark::State& state, const char* sum_cmd, const std::string& path, size_t rows, const char* tally) {
  if (!setup().ok) return bench::fail_run(state, "the benchmark files could not be written");
  if (!std::filesystem::exists(tools() / "node_modules/@duckdb/node-api")) {
    state.SkipWithError("DuckDB for Node is not installed (bash scripts/setup): no peer ratio");
    return;
  }
  for (auto _ : state) {
    const std::string cmd = "node '" + (tools() / "lake_bench.mjs").string() + "' " + sum_cmd + " '" + path + "' " +
                            std::to_string(kRuns + 1);
    FILE* p = ::popen(cmd.c_str(), "r");
    char line[256];
    std::vector<double> times;
    while (p && std::fgets(line, sizeof line, p)) {
      double secs = 0;
      unsigned long long n = 0;
      if (std::sscanf(line, "sum %lf %llu", &secs, &n) == 2 && n == rows) times.push_back(secs);
    }
    if (!p || ::pclose(p) != 0 || times.size() != size_t(kRuns + 1))
      return bench::fail_run(state, "DuckDB's sum failed");
    times.erase(times.begin());  // the first run warms DuckDB's caches
    state.SetIterationTime(median(times));
    bench::tallies()[tally] = {double(rows), median(times)};
  }
}

void duckdb(benchmark::State& state, bool snappy) {
  duckdb_sum(state, "sum", snappy ? setup().snappy : setup().plain, kRows, snappy ? "duckdb_snappy" : "duckdb_plain");
}

void BM_ours_plain(benchmark::State& s) {
  ours(s, false);
}
void BM_ours_snappy_dict(benchmark::State& s) {
  ours(s, true);
}
void BM_duckdb_plain(benchmark::State& s) {
  duckdb(s, false);
}
void BM_duckdb_snappy_dict(benchmark::State& s) {
  duckdb(s, true);
}
void BM_ours_zstd_5m(benchmark::State& s) {
  ours_zstd(s);
}
void BM_duckdb_zstd_5m(benchmark::State& s) {
  duckdb_sum(s, "sum6", setup().zstd, kZstdRows, "duckdb_zstd");
}

double g_select_secs = 0, g_stamp_secs = 0, g_append_secs = 0, g_load_secs = 0;

void BM_select_10m(benchmark::State& state) {
  if (!setup().ok) return bench::fail_run(state, "the benchmark files could not be written");
  const std::string root = setup().dir.string();
  std::filesystem::create_directories(setup().dir / "v2/bench/batches");
  macro::lake_write_columns(
      root + "/v2/bench/batches/1.partial", root + "/v2/bench/batches/1.parquet", macro::kBatchV2Message,
      {std::vector<int64_t>{1}, std::vector<std::string>{"b"}, std::vector<std::string>{"https://a/"},
       std::vector<std::string>{"sha256:1"}, std::vector<std::string>{""}, std::vector<std::string>{""},
       std::vector<std::string>{""}, std::vector<int64_t>{0}, std::vector<int64_t>{0}, std::vector<int64_t>{0},
       std::vector<int64_t>{0}, std::vector<int64_t>{0}, std::vector<std::string>{""}});
  const double l0 = bench::steady_seconds();
  auto src = macro::lake_read_partitions(macro::MacroLake{root, 0}, "bench", macro::LakeLayout::Current);
  g_load_secs = bench::steady_seconds() - l0;
  if (!src || src->rows.size() != kRows) return bench::fail_run(state, "loading the source failed");
  std::vector<double> times;
  for (auto _ : state) {
    const double t0 = bench::thread_seconds();
    auto sel = macro::macro_select_as_of(src->rows, int64_t(kRows) * 500'000'000, 0);
    times.push_back(bench::thread_seconds() - t0);
    state.SetIterationTime(times.back());
    if (sel.positions.size() < kRows / 3 || !sel.problems.empty()) return bench::fail_run(state, "selection lost rows");
  }
  g_select_secs = median(times);
}

void BM_stamp_10k(benchmark::State& state) {
  const auto d = setup().dir / "stamp/s";
  for (int f = 0; f < 10; ++f) {
    std::filesystem::create_directories(d / std::to_string(f));
    for (int i = 0; i < 1000; ++i)
      ::close(::open((d / std::to_string(f) / (std::to_string(i) + ".parquet")).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  std::vector<double> times;
  for (auto _ : state) {
    const double t0 = bench::steady_seconds();
    benchmark::DoNotOptimize(macro::lake_source_stamp(d.string()));
    times.push_back(bench::steady_seconds() - t0);
    state.SetIterationTime(times.back());
  }
  g_stamp_secs = median(times);
}

macro::IngestBatch eight_rows(int64_t at) {
  macro::IngestBatch b;
  b.source = "opt";
  b.kind = "snapshot";
  b.url = "https://api.example/chain";
  b.checksum = "sha256:" + std::string(64, '0');
  b.content_type = "application/json";
  auto o = std::make_shared<const macro::ObservationOrigin>(macro::ObservationOrigin{"opt", b.url, b.checksum});
  for (int k = 0; k < 8; ++k) {
    const auto d = *macro::series_definition_new("opt", "SPY_IV_" + std::to_string(k), "iv", macro::SeriesUnit::Percent,
                                                 macro::Frequency::Intraday, macro::SeriesTransform::Lin,
                                                 macro::RevisionPolicy::Never, "snapshot", "", "", "", "");
    b.definitions.push_back(d);
    b.rows.push_back(macro::observation_new(d.key, at, at, at, at, at, 0.2 + 0.01 * k, o, 2));
  }
  return b;
}

void BM_append_beside_1000_files(benchmark::State& state) {
  const std::string root =
      (std::filesystem::path("/dev/shm").string()) + "/qx_lake_append_" + std::to_string(::getpid());
  for (int i = 0; i < 1000; ++i)
    if (!macro::lake_append_batch(macro::MacroLake{root, 0}, eight_rows(int64_t(i) * 60'000'000'000)))
      return bench::fail_run(state, "filling the source failed");
  std::vector<double> times;
  int64_t at = 2000 * 60'000'000'000LL;
  for (auto _ : state) {
    const double t0 = bench::steady_seconds();
    auto r = macro::lake_append_batch(macro::MacroLake{root, 0}, eight_rows(at += 60'000'000'000));
    times.push_back(bench::steady_seconds() - t0);
    state.SetIterationTime(times.back());
    if (!r || r->rows_written != 8) return bench::fail_run(state, "the append failed");
  }
  g_append_secs = median(times);
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_ours_plain)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_duckdb_plain)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_snappy_dict)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_duckdb_snappy_dict)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_zstd_5m)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_duckdb_zstd_5m)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_select_10m)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stamp_10k)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_append_beside_1000_files)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = bench::run_benchmarks(argc, argv)) return rc;
  bench::print_ratios(
      {{"ours_plain", "duckdb_plain"}, {"ours_snappy", "duckdb_snappy"}, {"ours_zstd", "duckdb_zstd"}},
      {"lake_read_macro_v2 (PLAIN)", "lake_read_macro_v2 (snappy+dictionary)", "lake_read_zstd_5M_rows_6_columns"});
  if (g_first_plain_secs > 0)
    std::printf("lake_read_macro_v2 (PLAIN), the first read in the process: %.0f ms\n", g_first_plain_secs * 1e3);
  if (g_first_snappy_secs > 0)
    std::printf("lake_read_macro_v2 (snappy+dictionary), the first read in the process: %.0f ms\n",
                g_first_snappy_secs * 1e3);
  if (g_select_secs > 0)
    std::printf("self macro_select_as_of_10m_rows: %.2f (%.3f s, aim 2 s)\n", 2.0 / g_select_secs, g_select_secs);
  if (g_stamp_secs > 0)
    std::printf("self lake_folder_stamp_10k_names: %.2f (%.1f ms, aim 50 ms)\n", 0.05 / g_stamp_secs,
                g_stamp_secs * 1e3);
  if (g_load_secs > 0)
    std::printf("self lake_read_partitions_rows_per_s: %.2f (%.1f M rows/s, aim 20 M rows/s)\n",
                double(kRows) / g_load_secs / 20e6, double(kRows) / g_load_secs / 1e6);
  if (g_append_secs > 0) std::printf("append of 8 rows beside 1,000 data files: %.1f ms\n", g_append_secs * 1e3);
  return 0;
}
