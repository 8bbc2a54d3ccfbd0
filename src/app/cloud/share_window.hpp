#pragma once
// The state of the share windows ("Copy share link", "Import from link") and what
// their buttons do, apart from drawing: the frame draws from these records and hands
// each press to the functions here.
#include <optional>
#include <string>

#include "app/cloud/share_actions.hpp"
#include "shell/layout.hpp"

namespace qx::app {

struct ShareWindowState {
  bool open = false;
  ShareSource source = ShareSource::LayoutOnScreen;
  std::string name;
  std::string status;
  std::optional<std::string> selection;
};

// The import window's title, the words of the command that opens it.
inline constexpr const char* kImportWindowTitle = "Import from link";

struct ImportWindowState {
  bool open = false;
  std::string pasted;
  std::optional<sync::SharePayload> checked;
  std::optional<std::string> check_error;  // the last check's refusal, shown in its place
  std::string status;
  std::optional<std::string> layout_path;  // offered as "Open this layout now"
};

// Another source picked: its selection and the old status go.
void share_window_pick(ShareWindowState& s, ShareSource source);

// "Copy share link" (`save` false) or "Save as a file": the status line changes; the
// link to put on the clipboard when copied. `on_screen` is the App's layout with the
// panels' settings written back.
std::optional<std::string> share_window_press(ShareWindowState& s, bool save, const std::string& data_folder,
                                              const shell::DockLayout& on_screen);

// The pasted text was edited: an earlier check no longer counts and the status goes.
void import_window_edited(ImportWindowState& s);

struct ImportPress {
  bool check = false;
  bool import = false;
  bool open_layout = false;  // "Open this layout now"
};
// What the App does after a press: reload a drawing set into open charts, open a layout,
// say that an import was made.
struct ImportFollowUp {
  std::optional<std::string> reload_drawings;  // the set's key
  std::optional<shell::DockLayout> layout;     // the window stays open, saying "Layout opened."
  bool imported = false;                       // "Imported from the link." as a toast
};
ImportFollowUp import_window_press(ImportWindowState& s, const ImportPress& press, const std::string& data_folder);

}  // namespace qx::app
