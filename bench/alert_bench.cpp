// alerts_check_and_fire: 1,000 rules over 50 symbols, one frame of 300 trades and 50
// prices, against a plain scan that only compares each rule's symbol and kind with the
// observation. Rules are indexed by symbol, so the scan is no bound: the figure is ours
// against ours ("self"), how much the index saves over looking at every rule.
#include <string>
#include <vector>

#include "alert/evaluate.hpp"
#include "alert/store.hpp"
#include "bench_common.hpp"

namespace {

using namespace qx::alert;

// Times one frame of trade and price observations against a store of alert rules, once through
// alerts_check_and_fire and once through a plain scan of the rules. Both benchmarks build the same
// store and frame outside the timed part, from one shared symbol list. Their tallies, named "ours"
// and "bound", meet in main, which prints the time per frame and the ratio.
constexpr int kRules = 1000;
constexpr int kSymbols = 50;
constexpr int kTrades = 300;

std::vector<std::string>& symbols() {
  static std::vector<std::string> s = [] {
    std::vector<std::string> v;
    for (int i = 0; i < kSymbols; ++i) v.push_back("binance_SYM" + std::to_string(i) + "USDT");
    return v;
  }();
  return s;
}

// Each symbol gets 20 rules of two kinds, 10 of each: even symbol numbers get cross and
// large_print, odd ones above and at_price. The levels of 1e9 and sizes of 1e12 lie far beyond the
// observed prices of 100 to 399 and sizes of 1, so no rule should fire.
AlertStore make_store() {
  AlertStore s;
  for (int i = 0; i < kRules; ++i) {
    AlertKind k;
    switch (i % 4) {
      case 0:
        k.tag = AlertKindTag::cross;
        k.level.fixed = 1e9;
        break;
      case 1:
        k.tag = AlertKindTag::above;
        k.level.fixed = 1e9;
        break;
      case 2:
        k.tag = AlertKindTag::large_print;
        k.min_qty = 1e12;
        break;
      default:
        k.tag = AlertKindTag::at_price;
        k.price = 1e9;
        k.value = 1e12;
        break;
    }
    alerts_add_rule(s, alert_rule_new(symbols()[i % kSymbols], "S", 2, k), 0);
  }
  return s;
}

std::vector<AlertObservation> frame() {
  std::vector<AlertObservation> v;
  for (int i = 0; i < kTrades; ++i) {
    AlertObservation o;
    o.kind = AlertObservationKind::trade;
    // 7 and 50 share no factor, so the 300 trades jump between symbols yet reach each one exactly
    // 6 times.
    o.symbol = symbols()[(i * 7) % kSymbols];
    o.price = 100.0 + i;
    o.size = 1.0;
    o.side = kTradeBuy;
    o.time = int64_t(i) * 1'000'000;
    v.push_back(o);
  }
  for (int i = 0; i < kSymbols; ++i) {
    AlertObservation o;
    o.kind = AlertObservationKind::price;
    o.symbol = symbols()[i];
    o.price = 100.0 + i;
    v.push_back(o);
  }
  return v;
}

void check_and_fire(benchmark::State& state) {
  AlertStore store = make_store();
  const auto obs = frame();
  qx::bench::run_clocked(state, "ours", double(obs.size()), qx::bench::thread_seconds, [&] {
    size_t n = 0;
    for (const AlertObservation& o : obs) n += alerts_check_and_fire(store, o, o.time).size();
    benchmark::DoNotOptimize(n);
  });
  // Checked after the timing, so it costs nothing in the figure; a fired rule would mean different
  // work was measured.
  if (!store.fired.empty()) qx::bench::fail_run(state, "a rule fired that must not");
}

void compare_only(benchmark::State& state) {
  AlertStore store = make_store();
  const auto obs = frame();
  qx::bench::run_clocked(state, "bound", double(obs.size()), qx::bench::thread_seconds, [&] {
    size_t n = 0;
    for (const AlertObservation& o : obs) {
      const bool trade = o.kind == AlertObservationKind::trade;
      for (const AlertRule& r : store.rules) {
        const bool wants_trade = r.kind.tag == AlertKindTag::at_price || r.kind.tag == AlertKindTag::large_print;
        // Each observation matches 10 rules, so a frame makes 350,000 comparisons and n ends at
        // 3,500.
        n += r.symbol == o.symbol && wants_trade == trade;
      }
    }
    benchmark::DoNotOptimize(n);
  });
}

BENCHMARK(check_and_fire)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(compare_only)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  const auto& t = qx::bench::tallies()["ours"];
  if (t.items > 0) {
    // Items are single observations, so the time per item is multiplied by 350 to give a frame:
    // 0.7 s over 3,500,000 items is 0.070 ms.
    std::printf("frame of %d trades and %d prices over %d rules: %.3f ms\n", kTrades, kSymbols, kRules,
                1e3 * t.seconds / t.items * (kTrades + kSymbols));
  }
  qx::bench::print_ratios({{"ours", "bound"}}, {"self alerts_check_and_fire_vs_scan"});
  return 0;
}
