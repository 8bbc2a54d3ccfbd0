#pragma once
// The calendar worker: off the UI thread, the macro event calendar (the coming releases,
// how each date is known, the event studies of past release days) from the lake and its
// archived calendar pages, for the Calendar + News page. The date of the calendar is
// the day the thread started, even when the build runs past midnight UTC.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "macro/events/calendar.hpp"
#include "macro/ui/workers/worker.hpp"

namespace qx::macro_ui {

inline constexpr std::string_view kCalendarThread = "qx-macro-calendar";
inline constexpr std::string_view kCalendarGone = "Calendar worker disconnected";

// The calendar of one day: the lake root, today's day number and now (ns since 1970).
using CalendarJob = std::function<macro::MacroEventCalendar(const std::string& lake_root, int64_t today, int64_t now)>;
CalendarJob calendar_job_default();

// The day and the instant a run builds for: a clock before 1970 gives 0 for both; the
// day is the floor of now over a day.
struct CalendarClock {
  int64_t now = 0;
  int64_t today = 0;
};
CalendarClock calendar_clock(int64_t wall_now_ns);

struct CalendarSlot {
  bool started = false;
  std::optional<WorkerReceiver<macro::MacroEventCalendar>> rx;
  std::optional<macro::MacroEventCalendar> calendar;
  std::optional<std::string> error;
};

// Reads the clock once, first of all, and starts "qx-macro-calendar"; a thread that
// cannot start leaves the system's text and the started flag clear, so the next frame
// tries again. Ignored while a run is outstanding; the last calendar stays until replaced.
void calendar_worker_start(CalendarSlot& slot, const ThreadSpawner& spawn, SharedRepaint repaint,
                           const CalendarJob& job, const std::string& lake_root, int64_t wall_now_ns);
// Takes an arrived calendar in, or "Calendar worker disconnected"; never waits.
void calendar_worker_poll(CalendarSlot& slot);

}  // namespace qx::macro_ui
