#pragma once
// The cloud area: a trader's settings synced through a folder or a server, setups shared as links
// or files, recordings exported to Parquet, the performance report and About; for a developer, the
// sync worker the frame drives with the App as its host. Owns the library qx_app_cloud, the state
// CloudSyncState, ShareWindows, ExportWindowState and DiagSnapshot, and the windows "Cloud sync",
// "Copy share link", "Import from link", "Export data", "Performance diagnostics", "About
// Ostrevo" and "This is a beta". Uses: windows; its ui/ also chart, chrome, commands, panels,
// settings, start.
//
// The cloud sync phase of the main window: the sync worker driven once per frame with the
// App as its host, and the "Cloud sync" window that shows its state.
#include <memory>
#include <string_view>

namespace qx::app {
struct CloudSyncState;
struct CloudSyncView;
}  // namespace qx::app

namespace qx::app {

class App;
struct CommandTable;
struct CloudSyncFrame;
struct ShareWindows;
struct CloudSyncFrameDeleter {
  void operator()(CloudSyncFrame* f) const;
};
using CloudSyncFramePtr = std::unique_ptr<CloudSyncFrame, CloudSyncFrameDeleter>;
CloudSyncFramePtr cloud_sync_frame_new();

// Once per frame: drives the worker and draws the window while it is open.
void cloud_sync_settings(App& app, CloudSyncFrame& f);
// Registers "sync.open", "sync.now", "share.copy_link" and "share.import".
void register_cloud_commands(CommandTable& t);
// "sync.enabled", ".backend", ".folder" or ".server_url" changed outside the window (the
// settings window): a failed sync is forgotten and the next one starts at once.
void cloud_sync_settings_changed(CloudSyncFrame& f);
// Whether the window is open (for the rail and tests).
bool cloud_sync_window_open(const CloudSyncFrame& f);
// The status bar's sync label: the window opens as it was left, its texts and counts
// kept (read afresh only when it never read them), unlike "sync.open".
void cloud_sync_window_show(CloudSyncFrame& f);
// The window's fields as it edits them (for tests).
CloudSyncView& cloud_sync_view(CloudSyncFrame& f);
// The worker, for the status bar and tests.
CloudSyncState& cloud_sync_worker_state(CloudSyncFrame& f);
ShareWindows& cloud_share_windows(CloudSyncFrame& f);

}  // namespace qx::app
