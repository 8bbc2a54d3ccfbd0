/*
 * Checks sequence_read, which copies a list of items into the caller's buffer as groups of eight
 * doubles: footprint rows (kind 0), stacked runs (kind 1) or untouched points of control of
 * earlier sessions (kind 2). A caller pages through a list with a start index and a capacity, and
 * the result says how many items were written and whether more follow. One SequenceCache is passed
 * to successive reads while trades keep arriving, so the random test compares each slice with a
 * column built from scratch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "features/sequences.hpp"

using namespace qx::features;

namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kDay = 86'400 * kSec;
const int64_t kT0 = 20'000 * kDay + 3600 * kSec;

// Feeds one trade and drops the events it produces, since these tests look at frame state only.
void trade(FeatureFrame& f, int64_t t, int64_t p, int64_t q, uint8_t side) {
  StreamRecord r{};
  r.kind = 1, r.time = t, r.w[1] = p, r.w[2] = q, r.side = side, r.flags = 2;
  std::vector<FrameEvent> out;
  frame_feed_record(f, r, out);
}

}  // namespace

TEST(Sequences, RowsRunsAndSlices) {
  auto f = frame_new(FrameInstrument{}, FrameSettings{}, kT0, false, 0, 0, 0);
  frame_add_series(*f, {1, 1000, 0});
  SequenceCache cache;
  // Room for eight items of eight doubles. The capacity passed to sequence_read counts items, not
  // doubles.
  double buf[8 * 8];
  EXPECT_EQ(sequence_read(*f, cache, {0, 2, 0}, -1, 0, buf, 8).written, 0u);  // no bar yet
  for (int64_t p : {100, 101, 102}) trade(*f, kT0 + p, p, 10, 1);
  trade(*f, kT0 + 200, 104, 4, 2);
  SequenceRead r = sequence_read(*f, cache, {0, 2, 0}, -1, 0, buf, 8);
  ASSERT_EQ(r.written, 5u);  // rows 100 ..= 104, the empty 103 included
  EXPECT_FALSE(r.more);
  EXPECT_EQ(buf[0], 100.0);
  EXPECT_EQ(buf[1], 10.0);
  EXPECT_EQ(buf[7], 1.0);
  // Index 4 * 8 + 2 is field 2 of the fifth row, price 104: nothing bought and 4 sold gives a
  // delta of -4.
  EXPECT_EQ(buf[4 * 8 + 2], -4.0);
  // Slices: two at a time from item 1; a start at or past the total gives nothing.
  r = sequence_read(*f, cache, {0, 2, 0}, -1, 1, buf, 2);
  EXPECT_EQ(r.written, 2u);
  // Items 1 and 2 of five were written, so two remain.
  EXPECT_TRUE(r.more);
  EXPECT_EQ(buf[0], 101.0);
  r = sequence_read(*f, cache, {0, 2, 0}, -1, 5, buf, 2);
  EXPECT_EQ(r.written, 0u);
  EXPECT_FALSE(r.more);
  r = sequence_read(*f, cache, {0, 2, 0}, -1, 6, buf, 2);
  EXPECT_EQ(r.written, 0u);
  EXPECT_FALSE(r.more);
  EXPECT_EQ(sequence_read(*f, cache, {0, 2, 0}, 3, 0, buf, 2).written, 0u);   // past the bar count
  EXPECT_EQ(sequence_read(*f, cache, {0, 2, 9}, -1, 0, buf, 2).written, 0u);  // no such series

  // Kind 1 with side 1 asks for buy runs. Rows 100 to 102 form a single run, reported as low,
  // high, a buy marker and a row count of 3.
  r = sequence_read(*f, cache, {1, 1, 0}, -1, 0, buf, 8);
  ASSERT_EQ(r.written, 1u);
  EXPECT_EQ(buf[0], 100.0);
  EXPECT_EQ(buf[1], 102.0);
  EXPECT_EQ(buf[2], 1.0);
  EXPECT_EQ(buf[3], 3.0);
  // The same bar has no sell run, so the side filter leaves nothing.
  EXPECT_EQ(sequence_read(*f, cache, {1, 0, 0}, -1, 0, buf, 8).written, 0u);
}

TEST(Sequences, NakedPocsNearestFirst) {
  auto f = frame_new(FrameInstrument{}, FrameSettings{}, kT0, false, 0, 0, 0);
  // Each session trades its POC and ends one tick above it.
  for (int d = 0; d < 5; ++d) {
    // Ending above the point of control matters: the next session trades higher still, so the
    // price does not pass back over the older levels on its way up.
    const int64_t poc = 100 * (d + 1);
    trade(*f, kT0 + d * kDay, poc, 5, 1);
    trade(*f, kT0 + d * kDay + 1, poc + 1, 1, 1);
  }
  trade(*f, kT0 + 5 * kDay, 350, 1, 1);  // 501 -> 350 passes over 500 and 400
  SequenceCache cache;
  double buf[8 * 8];
  SequenceRead r = sequence_read(*f, cache, {2, 0, 5}, -1, 0, buf, 8);
  ASSERT_EQ(r.written, 3u);
  // Seen from 350, the nearest level left is 300, from the third session: day 20,002 with 5 traded
  // at that price.
  EXPECT_EQ(buf[0], 300.0);
  EXPECT_EQ(buf[2], 20'002.0);
  EXPECT_EQ(buf[3], 5.0);
  // Field 1 is midnight of that day in milliseconds, although the session's first trade came an
  // hour later.
  EXPECT_EQ(buf[1], static_cast<double>((kT0 / kDay + 2) * kDay / 1'000'000));
  EXPECT_EQ(buf[8], 200.0);
  EXPECT_EQ(buf[16], 100.0);
  // The limit counts sessions before crossed ones are dropped, so older levels do not fill the
  // gap.
  EXPECT_EQ(sequence_read(*f, cache, {2, 0, 2}, -1, 0, buf, 8).written, 0u);  // last two were crossed
}

// Rows and runs read in random slices of random bars, while the forming bar
// keeps trading, equal those of a freshly built column.
TEST(Sequences, SlicesEqualAFreshColumn) {
  FrameSettings st;
  st.ticks_per_row = 2;
  st.footprint = qx::bars::FootprintSettings{1, 150, 2, 70};
  auto f = frame_new(FrameInstrument{}, st, kT0, false, 0, 0, 0);
  frame_add_series(*f, {1, 30, 0});
  const FrameSeries& s = f->series[0];
  std::mt19937_64 rng(5);
  SequenceCache cache;
  int64_t p = 1000;
  double buf[8 * 16];
  uint64_t runs_seen = 0;
  for (int n = 0; n < 900; ++n) {
    p += static_cast<int64_t>(rng() % 5) - 2;
    // The offset goes into this trade only; p is unchanged and the following trades return to the
    // usual range.
    const int64_t at = rng() % 61 == 0 ? p + 4'000'000 : p;  // now and then outside the dense window
    trade(*f, kT0 + n, at, 1 + static_cast<int64_t>(rng() % 9), static_cast<uint8_t>(1 + rng() % 2));
    const uint64_t bars = s.series.bars.size();
    const bool latest = rng() % 2 == 0;
    // When latest is set, b names the same bar that the read below addresses as -1.
    const uint64_t b = latest ? bars - 1 : rng() % bars;
    qx::bars::FootprintScratch sc;
    qx::bars::FootprintOutput col;
    // Scratch and output are new in each round, so the expected column carries nothing over,
    // unlike the cache under test.
    qx::bars::footprint_column_for_bar(s.series, b, s.footprint, s.ticks_per_row, sc, col);
    const uint8_t side = static_cast<uint8_t>(rng() % 3);
    // Pointers into col.runs, valid because col is not changed again within this round.
    std::vector<const qx::bars::StackedRun*> runs;
    for (const qx::bars::StackedRun& r : col.runs)
      if (side == 2 || r.side == side) runs.push_back(&r);
    runs_seen += runs.size();
    for (uint8_t kind : {0, 1}) {
      const uint64_t total = kind == 0 ? col.rows.size() : runs.size();
      // The start can lie up to two items past the end, and the capacity can be 0 but stays below
      // the 16 items the buffer holds.
      const uint64_t start = rng() % (total + 3), cap = rng() % 16;
      const SequenceRead r =
          sequence_read(*f, cache, {kind, side, 0}, latest ? -1 : static_cast<int64_t>(b), start, buf, cap);
      // The start is tested first because total - start is unsigned and would wrap when the start
      // is past the end.
      const uint64_t want = start >= total ? 0 : std::min(cap, total - start);
      ASSERT_EQ(r.written, want) << n;
      // With capacity 0 nothing is written, yet more must be true if the start is inside the list.
      EXPECT_EQ(r.more, start + want < total) << n;
      for (uint64_t i = 0; i < want; ++i) {
        const double* v = buf + 8 * i;
        if (kind == 0) {
          const qx::bars::FootprintRow& row = col.rows[start + i];
          EXPECT_EQ(v[0], static_cast<double>(row.price)) << n;
          EXPECT_EQ(v[3], static_cast<double>(row.cell.buy_volume)) << n;
          EXPECT_EQ(v[4], static_cast<double>(row.cell.sell_volume)) << n;
          EXPECT_EQ(v[5], static_cast<double>(row.cell.trades)) << n;
          const int buy = (row.flags & qx::bars::kRowBuyImbalance) != 0;
          const int sell = (row.flags & qx::bars::kRowSellImbalance) != 0;
          // Gives +1 for buy only, -1 for sell only, and 0 for both or neither.
          EXPECT_EQ(v[7], static_cast<double>(buy - sell)) << n;
        } else {
          const qx::bars::StackedRun& run = *runs[start + i];
          EXPECT_EQ(v[0], static_cast<double>(run.low_price)) << n;
          EXPECT_EQ(v[1], static_cast<double>(run.high_price)) << n;
          EXPECT_EQ(v[2], run.side == 1 ? 1.0 : 0.0) << n;
          // Rows are two ticks apart here, so a run from 1000 to 1004 counts 4 / 2 + 1 = 3 rows.
          EXPECT_EQ(v[3], static_cast<double>((run.high_price - run.low_price) / 2 + 1)) << n;
        }
      }
    }
  }
  // Without this the run comparison could pass on empty lists alone.
  EXPECT_GT(runs_seen, 100u);
}

// A lone row with buying and selling has no neighbour on either side, so it is
// imbalanced both ways, which reads as 0; a buy-only row next to it reads +1.
TEST(Sequences, RowImbalancedBothWaysReadsZero) {
  auto f = frame_new(FrameInstrument{}, FrameSettings{}, kT0, false, 0, 0, 0);
  frame_add_series(*f, {1, 1000, 0});
  trade(*f, kT0 + 1, 100, 10, 1);
  trade(*f, kT0 + 2, 100, 10, 2);
  SequenceCache cache;
  double buf[8 * 2];
  ASSERT_EQ(sequence_read(*f, cache, {0, 2, 0}, -1, 0, buf, 2).written, 1u);
  EXPECT_EQ(buf[4], 10.0);  // sell volume
  EXPECT_EQ(buf[7], 0.0);
  const auto& col = f->series[0].column_cache.column;
  ASSERT_EQ(col.rows.size(), 1u);
  // Both flag bits are set, which shows that the 0 above comes from two imbalances cancelling and
  // not from their absence.
  EXPECT_EQ(col.rows[0].flags & 3, 3);
}
