/*
 * Turns recorded days, typed dates and a speed into the texts, time ranges and marks of the run
 * settings. The functions keep no state of their own, so a result can be worked out again whenever
 * an input changes. A quick range yields date texts, not instants; `settings_range` parses such
 * texts, and its `ok` decides whether the recorded days are looked at for the data source.
 */
#include "app/tester/tester_settings_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/runs/run_prepare.hpp"
#include "app/tester/tester_speed.hpp"
#include "backtest/dates.hpp"
#include "store/hist.hpp"

namespace qx::app {

std::vector<uint32_t> usable_days(const std::vector<RecordedDay>& days) {
  std::vector<uint32_t> out;
  for (const RecordedDay& d : days)
    if (d.book != 0 && d.events != 0) out.push_back(d.day);
  return out;
}

std::string day_number_text(uint32_t day) {
  // The widest `uint32_t` needs 12 characters and the terminator, so 16 bytes hold even a number
  // that is not a date.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", day / 10000, day / 100 % 100, day % 100);
  return buf;
}

std::optional<std::pair<std::string, std::string>> quick_range(QuickRange kind, const std::vector<RecordedDay>& days) {
  const std::vector<uint32_t> usable = usable_days(days);
  if (usable.empty()) return std::nullopt;
  // First and last are taken by position, so the list must run from oldest to newest.
  const uint32_t last = usable.back();
  uint32_t from = last;
  if (kind == QuickRange::AllRecorded) {
    from = usable.front();
  } else if (kind == QuickRange::LastWeek) {
    const auto [ok, last_n] = store::day_number_to_days(last);
    if (!ok) return std::nullopt;
    // Counts calendar days, not recorded ones: with 20241005 last, the first usable day from
    // 20240929 on is taken, and gaps shorten the range.
    for (uint32_t d : usable) {
      const auto [valid, n] = store::day_number_to_days(d);
      if (valid && n >= last_n - 6) {
        from = d;
        break;
      }
    }
  }
  return std::pair{day_number_text(from), day_number_text(last)};
}

std::string recorded_days_text(const std::vector<RecordedDay>& days) {
  std::string out;
  const size_t n = std::min<size_t>(days.size(), 10);
  for (size_t i = 0; i < n; ++i) {
    const RecordedDay& d = days[days.size() - 1 - i];
    if (i) out += ", ";
    out += std::to_string(d.day);
    if (d.book == 0) out += " (trades only)";
  }
  return out;
}

SettingsRange settings_range(std::string_view from_text, std::string_view to_text, core::ZoneKind zone,
                             int16_t offset_minutes) {
  SettingsRange r;
  auto parsed = backtest::parse_date_range(from_text, to_text, zone, offset_minutes);
  // On failure both instants stay 0, so callers must check `ok` before using them.
  if (!parsed) {
    r.text = std::move(parsed.error());
    return r;
  }
  r.ok = true;
  r.start_ns = parsed->start_ns;
  r.end_ns = parsed->end_ns;
  r.text = std::move(parsed->description);
  return r;
}

std::string settings_data_source(const std::vector<RecordedDay>* days, const SettingsRange& range) {
  if (!days || !range.ok) return "no recorded data in this range";
  return data_source_text(*days, range.start_ns, range.end_ns);
}

std::optional<size_t> current_speed_step(std::optional<double> speed) {
  if (!speed) return std::nullopt;
  // Ranks are base-2 logarithms, prints per second shifted down by 100 so they never mix with
  // multiples: 3x ranks about 1.58, nearer to 4x (2) than to 2x (1).
  const double rank = tester_speed_rank(TesterSpeed{true, *speed});
  const auto& ladder = tester_speed_ladder();
  size_t best = 0;
  double best_gap = std::fabs(tester_speed_rank(ladder[0]) - rank);
  for (size_t i = 1; i < ladder.size(); ++i) {
    const double gap = std::fabs(tester_speed_rank(ladder[i]) - rank);
    if (gap < best_gap) best = i, best_gap = gap;
  }
  if (std::fabs(1000 - rank) < best_gap) return std::nullopt;
  return best;
}

std::vector<SpeedStepRow> speed_step_rows(std::optional<double> speed) {
  const std::optional<size_t> current = current_speed_step(speed);
  const auto& ladder = tester_speed_ladder();
  std::vector<SpeedStepRow> rows;
  rows.reserve(ladder.size());
  for (size_t i = 0; i < ladder.size(); ++i) {
    std::string label = speed_label(SpeedSetting(ladder[i].value));
    // With no current step the comparison is false for every row, so none is marked.
    rows.push_back({i == 0 ? "crawl: " + label : std::move(label), ladder[i].value, current == i});
  }
  return rows;
}

double speed_for_label(double speed) {
  // The sign carries the kind, so the size is clamped and the sign put back: -2000 gives -1000,
  // while 0 counts as a multiple and gives 0.125.
  if (speed < 0) return -std::min(std::max(-speed, 0.005), 1000.0);
  return std::min(std::max(speed, 0.125), 1024.0);
}

}  // namespace qx::app
