#include "app/start/boot.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/start/folders.hpp"
#include "app/start/starter_layout.hpp"
#include "app/symbols/catalog_thread.hpp"
#include "core/utf8.hpp"
#include "feed_schwab/login.hpp"
#include "feed_schwab/token.hpp"
#include "net/conn.hpp"
#include "shell/file_write.hpp"
#include "shell/layout_json.hpp"
#include "shell/settings_secrets.hpp"

namespace qx::app {
namespace {

std::atomic<bool> g_app_started{false};
std::atomic<bool> g_credential_store_in_use{false};
std::mutex g_broker_notice_mutex;
std::optional<std::string> g_broker_notice;

// The broker's login lives in one process-wide store that the broker feed, the Macro tab's
// quotes and the sign-in window all read: it is chosen here, before any of them can ask.
void install_broker_login_store(const StartOptions& options, const std::string& data_folder,
                                keychain::Keychain* secrets, bool keyring_isolated, std::vector<std::string>& notices) {
  {
    // Each start decides afresh whether the old token file is worth its note.
    std::lock_guard lock(g_broker_notice_mutex);
    g_broker_notice.reset();
  }
  if (options.practice && options.data_dir && !keyring_isolated) {
    // An isolated start never touches the credential manager.
    feed_schwab::schwab_login_store_set(std::make_shared<feed_schwab::MemoryLoginStore>());
    return;
  }
  if (!secrets) {
    feed_schwab::schwab_login_store_set(nullptr);
    return;
  }
  feed_schwab::schwab_login_store_set(feed_schwab::make_keychain_login_store(secrets));
  g_credential_store_in_use.store(true);
  // Old plain token files hold no app key, so nothing can be carried over: they stay until
  // the user has signed in again, and while the token itself is there the user is told.
  const std::string folder = feed_schwab::schwab_data_dir(data_folder);
  if (!feed_schwab::legacy_token_files_present(folder)) return;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(join_path(folder, "token.json"), ec))) return;
  std::string text(kBrokerOldTokenNotice);
  {
    std::lock_guard lock(g_broker_notice_mutex);
    g_broker_notice = text;
  }
  notices.push_back(std::move(text));
}

shell::DockLayout starter(bool practice) {
  return run_starter_layout(practice, g_app_started.load());
}

// Keeps a file that could not be read beside it, as "<name>.bad", before anything replaces it.
void keep_bad_copy(const std::string& path) {
  if (auto bytes = shell::read_whole_file(path)) (void)shell::write_file_atomic(path + ".bad", *bytes);
}

}  // namespace

bool app_started() {
  return g_app_started.load();
}

std::optional<std::string> symbol_index_folder(const std::string& data_folder) {
  const std::filesystem::path settings_file = join_path(data_folder, "settings.json");
  if (!core::utf8_valid(settings_file.string()) || !settings_file.has_parent_path()) return std::nullopt;
  return settings_file.parent_path().string();
}

bool credential_store_in_use() {
  return g_credential_store_in_use.load();
}

std::optional<std::string> broker_start_notice() {
  std::lock_guard lock(g_broker_notice_mutex);
  return g_broker_notice;
}

BootState app_boot(const StartOptions& options, const std::string& data_folder, const BootHooks& hooks) {
  BootState b;
  // 1. Process-wide services before anything connects: the network's host policy
  // (installed once per process; later calls have no effect) and the started flag.
  net::set_host_policy(net::host_policy);
  g_app_started.store(true);
  // 2. Data folder and its subfolders (failures are ignored).
  b.data_folder = data_folder;
  std::error_code ec;
  std::filesystem::create_directories(join_path(data_folder, "layouts"), ec);
  std::filesystem::create_directories(join_path(data_folder, "scripts"), ec);
  // 3. The symbol catalogue: its thread reads the recent picks and the saved venue lists
  // beside settings.json now, so the first search already has them.
  if (hooks.symbol_catalog)
    if (auto folder = symbol_index_folder(data_folder)) start_symbol_catalog(*folder);
  // 4. Settings: a file is used whole or not at all; one that is not used is kept aside.
  shell::SettingsLoad settings = shell::settings_load_file(join_path(data_folder, "settings.json"));
  b.settings = std::move(settings.store);
  for (auto& m : settings.messages) b.start_notices.push_back(std::move(m));
  // Secret settings never go to settings.json: without reading them back a token saved
  // in Settings would be gone at the next start.
  keychain::Keychain* secrets = hooks.secrets;
  if (!secrets && keychain::default_keychain().available()) secrets = &keychain::default_keychain();
  if (secrets)
    for (auto& m : shell::settings_secrets_load(b.settings, *secrets)) b.start_notices.push_back(std::move(m));
  // 5. Key map: anything unusable gives the built-in map, without a notice.
  b.key_map = shell::keymap_load_file(join_path(data_folder, "keymap.json")).bindings;
  // 6. Start layout.
  const std::string saved = join_path(data_folder, "layout.json");
  if (options.layout_file) {
    auto l = shell::layout_read_file(*options.layout_file);
    if (l) {
      b.start_layout = std::move(*l);
    } else {
      b.start_layout = starter(options.practice);
      b.start_notices.push_back("Could not open " + *options.layout_file + ": " + shell::shell_error_text(l.error()) +
                                ". Showing the starter layout.");
    }
  } else if (shell::settings_get_string(b.settings, "general.start_layout") == std::optional<std::string>("starter") ||
             !std::filesystem::exists(saved, ec)) {
    b.start_layout = starter(options.practice);
  } else if (auto l = shell::layout_read_file(saved); !l) {
    keep_bad_copy(saved);
    b.start_layout = starter(options.practice);
    b.start_notices.push_back("Your saved layout could not be read (" + shell::shell_error_text(l.error()) +
                              "); showing the starter layout.");
  } else if (layout_only_closed_venues(*l)) {
    const std::string gate = join_path(data_folder, "layout.before-venue-gate.json");
    if (!std::filesystem::exists(gate, ec)) std::filesystem::copy_file(saved, gate, ec);
    b.start_layout = starter(options.practice);
    b.start_notices.push_back(
        "Your saved layout showed exchanges that are not available in this beta yet (we are waiting for their "
        "permission), so the starter layout is shown. Your old layout is kept next to it.");
  } else {
    b.start_layout = std::move(*l);
  }
  // 7. The broker's login store; its notice comes after those of the settings and the layout.
  install_broker_login_store(options, data_folder, secrets, hooks.login_keyring_isolated, b.start_notices);
  // 9. Recordings folder and the boot thread.
  std::optional<std::string> recordings;
  if (auto f = shell::settings_get_string(b.settings, "data.folder"); f && !f->empty())
    recordings = *f;
  else
    recordings = join_path(data_folder, "recordings");
  if (hooks.start_boot_thread)
    b.boot_thread = start_boot_thread(b.start_layout.instruments, options.practice, recordings,
                                      shell::settings_get_bool(b.settings, "data.keep_trades"), hooks.tuning,
                                      hooks.panic_boot_thread, join_path(data_folder, "practice"));
  b.news_fetch = !hooks.news_offline;
  b.process_sampler = hooks.process_sampler;
  return b;
}

}  // namespace qx::app
