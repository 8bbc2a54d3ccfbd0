#pragma once
// The keys phase of the frame: the frame's keyboard input becomes App actions.
// A single typed character opens the Interval window (a digit or a comma) or
// the symbol search (a letter) for the chart the keys are aimed at; a key
// press becomes a chord looked up in the strategy tester's bindings, then the
// key map, and otherwise goes to that chart; Escape cancels drawing, tells
// every DOM ladder to cancel and closes the search.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qx::gui {
struct InputEvent;
}

namespace qx::app {

class App;

// "Ctrl+", "Alt+", "Shift+" as held, in this order, then the key's name ("A",
// "F5", "PageUp", "Escape"); none for a key without a name.
std::optional<std::string> key_chord_text_of(int glfw_key, int glfw_mods);

// The chart the keys are aimed at: the focused panel when it is a chart (none
// when it is another kind); without a focused panel the layout's only chart.
std::optional<uint64_t> target_chart_panel(const App& app);

// Handles the frame's events; nothing while a text field has the keyboard focus.
void keys_phase(App& app, std::span<const gui::InputEvent> events, bool text_field_focused);

}  // namespace qx::app
