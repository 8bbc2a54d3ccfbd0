// The chart load status rules over scripted states, in their order, and the tick notice.
#include "app/accounts/load_status.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "feed/limiter.hpp"

namespace qx::app {
namespace {

// A chart on a healthy feed with nothing loaded yet. Each case below changes only the facts it is
// about, so a new rule that reads another fact should get its neutral value here.
ChartLoadFacts base() {
  ChartLoadFacts f;
  f.venue = "Binance (public data)";
  f.symbol = "BTCUSDT";
  f.served = true;
  f.shown = true;
  f.feed_class = 2;
  return f;
}

// Several cases also set a fact that a later rule would match, which is what pins the order of the
// rules. Others sit on both sides of a time limit.
TEST(ChartLoadStatusRules, TheFirstMatchingRuleGivesTheStatus) {
  struct Case {
    const char* name;
    std::function<void(ChartLoadFacts&)> set;
    // Empty means that no status is shown over the chart.
    std::optional<ChartLoadStatus> want;
  };
  const std::string v = "Binance (public data)";
  const Case cases[] = {
      {"not allowed",
       [](ChartLoadFacts& f) {
         f.allowed = false;
         f.venue = "Kraken";
         // Would match the rate limit rule by itself; the venue not being allowed must win.
         f.retry_after_s = 3;
       },
       ChartLoadStatus{true,
                       "Kraken is not available in this beta yet: we are waiting for the exchange's permission. Pick a "
                       "Binance (public data), Hyperliquid or Binance.US symbol, or use practice or replay data.",
                       2}},
      {"rate limited",
       [](ChartLoadFacts& f) {
         f.retry_after_s = 2;
         // Loaded data does not hide the rate limit message, although it hides an error in the
         // next case.
         f.has_data = true;
       },
       ChartLoadStatus{true,
                       "Rate limited by the exchange: " + v +
                           " asked us to slow down. Retrying in 2 s. Nothing is wrong with BTCUSDT.",
                       0}},
      {"has data",
       [](ChartLoadFacts& f) {
         f.has_data = true;
         f.error_text = "x";
       },
       std::nullopt},
      {"error",
       [](ChartLoadFacts& f) {
         // The text already begins with the venue's name and is inserted as it stands, so the name
         // appears twice in the expected sentence.
         f.error_text = "Binance (public data) does not list BTCUSDT (or has stopped trading it)";
       },
       ChartLoadStatus{true,
                       "Could not load BTCUSDT from " + v + ": " + v +
                           " does not list BTCUSDT (or has stopped trading it). Check your internet connection, "
                           "then try again.",
                       0}},
      {"limit",
       [](ChartLoadFacts& f) {
         f.limit_kind = "request limit";
         // The limit message holds below 90 seconds. At 90, in the next case, the rule no longer
         // matches and the later ones decide, ending at the "No trades" text, which applies from
         // 30 seconds.
         f.elapsed_s = 89.9;
       },
       ChartLoadStatus{false,
                       "Waiting for the exchange's request limit: " + v +
                           " lets only a few through a minute, so BTCUSDT loads in a moment.",
                       0}},
      {"limit over",
       [](ChartLoadFacts& f) {
         f.limit_kind = "request limit";
         f.elapsed_s = 90;
       },
       ChartLoadStatus{true,
                       "No trades for BTCUSDT on " + v +
                           " so far, so there is nothing to draw. It may be a quiet market or a symbol that "
                           "does not trade there. The chart fills in when it trades.",
                       0}},
      {"connecting",
       [](ChartLoadFacts& f) {
         f.served = false;
         f.feed_class.reset();
         // Just under the 20 seconds after which waiting turns into "did not answer" and becomes a
         // problem.
         f.elapsed_s = 19.9;
       },
       ChartLoadStatus{false, "Connecting to " + v + " for BTCUSDT\xE2\x80\xA6", 0}},
      {"no answer",
       [](ChartLoadFacts& f) {
         // Not being shown is enough to count as unanswered, even with served still true and a
         // feed class of 2.
         f.shown = false;
         f.elapsed_s = 20;
       },
       ChartLoadStatus{true,
                       v + " did not answer for BTCUSDT within 20 seconds. It may be down or unreachable from "
                           "here, or BTCUSDT may not exist there. Try again.",
                       0}},
      {"slow early",
       [](ChartLoadFacts& f) {
         f.feed_class = 1;
         // The same feed class gives the mild "Connecting" text at 5 seconds and the "slow to
         // answer" problem at 25.
         f.elapsed_s = 5;
       },
       ChartLoadStatus{false, "Connecting to " + v + " for BTCUSDT\xE2\x80\xA6", 0}},
      {"slow",
       [](ChartLoadFacts& f) {
         f.feed_class = 1;
         f.elapsed_s = 25;
       },
       ChartLoadStatus{true, v + " is slow to answer for BTCUSDT. Try again in a moment.", 0}},
      {"down", [](ChartLoadFacts& f) { f.feed_class = 3; },
       ChartLoadStatus{true,
                       "The connection to " + v +
                           " is down, so BTCUSDT cannot load. It reconnects by itself; press Try again to ask now.",
                       0}},
      {"loading", [](ChartLoadFacts& f) { f.elapsed_s = 9.9; },
       ChartLoadStatus{false, "Loading BTCUSDT from " + v + "\xE2\x80\xA6", 0}},
      {"loading busy",
       [](ChartLoadFacts& f) {
         // Without busy, 29 seconds would already give the "no recent history" text, which starts
         // at 10; a busy load keeps saying "Loading".
         f.elapsed_s = 29;
         f.busy = true;
       },
       ChartLoadStatus{false, "Loading BTCUSDT from " + v + "\xE2\x80\xA6", 0}},
      {"no history", [](ChartLoadFacts& f) { f.elapsed_s = 10; },
       ChartLoadStatus{
           false, v + " gave no recent history for BTCUSDT. Waiting for the first trade: the chart starts now.", 0}},
      {"no recent trades",
       [](ChartLoadFacts& f) {
         f.elapsed_s = 29.9;
         // A tick chart gets its own wording in the stretch from 10 to 30 seconds, because it is
         // built from trades and not from bar history.
         f.tick_chart = true;
       },
       ChartLoadStatus{false,
                       v + " gave no recent trades for BTCUSDT. Waiting for the first trade: tick bars start now.", 0}},
      {"no trades", [](ChartLoadFacts& f) { f.elapsed_s = 30; },
       ChartLoadStatus{true,
                       "No trades for BTCUSDT on " + v +
                           " so far, so there is nothing to draw. It may be a quiet market or a symbol that does "
                           "not trade there. The chart fills in when it trades.",
                       0}},
  };
  for (const auto& c : cases) {
    // Fresh facts for every case, so nothing set by one leaks into the next.
    ChartLoadFacts f = base();
    c.set(f);
    const auto got = chart_load_status(f);
    // This must stop the test on a mismatch: the lines below read both optionals, and an empty one
    // must not be dereferenced.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->text, c.want->text) << c.name;
    EXPECT_EQ(got->action, c.want->action) << c.name;
    EXPECT_EQ(got->problem, c.want->problem) << c.name;
  }
}

// The class describes the whole set of feeds. {3} alone gives 2, a second feed in state 2 lowers
// that to 1, and a failed feed (7) gives 3 whatever the other is doing. An empty list and feeds in
// state 0 both give 0.
TEST(ChartLoadStatusRules, FeedClassesAndRoundedSeconds) {
  EXPECT_EQ(feed_class_of({}), 0);
  EXPECT_EQ(feed_class_of({0, 0}), 0);
  EXPECT_EQ(feed_class_of({3}), 2);
  EXPECT_EQ(feed_class_of({3, 2}), 1);
  EXPECT_EQ(feed_class_of({1, 7}), 3);
  EXPECT_EQ(seconds_rounded_up(1'200'000'000), 2u);
  EXPECT_EQ(seconds_rounded_up(2'000'000'000), 2u);
  // Rounding up keeps a wait that is not over from being shown as 0 seconds.
  EXPECT_EQ(seconds_rounded_up(1), 1u);
}

// The limit a chart waits for follows the venue limiter's own counters, whether or not
// the connection already serves the chart.
TEST(ChartLoadStatusRules, LimitKindFollowsTheLimiterCounters) {
  struct Case {
    const char* name;
    std::vector<feed::ActivityKind> held;
    // Stands for the connection's own limit sentence. It gives "request limit" without any guard
    // held, but a wait to connect still goes first.
    bool unserved_limit_status;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"nothing held", {}, false, std::nullopt},
      {"only in flight", {feed::ActivityKind::InFlight}, false, std::nullopt},
      {"waiting to connect", {feed::ActivityKind::WaitingToConnect}, false, "connection limit"},
      {"connect wins over budget",
       {feed::ActivityKind::WaitingForBudget, feed::ActivityKind::WaitingToConnect},
       true,
       "connection limit"},
      {"waiting for budget", {feed::ActivityKind::WaitingForBudget}, false, "request limit"},
      {"connection's limit sentence", {}, true, "request limit"},
  };
  for (const Case& c : cases) {
    // Each guard counts for as long as it lives, so the vector must stay in scope until the counts
    // are read. It is emptied at the end of each case, which takes the counters back down.
    std::vector<std::unique_ptr<feed::VenueActivityGuard>> guards;
    for (feed::ActivityKind k : c.held)
      guards.push_back(std::make_unique<feed::VenueActivityGuard>("loadvenue@host", k));
    const auto n = feed::venue_activity_counts("loadvenue");
    EXPECT_EQ(chart_limit_kind(n[size_t(feed::ActivityKind::WaitingToConnect)],
                               n[size_t(feed::ActivityKind::WaitingForBudget)], c.unserved_limit_status),
              c.want)
        << c.name;
  }
  // The counters are shared by the whole process, so a leftover here would also distort other
  // tests using this venue name.
  EXPECT_EQ(feed::venue_activity_counts("loadvenue"), (std::array<uint32_t, 3>{}));
}

TEST(TickNotice, TradesMinutesAndBars) {
  const int64_t now = 1'000'000'000'000;
  // 210 seconds are 3.5 minutes, cut to 3, and 250 trades fill two whole bars of 100; the
  // remaining 50 are not counted as a bar.
  EXPECT_EQ(tick_history_notice("Binance.US", 250, now - 210'000'000'000, now, 100),
            "Tick bars: Binance.US gives the last 250 trades (about 3 min), enough for 2 bars of 100; older bars do "
            "not exist. New trades add to it live.");
  // Ten seconds would cut to 0 minutes, so the text says at least 1. One bar is written in the
  // singular.
  EXPECT_EQ(tick_history_notice("Binance.US", 100, now - 10'000'000'000, now, 100),
            "Tick bars: Binance.US gives the last 100 trades (about 1 min), enough for 1 bar of 100; older bars do "
            "not exist. New trades add to it live.");
  // With no trades the start time has no meaning, and a different sentence without minutes or bars
  // is used.
  EXPECT_EQ(tick_history_notice("The exchange", 0, 0, now, 100),
            "Live ticks only: The exchange gave no trade history for this symbol, so tick bars start from now.");
}

}  // namespace
}  // namespace qx::app
