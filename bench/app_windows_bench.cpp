// What the main window's feature windows cost a frame in an ImGui frame without a
// renderer: with every window closed (only the checks of their open flags and the
// workers' channels run) and with the alerts window and editor, the replay window,
// the news pane with 1,500 headlines, the suggestion, connection and shortcut windows
// all open. Our code only, so no figure lines: the times are the result.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "alert/store.hpp"
#include "app/accounts/connections.hpp"
#include "app/alerts/alert_windows.hpp"
#include "app/news/news_pane.hpp"
#include "app/news/news_pane_body.hpp"
#include "app/replay/replay_windows.hpp"
#include "app/settings/settings_bodies.hpp"
#include "app/usage/suggestion.hpp"
#include "app/windows/open_dialog.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "news/fetch.hpp"
#include "shell/keymap.hpp"

namespace {

using namespace qx::app;

// State the window functions keep between frames, in one object so that both benchmarks run the
// same frame() and differ only in what is open. env borrows a pointer to the dialog, so the dialog
// is declared first and goes last.
struct Windows {
  qx::alert::AlertStore store;
  AlertWindowsState alerts;
  ReplayWindowsState replay;
  std::unique_ptr<OpenFileDialog> dialog = open_file_browser_new("/");
  ReplayWindowsEnv env;
  NewsPaneState news;
  qx::news::NewsSettings news_settings = qx::news::news_settings_default();
  std::shared_ptr<const qx::news::NewsSnapshot> snapshot;
  SuggestForm suggest;
  ConnectionRequest request;
  SuggestActions act;
  std::vector<qx::shell::KeyBinding> bindings = qx::shell::keymap_builtin();
  bool suggest_open = false, connections_open = false, request_open = false, keys_open = false;
  std::vector<qx::app::AlertSymbolChoice> choices = {{"binanceus_BTCUSDT", "BTC/USDT", 0.01, 1e-5, 1, 2}};

  Windows() {
    // The process id keeps the folders of two runs at the same time apart.
    env = {std::filesystem::temp_directory_path().string() + "/qx-windows-bench-" + std::to_string(::getpid()),
           &replay_windows_default_body(), dialog.get(), &replay_starter_default()};
    replay.data.replay.list_loaded = true;  // no list worker in the timed loop
    auto s = std::make_shared<qx::news::NewsSnapshot>();
    s->revision = 1;
    // Times fall by 30 s a headline from the instant frame() takes as now: headline 0 is 0 s old,
    // headline 1,499 is 44,970 s old, about twelve and a half hours.
    for (uint64_t i = 0; i < 1500; ++i) {
      auto item = std::make_shared<qx::news::NewsItem>();
      item->id = i + 1;
      item->title = "Headline number " + std::to_string(i) + " about bitcoin and the markets";
      item->time = 1'750'000'000 - int64_t(i) * 30;
      s->items.push_back(std::move(item));
    }
    snapshot = s;
    // Both benchmarks get these rules, so the closed case too runs on a store that is not empty.
    for (int i = 0; i < 20; ++i) {
      auto rule = qx::alert::alert_rule_new("binanceus_BTCUSDT", "BTC/USDT", 2, {});
      qx::alert::alerts_add_rule(store, rule, 0);
    }
    act.open_link = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    act.set_clipboard = [](const std::string&) {};
  }
  ~Windows() {
    // With an error code a failed removal does not throw out of the destructor, and a folder that
    // does not exist is no error.
    std::error_code ec;
    std::filesystem::remove_all(env.data_folder, ec);
  }
  // Must run before the untimed first frame, so that the windows' first placement stays out of the
  // times.
  void open_all() {
    alerts.window_open = true;
    alerts.editor = alert_editor_new(choices.front(), 100.0);
    replay.data.replay.window_open = true;
    news_settings.open = true;
    suggest_open = connections_open = request_open = keys_open = true;
  }
  void frame() {
    ImGui::NewFrame();
    std::vector<std::string> toasts;
    alert_windows_frame(alerts, store, alert_windows_default_body(), choices, 0, toasts);
    replay_windows_frame(replay, env, toasts);
    // The clock stands still and the snapshot stays the same, so all frames get the same news
    // input.
    news_pane_update(news, news_settings, "BTCUSDT", snapshot, false, 1.75e9);
    NewsPaneInputs in;
    in.now_s = 1.75e9;
    in.now_ns = 1'750'000'000'000'000'000;
    NewsPaneAnswers answers;
    news_pane_draw(news, news_settings, rail_entries(false, bindings, [](uint8_t) { return false; }),
                   {0, 30, 1280, 740}, 1'750'000'000, in, answers);
    // The four windows from here on are skipped while closed; the alert, replay and news calls
    // above run in both benchmarks.
    if (suggest_open) suggestion_window_frame(suggest_open, suggest, env.data_folder, 0, act);
    if (connections_open) {
      ConnectionsAnswers a;
      connections_window(connections_open, a);
    }
    if (request_open) connection_request_window(request_open, request, act);
    if (keys_open) {
      if (ImGui::Begin("Keyboard shortcuts", &keys_open)) keyboard_shortcut_list(bindings);
      // ImGui wants End after Begin even when Begin returns false for a collapsed window.
      ImGui::End();
    }
    // Without a Render call ImGui closes the frame but builds no draw data.
    ImGui::EndFrame();
  }
};

void BM_WindowsClosed(benchmark::State& state) {
  // Declared before the windows' state, so the ImGui context outlives it.
  qx::gui::test::HeadlessImGui gui(1280, 800);
  Windows w;
  w.frame();
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_WindowsClosed)->Unit(benchmark::kMicrosecond);

void BM_WindowsAllOpen(benchmark::State& state) {
  qx::gui::test::HeadlessImGui gui(1280, 800);
  Windows w;
  w.open_all();
  w.frame();
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_WindowsAllOpen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
