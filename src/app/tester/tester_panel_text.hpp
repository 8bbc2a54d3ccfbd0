#pragma once
// The texts of the tester's bottom panel: a strategy's status word, problem rows,
// the journal's clock and visible band, and the Results rows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/strategies/strategy_file.hpp"
#include "app/tester/tester_workers.hpp"
#include "backtest/card.hpp"
#include "backtest/visual_status.hpp"
#include "core/time.hpp"

namespace qx::app {

// How a status is shown in the Strategies list.
enum class StatusTone : uint8_t { Accent, Profit, Loss, Muted };
struct StatusWord {
  std::string word;  // "Compiling", "OK (3 inputs)", "Errors (2)", "Not a strategy", "Python", "Refused"
  StatusTone tone = StatusTone::Muted;
  bool selectable = false;
};
StatusWord strategy_status_word(const StrategyFileStatus& s);
// The hover text of a status word: why a strategy cannot run, or where its problems
// are; none while it compiles or is ready.
std::optional<std::string> strategy_status_tooltip(const StrategyFileStatus& s);
// Ready and its module loaded: the tester may run it.
bool strategy_entry_ready(const StrategyEntry& e);
// "trend.vantle  (OK (3 inputs))": the file name and its status word.
std::string strategy_entry_caption(const StrategyEntry& e);
// The first entry whose path is `path`, compared component by component; null without one.
const StrategyEntry* strategy_entry_at(const std::vector<StrategyEntry>& entries,
                                       const std::optional<std::string>& path);
// "line 3:5  message" and "   (quick fix: a; b)" when it has fixes.
std::string tester_problem_text(const StrategyProblem& p);
// "HH:MM:SS.mmm" of a time shifted by `offset_s` (the run's zone), milliseconds truncated.
std::string journal_clock_text(int64_t ns, int64_t offset_s);
// The same in a session zone, daylight saving as in force at that time.
std::string journal_clock_in_zone(int64_t ns, core::ZoneKind zone, int16_t offset_minutes);
// The rows [first, end) a band [top, bottom] of a list of `count` rows of height `h` shows.
std::pair<size_t, size_t> journal_visible_rows(float top, float bottom, float h, size_t count);
// "Visual run: net +1.25  |  3 trades  |  run fingerprint ab..  |  strategy fingerprint 00..ff  |  card line"
std::string result_row_text(const RunResultRow& r);
// "name | detail | data | 1234 ms"
std::string result_detail_text(const RunResultRow& r);

// The new-run window's line under the strategy row, by the chosen entry's status
// (none: no line; an empty text: an empty line).
std::optional<std::string> new_run_status_line(const StrategyEntry* entry);

// A replay's data-quality chip stands out when it holds "ESTIMATED" or "SYNTHETIC",
// or is at least 7 bytes and starts with "No book".
bool replay_chip_warns(std::string_view chip);

// The run's state word in the tester's header and the palette colour it takes.
enum class RunWordTone : uint8_t { Accent, Warning, Profit, Text, Loss };
struct RunStateWord {
  std::string word;  // "Warming up", "Paused", "Playing", "Stepping", "Running at Max 40%", "Done", "Stopped: …"
  RunWordTone tone = RunWordTone::Text;
};
RunStateWord tester_run_state_word(const backtest::VisualStatus& s);
// Which of a visual run's two panels (chart, DOM) are painted again in frame `frame`:
// while the run goes as fast as it can (running at Max, or playing without a pace)
// they take turns, the chart on even frames and the DOM on odd ones; else both.
std::pair<bool, bool> tester_panels_live(backtest::VisualStatusKind kind, bool paced, uint64_t frame);
// The main window's central area {x, y, w, h} with its edges on the grid of 1/32 point
// (each edge to the nearest line), whatever fractions the strips around it leave.
std::array<float, 4> central_area_rect(std::array<float, 4> rect);
// A visual run's central rectangle {x, y, w, h} split at 68 % of its width, unrounded: the
// chart ends 2 points before the split line and the DOM starts 2 points after it.
std::pair<std::array<float, 4>, std::array<float, 4>> tester_split_rects(std::array<float, 4> rect);
// "trend on coinbase:BTC-USD (real ticks + book (level 2)) | strategy fingerprint 00000000000000ff"
std::string tester_run_line(std::string_view strategy, uint8_t venue, std::string_view symbol,
                            std::string_view data_word, uint64_t fingerprint);
// "NO COSTS (exploratory)", "costs: commission 1.5/side, slippage 0 ticks", or empty
// when the card's commission or slippage is not a number of 0 or more.
std::string tester_costs_line(const backtest::TestCardForm& form);
// "2024-10-05 03:00:00 America/New_York": the play position in the run's zone and the zone's name.
std::string tester_clock_text(int64_t ns, core::ZoneKind zone, int16_t offset_minutes);

}  // namespace qx::app
