// Product suggestions for the "Add a symbol" field, when the link offer is
// due, and the UI side of background result slots.
#include <gtest/gtest.h>

#include <map>

#include "app/frame/result_slots.hpp"
#include "app/symbols/suggestions.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

// Checks three separate pieces on hand-built input: the ranking of product suggestions, the rule
// for when the link offer is due, and how the UI side collects or lets go of background results.
// Suggestions are flattened to their ids, so content and order are compared in one step. The link
// test edits one layout and one settings store in turn, so its expectations depend on the steps
// before them. The slot test delivers and releases on a single thread, in both orders.
std::vector<std::string> ids(const std::vector<CatalogueEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.id);
  return out;
}

TEST(Suggestions, RankThenQuoteThenId) {
  const std::vector<CatalogueEntry> cat = {
      {"BTC-EUR", "BTC", "EUR"},   {"BTC-USDT", "BTC", "USDT"},   {"BTC-USD", "BTC", "USD"}, {"BTC-GBP", "BTC", "GBP"},
      {"BTC-USDC", "BTC", "USDC"}, {"BTC-JPY", "BTC", "JPY"},     {"ETH-BTC", "ETH", "BTC"}, {"BTC-CAD", "BTC", "CAD"},
      {"WBTC-USD", "WBTC", "USD"}, {"BTCST-USD", "BTCST", "USD"},
  };
  EXPECT_EQ(ids(symbol_suggestions(&cat, "btc-usd", 8)).front(), "BTC-USD") << "the exact id first";
  // The seven products with base BTC come first, by quote preference, with CAD before JPY by id.
  // BTCST-USD takes the eighth place because its id starts with the key; WBTC-USD and ETH-BTC
  // merely hold it and are cut.
  EXPECT_EQ(ids(symbol_suggestions(&cat, "btc", 8)),
            (std::vector<std::string>{"BTC-USD", "BTC-USDC", "BTC-USDT", "BTC-EUR", "BTC-GBP", "BTC-CAD", "BTC-JPY",
                                      "BTCST-USD"}));
  EXPECT_EQ(ids(symbol_suggestions(&cat, "btc", 1)), std::vector<std::string>{"BTC-USD"});
  EXPECT_EQ(symbol_suggestions(&cat, "btc", 20).size(), 8u) << "never more than 8";
  // Every id above holds a dash, yet a lone dash must match nothing.
  EXPECT_TRUE(symbol_suggestions(&cat, "-", 8).empty());
  EXPECT_TRUE(symbol_suggestions(nullptr, "btc", 8).empty());
}

TEST(Suggestions, LinkOfferDue) {
  shell::DockLayout l;
  shell::DockPanel chart, dom;
  chart.kind = "chart", chart.id = 1;
  dom.kind = "dom", dom.id = 2;
  l.root = shell::DockNode::split(shell::SplitDirection::Horizontal,
                                  {shell::DockNode::leaf(chart), shell::DockNode::leaf(dom)}, {0.5f, 0.5f});
  shell::SettingsStore s;
  EXPECT_TRUE(link_offer_due(s, l));
  s.overrides.push_back({"link_offer_seen", core::JsonValue::boolean(false)});
  EXPECT_FALSE(link_offer_due(s, l)) << "any override of that name: answered";
  // Makes the offer due again, so that the next false can come from the link alone.
  s.overrides.clear();
  l.root.children[1].panels[0].link = 1;
  EXPECT_FALSE(link_offer_due(s, l));
  l.root.children[1].panels[0].link.reset();
  l.root.children[0].panels[0].kind = "dom";
  EXPECT_FALSE(link_offer_due(s, l)) << "two DOMs without a chart";
}

TEST(ResultSlots, CollectedOnceAndLateAnswersGoToTheContinuation) {
  using Slot = sdk::CtlSlot<int>;
  std::map<int, sdk::CtlHandle<int>> map;
  auto done = std::make_shared<Slot>();
  auto waiting = std::make_shared<Slot>();
  done->deliver(7);
  map.emplace(1, sdk::CtlHandle<int>(done));
  map.emplace(2, sdk::CtlHandle<int>(waiting));
  auto got = collect_finished_results(map);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::pair<int, int>{1, 7}));
  EXPECT_TRUE(collect_finished_results(map).empty()) << "each result once";
  EXPECT_EQ(map.size(), 2u) << "the slots stay in the map";

  // A late answer reaches the continuation once, when the UI lets go.
  int handed = 0;
  // The continuation adds instead of assigning, so a second run would show as 10.
  auto late = std::make_shared<Slot>([&](int&& v) { handed += v; });
  sdk::CtlHandle<int> h(late);
  late->deliver(5);
  drop_task_slot_handle(std::move(h));
  EXPECT_EQ(handed, 5);
  EXPECT_TRUE(late->closed());
  // Released before any answer: the continuation never runs.
  auto early = std::make_shared<Slot>([&](int&& v) { handed += v; });
  // With the handle gone first, a continuation that still ran would make the sum 105.
  drop_task_slot_handle(sdk::CtlHandle<int>(early));
  early->deliver(100);
  EXPECT_EQ(handed, 5);
}

}  // namespace
}  // namespace qx::app
