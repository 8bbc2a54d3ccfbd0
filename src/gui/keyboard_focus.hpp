#pragma once
// Keyboard focus on the controls. The application's shortcuts keep their keys until the
// user asks the keyboard for the controls: plain Tab / Shift+Tab gives the next / previous
// control of the focused window the toolkit's keyboard focus (its focus frame shown); while
// that focus is held, Space and Enter press the control, the arrows move the focus as the
// toolkit moves it and Escape ends the focus; a pointer click anywhere ends it. The
// frames in which the controls hold the keys are not the application's (its keys phase
// handles nothing then).
#include <cstdint>
#include <optional>

#include "gui/input.hpp"

namespace qx::gui {

// The keys the toolkit hears from us while the controls hold the keyboard focus; the
// rest of the time they go to the toolkit (and the application) as they come.
enum class FocusKey : uint8_t { Space, Enter, PadEnter, Escape, Left, Right, Up, Down, Count };

// What one frame's events do to the keyboard focus.
struct KeyboardFocusStep {
  bool held = false;       // the controls hold the keyboard focus after this frame's events
  bool owns_keys = false;  // the frame's keys belong to the controls, not to the application
  int tab = 0;             // +1 Tab, -1 Shift+Tab: the focus moves to the next / previous control
  bool ended = false;      // a click or Escape ended a held focus: its frame goes away
  bool clicked = false;    // a pointer button went down
};

// Decides a frame: `held` says whether the controls held the keyboard focus (the toolkit's
// focus frame shown, no text field being edited) when the frame began; `tab_is_text` that the
// text field being edited types Tab itself. Pure.
KeyboardFocusStep keyboard_focus_step(bool held, const RawInput& in, bool tab_is_text = false);

// Which focus key a window-system key code is; Count for any other key.
FocusKey focus_key_of(int glfw_key);

// The keyboard focus of one toolkit context, carried from frame to frame.
class KeyboardFocus {
 public:
  // Decides the frame from its input as the window system delivered it (before the
  // application looks at it, so the application can tell whose the keys are).
  void decide(const RawInput& in);
  // Between the frame's input reaching the toolkit and the toolkit's new frame: switches the
  // toolkit's keyboard navigation on while the focus is held and hands it the focus keys.
  void before_new_frame();
  // Right after the toolkit's new frame: a Tab goes to every kind of control (the toolkit on
  // its own tabs only into text fields) and, from a focused control, to the one after it.
  void after_new_frame();
  // After the application's frame, before the toolkit renders it: a Tab past the last control
  // of a region goes on after the region.
  void before_render();
  // The frame's keys belong to the controls (the application handles none of them).
  bool owns_keys() const { return step_.owns_keys; }
  bool held() const { return step_.held; }

 private:
  KeyboardFocusStep step_;
  bool held_at_start_ = false;
  bool was_held_ = false;
  bool tab_pending_ = false;  // the last frame moved the focus with a Tab
  int last_tab_ = 0;          // the last Tab's way: +1 forward, -1 back
  uint32_t exit_region_ = 0;  // the region a Tab left past its last control
  int exit_dir_ = 1;          // and the way it goes on from there
  // Where a Tab past either end of a window that follows a control goes on in the next frame:
  // into the window `window` (to its first control, its last with `dir` -1), or back to the
  // control `item` of `window` (a Tab after it with `dir` +1, the control itself with 0).
  struct Hop {
    uint32_t window = 0;
    uint32_t item = 0;
    int dir = 0;
  };
  std::optional<Hop> hop_;
  int passed_by_ = 0;                     // pointer-only areas a Tab went on past in a row
  bool hidden_ = false;                   // the focus keys were kept from the toolkit's key state
  bool down_[int(FocusKey::Count)] = {};  // the focus keys as the keyboard holds them
};

// A control's place in the keyboard's order: its window and its id.
struct TabAnchor {
  uint32_t window = 0;
  uint32_t item = 0;
};
// The last item of the current window as an anchor (an empty one when it takes no focus).
TabAnchor last_item_tab_anchor();
// Called between a window's Begin and End: a window of its own drawn over another (chips
// floating over a panel) comes in the Tab order right after the control `anchor`, after the
// windows that followed it earlier in the frame; a Tab past its last control goes on to the
// control after the anchor, Shift+Tab before its first back to the anchor.
void follow_in_tab_order(TabAnchor anchor);

// A control drawn by hand (an invisible button pressed like a button): the toolkit's focus
// frame round the last item while it holds the keyboard focus, so the control Space would
// press is always seen. `inset` draws it that far inside the item, for items at an edge
// (a tab row, the window's rail) where the frame's usual place outside them is covered.
void frame_last_item_when_focused(float inset = 0);

// An area only the pointer uses (a drag handle, a splitter, a hover read-out): an invisible
// button kept out of the keyboard's reach, so Tab never stops on something it cannot show.
bool pointer_only_area(const char* id, float width, float height, int button_flags = 0);

}  // namespace qx::gui
