#pragma once
// The macro event calendar: the 14-day outlook of scheduled releases, five event
// studies of how funds moved on past release days, and the notes on missing inputs.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "macro/events/reactions.hpp"
#include "macro/events/release_rules.hpp"
#include "macro/physical/panel_view.hpp"

namespace qx::macro {

// ALFRED series id -> its first-print release days, ascending.
using ReleaseDayMap = std::map<std::string, std::vector<int64_t>>;

struct MacroEventFamily {
  MacroEventKind kind = MacroEventKind::Fomc;
  std::vector<int64_t> days;
  std::string_view source;
  std::string_view caveat;
};

struct MacroEventStudy {
  MacroEventKind kind = MacroEventKind::Fomc;
  std::string_view source;
  std::string_view caveat;
  uint64_t event_count = 0;
  std::optional<std::pair<int64_t, int64_t>> span;
  std::vector<ReactionStats> rows;
  std::vector<std::string> skipped;
};

struct MacroEventCalendar {
  std::vector<UpcomingRelease> upcoming;
  std::vector<MacroEventStudy> studies;  // five, kinds 0 to 4
  std::vector<std::string> notes;
  std::vector<std::string> method_notes;
  int64_t as_of_day = 0;
  double elapsed_ms = 0;
};

// What the calendar is built from once the lake has been read: the panel's notes and
// series, the two archived pages as read, the ALFRED first prints, and the point days of
// the panel's "wasde" series (series in key order, points in order).
struct EventCalendarInputs {
  std::vector<std::string> panel_notes;
  PanelSeriesLookup panel;
  std::expected<std::string, std::string> fomc_page = std::unexpected(std::string());
  std::expected<std::string, std::string> eia_page = std::unexpected(std::string());
  std::expected<ReleaseDayMap, std::string> alfred = ReleaseDayMap{};
  std::vector<int64_t> wasde_point_days;
};

MacroEventCalendar event_calendar_assemble(const EventCalendarInputs& in, int64_t today);

// 100 ln(c / p) per day for consecutive closes at most 5 days apart, both above 0.
std::vector<std::pair<int64_t, double>> daily_log_returns(const std::vector<PanelPoint>& points);
// The five studies of the families (kinds 0 to 4), Holm-adjusted together.
std::vector<MacroEventStudy> event_studies_build(const std::vector<MacroEventFamily>& families,
                                                 const PanelSeriesLookup& panel);
// Sorted, each day once.
std::vector<int64_t> wasde_release_days(std::vector<int64_t> point_days);

}  // namespace qx::macro
