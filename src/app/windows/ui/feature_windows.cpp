#include "app/windows/feature_windows.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/accounts/broker_commands.hpp"
#include "app/accounts/feeds_app.hpp"
#include "app/alerts/alert_feed.hpp"
#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/cloud/about.hpp"
#include "app/cloud/diagnostics.hpp"
#include "app/cloud/logo.hpp"
#include "app/commands/app_commands.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/connection/replay_session.hpp"
#include "app/frame/diag_snapshot.hpp"
#include "app/fundamentals/app_fund.hpp"
#include "app/news/news_pane_body.hpp"
#include "app/news/news_settings_window.hpp"
#include "app/panels/link_change.hpp"
#include "app/replay/import_flow.hpp"
#include "app/replay/replay_commands.hpp"
#include "app/settings/settings_bodies.hpp"
#include "app/start/clock.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "app/windows/help_windows.hpp"
#include "app/windows/window_frame.hpp"
#include "engine/api/engine_api.hpp"
#include "gui/picture.hpp"
#include "keychain/keychain.hpp"
#include "news/document.hpp"
#include "news/fetch.hpp"
#include "sdk/host/host.hpp"
#include "shell/bar_type.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"

namespace qx::app {
uint32_t chart_bar_seconds(App& app, uint64_t panel);
namespace {

// What the alerts step reads of the App: last prices, bar and trade views and the
// charts' lines come from the data connection (alert_feed.cpp).
class AppAlertsHost final : public AlertsFrameHost {
 public:
  explicit AppAlertsHost(App& app) : app_(app) {}
  size_t layout_instrument_count() override { return app_.layout.instruments.size(); }
  std::vector<AlertSymbolChoice> choices() override { return app_.feature_windows->choices; }
  std::optional<int64_t> last_price(uint32_t id) override {
    return alert_last_price(app_, app_.feature_windows->alert_prices, app_.feature_windows->choices, id);
  }
  std::vector<AlertChart> charts() override { return alert_charts(app_, app_.feature_windows->choices); }
  std::optional<uint64_t> engine_generation() override {
    if (!app_.connection || !app_.connection->live) return std::nullopt;
    return app_.connection->generation;
  }
  std::unique_ptr<AlertBarView> open_bars(uint32_t id, uint32_t seconds) override {
    return alert_open_bars(app_, id, seconds);
  }
  std::unique_ptr<AlertTradeView> open_trades(uint32_t id, int64_t min_size) override {
    return alert_open_trades(app_, id, min_size);
  }
  std::optional<AlertScriptAlerts> script_alerts() override {
    const ScriptAlertSource& s = app_.feature_windows->script_alerts;
    std::optional<std::string> symbol;
    if (s.list && s.chart_panel)
      if (auto c = alert_symbol_choice_for_index(app_.feature_windows->choices,
                                                 shell::layout_panel_instrument(app_.layout, *s.chart_panel)))
        symbol = std::move(c->key);
    return script_alerts_read(s, std::move(symbol));
  }
  std::optional<uint32_t> check_target_instrument() override {
    if (auto panel = resolve_target_panel(app_, std::nullopt, "chart"))
      return shell::layout_panel_instrument(app_.layout, *panel);
    return std::nullopt;
  }
  std::optional<std::vector<AlertChartDrawing>> check_target_drawings() override {
    if (auto panel = resolve_target_panel(app_, std::nullopt, "chart")) return alert_chart_drawings(app_, *panel);
    return std::nullopt;
  }
  bool open_editor(const AlertSymbolChoice& choice, const AlertEditorCheck& check) override {
    auto& editor = app_.feature_windows->alert_windows.editor;
    uint32_t bars = 60;
    if (auto panel = resolve_target_panel(app_, std::nullopt, "chart")) bars = chart_bar_seconds(app_, *panel);
    editor = alert_editor_new(choice, check.price, bars);
    editor->line = check.line;
    if (check.line) editor->line_text = check.line_text;
    app_.feature_windows->alert_windows.window_open = true;
    app_.toolkit.request_repaint();
    return true;
  }
  void show_alerts_window(uint8_t tab) override { alerts_window_show(app_.feature_windows->alert_windows, tab); }

 private:
  App& app_;
};

class AppAlertOutput final : public alert::AlertLocalOutput {
 public:
  explicit AppAlertOutput(App& app) : app_(app) {}
  void toast(std::string_view text) override { push_toast(app_.toasts, std::string(text), clock_now_ns()); }
  void notice(std::string_view title, std::string_view body) override {
    auto& n = app_.feature_windows->notifier;
    if (!n) n = std::make_unique<alert::DesktopNotifier>();
    n->notice(title, body);
  }
  void sound() override {
    auto& n = app_.feature_windows->notifier;
    if (!n) n = std::make_unique<alert::DesktopNotifier>();
    n->sound();
  }

 private:
  App& app_;
};

void refresh_alert_choices(App& app, FeatureWindows& w) {
  const bool live = app.connection && app.connection->live && app.connection->live->api;
  const std::optional<uint64_t> gen = live ? std::optional(app.connection->generation) : std::nullopt;
  if (gen == w.choices_generation && w.choices_generation) return;
  w.choices_generation = gen;
  w.choices.clear();
  if (!live) return;
  std::vector<std::string_view> symbols;
  for (const shell::InstrumentRef& r : app.layout.instruments) symbols.push_back(r.symbol.view());
  const std::vector<core::Instrument> listed = app.connection->live->api->list_instruments();
  w.choices = alert_symbol_choices(symbols, listed);
}

alert::AlertStore& alert_store(App& app) {
  FeatureWindows& w = *app.feature_windows;
  if (!w.alert_store)
    w.alert_store = alert::alerts_load_and_start(app.data_folder + "/alerts", alert::AlertDeliveryConfig{}, nullptr,
                                                 clock_now_ns());
  return *w.alert_store;
}

OpenFileDialog& open_dialog(FeatureWindows& w) {
  if (!w.open_dialog) {
    const char* home = std::getenv("HOME");
    w.open_dialog = open_file_dialog_new(home && *home ? home : "/");
  }
  return *w.open_dialog;
}

// The App's replay session; it starts the window's replays unless a test put its own starter in.
ReplaySession& replay_session(App& app, FeatureWindows& w) {
  if (!w.replay_session) {
    w.replay_session = std::make_shared<ReplaySession>(app);
    if (w.replay_starter == &replay_starter_default()) w.replay_starter = w.replay_session.get();
  }
  return *w.replay_session;
}

ReplayWindowsEnv replay_env(App& app, FeatureWindows& w) {
  const ThemePalette pal = current_theme_palette();
  ReplayWindowsEnv env{app.data_folder, w.replay_body, &open_dialog(w), w.replay_starter};
  // The light blue of the spinners and column tags is the palette's info colour, not its accent.
  env.colors = {pal.positive, pal.status_pending, pal.negative, pal.text_muted, pal.info_accent};
  env.free_height = w.free_height;
  return env;
}

bool run_replay_command(App& app, FeatureWindows& w, std::string_view id) {
  auto cmd = replay_command_parse(id);
  if (!cmd) return false;
  ReplayWindowsState& st = w.replay;
  const int64_t now = clock_now_ns();
  switch (cmd->action) {
    case ReplayAction::open:
      st.data.replay.window_open = true;
      replay_list_start(st, app.data_folder);
      break;
    case ReplayAction::play: {
      (void)replay_session(app, w);
      const ReplayPlay play = replay_play_parse(cmd->arg);
      st.data.replay.window_open = true;
      if (auto toast = replay_play_now(st.data.replay, app.data_folder, play, *w.replay_starter))
        push_toast(app.toasts, std::move(*toast), now);
      break;
    }
    case ReplayAction::exit:
      replay_session(app, w).exit();
      break;
    case ReplayAction::bars:
      // Read as a chart reads its own bar type, so a text a chart takes is taken here.
      if (auto bars = bar_type_from_text(cmd->arg))
        for (const shell::DockPanel* p : shell::layout_all_panels(app.layout))
          if (p->kind == "chart") app.ui_actions.push_back(ui_set_bar_type(*bars, p->id));
      break;
    case ReplayAction::go_to:
      replay_session(app, w).go_to(cmd->arg);
      break;
    case ReplayAction::chart:
      if (auto patch = replay_chart_patch(cmd->arg)) {
        UiAction a;
        a.kind = UiActionKind::PatchAllCharts;
        a.patch = std::move(*patch);
        app.ui_actions.push_back(std::move(a));
      }
      break;
    case ReplayAction::import_file:
      import_wizard_open_file(st, cmd->arg);
      break;
    case ReplayAction::sample:
      if (auto kind = replay_sample_kind(cmd->arg)) replay_write_sample_files(st.data, app.data_folder, *kind);
      break;
    case ReplayAction::import_go:
      import_file_start(st.data, app.data_folder);
      break;
  }
  app.toolkit.request_repaint();
  return true;
}

// The symbol of the chart the user looks at: the focused chart, else the first chart with one.
const std::string& news_chart_symbol(App& app, FeatureWindows& w) {
  const std::array<uint64_t, 3> key{app.focused_panel.value_or(0), app.panels.size(), app.ui_generation};
  if (key == w.news_symbol_key) return w.news_symbol;
  // A shut pane that has slid out of sight keeps the symbol it showed: nothing of its
  // list is seen until it opens, and then the symbol is looked up again.
  const bool first = w.news_symbol_key[0] == UINT64_MAX;
  if (!first && !w.news_settings.open && w.news_pane.visible <= 0) return w.news_symbol;
  w.news_symbol_key = key;
  auto symbol_of = [&](const shell::DockPanel& p) -> std::optional<std::string> {
    if (p.kind != "chart") return std::nullopt;
    const auto index = shell::layout_panel_instrument(app.layout, p.id);
    if (!index || *index == 0 || *index > app.layout.instruments.size()) return std::nullopt;
    return std::string(app.layout.instruments[*index - 1].symbol.view());
  };
  std::optional<std::string> found;
  if (app.focused_panel)
    if (const shell::DockPanel* p = shell::layout_find_panel(app.layout, *app.focused_panel)) found = symbol_of(*p);
  if (!found) {
    std::vector<const shell::DockPanel*> all = shell::layout_all_panels(app.layout);
    std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->id < b->id; });
    for (const shell::DockPanel* p : all)
      if ((found = symbol_of(*p))) break;
  }
  w.news_symbol = found.value_or(std::string());
  return w.news_symbol;
}

// A feed served by this computer itself (plain http to 127.0.0.1 or localhost).
bool news_feed_on_loopback(std::string_view url) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost"})
    if (url.starts_with(host) && (url.size() == host.size() || url[host.size()] == ':' || url[host.size()] == '/'))
      return true;
  return false;
}

void news_configure(FeatureWindows& w) {
  // A run that must not reach the network (tests, benchmarks) still reads feeds served
  // on this computer; the others stay in the list, switched off, so statuses keep their places.
  std::vector<news::NewsFeed> feeds = w.news_settings.feeds;
  if (!w.news_fetch) {
    bool any = false;
    for (news::NewsFeed& f : feeds) any |= f.on = f.on && news_feed_on_loopback(f.url);
    if (!any) feeds.clear();
  }
  news::NewsThreadConfig c{std::move(feeds), news::news_tags_parse_or_default(w.news_settings.tags),
                           w.news_settings.refresh_s};
#ifdef QX_TEST_HOOKS
  // QX_TEST_NEWS_FILE=<RSS or Atom file>: its stories published through the news block
  // in the fetcher's place, so scenarios show fixed headlines without any network.
  if (const char* fixture = std::getenv("QX_TEST_NEWS_FILE"); fixture && *fixture) {
    if (!w.news_shared) {
      c.feeds.clear();
      w.news_shared = news::news_shared_new(std::move(c));
      std::ifstream in(fixture, std::ios::binary);
      std::stringstream body;
      body << in.rdbuf();
      auto stories = news::news_document_read(body.str());
      const std::string feed = std::filesystem::path(fixture).stem().string();
      auto source = std::make_shared<const std::string>(feed);
      std::vector<std::shared_ptr<const news::NewsItem>> items;
      for (const news::RawNewsItem& r : stories ? *stories : std::vector<news::RawNewsItem>{}) {
        auto item = std::make_shared<news::NewsItem>();
        item->title = r.title;
        item->summary = r.summary;
        item->link = r.link;
        item->source = source;
        item->id = news::news_item_id(feed, r.id);
        item->time = item->seen_at = r.time;
        items.push_back(std::move(item));
      }
      news::news_publish_items(*w.news_shared, std::move(items), 1);
    }
    return;
  }
#endif
  if (!w.news_shared) {
    w.news_shared = news::news_shared_new(std::move(c));
    w.news_stop = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread(news::news_thread_main, w.news_shared, w.news_stop).detach();
    } catch (const std::system_error&) {
      // Without the thread the pane stays empty; news is optional.
    }
  } else {
    news::news_publish_config(*w.news_shared, std::move(c));
  }
}

bool tool_open(App& app, FeatureWindows& w, uint8_t kind) {
  switch (kind) {
    case 0:
      return w.news_settings.open;
    case 2:
      return app.tester_windows && app.tester_windows->tester.tester_open;
    case 3:
      return w.alert_windows.window_open;
    case 4:
      return app.tester_windows && app.tester_windows->script_open;
    case 7:
      return w.accounts.window.open;
    case 8:
      return w.setup.open;
    case 9:
      return w.suggest_open;
    default:
      return false;
  }
}

// The broker's links and buttons; the target is the panel the command names, else the
// focused one.
bool run_broker_command(App& app, FeatureWindows& w, std::string_view id, std::optional<uint64_t> panel) {
  auto cmd = broker_command_parse(id);
  if (!cmd) return false;
  // The panel the command names, else the focused one.
  const std::optional<uint64_t> target = panel ? panel : app.focused_panel;
  switch (cmd->kind) {
    case BrokerCommandKind::search:
      open_symbol_search(app, cmd->arg);
      break;
    case BrokerCommandKind::overlay:
      // The broker's symbol beside the panel's own, on its charts: told as done or refused.
      if (target)
        push_toast(app.toasts, apply_panel_feed_change(app, broker_overlay_request(*target, cmd->arg)).text,
                   clock_now_ns());
      break;
    case BrokerCommandKind::open_contract:
      open_option_contract(app, panel, cmd->arg);
      break;
    case BrokerCommandKind::chain: {
      std::string symbol = "SPY";
      if (target)
        if (auto index = shell::layout_panel_instrument(app.layout, *target);
            index && *index >= 1 && *index <= app.layout.instruments.size())
          symbol = std::string(app.layout.instruments[*index - 1].symbol.view());
      options_chain_open(app, chain_underlying_of_symbol(symbol));
      break;
    }
    case BrokerCommandKind::chain_of:
      options_chain_open(app, chain_underlying_of_arg(cmd->arg));
      break;
  }
  app.toolkit.request_repaint();
  return true;
}

// A panel's settings, the keyboard shortcuts and the quick tour.
void help_frame(App& app, FeatureWindows& w) {
  if (app.settings_panel_target) {
    const uint64_t id = *app.settings_panel_target;
    const shell::DockPanel* leaf = shell::layout_find_panel(app.layout, id);
    if (!leaf) {
      app.settings_panel_target.reset();  // the panel left the layout
    } else {
      core::JsonValue settings = core::JsonValue::object();
      if (auto it = app.panels.find(id); it != app.panels.end() && it->second.host && it->second.host->panel)
        settings = it->second.host->panel->settings_to_json();
      bool open = true;
      std::optional<core::JsonValue> patch;
      const std::string title = shell::panel_display_title(*leaf) + " settings###panel-settings-" + std::to_string(id);
      ImGui::SetNextWindowSize(ImVec2(520, 560), ImGuiCond_FirstUseEver);
      if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings)) {
        std::optional<CompactUiStyle> compact(std::in_place);
        ImGui::BeginChild("##panel-settings-scroll");
        panel_settings_body(leaf->kind, settings, patch, panel_body_context(app, id));
        ImGui::EndChild();
        compact.reset();
      }
      ImGui::End();
      if (patch) {
        UiAction a;
        a.kind = UiActionKind::PanelPatch;
        a.panel = id;
        a.patch = std::move(*patch);
        apply_ui_action(app, std::move(a));
      }
      if (!open) app.settings_panel_target.reset();
    }
  }
  if (w.shortcuts_open) {
    if (feature_window_begin({"Keyboard shortcuts", 420, 520, 300, 100}, w.shortcuts_open))
      keyboard_shortcut_list(app.key_bindings);
    feature_window_end();
  }
  // One open flag, set by Help (F1) and by a new user's start.
  if (app.quick_tour_open) {
    if (feature_window_begin({"Quick tour", 340, 420, 320, 120}, app.quick_tour_open))
      quick_tour_body(app, app.quick_tour_open, app_has_real_money_account(app));
    feature_window_end();
  }
}

RetentionInputs retention_inputs(App& app, int64_t now) {
  RetentionInputs in;
  in.data_folder = app.data_folder;
  in.data_folder_setting = shell::settings_get_string(app.settings, "data.folder").value_or("");
  const auto keep = shell::settings_get_value(app.settings, "data.rec_keep_days");
  const auto cap = shell::settings_get_value(app.settings, "data.rec_max_gb");
  in.limits = read_recording_retention(keep ? *keep : core::JsonValue::null(), cap ? *cap : core::JsonValue::null());
  in.today = retention_today(now);
  in.utc_now_ns = now;
#ifdef QX_TEST_HOOKS
  // Window pictures of the question cannot wait the half minute of a real start.
  if (const char* s = std::getenv("QX_TEST_RETENTION_SCAN_MS"))
    in.first_scan_ns = std::strtoll(s, nullptr, 10) * 1'000'000;
#endif
  return in;
}

// The scan and the removal of old recordings: their answers, and the next scan when due.
void retention_upkeep(App& app, FeatureWindows& w, int64_t now) {
  RetentionState& r = w.retention;
  retention_step(r, retention_inputs(app, now), now);
  // The outcome is the settings window's line (the latest of the run).
  if (!r.retention_status.empty()) w.retention_last_status = std::exchange(r.retention_status, {});
}

// The question before old recordings are removed, while it is asked.
void retention_question(App& app, FeatureWindows& w, int64_t now) {
  RetentionState& r = w.retention;
  if (!r.question_shown) return;
  const RetentionInputs in = retention_inputs(app, now);
  switch (w.retention_body(retention_summary(r.plan, in.limits.keep_days))) {
    case RetentionAnswer::remove:
      retention_approve(r, in);  // writes "approved=1\n" beside the settings, then removes
      break;
    case RetentionAnswer::keep_all:
      (void)shell::shell_settings_set_text(app.settings, "data.rec_keep_days", core::JsonValue::integer(0));
      app.save_settings_json();
      r.plan.clear();
      r.question_shown = false;
      break;
    case RetentionAnswer::ask_later:
      r.question_shown = false;
      r.ask_later = true;
      break;
    case RetentionAnswer::none:
      break;
  }
}

}  // namespace

void feature_windows_start_news(App& app, bool fetch) {
  FeatureWindows& w = *app.feature_windows;
  const int64_t now_ns = clock_now_ns();
  w.news_loaded = true;
  w.news_fetch = fetch;
  w.news_settings = news::news_settings_default();
  // A member that cannot be read is set aside in the layout and the pane starts from the
  // defaults, with no message.
  (void)news::news_settings_from_layout(w.news_settings, app.layout.extras);
  // A first start counts every headline before it as read: the badge then counts what
  // arrives while the program runs, not the feeds' whole backlog.
  if (w.news_settings.read_mark == 0) w.news_settings.read_mark = std::max<int64_t>(0, now_ns / 1'000'000'000);
  if (!w.news_shared) news_configure(w);
}

void feature_windows_apply_layout_news(App& app) {
  FeatureWindows& w = *app.feature_windows;
  if (!w.news_loaded) return;  // the first start reads the layout itself
  const int64_t read_mark = w.news_settings.read_mark;
  w.news_settings = news::news_settings_default();
  (void)news::news_settings_from_layout(w.news_settings, app.layout.extras);
  if (w.news_settings.read_mark == 0) w.news_settings.read_mark = read_mark;
  // The fetcher numbers the headlines' tags by the new table from now on: the chart's
  // tags are made from it again too, or "This chart" would match tags by old numbers.
  w.news_pane.mask_symbol.reset();
  news_configure(w);
}

void feature_windows_stop_news(App& app) {
  // The fetcher holds its own references and ends at its next look at the flag; a
  // request in flight finishes on its own thread, never waited for here.
  if (app.feature_windows && app.feature_windows->news_stop) app.feature_windows->news_stop->store(true);
}

ChooseFile feature_file_chooser(App& app) {
  return open_dialog(*app.feature_windows).chooser();
}

std::function<std::optional<std::string>()> load_inputs_chooser(App& app) {
  return [choose = open_dialog(*app.feature_windows).chooser()] {
    return choose(kLoadInputsTitle, load_inputs_filters());
  };
}

std::array<float, 4> news_pane_frame(App& app, std::array<float, 4> rect) {
  // A test's clock jump, so that the frame's marks show where the pane's time went.
  if (app.faults.phase_clock_step_ns > 0) clock_set_test_anchor(clock_now_ns() + app.faults.phase_clock_step_ns);
  FeatureWindows& w = *app.feature_windows;
  const int64_t now_ns = clock_now_ns();
  const int64_t now_s = now_ns / 1'000'000'000;
  if (!w.news_loaded) feature_windows_start_news(app, w.news_fetch);
  std::shared_ptr<const news::NewsSnapshot> current;
  if (w.news_shared) {
    const uint64_t stamp = w.news_shared->items_stamp.load();
    if (stamp != w.news_stamp) {
      w.news_stamp = stamp;
      current = news::news_items_current(*w.news_shared);
    }
  }
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool over = news_pointer_over_list(mouse.x, mouse.y, w.news_pane.list_rect);
  news_pane_update(w.news_pane, w.news_settings, news_chart_symbol(app, w), std::move(current), over,
                   double(now_ns) / 1e9);
  // The today strip counts down to the hub's upcoming big events; without a hub it stays hidden.
  if (news_today_feed_due(w.news_pane, now_s)) {
    std::vector<TodayEvent> events;
    if (app_fund_runs(app))
      for (NextBigEvent& e : app_fund_upcoming(app)) events.push_back({e.time_ns, std::move(e.title)});
    news_today_set_events(w.news_pane, std::move(events));
  }
  news_pane_slide(w.news_pane, w.news_settings.open, ImGui::GetIO().DeltaTime);
  const auto folded = shell::settings_get_value(app.settings, "appearance.rail_collapsed");
  const bool is_folded = folded && folded->is_bool() && folded->b;
  const auto rail = rail_entries(is_folded, app.key_bindings, [&](uint8_t k) { return tool_open(app, w, k); });
  NewsPaneAnswers a;
  NewsPaneInputs in;
  in.palette = current_theme_palette();
  in.now_s = double(now_ns) / 1e9;
  in.now_ns = now_ns;
  in.light_mode = performance_mode.load() == 2;
  in.fetch_now = w.news_shared ? &w.news_shared->fetch_now : nullptr;
  in.bindings = app.key_bindings;
  news_pane_draw(w.news_pane, w.news_settings, rail, rect, now_s, in, a);
  if (a.rail_click < kRailTabs.size()) {
    const RailTab& tab = kRailTabs[a.rail_click];
    switch (rail_tab_action(tab.kind, tool_open(app, w, tab.kind))) {
      case RailTabAction::none:
        break;
      case RailTabAction::toggle_news:
        a.toggle = !a.toggle;
        break;
      case RailTabAction::run_command:
        if (tab.command) run_command(app, tab.command);
        break;
      case RailTabAction::show:
        if (tab.kind == 4 && app.tester_windows) app.tester_windows->script_open = true;
        break;
      case RailTabAction::hide:
        if (tab.kind == 4 && app.tester_windows) app.tester_windows->script_open = false;
        if (tab.kind == 7) accounts_window_hide(w.accounts.window);
        if (tab.kind == 8) w.setup.open = false;
        if (tab.kind == 9) w.suggest_open = false;
        break;
    }
  }
  if (a.fold_click) {
    (void)shell::shell_settings_set_text(app.settings, "appearance.rail_collapsed",
                                         core::JsonValue::boolean(!is_folded));
    app.save_settings_json();
  }
  if (a.toggle) news_pane_toggle(w.news_pane, w.news_settings, now_s);
  if (a.width) {
    w.news_settings.width = *a.width;
    w.news_pane.settings_changed = true;
  }
  if (a.open_settings) w.news_pane.settings_window = true;
  if (a.open_link) app.open_url(*a.open_link);
  if (w.news_pane.settings_window) {
    NewsSettingsEdit edit;
    // Placed against the free area, so it opens beside the headlines rather than over them.
    std::array<float, 4> free = rect;
    free[2] = std::max(0.0f, free[2] - news_side_width(w.news_pane, w.news_settings));
    news_settings_window(w.news_pane, w.news_settings, w.news_shared.get(), free, edit);
    // The feeds, tags and refresh reach the fetcher; the pane's look is only saved.
    if (edit.changed) news_configure(w);
    if (edit.tags_changed) w.news_pane.mask_symbol.reset();  // the chart's tags again
    if (edit.changed || edit.dirty) w.news_pane.settings_changed = true;
  }
  if (w.news_pane.settings_changed) {
    w.news_pane.settings_changed = false;
    news_settings_store(app.layout.extras, w.news_settings);
    app.note_layout_changed();
  }
  if (w.news_settings.open && w.news_pane.visible > 0.005f && w.news_pane.slide)
    app.toolkit.request_repaint_after(33'000'000);
  const float v = w.news_pane.visible;
  if ((w.news_settings.open && v < 1) || (!w.news_settings.open && v > 0))
    app.toolkit.request_repaint_after(16'000'000);  // the pane is sliding
  rect[2] = std::max(0.0f, rect[2] - news_side_width(w.news_pane, w.news_settings));
  return rect;
}

FeatureWindows::~FeatureWindows() {
  if (alert_store) alert::alerts_store_end(*alert_store, clock_now_ns());
  // The fetcher holds its own references; it ends at its next look at the flag (a fetch in
  // flight may take its full time-out, which the window's close does not wait for).
  if (news_stop) news_stop->store(true);
}

void FeatureWindowsDeleter::operator()(FeatureWindows* w) const {
  delete w;
}

FeatureWindowsPtr feature_windows_new() {
  return FeatureWindowsPtr(new FeatureWindows);
}

uint32_t chart_bar_seconds(App& app, uint64_t panel) {
  const auto slot = app.panels.find(panel);
  const bool built = slot != app.panels.end() && slot->second.kind == "chart" && slot->second.host &&
                     slot->second.host->panel && !slot->second.failure;
  // The bars the chart draws: a layout may keep them as text ("time:900"), which the chart reads.
  const auto bars = panel_shown_bars(app, panel);
  const bool time_bars = bars && bars->kind == shell::BarKind::Time;
  return alert_chart_bar_seconds(built && time_bars, time_bars ? bars->value : 0);
}

void open_alert_editor_for_chart(App& app, std::optional<uint64_t> panel, std::optional<double> price) {
  FeatureWindows& w = *app.feature_windows;
  refresh_alert_choices(app, w);
  if (!panel) {
    std::vector<std::pair<uint64_t, std::string>> panels;
    for (uint64_t id : shell::layout_all_panel_ids(app.layout))
      if (const shell::DockPanel* p = shell::layout_find_panel(app.layout, id)) panels.emplace_back(id, p->kind);
    panel = alert_first_chart(panels);
  }
  if (!panel) {
    push_toast(app.toasts, kAlertNoChartToast, clock_now_ns());
    app.toolkit.request_repaint();
    return;
  }
  const auto choice = alert_symbol_choice_for_index(w.choices, shell::layout_panel_instrument(app.layout, *panel));
  const std::optional<int64_t> last =
      choice ? alert_last_price(app, w.alert_prices, w.choices, choice->instrument_id) : std::nullopt;
  auto editor = alert_editor_for_chart(choice, price, last, chart_bar_seconds(app, *panel));
  if (!editor) {
    push_toast(app.toasts, editor.error(), clock_now_ns());
  } else {
    w.alert_windows.editor = std::move(*editor);
    w.alert_windows.window_open = true;
  }
  app.toolkit.request_repaint();
}

void alert_from_drawing(App& app, uint64_t panel, uint64_t drawing) {
  FeatureWindows& w = *app.feature_windows;
  refresh_alert_choices(app, w);
  const auto choice = alert_symbol_choice_for_index(w.choices, shell::layout_panel_instrument(app.layout, panel));
  if (!choice) return;
  const auto drawings = alert_chart_drawings(app, panel);
  if (!drawings) return;
  const auto d =
      std::find_if(drawings->begin(), drawings->end(), [&](const AlertChartDrawing& x) { return x.id == drawing; });
  if (d == drawings->end()) return;
  if (!alert_drawing_is_line(d->kind)) {
    push_toast(app.toasts, kAlertLineKindsToast, clock_now_ns());
    app.toolkit.request_repaint();
    return;
  }
  w.alert_windows.editor =
      alert_editor_with_drawing_level(choice, drawing, alert_drawing_line(*d, choice->tick_size),
                                      alert_drawing_line_name(d->kind), chart_bar_seconds(app, panel));
  w.alert_windows.window_open = true;
  app.toolkit.request_repaint();
}

uint32_t alerts_following_drawing(App& app, uint64_t panel, uint64_t drawing) {
  FeatureWindows& w = *app.feature_windows;
  if (!w.alert_store) return 0;
  // Rules are kept by symbol: a drawing id counts only on its own chart's symbol.
  const auto choice = alert_symbol_choice_for_index(w.choices, shell::layout_panel_instrument(app.layout, panel));
  if (!choice) return 0;
  // Only a cross, above or below rule has a level: a rule switched to another kind in the
  // editor keeps the line it was made from, but nothing of it follows the line any more.
  uint32_t n = 0;
  for (const alert::AlertRule& r : w.alert_store->rules)
    if (r.symbol == choice->key && r.kind.tag <= alert::AlertKindTag::below && r.kind.level.is_line &&
        r.kind.level.drawing == drawing)
      ++n;
  return n;
}

void draw_logo(App& app, float size) {
  FeatureWindows& w = *app.feature_windows;
  const uint32_t side = logo_side_for_pixels(size * app.toolkit.pixels_per_point());
  const size_t slot = size_t(std::find(kLogoSides.begin(), kLogoSides.end(), side) - kLogoSides.begin());
  uint64_t& tex = w.logo_textures[std::min<size_t>(slot, w.logo_textures.size() - 1)];
  if (tex == 0) {
    const std::vector<uint8_t> pixels = logo_premultiplied(logo_pixels(side));
    tex = app.toolkit.upload_image("ostrevo-logo-" + std::to_string(side), side, pixels.data());
    if (tex == 0) tex = UINT64_MAX;
  }
  if (tex != UINT64_MAX) {
    gui::premultiplied_image(tex, size, size);
    return;
  }
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + size, p.y + size), current_theme_palette().accent,
                                            size * 0.22f);
  ImGui::Dummy(ImVec2(size, size));
}

SuggestActions mail_form_actions(App& app) {
  SuggestActions act;
  // The forms say themselves whether the mail program opened.
  act.open_link = app.open_address;
  act.set_clipboard = [](const std::string& text) { ImGui::SetClipboardText(text.c_str()); };
  return act;
}

void feature_windows_market_upkeep(App& app) {
  // A test's clock jump, so that the frame's marks show where this upkeep's time went.
  if (app.faults.phase_clock_step_ns > 0) clock_set_test_anchor(clock_now_ns() + app.faults.phase_clock_step_ns);
  FeatureWindows& w = *app.feature_windows;
  const int64_t now = clock_now_ns();
  alert::AlertStore& store = alert_store(app);
  refresh_alert_choices(app, w);
  AppAlertsHost host(app);
  AppAlertOutput out(app);
  alerts_frame_update(w.alerts_frame, store, host, out, now);
  retention_upkeep(app, w, now);
}

void feature_dialog_phase(App& app, FeatureDialog which) {
  if (!app.feature_windows) return;
  FeatureWindows& w = *app.feature_windows;
  const int64_t now = clock_now_ns();
  switch (which) {
    case FeatureDialog::CloudSync:
      cloud_sync_settings(app, *w.cloud_sync);
      break;
    case FeatureDialog::About:
      start_notices_frame(app, w.notices);
      if (w.about_open) {
        const std::string action = about_window_body(w.about_open, w.about_link_error, kMakerWebsite, kSupportAddress,
                                                     [&app](float size) { draw_logo(app, size); });
        // The window says why a link did not open, under its buttons, until another failure.
        if (action == "web" || action == "mail")
          if (auto error = app.open_address(action == "web" ? std::string(kMakerWebsite)
                                                            : std::string("mailto:") + kSupportAddress))
            w.about_link_error = *error;
        if (action == "usage") run_command(app, "analytics.open");
        if (action == "suggest") run_command(app, "help.suggest");
        if (action == "licences") {
          // The notices file beside the program.
          std::error_code ec;
          const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
          // The program's own file, found from its own path, goes to the system directly: the
          // address check is for addresses that come from outside, which never name files.
          if (auto error = open_licences_file(ec ? std::string() : exe.string(), open_in_browser))
            w.about_link_error = *error;
        }
      }
      break;
    case FeatureDialog::Connections:
      if (w.connections_open) {
        ConnectionsAnswers answers;
        if (std::exchange(w.connections_to_front, false)) ImGui::SetNextWindowFocus();
        connections_window(w.connections_open, answers, w.connections_ibkr);
        if (answers.request) run_command(app, "connections.request");
      }
      if (w.connection_request_open)
        connection_request_window(w.connection_request_open, w.connection_request, mail_form_actions(app));
      break;
    case FeatureDialog::Diagnostics:
      if (w.diagnostics_open) {
        // Twice a second: the engine's sizes arrive from their own thread, the rest is read here.
        refresh_diag_window(app, clock_now_ns());
        const DiagSnapshot& snap = app.diag->snapshot;
        const std::string report = diagnostics_report(snap);
        if (diagnostics_window(w.diagnostics_open, snap, app.data_folder + "/perf.log"))
          mail_form_actions(app).set_clipboard(report);
        if (w.diagnostics_open) app.toolkit.request_repaint_after(500'000'000);
      }
      break;
    case FeatureDialog::Retention:
      retention_question(app, w, now);
      break;
    case FeatureDialog::UsageData:
      usage_data_window(app, w.usage, w.notices);
      break;
    case FeatureDialog::Suggest:
      if (w.suggest_open)
        suggestion_window_frame(w.suggest_open, w.suggest, app.data_folder, std::max<int64_t>(0, now / 1'000'000'000),
                                mail_form_actions(app), current_theme_palette().status_pending);
      break;
    case FeatureDialog::Accounts:
      accounts_window_frame(app);
      break;
    case FeatureDialog::BrokerSignIn:
      schwab_setup_window(app);
      break;
    case FeatureDialog::SetupGuide:
      setup_guide_frame(app);
      break;
    case FeatureDialog::OptionChain:
      options_chain_window(app);
      break;
    case FeatureDialog::Help:
      help_frame(app, w);
      break;
  }
}

void feature_windows_frame(App& app) {
  FeatureWindows& w = *app.feature_windows;
  const int64_t now = clock_now_ns();
  {
    const std::string setting = shell::settings_get_string(app.settings, "data.folder").value_or("");
    const ExportFrameResult r = export_window_frame(w.export_window, {app.data_folder, setting, w.export_body});
    if (r.finished_toast) push_toast(app.toasts, "Export finished.", now);
    if (r.repaint_soon) app.toolkit.request_repaint_after(kRepaintExportNs);
  }
  std::vector<std::string> toasts;
  w.alert_windows.palette = current_theme_palette();
  alert_windows_frame(w.alert_windows, alert_store(app), *w.alert_body, w.choices, now, toasts,
                      []() -> keychain::Keychain& { return keychain::default_keychain(); });
  // "+ New alert" has no panel of its own: the layout's first chart gives the symbol, the
  // last price and the bar length, and a layout without a chart says so.
  if (std::exchange(w.alert_windows.new_alert_asked, false))
    open_alert_editor_for_chart(app, std::nullopt, std::nullopt);
  replay_session(app, w).frame();
  if (replay_windows_frame(w.replay, replay_env(app, w), toasts)) app.toolkit.request_repaint_after(kRepaintReplayNs);
  for (std::string& t : toasts) push_toast(app.toasts, std::move(t), now);
}

namespace {

FeatureWindows& feature_windows(App& app) {
  return *app.feature_windows;
}

// Registers `id`; the window repaints after it.
void add(CommandTable& t, std::string id, std::function<void(App&, FeatureWindows&, std::string_view)> run) {
  command_table_add(t, std::move(id), [run = std::move(run)](App& app, std::string_view id, std::optional<uint64_t>) {
    run(app, feature_windows(app), id);
    app.toolkit.request_repaint();
  });
}

}  // namespace

void register_feature_window_commands(CommandTable& t) {
  using Target = std::optional<uint64_t>;
  add(t, "alerts.panel",
      [](App&, FeatureWindows& w, std::string_view) { w.alert_windows.window_open = !w.alert_windows.window_open; });
  command_table_add(t, "alerts.new", [](App& app, std::string_view, Target target) {
    std::optional<uint64_t> chart = resolve_target_panel(app, target, "chart");
    open_alert_editor_for_chart(app, chart, std::nullopt);
  });
  add(t, "news.toggle", [](App&, FeatureWindows& w, std::string_view) {
    news_pane_toggle(w.news_pane, w.news_settings, clock_now_ns() / 1'000'000'000);
  });
  add(t, "news.settings", [](App&, FeatureWindows& w, std::string_view) { w.news_pane.settings_window = true; });
  add(t, "connections.open", [](App&, FeatureWindows& w, std::string_view) {
    w.connections_open = true;
    w.connections_ibkr = false;
  });
  add(t, "ibkr.panel", [](App&, FeatureWindows& w, std::string_view) {
    w.connections_open = w.connections_ibkr = w.connections_to_front = true;
  });
  add(t, "connections.request", [](App&, FeatureWindows& w, std::string_view) {
    w.connection_request_open = true;
    w.connection_request.status.clear();
  });
  const auto setup = [](App&, FeatureWindows& w, std::string_view id) {
    w.setup.open = true;
    w.setup.last_check_start.reset();  // a check starts in the first frame
    // "setup.open:" and a topic opens the guide at that topic; any other id that begins with
    // "setup.open" opens it where it is.
    if (id.size() > 11 && id[10] == ':') w.setup.section_to_open = std::string(id.substr(11));
  };
  add(t, "setup.open", setup);
  command_table_add_prefix(t, "setup.open", [setup](App& app, std::string_view id, Target) {
    setup(app, feature_windows(app), id);
    app.toolkit.request_repaint();
  });
  // Opening the window starts it without the line of a link that failed before: the user
  // reads it again only when a link fails again.
  add(t, "help.about", [](App&, FeatureWindows& w, std::string_view) {
    w.about_open = true;
    w.about_link_error.clear();
  });
  add(t, "help.beta", [](App&, FeatureWindows& w, std::string_view) { w.notices.beta_open = true; });
  add(t, "about.ack_notice",
      [](App& app, FeatureWindows& w, std::string_view) { accept_first_run_notice(app, w.notices); });
  add(t, "analytics.open", [](App&, FeatureWindows& w, std::string_view) {
    w.usage.open = true;
    w.usage.delete_armed = false;
    w.usage.edit_loaded = false;
  });
  add(t, "export.open", [](App&, FeatureWindows& w, std::string_view) { export_window_open(w.export_window); });
  add(t, "diag.open", [](App& app, FeatureWindows& w, std::string_view) {
    w.diagnostics_open = !w.diagnostics_open;
    if (w.diagnostics_open) diag_window_opened(app);
  });
  // Opens only: asked twice in one frame (a menu row and the chord), it still opens.
  add(t, "help.keys", [](App&, FeatureWindows& w, std::string_view) { w.shortcuts_open = true; });
  add(t, "help.tour", [](App& app, FeatureWindows&, std::string_view) { app.quick_tour_open = true; });
  add(t, "help.suggest", [](App&, FeatureWindows& w, std::string_view) {
    w.suggest_open = true;
    w.suggest.status.clear();
  });
  add(t, "quant.open", [](App&, FeatureWindows& w, std::string_view) {
    w.replay.data.replay.window_open = !w.replay.data.replay.window_open;
  });
  // The replay family and the broker's links: an id of the family that names no action is not a command.
  command_table_add_prefix(t, "replay.", [](App& app, std::string_view id, Target) {
    if (!run_replay_command(app, feature_windows(app), id)) command_not_available(app, id);
  });
  command_table_add_prefix(t, "schwab.", [](App& app, std::string_view id, Target target) {
    if (!run_broker_command(app, feature_windows(app), id, target) && !schwab_signin_command(app, id))
      command_not_available(app, id);
  });
  command_table_add_prefix(t, "check.alert_", [](App& app, std::string_view id, Target) {
    feature_windows(app).alerts_frame.pending_check = std::string(id);
    app.toolkit.request_repaint();
  });
}

bool feature_windows_command(App& app, std::string_view id) {
  return run_command_entry(app, id, std::nullopt);
}

bool replay_windows_settled(const App& app) {
  return !app.feature_windows || replay_windows_state_settled(app.feature_windows->replay);
}

bool start_notices_settled(const App& app) {
  return !app.feature_windows || app.feature_windows->notices.seen != 2;
}

bool replay_open_dropped_file(App& app, const std::string& path) {
  if (!app.feature_windows) return false;
  const bool opened = import_dropped_file(app.feature_windows->replay, path);
  if (opened) app.toolkit.request_repaint();
  return opened;
}

}  // namespace qx::app
