/*
 * Registers the application's commands in a table of text ids, together with the helpers that
 * carry them out. A command comes with its full id and an optional target panel. From there its
 * handler changes settings, edits the layout, sets fields in the shared CommandState, or sends a
 * patch or command to a panel through apply_ui_action. Handlers for prefixes cut their argument
 * out of the id at a fixed character count, so a prefix and its count must change together. Layout
 * edits end in after_layout_edit and appearance changes in appearance_changed, which bring the
 * panels or the look up to date.
 */
#include "app/commands/app_commands.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "app/accounts/accounts_app.hpp"
#include "app/accounts/feed_change.hpp"
#include "app/accounts/feeds_app.hpp"
#include "app/app.hpp"
#include "app/chart/chart_access.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/commands/command_state.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/connection/replay_session.hpp"
#include "app/panels/event_card.hpp"
#include "app/panels/link_change.hpp"
#include "app/panels/panel_edits.hpp"
#include "app/panels/panels.hpp"
#include "app/start/clock.hpp"
#include "app/symbols/search_thread.hpp"
#include "app/trading/ticket_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/display_helpers.hpp"
#include "app/windows/feature_windows.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "scene/style.hpp"
#include "sdk/host/draw_state.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/watchlist/watchlist_panel.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"
#include "shell/templates.hpp"

namespace qx::app {

CommandState::CommandState() = default;
CommandState::~CommandState() = default;

// Creates the state on first use, so a handler can call this without any setup before it. The
// reference stays good as long as app.cmd keeps the same object.
CommandState& command_state(App& app) {
  if (!app.cmd) app.cmd = std::make_shared<CommandState>();
  return *app.cmd;
}

namespace {

using core::JsonValue;

void toast(App& app, std::string text) {
  push_toast(app.toasts, std::move(text), clock_now_ns());
}

// Changes app.settings only. Writing the file is a separate step for the caller, through
// appearance_changed or save_settings_json.
void set_setting(App& app, std::string_view key, JsonValue v) {
  (void)shell::shell_settings_set_text(app.settings, key, std::move(v));
}

// After an appearance setting changed: the look follows and the file is written.
void appearance_changed(App& app) {
  chrome_apply_appearance(app);
  app.save_settings_json();
  app.toolkit.request_repaint();
}

// Steps the text size by 0.1 and holds it between 0.5 and 3.0. With nothing stored, 1.0 is the
// base, so the first step gives 1.1 or 0.9. Any id other than the two zoom steps leaves x at 1.0,
// which is how the reset works.
void text_size(App& app, std::string_view id) {
  const auto now = shell::settings_get_number(app.settings, "appearance.text_size");
  double x = 1.0;
  if (id == "view.zoom_in") x = now ? std::min(*now + 0.1, 3.0) : 1.1;
  if (id == "view.zoom_out") x = now ? std::max(*now - 0.1, 0.5) : 0.9;
  // Rounding to one decimal keeps repeated steps from piling up floating-point error. A stored
  // 1.23 zoomed in becomes 1.33 and is stored as 1.3.
  x = std::round(x * 10) / 10;
  set_setting(app, "appearance.text_size", JsonValue::floating(x));
  appearance_changed(app);
}

void set_theme(App& app, std::string_view name) {
  set_setting(app, "appearance.theme", JsonValue::string(std::string(name)));
  appearance_changed(app);
}

void theme_next(App& app) {
  // The look on screen decides: a stored name outside the ten shows as Flow Neon, a dark one.
  if (const scene::Theme* t = scene::theme_by_name(shell::settings_theme_name(app.settings))) {
    // A named theme goes to midnight when it is light and to daylight otherwise, so repeated calls
    // swap between these two whatever theme came first.
    set_theme(app, t->light ? "midnight" : "daylight");
    return;
  }
  // Reached when no theme answers to the name; then the colors setting is switched instead.
  // Everything but "light", a missing value included, turns into "light".
  const auto colors = shell::settings_get_string(app.settings, "appearance.colors");
  set_setting(app, "appearance.colors", JsonValue::string(colors == "light" ? "dark" : "light"));
  appearance_changed(app);
}

void color_blind(App& app) {
  const bool on = shell::settings_color_blind(app.settings);
  set_setting(app, "appearance.color_blind", JsonValue::boolean(!on));
  // Color blindness can be asked for by two settings. When it is switched off, a colors value that
  // names it is replaced too, so that neither setting still asks for it.
  if (on && shell::settings_get_string(app.settings, "appearance.colors") == "color_blind")
    set_setting(app, "appearance.colors", JsonValue::string("dark"));
  appearance_changed(app);
}

// Flips a boolean setting and tells which way it went.
bool flip_setting(App& app, std::string_view key) {
  // The value returned is the one from before the flip: true means the setting is now off. Callers
  // choose their toast by it.
  const bool was = shell::settings_get_bool(app.settings, key);
  set_setting(app, key, JsonValue::boolean(!was));
  return was;
}

// The common end of a structural layout edit. The layout is normalized first, so that the panels
// are rebuilt from the tidied tree and not from the raw result of the edit.
void after_layout_edit(App& app) {
  shell::layout_normalize(app.layout);
  app.rebuild_all_panels(false);
  app.note_layout_changed();
}

// Moves the focus through the panel ids in layout order and brings the new panel's tab to the
// front. "panel.focus_next" goes the same way as "panel.next_tab". With no focused panel, or one
// that has left the layout, counting starts at the first panel, so a forward step lands on the
// second.
void tab_order(App& app, std::string_view id) {
  const std::vector<uint64_t> ids = shell::layout_all_panel_ids(app.layout);
  if (ids.empty()) return;
  size_t at = 0;
  if (app.focused_panel)
    if (auto it = std::find(ids.begin(), ids.end(), *app.focused_panel); it != ids.end()) at = size_t(it - ids.begin());
  // Both directions wrap around. Adding the size before taking one away keeps the unsigned index
  // from going below zero: with three panels, a step back from 0 is (0 + 3 - 1) % 3 = 2, and a
  // step on from 2 is 0.
  const size_t next = id == "panel.prev_tab" ? (at + ids.size() - 1) % ids.size() : (at + 1) % ids.size();
  app.focused_panel = ids[next];
  (void)shell::layout_activate_tab(app.layout, ids[next]);
  app.note_layout_changed();
}

// What traded at the last price of the first DOM of the layout that is loaded.
void check_history(App& app) {
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout)) {
    if (p->kind != "dom") continue;
    auto slot = app.panels.find(p->id);
    const auto* dom = slot != app.panels.end() && slot->second.host
                          ? dynamic_cast<const sdk::DomPanel*>(slot->second.host->panel.get())
                          : nullptr;
    // The layout's first DOM decides alone: when it is not loaded, the search ends here and later
    // ones are not tried.
    if (!dom) return;
    const uint32_t instrument = dom->model().settings.instrument;
    // An instrument without a last price yet sends no request.
    if (auto price = app.trade->last_price.find(instrument); price != app.trade->last_price.end())
      request_trades_at_price(app, p->id, instrument, price->second, 1000);
    return;
  }
}

// The drawing menu of the first loaded chart of the layout, for its selected drawing, else its first.
void check_draw_menu(App& app) {
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout)) {
    auto slot = app.panels.find(p->id);
    if (p->kind != "chart" || slot == app.panels.end() || !slot->second.host || !slot->second.host->panel) continue;
    const auto chart = chart_access(*slot->second.host->panel);
    // Charts without drawing state are passed over. The first one that has it ends the search,
    // even when it holds no drawing and the menu is left as it was.
    if (!chart || !chart->draw) continue;
    const sdk::DrawState& d = *chart->draw;
    if (d.selected)
      chart_controls(app).drawing_menu_for = {{p->id, *d.selected}};
    else if (!d.set.items.empty())
      chart_controls(app).drawing_menu_for = {{p->id, d.set.items.front().id}};
    return;
  }
}

// The first chart of the layout whose panel is loaded.
std::optional<uint64_t> first_loaded_chart(const App& app) {
  // Walks the layout, not the panel map, so "first" means layout order. The slot, its host and the
  // panel are tested in that order because each is reached through the one before.
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout)) {
    auto slot = app.panels.find(p->id);
    if (p->kind == "chart" && slot != app.panels.end() && slot->second.host && slot->second.host->panel) return p->id;
  }
  return std::nullopt;
}

// "check.draw_demo" and "check.draw_demo2", optionally ":" and a step count: the
// chart's own demonstration command. The chart places a demonstration in one go
// (and again once it has bars), so the step count changes nothing.
void check_draw_demo(App& app, std::string_view id) {
  // The step count is cut off at the colon; without a colon, find gives npos and the whole id
  // stays. Dropping the six characters of "check." then turns "check.draw_demo2:5" into the panel
  // command "chart.draw_demo2".
  const std::string_view name = id.substr(0, id.find(':'));
  if (auto chart = first_loaded_chart(app))
    apply_ui_action(app, ui_panel_command("chart." + std::string(name.substr(6)), *chart));
}

// The one-click check's "select": the DOM's ticket price offered to it again as a patch,
// the way a price picked on the ladder reaches the ticket; nothing without a price.
void check_one_click_select(App& app, std::optional<uint64_t> target) {
  const auto dom = resolve_target_panel(app, target, "dom");
  if (!dom) return;
  const std::optional<TicketSpec> spec = panel_ticket_spec(app, *dom);
  if (!spec || !spec->limit_price) return;
  JsonValue patch = JsonValue::object();
  core::json_object_insert(patch, "ticket_price", JsonValue::integer(*spec->limit_price));
  apply_ui_action(app, ui_panel_patch(std::move(patch), *dom));
}

// The card of the first chart that shows economic events: its first event still
// to come, else its first event; none when no chart shows events.
std::optional<sdk::EventCard> find_first_event_card(const PanelMap& panels, int64_t now_ns) {
  // The order here is that of the panel map, which need not be the order of the layout.
  for (const auto& [id, slot] : panels) {
    if (!slot.host || !slot.host->panel || slot.failure) continue;
    const auto* chart = dynamic_cast<const sdk::ChartPanel*>(slot.host->panel.get());
    if (!chart || !chart->state().settings.events.show || chart->state().events.markers.empty()) continue;
    const std::vector<sdk::FundMarker>& events = chart->state().events.markers;
    // A marker in state 0 counts as still to come. The list is known not to be empty at this
    // point, so falling back to its front element is valid.
    const auto due = std::find_if(events.begin(), events.end(), [](const sdk::FundMarker& m) { return m.state == 0; });
    const sdk::FundMarker& e = due != events.end() ? *due : events.front();
    sdk::EventCard card;
    card.title = e.title;
    card.subtitle = sdk::event_time_text(e.time_ns, now_ns, {});
    if (!e.detail.empty()) card.rows.emplace_back("Details", e.detail);
    return card;
  }
  return std::nullopt;
}

// The activity card of the selected row of the first watchlist with a selection;
// none when no watchlist has one or that row has left its list.
std::optional<sdk::EventCard> find_symbol_card(const PanelMap& panels) {
  for (const auto& [id, slot] : panels) {
    if (!slot.host || !slot.host->panel || slot.failure) continue;
    const auto* list = dynamic_cast<const sdk::WatchlistPanel*>(slot.host->panel.get());
    // The first list with a selection decides, even if its card turns out to be none; later lists
    // are not asked.
    if (list && list->model().selected) return sdk::watchlist_selected_card(list->model());
  }
  return std::nullopt;
}

// Pins a card at a point, as if that point had opened it.
void pin_card(App& app, sdk::EventCard card, uint64_t key, float x, float y) {
  OpenEventCard open;
  open.value = key;
  open.content = std::move(card);
  open.x = x;
  open.y = y;
  // Commands run after the frame's drawing: the next frame is the one that shows it.
  open.opened_frame = app.frame_counter + 1;
  // There is one slot for a pinned card, so this replaces a card that is already open.
  app.event_card = std::move(open);
}

// "panel.float", "panel.dock" and "panel.close" on the command's panel, else the focused one.
void float_dock_or_close(App& app, std::string_view id, std::optional<uint64_t> target) {
  // A step that fails or has nothing to do returns early, so after_layout_edit runs only when the
  // layout really changed.
  const auto panel = resolve_target_panel(app, target, {});
  if (!panel) return;
  if (id == "panel.float") {
    sync_panels_into_layout(app.panels, app.layout);
    if (auto r = shell::layout_float_panel(app.layout, *panel, 0, 120, 120, 900, 700); !r) {
      toast(app, "Could not move the panel: " + shell::shell_error_text(r.error()));
      return;
    }
  } else if (id == "panel.close") {
    // Unlike a tab's close button, which the dock offers only where closing can work, the
    // command can be asked for the main window's last panel: it says why nothing happened.
    if (auto r = shell::layout_close_panel(app.layout, *panel); !r) {
      toast(app, shell::shell_error_text(r.error()));
      return;
    }
  } else {
    // Docking uses the first panel of the main tree as its anchor. With main ids 7 and 9, docking
    // 9 puts it beside 7, while docking 7 does nothing, as a panel cannot go beside itself. An
    // empty main tree offers no anchor at all.
    std::vector<uint64_t> main;
    shell::layout_collect_panel_ids(app.layout.root, main);
    if (main.empty() || main.front() == *panel) return;
    if (!shell::layout_move_panel_beside(app.layout, *panel, main.front())) return;
  }
  after_layout_edit(app);
}

void timeframe_step(App& app, bool next, std::optional<uint64_t> target) {
  const auto chart = resolve_target_panel(app, target, "chart");
  if (!chart || shell::layout_find_panel(app.layout, *chart)->kind != "chart") return;
  const auto bars = panel_shown_bars(app, *chart);
  // Position 8 of the ladder stands in when the chart's bars are unknown or are not on the ladder.
  // A step back from such a chart therefore picks entry 7.
  const size_t at = bars ? bar_type_ladder_index(*bars).value_or(8) : 8;
  // The ends of the ladder hold instead of wrapping. Zero is handled apart because at is unsigned,
  // and 0 - 1 would become a huge index.
  const size_t to = next ? std::min<size_t>(at + 1, kBarLadderSize - 1) : (at == 0 ? 0 : at - 1);
  set_panel_bar_type(app, *chart, bar_type_ladder()[to].bars);
}

// Acts on the focused panel if it is among the live charts, else on the first live chart.
// "liq.settings" opens the settings card for that chart; the other id flips the "on" value inside
// its "liq" settings.
void liquidations(App& app, std::string_view id) {
  const std::vector<uint64_t> charts = live_chart_panel_ids(app);
  if (charts.empty()) return;
  uint64_t panel = charts.front();
  if (app.focused_panel && std::find(charts.begin(), charts.end(), *app.focused_panel) != charts.end())
    panel = *app.focused_panel;
  if (id == "liq.settings") {
    command_state(app).windows.settings_card = CommandWindows::Card{15, panel, 420, 140};
    return;
  }
  // The present state is read from the layout's copy of the panel settings. A missing "liq"
  // object, or an "on" that is not a boolean, counts as off, so the first toggle switches it on.
  bool on = false;
  if (const shell::DockPanel* p = shell::layout_find_panel(app.layout, panel); p && p->settings.is_object())
    if (const JsonValue* liq = core::json_object_get(p->settings, "liq"); liq && liq->is_object())
      if (const JsonValue* v = core::json_object_get(*liq, "on"); v && v->is_bool()) on = v->b;
  // The patch is nested like the settings it changes: for a panel that is now off it reads {"liq":
  // {"on": true}}.
  JsonValue inner = JsonValue::object();
  core::json_object_insert(inner, "on", JsonValue::boolean(!on));
  JsonValue patch = JsonValue::object();
  core::json_object_insert(patch, "liq", std::move(inner));
  apply_ui_action(app, ui_panel_patch(std::move(patch), panel));
  toast(app, kLiqToast);
}

// Picks the panel for the settings card: a focused DOM comes first, then a chart, then a DOM that
// is not focused. Each kind is resolved only if the layout holds a panel of that kind.
void iceberg_settings(App& app) {
  CommandState& s = command_state(app);
  std::optional<uint64_t> target;
  const shell::DockPanel* f = app.focused_panel ? shell::layout_find_panel(app.layout, *app.focused_panel) : nullptr;
  if (f && f->kind == "dom")
    target = resolve_target_panel(app, std::nullopt, "dom");
  else {
    target = first_layout_panel(app, "chart") ? resolve_target_panel(app, std::nullopt, "chart") : std::nullopt;
    if (!target)
      target = first_layout_panel(app, "dom") ? resolve_target_panel(app, std::nullopt, "dom") : std::nullopt;
  }
  // With neither a chart nor a DOM there is no panel to open the card for, so the settings window
  // opens with a search instead. A section requested earlier is dropped, leaving the search text
  // to choose what is shown.
  if (!target) {
    s.settings_open = true;
    s.settings_section_request.reset();
    s.settings_search_text = "iceberg";
    return;
  }
  float x = 300, y = 140;
  // A panel that has been drawn gives the card its place, 60 units in from its left and top edges:
  // a corner at (200, 100) puts the card at (260, 160). Before its first frame the rectangle says
  // nothing yet, so the fixed point is kept.
  if (auto it = app.panels.find(*target); it != app.panels.end() && it->second.shown_frame != 0) {
    x = it->second.rect[0] + 60;
    y = it->second.rect[1] + 60;
  }
  s.windows.settings_card = CommandWindows::Card{14, *target, x, y};
}

// "venue.set.<venue>": the panel shows the same symbol on another venue.
void set_venue(App& app, std::string_view venue, std::optional<uint64_t> target) {
  std::optional<uint64_t> panel;
  // A target that is no longer in the layout does not end the command; the focused panel is taken
  // in its place if the layout still holds it.
  if (target && shell::layout_find_panel(app.layout, *target)) panel = target;
  if (!panel && app.focused_panel && shell::layout_find_panel(app.layout, *app.focused_panel))
    panel = app.focused_panel;
  if (!panel) return;
  const auto index = shell::layout_panel_instrument(app.layout, *panel);
  // Instrument numbers start at 1 and 0 means none, so number 1 is element 0 of the list. A number
  // past the end is turned away before the list is read.
  if (!index || *index == 0 || *index > app.layout.instruments.size()) return;
  const shell::InstrumentRef now = app.layout.instruments[*index - 1];
  if (core::venue_name(now.venue) == venue) return;
  // Each venue writes the asset its own way (BTCUSDT, BTC-PERP, BTC-USD): the old text
  // on the new venue names nothing there.
  const std::string symbol = instrument_for_venue_symbol(venue, now.symbol.view());
  const auto code = core::venue_from_name(venue);
  const auto text = core::symbol_from_text(symbol);
  // An unknown venue, an asset with no symbol there and a text that cannot be made into a symbol
  // all end in the same toast, with the panel left as it was.
  if (!code || symbol.empty() || !text) {
    toast(app, kNoVenueSymbolToast);
    return;
  }
  resolve_panel_instrument(app, panel, {*text, *code});
}

// An empty section also clears a request left from before, so a plain opening does not jump to an
// old section.
void open_settings(App& app, bool advanced, std::optional<std::string> section) {
  CommandState& s = command_state(app);
  s.settings_open = true;
  s.settings_advanced = advanced;
  s.settings_section_request = std::move(section);
}

void open_palette(App& app, std::string query) {
  CommandState& s = command_state(app);
  s.palette_open = true;
  s.palette_focus_request = true;
  s.palette_filter = 255;
  s.palette_query = std::move(query);
  // The selection goes back to the first row, because the old position belonged to the results of
  // an earlier query.
  s.palette_selected = 0;
}

// "Copy template link": the panel's current settings as a template link on the clipboard.
void share_panel_template(App& app, std::optional<uint64_t> target) {
  const std::optional<uint64_t> panel = resolve_target_panel(app, target, {});
  if (!panel) return;
  // The link is built from the layout's copy of the settings, so the running panels are synced
  // into it first. Without this the link could carry an older setup.
  sync_panels_into_layout(app.panels, app.layout);
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, *panel);
  if (!p) return;
  auto link = shell::template_to_link(p->kind, shell::panel_display_title(*p), p->settings);
  if (!link) {
    toast(app, shell::shell_error_text(link.error()));
    return;
  }
  // The clipboard call goes through Dear ImGui and needs a current ImGui context.
  ImGui::SetClipboardText(link->c_str());
  toast(app, "Template link copied. Paste it to share this panel's setup.");
}

}  // namespace

// Opens the palette limited to symbols. It also clears the target panel, so a caller that wants
// the choice to go to a certain panel has to set palette_target_panel after this call, not before.
void open_symbol_search(App& app, std::string_view query) {
  CommandState& s = command_state(app);
  s.palette_target_panel.reset();
  s.palette_open = true;
  s.palette_focus_request = true;
  s.palette_filter = uint8_t(shell::PaletteKind::Symbol);
  s.palette_query = std::string(query);
  s.palette_selected = 0;
}

namespace {

// The application's commands repaint the window after they ran.
CommandHandler repainting(CommandHandler run) {
  // The wrapped handler is moved into the closure, which then owns it. The repaint is requested
  // even when the handler found nothing to do.
  return [run = std::move(run)](App& app, std::string_view id, std::optional<uint64_t> target) {
    run(app, id, target);
    app.toolkit.request_repaint();
  };
}
void add(CommandTable& t, std::string id, CommandHandler run) {
  command_table_add(t, std::move(id), repainting(std::move(run)));
}
void add_prefix(CommandTable& t, std::string prefix, CommandHandler run) {
  command_table_add_prefix(t, std::move(prefix), repainting(std::move(run)));
}

// "accounts.open", "accounts.add_form" and "accounts.add_form:" with a venue id: the accounts
// window, with a fresh add form on that venue for the latter two.
void open_accounts(App& app, std::string_view id, std::optional<uint64_t>) {
  accounts_command(app, id);
}

void link_group(App& app, std::string_view id, std::optional<uint64_t> target) {
  // The digit at position 11 is the group, so "link.group_3" gives '3' - '0' = 3. "link.none" is
  // shorter than that and must be told apart before the index is used. Reading one character is
  // enough because the ids registered for this handler end in 1 to 4.
  if (auto panel = resolve_target_panel(app, target, {}))
    apply_ui_action(app, ui_set_link(*panel, id != "link.none", id == "link.none" ? 0 : uint8_t(id[11] - '0')));
}

}  // namespace

void register_app_commands(CommandTable& t) {
  using Target = std::optional<uint64_t>;
  // The suggestion and connection request windows take these as their plain commands.
  // A suggestion about one tool starts on a fresh form naming that tool.
  command_table_add(t, "help.suggest_tool", [](App& app, std::string_view, Target target) {
    // The window's own command runs first and the form is replaced afterwards; in the other order,
    // that command could change the fresh form.
    run_command_entry(app, "help.suggest", target);
    const shell::DockPanel* panel = target ? shell::layout_find_panel(app.layout, *target) : nullptr;
    SuggestForm& form = app.feature_windows->suggest;
    form = SuggestForm{};
    // The tool name stays empty without a target, or when the target is not in the layout.
    form.tool = panel ? text_replace_controls(shell::panel_kind_title(panel->kind)) : std::string();
  });
  command_table_add_prefix(t, "connections.request:", [](App& app, std::string_view id, Target) {
    connection_request_command(app, id.substr(20));
  });
  for (const char* id : {"accounts.open", "accounts.add_form"}) add(t, id, open_accounts);
  add_prefix(t, "accounts.add_form:", open_accounts);
  add(t, "feeds.panel", [](App& app, std::string_view, Target) { command_state(app).windows.feeds = true; });
  // The flags depend on the kind of the target: on a tape the first is off, on a DOM the second.
  // Other kinds, and no panel at all, have both on.
  add(t, "feeds.add", [](App& app, std::string_view, Target target) {
    const shell::DockPanel* p = target ? shell::layout_find_panel(app.layout, *target) : nullptr;
    add_feed_to_panel_symbol(app, target, !p || p->kind != "tape", !p || p->kind != "dom", false);
  });
  add(t, "compare.add",
      [](App& app, std::string_view, Target target) { add_feed_to_panel_symbol(app, target, false, false, true); });

  for (const char* id : {"view.zoom_in", "view.zoom_out", "view.zoom_reset"})
    add(t, id, [](App& app, std::string_view id, Target) { text_size(app, id); });
  add(t, "template.share", [](App& app, std::string_view, Target target) { share_panel_template(app, target); });
  add(t, "view.fullscreen", [](App& app, std::string_view, Target) {
    // A fullscreen state that is not known counts as windowed, so the command then asks for
    // fullscreen.
    app.toolkit.request_fullscreen(!app.toolkit.fullscreen().value_or(false));
  });
  add(t, "view.theme_next", [](App& app, std::string_view, Target) { theme_next(app); });
  add_prefix(t, "theme.set.", [](App& app, std::string_view id, Target) {
    // Only the nine looks and Custom are themes: any other name changes nothing, not even the file.
    const std::string_view name = id.substr(10);
    if (name == "custom" || scene::theme_by_name(name)) set_theme(app, name);
  });
  add(t, "view.color_blind", [](App& app, std::string_view, Target) { color_blind(app); });
  for (const char* id : {"settings.open", "settings.advanced"})
    add(t, id,
        [](App& app, std::string_view id, Target) { open_settings(app, id == "settings.advanced", std::nullopt); });
  add_prefix(t, "check.settings:", [](App& app, std::string_view id, Target) {
    open_settings(app, false, std::string(id.substr(15)));
  });
  add(t, "palette.open", [](App& app, std::string_view, Target) { open_palette(app, {}); });
  add_prefix(t, "palette.query:", [](App& app, std::string_view id, Target) {
    open_palette(app, std::string(id.substr(14)));
  });
  add(t, "symbol.change", [](App& app, std::string_view, Target target) {
    open_symbol_search(app, {});
    // Set after open_symbol_search, which clears this field; the other way round the target would
    // be lost.
    command_state(app).palette_target_panel = target;
  });
  // One handler serves both the bare id and the form with text. "symbol.add" has 10 characters and
  // "symbol.add:" has 11, so only a longer id carries text: "symbol.add:btc" gives "btc", and the
  // other two give an empty entry. The length test also keeps substr from starting past the end of
  // the bare id.
  const CommandHandler symbol_add = [](App& app, std::string_view id, Target) {
    command_state(app).symbol_entry_request =
        SymbolEntryRequest{"binance", id.size() > 11 ? std::string(id.substr(11)) : std::string()};
  };
  add(t, "symbol.add", symbol_add);
  add_prefix(t, "symbol.add:", symbol_add);
  add_prefix(t, "symbol.go:", [](App& app, std::string_view id, Target target) {
    const std::string_view rest = id.substr(10);
    // The venue ends at the first colon: "symbol.go:binance:BTCUSDT" splits into "binance" and
    // "BTCUSDT", and later colons stay in the symbol. Without a colon nothing is switched.
    const size_t colon = rest.find(':');
    if (colon != std::string_view::npos)
      (void)switch_panel_symbol(app, target, rest.substr(0, colon), rest.substr(colon + 1));
  });
  add_prefix(t, "venue.set.",
             [](App& app, std::string_view id, Target target) { set_venue(app, id.substr(10), target); });
  add(t, "indicators.open", [](App& app, std::string_view, Target target) {
    // If no panel can take indicators, the window keeps its present panel and search text.
    if (auto p = indicators_target(app, target)) {
      command_state(app).indicators_window_panel = p;
      command_state(app).indicators_window_search.clear();
    }
  });
  add(t, "rail.toggle", [](App& app, std::string_view, Target) {
    set_setting(app, "appearance.rail_collapsed",
                JsonValue::boolean(!shell::settings_get_bool(app.settings, "appearance.rail_collapsed")));
    app.save_settings_json();
  });
  add(t, "events.toggle_lane", [](App& app, std::string_view, Target) {
    toast(app, flip_setting(app, "events.show") ? "Events hidden." : "Events shown on the chart.");
  });
  add(t, "strip.classic_menu", [](App& app, std::string_view, Target) {
    const bool was = flip_setting(app, "appearance.classic_menu");
    app.save_settings_json();
    toast(app, was ? "The small top strip is back."
                   : "The classic menu bar is back. Switch it off in Settings > Appearance.");
  });
  add(t, "iceberg.settings", [](App& app, std::string_view, Target) { iceberg_settings(app); });
  for (const char* id : {"liq.toggle", "liq.settings"})
    add(t, id, [](App& app, std::string_view id, Target) { liquidations(app, id); });
  for (const char* id : {"panel.next_tab", "panel.prev_tab", "panel.focus_next"})
    add(t, id, [](App& app, std::string_view id, Target) { tab_order(app, id); });
  for (const char* id : {"panel.float", "panel.dock", "panel.close"})
    add(t, id, [](App& app, std::string_view id, Target target) { float_dock_or_close(app, id, target); });
  // These ids are entered whole, and the prefix entry after them answers for the remaining
  // numbers. That needs the table to prefer a whole id to a prefix.
  for (const char* id : {"link.none", "link.group_1", "link.group_2", "link.group_3", "link.group_4"})
    add(t, id, link_group);
  // Groups 1 to 4 only: any other number is not a link command.
  add_prefix(t, "link.group_", [](App& app, std::string_view id, Target) { command_not_available(app, id); });
  for (const char* id : {"chart.timeframe_next", "chart.timeframe_prev"})
    add(t, id, [](App& app, std::string_view id, Target target) {
      timeframe_step(app, id == "chart.timeframe_next", target);
    });
  // The transport of a running replay; without one, the toast says so.
  for (const char* id : {"replay.toggle", "replay.faster", "replay.slower", "replay.back", "replay.forward"})
    add(t, id, [](App& app, std::string_view id, Target) {
      if (!replay_transport(app, id)) toast(app, kNoReplayToast);
    });
  // The panel kind is the id without its last five characters, ".open": "options_flow.open" adds a
  // panel of kind "options_flow". A new id in this list must therefore begin with the exact kind
  // name.
  for (const char* id : {"calendar.open", "filings.open", "company_events.open", "crypto_derivs.open",
                         "positioning.open", "onchain.open", "earnings.open", "options_flow.open"})
    add(t, id, [](App& app, std::string_view id, Target) { add_panel_of_kind(app, id.substr(0, id.size() - 5)); });
  // Text that does not name a bar type is ignored, and the chart keeps its bars.
  add_prefix(t, "check.bars:", [](App& app, std::string_view id, Target) {
    if (auto chart = first_layout_panel(app, "chart"))
      if (auto bars = bar_type_from_text(id.substr(11))) set_panel_bar_type(app, *chart, *bars);
  });
  // The rest of the id is read as JSON and must be an object, since it goes to the chart as a
  // settings patch. Broken JSON, or a bare number or list, changes nothing.
  add_prefix(t, "check.chart:", [](App& app, std::string_view id, Target) {
    if (auto chart = first_layout_panel(app, "chart"))
      if (auto patch = core::json_parse(id.substr(12)); patch && patch->is_object())
        apply_ui_action(app, ui_panel_patch(std::move(*patch), *chart));
  });
  // Switches the mode on directly with a patch, whereas "check.one_click:confirm" only raises the
  // confirm flag and records which DOM it is for.
  add(t, "check.one_click:on", [](App& app, std::string_view, Target target) {
    if (auto dom = resolve_target_panel(app, target, "dom")) {
      JsonValue patch = JsonValue::object();
      core::json_object_insert(patch, "one_click", JsonValue::boolean(true));
      apply_ui_action(app, ui_panel_patch(std::move(patch), *dom));
    }
  });
  add(t, "check.one_click:confirm", [](App& app, std::string_view, Target target) {
    if (auto dom = resolve_target_panel(app, target, "dom")) {
      command_state(app).windows.one_click_confirm = true;
      command_state(app).windows.one_click_panel = dom;
    }
  });
  add(t, "check.one_click:select",
      [](App& app, std::string_view, Target target) { check_one_click_select(app, target); });
  add(t, "check.minimize", [](App& app, std::string_view, Target) { app.toolkit.request_minimize(); });
  add(t, "check.feed_down", [](App& app, std::string_view, Target) {
    command_state(app).windows.feed_down = {{"Coinbase", uint8_t(5)}};
  });
  // When no card is found, nothing is pinned and a card that is already open stays.
  add(t, "fund.pin_first", [](App& app, std::string_view, Target) {
    if (auto card = find_first_event_card(app.panels, clock_now_ns())) pin_card(app, std::move(*card), 0, 520, 330);
  });
  add(t, "fund.pin_symbol_card", [](App& app, std::string_view, Target) {
    if (auto card = find_symbol_card(app.panels)) pin_card(app, std::move(*card), 0, 420, 260);
  });
  // The same handler is entered four times, because the bare ids need whole entries and the forms
  // with a step count need prefixes.
  const CommandHandler draw_demo = [](App& app, std::string_view id, Target) { check_draw_demo(app, id); };
  add(t, "check.draw_demo", draw_demo);
  add(t, "check.draw_demo2", draw_demo);
  add_prefix(t, "check.draw_demo:", draw_demo);
  add_prefix(t, "check.draw_demo2:", draw_demo);
  add(t, "check.history", [](App& app, std::string_view, Target) { check_history(app); });
  add(t, "check.scale_menu", [](App& app, std::string_view, Target) {
    // A point on the price scale at the chart's right edge, half-way down.
    if (auto chart = lowest_chart_with_rect(app)) {
      // The rectangle holds left, top, right and bottom. For {100, 50, 800, 450} the point is
      // (770, 250). On a chart narrower than 30 units the max keeps the point at the left edge
      // instead of outside the chart.
      const std::array<float, 4>& r = chart->second;
      open_price_scale_menu(app, chart->first, {std::max(r[0], r[2] - 30), (r[1] + r[3]) / 2});
    }
  });
  add(t, "check.draw_menu", [](App& app, std::string_view, Target) { check_draw_menu(app); });
  add_prefix(t, "check.ticket:", [](App& app, std::string_view id, Target target) {
    const std::string_view what = id.substr(13);
    // Only these four names are passed on, as "ticket.buy_bid" and so on. Anything else after the
    // colon is dropped here and never reaches the DOM.
    if (what == "buy_bid" || what == "sell_ask" || what == "buy_market" || what == "sell_market")
      if (auto dom = resolve_target_panel(app, target, "dom"))
        apply_ui_action(app, ui_panel_command("ticket." + std::string(what), *dom));
  });
}

}  // namespace qx::app
