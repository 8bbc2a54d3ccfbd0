#pragma once
// One backtest run: the recorded days of the run's instruments replayed by a
// feed thread into a ring, read on the caller's thread into the run's own
// engine, with one strategy, the order latency and the run's accounting.
// A batch run is open (backtest_run_batch), start the strategy, pump to the
// end (backtest_pump_events, which finishes the run).
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/config.hpp"
#include "backtest/error.hpp"
#include "backtest/report.hpp"
#include "core/instrument.hpp"
#include "core/market_event.hpp"

namespace qx::bars {
struct BarType;
}
namespace qx::strat {
struct StrategyInstance;
struct InstanceView;
class EventHook;
}  // namespace qx::strat
namespace qx::core {
struct StreamRecord;
}

namespace qx::backtest {

struct TesterEngine;
struct SessionState;
struct RunJournal;

struct RunProgress {
  uint64_t events = 0;    // market events applied
  int64_t time_ns = 0;    // the engine's data time
  float fraction = 0.0f;  // 0 to 1 of the run's range
};

// Called at most every 100 ms while a run is pumped (also while it waits for
// data); false cancels the run.
using ProgressFn = bool (*)(void* ctx, const RunProgress& progress);

// Sees every stream record of the run's engine in order, after the strategy
// and the accounting did (a visual run's journal, tests).
class RecordObserver {
 public:
  virtual ~RecordObserver() = default;
  virtual void on_record(const core::StreamRecord& record) = 0;
};

struct BacktestSession {
  BacktestConfig config;
  std::string range_text;
  std::vector<DataDay> days;                   // opened recorded days, in opening order
  std::vector<std::string> instrument_labels;  // "venue:SYMBOL"
  std::vector<core::Instrument> instruments;   // as the run's engine holds them (id = slot)
  uint64_t total_events = 0;
  uint64_t total_trades = 0;
  uint64_t fingerprint = 0;
  bool sample = false;
  bool started = false;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<SessionState> state;

  BacktestSession();
  ~BacktestSession();
  BacktestSession(const BacktestSession&) = delete;
  BacktestSession& operator=(const BacktestSession&) = delete;
};

// Checks the configuration, opens the recorded days through a replay feed
// on a thread of the given name and builds the run's engine.
std::expected<std::unique_ptr<BacktestSession>, BacktestError> backtest_run_batch(const BacktestConfig& config,
                                                                                  std::string_view feed_thread_name);

// Adds the strategy on the first instrument; it warms up on the days before
// the start (its orders then are counted, never sent). `bars` is its frame.
std::expected<uint32_t, BacktestError> backtest_start_strategy(BacktestSession& s, strat::StrategyInstance instance,
                                                               const bars::BarType& bars);

// Pumps the events to the end of the data and finishes the run.
std::expected<RunResult, BacktestError> backtest_pump_events(BacktestSession& s, void* ctx, ProgressFn progress);

// Drains what is left and closes the run's journal with its last equity point
// and "run end"; only once, however often it is called.
void session_close_journal(BacktestSession& s);

// Drains what is left, stops the feed thread, closes the equity series and
// builds the report; the session keeps a fresh tracker.
RunResult backtest_finish(BacktestSession& s);

// The run's engine (tests, the visual run).
TesterEngine& session_engine(BacktestSession& s);
void session_set_observer(BacktestSession& s, RecordObserver* observer);
// Runs the session the long way, for tests that compare both: the engine's
// records read back through the stream's ring (as a reader on another thread
// reads them) instead of taken from its flushes, and the strategy's frame fed
// everything whether its scripts read it or not. Called before the strategy starts.
void session_use_reference_path(BacktestSession& s);
// Writes the run's journal from now on ("run start" first); none stops it.
// `stepped`: the driver ends each of its steps with session_journal_step.
void session_set_journal(BacktestSession& s, RunJournal* journal, bool stepped = false);
// Before a driver's step: "warm-up end", once, when the step's first event is
// past the warm-up, at its venue time (its receive time when it has none).
void session_journal_warmup_end(BacktestSession& s, const core::MarketEvent& first);
// After a driver's step: its records journaled (orders, positions, trades) at
// the run clock, raised to the engine's data time; returns that clock, the
// time of every record the step still writes.
int64_t session_journal_records(BacktestSession& s, bool warm);
// The end of a driver's step: an equity point when the step held a fill or
// started a new candle.
void session_journal_step(BacktestSession& s, bool candle);

// A driven run's events, cut at the feed's end-of-batch marks: one buffer
// reused for the whole run, grown only when one batch is larger than it.
struct EventBatch {
  std::vector<core::MarketEvent> events;
  size_t consumed = 0;  // given to the engine
  size_t filled = 0;    // copied from the feed's ring
  size_t scanned = 0;   // looked at for an end-of-batch mark
};

enum class BatchState : uint8_t { Ready, Pending, Ended };

// The next batch of a driven run: Ready with `count` events from `consumed`
// on (a batch ends at an end-of-batch mark; once the feed ended, whatever is
// left), Pending while the feed still runs, Ended when nothing is left. Asked
// again before the batch is applied, it answers the same batch.
BatchState event_batch_peek(BacktestSession& s, EventBatch& b, size_t& count);
// Applies `count` events from `consumed` on to the run's engine and marks them read.
std::expected<void, BacktestError> session_apply_batch(BacktestSession& s, EventBatch& b, size_t count);
// The failure of the feed thread, once it ended with one.
std::optional<BacktestError> session_feed_error(BacktestSession& s);

// Scripts of the run read fundamental event values through `hook` (none: no events).
void session_set_event_hook(BacktestSession& s, std::shared_ptr<strat::EventHook> hook);

// The published view of the run's strategy; none before it was started.
const strat::InstanceView* session_strategy_view(BacktestSession& s);

// Midnight UTC `sessions` days before the UTC day of `start_ns`.
int64_t backtest_warmup_start(int64_t start_ns, uint16_t sessions);

}  // namespace qx::backtest
