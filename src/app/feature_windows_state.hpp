#pragma once
// The record behind FeatureWindowsPtr, for the App's own files and tests.
#include <memory>
#include <optional>
#include <vector>

#include "alert/local.hpp"
#include "alert/store.hpp"
#include "app/alerts/frame.hpp"
#include "app/feature_windows.hpp"
#include "app/windows/alert_windows.hpp"
#include "app/windows/open_dialog.hpp"
#include "app/windows/replay_windows.hpp"

namespace qx::app {

struct FeatureWindows {
  // Alerts: the store is read from the data folder at the first frame.
  std::optional<alert::AlertStore> alert_store;
  alerts::AlertsFrameState alerts_frame;
  windows::AlertWindowsState alert_windows;
  windows::AlertWindowsBody* alert_body = &windows::alert_windows_default_body();
  std::unique_ptr<alert::DesktopNotifier> notifier;  // made at the first desktop notice
  // The symbols alerts can use, kept per data connection generation.
  std::optional<uint64_t> choices_generation;
  std::vector<alerts::AlertSymbolChoice> choices;

  // Replay and import.
  windows::ReplayWindowsState replay;
  windows::ReplayWindowsBody* replay_body = &windows::replay_windows_default_body();
  windows::ReplayStarter* replay_starter = &windows::replay_starter_default();
  std::unique_ptr<windows::OpenFileDialog> open_dialog;  // made when first asked for

  ~FeatureWindows();
};

}  // namespace qx::app
