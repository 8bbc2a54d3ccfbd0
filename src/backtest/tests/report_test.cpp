// The metrics report: its keys and their order, the metrics of small cases
// worked by hand, and every summary metric of seeded random runs against an
// independent Python model of the same trades, equity and daily rows.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "backtest/report.hpp"
#include "core/json.hpp"

namespace qx::backtest {
namespace {

constexpr int64_t kDay = 86'400'000'000'000;
// Money is counted in millionths, so 6 * kUnit appears in the report as "6.000000".
constexpr int64_t kUnit = 1'000'000;
// 2024-01-15 09:30:00 UTC
constexpr int64_t kStart = 19'737 * kDay + (9 * 3600 + 30 * 60) * 1'000'000'000LL;

BacktestConfig config() {
  BacktestConfig c;
  // The byte 0xff is not valid UTF-8; the report has to replace it with U+FFFD to stay valid JSON
  // text.
  c.data_folder = "/data/rec\xff";
  c.instruments = {{core::VenueCode::Synth, "TESTUSD"}};
  c.start_ns = kStart;
  c.end_ns = kStart + 10 * kDay;
  c.latency_ns = 250'000;
  c.capital = 10'000 * kUnit;
  // The first number is the instrument's index in the list above. Index 5 has no instrument, so
  // that entry must not reach the report; index 0 has a negative maker fee, a rebate.
  c.fees = {{5, 9, 9}, {0, 4, -2}};
  c.settings_name = "tester defaults";
  return c;
}

// The digests and the fingerprint are arbitrary but fixed, so two calls give equal facts and a
// test can change one value to see the run hash move.
RunFacts facts() {
  RunFacts f;
  f.instruments = {"synth:TESTUSD"};
  f.days = {{"2024-01-15", true, 4000}};
  f.range_text = "label";
  f.instrument_digests = {1, 2};
  f.oms_digest = 3;
  f.fingerprint = 0xabc;
  return f;
}

// Closed trades of the given profits one hour apart, each with its equity point.
RunTables tables_of(const std::vector<int64_t>& pnl, int64_t capital) {
  RunTables t;
  t.initial_equity = capital;
  // An equity point holds time, equity, drawdown and position. This first one, flat at the
  // starting capital, is there even when no trade follows.
  t.equity.push_back({kStart, capital, 0, 0});
  int64_t equity = capital, peak = capital;
  for (size_t i = 0; i < pnl.size(); i++) {
    TradeRecord r;
    // The extra nanosecond puts the first entry strictly after the starting point, so no two
    // equity points share a time.
    r.entry_t = kStart + int64_t(i) * 3'600'000'000'000LL + 1;
    r.exit_t = r.entry_t + 1'000'000'000;
    r.pnl = pnl[i];
    r.n = uint32_t(i + 1);
    r.side = 1;
    t.trades.push_back(r);
    t.equity.push_back({r.entry_t, equity, equity - peak, 1});
    equity += pnl[i];
    // The peak is raised before the exit point is written, so a new high has a drawdown of 0. With
    // profits of -5 and 1 on 10000, the exits stand at 9995 and 9996 with drawdowns of -5 and -4.
    peak = std::max(peak, equity);
    t.equity.push_back({r.exit_t, equity, equity - peak, 0});
  }
  t.daily = daily_rows(t.equity, capital, t.trades);
  return t;
}

// A missing path fails the test but still returns a null value, so the remaining checks run. That
// null is static because the caller receives a reference to it.
const core::JsonValue& get(const core::JsonValue& v, std::string_view path) {
  const core::JsonValue* x = core::json_get_path(v, path);
  EXPECT_NE(x, nullptr) << path;
  static const core::JsonValue kNull;
  return x ? *x : kNull;
}

TEST(Report, KeysInOrderAndFixedTexts) {
  const RunResult r =
      backtest_report_build(tables_of({-5 * kUnit, 1 * kUnit, 10 * kUnit}, 10'000 * kUnit), config(), facts(), 0);
  std::vector<std::string> keys;
  for (const auto& m : r.report.obj) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "id", "run_hash", "data", "settings", "banner", "summary",
                                            "trades", "equity", "daily", "perf", "warnings"}));
  std::vector<std::string> summary;
  for (const auto& m : get(r.report, "summary").obj) summary.push_back(m.key);
  // The count and three positions stand in for the full list; a key added, removed or moved across
  // one of them shows here.
  EXPECT_EQ(summary.size(), 38u);
  EXPECT_EQ(summary.front(), "net_profit");
  EXPECT_EQ(summary[20], "max_drawdown_duration_ns");
  EXPECT_EQ(summary.back(), "avg_slippage_ticks");
  // The id is spelled from the run's start time in UTC, kStart, and not from the moment the report
  // is built.
  EXPECT_EQ(get(r.report, "id").s, "bt-20240115-093000");
  EXPECT_EQ(get(r.report, "run_hash").s, hex16(r.run_hash));
  EXPECT_EQ(get(r.report, "data.root").s, "/data/rec\xEF\xBF\xBD");
  EXPECT_EQ(get(r.report, "settings.latency_us").i, 250);
  EXPECT_EQ(get(r.report, "settings.capital").s, "10000.000000");
  // Only the fee entry of a listed instrument is written; a rebate stays negative.
  EXPECT_EQ(core::json_to_string(get(r.report, "settings.fees")), R"({"synth:TESTUSD":{"taker_bp":4,"maker_bp":-2}})");
  // The profits are -5, 1 and 10. The median is 1, and so is the trimmed mean, where a plain mean
  // would be 2. Three trades are fewer than five, so nothing is left without the best ones.
  EXPECT_EQ(get(r.report, "summary.median_trade").s, "1.000000");
  EXPECT_EQ(get(r.report, "summary.trimmed_mean_trade").s, "1.000000");
  EXPECT_EQ(get(r.report, "summary.net_without_top5").s, "0.000000");
  EXPECT_EQ(get(r.report, "summary.net_profit").s, "6.000000");
  // The long lists' members, order and value forms.
  RunTables two = tables_of({-5 * kUnit, 1 * kUnit}, 10'000 * kUnit);
  // The second trade is edited after the equity and daily rows were built. Its profit stays at 1,
  // so those rows still agree with it.
  TradeRecord& x = two.trades[1];
  x.size = 3;
  x.entry_price = 101.5;
  x.exit_price = 99;
  x.fees = 250;
  x.mae = -2;
  x.mfe = 1;
  x.instrument = 7;
  x.side = 2;
  const RunResult lists = backtest_report_build(two, config(), facts(), 0);
  // Money is written as text with six decimals, prices, sizes and times as plain numbers: fees of
  // 250 millionths become "0.000250".
  EXPECT_EQ(core::json_to_string(get(lists.report, "trades").arr.at(1)),
            R"({"n":2,"instrument":7,"side":"short","entry_t":)" + std::to_string(x.entry_t) + R"(,"exit_t":)" +
                std::to_string(x.exit_t) +
                R"(,"size":3,"entry_price":101.5,"exit_price":99,"pnl":"1.000000","fees":"0.000250",)"
                R"("mae":"-0.000002","mfe":"0.000001"})");
  EXPECT_EQ(core::json_to_string(get(lists.report, "equity.equity")),
            R"(["10000.000000","10000.000000","9995.000000","9995.000000","9996.000000"])");
  EXPECT_EQ(core::json_to_string(get(lists.report, "equity.drawdown")),
            R"(["0.000000","0.000000","-5.000000","-5.000000","-4.000000"])");
  EXPECT_EQ(core::json_to_string(get(lists.report, "equity.position")), "[0,1,0,1,0]");
  // Both trades fall on day 19737 since the epoch: -5 + 1 gives -4, and one winner of two gives
  // 0.5.
  EXPECT_EQ(core::json_to_string(get(lists.report, "daily").arr.at(0)),
            R"({"day":19737,"pnl":"-4.000000","trades":2,"win_rate":0.5})");
  EXPECT_EQ(get(r.report, "data.fingerprint").s, "0000000000000abc");
  EXPECT_TRUE(get(r.report, "banner").is_null());
}

TEST(Report, RunWithoutTradesAndOnlyWinners) {
  const RunResult none = backtest_report_build(tables_of({}, kUnit), config(), facts(), 0);
  EXPECT_EQ(get(none.report, "summary.trades").i, 0);
  EXPECT_EQ(get(none.report, "summary.win_rate").f, 0.0);
  // Without losses the profit factor has no divisor, so it is null and not 0 or infinity.
  EXPECT_TRUE(get(none.report, "summary.profit_factor").is_null());
  EXPECT_EQ(get(none.report, "summary.expectancy").s, get(none.report, "summary.net_profit").s);
  EXPECT_EQ(get(none.report, "summary.median_trade").s, "0.000000");
  EXPECT_EQ(get(none.report, "summary.avg_hold_ns").i, 0);
  const RunResult wins = backtest_report_build(tables_of({kUnit, 0, 2 * kUnit}, kUnit), config(), facts(), 0);
  EXPECT_EQ(get(wins.report, "summary.gross_loss").s, "0.000000");
  EXPECT_TRUE(get(wins.report, "summary.profit_factor").is_null());
  EXPECT_EQ(get(wins.report, "summary.scratches").i, 1);
  EXPECT_EQ(get(wins.report, "summary.max_win_streak").i, 1);  // the scratch broke the streak
  // A trade of exactly 0 is a scratch, neither won nor lost. The rate is 2 of 2, not 2 of 3.
  EXPECT_EQ(get(wins.report, "summary.win_rate").f, 1.0);
}

TEST(Report, RejectsInCodeOrderAndTheHashFollowsItsInputs) {
  RunTables t = tables_of({}, kUnit);
  t.refusals = {{1, 2}, {4, 3}, {17, 1}};
  const RunResult r = backtest_report_build(t, config(), facts(), 0);
  // Each refusal is a code with its count. Code 17 has no name, so the number itself becomes the
  // key.
  EXPECT_EQ(core::json_to_string(get(r.report, "summary.rejects")), R"({"MaxPosition":2,"LockedOut":3,"17":1})");
  RunFacts f = facts();
  // The hash is computed from the configuration and the facts alone: the refusals in the tables
  // are not passed here, yet it equals the report's.
  EXPECT_EQ(backtest_run_hash(config(), f), r.run_hash);
  f.oms_digest++;
  EXPECT_NE(backtest_run_hash(config(), f), r.run_hash);
  BacktestConfig c = config();
  c.tracker_params[1] = 9;
  EXPECT_NE(backtest_run_hash(c, facts()), r.run_hash);
}

// Seeded random runs: trades, open-profit wiggles, days with and without
// trades, a capital of 0 at times; the Python model recomputes every metric.
TEST(Report, EverySummaryMetricMatchesAnIndependentModel) {
  const char* root = std::getenv("QX_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "QX_SOURCE_DIR is not set (run the tests through ctest)";
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("qx_bt_report_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The fixed seed repeats the same runs every time. Each draw shifts all later ones, so adding or
  // reordering a call changes every following case.
  std::mt19937_64 rng(42);
  std::string args;
  const size_t sizes[] = {0, 1, 2, 3, 19, 20, 40, 137, 600};
  for (size_t run = 0; run < std::size(sizes); run++) {
    const size_t n = sizes[run];
    RunTables t;
    // The run at index 2, with two trades, starts from a capital of 0, where a ratio to the
    // capital has no divisor.
    t.initial_equity = run == 2 ? 0 : int64_t(rng() % 100'000) * kUnit;
    t.equity.push_back({kStart, t.initial_equity, 0, 0});
    int64_t time = kStart, equity = t.initial_equity;
    for (size_t i = 0; i < n; i++) {
      TradeRecord r;
      time += int64_t(rng() % (kDay / 3));
      r.entry_t = time;
      const int64_t open = int64_t(rng() % 2'000'000'000) - 1'000'000'000;
      t.equity.push_back({time, equity, 0, (rng() & 1) ? 3 : -2});
      time += int64_t(rng() % (kDay / 4)) + 1;
      // The open profit shows in this point only and is not carried into `equity`, so the curve
      // can dip or peak in ways the closed trades alone don't reveal.
      t.equity.push_back({time, equity + open, 0, 5});
      time += int64_t(rng() % 1'000'000) + 1;
      r.exit_t = time;
      // About one trade in seven is a scratch; the others range from -1400 to just under 1600
      // units of money.
      r.pnl = (rng() % 7 == 0) ? 0 : int64_t(rng() % 3'000'000'000) - 1'400'000'000;
      r.mae = -int64_t(rng() % 500'000'000);
      r.mfe = int64_t(rng() % 500'000'000);
      r.n = uint32_t(i + 1);
      r.side = uint8_t(1 + (rng() & 1));
      equity += r.pnl;
      t.equity.push_back({time, equity, 0, 0});
      t.trades.push_back(r);
    }
    t.daily = daily_rows(t.equity, t.initial_equity, t.trades);
    BacktestConfig c = config();
    // The configured capital has to follow the tables' starting equity, or the report would hold
    // two different capitals.
    c.capital = t.initial_equity;
    const RunResult r = backtest_report_build(t, c, facts(), 0);
    const auto path = dir / ("report_" + std::to_string(run) + ".json");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python reads it.
    std::ofstream(path) << core::json_to_string(r.report);
    args += " '" + path.string() + "'";
  }
  const std::string cmd = "/usr/bin/python3 '" + std::string(root) + "/src/backtest/tests/metrics_model.py'" + args;
  // One Python process checks all nine reports, and a zero exit status means they agree. EXPECT,
  // not ASSERT, lets the folder be removed after a mismatch too.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::backtest
