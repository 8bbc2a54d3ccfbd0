// The Options page's own paths against their budgets: the whole page painted headless
// on a 3,000-contract chain (median 3 ms, 99th percentile 6 ms), the chain table's strike
// window over 5,000 contracts (0.5 ms) and the payoff's 81 points (0.1 ms). Each prints
// "self NAME: X.XX", the budget over the thread CPU time (above 1 is within it).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "macro/quotes/analysis.hpp"
#include "macro/quotes/strategy.hpp"
#include "macro/ui/pages/options/options_page.hpp"
#include "macro/ui/pages/options/options_view.hpp"
#include "macro/ui/shell/state.hpp"

namespace {

using qx::bench::run_clocked;
using qx::bench::thread_seconds;
constexpr int64_t kNowMs = 1'767'625'200'000;  // 2026-01-05 15:00 UTC

// A chain of `n` contracts: calls and puts over twelve expiries around a spot of 512.
std::shared_ptr<const qx::macro::ChainSnapshot> chain(size_t n) {
  qx::macro::OptionChain c;
  c.symbol = "SPY";
  c.underlying_price = 512.37;
  c.retrieved_at_ms = kNowMs;
  const char* expiries[] = {"2026-01-09", "2026-01-16", "2026-01-23", "2026-01-30", "2026-02-06", "2026-02-20",
                            "2026-03-20", "2026-04-17", "2026-05-15", "2026-06-18", "2026-09-18", "2026-12-18"};
  const size_t per = n / (2 * 12);
  // The xorshift state must not start at zero, or every later draw would be zero too.
  uint64_t x = 88172645463325252ull;
  for (size_t e = 0; e < 12; ++e)
    for (size_t i = 0; i < per; ++i)
      for (const bool call : {true, false}) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        qx::macro::OptionContract k;
        k.expiry = expiries[e];
        k.days_to_expiration = int64_t(4 + 30 * e);
        // Strikes start at 300 and stop short of 700: with 125 of them the step is 3.2 and the
        // last is 696.8.
        k.strike = 300 + double(i) * 400.0 / double(per);
        k.call = call;
        const double m = k.strike / 512.37 - 1;
        // A skewed smile in the distance from spot: about 15 at the money, about 22.6 at strike
        // 300, where m is -0.41.
        k.volatility = 15 + 30 * m * m - 6 * m;
        k.delta = call ? 0.5 - m * 3 : -0.5 - m * 3;
        // Bids run from 1.0 to 10.9 and the ask sits 0.1 above, so no quote is crossed. The bid is
        // set first because the ask reads it.
        k.bid = 1 + double(x % 100) / 10, k.ask = *k.bid + 0.1;
        k.open_interest = double(x % 20000), k.total_volume = double(x % 5000);
        k.in_the_money = call ? m < 0 : m > 0;
        k.symbol = "SPY" + std::to_string(e) + (call ? "C" : "P") + std::to_string(i);
        c.contracts.push_back(std::move(k));
      }
  // The analysis reads the contracts, so it has to come before `c` is moved into the snapshot.
  auto a = qx::macro::option_chain_analyse(c);
  return std::make_shared<qx::macro::ChainSnapshot>(qx::macro::ChainSnapshot{std::move(c), std::move(*a), {}});
}

// Page state built in memory: a signed-in board whose book holds one chain, under "SPY".
struct Fixture {
  qx::macro_ui::MacroTabState s;
  Fixture() {
    s.quotes.enabled = true;
    // The clock stands still at the chain's own retrieval time, so the quotes do not age while the
    // benchmark runs.
    s.quotes.wall_now_ms = [] { return kNowMs; };
    qx::macro::QuoteWorker w;
    w.shared = std::make_shared<qx::macro::QuoteWorkerShared>();
    w.shared->board = qx::macro::board_new();
    w.shared->board.signed_in = true;
    auto book = std::make_shared<qx::macro::ChainBook>();
    book->snapshots["SPY"] = chain(3000);
    w.shared->board.chains = book;
    s.quotes.worker = std::move(w);
  }
};

void options_page(benchmark::State& st) {
  // Static, so the chain is built and analysed once, outside the clocked span.
  static Fixture f;
  const qx::macro_ui::MacroPalette pal = qx::macro_ui::macro_palette({0xff202020, 0xffe0e0e0, 0xff909090, true});
  run_clocked(st, "page", 1, thread_seconds, [&] {
    // A fresh painter for each run, so the op count checked below belongs to this paint alone.
    qx::macro_ui::MacroPainter p;
    p.pointer = std::array<float, 2>{600, 900};
    const float h = qx::macro_ui::options_page(p, f.s, 1200, pal);
    if (h < 1000 || p.ops.size() < 500) qx::bench::fail_run(st, "the page did not draw its chain");
    benchmark::DoNotOptimize(p);
  });
}

void chain_window(benchmark::State& st) {
  static const auto c = chain(5000);
  run_clocked(st, "window", 1, thread_seconds, [&] {
    const auto w = qx::macro_ui::options_chain_window(c->chain.contracts, "2026-02-20", 512.37, 40);
    // 81 rows are 2 × 40 + 1. The spot falls between the 111th and 112th of 208 strikes, so
    // neither end of the chain cuts the window short.
    if (w.rows.size() != 81 || !w.nearest) qx::bench::fail_run(st, "wrong strike window");
    benchmark::DoNotOptimize(w);
  });
}

void payoff(benchmark::State& st) {
  static const auto c = chain(3000);
  // Only the strategy build is clocked; the analysis it reads was made with the static chain.
  run_clocked(st, "payoff", 1, thread_seconds, [&] {
    const auto s = qx::macro::option_strategy_build(c->analysis, 3, 510, 530, 2, 3);
    if (!s || s->curve.size() != 81) qx::bench::fail_run(st, "no payoff curve");
    benchmark::DoNotOptimize(s);
  });
}

}  // namespace

BENCHMARK(options_page)->Iterations(201)->Unit(benchmark::kMillisecond);
BENCHMARK(chain_window)->Iterations(101)->Unit(benchmark::kMicrosecond);
BENCHMARK(payoff)->Iterations(101)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  // Rates (runs per second): the median against the budget, and the 99th percentile of
  // the times (the 1st of the rates) against its own.
  std::vector<double> page = qx::bench::samples()["page"];
  // Ascending rates put the slowest paints first. This sorts a copy, so the stored samples keep
  // their order.
  std::sort(page.begin(), page.end());
  if (!page.empty()) {
    // Budget in seconds times runs per second is budget over time: a 2 ms median is 500 runs/s,
    // and 0.003 × 500 prints 1.50.
    std::printf("self options_page_p50: %.2f\n", 0.003 * qx::bench::spread_of(page).median);
    // With 201 samples the index is floor(0.01 × 200) = 2, the third slowest paint.
    std::printf("self options_page_p99: %.2f\n", 0.006 * page[size_t(std::floor(0.01 * double(page.size() - 1)))]);
  }
  const std::pair<const char*, double> budgets[] = {{"window", 0.0005}, {"payoff", 0.0001}};
  // Matched to `budgets` by position, so both arrays must keep the same order.
  const char* names[] = {"options_chain_window_5000", "options_payoff_81"};
  for (size_t i = 0; i < 2; ++i) {
    const auto s = qx::bench::spread_of(qx::bench::samples()[budgets[i].first]);
    if (s.median > 0) std::printf("self %s: %.2f\n", names[i], budgets[i].second * s.median);
  }
  return 0;
}
