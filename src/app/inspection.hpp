#pragma once
// The input driver behind the "check." commands: synthetic key, text, pointer,
// click, drag and wheel input queued for the coming frames, so the program
// can be driven and examined through commands (scripts, links, the palette).
// Pointer positions of "hover", "click", "drag", "flick" and "wheel" are
// fractions of the window (0..1 across and down); "clickabs" takes window
// points. The App feeds the queues into the frame's input as a user's would
// arrive: a press and its release never in the same frame.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct InspectionBench {
  std::string label;  // "nav_frame_times" or "switch_frame_times"
  const BenchStep* steps = nullptr;
  size_t step_count = 0;
  int64_t start_ns = 0;
  size_t step = 0;
  int64_t step_start_ns = 0;
};

struct InspectionDriver {
  std::vector<gui::InputEvent> raw_events;  // keys and text for the next frame
  std::vector<InspectionClick> clicks;
  std::vector<InspectionClick> abs_clicks;
  bool pointer_override = false;
  float pointer_x = 0, pointer_y = 0;
  InspectionDrag drag;
  std::optional<InspectionBench> bench;
  bool tester_fixture = false;
  // Feeding state: a press waiting for its release in the next frame.
  std::optional<gui::InputEvent> release_next;
  bool drag_pressed = false;
};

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

// Handles a "check." id of the input driver; false for a name it does not know.
bool run_input_check_command(InspectionDriver& d, std::string_view id, int64_t now_ns);

// Appends this frame's share of the queued input to `events` (window size in points).
void feed_inspection_input(InspectionDriver& d, float width, float height, std::vector<gui::InputEvent>& events);

}  // namespace qx::app
