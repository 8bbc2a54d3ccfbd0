#pragma once
// Hover texts of menu entries. A submenu entry says whether the pointer rests on it: once
// its submenu is open the toolkit answers hover questions for the submenu's window, not
// the entry's. UI thread only.
#include <optional>
#include <string_view>

namespace qx::gui {

// Where a submenu entry's hover text goes while its submenu is open: beside the menu
// holding the entry on the side the submenu did not take, level with the entry, or above
// the menu when that side has no room; it covers neither menu.
struct SubmenuHover {
  bool hovered = false;
  bool open = false;
  float menu_left = 0, menu_right = 0, menu_top = 0, entry_top = 0, submenu_left = 0;
};

// While one lives, a window that begins has `margin` as its inner margin on each side. A
// window takes its margin from the style in force when it begins, so a style pushed inside it
// comes too late for it: a menu of dense cards begins under one of these to get the dense
// margin instead of the style's.
class WindowMargin {
 public:
  explicit WindowMargin(float margin);
  ~WindowMargin();
  WindowMargin(const WindowMargin&) = delete;
  WindowMargin& operator=(const WindowMargin&) = delete;
};

// ImGui::BeginMenu(label), with what the pointer does on the entry itself. With a margin,
// the submenu's window begins with that inner margin on each side instead of the style's.
bool begin_menu_hovered(const char* label, SubmenuHover& hover, std::optional<float> margin = std::nullopt);

// A hover text that wraps at about 30 characters' width instead of running across the
// menus beside it.
void wrapped_tooltip(std::string_view text);
// The hover text of a submenu entry: beside the pointer while its submenu is closed, else
// beside or above its menu as above.
void submenu_tooltip(std::string_view text, const SubmenuHover& hover);

}  // namespace qx::gui
