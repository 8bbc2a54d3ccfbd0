// "Test on history": the choice of the last recorded days, the texts the user
// reads, the progress cells, and whole tests over small recorded days.
#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/strategies/channel.hpp"
#include "app/tester/sample_days.hpp"
#include "app/tester/strategy_test.hpp"
#include "backtest/error.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "backtest/text.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "script/front.hpp"
#include "script/lower/module.hpp"
#include "strat/events.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
using backtest::testing::kDayNs;
constexpr int64_t kHour = 3'600'000'000'000;

// Drops the validity flag of the conversion, so it is only for day numbers known to be real dates.
int64_t days_of(uint32_t day) {
  return store::day_number_to_days(day).second;
}

TEST(TestRange, TheLastSevenDaysAtMost) {
  const std::vector<uint32_t> nine = {20240101, 20240102, 20240103, 20240104, 20240105,
                                      20240106, 20240107, 20240108, 20240109};
  // Ends are exclusive: nine days to 20240109 start at 20240103 and end at midnight of 20240110. A
  // missing day inside the choice stays in the range, as with 20240228 and 20240301. An hour limit
  // counts from the start and never extends the end, so 1,000 hours over one day still give one
  // day. UINT32_MAX hours would be about 1.5e22 nanoseconds, more than int64_t holds, so that case
  // also guards the arithmetic.
  const struct {
    std::vector<uint32_t> days;
    bool sample;
    std::optional<uint32_t> hours;
    int64_t start_ns, end_ns;
  } cases[] = {
      {nine, false, {}, days_of(20240103) * kDayNs, days_of(20240110) * kDayNs},
      {{20240301}, false, {}, days_of(20240301) * kDayNs, days_of(20240302) * kDayNs},
      {{20240228, 20240301}, false, {}, days_of(20240228) * kDayNs, days_of(20240302) * kDayNs},
      // Sample data: the first of three days only feeds the warm-up.
      {{20241004, 20241005, 20241006}, true, {}, days_of(20241005) * kDayNs, days_of(20241007) * kDayNs},
      {{20241004, 20241005}, true, {}, days_of(20241004) * kDayNs, days_of(20241006) * kDayNs},
      {nine, false, 1u, days_of(20240103) * kDayNs, days_of(20240103) * kDayNs + kHour},
      {nine, false, 0u, days_of(20240103) * kDayNs, days_of(20240103) * kDayNs},
      {{20240301}, false, 1'000u, days_of(20240301) * kDayNs, days_of(20240302) * kDayNs},
      // The largest hour limit reaches past the last day: the range ends with it.
      {{20240301}, false, UINT32_MAX, days_of(20240301) * kDayNs, days_of(20240302) * kDayNs},
  };
  for (const auto& c : cases) {
    auto r = test_choose_range(c.days, c.sample, c.hours);
    // The messages read the first day, so each case in this table needs at least one; the empty
    // choice is tested separately below.
    ASSERT_TRUE(r.has_value()) << c.days.front();
    EXPECT_EQ(r->start_ns, c.start_ns) << c.days.front() << " " << c.days.size();
    EXPECT_EQ(r->end_ns, c.end_ns) << c.days.front() << " " << c.days.size();
  }
  // A number that is no date as the first or last chosen day.
  for (const std::vector<uint32_t>& bad : {std::vector<uint32_t>{20230230}, {20240101, 20241301}, {}})
    EXPECT_EQ(test_choose_range(bad, false, {}).error(), "bad recorded day");
  // Only the first and last chosen days are read.
  EXPECT_TRUE(test_choose_range(
                  {20230230, 20240101, 20240102, 20240103, 20240104, 20240105, 20240106, 20240107, 20240108}, false, {})
                  .has_value());
}

TEST(TestTexts, ErrorsProgressAndCancel) {
  EXPECT_EQ(nothing_recorded_text("ETHUSD"),
            "Nothing recorded yet for ETHUSD. The app records while it is open; you can also test on the 3 sample "
            "days (synthetic).");
  using backtest::BacktestError;
  EXPECT_EQ(test_error_text(BacktestError::cancelled()), "Cancelled.");
  EXPECT_EQ(test_error_text(BacktestError::message("no recording")), "no recording");
  EXPECT_EQ(test_error_text(BacktestError::config("start must be before end")),
            "backtest configuration error: start must be before end");
  EXPECT_EQ(test_error_text(BacktestError::strategy_core("x")), "backtest strategy core error: x");

  TestProgressCells cells;
  // Fractions are held to 0 to 1 and cut, not rounded: 0.4567 gives 456 permille. NaN needs a case
  // of its own, because it fails every comparison and converting it to an integer is undefined.
  const struct {
    double fraction;
    uint32_t permille;
  } cases[] = {{-0.5, 0}, {0.0, 0}, {0.4567, 456}, {1.0, 1000}, {7.0, 1000}, {std::nan(""), 0}};
  for (const auto& c : cases) {
    EXPECT_TRUE(test_progress_report(cells, c.fraction, 42));
    EXPECT_EQ(cells.progress_permille.load(), c.permille) << c.fraction;
    EXPECT_EQ(cells.events.load(), 42u);
  }
  // A nonzero cancel cell turns the return value to false, which is how the reporting side learns
  // to stop. The event count is still stored on that last call.
  cells.cancel.store(1);
  EXPECT_FALSE(test_progress_report(cells, 0.5, 43));
  EXPECT_EQ(cells.events.load(), 43u);
}

// Takes source text through checking, lowering and writing to get the bytes a test request
// carries. A script that does not lower fails the test and yields an empty vector.
std::vector<uint8_t> module_bytes(const std::string& source) {
  script::FrontResult r = script::front_check(source);
  EXPECT_EQ(r.errors, 0u) << source;
  auto lowered = script::lower::module_lower(r.checked, r.tree, false);
  EXPECT_TRUE(lowered.has_value()) << source;
  if (!lowered) return {};
  return script::lower::write_module(*lowered, r.checked, source, false);
}

// The recordings root, cleared before and after each test. The path depends only on the process
// id, so the tests of one process reuse it and only one of these may exist at a time. It is not
// created here, which lets a test start with nothing recorded.
struct Recordings {
  fs::path root = fs::temp_directory_path() / ("qx_strategy_test_" + std::to_string(::getpid()));
  Recordings() { fs::remove_all(root); }
  ~Recordings() { fs::remove_all(root); }
};

// The request the tests share and then adjust. The symbol and venue match what the recorded days
// are stored under, and the limits note comes back word for word inside the result's risk text.
TestRequest request(const fs::path& root, const std::string& source) {
  TestRequest r;
  r.script_name = "Overnight";
  r.module_bytes = module_bytes(source);
  r.recordings_folder = root.string();
  // Kept under the recordings root so that sample data written there is removed with it.
  r.data_folder = (root / "data").string();
  r.symbol = "TESTUSD";
  r.venue = core::VenueCode::Synth;
  r.limits_note = "max position 5";
  r.bar_context = bars::BarType{1, 25, 0};  // bars of 25 trades
  // With no warm-up sessions, the test can start on the first recorded day with nothing before it.
  r.warmup_sessions = 0;
  return r;
}

// The script counts bars in n, buys at bar 40 and exits at bar 70. At 25 trades a bar that is
// about 1,000 and 1,750 trades in, so the first day must hold enough trades for the entry but too
// few for the exit. A different bar size or day length can move the trade off midnight.
const std::string kOvernight =
    "strategy \"Overnight\" with size = 1, latency = 2ms\nkeep n = 0\nn += 1\nif n == 40:\n    buy()\n"
    "if n == 70:\n    exit()\nplot(n)\n";

// Two recorded days and a strategy that holds one position over midnight: the
// result carries the run's trade, read back against the recorded instrument.
TEST(StrategyTestRun, TwoRecordedDaysGiveTheResultOfTheRun) {
  using namespace backtest::testing;
  Recordings rec;
  constexpr int64_t kDay = 20'000;
  ASSERT_TRUE(record_day(rec.root, kDay, generate_day(kDay, 11, 3000)));
  ASSERT_TRUE(record_day(rec.root, kDay + 1, generate_day(kDay + 1, 12, 3000)));
  auto results = std::make_shared<Channel<TestOutcome>>();
  auto cells = std::make_shared<TestProgressCells>();
  // The worker gets its own copies of the two shared pointers and of the request, so nothing it
  // uses depends on this function's locals.
  std::thread t(strategy_test_thread_main, results, request(rec.root, kOvernight), cells);
  std::optional<TestOutcome> got = results->receive();
  // The join comes before any ASSERT, because a failing one returns from the test and destroying a
  // thread that is still joinable ends the process.
  t.join();
  ASSERT_TRUE(got.has_value());
  // The text after the macro is evaluated only when the check fails, which is when the variant
  // does hold the string; otherwise std::get would throw.
  ASSERT_TRUE(std::holds_alternative<StrategyTestResult>(*got)) << std::get<std::string>(*got);
  const StrategyTestResult& r = std::get<StrategyTestResult>(*got);
  EXPECT_EQ(r.strategy_name, "Overnight");
  EXPECT_EQ(r.latency_text, "Orders reach the paper venue 2 ms after the market event that triggered them");
  EXPECT_EQ(r.risk_text, "Risk limits: max position 5; paper fills, same rules as live");
  // The end is the midnight after the second day, so the label is built from day 20,000 to day
  // 20,002, exclusive.
  EXPECT_EQ(r.range_text, *backtest::backtest_range_label(kDay * kDayNs, (kDay + 2) * kDayNs));
  EXPECT_FALSE(r.sample);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trade_count, 1u);
  EXPECT_FALSE(r.notice.has_value());
  const ResultTrade& trade = r.trades[0];
  EXPECT_EQ(trade.n, 1u);
  EXPECT_TRUE(trade.long_side);
  // Entry before the midnight between the two days and exit after it prove that the position was
  // carried from one recorded day into the next.
  EXPECT_LT(trade.entry_t, (kDay + 1) * kDayNs);
  EXPECT_GT(trade.exit_t, (kDay + 1) * kDayNs);
  // TESTUSD: a step of 25 hundredths per tick.
  EXPECT_DOUBLE_EQ(trade.entry_price_units, std::round(trade.entry_price) * 0.25);
  // The price in ticks is rounded to a whole tick before scaling, so 400 ticks read as 100.00.
  EXPECT_DOUBLE_EQ(trade.exit_price_units, std::round(trade.exit_price) * 0.25);
  // This holds because the run has a single trade and it is closed; further trades would make the
  // net profit a sum.
  EXPECT_DOUBLE_EQ(r.net_profit, trade.pnl);
  EXPECT_GT(r.events, 0u);
  EXPECT_FALSE(r.equity.empty());
  EXPECT_EQ(r.run_hash.size(), 16u);
}

// The strategy's fundamentals queries reach the store the request names while the
// test runs; a store that fails only leaves the values empty.
TEST(StrategyTestRun, FundamentalsQueriesReachTheStore) {
  using namespace backtest::testing;
  struct Store : strat::EventSource {
    std::atomic<uint64_t> queries{0};
    bool fail = false;
    std::expected<std::vector<core::FundEvent>, std::string> query(int64_t, int64_t,
                                                                   std::span<const core::FundKey>) override {
      ++queries;
      if (fail) return std::unexpected(std::string("closed"));
      return std::vector<core::FundEvent>{};
    }
  };
  Recordings rec;
  constexpr int64_t kDay = 20'000;
  ASSERT_TRUE(record_day(rec.root, kDay, generate_day(kDay, 11, 3000)));
  // Both passes must end in a result: a failing store may not turn the test's outcome into an
  // error text.
  for (const bool fail : {false, true}) {
    auto store = std::make_shared<Store>();
    store->fail = fail;
    // The script asks for the next event inside its plot, so running it is enough to cause
    // queries.
    TestRequest r = request(rec.root, "strategy \"News\" with size = 1\nplot(events.next())\n");
    r.fundamentals = store;
    TestProgressCells cells;
    TestOutcome got = strategy_test_run(r, cells);
    ASSERT_TRUE(std::holds_alternative<StrategyTestResult>(got)) << std::get<std::string>(got);
    EXPECT_GT(store->queries.load(), 0u) << fail;
  }
}

// Nine recorded days and a folder that is no date: the last seven are tested.
TEST(StrategyTestRun, NineDaysTestTheLastSeven) {
  using namespace backtest::testing;
  Recordings rec;
  constexpr int64_t kDay = 20'000;
  // Days 20,000 to 20,008, each with its own seed.
  for (int64_t d = 0; d < 9; ++d) ASSERT_TRUE(record_day(rec.root, kDay + d, generate_day(kDay + d, 20 + d, 300)));
  const fs::path not_a_date = store::store_day_folder(rec.root, 1, "TESTUSD", 20230230);
  fs::create_directories(not_a_date);
  // A real header is copied in, so the folder differs from a recorded day by its impossible date,
  // 30 February, and not by lacking a header.
  fs::copy_file(store::store_day_folder(rec.root, 1, "TESTUSD", store::days_to_day_number(kDay)) / "header.json",
                not_a_date / "header.json");
  TestProgressCells cells;
  TestOutcome got = strategy_test_run(request(rec.root, kOvernight), cells);
  ASSERT_TRUE(std::holds_alternative<StrategyTestResult>(got)) << std::get<std::string>(got);
  // Of the days 20,000 to 20,008 the last seven start at 20,002, and the exclusive end is 20,009.
  EXPECT_EQ(std::get<StrategyTestResult>(got).range_text,
            *backtest::backtest_range_label((kDay + 2) * kDayNs, (kDay + 9) * kDayNs));
  // An hour limit of 1 covers the first hour after the start only.
  TestRequest one_hour = request(rec.root, kOvernight);
  one_hour.hour_limit = 1;
  got = strategy_test_run(one_hour, cells);
  ASSERT_TRUE(std::holds_alternative<StrategyTestResult>(got)) << std::get<std::string>(got);
  EXPECT_EQ(std::get<StrategyTestResult>(got).range_text,
            *backtest::backtest_range_label((kDay + 2) * kDayNs, (kDay + 2) * kDayNs + kHour));
}

// Sample data with the three days present: nothing is generated, the first day
// is left to the warm-up and the result says it ran on sample data.
TEST(StrategyTestRun, SampleDataRunsOverTheLastTwoSampleDays) {
  Recordings rec;
  // The same folder the request derives from its data folder; days written anywhere else would not
  // be found by the run.
  const fs::path sample = sample_folder(rec.root / "data");
  feed::SyntheticConfig small = feed::synthetic_sample_day_config();
  small.steps_per_second = 0.5;  // about a step a second: the day before is its last ten minutes
  small.virtual_start_ns = 1'728'086'400'000'000'000 - 600'000'000'000;
  small.max_steps = 200'000;
  ASSERT_TRUE(sample_days_generate(sample, small).has_value());
  TestRequest r = request(rec.root, kOvernight);
  r.sample_data = true;
  // No ETHUSD is recorded here and the sample days hold BTCUSD, so a result shows that the sample
  // flag takes precedence over the requested symbol.
  r.symbol = "ETHUSD";
  // The session before the tested range is the ten minutes of 4 October, which is why that short
  // day is enough.
  r.warmup_sessions = 1;
  r.bar_context = bars::BarType{0, 3'600, 0};
  TestProgressCells cells;
  TestOutcome got = strategy_test_run(r, cells);
  ASSERT_TRUE(std::holds_alternative<StrategyTestResult>(got)) << std::get<std::string>(got);
  const StrategyTestResult& result = std::get<StrategyTestResult>(got);
  EXPECT_TRUE(result.sample);
  constexpr int64_t kOct5 = 1'728'086'400'000'000'000;
  EXPECT_EQ(result.range_text, *backtest::backtest_range_label(kOct5, kSampleEndNs));
  EXPECT_GT(result.events, 0u);
  // The warm-up day may feed the strategy but must not trade. The loop also passes when the run
  // made no trades, so it sets no minimum.
  for (const ResultTrade& t : result.trades) EXPECT_GE(t.entry_t, kOct5);
}

// The steps share one root and build on each other: the first needs it empty, and the later ones
// need the day recorded after it.
TEST(StrategyTestRun, FailuresBecomeTheirTexts) {
  using namespace backtest::testing;
  Recordings rec;
  TestProgressCells cells;
  // Nothing recorded.
  TestOutcome got = strategy_test_run(request(rec.root, kOvernight), cells);
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_EQ(std::get<std::string>(got), nothing_recorded_text("TESTUSD"));

  constexpr int64_t kDay = 20'000;
  // With a day recorded, the next request gets past the check for recordings and fails on its
  // range instead.
  ASSERT_TRUE(record_day(rec.root, kDay, generate_day(kDay, 5, 300)));
  TestRequest zero_hours = request(rec.root, kOvernight);
  // Zero hours make the range end where it starts. Choosing the range accepts that, and the
  // backtest then refuses it.
  zero_hours.hour_limit = 0;
  got = strategy_test_run(zero_hours, cells);
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_EQ(std::get<std::string>(got), "backtest configuration error: start must be before end");

  // The sample instrument's folder is a file: the sample days cannot be listed or written.
  const fs::path blocked = store::store_instrument_folder(sample_folder(rec.root / "data"), 1, "BTCUSD");
  fs::create_directories(blocked.parent_path());
  // The temporary stream closes at the end of the statement, so the file is on disk before the run
  // tries to use that path as a folder.
  std::ofstream(blocked) << "x";
  TestRequest sample = request(rec.root, kOvernight);
  sample.sample_data = true;
  got = strategy_test_run(sample, cells);
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  // Only the prefix is compared, which leaves the wording of the underlying failure free to
  // differ.
  EXPECT_TRUE(std::get<std::string>(got).starts_with("backtest store error: ")) << std::get<std::string>(got);

  TestRequest garbage = request(rec.root, kOvernight);
  // The bytes open with the WebAssembly magic but end before a full version field, so looking at
  // the magic alone would not reject them.
  garbage.module_bytes = {0, 'a', 's', 'm', 9, 9};
  got = strategy_test_run(garbage, cells);
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_FALSE(std::get<std::string>(got).empty());
}

}  // namespace
}  // namespace qx::app
