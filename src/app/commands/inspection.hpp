#pragma once
// The input driver behind the "check." commands: synthetic key, text, pointer,
// click, drag and wheel input queued for the coming frames, so the program
// can be driven and examined through commands (scripts, links, the palette).
// Pointer positions of "hover", "click", "drag", "flick" and "wheel" are
// fractions of the window (0..1 across and down); "clickabs" takes window
// points. The App feeds the queues into the frame's input as a user's would
// arrive: a press and its release never in the same frame.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/symbols/symbol_index.hpp"
#include "gui/input.hpp"

namespace qx::app {

// Modifier flags of a queued click or wheel step.
inline constexpr uint8_t kCheckAlt = 1, kCheckCtrl = 2, kCheckShift = 4;

struct InspectionClick {
  bool wheel = false;  // a wheel step instead of a click
  bool right = false;
  uint8_t mods = 0;
  float delta = 0;  // wheel
  float x = 0, y = 0;
};

struct InspectionDrag {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t steps = 0;  // 0: no drag
  uint32_t step = 0;
  bool flick = false;
};

struct BenchStep {
  const char* name;
  uint8_t action;
  double seconds;
};

// One drawn frame as a benchmark counts it (ns; 0 where nothing was measured).
struct BenchSample {
  int64_t interval = 0, work = 0, gpu = 0, build = 0, upload = 0;
  int64_t chrome = 0, dock = 0, panels = 0;
};

struct InspectionBench {
  std::string label;  // "nav_frame_times" or "switch_frame_times"
  const BenchStep* steps = nullptr;
  size_t step_count = 0;
  int64_t start_ns = 0;
  size_t step = 0;
  int64_t step_start_ns = 0;
  double seconds_scale = 1.0;  // each step lasts its seconds times this (test builds shorten them)
  uint64_t frame_in_step = 0;  // k of the step's input
  bool primary_held = false;
  std::vector<std::vector<BenchSample>> samples;  // per step, the frames drawn while it ran
  bool finished = false;
};

// Commands run once the window has settled (a test hook fills the queue):
// "wait:<seconds>" pauses the rest, 0..3600 s (0 when the number does not read).
struct StartCommandQueue {
  std::deque<std::string> pending;
  int64_t resume_at_ns = 0;
  std::optional<int64_t> panels_ready_at;  // when every live panel first reported ready
  bool filled = false;                     // the test hook was read
};
struct InspectionDriver {
  std::vector<gui::InputEvent> raw_events;  // keys and text for the next frame
  std::vector<InspectionClick> clicks;
  std::vector<InspectionClick> abs_clicks;
  bool pointer_override = false;
  float pointer_x = 0, pointer_y = 0;
  InspectionDrag drag;
  std::optional<InspectionBench> bench;
  bool tester_fixture = false;  // a long/short position waits for the target chart's bars
  StartCommandQueue start_commands;
  // Feeding state: a press waiting for its release in the next frame.
  std::optional<gui::InputEvent> release_next;
  bool drag_pressed = false;
  // The finished benchmark's one line of JSON, printed once; the window then closes.
  std::optional<std::string> bench_report;
  bool bench_report_printed = false;
  int64_t last_frame_ns = 0;  // the previous frame's start, for the frame interval
};

// Entries separated by ";" (blank entries dropped).
std::deque<std::string> parse_start_commands(std::string_view text);
// Due more than 1.5 s after the panels were ready, else more than 10 s after the
// start; never before `resume_at_ns`, never with nothing queued.
bool start_commands_due(const StartCommandQueue& q, int64_t started_ns, int64_t now_ns);
// The commands to run now, in order; a wait entry sets the resume time and keeps the rest.
std::vector<std::string> take_start_commands(StartCommandQueue& q, int64_t now_ns);

// This frame's benchmark input inside the target chart (x0, y0, x1, y1 in window
// points): pointer events to `events`, keys to the driver's key queue. A step
// whose time is up closes; after the last one the report is written.
void bench_frame_input(InspectionDriver& d, std::array<float, 4> target, int64_t now_ns,
                       std::vector<gui::InputEvent>& events);
// The last drawn frame, counted in the step that is running.
void bench_record_frame(InspectionBench& b, const BenchSample& s);
// The report: "bench", then per step but the last its 16 figures in whole µs, then
// the chrome, dock and panels phases' p99 and maximum over the whole run.
std::string bench_report_text(const InspectionBench& b);

class App;

// The last market-profile hover inspection: where it looked and what it found.
struct HoverProbe {
  float x = 0, y = 0;
  std::string text;
};

// check.tpohover: scans the market-profile chart with the smallest id on a
// 3-point grid for its hover text, preferring the point of control; the result
// goes to the App's hover probe, or a toast says why there is none.
void check_tpo_hover(App& app);

// check.props: the toast text of the strategy-inputs inspection (compile a
// sample strategy, its inputs' defaults, a saved-inputs round trip,
// validation, reset, apply to the next run, refusal while a run is going).
std::string check_strategy_inputs_text();

// Handles a "check." id of the input driver; false for a name it does not know.
bool run_input_check_command(InspectionDriver& d, std::string_view id, int64_t now_ns);
// The names the input driver knows: "check.<name>" alone or with ":" and an argument.
inline constexpr const char* kInputCheckNames[] = {"key",       "text",         "hover",         "drag",
                                                   "flick",     "wheel",        "click",         "clickabs",
                                                   "nav_bench", "switch_bench", "tester_fixture"};

// Appends this frame's share of the queued input to `events`. Hover, clicks, wheels and
// drags are given as fractions of the target chart (x0, y0, x1, y1 in window points) and
// wait, untaken, while no chart is shown; keys and clicks at window points need none.
void feed_inspection_input(InspectionDriver& d, const std::optional<std::array<float, 4>>& target,
                           std::vector<gui::InputEvent>& events);
// The rectangle of the scripted input's chart: the live chart with the smallest id drawn
// wider than a point; none while no chart is shown.
std::optional<std::array<float, 4>> scripted_target_rect(App& app);

// symbol.index_report: the index's status line, its entries counted per venue and
// class (venue text, then class order), the total, and eleven timed searches with
// their first three hits.
std::string symbol_index_report_text(const SymbolIndex& index, std::string_view status,
                                     std::span<const std::string> recents);

// Once per frame before the frame's input: a running benchmark counts the last
// frame and plays its step on the chart with the smallest id; a finished one
// prints its report and closes the window.
void inspection_frame(App& app, std::vector<gui::InputEvent>& events);
// After the surface pass: the start commands that are due.
void run_start_commands(App& app);

}  // namespace qx::app
