/*
 * Runs the calendar build on a worker thread and brings its outcome back to a slot polled by the
 * UI. Starting stores a receiver in the slot, and polling later turns that into a calendar or an
 * error text.
 */
#include "macro/ui/workers/calendar.hpp"

#include <utility>

#include "macro/events/dates.hpp"

namespace qx::macro_ui {
namespace {

constexpr int64_t kNsPerDay = 86'400'000'000'000;

}  // namespace

CalendarJob calendar_job_default() {
  return [](const std::string& root, int64_t today, int64_t now) { return macro::event_dates_build(root, today, now); };
}

// For example, 86'400'000'000'001 ns gives day 1, and -5 gives instant 0 and day 0.
CalendarClock calendar_clock(int64_t wall_now_ns) {
  const int64_t now = wall_now_ns < 0 ? 0 : wall_now_ns;
  return {now, now / kNsPerDay};  // now is never negative here, so division floors
}

void calendar_worker_start(CalendarSlot& slot, const ThreadSpawner& spawn, SharedRepaint repaint,
                           const CalendarJob& job, const std::string& lake_root, int64_t wall_now_ns) {
  if (slot.rx) return;
  // Taken before the spawn and captured by value, so the day and the instant handed to the job
  // come from one reading.
  const CalendarClock clock = calendar_clock(wall_now_ns);
  macro_slot_take_start(
      slot, macro_worker_start<macro::MacroEventCalendar>(
                spawn, std::string(kCalendarThread),
                [job, root = lake_root, clock] { return job(root, clock.today, clock.now); }, std::move(repaint)));
}

void calendar_worker_poll(CalendarSlot& slot) {
  std::optional<macro::MacroEventCalendar> got;
  switch (macro_worker_poll(slot.rx, got)) {
    case PollOutcome::Ready:
      slot.calendar = std::move(*got);
      break;
    // Only the error is set; an earlier calendar stays in the slot.
    case PollOutcome::Disconnected:
      slot.error = std::string(kCalendarGone);
      break;
    case PollOutcome::Waiting:
      break;
  }
}

}  // namespace qx::macro_ui
