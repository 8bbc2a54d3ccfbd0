#pragma once
// A visual run: one strategy played over recorded days on the thread "qx-vt",
// at a multiple of market time, at a rate of prints per second or as fast as
// it goes, with pause, steps, seeks, rewinds, finish and cancel. The window
// and the run never wait for each other: the window sends `TesterControl`
// commands over a channel and wakes the run; the run publishes its status,
// speed, progress and account on a board, writes the run journal and fills
// result slots once.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backtest/account_buffer.hpp"
#include "backtest/config.hpp"
#include "backtest/error.hpp"
#include "backtest/run_clock.hpp"
#include "backtest/visual_status.hpp"
#include "bars/series.hpp"
#include "core/instrument.hpp"
#include "engine/api/orders.hpp"

namespace qx::strat {
struct StrategyInstance;
}
namespace qx::engine {
struct ShardState;
}

namespace qx::backtest {

struct JournalStore;
struct RunJournal;
struct RunViewRequest;

enum class TesterControlKind : uint8_t {
  Play = 0,
  Pause = 1,
  SetSpeed = 2,  // limited, value; not limited means Max
  SeekTo = 3,    // time
  Back = 4,      // time: the span
  Step = 5,      // until, time (ReachTime), issued_at
  Finish = 6,    // slot
  Cancel = 7,
  OpenView = 8,
  UpdateView = 9,
  CloseView = 10,
  Query = 11,
};

struct TesterControl {
  TesterControl(TesterControlKind k = TesterControlKind::Play) : kind(k) {}  // NOLINT: a command is its kind
  TesterControlKind kind;
  bool limited = false;
  double value = 0;
  int64_t time = 0;
  StepUntil until = StepUntil::OneStep;
  int64_t issued_at = 0;
  std::shared_ptr<RunResultSlot> slot;
  std::shared_ptr<RunViewRequest> view;  // OpenView, UpdateView
  uint64_t view_id = 0;                  // OpenView, UpdateView, CloseView
  // Query: runs on the run's thread over its engine's state (null when the
  // run has no engine) and answers on the caller's own channel.
  std::function<void(engine::ShardState*)> query;
  // Query of one of the window's views (`view_id`, the window's number): as
  // `query`, with the run's engine's own number of that view (0: none is open).
  std::function<void(engine::ShardState*, uint64_t)> view_query;
};

// Commands from any number of senders to the run's thread.
struct ControlChannel {
  std::mutex lock;
  std::deque<TesterControl> queue;
  bool senders_gone = false;
  bool receiver_gone = false;
};

// What the run publishes for the window; every field may be read at any time.
struct VisualRunBoard {
  StatusSlot status;
  std::atomic<bool> idle{true};    // Play is shown
  std::atomic<bool> ended{false};  // AtEnd
  std::atomic<int64_t> last_event_time{0};
  int64_t range_start = 0, range_end = 0;  // set before the run starts
  std::atomic<int64_t> speed{-1};          // bits of the speed when paced, -1 at Max
  std::atomic<uint64_t> commands_sent{0}, commands_handled{0};
  std::atomic<uint64_t> journal_mismatches{0};
  std::atomic<bool> thread_ended{
      false};  // the run's thread let go of the run  // records a rewound pass wrote differently

  std::mutex notice_lock;
  std::string notice;

  std::mutex timing_lock;
  std::vector<int64_t> lateness, publish_durations, step_latencies;
  uint64_t frames = 0, steps = 0;

  AccountBuffer account;  // written by the run's thread alone, read whole by any thread
};

// The speed a run keeps: NaN gives 1, a rate of prints per second (negative)
// is held to -1000 .. -0.005, a multiple of market time to 0.125 .. 1024; 0
// when not paced.
double visual_speed_rule(bool paced, double speed);

// A fresh strategy instance for a rewound run, given the new session's instruments.
using RestartFactory =
    std::function<std::expected<strat::StrategyInstance, BacktestError>(const std::vector<core::Instrument>&)>;

// Moved into the run's thread.
struct VisualRunSetup {
  bool paced = false;
  double speed = 0;
  BacktestConfig config;
  uint32_t run_instrument = 1;
  bars::BarType frame{0, 60, 0};
  std::shared_ptr<const RunClock> clock;
  int64_t skip_quiet_gap = 0;  // 0: off
  uint32_t publish_rate = 240;
  bool start_paused = false;
  bool collect_timing = false;
  std::shared_ptr<ControlChannel> commands;
  std::shared_ptr<RunWaker> waker;
  std::shared_ptr<VisualRunBoard> board;
  std::unique_ptr<RunJournal> journal;  // the writer half; its store is shared
  std::unique_ptr<strat::StrategyInstance> instance;
  RestartFactory restart;
  std::promise<std::expected<std::vector<core::Instrument>, BacktestError>> reply;

  VisualRunSetup();
  ~VisualRunSetup();
  VisualRunSetup(VisualRunSetup&&) noexcept;
  VisualRunSetup& operator=(VisualRunSetup&&) noexcept;
};

// The body of the run's thread: starts the run, answers the reply once, then
// drives the run until the window is gone and nobody waits for a result.
void visual_tester_thread_main(VisualRunSetup setup);

// What a playback control reports.
struct PlaybackStatus {
  std::optional<double> speed;  // none at Max
  int64_t time = 0;             // the last applied event's time
  uint64_t commands_sent = 0, commands_handled = 0;
  bool paused = false;
  bool finished = false;
};

// Play, pause, speed and seek of something that plays market data at a pace.
class PlaybackControl {
 public:
  virtual ~PlaybackControl() = default;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void set_speed(bool limited, double value) = 0;
  virtual void seek(int64_t time) = 0;
  virtual PlaybackStatus status() const = 0;
};

// The window's handle on a visual run. Dropping it closes the command
// channel and wakes the run, which then ends unless a result is awaited.
class VisualRunControl final : public PlaybackControl {
 public:
  VisualRunControl(std::shared_ptr<ControlChannel> channel, std::shared_ptr<RunWaker> waker,
                   std::shared_ptr<VisualRunBoard> board, std::shared_ptr<const RunClock> clock);
  ~VisualRunControl() override;
  VisualRunControl(const VisualRunControl&) = delete;
  VisualRunControl& operator=(const VisualRunControl&) = delete;

  // Counts, sends and wakes the run; false when the run is gone.
  bool send(TesterControl command);
  void pause() override { send({TesterControlKind::Pause}); }
  void resume() override { send({TesterControlKind::Play}); }
  void set_speed(bool limited, double value) override;
  void seek(int64_t time) override;
  void step(StepUntil until, int64_t until_time = 0);
  // Reads the board; never waits on the run.
  PlaybackStatus status() const override;

  VisualRunBoard& board() const { return *board_; }
  const RunClock& clock() const { return *clock_; }

 private:
  std::shared_ptr<ControlChannel> channel_;
  std::shared_ptr<RunWaker> waker_;
  std::shared_ptr<VisualRunBoard> board_;
  std::shared_ptr<const RunClock> clock_;
};

// Asks the run for its final result: a slot the run fills once with its
// result or a failure text; "the tester has stopped" at once when the run is gone.
std::shared_ptr<RunResultSlot> backtest_request_result(VisualRunControl& control);

// A started visual run as its starter hands it to the window.
struct VisualRunHandle {
  std::unique_ptr<VisualRunControl> control;
  std::shared_ptr<VisualRunBoard> board;
  std::shared_ptr<const JournalStore> journal;
  std::vector<core::Instrument> instruments;  // as the run's engine holds them
};

struct VisualRunOptions {
  std::optional<double> speed;  // none: Max
  bool skip_quiet = false;      // quiet stretches over 5 s play in half a second
  bool start_paused = false;
  bool collect_timing = false;
  uint32_t publish_rate = 240;
  ClockSource clock;  // the system's monotonic clock unless given
};

// Starts the thread "qx-vt" and waits until the run is set up (its first
// instance started, its first batch not yet applied).
std::expected<VisualRunHandle, BacktestError> visual_run_open(const BacktestConfig& config, const bars::BarType& frame,
                                                              const VisualRunOptions& options,
                                                              strat::StrategyInstance instance, RestartFactory restart);

}  // namespace qx::backtest
