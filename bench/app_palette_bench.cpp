// What the command palette costs a frame: its list for one query over the
// fixed entries (about 300: commands, looks, settings, panel kinds) and 5,000
// symbols, with the symbol search's 12 prepared rows merged in, as the user
// types a symbol one letter at a time. The aim is a 99th percentile of at most
// 1 ms a frame; the counters "p99_us" and "p50_us" give it. Our code only, so
// no figure lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/palette.hpp"
#include "bench_common.hpp"
#include "shell/layout.hpp"

namespace {

using qx::app::PaletteRow;
using qx::shell::PaletteKind;

void BM_PaletteQueryPerFrame(benchmark::State& state) {
  qx::shell::DockLayout layout;
  auto items = qx::app::palette_fixed_items({"chart", "dom", "tape", "watchlist", "heatmap"}, layout);
  const size_t fixed = items.size();
  std::vector<std::string> symbols;
  const char* quotes[] = {"USD", "USDT", "USDC", "EUR", "BTC"};
  for (int i = 0; i < 5000; ++i) {
    char s[32];
    std::snprintf(s, sizeof s, "%c%c%c%d-%s", 'A' + i % 26, 'A' + (i / 26) % 26, 'A' + (i / 676) % 26, i % 10,
                  quotes[i % 5]);
    symbols.push_back(s);
    items.push_back({s, "binance", std::string("binance:") + s, PaletteKind::Symbol});
  }
  const qx::shell::PaletteIndex index = qx::shell::palette_index_build(std::move(items));
  // The queries a user types for one symbol, letter by letter, then the backspaces.
  const std::string target = "btc-usdt";
  std::vector<std::string> queries;
  for (size_t n = 0; n <= target.size(); ++n) queries.push_back(target.substr(0, n));
  for (size_t n = target.size(); n-- > 0;) queries.push_back(target.substr(0, n));
  std::vector<PaletteRow> prepared;
  for (int i = 0; i < 12; ++i)
    prepared.push_back({"binance:" + symbols[size_t(i) * 7], symbols[size_t(i) * 7], "", PaletteKind::Symbol});
  std::vector<qx::shell::PaletteHit> hits;
  std::vector<double> us;
  size_t q = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto rows = qx::app::palette_list(index, queries[q], 255, prepared, hits);
    benchmark::DoNotOptimize(rows);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    q = (q + 1) % queries.size();
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, (us.size() * 99 + 99) / 100 - 1)];
  }
  state.counters["entries"] = double(fixed + 5000);
}
BENCHMARK(BM_PaletteQueryPerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
