// Symbol search: 20 queries typed a keystroke at a time over 100,000 entries, as a
// fraction of the bound of one string_view::find of the query key over every key
// (the least any search over all keys must do), with the p99 time of a keystroke and
// a check that a search allocates nothing per entry. Typed, each keystroke uses the
// memo the one before left, as the search thread does; without it, as a pasted query.
// Building the index of 100,000 rows (which copies the rows' texts into the index and
// frees them with it) against a plain copy of the rows.
#include <malloc.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "app/symbols/builtin.hpp"
#include "app/symbols/symbol_index.hpp"
#include "bench_common.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx::app;

constexpr size_t kEntries = 100'000;

std::vector<SymbolRow> make_rows() {
  std::mt19937_64 rng(28102);
  static const char* coins[] = {"BTC", "ETH", "SOL", "XRP", "DOGE", "ADA", "AVAX", "LINK", "DOT", "LTC", "PEPE", "WIF"};
  static const char* quotes[] = {"USDT", "USDC", "USD", "EUR", "BTC"};
  static const char* words[] = {"Bitcoin", "Ether",  "future",   "spot", "index",  "Energy",   "Technology", "holding",
                                "Micro",   "E-mini", "Treasury", "note", "Solana", "Dogecoin", "Corp",       "Inc"};
  static const std::string_view venues[] = {kVenueBinance, kVenueBinanceUs, kVenueHyperliquid, kVenueSchwab};
  std::vector<SymbolRow> rows;
  rows.reserve(kEntries);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (size_t i = 0; rows.size() < kEntries; ++i) {
    SymbolRow r;
    const size_t kind = pick(4);
    if (kind == 0) {
      r.symbol = std::string(coins[pick(12)]) + quotes[pick(5)] + std::to_string(i);
      r.symbol_class = SymbolClass::CryptoPair;
    } else if (kind == 1) {
      r.symbol = "/" + std::string(1, char('A' + pick(26))) + char('A' + pick(26)) + "Z" + std::to_string(i % 100);
      r.symbol_class = SymbolClass::Future;
    } else {
      for (size_t n = 2 + pick(3); n > 0; --n) r.symbol += char('A' + pick(26));
      r.symbol += std::to_string(i);
      r.symbol_class = SymbolClass::Stock;
    }
    for (size_t n = 2 + pick(3); n > 0; --n) r.name += std::string(words[pick(16)]) + " ";
    r.venue = venues[pick(4)];
    r.preferred = pick(10) == 0;
    rows.push_back(std::move(r));
  }
  return rows;
}

const SymbolIndex& index() {
  static const SymbolIndex idx = build_symbol_index(make_rows(), 0);
  return idx;
}

// Every prefix of 20 queries, as typed.
const std::vector<std::string>& keystrokes() {
  static const std::vector<std::string> k = [] {
    const char* queries[] = {"btc",    "xbt usd", "/es",    "ethusdt",  "doge",     "$spx",  "bitcoin",
                             "energy", "micro e", "sol",    "aapl",     "treasury", "pepe",  "link",
                             "tech",   "xdg",     "e-mini", "wif usdc", "zz9",      "ltcbtc"};
    std::vector<std::string> out;
    for (const char* q : queries)
      for (size_t n = 1; n <= std::char_traits<char>::length(q); ++n) out.emplace_back(q, n);
    return out;
  }();
  return k;
}

const std::vector<std::string> kRecents = {"binance:BTCUSDT", "schwab:/ES", "hyperliquid:ETH-PERP"};

std::vector<double> g_keystroke_seconds;
std::vector<double> g_keystroke_seconds_alone;

// As the search thread runs it: each keystroke with the memo the one before left.
void search_keystrokes(benchmark::State& state) {
  const SymbolIndex& idx = index();
  const auto& keys = keystrokes();
  uint64_t most_allocs = 0;
  g_keystroke_seconds.clear();
  SymbolSearchMemo memo;
  qx::bench::run_clocked(state, "search", double(keys.size()), qx::bench::thread_seconds, [&] {
    for (const std::string& q : keys) {
      const double t0 = qx::bench::thread_seconds();
      qx::bench::AllocCount count;
      auto hits = symbol_index_search(idx, q, 12, kRecents, &memo);
      most_allocs = std::max(most_allocs, count.stop());
      g_keystroke_seconds.push_back(qx::bench::thread_seconds() - t0);
      benchmark::DoNotOptimize(hits);
    }
  });
  // A handful for the query, the hit list and the picking; never one per entry.
  if (most_allocs > 64) qx::bench::fail_run(state, "a search allocated per entry");
}

// Every keystroke searched on its own, without a memo: what a query pasted whole costs.
void search_keystrokes_alone(benchmark::State& state) {
  const SymbolIndex& idx = index();
  const auto& keys = keystrokes();
  g_keystroke_seconds_alone.clear();
  qx::bench::run_clocked(state, "search_alone", double(keys.size()), qx::bench::thread_seconds, [&] {
    for (const std::string& q : keys) {
      const double t0 = qx::bench::thread_seconds();
      auto hits = symbol_index_search(idx, q, 12, kRecents);
      g_keystroke_seconds_alone.push_back(qx::bench::thread_seconds() - t0);
      benchmark::DoNotOptimize(hits);
    }
  });
}

void find_bound(benchmark::State& state) {
  const SymbolIndex& idx = index();
  const auto& keys = keystrokes();
  std::vector<std::string> qkeys;
  for (const auto& q : keys) qkeys.push_back(symbol_search_key(q));
  qx::bench::run_clocked(state, "find", double(keys.size()), qx::bench::thread_seconds, [&] {
    size_t found = 0;
    for (const std::string& k : qkeys)
      for (const SymbolEntry& e : idx.entries) found += std::string_view(e.key).find(k) != std::string_view::npos;
    benchmark::DoNotOptimize(found);
  });
}

void build(benchmark::State& state) {
  const std::vector<SymbolRow> rows = make_rows();
  qx::bench::run_clocked(state, "build", double(rows.size()), qx::bench::thread_seconds, [&] {
    auto idx = build_symbol_index(rows, 0);
    benchmark::DoNotOptimize(idx);
  });
}

void copy_rows(benchmark::State& state) {
  const std::vector<SymbolRow> rows = make_rows();
  qx::bench::run_clocked(state, "copy", double(rows.size()), qx::bench::thread_seconds, [&] {
    auto copy = rows;
    benchmark::DoNotOptimize(copy);
  });
}

BENCHMARK(search_keystrokes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(search_keystrokes_alone)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(find_bound)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(build)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(copy_rows)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // Keep freed buffers in the process: each build then measures its own work, not the
  // kernel handing the same 30 MB back as fresh pages after the allocator returned them.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  const auto p99 = [](const char* what, std::vector<double> t) {
    if (t.empty()) return;
    std::sort(t.begin(), t.end());
    std::printf("%s p99: %.3f ms over %zu searches\n", what, 1e3 * t[t.size() * 99 / 100], t.size());
  };
  p99("keystroke", g_keystroke_seconds);
  p99("keystroke without memo", g_keystroke_seconds_alone);
  const auto& b = qx::bench::tallies()["build"];
  const auto& c = qx::bench::tallies()["copy"];
  if (b.items > 0 && c.items > 0)
    std::printf("build of %zu rows: %.2f ms (a plain copy of the rows: %.2f ms)\n", kEntries,
                1e3 * b.seconds * kEntries / b.items, 1e3 * c.seconds * kEntries / c.items);
  qx::bench::print_ratios(
      {{"search", "find"}, {"search_alone", "find"}, {"build", "copy"}},
      {"bound symbol_index_search", "bound symbol_index_search_without_memo", "self build_symbol_index"});
  return 0;
}
