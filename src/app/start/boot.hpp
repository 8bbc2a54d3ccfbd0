#pragma once
// The start area: how the program starts and stops: the command line, the data folder, the crash
// log and panic hook, the boot that reads settings, keys and layout, the starter layout, the
// restart after a lost GPU, the update check and "Before you start"; for a developer, also the one
// process clock and perf.log. Owns the library qx_app_start, the state StartOptions and BootState
// (the App's), StartNotices, PerfLog, UpdateSlot and RestartPolicy, and the "Before you start"
// window. Uses: connection; its ui/ also accounts, cloud, commands.
//
// The boot step before every window run: settings, key map and start layout
// read from the data folder (files that cannot be used are kept aside as
// "<name>.bad" before anything could overwrite them), the start notices for
// the user, and the boot thread that prepares the data connection.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/connection/connection.hpp"
#include "app/start/options.hpp"
#include "keychain/keychain.hpp"
#include "shell/keymap.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"

namespace qx::app {

struct BootState {
  std::string data_folder;
  shell::SettingsStore settings;
  std::vector<shell::KeyBinding> key_map;
  shell::DockLayout start_layout;
  std::vector<std::string> start_notices;  // in the order the steps added them
  BootThread boot_thread;
  bool news_fetch = true;  // the news fetcher asks its feeds (benchmarks keep it off the network)
  // The App samples its own memory and thread count every 2 s for the diagnostics and
  // perf.log (off: they read 0). Headless tests that never read them leave it off:
  // reading the memory map of a large checked-build process is slow.
  bool process_sampler = true;
};

// Test hooks handed to the boot (test builds only set them).
struct BootHooks {
  PracticeFeedTuning tuning;
  bool panic_boot_thread = false;
  bool start_boot_thread = true;
  bool news_offline = false;    // the news fetcher runs without feeds: a benchmark asks nothing of the network
  bool process_sampler = true;  // handed to BootState::process_sampler
  // Where the secret settings are read from: none means the system's credential store
  // when it can be used at all (where it cannot, nothing can have been saved there).
  keychain::Keychain* secrets = nullptr;
  // The broker login of an isolated start (practice with its own data folder) goes to the
  // credential store after all: window tests that run on a private keyring check it there.
  bool login_keyring_isolated = false;
  // The symbol catalogue thread starts with the boot (once per process). Tests of other
  // things keep it off: its index and recent picks are the whole process's.
  bool symbol_catalog = true;
};

// Reads everything again on every call (after a device loss too).
BootState app_boot(const StartOptions& options, const std::string& data_folder, const BootHooks& hooks = {});

// Sets the process-wide flag that the program has started (read by panel defaults).
bool app_started();

// The folder the symbol index reads beside settings.json: none when the path of
// settings.json in `data_folder` is not valid UTF-8 text (the index is then not started)
// or has no folder part.
std::optional<std::string> symbol_index_folder(const std::string& data_folder);

// Whether a boot installed the broker login store kept in the credential store (never cleared):
// only then may old plain token files be erased after a sign-in.
bool credential_store_in_use();
// The boot's note about an old broker token file left in the data folder, if any.
std::optional<std::string> broker_start_notice();
inline constexpr std::string_view kBrokerOldTokenNotice =
    "The old Schwab token file was kept because the Schwab app key was not found for it. Enter your App key and "
    "Secret in Accounts, Schwab, then sign in; the old file is erased after that.";

}  // namespace qx::app
