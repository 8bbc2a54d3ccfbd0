#pragma once
// The event calendar in one pass from local files: the shared physical panel at `now`,
// the two archived calendar pages, the ALFRED first prints; never fails (each problem is a
// note).
#include <cstdint>
#include <string>

#include "macro/events/calendar.hpp"

namespace qx::macro {

MacroEventCalendar event_dates_build(const std::string& lake_root, int64_t today, int64_t now_ns);

}  // namespace qx::macro
