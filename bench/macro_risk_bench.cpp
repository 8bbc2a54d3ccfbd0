// Our own exposure paths against their time budgets on a seeded 8,000-day panel: a
// 500-row one-factor fit (50 us), a 1,000-row five-factor fit (1 ms), the eleven-sector
// model set of 500 rows with shrinkage (20 ms) and the panel's grouping of lake rows
// (150 ns per row); on the seeded 8,000-day sample lake's panels, the walk-forward band
// calibration of the eleven sectors (0.4 s) and the whole risk report without the lake
// load (1.5 s). Each prints "self NAME: X.XX", the budget over the median thread CPU
// time (above 1 is within it; CPU time keeps other processes out of the figure).
#include <stdlib.h>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "macro/exposure/model.hpp"
#include "macro/exposure/ols.hpp"
#include "macro/exposure/panel.hpp"
#include "macro/lake/sample.hpp"
#include "macro/lake/select.hpp"
#include "macro/risk/calib.hpp"
#include "macro/risk/run.hpp"

namespace {

using qx::bench::run_clocked;
using qx::bench::thread_seconds;
using namespace qx::macro;

constexpr size_t kDays = 8000;

double uniform(uint64_t& s) {
  s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
  return static_cast<double>((s * 2685821657736338717ull) >> 11) / 9007199254740992.0 - 0.5;
}

const FactorPanel& panel() {
  static const FactorPanel p = [] {
    FactorPanel p;
    uint64_t s = 0x5EED;
    for (size_t i = 0; i < kDays; ++i) p.days.push_back(static_cast<int64_t>(10000 + i));
    for (const auto& f : FACTOR_SERIES) {
      auto& c = p.changes[f.id];
      c.assign(kDays, NAN);
      for (size_t i = 1; i < kDays; ++i) c[i] = 2 * uniform(s);
      p.levels[f.id].values.assign(kDays, 20);
      p.levels[f.id].batch_ids.assign(kDays, 1);
    }
    std::vector<std::string> tickers{"SPY"};
    for (const auto& sec : SECTORS) tickers.emplace_back(sec.ticker);
    for (const auto& t : tickers) {
      auto& r = p.returns[t];
      r.assign(kDays, NAN);
      for (size_t i = 1; i < kDays; ++i)
        r[i] = -0.003 * p.changes[FactorId::VixChg][i] + 0.001 * p.changes[FactorId::BrentPct][i] + 0.01 * uniform(s);
      p.closes[t].values.assign(kDays, 100);
      p.closes[t].batch_ids.assign(kDays, 2);
    }
    return p;
  }();
  return p;
}

void fit(benchmark::State& st, const char* name, size_t rows, size_t k) {
  const FactorPanel& p = panel();
  std::vector<double> y(p.returns.at("XLE").end() - static_cast<ptrdiff_t>(rows), p.returns.at("XLE").end());
  std::vector<std::vector<double>> cols;
  for (size_t j = 0; j < k; ++j) {
    const auto& c = p.changes.at(static_cast<FactorId>(j));
    cols.emplace_back(c.end() - static_cast<ptrdiff_t>(rows), c.end());
  }
  run_clocked(st, name, 1, thread_seconds, [&] {
    auto f = ols_fit(y, cols);
    benchmark::DoNotOptimize(f);
  });
}

void fit_500x1(benchmark::State& st) {
  fit(st, "fit1", 500, 1);
}
void fit_1000x5(benchmark::State& st) {
  fit(st, "fit5", 1000, 5);
}

void model_set(benchmark::State& st) {
  const std::vector<FactorId> five = {FactorId::VixChg, FactorId::Us10yChgBp, FactorId::UsdBroadPct, FactorId::BrentPct,
                                      FactorId::Curve2s10sChgBp};
  run_clocked(st, "set", 1, thread_seconds, [&] {
    auto s = sector_models_fit(panel(), five, kDays - 1, 500, std::nullopt);
    benchmark::DoNotOptimize(s);
  });
}

// Twelve price series of 8,000 days and as many rows of other series, interleaved.
void grouping(benchmark::State& st) {
  std::vector<MacroObservation> rows;
  std::vector<std::string> keys;
  keys.push_back(panel_price_key("SPY", false));
  for (const auto& sec : SECTORS) keys.push_back(panel_price_key(sec.ticker, false));
  uint64_t s = 7;
  for (size_t d = 0; d < kDays; ++d)
    for (size_t k = 0; k < 24; ++k) {
      const std::string key = k < 12 ? keys[k] : "OTHER" + std::to_string(k) + "|lin|D";
      const int64_t t = static_cast<int64_t>(10000 + d) * 86'400'000'000'000;
      rows.push_back(observation_new(key, t, t, t, t, t, 100 + uniform(s), nullptr, 0));
    }
  const double n = static_cast<double>(rows.size());
  run_clocked(st, "group", n, thread_seconds, [&] {
    auto g = group_by_series(rows, keys);
    benchmark::DoNotOptimize(g);
  });
}

// Both panels of the long sample lake, written once into a temporary folder.
const std::pair<FactorPanel, FactorPanel>& lake_panels() {
  static const std::pair<FactorPanel, FactorPanel> p = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "qx-risk-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    if (!macro_sample_risk_lake_write(dir, 7)) std::abort();
    const MacroLake lake{dir, 0};
    auto a = exposure_factor_panel(lake, false, kCutoffEverythingNs);
    auto b = exposure_factor_panel(lake, true, kCutoffEverythingNs);
    std::filesystem::remove_all(dir);
    if (!a || !b) std::abort();
    return std::pair{std::move(*a), std::move(*b)};
  }();
  return p;
}

void calibration(benchmark::State& st) {
  const FactorPanel& a = lake_panels().first;
  run_clocked(st, "calib", 1, thread_seconds, [&] {
    auto t = sector_calibration_targets(a, a.days.size() - 1);
    auto c = dvix_bucket_calibration(a, *t);
    benchmark::DoNotOptimize(c);
  });
}

void risk_run(benchmark::State& st) {
  const auto& [a, b] = lake_panels();
  run_clocked(st, "run", 1, thread_seconds, [&] {
    auto r = risk_report_from_panels(a, b, 0);
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  });
}

}  // namespace

BENCHMARK(fit_500x1)->Iterations(201)->Unit(benchmark::kMicrosecond);
BENCHMARK(fit_1000x5)->Iterations(51)->Unit(benchmark::kMicrosecond);
BENCHMARK(model_set)->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(grouping)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(calibration)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(risk_run)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  // Budgets in seconds per item (a fit, a model set, a lake row).
  const std::pair<const char*, double> budgets[] = {{"fit1", 50e-6},   {"fit5", 1e-3}, {"set", 20e-3},
                                                    {"group", 150e-9}, {"calib", 0.4}, {"run", 1.5}};
  const char* names[] = {"ols_fit_500x1",          "ols_fit_1000x5",   "sector_models_500x5",
                         "panel_grouping_per_row", "band_calibration", "risk_run_without_lake"};
  for (size_t i = 0; i < 6; ++i) {
    const auto s = qx::bench::spread_of(qx::bench::samples()[budgets[i].first]);
    if (s.median > 0) std::printf("self %s: %.2f\n", names[i], budgets[i].second * s.median);
  }
  return 0;
}
