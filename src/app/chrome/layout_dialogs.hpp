#pragma once
// The layout and template windows of the main window: "Save layout as",
// "Open layout", "Save panel template", "Apply a template" and "Import
// template". A command opens one; the window is drawn each frame while it is
// open, and what the user chose is carried out in the same frame. A refused
// name or a failed write keeps the window open with what was typed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/chrome/chrome.hpp"

namespace qx::app {

class App;
struct CommandTable;

// The layout and template windows while open (held by the App's trade desk).
struct LayoutDialogs {
  std::optional<SaveAsState> save_as;
  bool open_layout = false;
  std::optional<std::string> template_name;
  uint64_t template_panel = 0;
  bool apply_open = false;
  uint64_t apply_panel = 0;
  std::optional<std::string> import_text;
};

// A saved layout by name installed in place of the current one (the starter layout for
// an empty name); a file that cannot be read keeps the layout and says why in a toast.
void open_saved_layout(App& app, const std::string& name);
// Each opens its window (a template window for one panel).
void open_save_layout_as(App& app);
void open_open_layout(App& app);
void open_save_template(App& app, uint64_t panel);
void open_apply_template(App& app, uint64_t panel);
void open_import_template(App& app);
// Registers "layout.save_as", "layout.open", "template.save", "template.apply" and
// "template.import" (for the caller's panel, else the focused one) and "check.menu:".
void register_chrome_commands(CommandTable& t);

// Each frame, in the dialogs pass.
void layout_dialogs_phase(App& app);

}  // namespace qx::app
