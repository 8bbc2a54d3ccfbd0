// The Sectors page's own paths against their budgets: the detail card's price column on
// "max" (three lines of 6,500 points, 2 ms) and the rotation trails of the eleven funds
// after a reindex (3 ms). Each prints "self NAME: X.XX", the budget over the median
// thread CPU time (above 1 is within it).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "macro/ui/pages/sectors/detail.hpp"
#include "macro/ui/pages/sectors/rows.hpp"

namespace {

using qx::bench::run_clocked;
using qx::bench::thread_seconds;
constexpr int64_t kDay = 86'400'000'000'000;
constexpr size_t kDays = 6500;

const std::vector<std::string>& tickers() {
  static const std::vector<std::string> t = {"XLB", "XLC",  "XLE", "XLF", "XLI", "XLK",
                                             "XLP", "XLRE", "XLU", "XLV", "XLY"};
  return t;
}

// A book of SPY and the eleven funds over 6,500 sessions, closes from a fixed walk.
const qx::macro::FactorBook& book() {
  static const qx::macro::FactorBook b = [] {
    qx::macro::FactorBook out;
    std::vector<std::string> all = tickers();
    all.push_back("SPY");
    uint64_t x = 88172645463325252ull;
    for (const auto& t : all) {
      auto& s = out.series[{"yahoo", qx::macro_ui::sector_close_key(t)}];
      double price = 50;
      for (size_t i = 0; i < kDays; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        price *= std::exp(0.012 * (double(x % 2001) / 1000.0 - 1.0));
        qx::macro::MacroObservation o;
        o.period_start = int64_t(i) * kDay;
        o.value = price;
        s.push_back(o);
      }
      qx::macro::PriceEntry e;
      e.label = t;
      if (t != "SPY") out.entries.push_back(e);
    }
    return out;
  }();
  return b;
}

void price_column_max(benchmark::State& st) {
  const qx::macro_ui::MacroPalette pal = qx::macro_ui::macro_palette({0xff202020, 0xffe0e0e0, 0xff909090, true});
  run_clocked(st, "column", 1, thread_seconds, [&] {
    const auto closes = qx::macro_ui::spy_aligned_closes(book(), "XLE");
    qx::macro_ui::MacroPainter p;
    p.pointer = std::array<float, 2>{300, 90};
    qx::macro_ui::sector_price_column(p, 0, 0, 700, 10000, closes, "XLE", pal);
    if (closes.dates.size() != kDays || p.ops.empty()) qx::bench::fail_run(st, "column did not draw");
    benchmark::DoNotOptimize(p);
  });
}

void rotation_reindex(benchmark::State& st) {
  uint64_t key = 0;
  run_clocked(st, "trails", 1, thread_seconds, [&] {
    qx::macro_ui::RotationTrailCache cache;
    const auto& t = qx::macro_ui::sector_rotation_entries(cache, book().entries, book(), ++key, 12);
    if (t.size() != 11 || t[0].points.size() != 13) qx::bench::fail_run(st, "trails did not build");
    benchmark::DoNotOptimize(t);
  });
}

}  // namespace

BENCHMARK(price_column_max)->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(rotation_reindex)->Iterations(31)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  const std::pair<const char*, double> budgets[] = {{"column", 0.002}, {"trails", 0.003}};
  const char* names[] = {"sectors_price_column_max", "sectors_rotation_reindex"};
  for (size_t i = 0; i < 2; ++i) {
    const auto s = qx::bench::spread_of(qx::bench::samples()[budgets[i].first]);
    if (s.median > 0) std::printf("self %s: %.2f\n", names[i], budgets[i].second * s.median);
  }
  return 0;
}
