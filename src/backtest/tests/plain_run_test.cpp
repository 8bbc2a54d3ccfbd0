// The plain run's day check, data-mode label, latency and configuration.
#include <gtest/gtest.h>

#include "backtest/plain_run.hpp"

#include <cmath>

#include "strat/params.hpp"

namespace qx::backtest {
namespace {

constexpr int64_t kDay = 86'400'000'000'000;
// 2024-03-04 and the days after it
const int64_t kMar4 = 19'786;

// The instrument id of 77 differs from the 1 that the day check hands back, so a result that
// merely echoed the request's id would show. The range text is not derived from the two times; the
// refusals quote it as it stands.
TesterRunRequest request(std::vector<RecordedDayEntry> days, int64_t start, int64_t end) {
  TesterRunRequest r;
  r.days = std::move(days);
  r.start_ns = start;
  r.end_ns = end;
  r.symbol = "BTCUSDT";
  r.venue = core::VenueCode::Binance;
  r.range_description = "4 Mar 2024";
  r.instrument.id = 77;
  return r;
}

TEST(PlainRun, RealTickDayCheck) {
  using D = BookDepth;
  // The end is exclusive: the range stops at midnight of 5 March, so 4 March alone has to be
  // recorded.
  auto ok = tester_check_real_tick_days(request({{20240304, D::Level2}}, kMar4 * kDay, (kMar4 + 1) * kDay));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->id, 1u);
  EXPECT_EQ(tester_check_real_tick_days(
                request({{20240304, D::Level2}, {20240305, D::TradesOnly}}, kMar4 * kDay, (kMar4 + 2) * kDay))
                .error(),
            "20240305: no DOM was recorded for this day; real-tick testing needs the recorder's live days");
  // 1 March lies before the start, so the list holds nothing for this range even though it is not
  // empty.
  EXPECT_EQ(tester_check_real_tick_days(request({{20240301, D::Level2}}, kMar4 * kDay, (kMar4 + 1) * kDay)).error(),
            "nothing recorded for binance:BTCUSDT in 4 Mar 2024");
  // Noon to noon of one day passes; midnight to midnight touches no day.
  EXPECT_TRUE(tester_check_real_tick_days(
                  request({{20240304, D::Level2}}, kMar4 * kDay + kDay / 2, kMar4 * kDay + kDay / 2 + 1))
                  .has_value());
  // Start equal to end is an empty range, so even the recorded 4 March is not reached.
  EXPECT_FALSE(tester_check_real_tick_days(request({{20240304, D::Level2}}, kMar4 * kDay, kMar4 * kDay)).has_value());
}

TEST(PlainRun, DataModeLabels) {
  using D = BookDepth;
  // The weakest depth among the days in range decides the label: one Level2 day between two Level3
  // days gives level 2. The entry of 10 March lies outside the range and reads like an empty list.
  const struct {
    std::vector<RecordedDayEntry> days;
    const char* label;
  } cases[] = {
      {{{20240304, D::Level3}, {20240305, D::Level2}, {20240306, D::Level3}}, "real ticks + book (level 2)"},
      {{{20240304, D::Level3}, {20240305, D::Level3}}, "real ticks + book (level 3)"},
      {{{20240305, D::TradesOnly}, {20240399, D::Level3}}, "real ticks, no book (trades only)"},
      {{{20240310, D::Level3}}, "no recorded data in this range"},
      {{}, "no recorded data in this range"},
  };
  // The range covers 4, 5 and 6 March; midnight of 7 March is its exclusive end.
  for (const auto& c : cases) EXPECT_EQ(data_mode_label(c.days, kMar4 * kDay, (kMar4 + 3) * kDay), c.label);
}

TEST(PlainRun, LatencyAndConfiguration) {
  // The first argument wins when set, then the second, then the default of 500'000.
  EXPECT_EQ(tester_order_latency(std::nullopt, std::nullopt), 500'000u);
  EXPECT_EQ(tester_order_latency(std::nullopt, 250'000), 250'000u);
  EXPECT_EQ(tester_order_latency(7, 250'000), 7u);
  // The configuration is built without any recorded day. Start and end differ so that a swap of
  // the two would show.
  TesterRunRequest r = request({}, 5, 9);
  r.recordings_root = "/rec";
  r.capital = 42;
  r.warmup_sessions = 3;
  const BacktestConfig c = tester_backtest_config(r, 1234);
  EXPECT_EQ(c.data_folder, "/rec");
  ASSERT_EQ(c.instruments.size(), 1u);
  EXPECT_EQ(c.instruments[0].symbol, "BTCUSDT");
  EXPECT_EQ(c.settings_name, "tester defaults");
  EXPECT_EQ(c.start_ns, 5);
  EXPECT_EQ(c.end_ns, 9);
  EXPECT_EQ(c.capital, 42);
  EXPECT_EQ(c.warmup_sessions, 3);
  EXPECT_EQ(c.latency_ns, 1234u);
  // The four results fit a quarter of the argument, rounded down and capped at 4: 15 / 4 gives 3,
  // while 64 / 4 would be 16.
  EXPECT_EQ(backtest_shard_count(4), 1u);
  EXPECT_EQ(backtest_shard_count(8), 2u);
  EXPECT_EQ(backtest_shard_count(15), 3u);
  EXPECT_EQ(backtest_shard_count(64), 4u);
}

TEST(PlainRun, LoadRefusalsAndOverrides) {
  using S = StrategyLoadState;
  // The number picks the singular or plural wording for compile errors. The last argument is a
  // stored message, which Failed returns unchanged.
  EXPECT_EQ(strategy_load_refusal(S::Compiling, "Trend", 0, ""), "Trend is still compiling");
  EXPECT_EQ(strategy_load_refusal(S::NoModule, "Trend", 0, ""), "Trend has no module");
  EXPECT_EQ(strategy_load_refusal(S::CompileErrors, "Trend", 1, ""), "Trend has 1 error; fix it first");
  EXPECT_EQ(strategy_load_refusal(S::CompileErrors, "Trend", 3, ""), "Trend has 3 errors; fix them first");
  EXPECT_EQ(strategy_load_refusal(S::Indicator, "Ma", 0, ""), "Ma: this is an indicator; put it in scripts\\");
  EXPECT_EQ(strategy_load_refusal(S::PythonFile, "x", 0, ""),
            "Python strategies run from Python today (qx_bt); visual Python testing is P5");
  EXPECT_EQ(strategy_load_refusal(S::Failed, "x", 0, "stored"), "stored");
  // A size that is negative, zero, infinite or not a number must leave the strategy's own size of
  // 2 in place.
  const double sizes[] = {-1, 0, INFINITY, NAN};
  for (double size : sizes) {
    strat::StrategyParams p;
    p.size = 2;
    tester_apply_overrides(p, size, 0);
    EXPECT_EQ(p.size, 2) << size;
  }
  strat::StrategyParams p;
  // The same parameters go through all three calls, so each mode has to replace the one before it:
  // 4 is Long, 3 Both, 2 Short.
  tester_apply_overrides(p, 0.5, 4);
  EXPECT_EQ(p.size, 0.5);
  EXPECT_EQ(p.allow, strat::Allow::Long);
  tester_apply_overrides(p, 0.5, 3);
  EXPECT_EQ(p.allow, strat::Allow::Both);
  tester_apply_overrides(p, 0.5, 2);
  EXPECT_EQ(p.allow, strat::Allow::Short);
}

}  // namespace
}  // namespace qx::backtest
