#pragma once
// Input as the window system delivers it, recorded per frame and handed to
// Dear ImGui. ImGui 1.86 has no event queue: a press and its release reaching
// it in the same frame would be lost, so the recorder hands events over frame
// by frame and holds back a release (or press) of something whose state
// already changed this frame until the next frame.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::gui {

enum class InputKind : uint8_t { Move, Button, Wheel, Key, Char, Focus, Leave, Zoom };

// Units of a wheel event's amounts (its `code`): the window system reports lines; a
// script may also give points or pages, as a trackpad or a page scroll would.
inline constexpr int kWheelLines = 0, kWheelPoints = 1, kWheelPages = 2;

// One input event in the units GLFW reports (window coordinates in points,
// GLFW key codes and modifier bits, wheel steps). A zoom gesture (pinch) comes only
// from a script: GLFW reports none.
struct InputEvent {
  InputKind kind = InputKind::Move;
  double x = 0, y = 0;  // Move: position; Wheel: x and y amounts; Zoom: x the factor
  int code = 0;         // Button: GLFW button; Key: GLFW key; Char: code point; Wheel: its unit
  int mods = 0;         // GLFW modifier bits
  bool down = false;    // Button, Key: pressed; Focus: focused
  bool repeat = false;  // Key
};

inline InputEvent button_event(int button, bool down, int mods) {
  InputEvent e{InputKind::Button};
  e.code = button, e.mods = mods, e.down = down;
  return e;
}
inline InputEvent key_event(int key, bool down, bool repeat, int mods) {
  InputEvent e{InputKind::Key};
  e.code = key, e.mods = mods, e.down = down, e.repeat = repeat;
  return e;
}
inline InputEvent char_event(unsigned code_point) {
  InputEvent e{InputKind::Char};
  e.code = int(code_point);
  return e;
}
inline InputEvent focus_event(bool focused) {
  InputEvent e{InputKind::Focus};
  e.down = focused;
  return e;
}

// The input of the coming frame (the raw-input hook may look at it).
struct RawInput {
  std::vector<InputEvent> events;
};

// Events queued since the last frame; the pending ones wait for a later frame.
// Set for the whole of a run that a script drives (every window of the process).
void set_scripted_input(bool on);
bool scripted_input();

class InputRecorder {
 public:
  void push(const InputEvent& e) { queue_.push_back(e); }
  // What the window system itself reports: dropped while a script drives the window.
  // Its pointer stands somewhere on the screen and its enter, focus and leave
  // reports land at whatever frame the display server sends them; a script's
  // pictures then hang on that frame instead of on the script alone.
  void push_from_window(const InputEvent& e) {
    if (!scripted_input()) push(e);
  }
  // The events this frame takes: in order, up to the first that would change
  // a button or key a second time in this frame.
  RawInput take_frame();
  bool pending() const { return !queue_.empty(); }

 private:
  std::deque<InputEvent> queue_;
};

// Applies a frame's events to the current ImGui context (our platform side
// for ImGui: positions, buttons, wheel, keys, modifiers, text, focus).
void imgui_apply_input(const RawInput& in);

// ---- scripted input (test builds)

// One step of a script, stamped with the frame it belongs to.
struct ScriptStep {
  uint64_t frame = 0;
  enum class Kind : uint8_t {
    Move,
    Press,
    Release,
    Wheel,
    Key,
    Text,
    Shot,
    Close,
    Wait,
    CloseWindow,
    Drop,
    Run,
    Pinch
  };
  Kind kind = Kind::Move;
  double x = 0, y = 0;  // Pinch: x the zoom factor
  int button = 0;       // Wheel: the unit (kWheelLines, kWheelPoints, kWheelPages)
  int key = 0, mods = 0;
  std::string text;  // Text: the characters; Shot: the picture's name; Wait: what is awaited; Drop: the path;
                     // Run: the command's id
};

// While a script runs, each frame drawn is this long on the interface's clock (ImGui's
// time): what rests, blinks or slides in a scripted run follows the frames the script
// counts, however slowly a loaded machine draws them.
inline constexpr float kScriptFrameSeconds = 0.05f;

// A parsed script: steps by frame, and the position of the next one.
struct InputScript {
  std::vector<ScriptStep> steps;
  size_t next = 0;
  uint64_t frame = 0;  // script frames run only while the application is ready
  bool done() const { return next >= steps.size(); }
};

// Reads a script. Lines: "<frame> move X Y", "<frame> press|release left|right|middle",
// "<frame> wheel DX DY", "<frame> key CHORD" (release one frame later),
// "<frame> text TEXT", "<frame> shot NAME", "<frame> wait ready", "<frame> wait events" (ready, and
// the app's scheduled-events service has answered), "<frame> wait history" (ready, and no
// panel has a history request on its way), "<frame> close",
// "<frame> close window" (the title-bar close of the first floating window),
// "<frame> drop PATH" (a file dropped on the main window, as the window system hands it),
// "<frame> run ID" (the application's command ID, as a pick from its command list: one
// run of the program can then show several views in turn);
// "#" starts a comment. Frames never decrease. The error names the line.
std::optional<InputScript> parse_input_script(std::string_view text, std::string& error);

// GLFW key code of a key name ("A", "F5", "Escape", "PageUp", "Equals", ...); 0 when unknown.
int key_code_from_name(std::string_view name);

}  // namespace qx::gui
