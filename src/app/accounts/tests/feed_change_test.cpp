// Combining venues and comparing symbols: the refusals in their order, the edits of every
// chart, DOM and tape of the instrument, and a refusal half-way that changes nothing.
#include "app/accounts/feed_change.hpp"

#include <gtest/gtest.h>

namespace qx::app {
namespace {

using core::JsonValue;
using core::VenueCode;

shell::InstrumentRef ref(VenueCode v, std::string_view s) {
  shell::InstrumentRef r;
  r.venue = v;
  r.symbol = *core::symbol_from_text(s);
  return r;
}

shell::DockPanel panel(uint64_t id, std::string kind, uint32_t instrument) {
  shell::DockPanel p;
  p.id = id;
  p.kind = std::move(kind);
  core::json_object_insert(p.settings, "instrument", JsonValue::integer(instrument));
  return p;
}

// Two charts, a DOM and a tape of BTCUSDT (slot 1), a chart of ETHUSDT (slot 2).
shell::DockLayout layout() {
  shell::DockLayout l;
  l.instruments = {ref(VenueCode::Binance, "BTCUSDT"), ref(VenueCode::Binance, "ETHUSDT"),
                   ref(VenueCode::Hyperliquid, "BTC-PERP")};
  l.root = shell::DockNode::tabs(
      {panel(1, "chart", 1), panel(2, "dom", 1), panel(3, "tape", 1), panel(4, "chart", 1), panel(5, "chart", 2)}, 1);
  return l;
}

FeedAddDialog request(std::string exchange, std::string symbol, bool dom, bool tape, bool chart, uint64_t p = 2) {
  FeedAddDialog d;
  d.exchange = std::move(exchange);
  d.symbol = std::move(symbol);
  d.panel = p;
  d.show_dom = dom;
  d.show_tape = tape;
  d.show_chart = chart;
  return d;
}

TEST(FeedChange, RefusalsInTheirOrder) {
  struct Case {
    FeedAddDialog r;
    std::string text;
  } cases[] = {
      {request("nowhere", "BTC", true, false, false), "That symbol name is not valid."},
      {request("binance", "  ", true, false, false), "That symbol name is not valid."},
      {request("binance", "btc-usdt", true, false, false), "That symbol name is not valid."},
      {request("coinbase", "BTC-USD", true, false, false),
       "Coinbase is not available in this beta yet: we are waiting for the exchange's permission. Pick a Binance "
       "(public data), Hyperliquid or Binance.US symbol, or use practice or replay data."},
      {request("binance", "ETHUSDT", true, false, false, 99), "This panel has no symbol."},
      {request("binance", "btcusdt", false, false, false), "That is already this symbol's main feed."},
      {request("binance", "ETHUSDT", true, false, false),
       "DOMs and tapes only combine feeds of the same asset. Tick only the chart to compare a different symbol."},
      {request("hyperliquid", "BTC-PERP", false, false, false), "Tick at least one place to show it."},
  };
  for (const auto& c : cases) {
    shell::DockLayout l = layout();
    const shell::DockLayout before = l;
    const FeedChange r = plan_panel_feed_change(l, c.r);
    EXPECT_FALSE(r.done) << c.text;
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(l, before);
  }
}

TEST(FeedChange, EveryPanelOfTheInstrumentTakesTheChange) {
  shell::DockLayout l = layout();
  FeedChange r = plan_panel_feed_change(l, request("hyperliquid", "BTC-PERP", true, true, true));
  ASSERT_TRUE(r.done) << r.text;
  EXPECT_EQ(r.text, "Hyperliquid perpetuals BTC-PERP added.");
  EXPECT_EQ(r.edited.size(), 4u);  // both charts, the DOM and the tape; not the ETHUSDT chart
  const auto* dom = shell::layout_find_panel(l, 2);
  EXPECT_EQ(core::json_to_string(*core::json_object_get(dom->settings, "overlay_feeds")),
            R"([{"instrument":3,"venue":"hyperliquid","symbol":"BTC-PERP"}])");
  EXPECT_TRUE(core::json_object_get(dom->settings, "combined_book")->b);
  EXPECT_FALSE(core::json_object_get(shell::layout_find_panel(l, 3)->settings, "combined_book"));
  EXPECT_TRUE(core::json_object_get(shell::layout_find_panel(l, 4)->settings, "compare"));
  EXPECT_FALSE(core::json_object_get(shell::layout_find_panel(l, 5)->settings, "compare"));
  // The same feed again: the list stays as it is and the change still reports it.
  r = plan_panel_feed_change(l, request("hyperliquid", "BTC-PERP", true, false, false));
  EXPECT_TRUE(r.done);
  EXPECT_EQ(core::json_object_get(shell::layout_find_panel(l, 2)->settings, "overlay_feeds")->arr.size(), 1u);
  // A new instrument joins the table.
  r = plan_panel_feed_change(l, request("binanceus", "BTCUSD", true, false, false));
  EXPECT_EQ(r.text, "Binance.US BTCUSD added: connecting to it.");
  EXPECT_EQ(l.instruments.size(), 4u);
}

TEST(FeedChange, AFifthFeedIsRefusedAndNothingChanges) {
  shell::DockLayout l = layout();
  for (const char* s : {"BTCUSDC", "BTCBUSD", "BTCEUR", "BTCGBP"})
    ASSERT_TRUE(plan_panel_feed_change(l, request("binanceus", s, true, true, true)).done) << s;
  const shell::DockLayout before = l;
  const FeedChange r = plan_panel_feed_change(l, request("binanceus", "BTCJPY", true, true, true));
  EXPECT_FALSE(r.done);
  // The charts come first and would take a fifth line only after dropping none: the
  // chart's limit speaks first, and no panel keeps a half-made change.
  EXPECT_EQ(r.text, "At most 4 overlays per chart.");
  EXPECT_EQ(l, before);
  // A chart with 4 overlays takes an instrument it already compares again.
  EXPECT_TRUE(plan_panel_feed_change(l, request("binanceus", "BTCEUR", false, false, true)).done);
  // Only the DOM: its own limit.
  EXPECT_EQ(plan_panel_feed_change(l, request("binanceus", "BTCJPY", true, false, false)).text,
            "At most 4 extra feeds per symbol.");
}

TEST(FeedChange, ProposalsAndVenueSymbols) {
  EXPECT_EQ(instrument_for_venue_symbol("kraken", "BTC-USD"), "BTC/USD");
  EXPECT_EQ(instrument_for_venue_symbol("coinbase", "BTC-USD"), "BTC-USD");
  EXPECT_EQ(instrument_for_venue_symbol("hyperliquid", "BTC-USD"), "BTC-PERP");
  EXPECT_EQ(instrument_for_venue_symbol("binanceus", "BTC-USD"), "BTCUSDT");
  EXPECT_EQ(instrument_for_venue_symbol("binance", "B$X-USD"), "");
  const FeedAddDialog a = feed_add_dialog_for(7, ref(VenueCode::Binance, "BTCUSDT"), false, false, true);
  EXPECT_EQ(a.exchange, "hyperliquid");
  EXPECT_EQ(a.symbol, "BTC-PERP");
  EXPECT_TRUE(a.show_chart);
  EXPECT_FALSE(a.show_dom);
  const FeedAddDialog b = feed_add_dialog_for(7, ref(VenueCode::Kraken, "XBT/USD"), true, true, false);
  EXPECT_EQ(b.exchange, "binance");
  EXPECT_EQ(b.symbol, "BTCUSDT");
  EXPECT_EQ(feed_venue_choices().front().first, "binance");
  EXPECT_EQ(feed_venue_choices().back().first, "kraken");
}

// A click on an exchange, also on the one already chosen, refills the suggestion from the
// panel's symbol as it is now, unless the user has typed a symbol of their own.
TEST(FeedChange, PickingAnExchangeRefillsTheUntouchedSuggestion) {
  FeedAddDialog d = feed_add_dialog_for(7, ref(VenueCode::Binance, "BTCUSDT"), true, false, false);
  ASSERT_EQ(d.exchange, "hyperliquid");
  struct Case {
    const char* venue;
    const char* main_symbol;
    const char* typed;  // nullptr: the suggestion left as it is
    const char* exchange;
    const char* symbol;
  } cases[] = {
      {"kraken", "BTC-USD", nullptr, "kraken", "BTC/USD"},
      // The panel switched to ETH while the dialog was open: the chosen exchange again.
      {"kraken", "ETH-USD", nullptr, "kraken", "ETH/USD"},
      {"coinbase", "ETH-USD", nullptr, "coinbase", "ETH-USD"},
      {"binanceus", "ETH-USD", "SOLUSDT", "binanceus", "SOLUSDT"},
      {"binanceus", "BTC-USD", nullptr, "binanceus", "SOLUSDT"},
  };
  for (const Case& c : cases) {
    if (c.typed) d.symbol = c.typed;
    feed_add_pick_exchange(d, c.venue, c.main_symbol);
    EXPECT_EQ(d.exchange, c.exchange) << c.venue << " " << c.main_symbol;
    EXPECT_EQ(d.symbol, c.symbol) << c.venue << " " << c.main_symbol;
  }
}

}  // namespace
}  // namespace qx::app
