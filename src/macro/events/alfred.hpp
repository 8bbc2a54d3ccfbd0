#pragma once
// First-print release days from the vintage record of ALFRED series: for every period the
// moment its value first became public, dated 6 hours earlier (so a first print at 06:00
// UTC belongs to that day), keeping the days on which one or two periods were first
// printed.
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macro/events/calendar.hpp"

namespace qx::macro {

// What the release days read of a lake observation row of the "alfred" source.
struct AlfredRowView {
  std::string_view series_key;
  int64_t period_start = 0;  // ns since 1970
  int64_t published_at = 0;  // ns since 1970
  double value = 0;          // not finite when missing
};

// Series id -> release days, from the source's dictionary (series key -> native id) and
// every vintage row.
ReleaseDayMap alfred_release_days_from(const std::map<std::string, std::string, std::less<>>& key_to_native_id,
                                       std::span<const AlfredRowView> rows);

// The release days of every series of the lake's "alfred" source, from its dictionary and
// every vintage row (no point-in-time selection). A failed read of either gives the lake's
// text unchanged; an empty or unmatched source gives an empty map.
std::expected<ReleaseDayMap, std::string> alfred_release_days(const std::string& lake_root);

}  // namespace qx::macro
