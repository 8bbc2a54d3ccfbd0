// The cloud sync phase with the App as host, the start notices and the usage data record.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>
#include <thread>

#include "app/chart/chart_controls.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/cloud/reply.hpp"
#include "app/cloud/ui/share_windows.hpp"
#include "app/cloud/worker.hpp"
#include "app/start/start_notices.hpp"
#include "app/tests/headless_app.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "shell/keymap.hpp"
#include "shell/layout_json.hpp"
#include "shell/settings.hpp"
#include "sync/backend.hpp"
#include "sync/job.hpp"
#include "sync/share.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;
using test::read_all;
namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Steps the check until it has answered (a generous deadline, finishing at once).
void until_answered(StartNotices& n, const std::string& folder) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       notice_check_step(n, folder) && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  ASSERT_NE(n.seen, 2);
}

TEST_F(HeadlessApp, StartNoticeCheckAcceptanceAndAChannelGoneSilent) {
  const struct {
    const char* file;  // none: no first_run.txt
    uint8_t seen;
  } cases[] = {{nullptr, 0}, {"legal_notice=2\n", 0}, {" legal_notice=3 \n", 1}, {"x=1\nlegal_notice=+12\n", 1}};
  for (const auto& c : cases) {
    fs::remove(dir / "first_run.txt");
    if (c.file) write(dir / "first_run.txt", c.file);
    StartNotices n;
    until_answered(n, dir.string());
    EXPECT_EQ(n.seen, c.seen) << (c.file ? c.file : "(none)");
    EXPECT_EQ(first_run_notice_due(n), c.seen == 0);
  }
  // Accepting keeps the file's other lines and replaces the acceptance line.
  write(dir / "first_run.txt", "tour=1\nlegal_notice=2\n");
  StartNotices n;
  until_answered(n, dir.string());
  ASSERT_TRUE(first_run_notice_due(n));
  EXPECT_FALSE(write_first_run_notice(n, dir.string()));
  EXPECT_EQ(read_all(dir / "first_run.txt"), "tour=1\nlegal_notice=3\n");
  // A blank line and a line that only mentions the notice are other lines too.
  write(dir / "first_run.txt", "tour=1\n\n# legal_notice: accepted once\n legal_notice=2 \n");
  EXPECT_FALSE(write_first_run_notice(n, dir.string()));
  EXPECT_EQ(read_all(dir / "first_run.txt"), "tour=1\n\n# legal_notice: accepted once\nlegal_notice=3\n");
  EXPECT_FALSE(first_run_notice_due(n));
  EXPECT_FALSE(notice_check_step(n, dir.string())) << "no check after the acceptance";
  StartNotices later;
  until_answered(later, dir.string());
  EXPECT_EQ(later.seen, 1);

  // A check that ends without answering counts as accepted: the program never waits on it.
  StartNotices silent;
  {
    auto [tx, rx] = import::one_shot_channel<bool>();
    silent.check.emplace(std::move(rx));
  }
  EXPECT_FALSE(notice_check_step(silent, dir.string()));
  EXPECT_EQ(silent.seen, 1);
  EXPECT_FALSE(silent.check);

  // The check asks for the next frame while it runs, the frame its answer arrives in too:
  // the notice that answer brings is drawn without waiting for input.
  StartOptions p;
  p.practice = true;
  start(p);
  for (const bool accepted : {false, true}) {
    StartNotices asked;
    auto [tx, rx] = import::one_shot_channel<bool>();
    tx.send(accepted);
    asked.check.emplace(std::move(rx));
    const int repaints = tk.repaints.load();
    start_notices_frame(*app, asked);
    EXPECT_EQ(asked.seen, accepted ? 1 : 0);
    EXPECT_EQ(tk.repaints.load(), repaints + 1) << "accepted " << accepted;
    start_notices_frame(*app, asked);
    EXPECT_EQ(tk.repaints.load(), repaints + 1) << "no check runs after its answer";
  }
  app.reset();

  // The beta notice's "suggest" closes it and opens the suggestion window; test builds
  // start with "Before you start" accepted, so it covers nothing.
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  FeatureWindows& w = *app->feature_windows;
  EXPECT_EQ(w.notices.seen, 1);
  // A data folder that cannot be written: the acceptance holds for the run, silently.
  write(dir / "blocker", "x");
  const std::string data_folder = app->data_folder;
  app->data_folder = (dir / "blocker" / "data").string();
  StartNotices blocked;
  const size_t toasts = app->toasts.size();
  accept_first_run_notice(*app, blocked);
  app->data_folder = data_folder;
  EXPECT_EQ(app->toasts.size(), toasts);
  EXPECT_TRUE(blocked.accepted_this_run);
  EXPECT_FALSE(first_run_notice_due(blocked));
  ASSERT_TRUE(feature_windows_command(*app, "help.beta"));
  EXPECT_TRUE(w.notices.beta_open);
  ASSERT_TRUE(feature_windows_command(*app, "analytics.open"));
  frame();
  EXPECT_TRUE(w.usage.open);
  EXPECT_TRUE(w.notices.beta_open);
}

// The notices' links go to the system; one it does not open is dropped without a toast
// and leaves the notice as it was.
TEST_F(HeadlessApp, NoticeLinksThatDoNotOpenSayNothing) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  std::vector<std::string> asked;
  app->open_address = [&asked](const std::string& address) -> std::optional<std::string> {
    asked.push_back(address);
    return std::string("the system refused it");
  };
  StartNotices n;
  n.seen = 0;
  n.beta_open = true;
  const size_t toasts = app->toasts.size();
  first_run_notice_answers(*app, n, NoticeAnswers{.legal = true});
  beta_notice_action(*app, n, "mail");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].ends_with("/legal/")) << asked[0];
  EXPECT_TRUE(asked[1].starts_with("mailto:")) << asked[1];
  EXPECT_EQ(app->toasts.size(), toasts);
  EXPECT_TRUE(first_run_notice_due(n)) << "reading the terms accepts nothing";
  EXPECT_TRUE(n.beta_open);
  beta_notice_action(*app, n, "suggest");
  EXPECT_FALSE(n.beta_open);
  EXPECT_TRUE(app->feature_windows->suggest_open);
}

// The last sync's held-back items are listed in the theme's warning colour (amber), its
// failed ones in the loss colour.
TEST_F(HeadlessApp, CloudSyncListsHeldBackItemsInTheWarningColour) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  FeatureWindows& w = *app->feature_windows;
  ASSERT_TRUE(feature_windows_command(*app, "sync.open"));
  ASSERT_TRUE(cloud_sync_window_open(*w.cloud_sync));
  sync::SyncReport report;
  report.held_back.push_back({"layouts/big.json", "too large to send"});
  report.failed.push_back({"keymap.json", "the folder refused the write"});
  cloud_sync_worker_state(*w.cloud_sync).last_success.emplace(1'700'000'000'000, std::move(report));
  frame();
  ImGui::SetWindowSize("Cloud sync", ImVec2(560, 4000));  // every card in view, none clipped
  frame();
  frame();
  // The colours the window and its scroll area drew with in the last frame.
  const auto drawn_with = [](uint32_t colour) {
    for (ImGuiWindow* win : GImGui->Windows)
      if (win->Active && win->RootWindow && std::string_view(win->RootWindow->Name) == "Cloud sync")
        for (const ImDrawVert& v : win->DrawList->VtxBuffer)
          if (v.col == colour) return true;
    return false;
  };
  const ThemePalette pal = current_theme_palette();
  EXPECT_TRUE(drawn_with(pal.status_pending)) << "held back, not sent: in the warning colour";
  EXPECT_TRUE(drawn_with(pal.negative)) << "the failed item in the loss colour";
}

// Another computer sends its settings and a drawing set through the shared folder; the
// running App takes both at its next sync: the setting at once, the drawings reloaded.
TEST_F(HeadlessApp, CloudSyncTakesReceivedSettingsAndReloadsDrawings) {
  const fs::path share = dir / "share", other = dir / "other";
  fs::create_directories(share);
  const std::string key = "a2Fh_YmJi";
  {
    write(other / "settings.json", R"({"version": 1, "values": {"general.keep_start_priority": true}})");
    // Edited after anything the App writes: its values win where both sides hold a key.
    fs::last_write_time(other / "settings.json", fs::file_time_type::clock::now() + std::chrono::hours(1));
    write(other / "drawings" / (key + ".json"), R"({"version": 1, "next_id": 1, "items": []})");
    write(other / "keymap.json", R"({"version": 1, "bindings": {"Ctrl+Shift+Y": "layout.save"}})");
    fs::last_write_time(other / "keymap.json", fs::file_time_type::clock::now() + std::chrono::hours(1));
    sync::SyncJobRequest req;
    req.data_folder = other.string();
    req.backend = sync::make_folder_backend((share / "OstrevoSync").string());
    const sync::SyncJobResult r = sync::app_sync_job(std::move(req), 1'700'000'000'000);
    ASSERT_TRUE(std::holds_alternative<sync::SyncReport>(r.outcome)) << std::get<std::string>(r.outcome);
  }
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  ASSERT_FALSE(shell::settings_get_bool(app->settings, "general.keep_start_priority"));
  ASSERT_TRUE(app->chart_controls);
  app->chart_controls->drawings.sets[key].gen = 7;  // an open chart's older set
  FeatureWindows& w = *app->feature_windows;
  ASSERT_TRUE(feature_windows_command(*app, "sync.now"));
  EXPECT_TRUE(cloud_sync_window_open(*w.cloud_sync)) << "sync is off: the window opens instead";
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "sync.enabled", core::JsonValue::boolean(true)));
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "sync.folder", core::JsonValue::string(share.string())));
  ASSERT_TRUE(feature_windows_command(*app, "sync.now"));
  frame();
  CloudSyncState& st = cloud_sync_worker_state(*w.cloud_sync);
  ASSERT_TRUE(st.in_flight);
  ASSERT_TRUE(cloud_sync_wait_reply(st, std::chrono::seconds(60)));
  frame();
  ASSERT_FALSE(st.in_flight);
  ASSERT_FALSE(st.last_error) << *st.last_error;
  ASSERT_TRUE(st.last_success);
  EXPECT_TRUE(shell::settings_get_bool(app->settings, "general.keep_start_priority"));
  EXPECT_EQ(shell::settings_get_string(app->settings, "sync.folder"), share.string()) << "local keys stay";
  EXPECT_TRUE(std::any_of(app->toasts.begin(), app->toasts.end(), [](const Toast& t) {
    return t.text == "Settings updated from the cloud. A few take effect after a restart.";
  })) << "the user hears that the settings came from the cloud";
  EXPECT_EQ(app->chart_controls->drawings.sets.count(key), 0u) << "the set is read again from the received file";
  const shell::KeyBinding received{*shell::key_chord_parse("Ctrl+Shift+Y"), "layout.save"};
  EXPECT_NE(std::find(app->key_bindings.begin(), app->key_bindings.end(), received), app->key_bindings.end())
      << "the received key map is in use";

  // The share windows open by their commands and draw over the data folder's objects.
  ShareWindows& sw = cloud_share_windows(*w.cloud_sync);
  sw.share.status = "old";
  sw.share.source = ShareSource::Drawings;
  ASSERT_TRUE(feature_windows_command(*app, "share.copy_link"));
  ASSERT_TRUE(feature_windows_command(*app, "share.import"));
  EXPECT_TRUE(sw.share.open);
  EXPECT_EQ(sw.share.status, "");
  frame();
  EXPECT_TRUE(sw.share.open);
  EXPECT_TRUE(sw.import.open);

  // "Copy share link" of the layout on screen puts a link to it on the clipboard.
  share_window_pick(sw.share, ShareSource::LayoutOnScreen);
  sw.share.name = "Desk";
  share_window_carry_out(*app, sw.share, false);
  auto copied = sync::share_decode_link(ImGui::GetClipboardText() ? ImGui::GetClipboardText() : "");
  ASSERT_TRUE(copied) << sw.share.status;
  EXPECT_EQ(copied->name, "Desk");
  EXPECT_EQ(copied->data, shell::layout_to_json(app->layout));

  // Imported drawings reach an open chart: its loaded set is read again from the file.
  app->chart_controls->drawings.sets[key].gen = 9;
  sw.import.pasted =
      *sync::share_encode({key, *core::json_parse(R"({"items":[{"id":1,"kind":"hline","price":7}],"next_id":2})"),
                           sync::ShareKind::Drawings});
  import_window_carry_out(*app, sw.import, {.check = true, .import = true});
  EXPECT_EQ(app->chart_controls->drawings.sets.count(key), 0u) << sw.import.status;
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text, "Imported from the link.");
  // An imported layout opened from the window replaces the one on screen.
  shell::DockLayout tape;
  shell::DockPanel t;
  t.kind = "tape";
  t.id = 1;
  tape.root = shell::DockNode::tabs({t}, 0);
  auto shared = sync::share_from_layout("Tape", tape);
  ASSERT_TRUE(shared);
  sw.import.pasted = *sync::share_encode(*shared);
  import_window_carry_out(*app, sw.import, {.check = true, .import = true});
  ASSERT_TRUE(sw.import.layout_path) << sw.import.status;
  import_window_carry_out(*app, sw.import, {.open_layout = true});
  EXPECT_EQ(sw.import.status, "Layout opened.");
  frame();
  const auto panels = shell::layout_all_panels(app->layout);
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0]->kind, "tape");
}

// A received watchlist adds its new symbol to the watchlist panel of that name: the layout
// is installed again, so the panel shows the symbol and the connection asks for it, and the
// user is told.
TEST_F(HeadlessApp, CloudSyncAddsReceivedWatchlistSymbolsAndReconnects) {
  StartOptions o;
  o.practice = true;
  start(o);
  // The connection comes from the boot thread: the reconnect is only seen once it is in.
  frames_until_connected();
  const auto snaps = watchlist_snapshots(app->layout);
  ASSERT_FALSE(snaps.empty()) << "the practice layout has a watchlist";
  const fs::path share = dir / "share", other = dir / "other";
  fs::create_directories(share);
  fs::create_directories(other);
  {
    sync::SyncJobRequest req;
    req.data_folder = other.string();
    core::JsonValue sym = core::JsonValue::object();
    core::json_object_insert(sym, "venue", core::JsonValue::string("kraken"));
    core::json_object_insert(sym, "symbol", core::JsonValue::string("ZZZUSD"));
    req.watchlists = {{snaps[0].name, {sym}}};
    req.backend = sync::make_folder_backend((share / "OstrevoSync").string());
    const sync::SyncJobResult r = sync::app_sync_job(std::move(req), 1'700'000'000'000);
    ASSERT_TRUE(std::holds_alternative<sync::SyncReport>(r.outcome)) << std::get<std::string>(r.outcome);
  }
  const size_t before = app->layout.instruments.size();
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "sync.enabled", core::JsonValue::boolean(true)));
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "sync.folder", core::JsonValue::string(share.string())));
  FeatureWindows& w = *app->feature_windows;
  ASSERT_TRUE(feature_windows_command(*app, "sync.now"));
  frame();
  CloudSyncState& st = cloud_sync_worker_state(*w.cloud_sync);
  ASSERT_TRUE(cloud_sync_wait_reply(st, std::chrono::seconds(60)));
  frame();
  ASSERT_FALSE(st.last_error) << *st.last_error;
  ASSERT_EQ(app->layout.instruments.size(), before + 1);
  EXPECT_EQ(app->layout.instruments.back().symbol.view(), "ZZZUSD");
  EXPECT_TRUE(std::any_of(app->toasts.begin(), app->toasts.end(), [](const Toast& t) {
    return t.text == "Cloud sync: 1 symbol added to your watchlist; reconnecting with the new symbol list.";
  }));
  ASSERT_TRUE(app->connection);
  EXPECT_EQ(app->connection->wanted, app->layout.instruments) << "the connection asks for the new list";
}

}  // namespace
}  // namespace qx::app
