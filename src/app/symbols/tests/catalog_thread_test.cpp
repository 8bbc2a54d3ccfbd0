// The catalogue thread's work on the test's clock against the mock venue: the daily
// refresh, the merge that keeps a failed venue's rows, the offline status, the saved
// file and what gets published.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/symbols/builtin.hpp"
#include "app/symbols/catalog.hpp"
#include "app/symbols/catalog_thread.hpp"
#include "app/symbols/files.hpp"
#include "core/json.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace qx::app {
namespace {

constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kT0 = 1'797'000'000'000;  // 2026-12-11

std::string json_quoted(std::string_view text) {
  std::string out;
  core::json_write_string(out, text);
  return out;
}

std::string exchange_info(const std::vector<std::string>& symbols) {
  std::string s = R"({"symbols":[)";
  for (size_t i = 0; i < symbols.size(); ++i) {
    const std::string& sym = symbols[i];
    if (i) s += ",";
    s += R"({"symbol":")" + sym + R"(","status":"TRADING","baseAsset":")" + sym.substr(0, 3) + R"(","quoteAsset":")" +
         sym.substr(3) + "\"}";
  }
  return s + "]}";
}

std::string ok(const std::string& body) {
  return R"({"body":)" + json_quoted(body) + "}";
}
constexpr const char* kDown = R"({"status":503,"body":"down"})";

// A mock serving one refresh: the Hyperliquid answer, then Binance's, then Binance.US's.
std::string scenario(const std::string& hl, const std::string& binance, const std::string& binanceus) {
  return R"({"routes":{"/info":[)" + hl + R"(],"/api/v3/exchangeInfo":[)" + binance + "," + binanceus + "]}}";
}

size_t requests(const venue_test::MockVenue& mock) {
  size_t n = 0;
  const std::string log = mock.log();
  for (char c : log) n += c == '\n';
  return n;
}

struct Counts {
  size_t all = 0, binance = 0, binanceus = 0, hyperliquid = 0;
};

Counts builtin_counts(int64_t ms) {
  Counts c;
  for (const auto& e : build_symbol_index_builtin(civil_date_from_unix_ms(ms)).entries) {
    ++c.all;
    c.binance += e.venue == kVenueBinance;
    c.binanceus += e.venue == kVenueBinanceUs;
    c.hyperliquid += e.venue == kVenueHyperliquid;
  }
  return c;
}

std::string status_of(Counts c, std::string_view phrase) {
  return std::to_string(c.all) + " symbols (" + std::string(phrase) + "): Schwab 0, Coinbase 0, Binance.US " +
         std::to_string(c.binanceus) + ", Binance " + std::to_string(c.binance) + ", Kraken 0, Hyperliquid " +
         std::to_string(c.hyperliquid);
}

std::vector<std::string> saved_file_rows(const venue_test::TempFolder& dir, int64_t* fetched = nullptr) {
  const std::string text = venue_test::read_file(dir.file(std::string(kSymbolIndexFileName)));
  auto file = load_symbol_index_file(text, kT0 + 100 * kDay);
  std::vector<std::string> out;
  if (!file) return out;
  if (fetched) *fetched = file->fetched_ms;
  for (const auto& r : file->rows) out.push_back(std::string(r.venue) + ":" + r.symbol);
  return out;
}

TEST(SymbolCatalogThread, StatusText) {
  std::vector<SymbolRow> rows = {
      {"A", "", kVenueSchwab, 0, SymbolClass::Stock},          {"B", "", kVenueCoinbase, 0, SymbolClass::CryptoPair},
      {"C", "", kVenueBinance, 0, SymbolClass::CryptoPair},    {"D", "", kVenueBinance, 0, SymbolClass::CryptoPair},
      {"E", "", kVenueHyperliquid, 0, SymbolClass::Perpetual}, {"F", "", "okx", 0, SymbolClass::CryptoPair},
  };
  const SymbolIndex index = build_symbol_index(rows, 0);
  EXPECT_EQ(catalog_status_text(index.entries, "x"),
            "6 symbols (x): Schwab 1, Coinbase 1, Binance.US 0, Binance 2, Kraken 0, Hyperliquid 1");
  EXPECT_EQ(catalog_status_text({}, "refreshed today"),
            "0 symbols (refreshed today): Schwab 0, Coinbase 0, Binance.US 0, Binance 0, Kraken 0, Hyperliquid 0");
}

TEST(SymbolCatalogThread, OfflineWithoutSavedList) {
  venue_test::TempFolder dir;
  venue_test::MockVenue mock(scenario(kDown, kDown, ok("garbage")));
  ASSERT_NE(mock.port(), 0);
  int64_t now = kT0;
  SymbolCatalogWorker w(dir.file(""), {mock.http_base(), mock.http_base(), mock.http_base()}, [&] { return now; });
  const uint64_t gen = symbol_catalog_generation();
  w.load();
  EXPECT_EQ(symbol_catalog_generation(), gen);  // nothing saved: nothing published
  EXPECT_EQ(w.step(), kCatalogSleepStaleSecs);
  EXPECT_EQ(requests(mock), 3u);
  EXPECT_EQ(symbol_catalog_status(), "offline: only the built-in symbols are searchable (retrying)");
  EXPECT_EQ(symbol_catalog_generation(), gen);
  EXPECT_EQ(w.fetched_ms(), 0);
  EXPECT_TRUE(saved_file_rows(dir).empty());
}

TEST(SymbolCatalogThread, DailyRefreshMergeSaveAndReload) {
  venue_test::TempFolder dir;
  const std::string folder = dir.file("");
  int64_t now = kT0;
  const auto clock = [&] { return now; };
  const std::string hl = R"({"json":{"universe":[{"name":"BTC"},{"name":"kPEPE"}]}})";

  // 1. All three venues deliver; BTCUSDT is also a built-in row and stays one entry.
  {
    venue_test::MockVenue mock(
        scenario(hl, ok(exchange_info({"BTCUSDT", "NEWUSDT", "ETHBTC"})), ok(exchange_info({"AAAUSD", "BBBUSD"}))));
    ASSERT_NE(mock.port(), 0);
    SymbolCatalogWorker w(folder, {mock.http_base(), mock.http_base(), mock.http_base()}, clock);
    w.load();
    const uint64_t gen = symbol_catalog_generation();
    EXPECT_EQ(w.step(), kCatalogSleepFreshSecs);
    EXPECT_EQ(symbol_catalog_generation(), gen + 1);
    Counts c = builtin_counts(now);
    c.all += 2 + 1 + 2;
    c.hyperliquid += 2;
    c.binance += 1;
    c.binanceus += 2;
    EXPECT_EQ(symbol_catalog_status(), status_of(c, "refreshed today"));
    const SymbolIndexRef index = symbol_index_snapshot();
    EXPECT_EQ(index->fetched_ms, uint64_t(kT0));
    EXPECT_EQ(index->entries.front().venue, "binance");
    int64_t fetched = 0;
    EXPECT_EQ(saved_file_rows(dir, &fetched),
              (std::vector<std::string>{"hyperliquid:BTC-PERP", "hyperliquid:kPEPE-PERP", "binance:BTCUSDT",
                                        "binance:NEWUSDT", "binanceus:AAAUSD", "binanceus:BBBUSD"}));
    EXPECT_EQ(fetched, kT0);

    // Younger than a day: hourly checks ask nobody.
    now = kT0 + 23 * kHour + 59 * 60'000;
    EXPECT_EQ(w.step(), kCatalogSleepFreshSecs);
    EXPECT_EQ(requests(mock), 3u);
  }

  // 2. A new run loads the saved list and publishes it at once; a day later Binance.US
  // fails, so its saved rows are kept in front of the fresh ones.
  now = kT0 + 2 * kHour;
  {
    venue_test::MockVenue mock(
        scenario(R"({"json":{"universe":[{"name":"ETH"}]}})", ok(exchange_info({"BTCUSDT", "NEWUSDT"})), kDown));
    ASSERT_NE(mock.port(), 0);
    SymbolCatalogWorker w(folder, {mock.http_base(), mock.http_base(), mock.http_base()}, clock);
    const uint64_t gen = symbol_catalog_generation();
    w.load();
    EXPECT_EQ(symbol_catalog_generation(), gen + 1);
    EXPECT_EQ(w.fetched_ms(), kT0);
    EXPECT_TRUE(symbol_catalog_status().find("(from the saved list)") != std::string::npos);
    EXPECT_EQ(w.step(), kCatalogSleepFreshSecs);
    EXPECT_EQ(requests(mock), 0u);

    now = kT0 + kDay;
    EXPECT_EQ(w.step(), kCatalogSleepFreshSecs);
    EXPECT_EQ(requests(mock), 3u);
    EXPECT_TRUE(symbol_catalog_status().ends_with("; could not refresh: Binance.US pairs")) << symbol_catalog_status();
    // Only fetched-again symbols replace old rows: Hyperliquid's markets missing from
    // this answer stay too, since one venue failed.
    EXPECT_EQ(
        saved_file_rows(dir),
        (std::vector<std::string>{"hyperliquid:BTC-PERP", "hyperliquid:kPEPE-PERP", "binanceus:AAAUSD",
                                  "binanceus:BBBUSD", "hyperliquid:ETH-PERP", "binance:BTCUSDT", "binance:NEWUSDT"}));
    EXPECT_EQ(w.fetched_ms(), kT0 + kDay);
  }

  // 3. A saved list and no network: the list stays published, the file untouched,
  // and attempts follow every ten minutes.
  {
    venue_test::MockVenue mock(scenario(kDown, kDown, kDown));
    ASSERT_NE(mock.port(), 0);
    SymbolCatalogWorker w(folder, {mock.http_base(), mock.http_base(), mock.http_base()}, clock);
    now = kT0 + 2 * kDay;
    w.load();
    const std::string before = venue_test::read_file(dir.file(std::string(kSymbolIndexFileName)));
    const std::string status = symbol_catalog_status();
    const uint64_t gen = symbol_catalog_generation();
    EXPECT_EQ(w.step(), kCatalogSleepStaleSecs);
    EXPECT_EQ(requests(mock), 3u);
    EXPECT_EQ(symbol_catalog_status(), status);
    EXPECT_EQ(symbol_catalog_generation(), gen);
    EXPECT_EQ(venue_test::read_file(dir.file(std::string(kSymbolIndexFileName))), before);
    EXPECT_EQ(w.fetched_ms(), kT0 + kDay);
  }

  // 4. All three deliver again: rows the venues no longer list disappear.
  {
    venue_test::MockVenue mock(scenario(hl, ok(exchange_info({"NEWUSDT"})), ok(exchange_info({"AAAUSD"}))));
    ASSERT_NE(mock.port(), 0);
    SymbolCatalogWorker w(folder, {mock.http_base(), mock.http_base(), mock.http_base()}, clock);
    w.load();
    now = kT0 + 3 * kDay;
    EXPECT_EQ(w.step(), kCatalogSleepFreshSecs);
    EXPECT_EQ(saved_file_rows(dir), (std::vector<std::string>{"hyperliquid:BTC-PERP", "hyperliquid:kPEPE-PERP",
                                                              "binance:NEWUSDT", "binanceus:AAAUSD"}));
    EXPECT_EQ(symbol_catalog_status().find("; could not refresh"), std::string::npos);
  }
}

TEST(SymbolCatalogThread, FutureFetchTimeWaitsOnlyADay) {
  venue_test::TempFolder dir;
  save_symbol_index_file(dir.file(""), {{"AAAUSD", "A", kVenueBinanceUs, 0, SymbolClass::CryptoPair}},
                         kT0 + 400 * kDay);
  venue_test::MockVenue mock(scenario(kDown, kDown, kDown));
  ASSERT_NE(mock.port(), 0);
  int64_t now = kT0;
  SymbolCatalogWorker w(dir.file(""), {mock.http_base(), mock.http_base(), mock.http_base()}, [&] { return now; });
  w.load();
  EXPECT_EQ(w.fetched_ms(), kT0);
  EXPECT_EQ(w.step(), kCatalogSleepFreshSecs);
  now = kT0 + kDay;
  EXPECT_EQ(w.step(), kCatalogSleepStaleSecs);
  EXPECT_EQ(requests(mock), 3u);
}

// A venue that accepts the connection and never answers fails at its time-out (one
// second here instead of forty); the venues after it are still asked and published,
// and the stalled venue's saved rows stay.
TEST(SymbolCatalogThread, StalledVenueFailsAtItsTimeOutAndKeepsItsRows) {
  venue_test::TempFolder dir;
  save_symbol_index_file(dir.file(""),
                         {{"OLDUSDT", "Old / USDT spot", kVenueBinance, 0, SymbolClass::CryptoPair},
                          {"OLDUSD", "Old / USD spot", kVenueBinanceUs, 0, SymbolClass::CryptoPair}},
                         kT0 - kDay);
  venue_test::MockVenue mock(
      scenario(R"({"json":{"universe":[{"name":"SOL"}]}})", R"({"stall":true})", ok(exchange_info({"NEWUSD"}))));
  ASSERT_NE(mock.port(), 0);
  int64_t now = kT0;
  VenueListBases bases{mock.http_base(), mock.http_base(), mock.http_base()};
  bases.timeout_secs = 1;
  SymbolCatalogWorker w(dir.file(""), bases, [&] { return now; });
  w.load();
  EXPECT_TRUE(symbol_catalog_status().find("(from the saved list)") != std::string::npos);
  const uint64_t gen = symbol_catalog_generation();
  EXPECT_EQ(w.step(), kCatalogSleepFreshSecs);
  EXPECT_EQ(requests(mock), 3u);
  // Binance was left unanswered and gave up by closing, not answered with an error.
  EXPECT_TRUE(venue_test::wait_until(
      [&] { return mock.admin("/__state").find(R"("stalls_given_up": 1)") != std::string::npos; }));
  EXPECT_EQ(symbol_catalog_generation(), gen + 1);
  // A venue failed, so every saved row not fetched again stays, OLDUSD of Binance.US too.
  EXPECT_EQ(saved_file_rows(dir), (std::vector<std::string>{"binance:OLDUSDT", "binanceus:OLDUSD",
                                                            "hyperliquid:SOL-PERP", "binanceus:NEWUSD"}));
  EXPECT_EQ(w.fetched_ms(), kT0);
  Counts want = builtin_counts(now);
  want.all += 4;
  want.hyperliquid += 1;
  want.binance += 1;
  want.binanceus += 2;
  EXPECT_EQ(symbol_catalog_status(),
            status_of(want, "refreshed today") + "; could not refresh: Binance pairs (public data)");
  const SymbolIndexRef index = symbol_index_snapshot();
  bool kept = false;
  for (const SymbolEntry& e : index->entries) kept |= e.venue == kVenueBinance && e.symbol == "OLDUSDT";
  EXPECT_TRUE(kept);
}

size_t threads_named(const std::string& name) {
  size_t n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  while (dirent* t = readdir(d)) {
    if (t->d_name[0] == '.') continue;
    std::string comm;
    std::ifstream(std::string("/proc/self/task/") + t->d_name + "/comm") >> comm;
    n += comm == name;
  }
  closedir(d);
  return n;
}

// Last in this binary: the real thread keeps running until the process ends. Its saved
// list is fresh, so it publishes that list once and then sleeps without asking anyone.
TEST(SymbolCatalogThread, StartsOnceWithItsSavedList) {
  venue_test::TempFolder dir;
  save_symbol_index_file(dir.file(""), {{"AAAUSD", "A", kVenueBinanceUs, 0, SymbolClass::CryptoPair}}, unix_now_ms());
  const uint64_t gen = symbol_catalog_generation();
  start_symbol_catalog(dir.file(""));
  start_symbol_catalog(dir.file(""));
  ASSERT_TRUE(venue_test::wait_until([&] { return symbol_catalog_generation() > gen; }));
  EXPECT_EQ(symbol_catalog_generation(), gen + 1);
  EXPECT_TRUE(symbol_catalog_status().find("(from the saved list)") != std::string::npos) << symbol_catalog_status();
  EXPECT_EQ(threads_named("qx-symbol-index"), 1u);
}

}  // namespace
}  // namespace qx::app
