#pragma once
// The share windows of the main window: "Copy share link" (a layout, template, drawing set
// or script as a link on the clipboard or a share file) and "Import from link" (a pasted
// link or share file checked, then written without replacing anything; an imported layout
// can be opened at once and imported drawings are reloaded into open charts).
#include <string>

#include "app/cloud/share_window.hpp"

namespace qx::app {

class App;

struct ShareWindows {
  ShareWindowState share;
  ImportWindowState import;
};

// Once per frame, after the Cloud sync window: both windows while open.
void share_windows_frame(App& app, ShareWindows& w);
// The share window's buttons: the on-screen layout takes the panels' settings first;
// a copied link goes to the clipboard.
void share_window_carry_out(App& app, ShareWindowState& s, bool save);
// The import window's buttons: imported drawings reload into open charts, and "Open
// this layout now" opens the written layout.
void import_window_carry_out(App& app, ImportWindowState& s, const ImportPress& press);
// Forgets the loaded drawing set `key`, so open charts of its instrument read the file again.
void reload_drawing_set(App& app, const std::string& key);

}  // namespace qx::app
