// A fundamentals panel in the render pass's exchange with a hub that is never started:
// its query subscribes, stays put within the hour (painted or not), moves on at the
// hour, a result from the hub rebuilds its page, and closing the panel unsubscribes.
#include <gtest/gtest.h>

#include "app/fundamentals/fund_queries.hpp"
#include "app/fundamentals/tests/held_hub.hpp"
#include "fund_ui/kinds.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::app {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;
constexpr int64_t kT0 = 1798448400LL * kSec + 20 * 60 * kSec;  // 2026-12-28 09:20 UTC

int64_t g_now = kT0;
int64_t test_clock() {
  return g_now;
}

core::Instrument btc() {
  core::Instrument i;
  i.id = 1;
  i.symbol = *core::symbol_from_text("BTCUSDT");
  i.asset_class = core::AssetClass::CryptoSpot;
  return i;
}

TEST(FundPanelExchange, SubscribesMovesAtTheHourTakesResultsAndUnsubscribes) {
  fund_ui::set_fund_query_clock(&test_clock);
  test::HeldHub h(kT0);
  FundPanelExchange x;
  x.hub = h.hub.get();
  fund_ui::OnchainPanel p;
  const scene::ChartStyle st = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  scene::PanelScene s;
  g_now = kT0;
  p.paint(nullptr, btc(), st, g_now, s);  // the host passes the context with the first paint
  EXPECT_FALSE(fund_panel_exchange(x, 7, p, btc(), st, g_now, s));
  auto cmds = h.drain();
  ASSERT_EQ(cmds.size(), 1u);
  const fund::CmdSubscribe sub = std::get<fund::CmdSubscribe>(cmds[0]);
  EXPECT_EQ(sub.query->time_from, kT0 - 20 * 60 * kSec - 72 * kHour);  // floor_h(now - 3 d)
  // Within the hour nothing is sent, however often the panel is asked.
  for (const int64_t later : {300 * kSec, 39 * 60 * kSec + 59 * kSec}) {
    g_now = kT0 + later;
    (void)fund_panel_exchange(x, 7, p, btc(), st, g_now, s);
    EXPECT_TRUE(h.drain().empty()) << later / kSec;
  }
  // At the hour the window moves on, though nothing painted the panel since.
  g_now = kT0 + 40 * 60 * kSec;
  (void)fund_panel_exchange(x, 7, p, btc(), st, g_now, s);
  cmds = h.drain();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(std::get<fund::CmdUpdateQuery>(cmds[0]).id, sub.id);
  EXPECT_EQ(std::get<fund::CmdUpdateQuery>(cmds[0]).query->time_from, kT0 - 20 * 60 * kSec - 71 * kHour);
  // The hub publishes a result: the panel takes it and its page shows the figure.
  spsc::TripleWriter<core::FundQueryResult> w(sub.buffer);
  core::FundEvent e;
  e.time_ns = g_now - 60 * kSec;
  e.id = 99;
  e.kind = fund_ui::kKindOnchain;
  e.source = 70;
  e.series = 6;
  e.actual = 929871;
  e.expected = e.before = e.revised_before = core::kFundNone;
  w.back_mut() = {};
  core::fund_result_push(w.back_mut(), e, "Bitcoin block height", "", "");
  w.publish();
  EXPECT_TRUE(fund_panel_exchange(x, 7, p, btc(), st, g_now + 300'000'000, s));
  p.paint(nullptr, btc(), st, g_now + 300'000'000, s);
  ASSERT_GE(p.page.cards.size(), 4u);
  EXPECT_EQ(p.page.cards[3].value, "929,871");
  // The panel closed: its subscription goes.
  x.queries.keep_only(*x.hub, {});
  cmds = h.drain();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(std::get<fund::CmdUnsubscribe>(cmds[0]).id, sub.id);
  fund_ui::set_fund_query_clock(nullptr);
}

// A scripted picture waits until every subscribed panel has taken a result the hub made
// since the next big event was known: a result made before then, or one not yet taken,
// does not count.
TEST(FundPanelQueries, AnsweredSinceCountsTheResultsTaken) {
  test::HeldHub h(kT0);
  FundPanelQueries q;
  EXPECT_TRUE(q.answered_since(3)) << "no panel asks for anything";
  EXPECT_FALSE(q.subscribed(7));
  q.sync(*h.hub, 7, std::make_shared<const core::FundQuery>(), nullptr);
  q.sync(*h.hub, 8, std::make_shared<const core::FundQuery>(), nullptr);
  EXPECT_TRUE(q.subscribed(7));
  std::vector<spsc::TripleWriter<core::FundQueryResult>> writers;
  for (auto& c : h.drain()) writers.emplace_back(std::get<fund::CmdSubscribe>(c).buffer);
  ASSERT_EQ(writers.size(), 2u);
  EXPECT_FALSE(q.answered_since(3)) << "nothing taken yet";
  const auto publish = [&](size_t w, int64_t made_at) {
    writers[w].back_mut().now = made_at;
    writers[w].publish();
  };
  publish(0, 2);
  publish(1, 3);
  ASSERT_TRUE(q.fresh(7));
  ASSERT_TRUE(q.fresh(8));
  EXPECT_FALSE(q.answered_since(3)) << "panel 7 took a result made before then";
  EXPECT_TRUE(q.answered_since(2));
  publish(0, 4);
  EXPECT_FALSE(q.answered_since(3)) << "published is not taken";
  ASSERT_TRUE(q.fresh(7));
  EXPECT_TRUE(q.answered_since(3));
  q.keep_only(*h.hub, {8});
  EXPECT_TRUE(q.answered_since(3));
  EXPECT_FALSE(q.answered_since(4));
}

}  // namespace
}  // namespace qx::app
