#pragma once
// The rows that choose how a chart builds its bars: the "Bar length" list, the
// footprint's choices with their catch-alls, the sub-second warning and the size
// rules of the size rows. Every choice is one set-bar-type action for the panel.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "shell/bar_type.hpp"

namespace qx::app {

// One row of the bar-length table (the App hands in its 15).
struct BarChoice {
  shell::BarType bars;
  std::string_view label;
};

// 10^qty_exp by repeated squaring; 1 without an instrument, for 0, or on overflow.
uint64_t units_per_whole(std::optional<uint8_t> qty_exp);
// The same kind and, for volume, delta and nanosecond bars the value, for point
// and figure the box and the reversal, for the others the parameter.
bool bars_match(const shell::BarType& a, const shell::BarType& b);
// "millisecond" or "microsecond" when nanosecond bars are finer than the venue stamps its trades.
std::optional<std::string_view> sub_second_warning(std::string_view venue, const shell::BarType& bars);
// The general chooser's text: "{} trades", "{} volume" in whole units, else `menu_label`.
std::string bar_chooser_text(const shell::BarType& bars, uint64_t units, const std::string& menu_label);
// The four footprint presets for `units`.
std::vector<BarChoice> footprint_presets(uint64_t units);
// Whether a footprint entry shows selected: it matches, or a catch-all holds ("1000 trades" for
// trades no table row has, "50-step range" likewise for ranges, the volume and delta presets).
bool footprint_entry_selected(const BarChoice& entry, bool preset, const shell::BarType& current,
                              std::span<const BarChoice> table);
// Trades per bar as a field sends them: 1..1,000,000.
uint64_t trades_from_field(int64_t field);
// A volume or delta size typed in whole units: units × field rounded, at least 1, at most
// the largest signed 64-bit number (NaN 0).
int64_t size_from_field(double field, uint64_t units);
// "✓  " and the label when ticked, five blanks and the label otherwise.
std::string check_mark_label(bool ticked, std::string_view label);

// The "Bar length" list (inside an open menu): time rows, the range row and delta bars.
// Without the instrument (`units` none) "Delta bars (1 unit)" is disabled: one unit is
// a size in the instrument's own units.
void bar_length_menu(uint64_t panel, const shell::BarType& current, std::optional<uint64_t> units,
                     std::span<const BarChoice> table, std::vector<UiAction>& queue);
// The size row of the current bar kind (nothing for time, second and nanosecond bars):
// trades, volume or delta in whole units of U, range, brick, reversal, or box and
// reversal. `footprint`: the footprint section's row (trades, volume, delta, range only).
// Without the instrument (`units` none) the amount fields are disabled: an amount typed
// then would be stored in made-up units.
void bar_size_row(uint64_t panel, const shell::BarType& bars, std::optional<uint64_t> units, bool footprint,
                  std::vector<UiAction>& queue);
// The footprint chooser's list: the 15 rows, then the 4 presets; without the instrument
// (`units` none) the two presets of one unit are disabled, as in the "Bar length" list.
void footprint_bar_choices(uint64_t panel, const shell::BarType& current, std::optional<uint64_t> units,
                           std::span<const BarChoice> table, std::vector<UiAction>& queue);

}  // namespace qx::app
