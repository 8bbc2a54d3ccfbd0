#pragma once
// Small text helpers shared by reports and lists, and the path of the operating
// system's own programs that the application starts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/view.hpp"

namespace qx::core {

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An amount in millionths with exactly six decimals: 1500000 -> "1.500000", -5 -> "-0.000005".
std::string format_decimal_6(int64_t millionths);

// A count and its noun as a person reads it: the singular for one, the plural for
// every other count, zero too ("1 trade", "0 trades", "2 trades"). The plural is the
// singular with an "s" unless it is given ("1 company", "3 companies").
std::string count_text(uint64_t n, std::string_view one, std::string_view many = {});
// The word that agrees with a count: `one` for one, `many` for every other count
// ("1 order was refused", "3 orders were refused"; "fix it", "fix them").
std::string count_noun(uint64_t n, std::string_view one, std::string_view many);

// A short relative time: "in 1 m 30 s", "2 d 3 h ago".
std::string format_relative_duration(int64_t ns);

// Full path of a program that ships with the operating system, never looked up
// through the search path ("explorer" -> "C:\Windows\explorer.exe").
std::string system_program_path(std::string_view program);

// The per-run state of one strategy run: the strategy runtime and the tester
// fill it as the run proceeds; what its counters and the budget measure is
// theirs to define.
struct StrategyRunContext {
  // Output lists, empty at the start of a run.
  SeriesList series;                   // plotted outputs, point by point
  std::vector<std::string> log_lines;  // text the strategy wrote
  std::vector<std::string> alerts;     // alert texts the strategy raised
  // Counters shared with whoever watches the run (a progress display, a
  // cancelling caller); a fresh context is their only holder.
  std::shared_ptr<std::atomic<uint64_t>> shared_counters[2];
  // Private counters and flags, zero at the start.
  uint64_t counters[4] = {};
  uint32_t flags = 0;
  // The run's default budget.
  uint32_t budget = 60;
};

// A fresh context: empty lists, two new shared counters at zero, everything
// else zero, the budget 60.
StrategyRunContext new_strategy_run_context();

}  // namespace qx::core
