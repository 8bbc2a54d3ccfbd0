// Market event layout and packing; venue, asset-class and symbol vocabulary.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>

#include "core/instrument.hpp"
#include "core/market_event.hpp"

namespace qx::core {
namespace {

TEST(MarketEvent, LayoutIsFixed) {
  static_assert(std::is_trivially_copyable_v<MarketEvent>);
  EXPECT_EQ(sizeof(MarketEvent), 64u);
  EXPECT_EQ(alignof(MarketEvent), 64u);
  const size_t offsets[] = {offsetof(MarketEvent, ts_exch), offsetof(MarketEvent, ts_recv), offsetof(MarketEvent, seq),
                            offsetof(MarketEvent, price),   offsetof(MarketEvent, qty),     offsetof(MarketEvent, id),
                            offsetof(MarketEvent, aux),     offsetof(MarketEvent, meta)};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(offsets[i], i * 8);
}

TEST(MarketEvent, MetaWordPacking) {
  MarketEvent e;
  e.meta = market_event_meta(0xDEADBEEF, MarketEventKind::OrderFill, 2, kFlagEndOfBatch | kFlagPriceRounded, 23);
  EXPECT_EQ(e.meta, 0x1711'02'09'DEADBEEFull);
  EXPECT_EQ(e.slot(), 0xDEADBEEFu);
  EXPECT_EQ(e.kind(), MarketEventKind::OrderFill);
  EXPECT_EQ(e.side(), 2);
  EXPECT_EQ(e.flags(), 17);
  EXPECT_EQ(e.venue(), 23);
  // Each setter changes its own bits only.
  e.set_slot(7);
  e.set_kind(MarketEventKind::Trade);
  e.set_side(1);
  e.add_flags(kFlagSnapshot);
  e.set_venue(22);
  EXPECT_EQ(e.meta, market_event_meta(7, MarketEventKind::Trade, 1, 19, 22));
  e.set_flags(0);
  EXPECT_EQ(e.flags(), 0);
  EXPECT_EQ(e.slot(), 7u);
  EXPECT_EQ(e.venue(), 22);
}

TEST(Instrument, VenueNamesAndPhrases) {
  struct Row {
    uint8_t code;
    const char* name;
    const char* phrase;
  };
  const Row rows[] = {
      {1, "synth", "practice data"},
      {2, "binanceus", "Binance.US"},
      {3, "coinbase", "Coinbase"},
      {4, "replay", "a recording"},
      {5, "paper", "paper"},
      {10, "kraken", "Kraken"},
      {11, "hyperliquid", "Hyperliquid perpetuals"},
      {22, "binance", "Binance (public data)"},
      {23, "binance-usdm", "a feed"},
      {30, "schwab", "a feed"},
      {32, "databento", "Databento recording"},
      {33, "imported", "an imported file"},
  };
  for (const auto& r : rows) {
    auto code = static_cast<VenueCode>(r.code);
    EXPECT_EQ(venue_name(code), r.name);
    EXPECT_EQ(venue_source_phrase(code), r.phrase);
    EXPECT_EQ(venue_from_name(r.name), code) << r.name;  // every name reads back as its code
  }
  for (int c = 0; c < 256; ++c) {
    auto code = static_cast<VenueCode>(c);
    auto name = venue_name(code);
    if (name == "unknown") {
      EXPECT_EQ(venue_source_phrase(code), "a feed");
    } else {
      EXPECT_EQ(venue_from_name(name), code);
    }
  }
  EXPECT_EQ(venue_name(VenueCode::None), "unknown");
  EXPECT_EQ(venue_name(static_cast<VenueCode>(99)), "unknown");
  EXPECT_FALSE(venue_from_name("Binance").has_value());
  EXPECT_FALSE(venue_from_name("unknown").has_value());
  EXPECT_FALSE(venue_from_name("").has_value());
  EXPECT_FALSE(venue_from_name("binance ").has_value());
}

TEST(Instrument, AssetClassNames) {
  const char* names[] = {"crypto_spot", "crypto_perp", "future", "equity", "option", "fx", "index", "other"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(asset_class_name(static_cast<AssetClass>(i)), names[i]);
    EXPECT_EQ(asset_class_from_name(names[i]), static_cast<AssetClass>(i));
  }
  EXPECT_FALSE(asset_class_from_name("Future").has_value());
  EXPECT_FALSE(asset_class_from_name("crypto").has_value());
}

TEST(Instrument, Symbols) {
  std::string s31(31, 'A');
  auto a = symbol_from_text(s31);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->view(), s31);
  EXPECT_FALSE(symbol_from_text(std::string(32, 'A')).has_value());
  auto empty = symbol_from_text("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->len, 0);

  // Bytes past the length are not part of the symbol.
  Symbol x = *symbol_from_text("BTCUSDT");
  Symbol y = x;
  y.bytes[10] = 'Z';
  EXPECT_TRUE(symbol_eq(x, y));
  y.len = 6;
  EXPECT_FALSE(symbol_eq(x, y));
  EXPECT_FALSE(symbol_eq(x, *symbol_from_text("BTCUSDC")));

  std::ostringstream os;
  os << x;
  EXPECT_EQ(os.str(), "BTCUSDT");
}

}  // namespace
}  // namespace qx::core
