#include "app/cloud/cloud_sync_frame.hpp"

#include <imgui.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/cloud/reply.hpp"
#include "app/cloud/server_token.hpp"
#include "app/cloud/ui/share_windows.hpp"
#include "app/cloud/worker.hpp"
#include "app/commands/command_table.hpp"
#include "app/settings/settings_phase.hpp"
#include "app/start/clock.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "core/hash.hpp"
#include "keychain/keychain.hpp"
#include "shell/keymap.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"

namespace qx::app {

struct CloudSyncFrame {
  cloud::CloudSyncState worker;
  bool window_open = false;
  ShareWindows share;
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

cloud::CloudSyncState& cloud_sync_worker_state(CloudSyncFrame& f) {
  return f.worker;
}

ShareWindows& cloud_share_windows(CloudSyncFrame& f) {
  return f.share;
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

class AppCloudSyncHost final : public cloud::CloudSyncHost {
 public:
  explicit AppCloudSyncHost(App& app) : app_(app) {}

  cloud::CloudSyncSettings sync_settings() override {
    cloud::CloudSyncSettings s;
    s.enabled = setting_or_null(app_, "sync.enabled");
    s.auto_minutes = setting_or_null(app_, "sync.auto_minutes");
    s.backend = shell::settings_get_string(app_.settings, "sync.backend").value_or("folder");
    s.folder = shell::settings_get_string(app_.settings, "sync.folder").value_or("");
    s.server_url = shell::settings_get_string(app_.settings, "sync.server_url").value_or("");
    s.read_server_token = [] { return cloud::read_server_token(keychain::default_keychain()); };
    return s;
  }
  std::string data_folder() override { return app_.data_folder; }
  // The tester's frame benchmark measures frames alone: no sync starts while it runs.
  bool frame_probe_attached() override { return false; }
  std::vector<sync::WatchlistSnapshot> watchlist_snapshots() override {
    return cloud::watchlist_snapshots(app_.layout);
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
      if (cloud::settings_from_sync_reply(*reply.settings_bytes, app_.settings, next)) {
        const std::string before = shell::settings_to_json_text(app_.settings);
        app_.settings = std::move(next);
        if (shell::settings_to_json_text(app_.settings) != before) {
          app_.save_settings_json();
          settings_key_changed(app_, "appearance");  // the look follows the received settings
          ++app_.ui_generation;
        }
      }
    }
    if (reply.keymap_bytes) {
      std::vector<shell::KeyBinding> keys;
      if (cloud::keymap_from_sync_reply(*reply.keymap_bytes, keys)) app_.key_bindings = std::move(keys);
    }
    if (!reply.watchlist_files.empty() && cloud::add_received_watchlists(app_.layout, reply.watchlist_files) > 0) {
      app_.note_layout_changed();
      ++app_.ui_generation;
    }
    reload_received_drawings(reply);
  }
  uint64_t wall_clock_ms() override {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  }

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

const char* status_text(cloud::SyncStatus::Kind k) {
  switch (k) {
    case cloud::SyncStatus::Kind::Off:
      return "Cloud sync is off.";
    case cloud::SyncStatus::Kind::Syncing:
      return "Syncing...";
    case cloud::SyncStatus::Kind::Problem:
      return "Problem: ";
    case cloud::SyncStatus::Kind::Waiting:
      return "Waiting for the first sync.";
    case cloud::SyncStatus::Kind::Report:
      return "Last sync: ";
  }
  return "";
}

// The window: what sync does, its state, "Sync now", the local items and recent conflicts.
// True when "Sync now" was pressed.
bool cloud_sync_window(bool& open, const cloud::CloudSyncState& st, const cloud::SyncStatus& status,
                       const cloud::CloudSyncSettings& s) {
  bool now = false;
  ImGui::SetNextWindowSize(ImVec2(480, 0), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Cloud sync", &open, ImGuiWindowFlags_NoCollapse)) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(
        "Keeps your settings, key bindings, layouts, templates, drawings, watchlists and scripts the same on "
        "your computers, through a shared folder or a sync server. Keys and passwords never leave this "
        "computer. Change where it syncs in Settings, section Sync.");
    ImGui::Separator();
    std::string line = status_text(status.kind);
    line += status.text;
    if (status.kind == cloud::SyncStatus::Kind::Report) line += " (" + std::to_string(status.age_s) + " s ago)";
    ImGui::TextUnformatted(line.c_str());
    if (status.kind != cloud::SyncStatus::Kind::Off) {
      const std::string where =
          s.backend == "server" ? "Server: " + s.server_url : "Folder: " + (s.folder.empty() ? "(none)" : s.folder);
      ImGui::TextUnformatted(where.c_str());
    }
    ImGui::PopTextWrapPos();
    ImGui::BeginDisabled(status.kind == cloud::SyncStatus::Kind::Off || st.in_flight != nullptr);
    now = ImGui::Button("Sync now");
    ImGui::EndDisabled();
    if (!st.item_counts.empty()) {
      ImGui::Separator();
      ImGui::TextUnformatted("On this computer");
      for (const auto& [kind, n] : st.item_counts) ImGui::Text("%s: %llu", kind.c_str(), (unsigned long long)n);
    }
    if (!st.conflict_log.empty()) {
      ImGui::Separator();
      ImGui::TextUnformatted("Conflicts (a copy was kept)");
      for (const std::string& c : st.conflict_log) ImGui::TextUnformatted(c.c_str());
    }
  }
  ImGui::End();
  return now;
}

}  // namespace

void cloud_sync_settings(App& app, CloudSyncFrame& f) {
  AppCloudSyncHost host(app);
  const int64_t now = clock_now_ns();
  cloud::cloud_sync_worker(f.worker, host, now);
  share_windows_frame(app, f.share);
  if (!f.window_open) return;
  const bool on = sync_enabled(app);
  const cloud::SyncStatus status = cloud::cloud_sync_status(f.worker, on, now);
  if (cloud_sync_window(f.window_open, f.worker, status, host.sync_settings())) {
    f.worker.sync_now = true;
    app.toolkit.request_repaint();
  }
  if (f.window_open && on) app.toolkit.request_repaint_after(1'000'000'000);  // the "s ago" figure
}

void register_cloud_commands(CommandTable& t) {
  const auto add = [&t](std::string id, void (*run)(App&, CloudSyncFrame&)) {
    command_table_add(t, std::move(id), [run](App& app, std::string_view, std::optional<uint64_t>) {
      run(app, *app.feature_windows->cloud_sync);
      app.toolkit.request_repaint();
    });
  };
  add("sync.open", [](App&, CloudSyncFrame& f) { f.window_open = true; });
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
