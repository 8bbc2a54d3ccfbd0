#pragma once
// The new-run window's Settings rows without drawing: the recorded days a quick
// range may use, the three quick ranges, the "Recorded days" line, the run's data
// kind over the typed range, and the speed step the speed list marks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runs/recorded.hpp"
#include "core/time.hpp"

namespace qx::app {

// Sealed days with a book (book kind not 0, events not 0), in list order.
std::vector<uint32_t> usable_days(const std::vector<RecordedDay>& days);

enum class QuickRange : uint8_t { LastDay, LastWeek, AllRecorded };
// The from and to texts ("YYYY-MM-DD") a quick range button writes; none when no
// day is usable (or, for the last week, when the last usable day is not a date).
std::optional<std::pair<std::string, std::string>> quick_range(QuickRange kind, const std::vector<RecordedDay>& days);

// "2024-10-05" of a day number 20241005.
std::string day_number_text(uint32_t day);

// At most ten days from the end backwards, ", " between them; a day without a
// book reads "20241005 (trades only)".
std::string recorded_days_text(const std::vector<RecordedDay>& days);

// The range the two texts give in the zone and what the row under them says:
// its description, or why it does not read (`ok` false), an empty field included.
struct SettingsRange {
  bool ok = false;
  int64_t start_ns = 0, end_ns = 0;
  std::string text;
};
SettingsRange settings_range(std::string_view from_text, std::string_view to_text, core::ZoneKind zone,
                             int16_t offset_minutes);

// The data kind of the range over the recording's days; "no recorded data in this
// range" without a recording or when the range does not read.
std::string settings_data_source(const std::vector<RecordedDay>* days, const SettingsRange& range);

// The step of the 21-step ladder nearest the speed by rank (the earlier one on a
// tie); none when Max's rank is strictly nearer (and for Max itself).
std::optional<size_t> current_speed_step(std::optional<double> speed);

// One row of the speed list: its label, the speed it sets and whether it is the setting's.
struct SpeedStepRow {
  std::string label;
  double speed = 0;
  bool selected = false;
};
// The 21 rows, slowest first ("crawl: 0.005 prints/s", then one per step of the ladder),
// the row of `current_speed_step` selected.
std::vector<SpeedStepRow> speed_step_rows(std::optional<double> speed);

// A speed held to what a run takes, for its label: prints per second within
// 0.005..1000, a multiple of real time within 0.125..1024.
double speed_for_label(double speed);

}  // namespace qx::app
