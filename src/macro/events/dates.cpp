/*
 * Reads the panel, the two archived pages and the first prints in turn and hands them to the
 * assembler, which turns a failed page or ALFRED read into a note instead of stopping.
 */
#include "macro/events/dates.hpp"

#include <chrono>

#include "macro/events/alfred.hpp"
#include "macro/events/calendar_pages.hpp"
#include "macro/physical/panel.hpp"

namespace qx::macro {

MacroEventCalendar event_dates_build(const std::string& lake_root, int64_t today, int64_t now_ns) {
  const auto t0 = std::chrono::steady_clock::now();
  // The shared pointer is held to the end of the function, so the panel outlives the lookup made
  // from it.
  const std::shared_ptr<const PhysicalPanel> panel = physical_panel_cached(lake_root, now_ns);
  EventCalendarInputs in;
  in.panel_notes = panel->notes;
  in.panel = panel_series_lookup(*panel);
  in.fomc_page = read_archived_calendar_page(lake_root, "fomc_calendars.html");
  in.eia_page = read_archived_calendar_page(lake_root, "eia_wpsr_schedule.html");
  in.alfred = alfred_release_days(lake_root);
  for (const auto& [key, s] : panel->series)
    if (s.definition.source == "wasde")
      for (const PanelPoint& p : s.points) in.wasde_point_days.push_back(p.day);
  MacroEventCalendar cal = event_calendar_assemble(in, today);
  // Replaces the assembler's own figure.
  cal.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return cal;
}

}  // namespace qx::macro
