#pragma once
// "Test on history": the thread qx-strategy-test runs a compiled strategy over
// the last recorded days of one instrument, or over the sample days, in one
// batch run of the tester with the paper venue's fills, and sends back either
// the result or an error text.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/tester/strategy_test_result.hpp"
#include "backtest/config.hpp"
#include "bars/series.hpp"
#include "core/instrument.hpp"

namespace qx::backtest {
struct BacktestError;
struct RunProgress;
}  // namespace qx::backtest
namespace qx::strat {
class EventSource;
}

namespace qx::app {

template <class T>
class Channel;

struct TestRequest {
  std::string script_name;
  std::vector<uint8_t> module_bytes;
  std::string recordings_folder;
  std::string data_folder;  // the sample days live in its "sample" folder
  std::string symbol;       // at most 31 bytes
  std::string limits_note;
  std::optional<uint32_t> hour_limit;
  bars::BarType bar_context{0, 60, 0};  // the chart's bars: the strategy's frame in the run
  backtest::BacktestRisk risk;
  uint16_t warmup_sessions = 1;
  bool sample_data = false;
  core::VenueCode venue = core::VenueCode::None;
  // The fundamentals store's query client: the strategy's fundamentals queries
  // answer from it during the test. None where no fundamentals store runs.
  std::shared_ptr<strat::EventSource> fundamentals;
};

// Shared between the test thread (progress, events) and the UI (cancel).
struct TestProgressCells {
  std::atomic<uint32_t> progress_permille{0};
  std::atomic<uint64_t> events{0};
  std::atomic<uint8_t> cancel{0};
};

// The one message on the result channel: the result or an error text.
using TestOutcome = std::variant<StrategyTestResult, std::string>;

inline constexpr std::string_view kCancelledText = "Cancelled.";
inline constexpr std::string_view kDefaultLimitsNote = "default limits (your settings could not be read)";
inline constexpr std::string_view kTestThreadFailedText = "could not start the test thread";
// How long a test waits for the settings snapshot before it runs on the defaults.
inline constexpr int64_t kSettingsSnapshotWaitNs = 400'000'000;

// The limits a test runs with: the risk limits of the settings snapshot, noted as
// "snapshot of your settings at HH:MM:SS UTC" (the time of day of `utc_ns`), or
// without a snapshot zero limits and the default-limits note.
struct TestLimits {
  std::string note;
  backtest::BacktestRisk risk;
};
TestLimits test_limits_of(const std::optional<backtest::BacktestRisk>& snapshot, int64_t utc_ns);
inline constexpr std::string_view kBadRecordedDayText = "bad recorded day";

// "Nothing recorded yet for SYMBOL. The app records while it is open; you can also test on the 3 sample days
// (synthetic)."
std::string nothing_recorded_text(std::string_view symbol);

// "Cancelled." for a cancelled run, a plain message as it stands, else the error's display text.
std::string test_error_text(const backtest::BacktestError& e);

// Publishes the run's progress; false (stop) once the cancel flag is set.
bool test_progress_report(TestProgressCells& cells, double fraction, uint64_t events);

// The tested range of a day list (YYYYMMDD ascending): the last 7 days at most,
// the first of them left to the warm-up for sample data with 3 days or more,
// cut to the hour limit. "bad recorded day" when an end day is no date.
struct TestRange {
  int64_t start_ns = 0;
  int64_t end_ns = 0;
};
std::expected<TestRange, std::string> test_choose_range(const std::vector<uint32_t>& days, bool sample_data,
                                                        std::optional<uint32_t> hour_limit);

// The whole test on the calling thread.
TestOutcome strategy_test_run(const TestRequest& request, TestProgressCells& cells);

// The body of qx-strategy-test: runs the test and sends its outcome (a closed
// channel drops it).
void strategy_test_thread_main(std::shared_ptr<Channel<TestOutcome>> results, TestRequest request,
                               std::shared_ptr<TestProgressCells> cells);

}  // namespace qx::app
