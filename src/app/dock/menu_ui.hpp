#pragma once
// The few widgets the dock's menus are made of, behind an interface so the
// menus' entries, order and answers are checked without drawing; ImGuiMenuUi
// is the one the program uses.
#include <cstdint>
#include <optional>

namespace qx::app {

class MenuUi {
 public:
  virtual ~MenuUi() = default;
  // A clickable entry; `hover` is shown as its tooltip.
  virtual bool button(const char* label, const char* hover = nullptr) = 0;
  // An entry with a selection mark, its text optionally in a colour (RGBA8, red lowest byte).
  virtual bool selectable(const char* label, bool selected, std::optional<uint32_t> color = std::nullopt) = 0;
  // A submenu; true while it is open (then end_menu follows).
  virtual bool begin_menu(const char* label) = 0;
  virtual void end_menu() = 0;
  virtual void separator() = 0;
  // A line of text; `weak` dims it.
  virtual void text(const char* line, bool weak = false) = 0;
  virtual void min_width(float points) = 0;
  // Closes the nearest enclosing popup or menu at the end of the frame.
  virtual void close() = 0;
};

// Draws with ImGui into the current popup or menu.
class ImGuiMenuUi final : public MenuUi {
 public:
  bool button(const char* label, const char* hover) override;
  bool selectable(const char* label, bool selected, std::optional<uint32_t> color) override;
  bool begin_menu(const char* label) override;
  void end_menu() override;
  void separator() override;
  void text(const char* line, bool weak) override;
  void min_width(float points) override;
  void close() override;
};

}  // namespace qx::app
