#pragma once
// The state a visual run's thread owns, shared by the run's step, its
// commands and its pacing (private to the tester).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backtest/journal.hpp"
#include "backtest/pacing.hpp"
#include "backtest/session.hpp"
#include "backtest/visual_run.hpp"
#include "bars/series.hpp"
#include "engine/runtime/local.hpp"
#include "strat/outputs.hpp"
#include "strat/script.hpp"
#include "strat/views.hpp"

namespace qx::backtest::detail {

// The refusal of a rewind, or of a restart, of a strategy with no way to start again.
inline constexpr const char* kCannotRestart = "this strategy cannot restart, so the tester cannot rewind it";

enum class RunPhase : uint8_t { Starting, Paused, Playing, Stepping, Seeking, Finishing, AtEnd, Over };

// Sees the records of each applied batch: prints of the run's instrument,
// new candles, order events and fills. Time, tick and volume candles are
// counted here; delta, range, renko, kagi and point-and-figure candles come
// from a bar series of the run's own, trimmed to its newest bars.
struct StepWatch final : RecordObserver {
  uint32_t run_instrument = 1;
  bars::BarType frame;
  bool counts_candles = false;  // the frame is one the run can follow
  int64_t bucket = INT64_MIN;   // time frames: the candle of the last print
  int64_t filled = 0;           // tick and volume frames: what the open candle holds
  bool opened = false;
  std::unique_ptr<bars::SessionCalendar> calendar;
  std::optional<bars::BarSeries> series;
  bool print = false;
  bool candle = false;
  uint8_t bits = 0;  // bit 0 a strategy mark, bit 1 an order event, bit 2 a fill
  void on_record(const core::StreamRecord& r) override;
};

// Whether the run follows the candles of a frame: time and second frames of
// a count above 0, tick frames likewise, volume, delta and nanosecond frames
// of a span above 0, range frames up to 2,097,151 ticks, renko and kagi from
// 1 to 2,097,151, point-and-figure boxes likewise with a reversal above 0
// whose product with the box stays below 2,097,152.
bool frame_is_followed(const bars::BarType& frame);
// Prepares the watch for a new pass with the run instrument's session.
void step_watch_start(StepWatch& w, uint32_t run_instrument, const bars::BarType& frame,
                      const std::vector<core::Instrument>& instruments);

// A view the window opened: served from the current engine, copied into the
// window's buffer (whose writer lives as long as the view) at each frame.
struct ViewFeed {
  uint64_t id = 0;
  engine::PanelDataNeed need;
  std::shared_ptr<spsc::WakeSignal> signal;
  spsc::TripleWriter<engine::ViewSlot> out;
  std::optional<engine::ViewReader> reader;  // none: no engine, or the engine refused the view
  uint64_t subscription = 0;
};

// A strategy mark as the journal last saw it, with its text's hash and id.
struct SeenMark {
  strat::OutputKey key;
  double price = 0;
  uint32_t style = 0, color = 0;
  uint16_t number = 0, count = 0;
  uint8_t position = 0, event = 0, flag = 0;
  uint64_t text_hash = 0;
  uint32_t text_id = 0;
  static bool same_value(double a, double b) { return a == b || (a != a && b != b); }
  // The same mark: every field and the text.
  bool same(const SeenMark& m) const {
    return key == m.key && same_value(price, m.price) && style == m.style && color == m.color && number == m.number &&
           count == m.count && position == m.position && event == m.event && flag == m.flag && text_hash == m.text_hash;
  }
  // Still shown: the same place, group, direction and value.
  bool same_place(const SeenMark& m) const {
    return key == m.key && number == m.number && position == m.position && same_value(price, m.price);
  }
};

// The strategy's marks from `from` on, as last journaled.
struct MarkWatch {
  strat::OutputKey from{INT64_MIN, 0, 0, 0, 0};
  std::vector<SeenMark> seen, spare;
  std::vector<uint8_t> used;
  uint64_t changes = 0;  // of the outputs at the last look
  bool looked = false;
};
// Journals the marks new since the last look (with the mark's own flag: a
// mark of a forming bar) and, flagged removed, those no longer shown; true
// when a mark was added.
bool mark_watch_look(MarkWatch& w, const strat::InstanceOutputs& o, RunJournal& journal, uint32_t instrument,
                     int64_t time, bool warm);

// One pass of the data: a new one on every start and rewind.
struct RunCore {
  std::unique_ptr<BacktestSession> session;
  EventBatch batch;
  StepWatch watch;
  engine::LocalPositionSnapshot positions;
  bool end_marked = false;
  MarkWatch marks;
  uint64_t log_written_seen = 0;  // the strategy's count of lines ever logged, as last journaled
  std::optional<std::pair<strat::StrategyState, uint64_t>> last_state;  // with the hash of its text
  std::shared_ptr<const RunResult> result;                              // built when first asked for
};

struct VisualRun {
  bool paced = false;
  double speed = 0;
  BacktestConfig config;
  uint32_t run_instrument = 1;
  bars::BarType frame;
  std::shared_ptr<const RunClock> clock;
  int64_t skip_quiet_gap = 0;
  int64_t publish_interval = 0;
  bool collect_timing = false;
  std::shared_ptr<ControlChannel> commands;
  std::shared_ptr<RunWaker> waker;
  std::shared_ptr<VisualRunBoard> board;
  std::unique_ptr<RunJournal> journal;
  std::unique_ptr<strat::StrategyInstance> first_instance;  // serves the first start only
  RestartFactory restart;

  std::unique_ptr<RunCore> core;
  RunPhase phase = RunPhase::Starting;
  std::string over_text;
  // Stepping: the request and where a candle step stops (kind 0 none, 1 a time, 2 the next candle).
  StepUntil step_until = StepUntil::OneStep;
  int64_t step_until_time = 0;
  uint8_t step_target_kind = 0;
  int64_t step_target = 0;
  int64_t step_issued_at = 0;
  // Seeking.
  int64_t seek_target = 0, seek_origin = 0;
  bool seek_resume = false;

  std::vector<std::shared_ptr<RunResultSlot>> waiters;
  std::vector<ViewFeed> views;  // in the order they were opened
  std::shared_ptr<spsc::WakeSignal> view_signal = std::make_shared<spsc::WakeSignal>();
  std::vector<int64_t> lateness, publish_durations, step_latencies;
  uint64_t frames = 0, steps = 0;

  PaceAnchor anchor;
  int64_t next_deadline = 0;
  int64_t current_event = INT64_MIN;  // unset
  int64_t last_publish = -(int64_t(1) << 62);
  uint32_t pass = 0;
  bool dirty = true;
  bool phase_changed = true;
  bool pause_after_warmup = false;
  bool commands_gone = false;
};

// Step result bytes: 0 the batch (0 or 1 a print, 2 nothing ready, 0xFF no
// further step), 1 the candle flag (with 0xFF: the data ended), 2 the event bits.
inline constexpr uint32_t kStepIdle = 2;
inline constexpr uint32_t kStepNone = 0xFF;

uint32_t visual_run_step(VisualRun& run);
uint32_t visual_run_settle(VisualRun& run, uint32_t result);
std::expected<void, BacktestError> visual_run_start(VisualRun& run);
// Hands the engine's feeds the replay rate of `phase` (Playing paced at a
// multiple of market time; 0 otherwise).
void set_replay_rate(VisualRun& run, RunPhase phase);
void set_run_phase(VisualRun& run, RunPhase phase, std::string text = {});
void fail_result_slots(VisualRun& run, const std::string& text);
void publish_run_frame(VisualRun& run);
void publish_run_timing(VisualRun& run);
// The receive time of the next event when a batch is ready.
std::optional<int64_t> next_event_time(VisualRun& run);

// Views: registered on the run's current engine (again after a restart),
// published into the window's buffers at frames.
void view_subscribe(VisualRun& run, ViewFeed& feed);
void views_resubscribe(VisualRun& run);
// The run's engine's number of the window's view `id`; 0 when it has none.
uint64_t view_subscription_of(const VisualRun& run, uint64_t id);
void views_publish(VisualRun& run);
// True while a view's series of another candle is still being built from the run's tapes.
bool views_building(const VisualRun& run);
void view_open(VisualRun& run, TesterControl& c);
void view_update(VisualRun& run, TesterControl& c);
void view_close(VisualRun& run, uint64_t id);

void visual_run_apply(VisualRun& run, TesterControl command);
void visual_run_advance(VisualRun& run);
void visual_run_drive(VisualRun& run);

}  // namespace qx::backtest::detail
