/*
 * Draws the window's top area, connection banners and status bar, and the header row of a single
 * panel. chrome_frame stacks the areas from the top down, handing the y where one ends to the
 * next, and returns the rectangle left between them and the status bar. What the user picks is
 * gathered in a ChromeOutput; take_output then opens a chosen workspace at once and queues the
 * commands and panel actions in app.ui_actions. Colours, the menu request and scratch memory live
 * in app.chrome, which chrome_panel_header needs but does not create.
 */
#include "app/app_chrome.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/app_dock.hpp"
#include "app/chrome/chrome.hpp"
#include "app/start/clock.hpp"
#include "app/start/starter_layout.hpp"
#include "shell/layout_json.hpp"
#include "shell/settings.hpp"

namespace qx::app {

// What the chrome keeps between frames.
struct AppChrome {
  chrome::MenuOpenRequest menu_request{{}, UINT64_MAX};
  chrome::ChromeColors colors;
  std::string colors_key;  // the theme and custom colours the colours were made for
  chrome::AppearanceMemory appearance;
  std::vector<int64_t> delays;  // scratch for the screen delay, kept to avoid a new list each frame
};

namespace {

std::string joined(const std::vector<std::string>& names) {
  return chrome::join_with_and(names);
}

// The data connection as the chrome reads it.
chrome::ConnectionFacts connection_facts(const App& app) {
  // Fills in stages: no connection leaves the defaults, a connection without an engine gives only
  // its start time and status, and a live engine adds the source kind and names.
  chrome::ConnectionFacts c;
  if (!app.connection) return c;
  c.setup_started_ns = app.connection->created;
  c.error = app.connection->status;
  const ConnectedEngine* live = app.connection->live.get();
  if (!live) return c;
  c.connected = true;
  c.active = true;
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

// The chrome's UI action as the App's.
UiAction app_action_of(const chrome::UiAction& a) {
  // An action without a panel gets panel 0 where the App's action needs an id; a plain command
  // passes the absence on.
  switch (a.kind) {
    case chrome::UiActionKind::RunCommand:
      return ui_run_command(a.command, a.panel);
    case chrome::UiActionKind::PanelCommand:
      return ui_panel_command(a.command, a.panel.value_or(0));
    case chrome::UiActionKind::PanelSettingsPatch:
      return ui_panel_patch(a.patch, a.panel.value_or(0));
    case chrome::UiActionKind::LinkGroupChange:
      return ui_set_link(a.panel.value_or(0), a.linked != 0, a.group);
    case chrome::UiActionKind::OpenLookEditor: {
      UiAction u;
      u.kind = UiActionKind::OpenLookEditor;
      u.panel = a.panel.value_or(0);
      return u;
    }
  }
  return ui_run_command(a.command, a.panel);
}

// The candle length as a header shows it: "30s", "1m", "4h", "1d", else the bar type's words.
std::string short_bar_label(const shell::BarType& b) {
  // A time value of 0 must leave here: it divides evenly by 86,400 and would read "0d" below.
  if (b.kind != shell::BarKind::Time || b.value == 0) return shell::bar_type_label(b);
  const uint64_t s = b.value;
  // The largest unit is tried first and must divide evenly: 14,400 s gives "4h", 5,400 s gives
  // "90m" and 90 s stays "90s". Testing minutes first would turn an hour into "60m".
  if (s % 86'400 == 0) return std::to_string(s / 86'400) + "d";
  if (s % 3'600 == 0) return std::to_string(s / 3'600) + "h";
  if (s % 60 == 0) return std::to_string(s / 60) + "m";
  return std::to_string(s) + "s";
}

void open_workspace(App& app, const std::string& name);

// What a header or the frame chose, queued for the App (a command runs for `panel`).
void take_output(App& app, chrome::ChromeOutput& out, std::optional<uint64_t> panel) {
  // The workspace is applied immediately, while the actions, then the command, then the popover
  // wait in the queue behind it.
  if (out.workspace) open_workspace(app, *out.workspace);
  for (const chrome::UiAction& a : out.actions) app.ui_actions.push_back(app_action_of(a));
  if (out.command) app.ui_actions.push_back(ui_run_command(*out.command, panel));
  if (out.popover) {
    UiAction u;
    u.kind = UiActionKind::OpenPanelSettings;
    u.panel = out.popover->panel;
    app.ui_actions.push_back(std::move(u));
  }
  if (out.repaint_after_ns) {
    if (*out.repaint_after_ns <= 0)
      app.toolkit.request_repaint();
    else
      app.toolkit.request_repaint_after(*out.repaint_after_ns);
  }
}

// A saved layout by name, or the starter workspace for an empty name.
void open_workspace(App& app, const std::string& name) {
  if (name.empty()) {
    std::vector<VenueSymbol> symbols;
    for (const chrome::StarterSymbol& s : chrome::starter_workspace_symbols()) symbols.emplace_back(s.venue, s.symbol);
    app.apply_workspace_layout(build_starter_layout(symbols));
    return;
  }
  const auto path = chrome::saved_layout_path(app.data_folder, name);
  if (!path) {
    push_toast(app.toasts, std::string(chrome::kLayoutNameRefused), clock_now_ns());
    return;
  }
  // The file is read before anything is applied, so an unreadable one ends in a toast and the
  // running layout stays.
  auto l = shell::layout_read_file(*path);
  if (!l) {
    push_toast(app.toasts, "Could not open " + name + ": " + shell::shell_error_text(l.error()), clock_now_ns());
    return;
  }
  app.apply_workspace_layout(std::move(*l));
}

}  // namespace

std::optional<int64_t> nearest_rank_p99(std::vector<int64_t>& samples) {
  if (samples.empty()) return std::nullopt;
  std::sort(samples.begin(), samples.end());
  // For 150 samples this is 14,949 / 100 = 149, so index 148; below 100 samples the rank equals
  // the count and the result is the largest sample.
  const size_t rank = (99 * samples.size() + 99) / 100;  // ceil(0.99 n), at least 1
  return samples[rank - 1];
}

void chrome_request_menu(App& app, std::string_view key) {
  if (!app.chrome) app.chrome = std::make_shared<AppChrome>();
  // Stamped with the same ImGui frame count that the top panel and the headers receive as their
  // pass; the repaint brings a frame without waiting for input.
  app.chrome->menu_request = chrome::menu_open_request_for(key, uint64_t(ImGui::GetFrameCount()));
  app.toolkit.request_repaint();
}

void chrome_apply_appearance(App& app) {
  if (!app.chrome) app.chrome = std::make_shared<AppChrome>();
  (void)chrome::apply_appearance(chrome::appearance_from_settings(app.settings), app.chrome->appearance);
}

std::array<float, 4> chrome_frame(App& app) {
  if (!app.chrome) app.chrome = std::make_shared<AppChrome>();
  AppChrome& c = *app.chrome;
  const std::string theme = shell::settings_theme_name(app.settings);
  const std::string custom = shell::settings_get_string(app.settings, "appearance.colors").value_or("dark");
  // Colours are derived again only when the theme or the custom colours change. The stored key
  // starts empty while a built one holds at least the line break, so the first frame derives them.
  if (c.colors_key != theme + "\n" + custom) {
    c.colors = chrome::chrome_colors(shell::settings_theme(app.settings), custom);
    c.colors_key = theme + "\n" + custom;
  }
  const auto size = app.toolkit.window_size();
  const float width = float(size[0]), height = float(size[1]);
  const int64_t now = clock_now_ns();

  chrome::ChromeOutput out;
  float y = chrome::armed_banner_panel(c.colors, {}, 0);
  const chrome::ConnectionFacts facts = connection_facts(app);
  chrome::TopInputs top;
  top.colors = &c.colors;
  top.bindings = app.key_bindings;
  top.theme_name = theme;
  const auto classic = shell::settings_get_value(app.settings, "appearance.classic_menu");
  top.classic_menu = classic && classic->is_bool() && classic->b;
  top.show_strip = app.top_strip_mode;
  top.layouts = chrome::list_saved_layouts(app.data_folder);
  top.source = chrome::source_status_of_connection(facts);
  top.menu_request = &c.menu_request;
  top.pass = uint64_t(ImGui::GetFrameCount());
  top.width = width;
  top.widget_menu = [&app](std::vector<chrome::UiAction>&) { dock_widget_menu(app); };
  y = chrome::top_panel(top, out, y);
  const chrome::BannerInputs banners{&c.colors, &facts, false, now, width};
  y = chrome::connection_banners(banners, out, y);
  chrome::StatusInputs st;
  st.colors = &c.colors;
  st.source = top.source;
  if (app.refresh_hz > 0) st.refresh_hz = app.refresh_hz;
  // How late frames reached the screen over the last 5 s.
  c.delays.clear();
  // Copied out because nearest_rank_p99 sorts its input in place, and the probe window must keep
  // its own order.
  for (const auto& [at, delay] : app.probes.display_window) c.delays.push_back(delay);
  st.screen_delay_p99_ns = nearest_rank_p99(c.delays);
  st.now_ns = now;
  st.width = width;
  st.height = height;
  const float floor = chrome::status_bar_panel(st, out);

  // What the user chose, in the order the chrome left it.
  take_output(app, out, std::nullopt);
  // In a very low window the areas can overlap: with y at 80 and the status bar at 60 the height
  // is 1, not -20.
  return {0.0f, y, width, std::max(1.0f, floor - y)};
}

}  // namespace qx::app

namespace qx::app {

// Returns the height used, at most the rectangle's, and 0 before the chrome exists or when the
// layout has no such panel.
float chrome_panel_header(App& app, uint64_t panel_id, std::array<float, 4> rect) {
  if (!app.chrome) return 0;
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, panel_id);
  if (!p) return 0;
  AppChrome& c = *app.chrome;
  chrome::ChromeOutput out;
  ImGui::SetCursorScreenPos(ImVec2(rect[0] + 4, rect[1] + 3));
  ImGui::PushClipRect(ImVec2(rect[0], rect[1]), ImVec2(rect[0] + rect[2], rect[1] + rect[3]), true);
  ImGui::PushID(int(panel_id));
  ImGui::BeginGroup();
  // The link dot for the panels that follow a link group's symbol.
  if (p->kind == "chart" || p->kind == "dom" || p->kind == "tape") {
    const chrome::LinkInputs link{&c.colors, panel_id, p->link.has_value(), uint8_t(p->link.value_or(1)), std::nullopt};
    chrome::link_row(link, out);
    ImGui::SameLine();
  }
  chrome::HeaderInputs h;
  h.colors = &c.colors;
  h.panel = panel_id;
  h.kind = p->kind;
  h.symbol = "Symbol";
  // Instrument numbers start at 1, so 1 reads instruments[0]; 0 or a number past the end keeps the
  // placeholder symbol.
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
  if (auto b = shell::layout_panel_bars(app.layout, panel_id)) h.bar_label = short_bar_label(*b);
  h.config = &p->settings;
  h.menu_request = &c.menu_request;
  h.pass = uint64_t(ImGui::GetFrameCount());
  chrome::panel_header(h, out);
  ImGui::EndGroup();
  // EndGroup made the whole row the last item, so its lower edge covers the link dot and the
  // header alike. The 3 repeats the inset at the top: a rectangle at y 100 with the row ending at
  // 123 gives 26.
  const float height = std::max(0.0f, ImGui::GetItemRectMax().y - rect[1] + 3);
  ImGui::PopID();
  ImGui::PopClipRect();
  // This stays last because opening a workspace can replace app.layout, after which p and h.config
  // may no longer point at a live panel.
  take_output(app, out, panel_id);
  return std::min(height, rect[3]);
}

}  // namespace qx::app
