// The process-wide catalogue: the first index, a publish, and a search on the real
// thread over it. The catalogue lives for the whole process: this is the one case
// that changes it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/symbols/catalog.hpp"
#include "app/symbols/search_thread.hpp"
#include "platform/thread.hpp"

namespace qx::app {
namespace {

TEST(SymbolCatalog, FirstIndexPublishAndSearchThread) {
  // The status text asked first builds the built-in index it describes.
  EXPECT_EQ(symbol_index_status_text(), "built-in symbols only, the full list is loading");
  EXPECT_EQ(symbol_catalog_generation(), 1u);
  const SymbolIndexRef first = symbol_index_snapshot();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->fetched_ms, 0u);
  EXPECT_EQ(first->entries.size(), 47u);  // the crypto pairs; the broker's rows are closed

  // A search on the real thread, over the real catalogue.
  auto shared = std::make_shared<SymbolSearchShared>();
  std::mutex mu;
  std::condition_variable cv;
  int repaints = 0;
  std::string thread_name;
  const SymbolSearchRepaint repaint = [&] {
    std::lock_guard l(mu);
    ++repaints;
    thread_name = platform::current_thread_name();
    cv.notify_all();
  };
  auto wait_repaints = [&](int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(60), [&] { return repaints >= n; });
  };
  EXPECT_FALSE(symbol_search_request(shared, "BTC", 1, repaint));
  ASSERT_TRUE(wait_repaints(1));
  auto rows = symbol_search_request(shared, "BTC", 1, repaint);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].symbol, "BTCUSD");
  EXPECT_EQ((*rows)[0].venue, "binanceus");
  {
    std::lock_guard l(mu);
    EXPECT_EQ(thread_name, "qx-symbol-search");
  }

  SymbolIndex next = build_symbol_index(
      std::vector<SymbolRow>{{"BTC-PERP", "BTC-USD perpetual - Bitcoin", kVenueHyperliquid, 0, SymbolClass::Perpetual}},
      1234);
  publish_symbol_index(std::move(next),
                       "1 symbol (refreshed today): Schwab 0, Coinbase 0, Binance.US 0, Binance 0, "
                       "Kraken 0, Hyperliquid 1");
  EXPECT_EQ(symbol_catalog_generation(), 2u);
  EXPECT_EQ(symbol_index_snapshot()->entries.size(), 1u);
  EXPECT_EQ(symbol_index_snapshot()->fetched_ms, 1234u);
  EXPECT_EQ(first->entries.size(), 47u);  // a reader's old index stays whole
  EXPECT_TRUE(symbol_catalog_status().starts_with("1 symbol (refreshed today)"));

  // The new generation makes the same query a new search, over the new index.
  EXPECT_FALSE(symbol_search_request(shared, "BTC", symbol_catalog_generation(), repaint));
  ASSERT_TRUE(wait_repaints(2));
  rows = symbol_search_request(shared, "BTC", 2, repaint);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].symbol, "BTC-PERP");

  set_symbol_catalog_status("offline: only the built-in symbols are searchable (retrying)");
  EXPECT_EQ(symbol_catalog_status(), "offline: only the built-in symbols are searchable (retrying)");
  EXPECT_EQ(symbol_index_status_text(), "offline: only the built-in symbols are searchable (retrying)");
  EXPECT_EQ(symbol_catalog_generation(), 2u);
}

}  // namespace
}  // namespace qx::app
