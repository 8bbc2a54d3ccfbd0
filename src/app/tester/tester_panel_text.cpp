/*
 * Turns the tester's state into the texts its panels show, and decides small layout and repaint
 * questions, without drawing or keeping state. Strategy texts branch on the file's state, and
 * journal clocks in a zone are reduced to a plain offset before formatting. Several results use an
 * absent value to mean that there is nothing to show, which callers must tell apart from an empty
 * text.
 */
#include "app/tester/tester_panel_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/runs/run_prepare.hpp"
#include "app/runs/text.hpp"
#include "app/tester/tester_links.hpp"
#include "app/tester/tester_time.hpp"
#include "core/helpers.hpp"

namespace qx::app {

// The meaning of `count` depends on the state: inputs when Ready, problems when Problems. A state
// outside the enumeration falls past the switch and reads as refused.
StatusWord strategy_status_word(const StrategyFileStatus& s) {
  switch (s.state) {
    case StrategyFileState::Pending:
      return {"Compiling", StatusTone::Accent, true};
    case StrategyFileState::Ready:
      return {"OK (" + core::count_text(s.count, "input") + ")", StatusTone::Profit, true};
    case StrategyFileState::Problems:
      return {"Errors (" + std::to_string(s.count) + ")", StatusTone::Loss, true};
    case StrategyFileState::NotAStrategy:
      return {"Not a strategy", StatusTone::Muted, false};
    case StrategyFileState::Python:
      return {"Python", StatusTone::Muted, false};
    case StrategyFileState::Refused:
      return {"Refused", StatusTone::Loss, false};
  }
  return {"Refused", StatusTone::Loss, false};
}

// The state alone is not enough, because an entry can be Ready while its module pointer is null.
bool strategy_entry_ready(const StrategyEntry& e) {
  return e.status.state == StrategyFileState::Ready && e.module != nullptr;
}

std::string strategy_entry_caption(const StrategyEntry& e) {
  return e.file_name + "  (" + strategy_status_word(e.status).word + ")";
}

// Returns a pointer into `entries`, valid only until that vector is changed or destroyed. Paths
// are matched through `tester_paths_equal`, so separator style does not matter.
const StrategyEntry* strategy_entry_at(const std::vector<StrategyEntry>& entries,
                                       const std::optional<std::string>& path) {
  if (!path) return nullptr;
  for (const StrategyEntry& e : entries)
    if (tester_paths_equal(e.path, *path)) return &e;
  return nullptr;
}

std::optional<std::string> strategy_status_tooltip(const StrategyFileStatus& s) {
  switch (s.state) {
    case StrategyFileState::Problems:
      return std::string("Click to see the Problems");
    case StrategyFileState::NotAStrategy:
      // This text and the Python one are repeated in `new_run_status_line`; a new wording has to
      // go into both places.
      return std::string("this is an indicator; put it in scripts\\");
    case StrategyFileState::Python:
      return std::string("Python strategies run from Python today (qx_bt); visual Python testing is P5");
    case StrategyFileState::Refused:
      return s.refused;
    default:
      return std::nullopt;
  }
}

std::string tester_problem_text(const StrategyProblem& p) {
  std::string s = "line " + std::to_string(p.line) + ":" + std::to_string(p.column) + "  " + p.text;
  if (!p.fix_labels.empty()) {
    s += "   (quick fix: ";
    for (size_t i = 0; i < p.fix_labels.size(); ++i) s += (i ? "; " : "") + p.fix_labels[i];
    s += ")";
  }
  return s;
}

std::string journal_clock_in_zone(int64_t ns, core::ZoneKind zone, int16_t offset_minutes) {
  // The difference between wall time and the instant itself is the offset in force at `ns`; four
  // hours behind gives -14400 seconds. It is worked out per call because daylight saving can
  // change between two rows.
  const int64_t shift_ns = zone_wall_time(zone, offset_minutes, ns) - ns;
  return journal_clock_text(ns, shift_ns / 1'000'000'000);
}

std::string journal_clock_text(int64_t ns, int64_t offset_s) {
  // Division truncates toward zero, so a negative remainder takes one more off to round down. For
  // -1 ns and no offset this gives -1 ms, which the wrap below turns into 23:59:59.999 and not
  // 00:00:00.000.
  const int64_t ms_total = ns / 1'000'000 + (ns % 1'000'000 < 0 ? -1 : 0) + offset_s * 1000;
  int64_t ms_day = ms_total % 86'400'000;
  if (ms_day < 0) ms_day += 86'400'000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", int(ms_day / 3'600'000), int(ms_day / 60'000 % 60),
                int(ms_day / 1000 % 60), int(ms_day % 1000));
  return buf;
}

// Takes one row more than the band needs, so partly visible rows are covered. With `h` 20 and a
// band from 50 to 110 it gives rows 2 to 6, as [2, 7). An empty list or a height of 0 or less
// gives an empty range.
std::pair<size_t, size_t> journal_visible_rows(float top, float bottom, float h, size_t count) {
  if (count == 0 || h <= 0) return {0, 0};
  size_t first = size_t(std::max(0.0f, std::floor(top / h)));
  size_t end = size_t(std::max(0.0f, std::ceil(bottom / h))) + 1;
  if (end > count) {
    // A band running past the last row slides back with its row count kept: [2, 7) over 6 rows
    // becomes [1, 6). A list shorter than the band starts at 0.
    const size_t window = end - first;
    end = count;
    first = count > window ? count - window : 0;
  }
  // A band whose bottom lies above its top gives an empty range, so `first` never exceeds `end`.
  if (first > end) first = end;
  return {first, end};
}

std::string result_row_text(const RunResultRow& r) {
  char net[48], fp[24];
  std::snprintf(net, sizeof net, "%+.2f", r.net);
  // Sixteen digits with leading zeros keep fingerprints the same length; the cast matches the type
  // that `%llx` expects.
  std::snprintf(fp, sizeof fp, "%016llx", static_cast<unsigned long long>(r.strategy_fingerprint));
  return std::string(r.visual ? "Visual run" : "Run without the chart") + ": net " + net + "  |  " +
         core::count_text(r.trades, "trade") + "  |  run fingerprint " +
         (r.run_fingerprint.empty() ? "-" : r.run_fingerprint) + "  |  strategy fingerprint " + fp + "  |  " +
         r.card_line;
}

std::string result_detail_text(const RunResultRow& r) {
  return r.strategy_name + " | " + r.detail + " | " + r.data_text + " | " + std::to_string(r.duration_ms) + " ms";
}

std::optional<std::string> new_run_status_line(const StrategyEntry* entry) {
  if (!entry) return std::nullopt;
  const StrategyFileStatus& s = entry->status;
  switch (s.state) {
    case StrategyFileState::Pending:
      return "still compiling";
    case StrategyFileState::Ready:
      if (entry->module) return std::nullopt;
      // Ready without a module cannot run, so the line is kept but left blank; no line at all is
      // the answer for a runnable entry.
      return std::string();
    case StrategyFileState::Problems:
      // The line keeps its "error(s)"; only a count of one reads in the singular.
      return entry->file_name + " has " + core::count_text(s.count, "error", "error(s)") +
             ": fix them first (Strategies tab, Problems)";
    case StrategyFileState::NotAStrategy:
      return "this is an indicator; put it in scripts\\";
    case StrategyFileState::Python:
      return "Python strategies run from Python today (qx_bt); visual Python testing is P5";
    case StrategyFileState::Refused:
      return s.refused;
  }
  return s.refused;
}

bool replay_chip_warns(std::string_view chip) {
  // The search is case-sensitive, and the two words may stand anywhere in the chip while "No book"
  // counts only at its start.
  return chip.find("ESTIMATED") != std::string_view::npos || chip.find("SYNTHETIC") != std::string_view::npos ||
         (chip.size() >= 7 && chip.starts_with("No book"));
}

RunStateWord tester_run_state_word(const backtest::VisualStatus& s) {
  using K = backtest::VisualStatusKind;
  switch (s.kind) {
    case K::Starting:
      return {"Warming up", RunWordTone::Accent};
    case K::Paused:
      return {"Paused", RunWordTone::Warning};
    case K::Playing:
      return {"Playing", RunWordTone::Profit};
    case K::Stepping:
      return {"Stepping", RunWordTone::Accent};
    case K::Busy:
      return {"Running at Max " + std::to_string(unsigned(s.percent)) + "%", RunWordTone::Accent};
    case K::AtEnd:
      return {"Done", RunWordTone::Text};
    case K::Over:
      return {"Stopped: " + s.text, RunWordTone::Loss};
  }
  return {"Stopped: " + s.text, RunWordTone::Loss};
}

std::pair<bool, bool> tester_panels_live(backtest::VisualStatusKind kind, bool paced, uint64_t frame) {
  using K = backtest::VisualStatusKind;
  // `paced` matters only while playing; a Busy run alternates either way. Frames 6 and 7 paint the
  // chart and then the DOM, so `frame` has to advance by one per frame for both to stay fresh.
  if (kind == K::Busy || (kind == K::Playing && !paced)) return {frame % 2 == 0, frame % 2 == 1};
  return {true, true};
}

std::array<float, 4> central_area_rect(std::array<float, 4> rect) {
  const auto grid = [](float v) { return std::round(v * 32.0f) / 32.0f; };
  // Edges are rounded, and sizes are taken from the rounded edges. With x 10.01 and width 5.01 the
  // edges become 10 and 15.03125, so the width is 5.03125; rounding the width by itself would give
  // 5 and move the right edge off its nearest grid line.
  const float x0 = grid(rect[0]), y0 = grid(rect[1]);
  return {x0, y0, grid(rect[0] + rect[2]) - x0, grid(rect[1] + rect[3]) - y0};
}

std::pair<std::array<float, 4>, std::array<float, 4>> tester_split_rects(std::array<float, 4> rect) {
  // For x 0 and width 1000 the line is at 680: the chart is 678 wide and the DOM runs from 682 for
  // 318. The floor of 1 keeps widths positive in a very narrow area, where the two rectangles may
  // then overlap.
  const float split = rect[0] + 0.68f * rect[2];
  return {{rect[0], rect[1], std::max(1.0f, split - 2 - rect[0]), rect[3]},
          {split + 2, rect[1], std::max(1.0f, rect[0] + rect[2] - split - 2), rect[3]}};
}

std::string tester_run_line(std::string_view strategy, uint8_t venue, std::string_view symbol,
                            std::string_view data_word, uint64_t fingerprint) {
  char fp[24];
  std::snprintf(fp, sizeof fp, "%016llx", static_cast<unsigned long long>(fingerprint));
  std::string out(strategy);
  out += " on ";
  out += venue_name(venue);
  out += ':';
  out += symbol;
  out += " (";
  out += data_word;
  out += ") | strategy fingerprint ";
  out += fp;
  return out;
}

namespace {

// The shortest decimal text that reads back as the same double, never with an
// exponent: a commission of 0.0001 reads "0.0001", not "1e-04".
std::string shortest(double v) {
  return detail::number_text(v);
}

}  // namespace

std::string tester_costs_line(const backtest::TestCardForm& form) {
  const auto costs = backtest::card_costs_parse(form);
  if (!costs) return {};
  // The exploratory flag wins over the numbers, so commission and slippage are not shown beside
  // it.
  if (costs->no_costs) return "NO COSTS (exploratory)";
  return "costs: commission " + shortest(costs->commission_per_side) + "/side, slippage " +
         shortest(costs->slippage_ticks) + " ticks";
}

std::string tester_clock_text(int64_t ns, core::ZoneKind zone, int16_t offset_minutes) {
  // The wall time is passed on as if it were a UTC instant, so the calendar fields come out as the
  // zone's local date and time.
  const core::CivilDateTime c = core::datetime_from_unix_ns(zone_wall_time(zone, offset_minutes, ns));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d ", int(c.year), int(c.month), int(c.day), int(c.hour),
                int(c.minute), int(c.second));
  // The format ends in a space, which separates the time from the zone's name.
  return buf + core::tz_name(zone, offset_minutes);
}

}  // namespace qx::app
