// Liquidation map sources: which symbols have a map, sharing between charts,
// switching off, and a source whose refresh failed.
#include <gtest/gtest.h>

#include "sdk/panels/chart/liq_source.hpp"

namespace qx::sdk {
namespace {

TEST(LiqSource, SymbolsWithAMap) {
  const std::pair<const char*, const char*> cases[] = {
      {"BTCUSDT", "BTCUSDT"},  {"btc-usdt", "BTCUSDT"}, {"BTC/USD", "BTCUSDT"}, {"XBT_USD", "BTCUSDT"},
      {"BTC-PERP", "BTCUSDT"}, {"BTCFDUSD", "BTCUSDT"}, {"BTC", "BTCUSDT"},     {"ETHUSDC", "ETHUSDT"},
      {"ethdai", "ETHUSDT"},   {"SOLUSDT", nullptr},    {"BTC-EUR", nullptr},   {"USDT", nullptr},
      {"BTC-USDTX", nullptr},  {"BTC/FDUSDX", nullptr}, {"", nullptr},          {"ETHBTC", nullptr},
  };
  for (const auto& [sym, key] : cases) {
    const auto got = liq_map_key(sym);
    if (key)
      EXPECT_EQ(got.value_or("none"), key) << sym;
    else
      EXPECT_FALSE(got) << sym << " gave " << *got;
  }
}

TEST(LiqSource, ChartsShareOneSourcePerMap) {
  scene::LiqSettings on;
  on.on = true;
  LiqPanelSource a, b;
  LiqViewInput va, vb;
  liq_source_update(a, va, on, "BTCUSDT", 5'500'000'000);
  liq_source_update(b, vb, on, "btc-usd", 5'500'000'000);
  ASSERT_TRUE(a.source);
  EXPECT_EQ(a.source, b.source);
  EXPECT_EQ(a.source->last_used_s.load(), 5);
  EXPECT_FALSE(va.data) << "nothing is taken before the source is refreshed";
  auto data = std::make_shared<scene::LiqData>();
  data->symbol = "BTCUSDT";
  liq_source_publish(*a.source, data, 2);
  liq_source_update(a, va, on, "BTCUSDT", 6'000'000'000);
  EXPECT_EQ(va.data, data);
  EXPECT_TRUE(va.field);
  EXPECT_EQ(va.status, 2);
  EXPECT_EQ(va.changes, 1u);
  // An unchanged source changes nothing.
  liq_source_update(a, va, on, "BTCUSDT", 7'000'000'000);
  EXPECT_EQ(va.changes, 1u);
  // Another map: a second source; the first stays registered.
  const auto first = a.source;
  liq_source_update(b, vb, on, "ETHUSDT", 0);
  EXPECT_NE(b.source, first);
  EXPECT_EQ(liq_registry_get("BTCUSDT"), first);
  // No map: status 3, the view lets go, the panel keeps its handle.
  liq_source_update(a, va, on, "SOLUSDT", 0);
  EXPECT_EQ(va.status, kLiqStatusNoMap);
  EXPECT_FALSE(va.data);
  EXPECT_EQ(va.changes, 2u);
  EXPECT_TRUE(a.data);
  // Off: status 1 and every reference released.
  liq_source_update(a, va, scene::LiqSettings{}, "BTCUSDT", 0);
  EXPECT_EQ(va.status, kLiqStatusOff);
  EXPECT_FALSE(a.data);
  EXPECT_FALSE(a.source);
  EXPECT_EQ(a.seen_generation, 0u);
}

TEST(LiqSource, PoisonedSourceKeepsWhatThePanelHolds) {
  scene::LiqSettings on;
  on.on = true;
  LiqPanelSource p;
  LiqViewInput v;
  auto src = liq_registry_get("ETHUSDT");
  auto d1 = std::make_shared<scene::LiqData>();
  liq_source_publish(*src, d1, 0);
  liq_source_update(p, v, on, "ETH-USD", 0);
  ASSERT_EQ(p.data, d1);
  auto d2 = std::make_shared<scene::LiqData>();
  liq_source_publish(*src, d2, 0);
  {
    std::lock_guard lock(src->mu);
    src->poisoned = true;
  }
  liq_source_update(p, v, on, "ETH-USD", 0);
  EXPECT_EQ(p.data, d1);
  EXPECT_EQ(p.seen_generation, src->generation.load());
  std::lock_guard lock(src->mu);
  src->poisoned = false;
}

// Nothing in the program provides liquidation data: once refreshed, a source that
// nothing has published says it is offline (its empty snapshot kept), so its charts
// do not wait on "loading" for good; a source a provider published is left as it is.
// (Keys of their own: the two maps' sources are shared with the tests above.)
TEST(LiqSource, ASourceNothingFillsIsOffline) {
  const auto idle = liq_registry_get("XRPUSDT");
  const auto filled = liq_registry_get("LTCUSDT");
  ASSERT_EQ(idle->generation.load(), 0u);
  EXPECT_EQ(idle->status.load(), kLiqStatusLoading);
  const auto empty = idle->data;
  auto data = std::make_shared<scene::LiqData>();
  liq_source_publish(*filled, data, kLiqStatusReady);
  for (int i = 0; i < 2; ++i) liq_sources_refresh();
  EXPECT_EQ(idle->status.load(), kLiqStatusOffline);
  EXPECT_EQ(idle->generation.load(), 1u) << "published once, so its charts take it once";
  EXPECT_EQ(idle->data, empty);
  EXPECT_TRUE(idle->field);
  EXPECT_EQ(filled->status.load(), kLiqStatusReady);
  EXPECT_EQ(filled->generation.load(), 1u);
  EXPECT_EQ(filled->data, data);
}

}  // namespace
}  // namespace qx::sdk
