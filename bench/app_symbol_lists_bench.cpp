// An exchangeInfo answer of about 12 MB (pairs with their filters, as the venue sends
// them) read into symbol rows with the USDT/USDC filter, against simdjson On-Demand
// filling the same rows (same qualifying rules, same names). Both sides' rows are
// compared before any figure: a mismatch fails the run. Without simdjson (Debian
// libsimdjson-dev) no ratio is printed and the run exits non-zero.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/symbols/builtin.hpp"
#include "app/symbols/venue_lists.hpp"
#include "bench_common.hpp"

#ifdef QX_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using namespace qx::app;

// Built on the first call and kept, from a fixed seed, so both benchmarks read the same bytes.
const std::string& answer() {
  static const std::string text = [] {
    std::mt19937_64 rng(28106);
    static const char* bases[] = {"BTC", "ETH", "SOL", "XRP", "DOGE", "ADA", "LINK", "PEPE", "ABCDEF", "ZZ"};
    static const char* quotes[] = {"USDT", "USDC", "BUSD", "BTC", "EUR"};
    static const char* statuses[] = {"TRADING", "TRADING", "TRADING", "BREAK"};
    std::string s = R"({"timezone":"UTC","serverTime":1797330600000,"rateLimits":[],"exchangeFilters":[],"symbols":[)";
    // The size is checked before each entry, so the text ends at most one entry, plus the closing
    // brackets, past 12,000,000 bytes.
    for (size_t i = 0; s.size() < 12'000'000; ++i) {
      // Every seventh entry gets its index in the base too: i = 7 with BTC and USDT gives base
      // BTC7 and symbol BTC7USDT7. The index at the symbol's end keeps symbols unique.
      const std::string base = std::string(bases[rng() % 10]) + (i % 7 ? "" : std::to_string(i));
      const std::string quote = quotes[rng() % 5];
      if (i) s += ",";
      // Three of the four statuses are TRADING and two of the five quotes pass the filter, so
      // about 0.75 * 0.4 = 30% of the entries become rows.
      s += R"({"symbol":")" + base + quote + std::to_string(i) + R"(","status":")" + statuses[rng() % 4] +
           R"(","baseAsset":")" + base + R"(","baseAssetPrecision":8,"quoteAsset":")" + quote +
           R"(","quotePrecision":8,"quoteAssetPrecision":8,"orderTypes":["LIMIT","LIMIT_MAKER","MARKET",)"
           R"("STOP_LOSS_LIMIT","TAKE_PROFIT_LIMIT"],"icebergAllowed":true,"ocoAllowed":true,)"
           R"("isSpotTradingAllowed":true,"isMarginTradingAllowed":false,"filters":[{"filterType":"PRICE_FILTER",)"
           R"("minPrice":"0.01000000","maxPrice":"1000000.00000000","tickSize":"0.01000000"},{"filterType":)"
           R"("LOT_SIZE","minQty":"0.00001000","maxQty":"9000.00000000","stepSize":"0.00001000"},)"
           R"({"filterType":"NOTIONAL","minNotional":"5.00000000","applyMinToMarket":true}],)"
           R"("permissions":[],"permissionSets":[["SPOT","MARGIN"]],"defaultSelfTradePreventionMode":"EXPIRE_MAKER"})";
    }
    return s + "]}";
  }();
  return text;
}

// The peer spells out the same two quotes in its own test; change both together or the row
// comparison fails.
const std::vector<std::string_view> kQuotes = {"USDT", "USDC"};
std::vector<SymbolRow> g_ours, g_peer;

void ours(benchmark::State& state) {
  const std::string& text = answer();
  qx::bench::run_clocked(state, "ours", double(text.size()), qx::bench::thread_seconds, [&] {
    // The assignment frees the rows of the pass before inside the measured body, as the peer's
    // does.
    g_ours = parse_exchange_info(text, kVenueBinance, &kQuotes);
    benchmark::DoNotOptimize(g_ours);
  });
  // Two empty lists would compare as equal in the peer, so an empty result has to fail here.
  if (g_ours.empty()) qx::bench::fail_run(state, "no row read");
}

#ifdef QX_HAVE_SIMDJSON
// The same rows through simdjson On-Demand: the parser and the padded text made once.
void peer(benchmark::State& state) {
  // simdjson may read a little past the end of its input, so it needs this copy with spare bytes
  // behind the text.
  const simdjson::padded_string padded(answer());
  simdjson::ondemand::parser parser;
  // Stays false once any pass fails, even if later passes succeed.
  bool ok = true;
  qx::bench::run_clocked(state, "simdjson", double(answer().size()), qx::bench::thread_seconds, [&] {
    std::vector<SymbolRow> rows;
    simdjson::ondemand::document doc;
    simdjson::ondemand::array symbols;
    if (parser.iterate(padded).get(doc) || doc["symbols"].get_array().get(symbols)) {
      ok = false;
      return;
    }
    for (auto el : symbols) {
      simdjson::ondemand::object o;
      if (el.get_object().get(o)) continue;
      // These views point into the parser's buffers, which the next iterate reuses, so a kept row
      // must copy its texts.
      std::string_view symbol, status, base, quote;
      bool has_symbol = false, has_status = false, has_base = false, has_quote = false;
      // One forward walk takes the fields in whatever order they come; values nobody asks for are
      // skipped without being decoded.
      for (auto field : o) {
        std::string_view key;
        if (field.unescaped_key().get(key)) break;
        std::string_view* slot = nullptr;
        bool* seen = nullptr;
        if (key == "symbol")
          slot = &symbol, seen = &has_symbol;
        else if (key == "status")
          slot = &status, seen = &has_status;
        else if (key == "baseAsset")
          slot = &base, seen = &has_base;
        else if (key == "quoteAsset")
          slot = &quote, seen = &has_quote;
        // The first string value of a repeated key wins. A value that isn't a string clears its
        // flag below, so a later duplicate can still fill the slot.
        if (!slot || *seen) continue;
        *seen = true;
        if (field.value().get_string().get(*slot)) *slot = {}, *seen = false;
      }
      if (!has_status || status != "TRADING") continue;
      if (!has_quote || (quote != "USDT" && quote != "USDC")) continue;
      if (!has_symbol) continue;
      SymbolRow row;
      row.symbol = std::string(symbol);
      // BTC and USDT give "BTC / USDT spot", then " - " and the coin's name if there is one. A
      // missing base doesn't drop the row, it only leaves that part empty.
      row.name.append(base).append(" / ").append(quote).append(" spot");
      if (auto coin = coin_display_name(base)) row.name.append(" - ").append(*coin);
      row.venue = kVenueBinance;
      row.symbol_class = SymbolClass::CryptoPair;
      rows.push_back(std::move(row));
    }
    g_peer = std::move(rows);
    benchmark::DoNotOptimize(g_peer);
  });
  if (!ok) qx::bench::fail_run(state, "simdjson could not read the answer");
  // Compares the last pass of each side. Sizes come first, which keeps the indexing below in
  // bounds.
  bool same = g_peer.size() == g_ours.size();
  for (size_t i = 0; same && i < g_ours.size(); ++i)
    same = g_peer[i].symbol == g_ours[i].symbol && g_peer[i].name == g_ours[i].name;
  if (!same) qx::bench::fail_run(state, "simdjson and ours read different rows");
}
// Benchmarks run in the order registered, and peer needs the rows ours leaves in g_ours; filtering
// ours out makes the comparison fail.
BENCHMARK(ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(peer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#else
BENCHMARK(ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef QX_HAVE_SIMDJSON
  std::fprintf(stderr, "simdjson (Debian libsimdjson-dev) is missing: no comparison\n");
  // Our side still runs and reports its own time; its return code doesn't matter, as the exit is 1
  // either way.
  qx::bench::run_benchmarks(argc, argv);
  return 1;
#else
  return qx::bench::bench_main(argc, argv, {{"ours", "simdjson"}}, {"parse_exchange_info"});
#endif
}
