#pragma once
// The run journal as a person reads it: one line of text per journal record
// (orders, fills, trades, signals, milestones), prices in the instrument's own
// decimals, and the saved form "YYYY-MM-DD HH:MM:SS  text" a run folder keeps.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::core {
struct Instrument;
enum class ZoneKind : uint16_t;
}  // namespace qx::core
namespace qx::backtest {
struct JournalRecord;
struct JournalStore;
}  // namespace qx::backtest

namespace qx::app {

// A price of `ticks` ticks: ticks × tick_units with exactly `price_exp` digits
// after the point (at most 19), nothing trimmed; empty when the product overflows.
std::string price_ticks_text(int64_t tick_units, uint8_t price_exp, int64_t ticks);

// The line of one record; empty for the kinds that have none (position
// changes, equity points, unknown kinds). `label` is the record's text.
std::string journal_line_text(const backtest::JournalRecord& r, std::string_view label, const core::Instrument& inst);

// Whether a record gives a journal line: every kind with a line, and a text line even
// when its text is empty (a strategy's empty log line is a line of the journal too).
bool journal_line_kept(const backtest::JournalRecord& r, std::string_view line);

// "YYYY-MM-DD HH:MM:SS" of a time in ns since 1970, shifted by `offset_s`
// seconds (saturating).
std::string journal_time_text(int64_t t_ns, int64_t offset_s);

// Every line of the journal, from its first record to the last one stored, in
// the saved form with the time shifted by `offset_s` seconds.
std::vector<std::string> journal_saved_lines(const backtest::JournalStore& store, const core::Instrument& inst,
                                             int64_t offset_s);

// Seconds a run's zone is ahead of UTC at `t_ns`: the zone's standard offset
// (fixed offsets as given), one hour more while daylight time is in effect.
int64_t journal_zone_offset_s(core::ZoneKind kind, int16_t offset_minutes, int64_t t_ns);

// Every line of the journal in the saved form, each in the zone's local time of its own moment.
std::vector<std::string> journal_saved_lines_in_zone(const backtest::JournalStore& store, const core::Instrument& inst,
                                                     core::ZoneKind kind, int16_t offset_minutes);

}  // namespace qx::app
