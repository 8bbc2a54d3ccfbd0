// The run's accounting over scripted fills and position records, checked
// against figures worked out by hand.
#include <gtest/gtest.h>

#include "backtest/tracker.hpp"

namespace qx::backtest {
namespace {

constexpr uint32_t kId = 1;
constexpr int64_t kCapital = 1'000'000;
const oms::MoneyScale kUnit{};  // one money unit per price x quantity unit

// The closing 1 here and 2 in `sell` set how the tracker counts the fill: buy, sell, buy in the
// first test gives two taker fills and one maker fill.
PendingFill buy(int64_t price, int64_t qty, int64_t fee) {
  return PendingFill{price, qty, fee, false, 1};
}
PendingFill sell(int64_t price, int64_t qty, int64_t fee) {
  return PendingFill{price, qty, fee, true, 2};
}
// `cost` carries the sign of the position, so 3 short at 110 is -330. Unless a test passes
// `account`, the account's profit is this instrument's realised plus open profit.
PositionUpdate position(int64_t t, int64_t pos, __int128 cost, int64_t realised, int64_t open, int64_t epoch = 0,
                        std::optional<int64_t> account = std::nullopt) {
  return PositionUpdate{t, kId, pos, cost, realised, open, epoch, account.value_or(realised + open)};
}

TEST(Tracker, TwoThenFiveReversalSplitsTheFeeAndEntryFeesBelongToTheirTrades) {
  RunTracker tr = run_tracker_new(kCapital, 0);
  // Fills go in before the position record that reports their outcome; the trades are checked only
  // after that record.
  tracker_on_fill(tr, kId, buy(100, 2, 10));
  tracker_on_position(tr, position(10, 2, 200, -10, 0), kUnit);
  tracker_on_fill(tr, kId, sell(110, 5, 25));
  // Realised profit is net of fees: -10 so far, plus 2 x (110 - 100), less the whole fee of 25,
  // gives -15.
  tracker_on_position(tr, position(20, -3, -330, -15, 0), kUnit);
  ASSERT_EQ(tr.trades.size(), 1u);
  // A copy, because `a` is read again after the second trade is appended, which may move the
  // stored records.
  const TradeRecord a = tr.trades[0];
  EXPECT_EQ(a.side, 1);
  EXPECT_EQ(a.size, 2);
  EXPECT_EQ(a.entry_t, 10);
  EXPECT_EQ(a.exit_t, 20);
  EXPECT_EQ(a.exit_price, 110);
  EXPECT_DOUBLE_EQ(a.entry_price, 100.0);
  EXPECT_EQ(a.fees, 10 + 10);  // the entry fee and 2/5 of the reversing fill's
  EXPECT_EQ(a.pnl, 20 - 10 - 10);
  tracker_on_fill(tr, kId, buy(105, 3, 5));
  tracker_on_position(tr, position(30, 0, 0, -5, 0), kUnit);
  ASSERT_EQ(tr.trades.size(), 2u);
  const TradeRecord& b = tr.trades[1];
  EXPECT_EQ(b.side, 2);
  EXPECT_EQ(b.size, 3);
  // The short's entry fee is the other 3/5 of the reversing fill's 25, and 5 is the fee of the
  // closing buy.
  EXPECT_EQ(b.fees, 15 + 5);
  // 3 x (110 - 105) = 15 before fees.
  EXPECT_EQ(b.pnl, 15 - 15 - 5);
  EXPECT_DOUBLE_EQ(b.entry_price, 110.0);
  // The trades' results add up to the money realised.
  EXPECT_EQ(a.pnl + b.pnl, -5);
  EXPECT_EQ(tr.fees, 40);
  EXPECT_EQ(tr.taker_fills, 2u);
  EXPECT_EQ(tr.maker_fills, 1u);
  EXPECT_EQ(int64_t(tr.turnover), 200 + 550 + 315);
  EXPECT_EQ(tr.equity.back().equity, kCapital - 5);
}

TEST(Tracker, EveryFillOfABatchIsAStepAndARoundTripInsideOneBatchIsATrade) {
  RunTracker tr = run_tracker_new(kCapital, 0);
  tracker_on_fill(tr, kId, buy(100, 1, 1));
  tracker_on_fill(tr, kId, sell(104, 1, 1));
  tracker_on_fill(tr, kId, sell(103, 2, 2));
  tracker_on_fill(tr, kId, buy(101, 2, 2));
  // One record covers all four fills and shows only a flat position, so both trades have to come
  // from the fills. The long makes 4 less fees of 2, the short 2 x (103 - 101) = 4 less fees of 4.
  tracker_on_position(tr, position(5, 0, 0, 4 - 2 + 4 - 4, 0), kUnit);
  ASSERT_EQ(tr.trades.size(), 2u);
  EXPECT_EQ(tr.trades[0].pnl, 4 - 2);
  EXPECT_EQ(tr.trades[0].fees, 2);
  EXPECT_EQ(tr.trades[1].pnl, 4 - 4);
  EXPECT_EQ(tr.trades[1].side, 2);
  EXPECT_EQ(tr.fees, 6);
  EXPECT_EQ(tr.taker_fills + tr.maker_fills, 4u);
  EXPECT_EQ(int64_t(tr.turnover), 100 + 104 + 206 + 202);
}

TEST(Tracker, OpenProfitRecordsMoveExcursionsAndEquity) {
  RunTracker tr = run_tracker_new(kCapital, 0);
  tracker_on_fill(tr, kId, buy(100, 1, 0));
  tracker_on_position(tr, position(10, 1, 100, 0, 0), kUnit);
  tracker_on_position(tr, position(20, 1, 100, 0, -7), kUnit);
  tracker_on_position(tr, position(30, 1, 100, 0, 12), kUnit);
  // The starting point at the capital plus one point for each of the three records.
  ASSERT_EQ(tr.equity.size(), 4u);
  EXPECT_EQ(tr.equity[2].equity, kCapital - 7);
  EXPECT_EQ(tr.equity[2].drawdown, -7);
  EXPECT_EQ(tr.equity[2].position, 1);
  tracker_on_fill(tr, kId, sell(110, 1, 0));
  tracker_on_position(tr, position(40, 0, 0, 10, 0), kUnit);
  ASSERT_EQ(tr.trades.size(), 1u);
  EXPECT_EQ(tr.trades[0].mae, -7);
  // The best open profit seen stays 12 although the trade closes with 10.
  EXPECT_EQ(tr.trades[0].mfe, 12);
  EXPECT_EQ(tr.trades[0].pnl, 10);
}

TEST(Tracker, EpochsCountEachDaysProfitOnce) {
  RunTracker tr = run_tracker_new(kCapital, 0);
  equity_track_point(tr, 1, 100, 50);
  equity_track_point(tr, 2, 100, 70);
  // A new day restarts the account profit from 0.
  equity_track_point(tr, 3, 101, 0);
  // The 70 of epoch 100 is kept as a base when epoch 101 starts at 0; the 50 before it was a
  // running figure and is not added.
  EXPECT_EQ(tr.equity.back().equity, kCapital + 70);
  equity_track_point(tr, 4, 101, 30);
  EXPECT_EQ(tr.equity.back().equity, kCapital + 100);
  // The instrument's realised figure restarts with the epoch too.
  RunTracker r = run_tracker_new(kCapital, 0);
  tracker_on_fill(r, kId, buy(100, 1, 0));
  tracker_on_position(r, position(1, 1, 100, 0, 0, 7), kUnit);
  // The position is carried into epoch 8, its open profit now 5.
  tracker_on_position(r, position(2, 1, 100, 0, 5, 8, 5), kUnit);
  tracker_on_fill(r, kId, sell(108, 1, 0));
  tracker_on_position(r, position(3, 0, 0, 8, 0, 8, 8), kUnit);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].pnl, 8);
  EXPECT_EQ(r.equity.back().equity, kCapital + 8);
}

TEST(Tracker, APointAtTheSameTimeReplacesTheLastAndItsPeak) {
  RunTracker tr = run_tracker_new(kCapital, 0);
  // Had this point's peak of capital + 100 survived the replacement, the drawdown below would be
  // -140.
  equity_track_point(tr, 5, 1, 100);
  equity_track_point(tr, 5, 1, -40);
  ASSERT_EQ(tr.equity.size(), 2u);
  EXPECT_EQ(tr.equity[1].equity, kCapital - 40);
  EXPECT_EQ(tr.equity[1].drawdown, -40);  // measured from the capital, not the replaced point
}

TEST(Tracker, RefusalsBannerAndDailyRows) {
  // Only the most frequent refusal is named, with its own count of 3 rather than the total of 5,
  // and the 9 unsent actions give way to it.
  EXPECT_EQ(run_banner({{1, 2}, {4, 3}}, 9).value(), "3 orders were refused by your risk limit LockedOut.");
  // On equal counts code 1 is named, though it is listed after code 4.
  EXPECT_EQ(run_banner({{4, 3}, {1, 3}}, 0).value(), "3 orders were refused by your risk limit MaxPosition.");
  EXPECT_EQ(run_banner({}, 4).value(), "4 actions were never sent (unsent).");
  EXPECT_FALSE(run_banner({}, 0).has_value());

  constexpr int64_t kDay = 86'400'000'000'000;
  // Time -1 belongs to day -1, so the day must be rounded down; plain integer division would give
  // day 0.
  std::vector<EquityPoint> eq = {{kDay, 100, 0, 0}, {kDay + 5, 130, 0, 0}, {3 * kDay, 90, -40, 0}, {-1, 95, 0, 0}};
  std::vector<TradeRecord> trades(3);
  trades[0].exit_t = kDay + 5, trades[0].pnl = 30;
  trades[1].exit_t = 3 * kDay + 1, trades[1].pnl = -40;
  trades[2].exit_t = 7 * kDay, trades[2].pnl = 1;  // a day without a row is not counted
  const std::vector<DailyRow> rows = daily_rows(eq, 100, trades);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (DailyRow{1, 30, 1, 1}));
  // Each day is measured from the previous row's last equity, 90 - 130 = -40, and day 2, without
  // points, gets no row.
  EXPECT_EQ(rows[1], (DailyRow{3, -40, 1, 0}));
  EXPECT_EQ(rows[2], (DailyRow{-1, 5, 0, 0}));
}

// Turnover is money through the instrument's scale, summed in 128 bits and
// saturated only when the tables are taken.
TEST(Tracker, TurnoverIsMoneyAndSaturates) {
  RunTracker tr = run_tracker_new(kCapital, 0);
  // 1 BTC at 60,000.00 (price in cents, size in 1e-8): 60,000 money each time.
  oms::MoneyScale btc;
  btc.num = 1'000'000;
  // 6,000,000 x 100,000,000 x num / den = 60,000 x 1,000,000, so money is in millionths. The
  // product before the division is 6e20, beyond 64 bits.
  btc.den = 100LL * 100'000'000;
  for (int i = 0; i < 20'000; i++) {
    tracker_on_fill(tr, kId, buy(6'000'000, 100'000'000, 0));
    tracker_on_fill(tr, kId, sell(6'000'000, 100'000'000, 0));
    tracker_on_position(tr, position(i + 1, 0, 0, 0, 0), btc);
  }
  EXPECT_EQ(int64_t(tr.turnover), 40'000LL * 60'000 * 1'000'000);
  // Each of these two fills adds nearly 2^124, so the sum still fits in signed 128 bits but far
  // exceeds 64.
  tracker_on_fill(tr, kId, buy(INT64_MAX / 2, INT64_MAX / 2, 0));
  tracker_on_position(tr, position(50'000, INT64_MAX / 2, 0, 0, 0), kUnit);
  tracker_on_fill(tr, kId, sell(INT64_MAX / 2, INT64_MAX / 2, 0));
  tracker_on_position(tr, position(50'001, 0, 0, 0, 0), kUnit);
  EXPECT_EQ(tracker_take_tables(tr, 0).turnover, INT64_MAX);
}

}  // namespace
}  // namespace qx::backtest
