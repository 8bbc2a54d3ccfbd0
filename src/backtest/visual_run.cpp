/*
 * Builds a visual run on its own thread, applies market data batch by batch and shows the outcome
 * to other threads through a shared board, a journal store and result slots. Opening a run fills a
 * setup, starts the thread and blocks until the thread reports the session's instruments or an
 * error. The thread then stays in the drive loop, where each step applies one batch, journals what
 * the strategy showed and returns a packed word that the settle turns into phase changes and
 * answers. Commands come the other way through a locked queue with a waker. The session and engine
 * belong to the tester thread, and a restart replaces them together with everything remembered
 * about their output.
 */
#include "backtest/visual_run.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <thread>

#include "backtest/detail/visual_state.hpp"
#include "backtest/journal.hpp"
#include "backtest/tester_engine.hpp"
#include "bars/session_calendar.hpp"
#include "core/hash.hpp"
#include "core/stream.hpp"
#include "engine/shard/shard_state.hpp"
#include "platform/thread.hpp"
#include "strat/local_backend.hpp"
#include "strat/views.hpp"

namespace qx::backtest {

using detail::RunCore;
using detail::RunPhase;
using detail::VisualRun;

namespace {

// Seeking and finishing both read as busy; the fixed 100 sets finishing apart, since a seek's
// percentage stops at 99.
VisualStatus status_of(RunPhase p, const std::string& text) {
  switch (p) {
    case RunPhase::Starting:
      return {VisualStatusKind::Starting, 0, {}};
    case RunPhase::Paused:
      return {VisualStatusKind::Paused, 0, {}};
    case RunPhase::Playing:
      return {VisualStatusKind::Playing, 0, {}};
    case RunPhase::Stepping:
      return {VisualStatusKind::Stepping, 0, {}};
    case RunPhase::Seeking:
      return {VisualStatusKind::Busy, 0, {}};
    case RunPhase::Finishing:
      return {VisualStatusKind::Busy, 100, {}};
    case RunPhase::AtEnd:
      return {VisualStatusKind::AtEnd, 0, {}};
    case RunPhase::Over:
      return {VisualStatusKind::Over, 0, text};
  }
  return {};
}

// The two flags repeat what the status says as plain atomics, so VisualRunControl::status can read
// them without unpacking the status itself.
void publish_status(VisualRunBoard& board, VisualStatus status) {
  board.idle.store(visual_status_idle(status.kind), std::memory_order_relaxed);
  board.ended.store(visual_status_ended(status.kind), std::memory_order_relaxed);
  publish_visual_status(board.status, std::move(status));
}

}  // namespace

namespace detail {

namespace {
// Bars a run's own series keeps; a new candle is all it reports.
constexpr size_t kWatchBars = 64;
}  // namespace

// Asks the series builder itself whether it accepts the frame and throws the built series away, so
// this answer and the real build follow one rule.
bool frame_is_followed(const bars::BarType& frame) {
  return bars::series_new_from_bar_spec(frame, bars::utc_day_calendar(), 0, 0).has_value();
}

void step_watch_start(StepWatch& w, uint32_t run_instrument, const bars::BarType& frame,
                      const std::vector<core::Instrument>& instruments) {
  w.run_instrument = run_instrument;
  w.frame = frame;
  w.counts_candles = frame_is_followed(frame);
  // Kinds 0, 1, 2, 8 and 9 need only the arithmetic in on_record, so no series is built for them.
  // A frame the builder refuses counts no candles at all.
  if (!w.counts_candles || frame.kind <= 2 || frame.kind == 8 || frame.kind == 9) return;
  const auto it = std::find_if(instruments.begin(), instruments.end(),
                               [&](const core::Instrument& i) { return i.id == run_instrument; });
  // The watch owns the calendar, so it outlives this function along with the series built on it.
  // An instrument that is not in the list falls back to UTC days.
  if (it != instruments.end()) w.calendar = std::make_unique<bars::SessionSpecCalendar>(it->session);
  auto made =
      bars::series_new_from_bar_spec(frame, w.calendar ? *w.calendar : bars::utc_day_calendar(), kWatchBars * 2, 0);
  if (!made) {
    // The probe used UTC days, so a build with the instrument's own calendar can still fail;
    // candle steps then stop after one batch.
    w.counts_candles = false;
    return;
  }
  w.series = std::move(*made);
  w.series->clamp_negative_qty = true;
}

// Called by the session while a batch is applied. It only raises flags, which visual_run_step
// clears before the batch and packs into its result after it, so several records of one batch add
// up.
void StepWatch::on_record(const core::StreamRecord& r) {
  switch (r.kind) {
    case 1: {
      if (r.instrument != run_instrument) return;
      print = true;
      if (!counts_candles) return;
      features::StreamRecord frame_record;
      const strat::CoreRecord c = strat::core_record_from_stream(r, frame_record);
      switch (frame.kind) {
        case 0:
        case 8:
        case 9: {
          const int64_t size = frame.kind == 9 ? frame.param2 : int64_t(frame.param) * 1'000'000'000;
          // Floor division, also below zero: with a size of 10, time -1 falls in bucket -1 and -11
          // in bucket -2, where plain division would put -1 in bucket 0. Adding 1 before the
          // negation keeps INT64_MIN from overflowing.
          const int64_t b = r.time >= 0 ? r.time / size : -((-(r.time + 1)) / size) - 1;
          // The first print only sets the bucket; INT64_MIN marks that none was seen, so joining
          // the data mid-candle is not reported as a new one.
          if (bucket != INT64_MIN && b != bucket) candle = true;
          bucket = b;
          return;
        }
        case 1:
        case 2: {
          // A print that finds the open candle full opens the next one.
          const int64_t limit = frame.kind == 1 ? int64_t(frame.param) : frame.param2;
          // With a limit of 3, prints one to three fill the candle and the fourth reports a new
          // one, which then holds 1. A large print may carry the sum past the limit; the excess is
          // not moved to the next candle.
          if (opened && filled >= limit) {
            candle = true;
            filled = 0;
          }
          opened = true;
          filled += frame.kind == 1 ? 1 : std::max<int64_t>(c.qty, 0);
          return;
        }
        default: {
          if (!series) return;
          const bars::ApplyResult a = bars::bar_series_apply_trade(*series, c.time, c.price, c.qty, r.side);
          // The bar at position 0 is the first of the series, not a change from one candle to the
          // next, so it is not reported.
          if (a.opened && a.current != 0) candle = true;
          // Trimming waits until 128 bars are passed and then cuts back to 64, so the cost of
          // moving bars falls on few prints.
          if (series->bars.size() > 2 * kWatchBars) bars::series_trim_front(*series, series->bars.size() - kWatchBars);
          return;
        }
      }
    }
    case 9:
    case 10:
    case 13:
    case 14:
      // The bit that StepUntil::OrderEvent tests; the next case sets the one for StepUntil::Fill.
      bits |= 2;
      return;
    case 11:
      bits |= 4;
      return;
    default:
      return;
  }
}

// The receive time of the first event not yet applied, without applying it. No core, late data and
// ended data all give nullopt, so a caller that must tell them apart has to peek again, as
// step_looked does.
std::optional<int64_t> next_event_time(VisualRun& run) {
  if (!run.core) return std::nullopt;
  size_t n = 0;
  if (event_batch_peek(*run.core->session, run.core->batch, n) != BatchState::Ready) return std::nullopt;
  return run.core->batch.events[run.core->batch.consumed].ts_recv;
}

void set_replay_rate(VisualRun& run, RunPhase phase) {
  // The engine's views carry market time on between events at this rate
  // (thousandths of real time); while the run does not play against the wall
  // clock their clock is held still at the newest event (rate 0 alone would
  // read as a live feed's real time).
  uint32_t rate = 0;
  // A speed of 2.0 becomes 2000 and 0.125 becomes 125. Print rates are negative and have no ratio
  // to market time, so they leave the rate at 0 and the clock held.
  if (phase == RunPhase::Playing && run.paced && run.speed > 0)
    rate = uint32_t(std::clamp(std::round(1000.0 * run.speed), 0.0, 4294967295.0));
  if (!run.core) return;
  for (engine::ShardFeed& f : session_engine(*run.core->session).engine.shard.feeds) {
    f.replay_speed = rate;
    f.clock_held = rate == 0;
    f.held_speed = 0;
  }
}

// The one place that keeps the phase, the feeds' rate and the board in step. It may be called with
// the current phase to publish a changed speed or to reach the feeds of a new session.
void set_run_phase(VisualRun& run, RunPhase phase, std::string text) {
  run.phase = phase;
  // Only Over keeps a text. The parameter is a copy, so passing run.over_text itself is fine.
  run.over_text = phase == RunPhase::Over ? std::move(text) : std::string();
  set_replay_rate(run, phase);
  run.phase_changed = true;
  publish_status(*run.board, status_of(phase, run.over_text));
  // -1 marks an unpaced run. Read as a double, its bits are a NaN, which visual_speed_rule never
  // returns, so no real speed can be mistaken for it.
  run.board->speed.store(run.paced ? std::bit_cast<int64_t>(run.speed) : -1, std::memory_order_relaxed);
}

// Emptying the list makes a second call do nothing, so the thread's end can call this whatever
// happened before.
void fail_result_slots(VisualRun& run, const std::string& text) {
  for (auto& slot : run.waiters) result_slot_fill(*slot, text);
  run.waiters.clear();
}

void publish_run_timing(VisualRun& run) {
  if (!run.collect_timing) return;
  VisualRunBoard& b = *run.board;
  std::lock_guard lock(b.timing_lock);
  // Samples are appended to the board and removed here, so each is handed over once, while the
  // frame and step counts are running totals and simply overwrite the old ones.
  const auto move_into = [](std::vector<int64_t>& to, std::vector<int64_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
    from.clear();
  };
  move_into(b.lateness, run.lateness);
  move_into(b.publish_durations, run.publish_durations);
  move_into(b.step_latencies, run.step_latencies);
  b.frames = run.frames;
  b.steps = run.steps;
}

// Views first, then the account picture, then the time of publishing. Without a core the account
// keeps its last published state.
void publish_run_frame(VisualRun& run) {
  const int64_t t0 = run.clock->now();
  views_publish(run);
  if (run.core) {
    engine::LocalPositionSnapshot& p = run.core->positions;
    engine::local_position_snapshot(session_engine(*run.core->session).engine, p);
    // The slot is filled in place and reaches readers only with the publish call below, so they do
    // not meet a half-written account.
    engine::AccountSnapshot& a = run.board->account.slot();
    a.positions = p.positions;
    a.orders = p.working_orders;
    // As the live engine reports them: the raw lock-out, and 0 for none as the largest.
    a.locked_until = p.lockout_until.load(std::memory_order_relaxed);
    a.lockout_max = a.locked_until == INT64_MIN ? 0 : a.locked_until;
    a.realised_total = p.realised_total;
    a.unrealised_total = p.unrealised_total;
    a.max_position = p.max_position;
    a.max_order_size = p.max_order_size;
    a.max_daily_loss = p.max_daily_loss;
    a.lockout_minutes = p.lockout_minutes;
    run.board->account.publish();
  }
  if (run.journal) run.board->journal_mismatches.store(run.journal->mismatches, std::memory_order_relaxed);
  const int64_t t1 = run.clock->now();
  // Taken after the work, so the publish interval runs from the end of one frame. A slow frame is
  // not followed at once by another that is already due.
  run.last_publish = t1;
  run.dirty = false;
  run.phase_changed = false;
  run.frames++;
  if (run.collect_timing) {
    run.publish_durations.push_back(t1 - t0);
    if (run.frames % 64 == 0) publish_run_timing(run);
  }
}

// Used for the first start and for each backward seek. The old core goes first, so two sessions
// never stand side by side, and after an error the run has no core.
std::expected<void, BacktestError> visual_run_start(VisualRun& run) {
  run.core.reset();
  auto session = backtest_run_batch(run.config, "qx-vt-feed");
  if (!session) return std::unexpected(session.error());
  std::optional<strat::StrategyInstance> instance;
  // The instance given at opening serves one start only, since running changes it. Later starts
  // ask the factory for a new one, and without a factory they fail.
  if (run.first_instance) {
    instance = std::move(*run.first_instance);
    run.first_instance.reset();
  } else if (run.restart) {
    auto made = run.restart((*session)->instruments);
    if (!made) return std::unexpected(made.error());
    instance = std::move(*made);
  } else {
    return std::unexpected(BacktestError::config(kCannotRestart));
  }
  if (auto id = backtest_start_strategy(**session, std::move(*instance), run.frame); !id)
    return std::unexpected(id.error());

  auto core = std::make_unique<RunCore>();
  core->session = std::move(*session);
  core->batch.events.resize(8192);
  step_watch_start(core->watch, run.run_instrument, run.frame, core->session->instruments);
  // The session keeps a pointer to the watch. The watch lives inside the heap-allocated core, so
  // moving the unique_ptr below does not move it.
  session_set_observer(*core->session, &core->watch);
  if (run.journal) session_set_journal(*core->session, run.journal.get(), true);
  run.current_event = INT64_MIN;
  run.core = std::move(core);
  // Needs the new core in place, because open views have to be tied to the new engine.
  views_resubscribe(run);
  run.dirty = true;
  return {};
}

namespace {

// A mark's price in whole steps: halves away from zero, saturating, 0 when not finite.
int64_t mark_price(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(std::llround(v));
}

// A dash is drawn as a labelled price line in its colour, the other shapes as signals.
constexpr uint32_t kTextLabelStyle = 10;
constexpr uint8_t kTextLabelRole = 10;

void journal_mark_record(RunJournal& journal, const SeenMark& m, uint32_t instrument, int64_t time, uint8_t flags) {
  const bool label = m.style == kTextLabelStyle;
  JournalRecord r;
  r.time_ns = time;
  r.kind = 1;
  r.instrument = instrument;
  r.price = mark_price(m.price);
  r.aux = label ? int64_t(m.color) : 0;
  r.qty = m.count;
  r.role = label ? kTextLabelRole : 0;
  r.side = m.position == 1 ? 2 : m.position == 2 ? 1 : 0;
  r.flags = flags;
  r.text_id = m.text_id;
  journal_append(journal, r);
}

std::string_view mark_text(const strat::InstanceOutputs& o, const strat::MarkEntry& e) {
  // The range is checked with a 64-bit sum before substr, which throws when the offset lies past
  // the end. A bad range gives an empty text.
  return uint64_t(e.text_offset) + e.text_length <= o.text.size()
             ? std::string_view(o.text).substr(e.text_offset, e.text_length)
             : std::string_view();
}

}  // namespace

// Every mark the strategy shows is compared with those of the last look: a mark
// not shown then is journaled, one shown then and gone now is journaled as
// removed. Both lists are in key order, so each mark meets only the last look's
// marks of its own key.
bool mark_watch_look(MarkWatch& w, const strat::InstanceOutputs& o, RunJournal& journal, uint32_t instrument,
                     int64_t time, bool warm) {
  // The change counter makes an unchanged look cheap. The looked flag lets the first look through
  // even when the counter still equals its starting value.
  if (w.looked && o.changes == w.changes) return false;
  w.looked = true;
  w.changes = o.changes;
  const std::deque<strat::MarkEntry>& marks = o.marks;
  const uint8_t warm_flag = warm ? 4 : 0;
  std::vector<SeenMark>& now = w.spare;
  now.clear();
  w.used.assign(w.seen.size(), 0);  // still shown: no removal record
  bool any = false;
  size_t at = 0;  // the last look's first mark whose key is not below this one's
  for (const strat::MarkEntry& e : marks) {
    const std::string_view text = mark_text(o, e);
    SeenMark m{e.key,   e.price,    e.style, e.color,   e.number,
               e.count, e.position, e.event, e.retract, core::hash64_seeded(text, 0),
               0};
    while (at < w.seen.size() && w.seen[at].key < m.key) at++;
    bool matched = false;
    for (size_t j = at; j < w.seen.size() && w.seen[j].key == m.key; j++) {
      // An identical mark needs no record and takes over its text id. A mark at the same place
      // with other contents gets a new record, yet still counts as shown, so it is not also
      // journaled as removed.
      if (!matched && w.seen[j].same(m)) {
        matched = true;
        m.text_id = w.seen[j].text_id;
      }
      if (w.seen[j].same_place(m)) w.used[j] = 1;
    }
    if (!matched) {
      m.text_id = journal_intern(journal, text);
      // Bit 0 carries the mark's retract flag and 4 the warm-up, so a retracted mark seen during
      // warm-up is journaled with 5.
      journal_mark_record(journal, m, instrument, time, uint8_t((e.retract & 1) | warm_flag));
      any = true;
    }
    now.push_back(m);
  }
  for (size_t j = 0; j < w.seen.size(); j++)
    if (!w.used[j])
      journal_mark_record(journal, w.seen[j], instrument, time, uint8_t((w.seen[j].flag & 1) | 2 | warm_flag));
  // The next look compares with the marks from the oldest one shown now on; marks
  // below that watermark are forgotten without a removal record.
  if (!now.empty()) w.from = std::max(w.from, now.front().key);
  const auto kept = std::find_if(now.begin(), now.end(), [&](const SeenMark& m) { return !(m.key < w.from); });
  now.erase(now.begin(), kept);
  // The old list becomes the spare that the next look clears and refills, so its storage is used
  // again.
  std::swap(w.seen, now);
  return any;
}

// The strategy's new marks, and those a bar's close took back, become signal
// records of the journal, at the run's data time.
bool journal_new_marks(VisualRun& run, int64_t clock, bool warm) {
  RunCore& c = *run.core;
  const strat::InstanceView* view = session_strategy_view(*c.session);
  // Without outputs or a journal there is nothing to compare, and the step reports no signal.
  if (!view || !view->outputs || !run.journal) return false;
  return mark_watch_look(c.marks, *view->outputs, *run.journal, run.run_instrument, clock, warm);
}

// "Running", "Degraded(3)", "Faulted { line: 12 }": a state as the strategy core names it.
std::string state_debug_text(const strat::StrategyState& st) {
  static const char* const kNames[] = {"Compiling", "LoadingHistory", "Running", "Signals", "Armed",
                                       "Degraded",  "Paused",         "Faulted", "Stopped"};
  const size_t k = size_t(st.kind);
  // The names follow the order of the state values; a value past the table reads as Unknown
  // instead of indexing outside it.
  std::string out = k < std::size(kNames) ? kNames[k] : "Unknown";
  switch (st.kind) {
    case strat::StrategyStateKind::LoadingHistory:
      return out + " { pct: " + std::to_string(st.payload) + " }";
    case strat::StrategyStateKind::Degraded:
    case strat::StrategyStateKind::Paused:
      return out + "(" + std::to_string(st.payload) + ")";
    case strat::StrategyStateKind::Faulted:
      return out + " { line: " + std::to_string(st.line) + " }";
    default:
      return out;
  }
}

// Uses the journal without a check, so callers make sure the run has one.
void journal_text_line(VisualRun& run, std::string_view text, int64_t clock, bool warm) {
  JournalRecord r;
  r.time_ns = clock;
  r.kind = 14;
  r.instrument = run.run_instrument;
  r.flags = warm ? 4 : 0;
  r.text_id = journal_intern(*run.journal, text);
  journal_append(*run.journal, r);
}

// The strategy's new log lines and its state changes become text lines of the journal.
void journal_strategy_texts(VisualRun& run, int64_t clock, bool warm) {
  RunCore& c = *run.core;
  const strat::InstanceView* view = session_strategy_view(*c.session);
  if (!view || !view->outputs || !run.journal) return;
  const std::deque<std::string>& log = view->outputs->log;
  // Lines are told apart by their place in everything the strategy ever logged, not by
  // their text: a line repeated every bar is new each time, also once the log is at its
  // cap. When the last line seen has left the log, every line in it is new.
  const uint64_t written = view->outputs->log_lines_written;
  // With 105 lines written, 100 seen and 50 still in the log, 5 are fresh and reading starts at
  // index 45. A counter below the one seen means the count began again, so all its lines are
  // fresh.
  const uint64_t fresh = written >= c.log_written_seen ? written - c.log_written_seen : written;
  const size_t from = fresh >= log.size() ? 0 : log.size() - size_t(fresh);
  for (size_t i = from; i < log.size(); i++) journal_text_line(run, log[i], clock, warm);
  c.log_written_seen = written;

  const uint64_t hash = core::hash64_seeded(view->status_text, 0);
  // A hash of the status text is kept instead of the text. On the first look a state without a
  // text is only remembered, not journaled.
  const bool changed = c.last_state ? !(c.last_state->first == view->status) || c.last_state->second != hash
                                    : !view->status_text.empty();
  if (changed) {
    std::string text = state_debug_text(view->status);
    if (!view->status_text.empty()) text += ": " + view->status_text;
    journal_text_line(run, text, clock, warm);
  }
  c.last_state = std::make_pair(view->status, hash);
}

// Applies one batch at most. The low byte of the result is the print flag, kStepIdle or kStepNone;
// with kStepNone, a 1 in the second byte means the data ended and a 0 that the run failed or has
// no core.
uint32_t visual_run_step(VisualRun& run) {
  if (!run.core) return kStepNone;
  RunCore& c = *run.core;
  size_t n = 0;
  switch (event_batch_peek(*c.session, c.batch, n)) {
    case BatchState::Pending:
      return kStepIdle | (1u << 8);
    case BatchState::Ended: {
      // The end is reported on every later call, but the feed check and the closing of the journal
      // happen once per session.
      if (c.end_marked) return kStepNone | (1u << 8);
      if (auto failed = session_feed_error(*c.session)) {
        // A feed that failed mid-run never reads as a complete run.
        // The status is Over before any waiter hears of the failure.
        const std::string text = backtest_error_text(*failed);
        run.core.reset();
        set_run_phase(run, RunPhase::Over, text);
        fail_result_slots(run, text);
        return kStepNone;
      }
      c.end_marked = true;
      // The report is built only when someone asks for it (the settle).
      session_close_journal(*c.session);
      return kStepNone | (1u << 8);
    }
    case BatchState::Ready:
      break;
  }
  // The observer raises these flags while the batch is applied, so what the last batch left must
  // be gone first.
  c.watch.print = c.watch.candle = false;
  c.watch.bits = 0;
  const core::MarketEvent& first = c.batch.events[c.batch.consumed];
  const int64_t t0 = first.ts_recv;
  // A batch can span several receive times. The first decides whether the step is warm-up, and the
  // last becomes the run's current time once the batch has been applied.
  const int64_t t1 = c.batch.events[c.batch.consumed + n - 1].ts_recv;
  session_journal_warmup_end(*c.session, first);
  if (auto r = session_apply_batch(*c.session, c.batch, n); !r) {
    const std::string text = backtest_error_text(r.error());
    set_run_phase(run, RunPhase::Over, text);
    fail_result_slots(run, text);
    return kStepNone;
  }
  // Everything the step journals stands at the run clock and is flagged as
  // warm-up when the step began in it.
  const bool warm = t0 < session_engine(*c.session).warmup_end_ns;
  // The engine's records come first and give the clock that marks and texts are then stamped with,
  // which keeps the journal in time order for the bisection used when seeking back.
  const int64_t clock = session_journal_records(*c.session, warm);
  if (journal_new_marks(run, clock, warm)) c.watch.bits |= 1;
  journal_strategy_texts(run, clock, warm);
  session_journal_step(*c.session, c.watch.candle);
  run.current_event = t1;
  run.board->last_event_time.store(t1, std::memory_order_relaxed);
  run.dirty = true;
  run.steps++;
  // A print that opens a candle and comes with a signal gives 1 + 256 + 65536 = 65793.
  return uint32_t(c.watch.print ? 1 : 0) | (uint32_t(c.watch.candle ? 1 : 0) << 8) | (uint32_t(c.watch.bits) << 16);
}

// Passes the word of an applied batch through unchanged. The other outcomes end with kStepIdle in
// the low byte and the upper bytes kept, so callers need only one test.
uint32_t visual_run_settle(VisualRun& run, uint32_t r) {
  const uint32_t b0 = r & 0xFF;
  const auto idle = [&] { return (r & ~0xFFu) | kStepIdle; };
  if (b0 == kStepIdle) {
    platform::yield_now();
    return r;
  }
  if (b0 != kStepNone) return r;
  // A failure has already set its phase and answered the waiters, so only the low byte changes.
  if (((r >> 8) & 0xFF) == 0) return idle();
  // The data has ended.
  if (run.waiters.empty()) {
    // An ended run can be stepped again, so the phase, the last frame and the timing go out only
    // on the first arrival.
    if (run.phase != RunPhase::AtEnd) {
      set_run_phase(run, RunPhase::AtEnd);
      publish_run_frame(run);
      publish_run_timing(run);
    }
    return idle();
  }
  if (!run.core) {
    set_run_phase(run, RunPhase::Over, "the run is gone");
    fail_result_slots(run, "the run is gone");
    return idle();
  }
  // The report is built once per core and shared by later requests; a restart makes a new core and
  // drops it.
  if (!run.core->result) run.core->result = std::make_shared<const RunResult>(backtest_finish(*run.core->session));
  set_run_phase(run, RunPhase::AtEnd);
  publish_run_frame(run);
  publish_run_timing(run);
  // Answers go out after the phase and the frame, so whoever wakes on a result finds the board
  // already at the end.
  for (auto& slot : run.waiters) result_slot_fill(*slot, run.core->result);
  run.waiters.clear();
  return idle();
}

}  // namespace detail

// NaN is caught first because clamp would hand it back. Positive speeds multiply market time and
// negative ones are print rates: 0 becomes 0.125, 5000 becomes 1024 and -0.001 becomes -0.005, so
// a paced speed is never 0.
double visual_speed_rule(bool paced, double speed) {
  if (!paced) return 0;
  if (std::isnan(speed)) return 1.0;
  if (speed < 0) return std::clamp(speed, -1000.0, -0.005);
  return std::clamp(speed, 0.125, 1024.0);
}

VisualRunSetup::VisualRunSetup() = default;
VisualRunSetup::~VisualRunSetup() = default;
VisualRunSetup::VisualRunSetup(VisualRunSetup&&) noexcept = default;
VisualRunSetup& VisualRunSetup::operator=(VisualRunSetup&&) noexcept = default;

void visual_tester_thread_main(VisualRunSetup setup) {
  platform::set_current_thread_name("qx-vt");
  VisualRun run;
  run.paced = setup.paced;
  run.speed = visual_speed_rule(setup.paced, setup.speed);
  run.config = setup.config;
  run.run_instrument = setup.run_instrument;
  run.frame = setup.frame;
  run.clock = setup.clock ? setup.clock : std::make_shared<const RunClock>();
  run.skip_quiet_gap = setup.skip_quiet_gap;
  // A rate of 60 gives 16,666,666 ns between frames; a rate of 0 counts as 1, which avoids
  // dividing by zero.
  run.publish_interval = int64_t(1'000'000'000 / std::max<uint32_t>(setup.publish_rate, 1));
  run.collect_timing = setup.collect_timing;
  run.commands = setup.commands;
  run.waker = setup.waker;
  run.board = setup.board;
  run.journal = std::move(setup.journal);
  run.first_instance = std::move(setup.instance);
  run.restart = std::move(setup.restart);
  run.pause_after_warmup = setup.start_paused;

  const auto close_channel = [&] {
    std::lock_guard lock(run.commands->lock);
    // Set under the queue's lock, so a command is either queued before this point or refused by
    // send.
    run.commands->receiver_gone = true;
    run.commands->queue.clear();
  };
  if (auto started = detail::visual_run_start(run); !started) {
    close_channel();
    setup.reply.set_value(std::unexpected(started.error()));
    return;
  }
  // Releases visual_run_open, which blocks on this answer; the run starts moving only afterwards.
  setup.reply.set_value(run.core->session->instruments);
  try {
    detail::visual_run_drive(run);
  } catch (...) {
    const std::string text = "internal error in the tester";
    publish_status(*run.board, {VisualStatusKind::Over, 0, text});
    detail::fail_result_slots(run, text);
  }
  detail::publish_run_timing(run);
  close_channel();
  detail::fail_result_slots(run, kTesterStoppedText);
  run.core.reset();
  // Stored last and with release order, so a thread that reads true with acquire also sees
  // everything written before it.
  run.board->thread_ended.store(true, std::memory_order_release);
}

VisualRunControl::VisualRunControl(std::shared_ptr<ControlChannel> channel, std::shared_ptr<RunWaker> waker,
                                   std::shared_ptr<VisualRunBoard> board, std::shared_ptr<const RunClock> clock)
    : channel_(std::move(channel)), waker_(std::move(waker)), board_(std::move(board)), clock_(std::move(clock)) {}

// Does not wait for the thread. The drive loop sees the flag on its next pass and returns, or
// first runs to the end when somebody still holds a result slot.
VisualRunControl::~VisualRunControl() {
  {
    std::lock_guard lock(channel_->lock);
    channel_->senders_gone = true;
  }
  waker_->fire();
}

bool VisualRunControl::send(TesterControl command) {
  // Counted before the command is queued, so the handled count cannot run ahead of the sent one.
  board_->commands_sent.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(channel_->lock);
    if (channel_->receiver_gone) return false;
    channel_->queue.push_back(std::move(command));
  }
  // Fired after the lock is released, so the woken thread does not run straight into it.
  waker_->fire();
  return true;
}

void VisualRunControl::set_speed(bool limited, double value) {
  TesterControl c{TesterControlKind::SetSpeed};
  c.limited = limited;
  c.value = value;
  send(std::move(c));
}

void VisualRunControl::seek(int64_t time) {
  TesterControl c{TesterControlKind::SeekTo};
  c.time = time;
  send(std::move(c));
}

void VisualRunControl::step(StepUntil until, int64_t until_time) {
  TesterControl c{TesterControlKind::Step};
  c.until = until;
  c.time = until_time;
  // Stamped by the caller on the run's own clock, so the measured latency includes the time spent
  // in the queue.
  c.issued_at = clock_->now();
  send(std::move(c));
}

// Each value is loaded on its own, so the fields may come from slightly different moments. An
// unpaced run leaves the speed unset.
PlaybackStatus VisualRunControl::status() const {
  PlaybackStatus s;
  const int64_t speed = board_->speed.load(std::memory_order_relaxed);
  if (speed != -1) s.speed = std::bit_cast<double>(speed);
  s.time = board_->last_event_time.load(std::memory_order_relaxed);
  s.commands_sent = board_->commands_sent.load(std::memory_order_relaxed);
  s.commands_handled = board_->commands_handled.load(std::memory_order_relaxed);
  s.paused = board_->idle.load(std::memory_order_relaxed);
  s.finished = board_->ended.load(std::memory_order_relaxed);
  return s;
}

std::shared_ptr<RunResultSlot> backtest_request_result(VisualRunControl& control) {
  auto slot = std::make_shared<RunResultSlot>();
  TesterControl c{TesterControlKind::Finish};
  c.slot = slot;
  // A refused command would leave the slot empty, so it is answered here and the caller does not
  // wait for a thread that has stopped.
  if (!control.send(std::move(c))) result_slot_fill(*slot, std::string(kTesterStoppedText));
  return slot;
}

std::expected<VisualRunHandle, BacktestError> visual_run_open(const BacktestConfig& config, const bars::BarType& frame,
                                                              const VisualRunOptions& options,
                                                              strat::StrategyInstance instance,
                                                              RestartFactory restart) {
  if (config.start_ns >= config.end_ns) return std::unexpected(BacktestError::config("start must be before end"));
  VisualRunSetup setup;
  setup.paced = options.speed.has_value();
  setup.speed = options.speed.value_or(0);
  setup.config = config;
  setup.frame = frame;
  setup.clock = std::make_shared<const RunClock>(options.clock);
  setup.skip_quiet_gap = options.skip_quiet ? 5'000'000'000 : 0;
  setup.publish_rate = options.publish_rate;
  setup.start_paused = options.start_paused;
  setup.collect_timing = options.collect_timing;
  setup.commands = std::make_shared<ControlChannel>();
  setup.waker = std::make_shared<RunWaker>();
  setup.board = std::make_shared<VisualRunBoard>();
  setup.board->range_start = config.start_ns;
  setup.board->range_end = config.end_ns;
  setup.board->last_event_time.store(config.start_ns);
  const double first_speed = visual_speed_rule(setup.paced, setup.speed);
  // The thread applies the same rule to its own copy, so a status read before its first pass
  // already shows the speed in force.
  setup.board->speed.store(setup.paced ? std::bit_cast<int64_t>(first_speed) : -1);
  setup.journal = std::make_unique<RunJournal>();
  setup.instance = std::make_unique<strat::StrategyInstance>(std::move(instance));
  setup.restart = std::move(restart);

  VisualRunHandle handle;
  // The handle takes its shares, and the future is drawn, before setup is moved into the thread;
  // afterwards these members are no longer here to read.
  handle.board = setup.board;
  handle.journal = setup.journal->store;
  handle.control = std::make_unique<VisualRunControl>(setup.commands, setup.waker, setup.board, setup.clock);
  auto answer = setup.reply.get_future();
  std::thread thread;
  try {
    thread = std::thread(visual_tester_thread_main, std::move(setup));
  } catch (const std::system_error& e) {
    return std::unexpected(BacktestError::io(e.code().value()));
  }
  // This error stands if the thread drops its promise unanswered: get then throws future_error,
  // which is swallowed below.
  std::expected<std::vector<core::Instrument>, BacktestError> reply =
      std::unexpected(BacktestError::failed("the tester thread stopped while setting up"));
  try {
    reply = answer.get();
  } catch (const std::future_error&) {
  }
  if (!reply) {
    // A thread that replied with an error is already returning, so the join is short. After
    // success it is detached and ends through the control's destructor.
    thread.join();
    return std::unexpected(reply.error());
  }
  thread.detach();
  handle.instruments = std::move(*reply);
  return handle;
}

}  // namespace qx::backtest
