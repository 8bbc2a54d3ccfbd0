#include "app/cloud/cloud_sync_frame.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/cloud/reply.hpp"
#include "app/cloud/server_token.hpp"
#include "app/cloud/sync_view.hpp"
#include "app/cloud/ui/share_windows.hpp"
#include "app/cloud/worker.hpp"
#include "app/commands/command_table.hpp"
#include "app/panels/panels.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/settings/settings_phase.hpp"
#include "app/start/clock.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "app/windows/window_frame.hpp"
#include "core/hash.hpp"
#include "keychain/keychain.hpp"
#include "shell/error.hpp"
#include "shell/keymap.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"

namespace qx::app {

struct CloudSyncFrame {
  CloudSyncState worker;
  bool window_open = false;
  ShareWindows share;
  CloudSyncView view;  // the window's fields and this frame's requests
  CloudSyncPass pass;  // the texts as stored, whether they were read, the count
  std::shared_ptr<SyncTokenJob> token_job;
  bool token_removing = false;
};

void CloudSyncFrameDeleter::operator()(CloudSyncFrame* f) const {
  delete f;
}

CloudSyncFramePtr cloud_sync_frame_new() {
  return CloudSyncFramePtr(new CloudSyncFrame);
}

bool cloud_sync_window_open(const CloudSyncFrame& f) {
  return f.window_open;
}

void cloud_sync_window_show(CloudSyncFrame& f) {
  f.window_open = true;
}

CloudSyncView& cloud_sync_view(CloudSyncFrame& f) {
  return f.view;
}

CloudSyncState& cloud_sync_worker_state(CloudSyncFrame& f) {
  return f.worker;
}

ShareWindows& cloud_share_windows(CloudSyncFrame& f) {
  return f.share;
}

void cloud_sync_settings_changed(CloudSyncFrame& f) {
  cloud_sync_reset(f.pass, f.worker);
}

namespace {

core::JsonValue setting_or_null(const App& app, std::string_view key) {
  auto v = shell::settings_get_value(app.settings, key);
  return v ? *v : core::JsonValue::null();
}

bool sync_enabled(const App& app) {
  const auto v = shell::settings_get_value(app.settings, "sync.enabled");
  return v && v->is_bool() && v->b;
}

// The item id "drawings/<key>.json" as its instrument key.
std::optional<std::string> drawings_key(std::string_view id) {
  constexpr std::string_view kPrefix = "drawings/", kSuffix = ".json";
  if (!id.starts_with(kPrefix) || !id.ends_with(kSuffix) || id.size() <= kPrefix.size() + kSuffix.size())
    return std::nullopt;
  const std::string_view key = id.substr(kPrefix.size(), id.size() - kPrefix.size() - kSuffix.size());
  if (key.starts_with('_')) return std::nullopt;  // the styles file, not an instrument
  return std::string(key);
}

class AppCloudSyncHost final : public CloudSyncHost {
 public:
  explicit AppCloudSyncHost(App& app) : app_(app) {}

  CloudSyncSettings sync_settings() override {
    CloudSyncSettings s;
    s.enabled = setting_or_null(app_, "sync.enabled");
    s.auto_minutes = setting_or_null(app_, "sync.auto_minutes");
    s.backend = shell::settings_get_string(app_.settings, "sync.backend").value_or("folder");
    s.folder = shell::settings_get_string(app_.settings, "sync.folder").value_or("");
    s.server_url = shell::settings_get_string(app_.settings, "sync.server_url").value_or("");
    s.read_server_token = [] { return read_server_token(keychain::default_keychain()); };
    return s;
  }
  std::string data_folder() override { return app_.data_folder; }
  // The tester's frame benchmark measures frames alone: no sync starts while it runs.
  bool frame_probe_attached() override { return false; }
  std::vector<sync::WatchlistSnapshot> watchlist_snapshots() override {
    return qx::app::watchlist_snapshots(app_.layout);
  }
  std::string settings_json() override { return shell::settings_to_json_text(app_.settings); }
  // The content's hash: any edit of the live settings changes it.
  uint64_t settings_revision() override { return core::hash64_seeded(settings_json(), 0x51c5); }
  void push_toast(std::string text) override { qx::app::push_toast(app_.toasts, std::move(text), clock_now_ns()); }
  void request_repaint_within(std::chrono::milliseconds d) override {
    app_.toolkit.request_repaint_after(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  }
  void apply_sync_reply(const sync::SyncJobResult& reply) override {
    if (reply.settings_bytes) {
      shell::SettingsStore next;
      if (settings_from_sync_reply(*reply.settings_bytes, app_.settings, next)) {
        const std::string before = shell::settings_to_json_text(app_.settings);
        app_.settings = std::move(next);
        if (shell::settings_to_json_text(app_.settings) != before) {
          app_.save_settings_json();
          settings_key_changed(app_, "appearance");  // the look follows the received settings
          ++app_.ui_generation;
        }
        push_toast(std::string(kSettingsFromCloudToast));
      }
    }
    if (reply.keymap_bytes) {
      std::vector<shell::KeyBinding> keys;
      if (keymap_from_sync_reply(*reply.keymap_bytes, keys)) app_.key_bindings = std::move(keys);
    }
    if (!reply.watchlist_files.empty()) {
      // Into a copy of the layout as the open panels hold it; installed as a workspace
      // layout, so the watchlists show the symbols and the connection asks for them.
      sync_panels_into_layout(app_.panels, app_.layout);
      shell::DockLayout copy = app_.layout;
      if (const uint32_t added = add_received_watchlists(copy, reply.watchlist_files); added > 0) {
        app_.apply_workspace_layout(std::move(copy));
        ++app_.ui_generation;
        push_toast(watchlist_symbols_added_toast(added));
      }
    }
    reload_received_drawings(reply);
  }
  uint64_t wall_clock_ms() override { return sync_wall_clock_ms(std::chrono::system_clock::now()); }

 private:
  // An open chart of a received drawing set would otherwise save its older set over the
  // file: forget the set, so the charts load it again from the file.
  void reload_received_drawings(const sync::SyncJobResult& reply) {
    const auto* report = std::get_if<sync::SyncReport>(&reply.outcome);
    if (!report) return;
    for (const auto* list : {&report->received, &report->merged})
      for (const std::string& id : *list)
        if (auto key = drawings_key(id)) reload_drawing_set(app_, *key);
  }

  App& app_;
};

// A field's title and help laid out like a settings row, the help again as a tooltip.
void field_title(const char* title, const char* help) {
  if (settings_label_block(title, help, 11)) ImGui::SetTooltip("%s", help);
}

// A text field that reports a commit when Enter is pressed or the field is left.
bool committed_field(const char* id, std::string& text, float width, bool masked = false) {
  input_text_hint(id, text, "", width, masked);
  return ImGui::IsItemDeactivatedAfterEdit();
}

// The window's body; the view's out fields say what the user asked for.
void cloud_sync_window(bool& open, CloudSyncView& v) {
  const ThemePalette pal = current_theme_palette();
  ImGui::SetNextWindowSize(ImVec2(560, 520), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Cloud sync", &open, ImGuiWindowFlags_NoCollapse)) {
    // The settings window's dense style, and one scroll area for the three cards.
    std::optional<CompactUiStyle> compact(std::in_place);
    ImGui::BeginChild("##cloud-sync-body", ImVec2(0, 0), false);
    auto end = [&](const CardFrame& c) {
      settings_rows_end();
      card_end(c, pal.panel_fill, pal.text, pal.border);
      ImGui::Dummy(ImVec2(0, 8));
    };
    CardFrame c = card_begin("What is sent", nullptr);
    settings_rows_begin();
    ImGui::TextWrapped(
        "What cloud sync copies: your saved layouts, panel templates, settings, key bindings, chart drawings, "
        "watchlists and Vantle scripts.");
    ImGui::TextWrapped(
        "What it never copies: market data and recordings, passwords and API keys, orders, fills, positions, journals "
        "or your account details. Those stay on this computer.");
    ImGui::TextWrapped(
        "Where it goes: the folder you choose (for example inside OneDrive or Dropbox) or a sync server address. "
        "Anyone who can open that folder or server can read these files, so pick a place only you can reach. Sync "
        "stays off until you turn it on, and turning it off stops all copying.");
    end(c);

    c = card_begin("Cloud sync", nullptr);
    settings_rows_begin();
    const float field = std::max(120.0f, c.width - 30);  // the card's content width
    // The settings window's own rows, so that a switch here looks and answers like one there.
    ui_set_first_row_flag();
    if (const auto on = settings_toggle_row(
            v.sync_enabled ? "Cloud sync is ON" : "Cloud sync is off",
            v.sync_enabled ? "Turn it off and nothing more is copied" : "Turn it on to keep your computers in step",
            v.sync_enabled))
      v.enable_request = *on;
    static constexpr std::pair<std::string_view, std::string_view> kBackends[] = {{"folder", "A shared folder"},
                                                                                  {"server", "A sync server"}};
    if (const auto b =
            settings_choice_row_simple("Sync through", "", v.backend == "server" ? "server" : "folder", kBackends);
        b && *b != (v.backend == "server" ? "server" : "folder"))
      v.backend_request = *b;
    if (v.backend == "server") {
      field_title("Server address (https://...)",
                  "Leave empty until you have a server. The server's account token is never stored here.");
      v.server_commit = committed_field("##server", v.server_text, field);
      field_title("Server token", "Kept in the system's key store; press Enter to save it. Empty removes it.");
      v.token_commit = committed_field("##token", v.token_text, field, true);
      settings_help_text(v.token_status);
    } else {
      field_title("Folder (for example /home/you/Dropbox/Ostrevo)",
                  "Every computer you want to keep in step points at the same cloud folder; each picks its own path to "
                  "it.");
      v.folder_commit = committed_field("##folder", v.folder_text, field);
    }
    ImGui::Dummy(ImVec2(0, 6));
    end(c);

    c = card_begin("Status", nullptr);
    settings_rows_begin();
    ImGui::BeginDisabled(!v.sync_enabled || v.job_running);
    v.sync_now_request = ImGui::Button("Sync now");
    ImGui::EndDisabled();
    ImGui::SameLine();
    switch (v.status.kind) {
      case SyncStatus::Kind::Off:
        ImGui::TextUnformatted("Off");
        break;
      case SyncStatus::Kind::Waiting:
        ImGui::TextUnformatted("Waiting for the first sync");
        break;
      case SyncStatus::Kind::Syncing: {
        static const char* const kSpin[] = {"|", "/", "-", "\\"};
        ImGui::Text("%s Syncing...", kSpin[int(ImGui::GetTime() * 8) % 4]);
        break;
      }
      case SyncStatus::Kind::Report:
        push_text_color(pal.positive);
        ImGui::TextWrapped("Synced %s: %s", sync_age_text(v.status.age_s).c_str(), v.status.text.c_str());
        ImGui::PopStyleColor();
        break;
      case SyncStatus::Kind::Problem:
        push_text_color(pal.negative);
        ImGui::TextWrapped("%s", v.status.text.c_str());
        ImGui::PopStyleColor();
        break;
    }
    if (!v.item_counts.empty()) {
      ImGui::Dummy(ImVec2(0, 4));
      readable_label("On this computer, eligible for sync:");
      for (const auto& [kind, n] : v.item_counts) ImGui::Text("   %llu %s", (unsigned long long)n, kind.c_str());
    }
    if (v.last_report) {
      // The theme's warning colour (amber), not the text colour of its warning banners.
      for (const auto& p : v.last_report->held_back) {
        push_text_color(pal.status_pending);
        ImGui::TextWrapped("Held back, not sent: %s", p.text.c_str());
        ImGui::PopStyleColor();
      }
      for (const auto& p : v.last_report->failed) {
        push_text_color(pal.negative);
        ImGui::TextWrapped("%s: %s", p.id.c_str(), p.text.c_str());
        ImGui::PopStyleColor();
      }
    }
    if (!v.conflict_log.empty()) {
      ImGui::Dummy(ImVec2(0, 6));
      ImGui::TextUnformatted("Items both computers changed (nothing was lost):");
      for (auto it = v.conflict_log.rbegin(); it != v.conflict_log.rend(); ++it) ImGui::TextWrapped("%s", it->c_str());
    }
    end(c);
    ImGui::EndChild();
    compact.reset();
  }
  ImGui::End();
}

// Writes one setting and saves it; the store's reason when it refused the value.
std::optional<std::string> write_setting(App& app, std::string_view key, core::JsonValue value) {
  if (auto r = shell::shell_settings_set_text(app.settings, key, std::move(value)); !r)
    return shell::shell_error_text(r.error());
  app.save_settings_json();
  settings_key_changed(app, key);
  return std::nullopt;
}

}  // namespace

void cloud_sync_settings(App& app, CloudSyncFrame& f) {
  AppCloudSyncHost host(app);
  const int64_t now = clock_now_ns();
  cloud_sync_worker(f.worker, host, now);
  share_windows_frame(app, f.share);
  if (auto t = sync_token_poll(f.token_job, f.token_removing)) f.view.token_status = *t;
  if (!f.window_open) return;
  const bool on = sync_enabled(app);
  const CloudSyncSettings s = host.sync_settings();
  CloudSyncView& v = f.view;
  if (!f.pass.snapshot_taken) {
    // The texts as stored, read when the window opens and after each change it made; the
    // fields then hold what is typed until it is committed. A fresh count starts with them.
    f.pass.snapshot_taken = true;
    f.pass.stored_folder = v.folder_text = s.folder;
    f.pass.stored_server = v.server_text = s.server_url;
    f.pass.count = sync_count_start(app.data_folder);
  }
  if (sync_count_poll(f.pass.count, f.worker.item_counts)) app.toolkit.request_repaint();
  if (f.pass.count) app.toolkit.request_repaint_after(100'000'000);  // the count is still under way
  v.sync_enabled = on;
  v.backend = s.backend;
  v.job_running = f.worker.in_flight != nullptr;
  v.status = cloud_sync_status(f.worker, on, now);
  v.item_counts = f.worker.item_counts;
  v.last_report = f.worker.last_success ? &f.worker.last_success->second : nullptr;
  v.conflict_log = f.worker.conflict_log;
  v.enable_request.reset();
  v.backend_request.reset();
  v.folder_commit = v.server_commit = v.token_commit = v.sync_now_request = false;
  cloud_sync_window(f.window_open, v);
  // Texts are written when the field is committed, never per keystroke.
  std::vector<std::string> toasts;
  cloud_sync_apply(
      v, f.pass, f.worker,
      [&](std::string_view key, core::JsonValue value) { return write_setting(app, key, std::move(value)); }, toasts);
  for (std::string& t : toasts) push_toast(app.toasts, std::move(t), clock_now_ns());
  if (v.token_commit && !f.token_job) {
    f.token_removing = v.token_text.empty();
    f.view.token_status = "Saving...";
    f.token_job = sync_token_save_start(keychain::default_keychain(), std::exchange(v.token_text, {}));
  }
  if (v.sync_now_request || !toasts.empty()) app.toolkit.request_repaint();
  if (f.window_open && (on || f.token_job)) app.toolkit.request_repaint_after(1'000'000'000);  // the "s ago" figure
}

void register_cloud_commands(CommandTable& t) {
  const auto add = [&t](std::string id, void (*run)(App&, CloudSyncFrame&)) {
    command_table_add(t, std::move(id), [run](App& app, std::string_view, std::optional<uint64_t>) {
      run(app, *app.feature_windows->cloud_sync);
      app.toolkit.request_repaint();
    });
  };
  add("sync.open", [](App&, CloudSyncFrame& f) {
    // Opened from the menu or a command: the texts are read again and counted afresh.
    f.window_open = true;
    f.pass.snapshot_taken = false;
  });
  add("share.copy_link", [](App&, CloudSyncFrame& f) {
    f.share.share.open = true;
    f.share.share.status.clear();
  });
  add("share.import", [](App&, CloudSyncFrame& f) { f.share.import.open = true; });
  add("sync.now", [](App& app, CloudSyncFrame& f) {
    if (sync_enabled(app)) {
      f.worker.sync_now = true;
      push_toast(app.toasts, "Syncing now...", clock_now_ns());
    } else {
      f.window_open = true;
      push_toast(app.toasts, "Cloud sync is off. Turn it on here to sync.", clock_now_ns());
    }
  });
}

}  // namespace qx::app
