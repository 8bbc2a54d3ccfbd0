// The driver of a visual run: each pass applies the window's commands, then
// advances the run as its phase asks (warm-up and Max without sleeping, a
// multiple of market time or a rate of prints per second against the run's
// clock, steps, seeks, finishing), publishing frames at the board's pace.
#include <algorithm>
#include <cmath>

#include "backtest/detail/visual_state.hpp"
#include "backtest/journal.hpp"
#include "backtest/tester_engine.hpp"
#include "engine/shard/shard_state.hpp"

namespace qx::backtest::detail {

namespace {

// Phases that never sleep would pay for a clock read on each pass, so the frame check runs on one
// pass in 64.
constexpr uint32_t kPassesPerClockRead = 64;

// Signed overflow would be undefined, so the sum stops at a limit. The sign of b picks the limit:
// INT64_MAX - 5 plus 10 gives INT64_MAX.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// The settle turns an ended or failed run into its phase, so callers get either the word of an
// applied batch or one whose low byte is kStepIdle.
uint32_t one_step(VisualRun& run) {
  return visual_run_settle(run, visual_run_step(run));
}

// Steps after a look at the next batch: with a batch, it is applied; with
// none, a batch that came since the look is left for the next pass (whose
// look checks its time before it is applied) and only the end of the data
// or a failure is handled now.
uint32_t step_looked(VisualRun& run, const std::optional<int64_t>& looked) {
  // An empty look also stands for a run without a core, which goes straight to one_step. The
  // second peek tells late data from ended data; unless it has ended, the settle gets an idle
  // word, yields the processor and applies nothing.
  if (!looked && run.core) {
    size_t n = 0;
    if (event_batch_peek(*run.core->session, run.core->batch, n) != BatchState::Ended)
      return visual_run_settle(run, kStepIdle | (1u << 8));
  }
  return one_step(run);
}

void frame_check(VisualRun& run, int64_t now) {
  if (now - run.last_publish >= run.publish_interval) publish_run_frame(run);
}

// Warm-up, unpaced play, stepping and seeking share this counter. Seeking also reads pass == 0 to
// choose when it refreshes its percentage.
void pass_rule(VisualRun& run) {
  if (++run.pass < kPassesPerClockRead) return;
  run.pass = 0;
  frame_check(run, run.clock->now());
}

// Pairs the wall clock with a market time, from which later due times are computed. Without a new
// pair after a pause or a speed change, the time in between would count as lateness and the run
// would rush to catch up.
void reanchor(VisualRun& run) {
  const int64_t now = run.clock->now();
  run.anchor.clock = now;
  run.next_deadline = now;
  // With no batch ready the latest applied event stands in, but never a time before the start,
  // because current_event is INT64_MIN until the first batch.
  if (auto t = next_event_time(run))
    run.anchor.event = *t;
  else
    run.anchor.event = std::max(run.current_event, run.config.start_ns);
}

// The frame goes out before the status: a window that sees Paused finds the paused picture.
void enter_paused(VisualRun& run) {
  // The paused picture's views already hold their clock still.
  set_replay_rate(run, RunPhase::Paused);
  // Raised by hand because the phase itself is set only after the frame. Publishing clears the
  // flag, and set_run_phase raises it again.
  run.phase_changed = true;
  publish_run_frame(run);
  set_run_phase(run, RunPhase::Paused);
  publish_run_timing(run);
}

// The phase comes first here, unlike in enter_paused, so the engine's feeds already have the
// playing rate when the frame is built.
void enter_playing(VisualRun& run) {
  set_run_phase(run, RunPhase::Playing);
  reanchor(run);
  publish_run_frame(run);
}

// Number of journal records written before `t`: records are in time order.
uint64_t journal_records_before(const JournalStore& s, int64_t t) {
  // Lower bound by bisection. Times 10, 20, 20, 30 with t = 20 give 1, the index of the first 20.
  // A record that cannot be read counts as not before t, so the search moves down.
  uint64_t lo = 0, hi = s.record_count.load(std::memory_order_acquire);
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const auto r = journal_read_record(s, mid);
    if (r && r->time_ns < t)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// A forward seek plays the current session on, while a backward one needs a new session from the
// restart factory, since a session only advances. A target equal to the current event counts as
// forward.
void visual_run_seek(VisualRun& run, int64_t target) {
  if (run.phase == RunPhase::Finishing || run.phase == RunPhase::Over) return;
  if (target < run.current_event) {
    if (!run.restart) {
      std::lock_guard lock(run.board->notice_lock);
      run.board->notice = kCannotRestart;
      return;
    }
    // A backward seek ends paused, unless a Play command sets seek_resume while it is under way.
    run.seek_target = target;
    run.seek_origin = run.config.start_ns;
    run.seek_resume = false;
    set_run_phase(run, RunPhase::Seeking);
    if (run.journal) journal_rewind(*run.journal, journal_records_before(*run.journal->store, target));
    if (auto r = visual_run_start(run); !r) {
      const std::string text = backtest_error_text(r.error());
      fail_result_slots(run, text);
      set_run_phase(run, RunPhase::Over, text);
      return;
    }
    // The restart built new feeds that the earlier call could not reach, so the phase is set again
    // to give them the held clock.
    set_run_phase(run, RunPhase::Seeking);
    return;
  }
  run.seek_resume = run.phase == RunPhase::Playing;
  run.seek_target = target;
  run.seek_origin = std::max(run.current_event, run.config.start_ns);
  set_run_phase(run, RunPhase::Seeking);
}

// Where a candle step stops: the next candle boundary of a time frame (kind
// 1), else the next candle the bar series opens (kind 2).
void candle_target(VisualRun& run) {
  run.step_target_kind = 0;
  run.step_target = 0;
  if (!run.core) return;
  const engine::ShardState& shard = session_engine(*run.core->session).engine.shard;
  // The slot table holds an instrument's position plus one, and 0 means it has none, hence the
  // subtraction below.
  if (run.run_instrument < shard.slot_table.size() && shard.slot_table[run.run_instrument] != 0) {
    const auto& inst = shard.instruments[shard.slot_table[run.run_instrument] - 1];
    if (auto t = candle_step_target(run.frame, inst.last_recv_ns, inst.session_start_ns, inst.session_end_ns,
                                    inst.session_known != 0)) {
      run.step_target_kind = 1;
      run.step_target = *t;
      return;
    }
  }
  // Other frames stop at the next candle the run counts; frames it does not count stop after one step.
  run.step_target_kind = run.core->watch.counts_candles ? 2 : 0;
}

// INT64_MIN lies below a usual target, so a candle step goes on while the instrument has no slot.
int64_t run_instrument_latest(VisualRun& run) {
  if (!run.core) return INT64_MIN;
  const engine::ShardState& shard = session_engine(*run.core->session).engine.shard;
  if (run.run_instrument >= shard.slot_table.size() || shard.slot_table[run.run_instrument] == 0) return INT64_MIN;
  return shard.instruments[shard.slot_table[run.run_instrument] - 1].last_recv_ns;
}

void step_done(VisualRun& run) {
  enter_paused(run);
  // The latency runs from the command's issue to the paused frame being out. enter_paused
  // published the timing before this sample existed, hence the second call.
  if (run.collect_timing) {
    run.step_latencies.push_back(run.clock->now() - run.step_issued_at);
    publish_run_timing(run);
  }
}

void advance_stepping(VisualRun& run) {
  // A time step decides before it applies. With a target of 100 and batches at 90 and 105, the
  // first is applied and the run pauses with the second still waiting.
  if (run.step_until == StepUntil::ReachTime) {
    const auto t = next_event_time(run);
    if (t && *t >= run.step_until_time) return step_done(run);
    if ((step_looked(run, t) & 0xFF) != kStepIdle) pass_rule(run);
    return;
  }
  const uint32_t r = one_step(run);
  if (run.phase != RunPhase::Stepping) return;  // the data ended or the run failed
  if ((r & 0xFF) == kStepIdle) return;
  // The step's word holds the print flag in its low byte, the candle flag in the next and the
  // event bits in the third: 1 signal, 2 order event, 4 fill.
  const bool candle = ((r >> 8) & 0xFF) != 0;
  const uint32_t bits = (r >> 16) & 0xFF;
  bool done = false;
  switch (run.step_until) {
    case StepUntil::OneStep:
      done = true;
      break;
    case StepUntil::Print:
      done = (r & 1) != 0;
      break;
    case StepUntil::Candle:
      // Kind 1 compares the instrument's own latest time with the boundary, kind 2 waits for the
      // watch to report a new candle, and kind 0 stops after the first applied batch.
      done = run.step_target_kind == 0 ||
             (run.step_target_kind == 1 && run_instrument_latest(run) >= run.step_target) ||
             (run.step_target_kind == 2 && candle);
      break;
    case StepUntil::Signal:
      done = (bits & 1) != 0;
      break;
    case StepUntil::OrderEvent:
      done = (bits & 2) != 0;
      break;
    case StepUntil::Fill:
      done = (bits & 4) != 0;
      break;
    case StepUntil::ReachTime:
      break;
  }
  if (done)
    step_done(run);
  else
    pass_rule(run);
}

void advance_market_time(VisualRun& run) {
  const int64_t now = run.clock->now();
  const auto t = next_event_time(run);
  if (!t) {
    step_looked(run, t);
    return;
  }
  int64_t due = pacing_due(run.anchor, *t, run.speed);
  if (due <= now) {
    one_step(run);
    // The time was read before the batch was applied, so the cost of applying it is not counted as
    // lateness.
    if (run.collect_timing) run.lateness.push_back(now - due);
    frame_check(run, now);
    return;
  }
  // Skipping a quiet stretch moves the anchor, so the due time computed above no longer holds and
  // is taken again below.
  if (auto moved = skip_quiet(run.anchor, now, *t, run.speed, run.skip_quiet_gap, run.current_event)) {
    run.anchor = *moved;
  }
  if (run.dirty) frame_check(run, now);
  due = pacing_due(run.anchor, *t, run.speed);
  int64_t wake = due;
  // Changes not yet shown bring the wake-up forward. With the last frame at 1000, an interval of
  // 16 and an event due at 5000, the thread wakes at 1016 to publish.
  if (run.dirty) wake = std::min(wake, sat_add(run.last_publish, run.publish_interval));
  run.clock->wait_until(wake, *run.waker);
}

// Reached with a negative speed, which stands for a rate of prints; each deadline releases batches
// up to the next print.
void advance_prints(VisualRun& run) {
  const int64_t now = run.clock->now();
  if (!next_event_time(run)) {
    one_step(run);
    return;
  }
  if (now >= run.next_deadline) {
    if (run.collect_timing) run.lateness.push_back(now - run.next_deadline);
    run.next_deadline = prints_next_deadline(now, run.next_deadline, run.speed);
    // The bound keeps a long stretch without prints from holding the thread away from its
    // commands.
    for (uint32_t k = 0; k < kMaxStepsPerTick; k++) {
      const uint32_t r = one_step(run);
      if ((r & 0xFF) == kStepIdle || (r & 1) != 0) break;
    }
    publish_run_frame(run);
    return;
  }
  if (run.dirty) frame_check(run, now);
  int64_t wake = run.next_deadline;
  if (run.dirty) wake = std::min(wake, sat_add(run.last_publish, run.publish_interval));
  run.clock->wait_until(wake, *run.waker);
}

}  // namespace

void visual_run_apply(VisualRun& run, TesterControl c) {
  switch (c.kind) {
    case TesterControlKind::Play:
      if (run.phase == RunPhase::Starting)
        run.pause_after_warmup = false;
      else if (run.phase == RunPhase::Paused || run.phase == RunPhase::Stepping)
        enter_playing(run);
      else if (run.phase == RunPhase::Seeking) {
        run.seek_resume = true;
        set_run_phase(run, RunPhase::Seeking);
      }
      return;
    case TesterControlKind::Pause:
      if (run.phase == RunPhase::Playing || run.phase == RunPhase::Stepping)
        enter_paused(run);
      else if (run.phase == RunPhase::Starting)
        run.pause_after_warmup = true;
      else if (run.phase == RunPhase::Seeking) {
        run.seek_resume = false;
        set_run_phase(run, RunPhase::Seeking);
      }
      return;
    case TesterControlKind::SetSpeed:
      run.paced = c.limited;
      run.speed = visual_speed_rule(c.limited, c.value);
      if (run.phase == RunPhase::Playing) reanchor(run);
      // The phase stays, but the call publishes the new speed and replay rate. The text is handed
      // back because set_run_phase would otherwise erase why the run is over.
      set_run_phase(run, run.phase, run.over_text);
      return;
    case TesterControlKind::SeekTo:
      visual_run_seek(run, c.time);
      return;
    case TesterControlKind::Back: {
      const int64_t base = run.current_event == INT64_MIN ? run.config.start_ns : run.current_event;
      // Negative distances count as 0, which also keeps INT64_MIN from being negated. The
      // saturating sum stops a huge distance at INT64_MIN.
      visual_run_seek(run, sat_add(base, -std::max<int64_t>(c.time, 0)));
      return;
    }
    case TesterControlKind::Step:
      if (run.phase == RunPhase::Seeking || run.phase == RunPhase::Finishing || run.phase == RunPhase::AtEnd ||
          run.phase == RunPhase::Over)
        return;
      run.step_until = c.until;
      run.step_until_time = c.time;
      run.step_issued_at = c.issued_at;
      if (c.until == StepUntil::Candle)
        candle_target(run);
      else
        run.step_target_kind = 0;
      set_run_phase(run, RunPhase::Stepping);
      return;
    case TesterControlKind::Finish:
      if (!c.slot) return;
      if (run.phase == RunPhase::Over) {
        result_slot_fill(*c.slot, run.over_text);
        return;
      }
      run.waiters.push_back(std::move(c.slot));
      // A run at its end goes back to Finishing too; its next step finds the data ended and the
      // settle answers the new waiter.
      if (run.phase != RunPhase::Finishing) set_run_phase(run, RunPhase::Finishing);
      return;
    case TesterControlKind::Cancel:
      if (run.phase == RunPhase::Over) return;
      run.core.reset();
      // Every waiting finish has its answer before the window can see the run over.
      fail_result_slots(run, "cancelled");
      set_run_phase(run, RunPhase::Over, "cancelled");
      return;
    case TesterControlKind::OpenView:
      view_open(run, c);
      return;
    case TesterControlKind::UpdateView:
      view_update(run, c);
      return;
    case TesterControlKind::CloseView:
      view_close(run, c.view_id);
      return;
    case TesterControlKind::Query: {
      // The callbacks run on this thread between steps, so the engine stands still under them.
      // They get a null shard when the run has no core.
      engine::ShardState* shard = run.core ? &session_engine(*run.core->session).engine.shard : nullptr;
      if (c.query) c.query(shard);
      if (c.view_query) c.view_query(shard, view_subscription_of(run, c.view_id));
      return;
    }
  }
}

void visual_run_advance(VisualRun& run) {
  switch (run.phase) {
    case RunPhase::Starting: {
      const auto t = next_event_time(run);
      if (!t) {
        step_looked(run, t);
        return;
      }
      // Batches before the start time are warm-up and are applied without pacing. The first batch
      // at or after it stays unapplied until the run plays or steps.
      if (*t < run.config.start_ns) {
        one_step(run);
        pass_rule(run);
        return;
      }
      if (run.pause_after_warmup)
        enter_paused(run);
      else
        enter_playing(run);
      return;
    }
    case RunPhase::Paused:
    case RunPhase::AtEnd:
    case RunPhase::Over:
      // A series the build could not finish in one slice (a busy machine) goes on
      // a slice a pass: nothing else publishes while the run stands, so waiting
      // here would leave its chart empty.
      if (views_building(run)) {
        publish_run_frame(run);
        return;
      }
      run.clock->wait_until(sat_add(run.clock->now(), kPausedWaitNs), *run.waker);
      return;
    // No frame checks here: the settle publishes when the data ends.
    case RunPhase::Finishing:
      one_step(run);
      return;
    case RunPhase::Playing:
      if (!run.paced) {
        one_step(run);
        pass_rule(run);
      } else if (run.speed > 0) {
        advance_market_time(run);
      } else {
        advance_prints(run);
      }
      return;
    case RunPhase::Stepping:
      advance_stepping(run);
      return;
    case RunPhase::Seeking: {
      const auto t = next_event_time(run);
      if (t && *t >= run.seek_target) {
        if (run.seek_resume)
          enter_playing(run);
        else
          enter_paused(run);
        return;
      }
      step_looked(run, t);
      if (run.phase != RunPhase::Seeking) return;
      if (run.pass == 0) {
        // 128-bit differences cannot overflow, even while current_event is INT64_MIN. Origin 0,
        // target 200 and current 50 give 5000 / 200 = 25. The span is at least 1, and 99 is the
        // cap because 100 stands for finishing.
        const __int128 done = std::max<__int128>(__int128(run.current_event) - run.seek_origin, 0) * 100;
        const __int128 span = std::max<__int128>(__int128(run.seek_target) - run.seek_origin, 1);
        VisualStatus s{VisualStatusKind::Busy, uint8_t(std::min<__int128>(99, done / span)), {}};
        publish_visual_status(run.board->status, s);
      }
      pass_rule(run);
      return;
    }
  }
}

void visual_run_drive(VisualRun& run) {
  set_run_phase(run, RunPhase::Starting);
  std::deque<TesterControl> taken;
  for (;;) {
    // Cleared before the queue is read: a command sent after the swap sets it again and ends the
    // next wait. Clearing it later could lose that wake-up.
    run.waker->notified.store(0, std::memory_order_relaxed);
    {
      std::lock_guard lock(run.commands->lock);
      taken.swap(run.commands->queue);
      if (run.commands->senders_gone) run.commands_gone = true;
    }
    while (!taken.empty()) {
      TesterControl c = std::move(taken.front());
      taken.pop_front();
      visual_run_apply(run, std::move(c));
      run.board->commands_handled.fetch_add(1, std::memory_order_relaxed);
    }
    if (run.commands_gone) {
      // A slot held only by the waiters list has nobody left to read it. A held one keeps the run
      // going to its end even after the control is gone.
      const bool awaited =
          std::any_of(run.waiters.begin(), run.waiters.end(), [](const auto& s) { return s.use_count() > 1; });
      if (!awaited || run.phase == RunPhase::AtEnd || run.phase == RunPhase::Over) return;
      if (run.phase != RunPhase::Finishing) set_run_phase(run, RunPhase::Finishing);
    }
    visual_run_advance(run);
  }
}

}  // namespace qx::backtest::detail
