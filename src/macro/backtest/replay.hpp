#pragma once
// The macro stack as it stood on a past date: the rotation panel, the regime reading
// and the sector scenario tables with every lake input cut at the last nanosecond of
// that day, rendered as four text sections with a look-ahead guard.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "macro/backtest/card.hpp"

namespace qx::macro {

struct TimedCard {
  std::variant<std::vector<CardSection>, std::string> result;  // sections, or the error text
  double elapsed_ms = 0;
};

// day x 86,400,000,000,000 + 86,399,999,999,999.
int64_t replay_cutoff(int64_t day);

// The first section: the date, the look-ahead guard on the latest price bar used, the
// reading rules, a note when that bar is more than 7 days old, and the data faults.
CardSection replay_knowable_section(int64_t day, int64_t bar, std::span<const std::string> faults);

TimedCard macro_replay_as_of(const std::string& lake_root, int64_t day);

}  // namespace qx::macro
