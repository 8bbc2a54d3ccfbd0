// Our own macro paths against their time budgets: a 3,000-contract chain read and
// analysed (15 ms), link statistics over 5,000 pairs (5 ms), the shock core over 100,000
// edges (1 ms), a board publish of the whole universe with full tick lists (300 us) and
// the physical bundle over the sample lake's panel, the panel already loaded (300 ms).
// Each prints "self NAME: X.XX", the budget over the median thread CPU time (above 1 is
// within it; CPU time keeps other processes on a shared machine out of the figure).
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "macro/graph/shock.hpp"
#include "macro/lake/sample.hpp"
#include "macro/physical/bundle.hpp"
#include "macro/physical/link.hpp"
#include "macro/quotes/analysis.hpp"
#include "macro/quotes/board.hpp"
#include "macro/quotes/chain.hpp"
#include "macro/quotes/pricing.hpp"
#include "macro/quotes/universe.hpp"

namespace {

using qx::bench::run_clocked;
using qx::bench::thread_seconds;

// A chain reply of 9 expiries x 2 sides x 167 strikes, greeks and quotes from the model.
const std::string& chain_reply() {
  // Built once, on the first call, and kept for the run. The benchmark asks for the text before
  // its clocked loop, so building it is not part of the figure.
  static const std::string body = [] {
    const double spot = 512.37;
    // offsets and dates are parallel and must agree entry by entry, since both go into each expiry
    // key: 4 to 11 is seven days, as is the step between the first two dates.
    const int offsets[] = {4, 11, 18, 25, 46, 74, 109, 137, 228};
    const char* dates[] = {"2026-11-06", "2026-11-13", "2026-11-20", "2026-11-27", "2026-12-18",
                           "2027-01-15", "2027-02-19", "2027-03-19", "2027-06-18"};
    // The head ends in a comma, so the call map opens without one and the put map brings its own.
    std::string s = R"({"symbol":"SPY","status":"SUCCESS","underlyingPrice":512.37,"interestRate":4.35,)";
    for (int side = 0; side < 2; ++side) {
      s += side ? R"(,"putExpDateMap":{)" : R"("callExpDateMap":{)";
      for (int e = 0; e < 9; ++e) {
        s += std::string(e ? "," : "") + "\"" + dates[e] + ":" + std::to_string(offsets[e]) + "\":{";
        const double t = offsets[e] / 365.25;
        for (int j = 0; j < 167; ++j) {
          // Strikes run from 0.62 to 1.38 of spot, 317.7 to 707.1. The step of about 2.35 is far
          // wider than the rounding to 0.1, so no two strikes share a key within an expiry.
          const double k = std::round(spot * (0.62 + 0.76 * j / 166.0) * 10) / 10;
          // A smile: 14 % volatility at spot, rising with the square of the distance to about 18.3
          // % at the lowest strike.
          const double v = 0.14 + 0.3 * (k / spot - 1) * (k / spot - 1);
          const bool put = side == 1;
          const double p = qx::macro::bsm_option_price(put, spot, k, t, 0.0435, 0, v);
          const auto g = qx::macro::bsm_option_greeks(put, spot, k, t, 0.0435, 0, v);
          char buf[512];
          // The model's values are rescaled for the reply: volatility in percent, theta per day,
          // vega per volatility point. The bid is floored at zero because far strikes are worth
          // less than the 0.02 half spread.
          std::snprintf(buf, sizeof buf,
                        "%s\"%.1f\":[{\"symbol\":\"SPY_%d_%d\",\"bid\":%.2f,\"ask\":%.2f,\"mark\":%.2f,"
                        "\"volatility\":%.3f,\"delta\":%.3f,\"gamma\":%.4f,\"theta\":%.4f,\"vega\":%.4f,"
                        "\"totalVolume\":%d,\"openInterest\":%d,\"daysToExpiration\":%d}]",
                        j ? "," : "", k, e, j, std::max(p - 0.02, 0.0), p + 0.02, p, v * 100, g.delta, g.gamma,
                        g.theta / 365, g.vega / 100, j * 7 % 5000, j * 13 % 20000, offsets[e]);
          s += buf;
        }
        s += "}";
      }
      s += "}";
    }
    return s + "}";
  }();
  return body;
}

void chain_read_analyse(benchmark::State& st) {
  const std::string& body = chain_reply();
  const int64_t retrieved = 1'793'631'600'000;
  run_clocked(st, "chain", 1, thread_seconds, [&] {
    auto c = qx::macro::option_chain_from_reply(body, 1, "SPY", retrieved);
    // An unread chain leaves a empty as well, so the check below stops at !a before it
    // dereferences c. The count is 2 x 9 x 167 = 3006.
    auto a = c ? qx::macro::option_chain_analyse(*c) : std::nullopt;
    if (!a || c->contracts.size() != 3006) qx::bench::fail_run(st, "chain did not read");
    benchmark::DoNotOptimize(a);
  });
}

void link_stats(benchmark::State& st) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> n(0, 1);
  std::vector<double> x(5000), y(5000);
  // y carries 0.3 of x plus unit noise, a correlation of about 0.29, and the fixed seed repeats
  // the same pairs on each run.
  for (size_t i = 0; i < x.size(); ++i) x[i] = n(rng), y[i] = 0.3 * x[i] + n(rng);
  run_clocked(st, "link", 1, thread_seconds, [&] {
    auto s = qx::macro::link_pair_stats(0, x, y, 12);
    if (!s) qx::bench::fail_run(st, "no statistics");
    benchmark::DoNotOptimize(s);
  });
}

qx::macro::TradeGraph big_graph() {
  using qx::macro::TradeCommodity;
  qx::macro::TradeGraph g;
  g.archive.year = 2023;
  std::mt19937_64 rng(9);
  const int64_t exporters[] = {682, 784, 368, 414, 364, 634, 48, 643, 804, 398, 842, 566, 24, 76};
  const int64_t importers[] = {156, 392, 410, 490, 702, 764, 381, 276, 251, 528, 724, 792, 818, 699, 842, 360};
  // One row with partner 0 for each importer and commodity, 16 x 5 = 80 in all. At 1e12 each
  // exceeds the roughly 6.3e11 that its 1,250 or so edges add up to on average.
  for (int64_t imp : importers)
    for (size_t c = 0; c < 5; ++c) {
      qx::macro::TradeRow w;
      w.reporter = imp, w.partner = 0, w.commodity = static_cast<TradeCommodity>(c), w.value_usd = 1e12;
      w.year = 2023;
      g.archive.rows.push_back(w);
    }
  // These bounds are inclusive and must follow the array lengths: 14 exporters, 16 importers, five
  // commodities.
  std::uniform_int_distribution<size_t> ei(0, 13), ii(0, 15), ci(0, 4);
  for (int i = 0; i < 100'000; ++i) {
    qx::macro::TradeEdge e;
    // The added multiple of 1000 spreads the 14 exporter codes over up to 700 distinct ones.
    e.importer = importers[ii(rng)], e.exporter = exporters[ei(rng)] + 1000 * (i % 50);
    e.commodity = static_cast<TradeCommodity>(ci(rng));
    e.value_usd = 1e6 * (1 + static_cast<double>(rng() % 1000)), e.net_weight_kg = 1e7;
    e.routes = qx::macro::trade_routes(e.importer, exporters[ei(rng)], e.commodity);
    // Gives every edge at least one route, and one through the chokepoint that the benchmark
    // shocks.
    if (e.routes.empty()) e.routes.push_back({"R1", qx::macro::Chokepoint::Hormuz});
    g.edges.push_back(std::move(e));
  }
  // Built from the finished edge list, so it has to come after the last push.
  g.index = std::make_shared<const qx::macro::TradeGraphIndex>(qx::macro::trade_graph_index(g.edges));
  return g;
}

void shock(benchmark::State& st) {
  static const qx::macro::TradeGraph g = big_graph();
  run_clocked(st, "shock", 1, thread_seconds, [&] {
    auto c = qx::macro::shock_core(g, {0.5, 0.1, qx::macro::Chokepoint::Hormuz});
    if (c.importers.empty()) qx::bench::fail_run(st, "nothing stopped");
    benchmark::DoNotOptimize(c);
  });
}

void board_publish(benchmark::State& st) {
  qx::macro::QuoteBook book;
  for (const std::string& s : qx::macro::universe_symbols_unique(qx::macro::universe_builtin().groups)) {
    qx::macro::QuoteEntry& e = book.entries[s];
    for (int i = 0; i < 180; ++i) e.ticks.push_back({i * 5000, 100.0 + i});
    e.daily_closes.assign(30, 100.0);
  }
  qx::macro::ChainBook chains;
  run_clocked(st, "publish", 1, thread_seconds, [&] {
    // Each pass copies the whole book, 180 ticks and 30 closes per symbol, and frees the copy
    // before the lambda returns. The chain book is empty and adds little.
    auto q = std::make_shared<const qx::macro::QuoteBook>(book);
    auto c = std::make_shared<const qx::macro::ChainBook>(chains);
    benchmark::DoNotOptimize(q);
    benchmark::DoNotOptimize(c);
  });
}

void physical_bundle(benchmark::State& st) {
  std::string dir = (std::filesystem::temp_directory_path() / "qx-bundle-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so dir names the real folder from here on.
  if (!::mkdtemp(dir.data())) std::abort();
  if (!qx::macro::macro_sample_lake_write(dir, 7)) std::abort();
  const qx::macro::PhysicalPanel panel = qx::macro::physical_panel_build(dir, 1'800'000'000'000'000'000);
  std::error_code ec;
  // The panel is already in memory, so the folder can go before the clock starts; with ec a failed
  // removal does not throw.
  std::filesystem::remove_all(dir, ec);
  run_clocked(st, "bundle", 1, thread_seconds, [&] {
    auto b = qx::macro::physical_bundle_from(panel);
    benchmark::DoNotOptimize(b);
  });
}

}  // namespace

// A fixed count keeps the library from choosing its own number of iterations, and an odd one has a
// middle sample for the median.
BENCHMARK(chain_read_analyse)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(link_stats)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(shock)->Iterations(31)->Unit(benchmark::kMicrosecond);
BENCHMARK(board_publish)->Iterations(101)->Unit(benchmark::kMicrosecond);
BENCHMARK(physical_bundle)->Iterations(7)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  // The keys must match the names given to run_clocked, and names below follows the same order.
  const std::pair<const char*, double> budgets[] = {
      {"chain", 0.015}, {"link", 0.005}, {"shock", 0.001}, {"publish", 0.0003}, {"bundle", 0.3}};
  const char* names[] = {"chain_read_analyse_3000", "link_pair_stats_5000", "shock_core_100k", "board_publish",
                         "physical_bundle"};
  for (size_t i = 0; i < 5; ++i) {
    const auto s = qx::bench::spread_of(qx::bench::samples()[budgets[i].first]);
    // Samples are rates per second, so budget times median is budget over time: a 10 ms chain is a
    // rate of 100, and 0.015 x 100 prints 1.50. A zero median prints no line.
    if (s.median > 0) std::printf("self %s: %.2f\n", names[i], budgets[i].second * s.median);
  }
  return 0;
}
