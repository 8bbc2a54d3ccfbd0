// Our own signals and backtest paths against their time budgets: sector prices from
// 2 M yahoo rows on the as-of basis with restated versions to repair (600 ms); the whole signals
// build on the seeded sample lake without Parquet reads (2 s: its sources are loaded
// once before timing, so the lake's cache serves them), the rotation panel with its
// walk-forward composite over 400 months (20 ms) and the backtest suite over 300
// months of daily marks (30 ms). Each prints "self NAME: X.XX", the budget over the
// median thread CPU time (above 1 is within it).
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "macro/backtest/suite.hpp"
#include "macro/core/dates.hpp"
#include "macro/exposure/panel.hpp"
#include "macro/lake/load.hpp"
#include "macro/lake/sample.hpp"
#include "macro/signals/build.hpp"

namespace {

using qx::bench::run_clocked;
using qx::bench::thread_seconds;
using namespace qx::macro;

double uniform(uint64_t& s) {
  s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
  return static_cast<double>((s * 2685821657736338717ull) >> 11) / 9007199254740992.0 - 0.5;
}

// Weekday closes of SPY and the eleven funds over `months` months from 1995.
SectorPrices daily_prices(size_t months) {
  SectorPrices p;
  uint64_t s = 0x5EED;
  const int64_t first = days_from_civil(1995, 1, 2);
  int64_t y;
  unsigned m, d;
  civil_from_day_number(first, y, m, d);
  std::vector<int64_t> days;
  for (int64_t day = first;; ++day) {
    civil_from_day_number(day, y, m, d);
    if ((y - 1995) * 12 + int64_t(m) - 1 >= int64_t(months)) break;
    if (weekday_sunday0(day) != 0 && weekday_sunday0(day) != 6) days.push_back(day);
  }
  std::vector<std::string> tickers{"SPY"};
  for (const auto& sec : SECTORS) tickers.emplace_back(sec.ticker);
  for (size_t t = 0; t < tickers.size(); ++t) {
    TickerColumns c;
    double price = 100;
    for (int64_t day : days) {
      price *= std::exp(0.0002 * (double(t) - 5) + 0.02 * uniform(s));
      c.days.push_back(day), c.close.push_back(price), c.volume.push_back(1e6);
    }
    p.series[tickers[t]] = c;
  }
  return p;
}

std::map<int64_t, std::string> labels_of(const std::vector<int64_t>& days) {
  const char* names[] = {"Goldilocks", "Reflation", "Stagflation", "Deflation"};
  std::map<int64_t, std::string> out;
  for (size_t i = 0; i < days.size(); ++i) out[days[i]] = names[(days[i] / 97) % 4];
  return out;
}

void rotation(benchmark::State& st) {
  const SectorPrices p = daily_prices(400);
  const auto& cal = p.series.at("SPY").days;
  const auto ends = month_end_indices(cal);
  const auto labels = labels_of(cal);
  run_clocked(st, "rotation", 1, thread_seconds, [&] {
    const RotationPanel panel = rotation_panel_build(cal, ends, p, labels, RotationConfig{});
    auto c = walk_forward_composite(panel);
    benchmark::DoNotOptimize(c);
  });
}

void suite(benchmark::State& st) {
  SignalsState s;
  s.prices = daily_prices(300);
  const auto& cal = s.prices.series.at("SPY").days;
  s.panel = rotation_panel_build(cal, month_end_indices(cal), s.prices, labels_of(cal), RotationConfig{});
  s.composites = walk_forward_composite(s.panel);
  const BacktestPanel p = backtest_panel(s);
  std::string dir = (std::filesystem::temp_directory_path() / "qx-suite-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) std::abort();
  run_clocked(st, "suite", 1, thread_seconds, [&] {
    auto r = backtest_suite_run(p, dir + "/trials.ledger");
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  });
  std::filesystem::remove_all(dir);
}

// Closes, adjusted closes and volumes of 12 tickers over 55,000 days: 2 M rows, every
// 50th close fetched a second time (a correction) and one ticker's older days, fetched
// in bulk before its split, re-fetched at half scale.
void prices(benchmark::State& st) {
  std::vector<MacroObservation> rows;
  uint64_t s = 11;
  std::vector<std::string> tickers{"SPY"};
  for (const auto& sec : SECTORS) tickers.emplace_back(sec.ticker);
  for (const std::string& t : tickers) {
    auto key = [&](const char* field) {
      return std::make_shared<const std::string>(t + "|lin|D|" + field + "|split|USD");
    };
    const auto c = key("CLOSE"), a = key("ADJCLOSE"), v = key("VOLUME");
    double price = 100;
    for (int64_t d = 0; d < 55'000; ++d) {
      price *= 1 + 0.01 * uniform(s);
      const int64_t at = (d + 1) * kNsPerDay;
      auto add = [&](const SharedText& k, double value, int64_t ingested) {
        MacroObservation r;
        r.series_key = k;
        r.period_start = d * kNsPerDay;
        r.period_end = r.published_at = r.vintage_at = at;
        r.ingested_at = ingested;
        r.value = value;
        rows.push_back(std::move(r));
      };
      add(c, price, t == "XLK" && d < 30'000 ? 30'000 * kNsPerDay : at);
      add(a, price, at);
      add(v, 1e6, at);
      if (d % 50 == 0) add(c, price * 1.01, at + kNsPerDay);
      if (t == "XLK" && d < 30'000) add(c, price / 2, 60'000 * kNsPerDay);
    }
  }
  run_clocked(st, "prices", 1, thread_seconds, [&] {
    auto p = sector_prices_from_lake(rows, PriceBasis::AvailableAsOf, std::numeric_limits<int64_t>::max());
    benchmark::DoNotOptimize(p);
  });
}

void build(benchmark::State& st) {
  std::string dir = (std::filesystem::temp_directory_path() / "qx-signals-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) std::abort();
  const std::string lake = dir + "/data/macro";
  std::filesystem::create_directories(lake);
  if (!macro_sample_lake_write(lake, 7)) std::abort();
  if (!signals_build(lake, std::numeric_limits<int64_t>::max())) std::abort();  // warms the lake's cache
  run_clocked(st, "build", 1, thread_seconds, [&] {
    auto r = signals_build(lake, std::numeric_limits<int64_t>::max());
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  });
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(prices)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(rotation)->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(suite)->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(build)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  const std::pair<const char*, double> budgets[] = {
      {"prices", 0.6}, {"rotation", 20e-3}, {"suite", 30e-3}, {"build", 2.0}};
  const char* names[] = {"sector_prices_2m_rows", "rotation_panel_400_months", "backtest_suite_300_months",
                         "signals_build_sample_lake"};
  for (size_t i = 0; i < 4; ++i) {
    const auto s = qx::bench::spread_of(qx::bench::samples()[budgets[i].first]);
    if (s.median > 0) std::printf("self %s: %.2f\n", names[i], budgets[i].second * s.median);
  }
  return 0;
}
