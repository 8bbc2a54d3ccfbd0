#include "app/chrome/app_chrome.hpp"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "app/accounts/feed_change.hpp"
#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/layout_dialogs.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/cloud/cloud_sync_frame.hpp"
#include "app/cloud/worker.hpp"
#include "app/commands/command_state.hpp"
#include "app/connection/feed_sources.hpp"
#include "app/connection/source_worker.hpp"
#include "app/connection/venue_checks.hpp"
#include "app/dock/app_dock.hpp"
#include "app/fundamentals/app_fund.hpp"
#include "app/macro/macro_tab.hpp"
#include "app/panel_menus/bar_rows.hpp"
#include "app/panel_menus/chart_strip.hpp"
#include "app/panel_menus/chart_type.hpp"
#include "app/panel_menus/combine_venues.hpp"
#include "app/panel_menus/compare.hpp"
#include "app/panel_menus/events_menu.hpp"
#include "app/panel_menus/exchange_menu.hpp"
#include "app/panel_menus/panel_menus.hpp"
#include "app/panel_menus/tape_filter.hpp"
#include "app/panels/link_change.hpp"
#include "app/panels/panel_gpu.hpp"
#include "app/panels/panel_outbox.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/start/clock.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/trading/accounts.hpp"
#include "app/trading/accounts_view.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "render/renderer.hpp"
#include "scene/nav/liq_settings.hpp"
#include "scene/style.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/cards/event_card.hpp"
#include "shell/layout_json.hpp"
#include "shell/settings.hpp"

namespace qx::app {

// What the chrome keeps between frames.
struct AppChrome {
  MenuOpenRequest menu_request{{}, UINT64_MAX};
  ChromeColors colors;
  std::string colors_key;  // the theme and custom colours the colours were made for
  AppearanceMemory appearance;
  std::vector<int64_t> delays;               // scratch for the screen delay, kept to avoid a new list each frame
  std::vector<int64_t> offsets;              // scratch for the clock offsets
  bool signin_hidden = false;                // the broker sign-in banner's "Hide", for this run
  bool symbol_check_done = false;            // the layout's symbol names were checked once this run
  int64_t last_frame_ns = 0;                 // how long the chrome took to draw in the last frame
  bool fonts_pending = false;                // a theme's fonts wait for the next moment between frames
  bool drawn = false;                        // a frame was drawn: the font texture exists
  TapeFieldBuffers tape_sizes, tape_values;  // the tape filter fields' texts per panel
};

namespace {

// Once per run: the names of the layout's instrument table that their exchange would refuse
// are told in one toast. The layout is left as it is, so the file keeps what the user wrote.
void symbol_name_check(App& app, AppChrome& c) {
  if (c.symbol_check_done) return;
  c.symbol_check_done = true;
  std::vector<std::string> refused;
  for (const shell::InstrumentRef& r : app.layout.instruments)
    if (!symbol_valid_for_venue(r.venue, r.symbol.view())) refused.emplace_back(r.symbol.view());
  if (auto text = skipped_symbols_text(refused)) push_toast(app.toasts, std::move(*text), clock_now_ns());
}

std::string joined(const std::vector<std::string>& names) {
  return join_with_and(names);
}

// The data connection as the chrome reads it.
ConnectionFacts live_connection_facts(const App& app) {
  ConnectionFacts c;
  // The broker's sign-in banner: the feed set-up says whether the broker waits for
  // a sign-in; it matters only while the connection wants a broker symbol.
  c.broker_signin_missing = schwab_signin_needed.load(std::memory_order_relaxed);
  const auto names_of = [&c](const std::vector<shell::InstrumentRef>& instruments) {
    for (const std::string_view n : connecting_source_names(instruments)) c.setup_sources.emplace_back(n);
  };
  if (!app.connection) {
    // The boot thread still prepares the connection: the layout's sources are being set up.
    c.active = !app.options.practice;
    if (c.active) names_of(app.layout.instruments);
    c.setup_started_ns = clock_now_ns();
    return c;
  }
  const DataConnection& dc = *app.connection;
  c.setup_started_ns = dc.pending ? dc.pending->started : dc.created;
  if (dc.pending) {
    const AttemptProgress& p = *dc.pending->progress;
    const AttemptStage stage = p.now();
    c.attempt_stage = uint8_t(stage);
    c.attempt_reason = attempt_stage_text(stage);
    c.attempt_long_wait = p.long_wait.load(std::memory_order_relaxed);
    c.attempt_started_ns = dc.pending->started;
  }
  c.error = dc.status;
  c.trying = dc.pending.has_value();
  if (c.error && !c.trying) c.retry_at_ns = next_connect_due(dc);
  names_of(dc.pending ? dc.pending->requested : dc.wanted);
  c.active = dc.live_mode || dc.live;
  c.has_broker_instrument = std::any_of(dc.wanted.begin(), dc.wanted.end(), [](const shell::InstrumentRef& r) {
    return r.venue == core::VenueCode::Schwab;
  });
  const ConnectedEngine* live = dc.live.get();
  if (!live) return c;
  c.connected = true;
  c.active = true;
  c.feed_state = live->engine_state;
  c.feed_state_since_ns = live->healthy ? live->healthy_since : live->unhealthy_since;
  c.running_since_ns = live->created;
  c.last_data_ns = live->last_data_at;
  if (const auto down = feeds_down(*live)) {
    c.down_names = join_with_and(std::vector<std::string>(down->names.begin(), down->names.end()));
    c.no_price_yet = down->no_price_yet;
  }
  switch (live->source) {
    case SourceKind::Live:
      c.source_kind = 0;
      c.feed_names = live->labels;
      break;
    case SourceKind::Practice:
      c.source_kind = 1;
      c.source_name = joined(live->labels);
      break;
    case SourceKind::Replay:
      c.source_kind = 3;
      c.source_name = joined(live->labels);
      break;
  }
  return c;
}

// The connection's facts, with a feed a command set down shown as down.
ConnectionFacts connection_facts(const App& app) {
  ConnectionFacts c = live_connection_facts(app);
  if (app.cmd && app.cmd->windows.feed_down) {
    c.down_names = app.cmd->windows.feed_down->first;
    c.feed_state = app.cmd->windows.feed_down->second;
    c.active = true;
  }
  return c;
}

}  // namespace

std::string chrome_waiting_panel_text(const App& app) {
  return waiting_panel_text(connection_facts(app), clock_now_ns());
}

namespace {

// The live account sessions as the banner and the status bar read them, each with
// its broker connection's state (a session that cannot tell reads "not ready").
std::vector<StatusAccountFacts> account_facts(const App& app) {
  std::vector<StatusAccountFacts> out;
  if (!app.trade) return out;
  for (AccountSessionInfo& s : desk_sessions(app))
    out.push_back({std::move(s.name), s.link_state, s.armed, s.killed, s.real, false});
  return out;
}

// Strategies the paper automation runs that may trade (armed or paused).
uint32_t automation_trading(const App& app) {
  if (!app.tester_windows) return 0;
  uint32_t n = 0;
  for (const SlotReport& r : app.tester_windows->automation.status)
    n += r.state == SlotReportState::Armed || r.state == SlotReportState::Paused;
  return n;
}

// The cloud sync item: its state, text and the age of the last good run.
void sync_facts(App& app, StatusInputs& st) {
  if (!app.feature_windows || !app.feature_windows->cloud_sync) return;
  const auto on = shell::settings_get_value(app.settings, "sync.enabled");
  const SyncStatus s = cloud_sync_status(cloud_sync_worker_state(*app.feature_windows->cloud_sync),
                                         on && on->is_bool() && on->b, clock_now_ns());
  switch (s.kind) {
    case SyncStatus::Kind::Off:
      st.sync = SyncState::Off;
      break;
    case SyncStatus::Kind::Syncing:
      st.sync = SyncState::Running;
      break;
    case SyncStatus::Kind::Problem:
      st.sync = SyncState::Problem;
      break;
    case SyncStatus::Kind::Waiting:
      st.sync = SyncState::Waiting;
      break;
    case SyncStatus::Kind::Report:
      st.sync = SyncState::Done;
      break;
  }
  st.sync_text = s.text;
  st.sync_age_s = s.age_s;
}

void open_workspace(App& app, const std::string& name);

// What a header or the frame chose, queued for the App (a command runs for `panel`).
void take_output(App& app, ChromeOutput& out, std::optional<uint64_t> panel) {
  if (out.workspace) open_workspace(app, *out.workspace);
  for (UiAction& a : out.actions) app.ui_actions.push_back(std::move(a));
  if (out.command) app.ui_actions.push_back(ui_run_command(*out.command, panel));
  // A panel's settings popover opens on the page the click asked for (a chart's
  // footprint or TPO page, an acceptance pane, the liquidation map, a DOM's, a
  // tape's), at the pointer, not on the panel's general settings.
  if (const auto& p = out.popover)
    request_chart_popover(
        app,
        PopoverRequest{.kind = p->page, .panel = p->panel, .x = p->x, .y = p->y, .flag = p->last, .index = p->index});
  // The strip's and the status bar's own buttons, each through the command that owns it.
  if (out.beta_notice) app.ui_actions.push_back(ui_run_command("help.beta"));
  if (out.open_live) app.ui_actions.push_back(ui_run_command("live.panel"));
  if (out.kill_switch) press_every_kill_switch(app, true);
  if (out.open_automation) app.ui_actions.push_back(ui_run_command("automation.panel"));
  if (out.stop_automation) app.ui_actions.push_back(ui_run_command("automation.kill"));
  // The sync label opens the window as it was left; "sync.open" reads its texts afresh.
  if (out.open_sync && app.feature_windows && app.feature_windows->cloud_sync) {
    cloud_sync_window_show(*app.feature_windows->cloud_sync);
    app.toolkit.request_repaint();
  }
  if (out.signin_hide && app.chrome) app.chrome->signin_hidden = true;
  if (out.signin_click) app.ui_actions.push_back(ui_run_command("schwab.signin"));
  if (out.repaint_after_ns) {
    if (*out.repaint_after_ns <= 0)
      app.toolkit.request_repaint();
    else
      app.toolkit.request_repaint_after(*out.repaint_after_ns);
  }
}

// What the strip or the menu bar asked for, carried out as soon as it is drawn: a workspace,
// then its actions in order, then its command. The banners, the tester and the news pane of
// the same frame then show what it opened or changed.
void take_top_requests(App& app, ChromeOutput& out) {
  if (const auto name = std::exchange(out.workspace, std::nullopt)) open_workspace(app, *name);
  for (UiAction& a : std::exchange(out.actions, {})) apply_ui_action(app, std::move(a));
  if (const auto id = std::exchange(out.command, std::nullopt)) apply_ui_action(app, ui_run_command(*id));
  if (std::exchange(out.beta_notice, false)) apply_ui_action(app, ui_run_command("help.beta"));
}

// A saved layout by name, or the starter workspace for an empty name.
void open_workspace(App& app, const std::string& name) {
  macro_tab_give_way(app);
  open_saved_layout(app, name);
}

}  // namespace

void chrome_open_workspace(App& app, const std::string& name) {
  open_workspace(app, name);
}

void chrome_request_menu(App& app, std::string_view key) {
  if (!app.chrome) app.chrome = std::make_shared<AppChrome>();
  app.chrome->menu_request = menu_open_request_for(key, uint64_t(ImGui::GetFrameCount()));
  app.toolkit.request_repaint();
}

void chrome_signin_banner_show_again(App& app) {
  if (app.chrome) app.chrome->signin_hidden = false;
}

void chrome_panel_hover_text(App& app, uint64_t panel_id, std::string_view text,
                             std::optional<std::pair<float, float>> anchor) {
  if (!app.chrome) {
    ImGui::SetTooltip("%.*s", int(text.size()), text.data());
    return;
  }
  panel_hover_text(int64_t(panel_id), text, app.chrome->colors, anchor);
}

void chrome_panel_column_help(App& app, uint64_t panel_id, const HeaderHelp& help,
                              std::optional<std::pair<float, float>> anchor) {
  if (!app.chrome) {
    ImGui::SetTooltip("%s\n%s", help.title.c_str(), help.explanation.c_str());
    return;
  }
  panel_header_help(int64_t(panel_id), help, app.chrome->colors, anchor);
}

void chrome_apply_time_zone(App& app) {
  const Appearance a = appearance_from_settings(app.settings);
  const auto zone = time_zone_offset_minutes(a.time_zone, a.custom_offset_min, clock_now_ns() / 1'000'000'000);
  for (auto& [id, slot] : app.panels) {
    if (!slot.host || !slot.host->panel) continue;
    // The host repaints the panel only when its zone really changed.
    sdk::panel_host_set_zone_override(*slot.host, zone ? zone->kind : sdk::kNoZoneOverride,
                                      zone ? zone->offset_min : 0);
    if (slot.host->changed) slot.needs_paint = true;
  }
}

int64_t chrome_last_frame_ns(const App& app) {
  return app.chrome ? app.chrome->last_frame_ns : 0;
}

void chrome_apply_appearance(App& app) {
  if (!app.chrome) app.chrome = std::make_shared<AppChrome>();
  // What is drawn from the look (and cached per generation) is drawn again.
  ++app.ui_generation;
  // Every panel paints with the new look from its next frame; a theme with other
  // fonts also changes the panels' text fonts.
  const AppearanceEffects fx =
      apply_appearance(appearance_from_settings(app.settings), app.chrome->appearance,
                       [&app](const scene::ChartStyle& look, const Appearance& a) {
                         app.paint.chart_style = std::make_unique<scene::ChartStyle>(look);
                         // The Custom look names no faces: the panels take the default ones, as the
                         // interface does.
                         if (const scene::Theme* t = scene::theme_by_name(a.theme_name); app.paint.renderer)
                           set_panel_fonts(*app.paint.renderer, t ? t->ui_font : "", t ? t->mono_font : "");
                         prewarm_ascii_glyphs(app, look.font_px);
                         for (auto& [id, slot] : app.panels) slot.needs_paint = true;
                       });
  // Every window reads its colours from the palette and the window clears to the
  // look's background: both follow each change, so no surface keeps the old theme.
  store_theme_palette(look_palette(scene::theme_by_name(shell::settings_theme_name(app.settings)), fx.colors));
  app.background = fx.colors.bg;
  // A theme that shows the heat by default (or stops to) says so to every chart.
  if (fx.heat_patch) {
    UiAction u;
    u.kind = UiActionKind::PatchAllCharts;
    u.patch = core::JsonValue::object();
    u.patch.obj.emplace_back("show_heat", core::JsonValue::boolean(*fx.heat_patch));
    app.ui_actions.push_back(std::move(u));
  }
  app.chrome->fonts_pending = fx.fonts_pending;
  // A new atlas after the first frame: the toolkit uploads it again before the next one.
  if (fx.fonts_changed && app.chrome->drawn) ImGui::GetIO().Fonts->SetTexID(nullptr);
  if (fx.zoom_changed || fx.fonts_changed || fx.fonts_pending) app.toolkit.request_repaint();
  chrome_apply_time_zone(app);
}

void chrome_between_frames(App& app) {
  if (app.chrome && app.chrome->fonts_pending) chrome_apply_appearance(app);
}

std::array<float, 4> chrome_frame(App& app, const std::function<void()>& top_done) {
  if (!app.chrome) app.chrome = std::make_shared<AppChrome>();
  AppChrome& c = *app.chrome;
  c.drawn = true;
  const std::string theme = shell::settings_theme_name(app.settings);
  const std::string custom = shell::settings_get_string(app.settings, "appearance.colors").value_or("dark");
  const bool blind = shell::settings_color_blind(app.settings);
  if (const std::string key = theme + "\n" + custom + (blind ? "\nblind" : ""); c.colors_key != key) {
    c.colors = chrome_colors(shell::settings_theme(app.settings), custom, blind);
    c.colors_key = key;
  }
  // A test's clock jump, so that the frame's marks show where the chrome's time went.
  const auto clock_step = [&app] {
    if (app.faults.phase_clock_step_ns > 0) clock_set_test_anchor(clock_now_ns() + app.faults.phase_clock_step_ns);
  };
  clock_step();
  const auto size = app.toolkit.window_size();
  const float width = float(size[0]), height = float(size[1]);
  const int64_t now = clock_now_ns();
  const int64_t drawn_from = now;

  ChromeOutput out;
  std::vector<StatusAccountFacts> accounts = account_facts(app);
  float y = armed_banner_panel(c.colors, accounts, 0);
  symbol_name_check(app, c);
  const ConnectionFacts facts = connection_facts(app);
  TopInputs top;
  top.colors = &c.colors;
  top.bindings = app.key_bindings;
  top.theme_name = theme;
  const auto classic = shell::settings_get_value(app.settings, "appearance.classic_menu");
  top.classic_menu = classic && classic->is_bool() && classic->b;
  top.show_strip = app.top_strip_mode;
  top.layouts = list_saved_layouts(app.data_folder);
  top.source = source_status_of_connection(facts, now);
  top.menu_request = &c.menu_request;
  top.pass = uint64_t(ImGui::GetFrameCount());
  top.width = width;
  top.widget_menu = [&app](std::vector<UiAction>&) { dock_widget_menu(app); };
  top.logo = [&app](float size) {
    // Centred on the strip's row like the other left-hand items.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float row = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + std::max(0.0f, (row - size) / 2)));
    draw_logo(app, size);
    ImGui::SetCursorScreenPos(p);
    ImGui::Dummy(ImVec2(size, std::max(row, size)));
  };
  y = top_panel(top, out, y);
  chart_controls(app).content_top = y;
  take_top_requests(app, out);
  if (top_done) top_done();
  clock_step();
  const BannerInputs banners{&c.colors, &facts, c.signin_hidden, now, width};
  y = connection_banners(banners, out, y);
  StatusInputs st;
  st.colors = &c.colors;
  st.bindings = app.key_bindings;
  st.source = top.source;
  if (app.refresh_hz > 0) st.refresh_hz = app.refresh_hz;
  // How late frames reached the screen over the last 5 s.
  c.delays.clear();
  for (const auto& [at, delay] : app.probes.display_window) c.delays.push_back(delay);
  st.screen_delay_p99_ns = nearest_rank_p99(c.delays);
  st.now_ns = now;
  // Today's result of the practice account, once the engine reported it.
  if (const auto& snap = app.engine_polls.position_snapshot) {
    bool any_real = false;
    for (const StatusAccountFacts& a : accounts) any_real |= a.real;
    st.practice_text = practice_today_text(snap->realised_total, snap->unrealised_total, any_real);
  }
  // The computer's clock against the exchanges': live prices only (practice and replay
  // prices carry no exchange clock to compare with).
  if (app.connection && app.connection->live && app.connection->live->source == SourceKind::Live) {
    c.offsets.clear();
    for (const auto& [at, offset] : app.paint.feed_latency) c.offsets.push_back(offset);
    st.clock_offset_ns = clock_offset_median(c.offsets);
  }
  // The main instrument's next big event, its clock time in the user's zone (else the
  // zone of the connection's first instrument, else UTC).
  if (auto next = app_fund_next_big(app)) {
    const Appearance look = appearance_from_settings(app.settings);
    sdk::CardZone zone;
    if (const auto z = time_zone_offset_minutes(look.time_zone, look.custom_offset_min, now / 1'000'000'000))
      zone = {core::ZoneKind(z->kind), z->offset_min};
    else if (app.connection && app.connection->live && !app.connection->live->engine_instruments.empty())
      zone = {app.connection->live->engine_instruments.front().session.tz,
              app.connection->live->engine_instruments.front().session.offset};
    st.event_ns = next->time_ns;
    st.event_title = std::move(next->title);
    st.event_time_text = sdk::fmt_time_of_day_tz(next->time_ns, zone);
  }
  st.automation_trading = automation_trading(app);
  st.accounts = std::move(accounts);
  sync_facts(app, st);
  st.width = width;
  st.height = height;
  const float floor = status_bar_panel(st, out);

  // What the user chose, in the order the chrome left it.
  take_output(app, out, std::nullopt);
  c.last_frame_ns = clock_now_ns() - drawn_from;
  return {0.0f, y, width, std::max(1.0f, floor - y)};
}

}  // namespace qx::app

namespace qx::app {
namespace {

// The size exponent of the engine's instrument of a panel; none while it is unknown.
std::optional<uint8_t> engine_qty_exp(const App& app, uint64_t panel_id) {
  if (app.connection && app.connection->live)
    if (const auto inst = shell::layout_panel_instrument(app.layout, panel_id))
      for (const core::Instrument& i : app.connection->live->engine_instruments)
        if (i.id == *inst) return i.qty_exp;
  return std::nullopt;
}

}  // namespace

void chrome_tape_filter_menu(App& app, uint64_t panel_id, std::vector<UiAction>& queue) {
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, panel_id);
  if (!p) return;
  if (!app.chrome) app.chrome = std::make_shared<AppChrome>();
  TapeFilterIn in;
  in.panel = panel_id;
  in.settings = &p->settings;
  in.qty_exp = engine_qty_exp(app, panel_id);  // the size field waits for the instrument
  in.sizes = &app.chrome->tape_sizes;
  in.values = &app.chrome->tape_values;
  in.accent = current_theme_palette().accent;
  tape_filter_menu(in, queue);
}

namespace {}  // namespace

float chrome_panel_header(App& app, uint64_t panel_id, std::array<float, 4> rect) {
  if (!app.chrome) return 0;
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, panel_id);
  if (!p) return 0;
  AppChrome& c = *app.chrome;
  const bool linkable = panel_has_strip(p->kind);
  // A chart, DOM or tape shows its link dot in a row of its own, above the header (under
  // the classic menu bar, which leaves panels without a header, above the control strip).
  if (!app.top_strip_mode && !linkable) return 0;
  ChromeOutput out;
  ImGui::SetCursorScreenPos(ImVec2(rect[0] + 4, rect[1] + 3));
  ImGui::PushClipRect(ImVec2(rect[0], rect[1]), ImVec2(rect[0] + rect[2], rect[1] + rect[3]), true);
  ImGui::PushID(int(panel_id));
  ImGui::BeginGroup();
  HeaderInputs h;
  h.bindings = app.key_bindings;
  // The dot pulses for 1.2 s after the panel's link changed; a change long past is forgotten.
  std::optional<int64_t> since_change;
  if (const auto it = app.link_changed_ns.find(panel_id); it != app.link_changed_ns.end()) {
    since_change = clock_now_ns() - it->second;
    if (*since_change >= 1'200'000'000) app.link_changed_ns.erase(it), since_change.reset();
  }
  const LinkInputs link{&c.colors, panel_id, p->link.has_value(), uint8_t(p->link.value_or(1)), since_change};
  const auto finish = [&] {
    ImGui::EndGroup();
    const float height = std::max(0.0f, ImGui::GetItemRectMax().y - rect[1] + 3);
    ImGui::PopID();
    ImGui::PopClipRect();
    take_output(app, out, panel_id);
    return std::min(height, rect[3]);
  };
  if (linkable) link_row(link, out);
  if (!app.top_strip_mode) return finish();
  // The row keeps the same margin at the tab's right edge as at its left.
  h.right = rect[0] + rect[2] - 4;
  h.colors = &c.colors;
  h.caption_color = current_theme_palette().text_muted;
  h.panel = panel_id;
  h.kind = p->kind;
  h.symbol = "Symbol";
  if (auto i = shell::layout_panel_instrument(app.layout, panel_id);
      i && *i >= 1 && *i <= app.layout.instruments.size()) {
    h.symbol = std::string(app.layout.instruments[*i - 1].symbol.view());
    h.has_instrument = true;
  }
  if (const auto* t = p->settings.is_object() ? core::json_object_get(p->settings, "chart_type") : nullptr;
      t && t->is_string())
    h.chart_type = t->s;
  if (const auto* t = p->settings.is_object() ? core::json_object_get(p->settings, "chart_style") : nullptr;
      t && t->is_string())
    h.chart_style = t->s;
  // The candle length the chart draws; one that sets none draws one-minute bars, and says so.
  const shell::BarType bars = panel_shown_bars(app, panel_id).value_or(shell::BarType{});
  h.bar_label = bar_chooser_text(bars, units_per_whole(engine_qty_exp(app, panel_id)), bar_type_menu_label(bars));
  h.config = &p->settings;
  // "Settings..." of the Liquidations submenu is offered while the chart's layer is on.
  if (const core::JsonValue* liq = p->settings.is_object() ? core::json_object_get(p->settings, "liq") : nullptr) {
    scene::LiqSettings s;
    h.liq_on = scene::read_liq_settings(s, *liq) && s.on;
  }
  if (p->kind == "chart")
    h.hooks.bar_length_menu = [&app, panel_id](std::vector<UiAction>& q) {
      // Sizes in whole units of the engine's instrument; none while it is unknown.
      const std::optional<uint8_t> qty_exp = engine_qty_exp(app, panel_id);
      chrome_bar_length_list(app, panel_id, qty_exp ? std::optional<uint64_t>(units_per_whole(qty_exp)) : std::nullopt,
                             q);
    };
  if (p->kind == "tape")
    h.hooks.tape_filter = [&app, panel_id](std::vector<UiAction>& q) { chrome_tape_filter_menu(app, panel_id, q); };
  if (p->kind == "chart")
    h.hooks.chart_type_menu = [&app, panel_id, type = h.chart_type, style = h.chart_style](std::vector<UiAction>& q) {
      if (chart_type_list(panel_id, type, style, panel_shown_bars(app, panel_id).value_or(shell::BarType{}), q))
        ImGui::CloseCurrentPopup();
    };
  // The cards of a menu entry read what the popover's cards read.
  auto icebergs = [&app, p, panel_id](std::vector<UiAction>& q) {
    icebergs_menu_contents(panel_id, p->kind, panel_card_settings(app, panel_id), panel_instrument(app, panel_id), q);
  };
  // The exchange the panel's data comes from: the header's data source button (and its row
  // in the ••• menu when the header leaves it out). The venues' names are literals: the list
  // is built once.
  static const std::vector<ExchangeChoice> venues = [] {
    std::vector<ExchangeChoice> out;
    for (const auto& [venue, label] : feed_venue_choices()) out.push_back({venue, label});
    return out;
  }();
  h.hooks.source_button = [&app, panel_id](std::vector<UiAction>& q) {
    panel_source_button(panel_id, app.layout, venues, q);
  };
  if (p->kind == "chart")
    h.hooks.look_button = [panel_id](std::vector<UiAction>& q) { chart_look_button(panel_id, q); };
  h.strip_shown = panel_strip_shown(*p);
  if (p->kind == "chart")
    h.hooks.submenu = [&app, p, panel_id, icebergs](std::string_view title, std::vector<UiAction>& q) {
      if (title == "Events") events_menu_rows(panel_id, &p->settings, q);
      if (title == "Compare" && compare_menu_contents(panel_id, p->settings, q)) ImGui::CloseCurrentPopup();
      if (title == "Liquidations toggle") liquidations_row(panel_id, &p->settings, q);
      if (title == "Icebergs") icebergs(q);
      if (title == "DOM on chart") dom_on_chart_menu(panel_id, panel_card_settings(app, panel_id), q);
    };
  if (p->kind == "tape" || p->kind == "dom")
    h.hooks.submenu = [p, panel_id, icebergs](std::string_view title, std::vector<UiAction>& q) {
      if (title == "Icebergs" && p->kind == "dom") return icebergs(q);
      if (title != "Combine venues") return;
      const bool close = p->kind == "tape" ? tape_combine_venues_rows(panel_id, p->settings, q)
                                           : dom_combine_venues_rows(panel_id, p->settings, q);
      if (close) ImGui::CloseCurrentPopup();
    };
  // Where the panel's orders go, in the palette's route colours.
  const ThemePalette pal = current_theme_palette();
  const AccountBadge badge = panel_account_badge(app, panel_id, route_colors(pal));
  h.badge = badge.text;
  h.badge_color = badge.color;
  h.menu_request = &c.menu_request;
  // Every panel kind can send orders (a tape's or a watchlist's commands too), so every ••• menu
  // offers the account; with the panel's instrument it also shows the position there.
  h.hooks.route_chooser = [&app, panel_id](std::vector<UiAction>&) {
    std::optional<RoutePositionContext> pos;
    if (const std::optional<core::Instrument> i = panel_instrument(app, panel_id))
      pos = RoutePositionContext{i->id, i->qty_exp};
    order_route_chooser(app, panel_id, pos);
  };
  h.pass = uint64_t(ImGui::GetFrameCount());
  panel_header(h, out);
  return finish();
}

void chrome_bar_length_list(App& app, uint64_t panel_id, std::optional<uint64_t> units, std::vector<UiAction>& queue) {
  std::vector<BarChoice> table;
  for (const LadderStep& s : bar_type_ladder()) table.push_back({s.bars, s.label});
  const shell::BarType bars = panel_shown_bars(app, panel_id).value_or(shell::BarType{});
  bar_length_menu(panel_id, bars, units, table, queue);
  // Below, in a column of its own: bars of a number of trades or a traded amount, and back.
  ImGui::Separator();
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 270);
  bar_menu_trade_volume_sections(panel_id, bars, panel_bar_pace(app, panel_id), queue);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
}

}  // namespace qx::app
