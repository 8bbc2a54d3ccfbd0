#pragma once
// The windows area: what several windows share: the frame every window of the program draws in, the
// file browser and open dialog, the help windows, the recordings walk, and the feature windows' hub
// that runs the alerts, replay, news, cloud, accounts, options, usage and live-trading windows each
// frame. Owns the library qx_app_windows, the state FeatureWindows (in the App), OpenFileDialog and
// FileBrowserState, and the windows "Keyboard shortcuts" and "Quick tour". Uses: accounts, alerts,
// cloud, connection, news, options, replay, start, trading, usage; its ui/ also chrome, commands,
// frame, fundamentals, settings, tester.
//
// The record behind FeatureWindowsPtr, for the App's own files and tests.
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "alert/local.hpp"
#include "alert/store.hpp"
#include "app/accounts/accounts_app.hpp"
#include "app/accounts/broker_commands.hpp"
#include "app/accounts/connections.hpp"
#include "app/accounts/setup_guide.hpp"
#include "app/alerts/alert_feed.hpp"
#include "app/alerts/alert_windows.hpp"
#include "app/alerts/frame.hpp"
#include "app/alerts/script_alerts.hpp"
#include "app/cloud/cloud_sync_frame.hpp"
#include "app/cloud/export_window.hpp"
#include "app/connection/retention.hpp"
#include "app/connection/retention_prompt.hpp"
#include "app/news/news_pane.hpp"
#include "app/options/options_app.hpp"
#include "app/replay/replay_windows.hpp"
#include "app/start/start_notices.hpp"
#include "app/trading/feature_windows_live.hpp"
#include "app/usage/suggestion.hpp"
#include "app/usage/usage_window.hpp"
#include "app/windows/feature_windows.hpp"
#include "app/windows/open_dialog.hpp"

namespace qx::news {
struct NewsShared;
}

namespace qx::app {

class ReplaySession;

struct FeatureWindows {
  // Height of the main window's free area (what its own strips and panels leave) in the last frame.
  float free_height = 0;
  // The trading accounts besides the trade desk's sessions and routes, and the "Live trading" window.
  LiveAccountsState live_accounts;
  // Alerts: the store is read from the data folder at the first frame.
  std::optional<alert::AlertStore> alert_store;
  AlertsFrameState alerts_frame;
  AlertWindowsState alert_windows;
  AlertWindowsBody* alert_body = &alert_windows_default_body();
  std::unique_ptr<alert::DesktopNotifier> notifier;  // made at the first desktop notice
  // The symbols alerts can use, kept per data connection generation.
  std::optional<uint64_t> choices_generation;
  std::vector<AlertSymbolChoice> choices;
  AlertPriceFeedPtr alert_prices;  // the last prices price rules are checked against
  // The running script's alerts: the scripts panel starts a list with
  // `script_alerts_started` and its runtime writes to it.
  ScriptAlertSource script_alerts;

  // Replay and import.
  ReplayWindowsState replay;
  ReplayWindowsBody* replay_body = &replay_windows_default_body();
  ReplayStarter* replay_starter = &replay_starter_default();
  std::shared_ptr<ReplaySession> replay_session;  // made at the first frame; plays replays back
  std::unique_ptr<OpenFileDialog> open_dialog;    // made when first asked for

  // News: settings from the layout's "news" member; the fetcher runs from the App's start.
  bool news_loaded = false;
  bool news_fetch = true;  // false: the fetcher is handed no feeds (test runs)
  news::NewsSettings news_settings;
  NewsPaneState news_pane;
  std::shared_ptr<news::NewsShared> news_shared;
  std::shared_ptr<std::atomic<bool>> news_stop;
  uint64_t news_stamp = UINT64_MAX;
  std::array<uint64_t, 3> news_symbol_key{UINT64_MAX, 0, 0};  // focused panel, panel count, change counter
  std::string news_symbol;

  // Old recordings: the scan, the one-time question and the removal.
  RetentionState retention;
  std::string retention_last_status;  // the latest removal's line, shown in the settings window
  RetentionAnswer (*retention_body)(const RetentionSummary&) = &retention_prompt_window;
  // Suggestions.
  bool suggest_open = false;
  SuggestForm suggest;

  // Help: the shortcuts list and its search text.
  bool shortcuts_open = false;
  std::string shortcuts_filter;

  // Connections and the connection request form.
  bool connections_open = false;
  // Opened for an IBKR paper account: its row leads the window, which comes to the front.
  bool connections_ibkr = false;
  bool connections_to_front = false;
  bool connection_request_open = false;
  ConnectionRequest connection_request;

  // Accounts and connections: the exchange keys.
  AccountsApp accounts;
  // Setup guide.
  SetupGuideState setup;
  // About.
  bool about_open = false;
  // The logo's textures, one per picture side, made when that side is first drawn
  // (UINT64_MAX: the toolkit has no renderer, a plain square stands in).
  std::array<uint64_t, 7> logo_textures{};
  std::string about_link_error;
  // Performance diagnostics.
  bool diagnostics_open = false;
  // Export data: kept for the whole run, so an export goes on while the window is closed.
  ExportWindowState export_window;
  ExportWindowBody* export_body = &export_window_default_body();
  // Cloud sync: the worker and its window.
  CloudSyncFramePtr cloud_sync = cloud_sync_frame_new();
  // "Before you start" and "This is a beta".
  StartNotices notices;
  // Usage data.
  UsageWindow usage;
  // The broker's option chain.
  OptionsApp options;

  ~FeatureWindows();
};

}  // namespace qx::app
