#include "app/app.hpp"

#include <imgui.h>
#include <cstdlib>
#include <unordered_map>

#include "analytics/consent.hpp"
#include "analytics/store.hpp"
#include "app/accounts/address_open.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chart/chart_looks.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/command_state.hpp"
#include "app/connection/binance_check.hpp"
#include "app/connection/replay_session.hpp"
#include "app/exit_steps.hpp"
#include "app/fundamentals/app_fund.hpp"
#include "app/macro/macro_tab.hpp"
#include "app/panels/link_change.hpp"
#include "app/panels/link_offer.hpp"
#include "app/panels/market_panels.hpp"
#include "app/panels/panel_config.hpp"
#include "app/panels/panel_outbox.hpp"
#include "app/panels/swatch_panel.hpp"
#include "app/scripts/chart_overlays.hpp"
#include "app/start/clock.hpp"
#include "app/start/crash_log.hpp"
#include "app/start/folders.hpp"
#include "app/start/priority.hpp"
#include "app/start/starter_layout.hpp"
#include "app/symbols/coinbase_products.hpp"
#include "app/symbols/product_list.hpp"
#include "app/tester/tester_runner.hpp"
#include "app/tester/tester_window.hpp"
#include "app/trading/feature_windows_live.hpp"
#include "app/trading/paper_fills.hpp"
#include "app/trading/ticket_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/api/stats.hpp"
#include "feed/router.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "fund_ui/frame.hpp"
#include "platform/thread_priority.hpp"
#include "render/renderer.hpp"
#include "scene/style.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/liq_source.hpp"
#include "shell/commands.hpp"
#include "shell/file_write.hpp"
#include "shell/layout_json.hpp"
#include "spsc/wake.hpp"

namespace qx::app {
namespace {

ExitStepProbe g_exit_probe = nullptr;

void exit_step(const char* step) {
  if (g_exit_probe) g_exit_probe(step);
}

// The bell's view of the toolkit: both calls are the toolkit's thread-safe ones.
class BellSide final : public BellToolkit {
 public:
  explicit BellSide(gui::Toolkit& tk) : tk_(tk) {}
  bool minimized() const override { return tk_.minimized(); }
  void request_repaint() override { tk_.request_repaint(); }

 private:
  gui::Toolkit& tk_;
};

ImVec4 color_of(uint32_t rgba) {
  return ImVec4(float(rgba & 0xFF) / 255.f, float((rgba >> 8) & 0xFF) / 255.f, float((rgba >> 16) & 0xFF) / 255.f,
                float((rgba >> 24) & 0xFF) / 255.f);
}

// The theme's colours on the toolkit's own widgets.
void apply_toolkit_appearance(const shell::SettingsStore& settings) {
  ImGui::StyleColorsDark();
  const scene::Theme* theme = shell::settings_theme(settings);
  if (!theme) return;
  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowRounding = 0;
  s.WindowBorderSize = 1;
  s.Colors[ImGuiCol_WindowBg] = color_of(theme->panel | 0xFF000000u);
  s.Colors[ImGuiCol_Border] = color_of(theme->border | 0xFF000000u);
  s.Colors[ImGuiCol_Separator] = color_of(theme->border | 0xFF000000u);
  s.Colors[ImGuiCol_Text] = color_of(theme->text | 0xFF000000u);
  s.Colors[ImGuiCol_TextDisabled] = color_of(theme->text_dim | 0xFF000000u);
  s.Colors[ImGuiCol_PopupBg] = color_of(theme->raised | 0xFF000000u);
}

// Pauses every feed of a practice engine (a live or replayed source is left as it is).
void pause_practice_feeds(const std::unique_ptr<ConnectedEngine>& c) {
  if (!c || c->source != SourceKind::Practice || !c->api) return;
  const size_t feeds = c->api->read_engine_stats().feeds.size();
  for (size_t i = 0; i < feeds; ++i) (void)c->api->control_feed(i, engine::FeedCommand::Pause);
}

}  // namespace

void app_exit_probe_set(ExitStepProbe probe) {
  g_exit_probe = probe;
}

App::App(gui::Toolkit& tk, StartOptions opts, BootState boot, AppFaults f)
    : toolkit(tk), options(std::move(opts)), faults(f) {
  command_table_build(commands);
  trade = std::make_unique<TradeDesk>();
  // The "Add a symbol" dialog lists Coinbase's products as the exchange gives them now.
  std::string coinbase_rest(kCoinbaseRest);
#ifdef QX_TEST_HOOKS
  if (const char* b = std::getenv("QX_TEST_COINBASE_REST"); b && *b) coinbase_rest = b;
#endif
  command_state(*this).product_loader = coinbase_product_list_source(std::move(coinbase_rest));
  // Addresses from outside (news items, event cards, links in texts) reach the system
  // only as web or mail addresses without control characters; a refusal is said.
  open_address = [](const std::string& address) { return open_web_or_mail_address(address, open_in_browser); };
  open_url = [this](const std::string& address) {
    if (auto refused = open_address(address))
      push_toast(toasts, "The address was not opened: " + *refused + ".", clock_now_ns());
  };
  // Take over the boot result.
  data_folder = std::move(boot.data_folder);
  settings = std::move(boot.settings);
  key_bindings = std::move(boot.key_map);
  // The fonts first, before any worker starts: building them is the slow part
  // of the look, and a close asked for meanwhile must not find the window unset.
  chrome_apply_appearance(*this);
  layout = std::move(boot.start_layout);
  std::vector<std::string> notices = std::move(boot.start_notices);
  boot_thread = std::move(boot.boot_thread);
  // Start priority: what a launcher lowered goes back to normal unless the user keeps it.
  StartPriority start_priority;
  if (!shell::settings_get_bool(settings, "general.keep_start_priority")) start_priority = raise_start_priority();
  // The window's thread runs at the highest normal priority, above its workers. Here a
  // thread's priority is its own nice value, so this comes after the start priority
  // above has set the value the workers run at.
  (void)platform::raise_current_thread_priority();
  // Layout repairs: their sentences join the start notices.
  for (auto& s : layout_instrument_repairs(layout)) notices.push_back(std::move(s));
  apply_default_links(layout);
  templates_dir = join_path(data_folder, "templates");
  if (auto text = shell::read_whole_file(join_path(data_folder, "first_run.txt")))
    legal_notice = legal_notice_seen(*text);
  set_performance_mode(performance_mode_of(shell::settings_get_string(settings, "general.performance_mode")));
  // Bell links and the bell.
  data_wake = spsc::WakeSignal::create();
  present_pacing = std::make_shared<PresentPacing>();
  present_pacing->mailbox = options.present == PresentChoice::Mailbox || options.present == PresentChoice::Immediate;
  // The compositor's grid from the first frame on, where the window system keeps one.
  present_pacing->updated_ns = clock_now_ns();
  take_compositor_grid(*present_pacing, present_pacing->updated_ns.load(), tk.compositor_vblank());
  try {
    bell = std::make_unique<RepaintBell>(data_wake, present_pacing, std::make_shared<BellSide>(tk));
  } catch (const std::system_error&) {
  }
  // The window has an OpenGL context: its GPU poller. The reset check runs on the
  // UI thread, so a poll has no device work of its own to drive.
  if (tk.has_native_window()) {
    try {
      gpu_poller = std::make_unique<GpuPoller>(nullptr);
    } catch (const std::system_error&) {
    }
  }
  // A run on the untouched starter layout (Binance first) may fall back to Hyperliquid later.
  // The starter is compared after the same default links as the run's layout got above.
  if (!layout.instruments.empty() && layout.instruments.front().venue == core::VenueCode::Binance) {
    std::string text = shell::layout_to_json_text(layout);
    shell::DockLayout starter = build_starter_layout(starter_instruments());
    apply_default_links(starter);
    if (text == shell::layout_to_json_text(starter)) binance_check = std::move(text);
  }
  // The user's saved chart looks and recent colours, for the look editor.
  load_chart_looks(data_folder);
  // News: the fetcher runs from the start, so the rail counts new headlines while the pane is shut.
#ifdef QX_TEST_HOOKS
  // Test builds never ask the network for headlines: a test talks to loopback peers only.
  feature_windows_start_news(*this, false);
#else
  feature_windows_start_news(*this, boot.news_fetch);
#endif
  // Usage data: the consent record decides; the store takes in the crash tally of
  // earlier runs and counts only the commands of the command table (not the ids only
  // the dispatcher knows, such as the check hooks; and also the rows a prefix handler runs).
  {
    std::vector<std::string> ids;
    for (const shell::CommandSpec& c : shell::command_table()) ids.emplace_back(c.id);
    usage_store = analytics::usage_store_open(data_folder, ids);
    analytics::usage_process_set(usage_store->counting.load(), join_path(data_folder, "analytics"));
  }
  created_ns = clock_now_ns();
  update_rx = start_update_check(data_folder);
  perf_log = PerfLog::start(data_folder);
  proc_sample = std::make_shared<ProcSample>();
  if (boot.process_sampler) {
    try {
      proc_sampler = std::make_unique<ProcSampler>(proc_sample);
    } catch (const std::system_error&) {
    }
  }
  if (start_priority.raised && perf_log) perf_log->send(start_priority_line(start_priority, clock_now_ns()));
  timing.last_summary_ns = created_ns;
  for (auto& n : notices) push_toast(toasts, std::move(n), clock_now_ns());
  apply_toolkit_appearance(settings);
  chrome_apply_appearance(*this);
  // The indicator names first, then the panel kinds: the chart's factory reads through them.
  indicator_registry = chart_indicator_registry();
  chart_overlay_sources = std::make_shared<ChartOverlaySources>();
  register_chart_overlays(*indicator_registry, chart_overlay_sources);
  indicator_maker = chart_indicator_maker(indicator_registry);
  tester_keys_install(*this);
  register_panel_factories(panel_factories);
  register_market_panels(
      panel_factories,
      [this] {
        return connection && connection->live && connection->live->api ? connection->live->api->list_instruments()
                                                                       : std::vector<core::Instrument>{};
      },
      indicator_maker);
  for (const fund_ui::FundPanelKind& k : fund_ui::fund_panel_kinds()) panel_factories.add(std::string(k.kind), k.make);
  fund_ui::set_fund_query_clock(&clock_now_ns);
  if (!faults.swatch_kind.empty()) register_swatch_panel(panel_factories, faults.swatch_kind);
  // Economic events for the charts and the status bar; --fund-off leaves an idle service.
  fund = app_fund_start(*this);
  rebuild_all_panels(false);
}

App::~App() {
  // The exit hook normally stopped these; after a panic they stop here.
  if (bell) bell->stop();
  macro_tab_exit(*this);
  // Panels and pending answers before the control handle and the renderer they use.
  engine_polls = {};
  panels.clear();
  if (paint.renderer) {
    gpu_timing_release(paint.gpu_timing);
    panel_fences_retire();
  }
  paint.renderer.reset();
  // After a panic the exit hook did not run: the hub's threads end here.
  app_fund_stop(*this);
  exit_step("destroy");
}

std::shared_ptr<sdk::AsyncCtl> App::panel_control() {
  if (!connection || !connection->live || !connection->live->api) return nullptr;
  return shared_panel_ctl(panel_ctl, connection->live->api, connection->generation);
}

void App::rebuild_all_panels(bool force) {
  if (connection) connection->quiet_venues = quiet_venues_of(layout);
  std::unordered_map<uint64_t, const sdk::PanelHost*> before;
  for (const auto& [id, slot] : panels) before[id] = slot.host.get();
  const auto released = rebuild_panels(panels, layout, panel_factories, panel_control(), data_wake, force);
  // A DOM built anew takes its order size from its layout entry or the setting,
  // not one lot of the instrument.
  for (const auto& [id, slot] : panels)
    if (slot.kind == "dom" && slot.host && before[id] != slot.host.get()) apply_dom_order_size(*this, id);
  chrome_apply_time_zone(*this);
  if (paint.renderer)
    for (uint32_t t : released) paint.renderer->release_panel_target(t);
}

void App::retry_transient_panels(int64_t now_ns) {
  // A slow engine at start answers a subscription late; the panel is built
  // again rather than showing the timeout for the rest of the run.
  if (now_ns - panel_retry_ns < 1'000'000'000) return;
  panel_retry_ns = now_ns;
  for (auto& [id, slot] : panels)
    if (slot.error && slot.error_transient) rebuild_panel(id);
}

void App::refresh_panel(uint64_t id) {
  const shell::DockPanel* p = shell::layout_find_panel(layout, id);
  auto it = panels.find(id);
  if (!p || it == panels.end()) return;
  if (it->second.host && it->second.kind == p->kind) {
    if (sdk::panel_host_sync(*it->second.host, panel_config_from_layout(layout, *p))) {
      it->second.needs_paint = true;
      return;
    }
  }
  rebuild_panel(id);
}

void App::rebuild_panel(uint64_t id) {
  const shell::DockPanel* p = shell::layout_find_panel(layout, id);
  auto it = panels.find(id);
  if (!p || it == panels.end()) return;
  auto ctl = panel_control();
  if (!ctl || is_account_panel_kind(p->kind)) return;
  create_hosted_panel(it->second, panel_factories, panel_config_from_layout(layout, *p), ctl, data_wake);
  if (it->second.kind == "dom" && it->second.host) apply_dom_order_size(*this, id);
  chrome_apply_time_zone(*this);
}

void App::take_boot_answer() {
  if (connection) return;
  bool failed = false;
  auto answer = boot_thread_poll(boot_thread, failed);
  if (answer) {
    connection = std::move(answer);
    // A layout applied while the boot thread worked may want other instruments.
    if (connection->wanted != layout.instruments) follow_layout_instruments();
  } else if (failed) {
    // The boot thread ended without a connection (a panic, already logged): start afresh here.
    connection = data_connection_new(layout.instruments, !options.practice);
  }
}

std::string App::data_status() const {
  if (!connection) return "connecting";
  if (connection->live) {
    std::string s;
    for (const auto& l : connection->live->labels) s += (s.empty() ? "" : ", ") + l;
    return s;
  }
  return connection->status.value_or("connecting");
}

std::optional<std::string> App::save_layout_json() {
  sync_panels_into_layout(panels, layout);
  // A replay shows a layout of its own; the user's stays what the file holds.
  const shell::DockLayout& saved = replay_layout_aside(*this) ? *replay_layout_aside(*this) : layout;
  if (auto ok = shell::layout_validate(saved); !ok) return shell::shell_error_text(ok.error());
  shell::file_writer_enqueue(join_path(data_folder, "layout.json"), shell::layout_to_json_text(saved));
  return std::nullopt;
}

void App::save_settings_json() {
  shell::settings_save(settings, join_path(data_folder, "settings.json"));
}

void App::note_layout_changed() {
  autosave.note_change(clock_now_ns());
}

void App::follow_layout_instruments() {
  if (!connection || connection->wanted == layout.instruments) return;
  connection->wanted = layout.instruments;
  spawn_stop_thread(std::move(connection->standby));
  drop_pending_connect(*connection);
  connection->last_attempt = 0;
  // The last refusal was of the instruments wanted before: shown with the new ones' names
  // while they connect, it would blame them for another exchange's answer.
  connection->status.reset();
  if (connection->live && connection->live->source == SourceKind::Practice)
    start_practice_engine(*connection, connection->live->source_text);
}

void App::apply_workspace_layout(shell::DockLayout next) {
  layout = std::move(next);
  for (auto& s : layout_instrument_repairs(layout)) push_toast(toasts, std::move(s), clock_now_ns());
  apply_default_links(layout);
  shell::layout_normalize(layout);
  release_panel_targets(panels, paint.renderer.get());
  engine_polls_forget_panels(engine_polls);  // answers for the old panels must not reach new ones with their ids
  panels.clear();
  follow_layout_instruments();
  panels_built_generation.reset();
  rebuild_all_panels(true);
  if (connection) panels_built_generation = connection->generation;
  link_offer_state = kLinkOfferUndecided;
  // Every panel's settings are the new layout's: what follows them (the news pane's chart
  // symbol among them) looks again, though the panels' ids and count may be the same.
  ++ui_generation;
  if (feature_windows) feature_windows_apply_layout_news(*this);
  note_layout_changed();
}

void App::on_exit() {
  // The practice market stops moving first: on its virtual clock its feed would keep the
  // processors busy while the workers below end. Its scratch recording needs no more rows.
  if (connection) {
    pause_practice_feeds(connection->live);
    pause_practice_feeds(connection->standby);
  }
  // The paper fills reader lets go of the engine's stream on its own thread while the
  // steps before the account sessions run; the close waits for that with them.
  if (trade && trade->fills) trade->fills->request_stop();
  exit_step("early stops");
  // 1. Saving.
  if (auto v = shell::settings_get_value(settings, "general.autosave_layout"); v && v->is_bool() && v->b)
    (void)save_layout_json();
  save_settings_json();
  exit_step("saving");
  // 2. The file writer gets at most 10 s, and so do the folders and cards of tester runs
  // that ended just before the quit (each on its own thread).
  (void)shell::file_writer_drain(10'000);
  (void)tester_saves_drain(10'000);
  exit_step("file writer");
  // 3. The repaint bell; the news fetcher is told to end (never waited for).
  if (bell) bell->stop();
  exit_step("bell");
  macro_tab_exit(*this);
  exit_step("macro tab");
  feature_windows_stop_news(*this);
  exit_step("news");
  // 4. Usage data: what was counted goes into one last batch.
  if (usage_store) (void)analytics::usage_store_flush(*usage_store);
  exit_step("usage data");
  // 5. Panels.
  release_panel_targets(panels, paint.renderer.get());
  engine_polls = {};
  panels.clear();
  panel_ctl = {};
  exit_step("panels");
  // 6. Account sessions, in list order.
  if (trade) {
    for (auto& session : trade->sessions) session.reset();
    trade->sessions.clear();
    exit_step("sessions");
    trade->live_pending_account.reset();
    // The paper fills reader is a worker on the engine's stream: it lets go of the
    // stream while the engine still answers. Its thread may still free the stream's
    // rings: that goes on beside the engine's stop and it is joined after it.
    if (trade->fills) trade->fills->wait_released();
    exit_step("paper fills");
  }
  // 7. Paper automation: stop all with positions kept; the worker ends on its own thread.
  tester_windows_exit(*this);
  exit_step("automation");
  // 8.-9. Active, then standby connection (engines stopped and joined here).
  if (connection) {
    connection->live.reset();
    exit_step("active connection");
    connection->standby.reset();
    exit_step("standby connection");
    // 10. A running connect: its thread stops what it builds.
    drop_pending_connect(*connection);
    exit_step("pending connect");
  }
  if (trade) trade->fills.reset();
  exit_step("paper fills joined");
  // 11. The fundamentals hub.
  app_fund_stop(*this);
  exit_step("fundamentals hub");
  // An engine replaced just before the quit is still stopping on its own thread: its
  // recorder writes the trades it already took and syncs the day only at the end of that
  // stop, which the process's end would cut off. It gets at most 10 s, like the file
  // writer. A connect still reaching an exchange records nothing and is not waited for.
  (void)engine_stops_drain(10'000);
  exit_step("engine stops");
}

void App::frame_submitted() {
  if (probe_presenting) probe_presenting->submit_ns.store(clock_now_ns());
}

void App::frame_presented() {
  if (!probe_presenting) return;
  probe_presenting->present_ns.store(clock_now_ns());
  probe_presenting.reset();
}

void App::raw_input_hook(gui::Toolkit& tk, gui::RawInput& input) {
  (void)tk;
  chrome_between_frames(*this);
  inspection_frame(*this, input.events);
  feed_inspection_input(inspection, scripted_target_rect(*this), input.events);
  frame_events = input.events;
  macro_tab_take_keys(*this, input.events);
  if (!input.events.empty()) last_interaction_ns = clock_now_ns();
}

bool App::script_ready() const {
  // A live start is settled once its connect has answered: an engine, or a refusal the
  // window shows while it waits for the next try.
  // A refused Binance start that still moves to the Hyperliquid starter has not settled.
  const bool connect_answered =
      connection && (!connection->live_mode || connection->live || (connection->status && !connection->pending)) &&
      !binance_notice_waiting();
  return connect_answered && tester_windows_settled(*this) && macro_tab_settled(*this) &&
         live_accounts_settled(*this) && replay_windows_settled(*this) && start_notices_settled(*this) &&
         practice_run_settled() && trades_card_settled(*this) && paper_orders_settled(*this);
}

void App::script_command(const std::string& id) {
#ifdef QX_TEST_HOOKS
  tester_queue_script_command(*this, id);
#else
  (void)id;
#endif
}

bool App::script_events_ready() const {
  // The status bar's next big event stands for the service's first answers: a scenario
  // that waits for events knows one is due in the main instrument's window, and every
  // fundamentals panel has taken a result made from that event set or a later one (the
  // demo source's first fetch lands a moment after the start).
  return !app_fund_runs(*this) || app_fund_events_answered(*this);
}

bool App::script_history_ready() const {
  // A chart's header says "loading" while its history is asked and "history partial" once
  // the request failed: a picture taken for the second waits for the answer, not for time.
  for (const auto& [id, slot] : panels)
    if (slot.host && (!slot.host->panel->history_ready() || slot.host->panel->history_due())) return false;
  return true;
}

namespace {

// The stretch of a held run's clock between two holds: ten seconds of the practice
// market are far fewer heat records than a heat stream's ring holds.
constexpr int64_t kPracticeHoldNs = 10'000'000'000;
// A run held for looks goes 1.5 s of its clock at a time, as a trader glancing at the
// market every second and a half, and a stretch goes on only once the script has taken
// a picture of it.
constexpr int64_t kPracticeLookNs = 1'500'000'000;

bool practice_held_for_looks() {
#ifdef QX_TEST_HOOKS
  static const bool looks = [] {
    const char* hold = std::getenv("QX_TEST_PRACTICE_HOLD");
    return hold && std::string_view(hold) == "looks";
  }();
  return looks;
#else
  return false;
#endif
}

// Whether the held run's last stretch has been taken in: the engine has applied what was
// run once its event count stands still from one frame to the next, and the shown panels
// have read all it published.
bool practice_stretch_taken_in(const App& app, uint64_t events, uint64_t& last_events) {
  const bool still = events == last_events;
  last_events = events;
  if (!still) return false;
  for (const auto& [id, slot] : app.panels)
    if (slot.host && slot.shown_frame == app.frame_counter && !slot.host->panel->streams_taken_in()) return false;
  return true;
}

}  // namespace

void App::open_practice_gate() {
  if (!connection || !connection->tuning.start_gate || !connection->live) return;
  feed::SyntheticStartGate& gate = *connection->tuning.start_gate;
  if (gate.open.load(std::memory_order_relaxed)) {
    const uint64_t stretches = gate.stretches.load(std::memory_order_acquire);
    if (gate.held.load(std::memory_order_acquire) != stretches || !connection->live->api) return;
    const uint64_t events = connection->live->api->read_engine_stats().events_total;
    if (!practice_stretch_taken_in(*this, events, practice_hold_events)) return;
    // A look's picture is taken at the end of the frame that asks for it, of the panels
    // drawn above: the run goes on from there.
    if (practice_held_for_looks() && toolkit.frame_shots().empty()) return;
    gate.stretches.store(stretches + 1, std::memory_order_release);
    practice_hold_events = UINT64_MAX;
    return;
  }
  if (panels_built_generation != connection->generation) return;
  bool shown = false;
  for (const auto& [id, slot] : panels) {
    if (!slot.host || slot.shown_frame != frame_counter) continue;
    shown = true;
    const sdk::PanelHost& h = *slot.host;
    if (h.records.size() < h.needs.size() || h.in_flight != 0) return;
  }
  if (!shown) return;
  const int64_t stretch = practice_held_for_looks() ? kPracticeLookNs : kPracticeHoldNs;
  gate.stretch_ns.store(gate.in_stretches ? stretch : 0, std::memory_order_relaxed);
  gate.stretches.store(1, std::memory_order_relaxed);
  gate.open.store(true, std::memory_order_release);
}

bool App::practice_run_settled() const {
  if (!connection) return true;
  // A practice run of a fixed number of steps on its own clock and without a gate goes as
  // fast as the machine lets it, beside the first frames: on a busy machine the panels
  // would show it part way. It settles once it has stopped, as a held run does.
  const feed::SyntheticStartGate* gate = connection->tuning.start_gate.get();
  const bool bounded = !connection->live_mode && connection->tuning.virtual_clock && connection->tuning.max_steps != 0;
  if (!gate && !bounded) return true;
  // Without a gate nothing is held back for the run: with no engine running it there is
  // nothing to wait for.
  if (!gate && (!connection->live || !connection->live->api)) return true;
  if ((gate && !gate->open.load(std::memory_order_acquire)) || !connection->live || !connection->live->api)
    return false;
  const engine::EngineStats st = connection->live->api->read_engine_stats();
  // Held for looks: each stretch is settled once taken in, for the script's picture of it.
  if (gate && practice_held_for_looks() &&
      gate->held.load(std::memory_order_acquire) == gate->stretches.load(std::memory_order_acquire))
    return practice_stretch_taken_in(*this, st.events_total, practice_events_seen);
  bool synthetic = false, stopped = false;
  for (const auto& f : st.feeds)
    if (f.venue == uint8_t(core::VenueCode::Synth)) {
      synthetic = true;
      stopped = f.state == uint8_t(feed::FeedState::Stopped);
    }
  if (!gate && !synthetic) return true;
  // The engine has applied the whole run when its event count stands still after the stop.
  const bool still = stopped && st.events_total == practice_events_seen;
  practice_events_seen = st.events_total;
  return still;
}

std::array<float, 4> App::clear_color() const {
  return {float(background & 0xFF) / 255.f, float((background >> 8) & 0xFF) / 255.f,
          float((background >> 16) & 0xFF) / 255.f, 1.0f};
}

void App::before_frame(gui::Toolkit&) {
  // The update check's one message becomes a toast; the channel is then dropped.
  if (update_rx)
    if (auto msg = update_poll(*update_rx)) {
      push_toast(toasts, std::move(*msg), clock_now_ns());
      update_rx.reset();
    }
  // The strategy test runner goes on even when no frame is drawn after this.
  tester_runner_step(*this);
  // The liquidation maps' sources say where they stand before the charts read them.
  sdk::liq_sources_refresh();
}

}  // namespace qx::app
