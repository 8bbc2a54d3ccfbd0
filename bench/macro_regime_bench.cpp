// Our own regime paths against their aims: the regime engine run over the seeded
// sample lake without the lake load (1.5 s), the hidden Markov fits for three, four and
// five states of 300 factor rows (150 ms), and a vintage book built from a million rows
// (250 ms). Each prints "self NAME: X.XX", the aim over the median thread CPU time
// (above 1 is within it; CPU time keeps other processes out of the figure).
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "macro/core/random.hpp"
#include "macro/lake/load.hpp"
#include "macro/lake/sample.hpp"
#include "macro/lake/select.hpp"
#include "macro/regime/engine.hpp"
#include "macro/regime/models.hpp"
#include "macro/regime/vintage.hpp"

namespace {

using qx::bench::run_clocked;
using qx::bench::thread_seconds;
using namespace qx::macro;

constexpr int64_t kDay = 86'400'000'000'000;

struct Lake {
  std::vector<MacroObservation> alfred, yahoo;
};

const Lake& lake() {
  static const Lake l = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "qx-regime-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    if (!macro_sample_lake_write(dir, 7)) std::abort();
    Lake l;
    l.alfred = lake_load_source_named(MacroLake{dir, 0}, "alfred")->rows;
    l.yahoo = lake_load_source(MacroLake{dir, 0}, "yahoo", kCutoffEverything, 1)->rows;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return l;
  }();
  return l;
}

void engine_run(benchmark::State& st) {
  const Lake& l = lake();
  const RegimeInputs in{l.alfred, l.yahoo, regime_sectors_short_names(), "SPY", 1'719'705'600'000'000'000};
  run_clocked(st, "engine", 1, thread_seconds, [&] {
    RegimeRun r = regime_engine_run(in);
    if (r.rows_used < 200) qx::bench::fail_run(st, "regime run without its factor history");
    benchmark::DoNotOptimize(r);
  });
}

// Regime-like rows: persistent states with overlapping emissions.
std::vector<FeatureRow> factor_rows(size_t n) {
  SplitMix64 rng(0x5EED);
  auto normal = [&] {
    const double u = std::max(rng.uniform(), 1e-300), v = rng.uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
  };
  const double c[4][4] = {{-1.5, 0.5, -1, 0}, {0.2, -1, 0.5, -1}, {1.2, 1, 1, 1.5}, {0.5, 0.2, -0.3, 0.4}};
  std::vector<FeatureRow> rows;
  size_t state = 0;
  for (size_t i = 0; i < n; ++i) {
    if (rng.uniform() < 0.1) state = rng.next() % 4;
    FeatureRow r;
    for (size_t j = 0; j < 4; ++j) r[j] = std::clamp(c[state][j] + 0.7 * normal(), -3.0, 3.0);
    rows.push_back(r);
  }
  return rows;
}

void hmm_fits(benchmark::State& st) {
  const std::vector<FeatureRow> rows = factor_rows(300);
  run_clocked(st, "hmm", 1, thread_seconds, [&] {
    for (size_t k = 3; k <= 5; ++k) {
      auto fit = hmm_fit(rows, k);
      if (!fit) qx::bench::fail_run(st, "hmm fit failed");
      benchmark::DoNotOptimize(fit);
    }
  });
}

// A million rows: nine series, monthly periods with three vintages each, as the lake
// hands them (one key text per series, rows of a series together, vintages in order).
const std::vector<MacroObservation>& million_rows() {
  static const std::vector<MacroObservation> rows = [] {
    std::vector<MacroObservation> out;
    out.reserve(1'000'000);
    SplitMix64 rng(7);
    const char* ids[] = {"PAYEMS", "INDPRO", "RSXFS", "CPIAUCSL", "CPILFESL", "PCEPILFE", "UNRATE", "ICSA", "GDPC1"};
    const size_t per = 1'000'000 / 9 / 3 + 1;
    for (const char* id : ids) {
      const std::string key = std::string(id) + "|lin|M";
      for (size_t p = 0; p < per && out.size() < 1'000'000; ++p)
        for (int v = 0; v < 3 && out.size() < 1'000'000; ++v) {
          const int64_t start = int64_t(p) * 30 * kDay, end = start + 30 * kDay;
          const int64_t vintage = end + (10 + 30 * v) * kDay;
          MacroObservation r =
              observation_new(key, start, end, end + 10 * kDay, vintage, vintage, 100 + rng.uniform(), nullptr, 0);
          if (!out.empty() && *out.back().series_key == key) r.series_key = out.back().series_key;
          out.push_back(std::move(r));
        }
    }
    return out;
  }();
  return rows;
}

void vintage_book(benchmark::State& st) {
  const auto& rows = million_rows();
  run_clocked(st, "book", 1, thread_seconds, [&] {
    VintageBook b = vintage_book_from_rows(rows);
    if (b.size() != 9) qx::bench::fail_run(st, "vintage book lost a series");
    benchmark::DoNotOptimize(b);
  });
}

}  // namespace

BENCHMARK(engine_run)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(hmm_fits)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(vintage_book)->Iterations(9)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  const std::pair<const char*, double> aims[] = {{"engine", 1.5}, {"hmm", 0.15}, {"book", 0.25}};
  const char* names[] = {"regime_engine_run", "hmm_fit_k3_to_k5_300_rows", "vintage_book_1m_rows"};
  for (size_t i = 0; i < 3; ++i) {
    const auto s = qx::bench::spread_of(qx::bench::samples()[aims[i].first]);
    if (s.median > 0) std::printf("self %s: %.2f\n", names[i], aims[i].second * s.median);
  }
  return 0;
}
