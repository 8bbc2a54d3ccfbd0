#pragma once
// The drawing menu's effect on a chart without a window: writing the
// menu's edits and its chosen action back into the chart's drawing state
// (deleting, bringing to the front, the kind's default style and the named
// styles). Nothing is written while nothing changed, so an idle open menu
// leaves the chart untouched.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scene/nav/drawing.hpp"

namespace qx::sdk {
struct DrawState;
}

namespace qx::app {

// What the menu edits of one drawing.
struct DrawingEdit {
  std::string note;
  uint8_t option = 0;  // the drawing's lock
  scene::DrawingStyle style;
  std::vector<double> levels;
};
DrawingEdit drawing_edit_of(const scene::Drawing& d);

enum class DrawingMenuAction : uint8_t {
  CreateAlert = 0,
  Delete = 1,
  BringToFront = 2,
  DefaultStyle = 3,
  SaveStyleAs = 4,
  OpenStyle = 5,
  RemoveStyle = 6,
};

std::string level_list_text(std::span<const double> levels);
// Element by element; another length or a NaN is a difference.
bool levels_differ(const std::vector<double>& a, const std::vector<double>& b);

struct DrawingMenuOutcome {
  bool closes = false;   // the action closes the menu (delete, alert) or the drawing is gone
  bool written = false;  // the drawings or the styles changed
  std::optional<std::string> toast;
};

// Writes the edit (when it differs from `before`) and carries out the action
// on the drawing `id`; `name` is the style name of actions 4 to 6. `edit` takes
// an opened style's values.
DrawingMenuOutcome drawing_menu_apply(sdk::DrawState& d, uint64_t id, const DrawingEdit& before, DrawingEdit& edit,
                                      std::optional<DrawingMenuAction> action, std::string_view name);

}  // namespace qx::app
