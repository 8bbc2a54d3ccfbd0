#pragma once
// The two archived official calendars: the FOMC meeting calendar page and the EIA
// weekly petroleum status report schedule page, read by their marker texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::macro {

struct FomcMeeting {
  int64_t first_day = 0;
  int64_t decision_day = 0;  // the statement's day
  bool with_projections = false;
};

struct WpsrScheduleException {
  int64_t week_ending = 0;  // the Friday ending the data week
  int64_t release_day = 0;  // instead of the Wednesday after
};

// raw/calendar/<name> under the lake root, whole, as UTF-8; "<path>: <system message>".
std::expected<std::string, std::string> read_archived_calendar_page(std::string_view lake_root,
                                                                    std::string_view file_name);
// Meetings sorted by decision day, one per decision day.
std::vector<FomcMeeting> fomc_meetings_from_page(std::string_view page);
// Release-day exceptions in page order.
std::vector<WpsrScheduleException> wpsr_exceptions_from_page(std::string_view page);
// Month of a name by its first three letters (January, Jan, SEPT, Sept.).
std::optional<uint32_t> month_from_name(std::string_view word);

}  // namespace qx::macro
