#pragma once
// The share windows of the main window: "Copy share link" (a layout, template, drawing set
// or script as a link on the clipboard or a share file) and "Import from a link" (a pasted
// link or share file checked, then written without replacing anything; an imported layout
// can be opened at once and imported drawings are reloaded into open charts).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/cloud/share_actions.hpp"

namespace qx::app {

class App;

struct ShareWindowState {
  bool open = false;
  cloud::ShareSource source = cloud::ShareSource::LayoutOnScreen;
  std::string name;
  std::string status;
  std::optional<std::string> selection;
};

struct ImportWindowState {
  bool open = false;
  std::string pasted;
  std::optional<sync::SharePayload> checked;
  std::string status;
  std::optional<std::string> layout_path;  // offered as "Open this layout now"
};

struct ShareWindows {
  ShareWindowState share;
  ImportWindowState import;
};

// Once per frame, after the Cloud sync window: both windows while open.
void share_windows_frame(App& app, ShareWindows& w);
// Forgets the loaded drawing set `key`, so open charts of its instrument read the file again.
void reload_drawing_set(App& app, const std::string& key);

}  // namespace qx::app
