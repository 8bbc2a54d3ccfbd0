// The feed upkeep without a window: pending starts and the pause pass over a fake engine.
#include "app/accounts/feed_upkeep.hpp"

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

// The pass sorts pending starts into three outcomes: started, timed out, or left in the vector,
// which it edits in place. In each entry the second number is a slot of the table counted from 1,
// and the third is the deadline on the same clock as the last argument.
TEST(PendingStarts, StartedKeptOrTimedOut) {
  const std::vector<shell::InstrumentRef> table{ref(VenueCode::Binance, "BTCUSDT"),
                                                ref(VenueCode::Binance, "NOPEUSDT")};
  // At time 60 slot 1 is reported as running, so {1, 1, 100} starts. Slot 2 is not: {2, 2, 100}
  // still has time, {3, 2, 50} is past its deadline. Slots 0 and 7 name no row of the two-row
  // table, yet they follow the deadline too: {4, 0, 10} times out and {5, 7, 500} keeps waiting.
  std::vector<PendingSymbolStart> p{{1, 1, 100}, {2, 2, 100}, {3, 2, 50}, {4, 0, 10}, {5, 7, 500}};
  const auto r = pending_start_pass(
      p, table, [](uint32_t slot, const shell::InstrumentRef&) { return slot == 1; }, 60);
  EXPECT_EQ(r.started, (std::vector<PendingSymbolStart>{{1, 1, 100}}));
  EXPECT_EQ(r.timed_out, (std::vector<PendingSymbolStart>{{3, 2, 50}, {4, 0, 10}}));
  EXPECT_EQ(p, (std::vector<PendingSymbolStart>{{2, 2, 100}, {5, 7, 500}}));
}

// The first argument is quoted bare, the second behind "Schwab said: ", and only when the first is
// absent. With neither, the sentence ends at the head, trailing space included.
TEST(PendingStarts, TimeOutToastTakesTheConnectionsErrorFirst) {
  const std::string head = "That symbol could not be started, so the panel stays where it was. ";
  EXPECT_EQ(start_timeout_toast("no route", "token expired"), head + "no route");
  EXPECT_EQ(start_timeout_toast(std::string(), "token expired"), head + "Schwab said: token expired");
  EXPECT_EQ(start_timeout_toast(std::nullopt, std::nullopt), head);
}

// The broker's error is quoted on the time-out of a start of any venue, a Binance
// symbol and one whose slot is gone as much as a Schwab one.
TEST(PendingStarts, EveryTimedOutStartQuotesTheBrokersError) {
  const std::string head = "That symbol could not be started, so the panel stays where it was. ";
  std::vector<shell::InstrumentRef> table(2);
  table[0].venue = core::VenueCode::Schwab;
  table[1].venue = core::VenueCode::Binance;
  // Slot 3 lies past the two-row table, which stands for a start whose slot is gone. All three
  // deadlines of 10 have passed at time 20, and each entry must give its own toast.
  std::vector<PendingSymbolStart> pending{{1, 1, 10}, {2, 2, 10}, {3, 3, 10}};
  const PendingPassResult r = pending_start_pass(
      pending, table, [](uint32_t, const shell::InstrumentRef&) { return false; }, 20);
  ASSERT_EQ(r.timed_out.size(), 3u);
  const std::vector<std::string> quoted(3, head + "Schwab said: no such symbol");
  EXPECT_EQ(start_timeout_toasts(r, std::nullopt, "no such symbol"), quoted);
  const std::vector<std::string> own(3, head + "no route");
  EXPECT_EQ(start_timeout_toasts(r, "no route", "no such symbol"), own);
}

// Stands in for the engine through the two callbacks the pause pass takes. Feeds are addressed by
// their position in the list, not by venue number. The callbacks capture this object, so it must
// outlive them.
struct FakeEngine {
  std::vector<FeedVenueState> feeds;
  std::vector<std::pair<uint64_t, bool>> calls;
  bool refuse = false;
  std::function<std::vector<FeedVenueState>()> status() {
    return [this] { return feeds; };
  }
  std::function<bool(uint64_t, bool)> control() {
    return [this](uint64_t i, bool on) {
      // Recorded before the refusal is looked at, so a refused request still counts as a call.
      calls.emplace_back(i, on);
      if (refuse) return false;
      // The new state is written back so that the next pass sees the effect of this one: 1 after a
      // start, 6 after a stop.
      feeds[i].state = on ? 1 : 6;
      return true;
    };
  }
};

shell::DockLayout layout_with(std::vector<shell::DockPanel> panels, std::vector<shell::InstrumentRef> table) {
  shell::DockLayout l;
  l.instruments = std::move(table);
  // Read before the panels are moved into the tabs below; afterwards the vector can no longer be
  // relied on to hold the first id.
  const uint64_t first = panels.empty() ? 0 : panels[0].id;
  l.root = shell::DockNode::tabs(std::move(panels), first);
  return l;
}

shell::DockPanel panel(uint64_t id, std::string kind, JsonValue settings) {
  shell::DockPanel p;
  p.id = id;
  p.kind = std::move(kind);
  p.settings = std::move(settings);
  return p;
}

TEST(AutoPause, UnusedVenuesStopWithinASecondAndRestartWhenUsed) {
  const std::vector<shell::InstrumentRef> table{ref(VenueCode::Binance, "BTCUSDT"),
                                                ref(VenueCode::Hyperliquid, "BTC-PERP"), ref(VenueCode::Synth, "SIM")};
  JsonValue chart = JsonValue::object();
  core::json_object_insert(chart, "instrument", JsonValue::integer(1));
  shell::DockLayout l = layout_with({panel(1, "chart", chart)}, table);
  FakeEngine e;
  // Binance live, Hyperliquid live, practice data, a replay, and a failed Hyperliquid feed.
  e.feeds = {{22, 3}, {11, 3}, {1, 3}, {4, 3}, {11, 7}};
  FeedPauseState s;
  // One nanosecond short of a second since the last pass: it returns false and asks the engine for
  // nothing.
  EXPECT_FALSE(auto_pause_pass(s, s.reconcile_time + 999'999'999, 1, venues_in_use(l, {}), e.status(), e.control()));
  ASSERT_TRUE(auto_pause_pass(s, 2'000'000'000, 1, venues_in_use(l, {}), e.status(), e.control()));
  // Just position 1 is stopped. Binance is used by the chart, the practice and replay feeds are
  // left running although no panel uses them, and the Hyperliquid feed at position 4 has already
  // failed.
  EXPECT_EQ(e.calls, (std::vector<std::pair<uint64_t, bool>>{{1, false}}));
  EXPECT_EQ(s.auto_paused, (std::vector<uint64_t>{1}));
  EXPECT_EQ(s.paused_by_app, (std::vector<uint8_t>{0, 1}));
  // A watchlist takes the Hyperliquid instrument: it starts again at the next pass.
  JsonValue list = JsonValue::object();
  JsonValue items = JsonValue::array();
  // A slot stored as the floating number 2.0 counts as slot 2, the Hyperliquid row.
  items.arr.push_back(JsonValue::floating(2.0));
  core::json_object_insert(list, "instruments", items);
  l = layout_with({panel(1, "chart", chart), panel(2, "watchlist", list)}, table);
  e.calls.clear();
  // Half a second after the pass at 2.0 s, so the restart has to wait, just as a stop would.
  EXPECT_FALSE(auto_pause_pass(s, 2'500'000'000, 1, venues_in_use(l, {}), e.status(), e.control()));
  ASSERT_TRUE(auto_pause_pass(s, 3'100'000'000, 1, venues_in_use(l, {}), e.status(), e.control()));
  // The failed feed at position 4 shares the venue now in use but gets no start, because the app
  // was not the one that paused it.
  EXPECT_EQ(e.calls, (std::vector<std::pair<uint64_t, bool>>{{1, true}}));
  EXPECT_TRUE(s.auto_paused.empty());
  EXPECT_EQ(s.paused_by_app, (std::vector<uint8_t>{0, 0}));
}

TEST(AutoPause, AnEmptyLayoutStopsNothingAndANewConnectionForgetsThePauses) {
  FakeEngine e;
  e.feeds = {{22, 3}};
  FeedPauseState s;
  // A pause remembered from generation 1. The pass runs with generation 2, so the entry is dropped
  // without a start request: the position belonged to the feed list of the earlier connection.
  s.auto_paused = {0};
  s.reconcile_generation = 1;
  ASSERT_TRUE(auto_pause_pass(s, 5'000'000'000, 2, {}, e.status(), e.control()));
  // The list of venues in use is empty, and the live feed is still not stopped.
  EXPECT_TRUE(e.calls.empty());
  EXPECT_TRUE(s.auto_paused.empty());
  EXPECT_EQ(s.reconcile_generation, 2u);
}

TEST(AutoPause, ARefusedStopIsTriedAgainNextPass) {
  FakeEngine e;
  e.feeds = {{11, 3}};
  e.refuse = true;
  FeedPauseState s;
  // The pass returns true because it ran, even though the engine refused the stop. The feed is not
  // noted as paused and stays in state 3, so the pass at 6.1 s asks again.
  ASSERT_TRUE(auto_pause_pass(s, 5'000'000'000, 0, {22}, e.status(), e.control()));
  EXPECT_TRUE(s.auto_paused.empty());
  ASSERT_TRUE(auto_pause_pass(s, 6'100'000'000, 0, {22}, e.status(), e.control()));
  EXPECT_EQ(e.calls.size(), 2u);
}

// Without a data connection the second still counts: a connection that comes half a
// second later waits for the rest of that second before its unused feeds stop.
TEST(AutoPause, TheSecondRunsOnWithoutAConnection) {
  FakeEngine e;
  e.feeds = {{11, 3}};
  FeedPauseState s;
  ASSERT_TRUE(auto_pause_pass(s, 2'000'000'000, std::nullopt, {22}, e.status(), e.control()));
  // The pass without a connection still moves the time on, which is why 2.5 s is too early and 3.1
  // s is not.
  EXPECT_EQ(s.reconcile_time, 2'000'000'000);
  EXPECT_TRUE(e.calls.empty());
  EXPECT_FALSE(auto_pause_pass(s, 2'500'000'000, 1, {22}, e.status(), e.control()));
  EXPECT_TRUE(e.calls.empty());
  ASSERT_TRUE(auto_pause_pass(s, 3'100'000'000, 1, {22}, e.status(), e.control()));
  EXPECT_EQ(e.calls, (std::vector<std::pair<uint64_t, bool>>{{0, false}}));
}

// Of the four overlay entries only the integer 2 survives: 3.5 has a fraction, 1e19 does not fit a
// 32-bit slot and "4" is text. The instrument table is empty here, so slots are collected without
// being looked up in it.
TEST(PauseSlots, OverlayAndCompareEntriesCountOnlyWholeNumbers) {
  JsonValue dom = JsonValue::object();
  JsonValue feeds = JsonValue::array();
  for (JsonValue v :
       {JsonValue::integer(2), JsonValue::floating(3.5), JsonValue::floating(1e19), JsonValue::string("4")}) {
    JsonValue e = JsonValue::object();
    core::json_object_insert(e, "instrument", v);
    feeds.arr.push_back(e);
  }
  core::json_object_insert(dom, "overlay_feeds", feeds);
  core::json_object_insert(dom, "instrument", JsonValue::integer(1));
  shell::DockLayout l = layout_with({panel(1, "dom", dom)}, {});
  std::vector<uint32_t> out;
  collect_layout_instrument_slots(l, l.root, out);
  // The panel's own slot comes before its overlays, although its key was inserted last.
  EXPECT_EQ(out, (std::vector<uint32_t>{1, 2}));
}

}  // namespace
}  // namespace qx::app
