// The "Data feeds" texts at their edges and the averaged message rates.
#include "app/accounts/feeds_table.hpp"

#include <gtest/gtest.h>

namespace qx::app {
namespace {

TEST(FeedTexts, RatesAgesAndLatenciesAtTheirEdges) {
  EXPECT_EQ(feed_rate_text(false, 5), "-");
  EXPECT_EQ(feed_rate_text(true, 99.95), "100.0/s");
  EXPECT_EQ(feed_rate_text(true, 100.4), "100/s");
  // 3.25 is exact in binary, so this is a true tie and goes to the even digit, 3.2.
  EXPECT_EQ(feed_rate_text(true, 3.25), "3.2/s");
  EXPECT_EQ(feed_gaps_text(3, 1), "3 (1 reload)");
  EXPECT_EQ(feed_gaps_text(0, 0), "0 (0 reloads)");
  EXPECT_EQ(feed_gaps_text(1, 2), "1 (2 reloads)");
  EXPECT_EQ(feed_age_text(false, 10), "-");
  EXPECT_EQ(feed_age_text(true, 999), "999 ms");
  EXPECT_EQ(feed_age_text(true, 1000), "1.0 s");
  EXPECT_EQ(feed_age_text(true, 59'999), "60.0 s");
  EXPECT_EQ(feed_age_text(true, 60'000), "1 min");
  // Microseconds are cut, not rounded: 999,999 ns stays 999 and never reads as 1000. Milliseconds
  // are rounded to one decimal.
  EXPECT_EQ(latency_text(999'999), "999 \xC2\xB5s");
  EXPECT_EQ(latency_text(1'000'000), "1.0 ms");
  EXPECT_EQ(latency_text(12'345'678), "12.3 ms");
  // Without a timed message the sentence says so instead of "0 µs (typical) to 0 µs".
  EXPECT_EQ(message_path_text(0, 0, 0),
            "Inside the program, no message has been timed on its way to the screen buffer yet. Last message = how "
            "long ago the newest message arrived from that exchange.");
  EXPECT_EQ(message_path_text(12, 41'000, 1'260'000),
            "Inside the program, a message reaches the screen buffer in 41 \xC2\xB5s (typical) to 1.3 ms (slowest 1 "
            "in 100). Last message = how long ago the newest message arrived from that exchange.");
  // Silent while every event reached the recorder.
  EXPECT_EQ(recording_behind_text(0), "");
  EXPECT_EQ(recording_behind_text(1),
            "Recording is behind: the disk is slow (1 event was not saved). Prices on the screen are not affected.");
  // The largest 64-bit count must be printed as unsigned; through a signed type it would read as
  // -1.
  EXPECT_EQ(recording_behind_text(18'446'744'073'709'551'615u),
            "Recording is behind: the disk is slow (18446744073709551615 events were not saved). Prices on the "
            "screen are not affected.");
}

TEST(FeedTexts, StatesButtonsAndLateAges) {
  FeedRow live;
  live.state = 3;
  live.has_last = true;
  live.age_ms = 5000;
  // Exactly 5000 ms is still on time; a live feed is late from 5001 ms.
  EXPECT_FALSE(feed_age_late(live));
  live.age_ms = 5001;
  EXPECT_TRUE(feed_age_late(live));
  // Copied from a row that is already late, so the changed state alone explains why 9000 ms is not
  // marked.
  FeedRow silent = live;
  silent.state = 4;
  silent.age_ms = 9000;
  EXPECT_FALSE(feed_age_late(silent));
  EXPECT_EQ(feed_button(live).label, "Disconnect");
  // The value is the request the button sends: 0 to stop the feed, 1 to start it, as for the
  // failed feed below.
  EXPECT_EQ(feed_button(live).value, 0);
  FeedRow stopped;
  stopped.state = 6;
  EXPECT_EQ(feed_state_text(6, false), "Stopped");
  EXPECT_EQ(feed_state_text(6, true), "Disconnected");
  EXPECT_EQ(feed_button(stopped).label, "Connect");
  FeedRow failed;
  failed.state = 7;
  EXPECT_EQ(feed_button(failed).label, "Try again");
  EXPECT_EQ(feed_button(failed).value, 1);
  EXPECT_EQ(feed_state_palette(3), 12);
  EXPECT_EQ(feed_state_palette(1), 13);
  EXPECT_EQ(feed_state_palette(7), 14);
  EXPECT_EQ(feed_state_palette(6), 1);
  // Numbers without a name of their own fall back to a neutral text.
  EXPECT_EQ(feed_label(30), "a feed");
  EXPECT_EQ(feed_label(23), "a feed");
  EXPECT_EQ(feed_label(1), "Practice data");
}

// Counters are running totals, so a rate needs two samples; the first call just sets the starting
// point.
TEST(FeedRates, SamplesAtLeast400msApartAveragedHalfAndHalf) {
  FeedsWindowState s;
  const int64_t ms = 1'000'000;
  feed_rates_update(s, {0, 0}, 1000 * ms);
  EXPECT_FALSE(s.rates[0].first);
  feed_rates_update(s, {30, 30}, 1300 * ms);  // 300 ms: no new rate
  EXPECT_FALSE(s.rates[0].first);
  feed_rates_update(s, {100, 50}, 2000 * ms);  // 1 s after the first sample
  ASSERT_TRUE(s.rates[0].first);
  EXPECT_DOUBLE_EQ(s.rates[0].second, 100);
  feed_rates_update(s, {150, 100}, 3000 * ms);
  // The last second brought 150 - 100 = 50 messages, averaged with the earlier rate: (100 + 50) /
  // 2 = 75.
  EXPECT_DOUBLE_EQ(s.rates[0].second, 75);
  feed_rates_update(s, {10, 100}, 4000 * ms);  // a counter went down: everything starts again
  EXPECT_FALSE(s.rates[0].first);
  // The second counter did not fall, yet its rate is dropped as well, since all feeds share one
  // sample time.
  EXPECT_FALSE(s.rates[1].first);
  // A full second has passed since the restart, so the second feed would have a rate now, but a
  // list of a new length starts everything over.
  feed_rates_update(s, {10, 100, 0}, 5000 * ms);  // a feed more
  EXPECT_EQ(s.rates.size(), 3u);
  EXPECT_FALSE(s.rates[1].first);
}

}  // namespace
}  // namespace qx::app
