// Tape merges, prints grouping and trimming, watchlist rows.
#include "engine/views/lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/agg/tests/trades.hpp"
#include "spsc/triple.hpp"

namespace qx::engine {
namespace {

// Takes the receive time apart from the trade time, so a test can order rows by one while
// bucketing by the other.
flow::FlowTrade trade(int64_t time, int64_t recv, int64_t price, int64_t qty, uint8_t side) {
  flow::FlowTrade t = test::flow_trade(time, price, qty, side);
  t.ts_recv = recv;
  return t;
}

TapeNeed all_rows(uint32_t limit) {
  TapeNeed n;
  n.row_limit = limit;
  // Sets every bit of each venue word, so the venue filter turns no row away and only the limit,
  // or a size filter added later, decides what is listed.
  for (uint64_t& v : n.filter.venues) v = ~uint64_t{0};
  return n;
}

TEST(TapeView, EqualTimesListTheLowerInstrumentFirst) {
  flow::InstrumentFlow a = flow::instrument_flow_new(flow::FlowConfig{});
  flow::InstrumentFlow b = flow::instrument_flow_new(flow::FlowConfig{});
  flow::tape_append(b.tape, trade(1, 50, 10, 1, 1), 0);
  flow::tape_append(a.tape, trade(1, 50, 20, 1, 2), 0);
  flow::tape_append(a.tape, trade(2, 60, 21, 1, 2), 0);
  // Instrument 9 is passed first and its trade was appended first, so neither source order nor
  // append order can produce the expected result; only the comparison of ids can.
  const TradeSource src[] = {{9, 0, &b}, {3, 0, &a}};
  TapeState st;
  TapeSnapshot out;
  tape_build(st, all_rows(10), src, 0, 1, out);
  ASSERT_EQ(out.rows.size(), 3u);
  EXPECT_EQ(out.rows[0].recv_ns, 60);
  EXPECT_EQ(out.rows[1].instrument_id, 3u);  // equal receive times: the lower id first
  EXPECT_EQ(out.rows[2].instrument_id, 9u);
  EXPECT_EQ(out.row_count, 2u);
}

// Each of the three slots, extended only by what is new to it, equals a list
// made from scratch: every row of both tapes, newest receive time first.
TEST(TapeView, IncrementalSlotsEqualAPlainMerge) {
  // The fixed seed lets a failing publish be reproduced in the same build.
  std::mt19937_64 rng(21);
  flow::InstrumentFlow f[2] = {flow::instrument_flow_new(flow::FlowConfig{}),
                               flow::instrument_flow_new(flow::FlowConfig{})};
  const TradeSource src[] = {{1, 0, &f[0]}, {2, 0, &f[1]}};
  // About 1,000 trades are appended over the 400 publishes and three quarters pass the size
  // filter, so the run covers both lists shorter than 300 rows and lists that must drop their
  // oldest.
  TapeNeed need = all_rows(300);
  need.filter.min_size = 2;
  TapeState st;
  auto ch = spsc::triple_buffer(TapeSnapshot{});
  int64_t t = 0;
  for (uint64_t seq = 1; seq <= 400; ++seq) {
    for (int i = static_cast<int>(rng() % 6); i > 0; --i) {
      // Steps of 0, 1 or 2 make equal receive times common, within one tape and across both, so
      // the tie rule is exercised throughout.
      t += static_cast<int64_t>(rng() % 3);
      flow::tape_append(f[rng() % 2].tape, trade(t, t, 100, 1 + static_cast<int64_t>(rng() % 4), 1), 0);
    }
    // This slot still holds whatever was built in it some publishes ago, and the build has to
    // catch it up from there.
    TapeSnapshot& back = ch.writer.back_mut();
    tape_build(st, need, src, t, seq, back);
    // The reference list is recomputed from both whole tapes at each publish and shares no state
    // with the incremental build.
    std::vector<std::pair<int64_t, uint32_t>> want;  // (recv, instrument) of passing rows
    for (int k = 0; k < 2; ++k)
      for (uint32_t r = 0; r < f[k].tape.row_count; ++r) {
        const flow::TapeRow& row = flow::tape_row(f[k].tape, r);
        if (row.qty >= 2) want.emplace_back(row.ts_recv, src[k].instrument_id);
      }
    // Newest receive time first, then the lower instrument id. Rows equal in both compare the same
    // below, so their relative order is not checked.
    std::stable_sort(want.begin(), want.end(),
                     [](auto& x, auto& y) { return x.first != y.first ? x.first > y.first : x.second < y.second; });
    // Cutting must follow the sort; cutting earlier would keep the first tape's rows instead of
    // the newest 300.
    if (want.size() > 300) want.resize(300);
    ASSERT_EQ(back.rows.size(), want.size()) << "publish " << seq;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(back.rows[i].recv_ns, want[i].first) << "publish " << seq << " row " << i;
      ASSERT_EQ(back.rows[i].instrument_id, want[i].second) << "publish " << seq << " row " << i;
    }
    ch.writer.publish();
    // The reader takes the slot only about half the time, which varies the slot the writer gets
    // back and how many publishes behind it is.
    if (rng() % 2) ch.reader.refresh();
  }
}

TEST(TapeView, RowLimitIsCappedAt100000) {
  flow::InstrumentFlow f = flow::instrument_flow_new(flow::FlowConfig{});
  for (int i = 0; i < 100'010; ++i) flow::tape_append(f.tape, trade(i, i, 5, 1, 1), 0);
  const TradeSource src[] = {{1, 0, &f}};
  TapeState st;
  TapeSnapshot out;
  // The request for 500,000 rows exceeds both the cap and the 100,010 rows on the tape. The cap
  // drops the ten oldest, so the front is still the last trade, received at 100,009.
  tape_build(st, all_rows(500'000), src, 100'010, 1, out);
  EXPECT_EQ(out.rows.size(), 100'000u);
  EXPECT_EQ(out.rows.front().recv_ns, 100'009);
}

TEST(PrintsView, GroupsByBucketAndAggressorOrder) {
  flow::InstrumentFlow f = flow::instrument_flow_new(flow::FlowConfig{});
  // Bucket length 0 acts as 1 ms.
  flow::tape_append(f.tape, trade(100, 0, 10, 2, 1), 0);
  // 999,999 ns is the last instant of the first millisecond and joins the trade at 100 ns;
  // 1,000,000 ns opens the second bucket.
  flow::tape_append(f.tape, trade(999'999, 0, 12, 3, 2), 0);
  flow::tape_append(f.tape, trade(1'000'000, 0, 11, 1, 1), 0);
  PrintsNeed need;
  need.grouping = 2;
  PrintsState st;
  PrintsSnapshot out;
  prints_build(st, need, TradeSource{1, 0, &f}, out);
  ASSERT_EQ(out.prints.size(), 2u);
  EXPECT_EQ(out.prints[0].total, 5);
  EXPECT_EQ(out.prints[0].buy, 2);
  EXPECT_EQ(out.prints[0].sell, 3);
  EXPECT_EQ(out.prints[0].low, 10);
  EXPECT_EQ(out.prints[0].high, 12);
  // (20 + 36) * 1,000 / 5 = 11,200, a mean price of 11.2 kept as an integer in thousandths.
  EXPECT_EQ(out.prints[0].vwap_x1000, (10 * 2 + 12 * 3) * 1'000 / 5);
  // The end id is one past the last print. The newest bucket can still take trades, so
  // completeness stops one short of the end.
  EXPECT_EQ(out.last_complete_id, out.end_id - 1);

  // One aggressor order through 40 prices keeps 32 and all of its size.
  flow::InstrumentFlow g = flow::instrument_flow_new(flow::FlowConfig{});
  // The last argument, 7, is the same for all 40 trades and ties them into one order, although
  // their times and prices differ.
  for (int i = 0; i < 40; ++i) flow::tape_append(g.tape, trade(i, 0, 100 + i, 1, 1), 7);
  need.grouping = 1;
  // A fresh state is needed because the other one holds marks made from a different tape.
  PrintsState gs;
  prints_build(gs, need, TradeSource{1, 0, &g}, out);
  ASSERT_EQ(out.prints.size(), 1u);
  EXPECT_EQ(out.prints[0].prices, 32);
  EXPECT_EQ(out.prints[0].total, 40);
  EXPECT_EQ(out.prints[0].flags, 0x02);
}

TEST(PrintsView, TrimsTheMarksAndCapsTheSnapshot) {
  flow::InstrumentFlow f = flow::instrument_flow_new(flow::FlowConfig{});
  PrintsNeed need;  // every trade its own print
  PrintsState st;
  PrintsSnapshot out;
  for (int i = 0; i < 250'000; ++i) flow::tape_append(f.tape, trade(i, 0, 5, 1, 1), 0);
  prints_build(st, need, TradeSource{1, 0, &f}, out);
  EXPECT_EQ(st.marks.size(), 250'000u);
  ASSERT_EQ(out.prints.size(), 3'640u);
  // Ids count up from 2^40, so with 250,000 prints and room for the newest 3,640 the first one
  // listed is number 246,360.
  EXPECT_EQ(out.first_id, (uint64_t{1} << 40) + 250'000 - 3'640);
  // With one trade per print nothing can grow any more, so the last print counts as complete too,
  // unlike in the bucket grouping.
  EXPECT_EQ(out.last_complete_id, out.end_id);
  flow::tape_append(f.tape, trade(250'000, 0, 5, 1, 1), 0);  // the 250,001st mark
  prints_build(st, need, TradeSource{1, 0, &f}, out);
  // Going one over 250,000 trims down to 200,000 at once, not by a single mark. The 50,001 oldest
  // go, and the base id advances by the same number, so the remaining prints keep their ids.
  EXPECT_EQ(st.marks.size(), 200'000u);
  EXPECT_EQ(out.base_id, (uint64_t{1} << 40) + 50'001);
  EXPECT_EQ(out.end_id, (uint64_t{1} << 40) + 250'001);
  EXPECT_EQ(out.prints.back().first_ns, 250'000);

  // A reset starts over from the tape's first row and is counted.
  prints_build(st, need, TradeSource{1, 1, &f}, out);
  EXPECT_EQ(out.resets, 1u);
  // Numbering resumes at the old end id, so no id is used twice. The 250,001 rows are marked again
  // and trimmed by 50,001 again.
  EXPECT_EQ(out.base_id, (uint64_t{1} << 40) + 250'001 + 50'001);
}

TEST(WatchlistView, RowsFromBookAndSession) {
  oms::VecBook book;
  book.set_level(0, 99, 1);
  book.set_level(1, 101, 1);
  flow::LevelFlow stats = flow::level_flow_new(1, 0, 1'000);
  flow::level_flow_apply(stats, trade(1, 1, 100, 4, 1));
  flow::level_flow_apply(stats, trade(2, 2, 97, 1, 2));
  // The second source has neither book nor statistics; it must still give a row, with absent
  // values, so rows stay matched to requests.
  const WatchSource src[] = {{5, 6, &book, 1, 97, &stats, 0, 1, 3}, {8, 9, nullptr, 0, 0, nullptr, 0, 1, 1}};
  WatchlistSnapshot out;
  watchlist_build(src, out);
  ASSERT_EQ(out.rows.size(), 2u);
  // The last price of 97 less the 100 of the earlier trade.
  EXPECT_EQ(out.rows[0].change, -3);
  EXPECT_EQ(out.rows[0].session_high.price, 100);
  EXPECT_EQ(out.rows[0].best_ask.price, 101);
  // 4 bought less 1 sold.
  EXPECT_EQ(out.rows[0].delta, 3);
  EXPECT_EQ(out.rows[0].live, 1);
  EXPECT_EQ(out.rows[1].live, 0);  // feed state 1
  EXPECT_EQ(out.rows[1].last_trade.present, 0u);

  HeatSnapshot h;
  // With both inputs null the snapshot still gets a usable column width, 100 ms, and not zero.
  heat_build(nullptr, nullptr, h);
  EXPECT_EQ(h.base_width_ns, 100'000'000);
  EXPECT_EQ(h.setting, int64_t{1} << 42);
}

}  // namespace
}  // namespace qx::engine
