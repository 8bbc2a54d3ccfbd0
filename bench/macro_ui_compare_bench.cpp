// The broker-versus-public comparison of the Data page against DuckDB: the same lake
// (daily closes of every universe symbol in a schwab and a yahoo source, 2,500 sessions
// each: a third equal, a third slightly offset, a third with a lasting 2 % gap), read
// from its files and reduced to each symbol's common days, days more than 1 % apart and
// median relative difference. Peer: DuckDB (@duckdb/node-api, SET threads = 1, from
// tools/parquet-readers) running one SQL query over the same files. Both sides' figures
// must agree or no ratio is printed. Prints "ratio schwab_compare: X.XX" (DuckDB's median
// seconds over ours).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "macro/lake/select.hpp"
#include "macro/lake/write.hpp"
#include "macro/quotes/universe.hpp"
#include "macro/ui/workers/schwab_compare.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx;
// Nanoseconds in a day, 24 * 3,600 * 10^9. Day numbers are multiplied by it to give the rows'
// timestamps.
constexpr int64_t kDay = 86'400'000'000'000;
constexpr int kSessions = 2'500;
// The timed runs behind each median. DuckDB is asked for one more, and its first is dropped, so
// both sides take the median of five.
constexpr int kRuns = 5;

const fs::path& tools() {
  static const auto t = fs::path(QX_SOURCE_ROOT) / "tools/parquet-readers";
  return t;
}

// A symbol's position in this list picks its price path and its kind of difference in
// write_source, so both sources must be written from the same list. The sort also brings equal
// names together, which std::unique needs to remove them.
std::vector<std::string> symbols() {
  std::vector<std::string> s = macro::universe_symbols_unique(macro::universe_builtin().groups);
  std::sort(s.begin(), s.end());
  s.erase(std::unique(s.begin(), s.end()), s.end());
  return s;
}

// Writes one source as a single batch. The price path depends only on the symbol's index and the
// session, so two calls with the same list give the same closes except where the broker branch
// changes them. Returns false when a definition or the append fails.
bool write_source(const std::string& root, const std::string& source, const std::vector<std::string>& syms) {
  macro::IngestBatch b;
  b.source = source;
  b.kind = "bench";
  b.url = "https://bench.invalid/" + source;
  b.checksum = "sha256:" + std::string(64, source == "schwab" ? 'a' : 'b');
  b.content_type = "application/json";
  b.note = "synthetic benchmark data, not market data";
  b.retrieved_at = int64_t(30'000) * kDay;
  auto origin = std::make_shared<const macro::ObservationOrigin>(macro::ObservationOrigin{source, b.url, b.checksum});
  const bool broker = source == "schwab";
  for (size_t i = 0; i < syms.size(); ++i) {
    const std::string key = macro_ui::lake_key_for_symbol(syms[i]);
    auto d = macro::series_definition_new(source, key, key + " close", macro::SeriesUnit::Usd, macro::Frequency::Daily,
                                          macro::SeriesTransform::Lin, macro::RevisionPolicy::InPlace, "period start",
                                          "CLOSE", "split", "USD", "");
    if (!d) return false;
    // Starting prices run from 20 to 69 and repeat after 50 symbols.
    double price = 20 + double(i % 50);
    for (int s = 0; s < kSessions; ++s) {
      const int64_t day = 10'000 + s;
      price *= 1 + 0.01 * std::sin(double(s * 7 + i));
      double v = price;
      // The offset is at most 0.01 %, far below the 1 % that counts as a day apart. The gap in the
      // next branch falls on sessions 0, 5, 10 and so on, 500 of the 2,500. Symbols with i % 3 ==
      // 0 stay equal in both sources.
      if (broker && i % 3 == 1) v *= 1 + 1e-4 * std::cos(double(s + i));  // slightly offset
      if (broker && i % 3 == 2 && s % 5 == 0) v *= 1.02;                  // a lasting gap
      // Only the stored value is rounded to six decimals. The running price keeps its full
      // precision, so rounding doesn't build up over the sessions.
      v = std::round(v * 1e6) / 1e6;
      // Session s covers day 10,000 + s up to the next midnight, so the last one starts on day
      // 12,499. One of the timestamps lies an hour (3.6 * 10^12 ns) after that midnight.
      b.rows.push_back(macro::observation_new(d->key, day * kDay, (day + 1) * kDay, (day + 1) * kDay,
                                              (day + 1) * kDay + 3'600'000'000'000, (day + 1) * kDay, v, origin, 2));
    }
    // Moved only after the session loop, because each row reads d->key.
    b.definitions.push_back(std::move(*d));
  }
  return macro::lake_append_batch(macro::MacroLake{root, 0}, std::move(b)).has_value();
}

struct Setup {
  std::string root;
  bool ok = false;
};
// Builds the lake on the first call and hands out the same one afterwards. The benchmarks call it
// before they start a clock, so writing isn't timed. The process id in the path keeps runs at the
// same time apart, and yahoo is written only if schwab succeeded.
Setup& setup() {
  static Setup s = [] {
    Setup s;
    s.root = (fs::temp_directory_path() / ("qx_macro_cmp_bench_" + std::to_string(::getpid()))).string();
    fs::remove_all(s.root);
    const std::vector<std::string> syms = symbols();
    s.ok = write_source(s.root, "schwab", syms) && write_source(s.root, "yahoo", syms);
    return s;
  }();
  return s;
}

// Sorts its own copy, so the caller's order is kept. Five values give the third smallest, an even
// count gives the upper of the middle two, and none gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Carries the last result of BM_ours to BM_duckdb, which checks its figures against it. BM_ours
// therefore has to run first.
macro_ui::CompareReport& our_report() {
  static macro_ui::CompareReport r;
  return r;
}

void BM_ours(benchmark::State& state) {
  if (!setup().ok) return bench::fail_run(state, "the benchmark lake could not be written");
  std::vector<double> times;
  for (auto _ : state) {
    const double t0 = bench::steady_seconds();
    auto r = macro_ui::schwab_compare_run(setup().root);
    const double dt = bench::steady_seconds() - t0;
    // A comparison that found no symbols would be quick and mean nothing, so it fails the run.
    if (!r || r->symbols == 0) return bench::fail_run(state, "our comparison failed");
    our_report() = std::move(*r);
    times.push_back(dt);
    state.SetIterationTime(dt);
  }
  bench::tallies()["ours"] = {1, median(times)};
}

void BM_duckdb(benchmark::State& state) {
  if (!setup().ok) return bench::fail_run(state, "the benchmark lake could not be written");
  if (!fs::exists(tools() / "node_modules/@duckdb/node-api")) {
    state.SkipWithError("DuckDB for Node is not installed (bash scripts/setup): no peer ratio");
    return;
  }
  for (auto _ : state) {
    // One process runs all six queries and reports each one's time itself, so starting node isn't
    // part of the figures.
    const std::string cmd =
        "node '" + (tools() / "compare_bench.mjs").string() + "' '" + setup().root + "' " + std::to_string(kRuns + 1);
    FILE* p = ::popen(cmd.c_str(), "r");
    char line[512];
    std::vector<double> times;
    std::map<std::string, std::pair<uint64_t, double>> figures;  // symbol: days, median
    uint64_t days_total = 0;
    while (p && std::fgets(line, sizeof line, p)) {
      double secs = 0, med = 0;
      char sym[128];
      unsigned long long days = 0, over = 0;
      // The script's output is told apart by its first word: "run SECONDS" or "sym KEY DAYS OVER
      // MEDIAN". Other lines match neither pattern and are passed over. The width 127 leaves room
      // for the terminator in sym.
      if (std::sscanf(line, "run %lf", &secs) == 1) times.push_back(secs);
      if (std::sscanf(line, "sym %127s %llu %llu %lf", sym, &days, &over, &med) == 4) {
        figures[sym] = {days, med};
        days_total += days;
      }
    }
    // The loop above reads to the end of the output before pclose collects the exit status. The
    // count check also guarantees that there is a first time to erase below.
    if (!p || ::pclose(p) != 0 || times.size() != size_t(kRuns + 1)) return bench::fail_run(state, "DuckDB failed");
    // Both sides must have found the same thing.
    const macro_ui::CompareReport& r = our_report();
    if (figures.size() != r.symbols || days_total != r.common_days)
      return bench::fail_run(state, "DuckDB and ours disagree on the common days");
    // The report lists plain symbols while figures is keyed by lake key, hence the conversion. The
    // tolerance is 1e-15 absolute for medians up to 1 and relative above that.
    for (const auto& [sym, med] : r.small_offset) {
      const auto it = figures.find(macro_ui::lake_key_for_symbol(sym));
      if (it == figures.end() || std::fabs(it->second.second - med) > 1e-15 * std::max(1.0, med))
        return bench::fail_run(state, "DuckDB and ours disagree on a median");
    }
    for (const auto& sys : r.systematic) {
      const auto it = figures.find(macro_ui::lake_key_for_symbol(sys.symbol));
      if (it == figures.end() || std::fabs(it->second.second - sys.median) > 1e-15 * std::max(1.0, sys.median))
        return bench::fail_run(state, "DuckDB and ours disagree on a median");
    }
    times.erase(times.begin());  // the first run warms DuckDB's caches
    state.SetIterationTime(median(times));
    bench::tallies()["duckdb"] = {1, median(times)};
  }
}

// Both benchmarks pass their own seconds to SetIterationTime, which needs UseManualTime.
// Registration order puts ours first, and DuckDB needs one iteration because its process repeats
// the query.
BENCHMARK(BM_ours)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_duckdb)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The lake is removed only after both benchmarks have read it, and rc is kept so that the cleanup
// doesn't change the exit code.
int main(int argc, char** argv) {
  const int rc = bench::bench_main(argc, argv, {{"ours", "duckdb"}}, {"schwab_compare"});
  fs::remove_all(setup().root);
  return rc;
}
