/*
 * Checks the per-session state: levels, statistics, the list of untouched points of control and
 * the bar clock. Trades go into a SessionState after session_start, and the levels are read either
 * fresh or as of the last snapshot mark. plain_levels recomputes the same levels from a map of
 * rows and acts as the reference for both storage modes. session_finish turns the state into a
 * summary, the type that naked_pocs_record takes in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "features/session.hpp"

using namespace qx::features;

namespace {

constexpr int64_t kMs = 1'000'000;

// Point of control and value area by the shared rule, written plainly over a map of rows.
SessionLevels plain_levels(const std::map<int64_t, int64_t>& rows, int64_t g, unsigned pct) {
  // Finds the traded range, picks the row with the most volume, then widens from it until the
  // requested share is covered. Without any volume the result keeps its defaults.
  SessionLevels l;
  int64_t first = 0, last = -1;
  bool any = false;
  for (auto [r, v] : rows)
    if (v > 0) {
      if (!any) first = r;
      last = r;
      any = true;
    }
  if (!any) return l;
  auto vol = [&](int64_t r) {
    auto it = rows.find(r);
    return it == rows.end() ? int64_t{0} : it->second;
  };
  int64_t poc = first;
  for (int64_t r = first; r <= last; ++r) {
    const int64_t v = vol(r), pv = vol(poc);
    if (v > pv)
      poc = r;
    else if (v == pv) {
      // Twice the distance to the middle of the range, which avoids halves. For a range 0 to 5,
      // tied rows 1 and 4 both give 3, and the strict comparison keeps the lower row.
      auto d = [&](int64_t x) { return std::abs(2 * x - (first + last)); };
      if (d(r) < d(poc)) poc = r;
    }
  }
  __int128 total = 0;
  for (int64_t r = first; r <= last; ++r) total += vol(r);
  // Rounds up: 75 percent of 10 gives (750 + 99) / 100 = 8. Capping at 100 keeps the target within
  // the total.
  const __int128 target = (total * std::min(pct, 100u) + 99) / 100;
  int64_t lo = poc, hi = poc;
  __int128 covered = vol(poc);
  while (covered < target && (lo > first || hi < last)) {
    __int128 up = 0, down = 0;
    for (int64_t r = hi + 1; r <= std::min(hi + 2, last); ++r) up += vol(r);
    for (int64_t r = std::max(lo - 2, first); r < lo; ++r) down += vol(r);
    // Each step takes up to two rows from the side with more volume. Equal sums go up, and a side
    // that has reached its end leaves the step to the other.
    if (hi == last || (lo > first && down > up)) {
      covered += down;
      lo = std::max(lo - 2, first);
    } else {
      covered += up;
      hi = std::min(hi + 2, last);
    }
  }
  l.has_poc = l.has_va = 1;
  l.poc = poc * g;
  l.val = lo * g;
  // Levels are the lowest price of their row: with height 4, row 3 gives 12.
  l.vah = hi * g;
  l.poc_volume = vol(poc);
  return l;
}

int64_t floor_div(int64_t a, int64_t b) {
  // Division in C++ truncates toward zero, so -1 / 4 is 0 and is corrected to -1, while -4 / 4 has
  // no remainder and stays -1. Holds for a positive b.
  return a / b - ((a % b != 0) && (a < 0));
}

}  // namespace

TEST(SessionFeatures, LevelsMatchPlainRuleInRowModeAndProfileMode) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937_64 rng(seed);
    const uint32_t g = seed % 3 == 0 ? 4 : 1;
    // The shares run from 60 to 110 percent; the last exceeds 100 and is capped in plain_levels.
    SessionState s = session_state_new(0, g, static_cast<uint8_t>(50 + seed * 10), 1);
    session_start(s, 1, 0, INT64_MAX);
    std::map<int64_t, int64_t> rows;
    int64_t p = -20 + static_cast<int64_t>(seed);
    for (int n = 0; n < 600; ++n) {
      p += static_cast<int64_t>(rng() % 9) - 4;
      const int64_t q = 1 + static_cast<int64_t>(rng() % 20);
      // One seed leaves row mode through a wide print late in the session.
      if (seed == 5 && n == 400) p += kSessionRowLimit;
      session_add_trade(s, n * kMs, p, q, rng() & 1);
      // The walk starts below zero, so rows must be floored; truncation would merge the rows on
      // both sides of zero.
      rows[floor_div(p, g)] += q;
      // Checks become rarer from trade 400 on, because after the wide print plain_levels walks
      // every row of a very long range.
      if (n % 7 == 0 && (n < 400 || n % 70 == 0)) {
        SessionLevels got = session_value_area(s);
        ASSERT_EQ(got, plain_levels(rows, g, s.value_area_pct)) << seed << " " << n;
      }
    }
    // Row mode is not entered again after the wide print, although the session goes on.
    EXPECT_EQ(s.row_mode, seed == 5 ? 0 : 1);
  }
}

TEST(SessionFeatures, SnapshotsAreThrottledAndMarksKeepTheirLevels) {
  SessionState s = session_state_new(0, 1, 70, 1);
  session_start(s, 3, 0, INT64_MAX);
  std::map<int64_t, int64_t> rows;
  auto add = [&](int64_t t, int64_t p, int64_t q) {
    session_add_trade(s, t, p, q, true);
    rows[p] += q;
    // The check runs after the trade is added, so a mark taken at time t includes that trade.
    session_snapshot_check(s, t);
  };
  add(0, 100, 5);
  const SessionLevels at_mark = plain_levels(rows, 1, 70);
  EXPECT_EQ(s.snapshot_state, kSnapshotMarked);
  add(50 * kMs, 101, 50);  // 50 ms later: the mark stays
  add(60 * kMs, 101, 50);
  EXPECT_EQ(session_levels(s, false), at_mark);
  // Passing true reads the current volumes: 100 traded at 101 now outweigh the 5 at 100.
  EXPECT_EQ(session_levels(s, true), plain_levels(rows, 1, 70));
  add(100 * kMs, 102, 1);  // 100 ms after the mark: new mark
  EXPECT_EQ(session_levels(s, false), plain_levels(rows, 1, 70));
  EXPECT_EQ(session_levels(s, false).poc, 101);

  // Leaving row mode while marked keeps the levels of the mark.
  const SessionLevels before = session_levels(s, false);
  // Only 20 ms after the last mark, so the switch of storage happens while the old mark is in
  // force.
  add(120 * kMs, 100 + kSessionRowLimit, 1);
  EXPECT_EQ(s.row_mode, 0);
  EXPECT_EQ(session_levels(s, false), before);
  add(300 * kMs, 99, 1);
  EXPECT_EQ(session_levels(s, false), plain_levels(rows, 1, 70));

  // Snapshots off: scripts see no levels, fresh reads still work.
  SessionState off = session_state_new(0, 1, 70, 0);
  session_start(off, 1, 0, 10);
  session_add_trade(off, 0, 5, 1, false);
  session_snapshot_check(off, 0);
  EXPECT_EQ(session_levels(off, false).has_poc, 0u);
  EXPECT_EQ(session_levels(off, true).poc, 5);
}

TEST(SessionFeatures, StatisticsVwapAndSummary) {
  // The first argument is the length of the initial balance in nanoseconds, here 30 minutes.
  SessionState s = session_state_new(30 * 60'000 * kMs, 1, 70, 1);
  session_start(s, 9, 1000, 2000);
  SessionSummary empty = session_finish(s);
  EXPECT_EQ(empty.has_poc, 0u);
  // A session without trades reports 0 for high and low.
  EXPECT_EQ(empty.high, 0);
  EXPECT_EQ(empty.low, 0);

  // Starting again reuses the state and clears it; the totals below count only the trades that
  // follow.
  session_start(s, 10, 0, INT64_MAX);
  // Five units at about this price exceed 64 bits, so the VWAP numerator has to be 128 bits wide.
  const int64_t big = INT64_MAX / 4;
  session_add_trade(s, 10, big, 3, true);
  session_add_trade(s, 20, big - 1, 2, false);
  session_add_trade(s, 31 * 60'000 * kMs, 7, 1, true);  // after the initial balance
  EXPECT_EQ(s.open, big);
  EXPECT_EQ(s.close, 7);
  EXPECT_EQ(s.volume, 6);
  EXPECT_EQ(s.delta, 2);
  EXPECT_EQ(s.ib_high, big);
  // The trade at 7 came after 31 minutes and does not lower this.
  EXPECT_EQ(s.ib_low, big - 1);
  const __int128 num = static_cast<__int128>(big) * 3 + static_cast<__int128>(big - 1) * 2 + 7;
  EXPECT_TRUE(s.vwap_num == num);
  const double vwap = session_vwap_ticks(s.vwap_num, s.volume);
  // Quotient and remainder are converted separately; another order of operations could change the
  // last bits and fail this exact comparison.
  EXPECT_EQ(vwap, static_cast<double>(num / 6) + static_cast<double>(num % 6) / 6.0);
  EXPECT_TRUE(std::isnan(session_vwap_ticks(0, 0)));
  // Saturation instead of wrapping.
  for (int i = 0; i < 4; ++i) session_add_trade(s, 40, INT64_MAX, INT64_MAX, true);
  EXPECT_EQ(s.volume, INT64_MAX);
  EXPECT_EQ(s.delta, INT64_MAX);
  SessionSummary m = session_finish(s);
  // Three ordinary trades and four huge ones: the count goes on after the volume has reached its
  // limit.
  EXPECT_EQ(m.trades, 7u);
  EXPECT_EQ(m.has_poc, 1u);
}

TEST(SessionFeatures, NakedPocs) {
  NakedPocs list;
  SessionSummary m;
  m.has_poc = 1;
  for (int d = 0; d < 21; ++d) {
    m.day = d;
    m.poc = 1000 + d * 10;
    naked_pocs_record(list, m);
  }
  EXPECT_EQ(list.sessions.size(), 20u);
  // Of 21 sessions the 20 latest are kept, so day 0 has dropped out of both list and index.
  EXPECT_EQ(list.sessions.front().day, 1);
  EXPECT_EQ(list.index.size(), 20u);
  std::vector<NakedPocSession> out;
  naked_pocs_query(list, 30, out);
  EXPECT_EQ(out.size(), 20u);
  // A jump over several POCs clears them without a print at any of them.
  naked_pocs_trim(list, 1015);
  // The first call had no earlier price to move from and cleared nothing. This one moves from 1015
  // to 1056 and passes 1020, 1030, 1040 and 1050.
  naked_pocs_trim(list, 1056);
  for (const auto& s : list.sessions) EXPECT_EQ(s.naked, !(s.poc >= 1020 && s.poc <= 1050)) << s.poc;
  // Cleared sessions stay in the list with their flag off but leave the index: 20 - 4 = 16.
  EXPECT_EQ(list.index.size(), 16u);
  // The last n sessions only, nearest the last price first.
  naked_pocs_query(list, 5, out);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].poc, 1160);
  EXPECT_EQ(out[4].poc, 1200);
  // Equal distances: the later session first.
  NakedPocs tie;
  m.day = 1, m.poc = 90;
  naked_pocs_record(tie, m);
  m.day = 2, m.poc = 110;
  naked_pocs_record(tie, m);
  naked_pocs_trim(tie, 100);
  // Both levels are 10 ticks from the last price of 100.
  naked_pocs_query(tie, 5, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].day, 2);
  // A session without a POC adds nothing.
  m.has_poc = 0;
  naked_pocs_record(tie, m);
  EXPECT_EQ(tie.sessions.size(), 2u);
}

TEST(SessionFeatures, BarClock) {
  qx::core::SessionSpec ny;
  ny.tz = qx::core::ZoneKind::NewYork;
  // Open and close are minutes after local midnight.
  ny.open = 9 * 60 + 30;
  ny.close = 16 * 60;
  const int64_t day = 20000;  // 2024-10-04, a Friday in daylight time
  const auto sb = qx::core::session_bounds_for_day(ny, day);
  BarClockInput in{true, sb.start, sb.start + 5, true, day, 0};
  BarClock c;
  qx::bars::BarType t30{0, 1800, 0};
  bar_clock_fill(3, in, t30, ny, c);
  EXPECT_EQ(c.bar_end, static_cast<double>((sb.start + 1800'000 * kMs) / kMs));
  EXPECT_EQ(c.hour, 9);
  EXPECT_EQ(c.minute, 30);
  // Friday is 5 here, and the epoch below, a Thursday, gives 4.
  EXPECT_EQ(c.weekday, 5);
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 10);
  EXPECT_EQ(c.day, 4);
  EXPECT_EQ(c.bar_number, 3);
  qx::core::SessionSpec odd = ny;
  odd.close = 15 * 60 + 55;
  const auto ob = qx::core::session_bounds_for_day(odd, day);
  in.open_time = ob.end - 10 * 60'000 * kMs;
  bar_clock_fill(0, in, t30, odd, c);
  // The bar opens at 15:45 and would run to 16:15, but its end is cut to the session close at
  // 15:55.
  EXPECT_EQ(c.bar_end, static_cast<double>(ob.end / kMs));

  qx::core::SessionSpec utc;
  // Time 0 is a valid open time. A missing bar is told by the first field of the input, not by a
  // zero time.
  BarClockInput epoch{true, 0, 0, false, 0, 0};
  bar_clock_fill(0, epoch, t30, utc, c);
  EXPECT_EQ(c.weekday, 4);
  EXPECT_EQ(c.year, 1970);
  BarClockInput missing{};
  bar_clock_fill(7, missing, t30, utc, c);
  // The bar number is filled in even when there is no bar to describe.
  EXPECT_EQ(c.bar_number, 7);
  EXPECT_TRUE(std::isnan(c.bar_time));
}
