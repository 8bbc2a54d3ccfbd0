// The chart controls' state, the drawings phase, their commands and probes,
// the click popover and the chart's small windows (price-scale and plus menus,
// Interval window).
#include "app/chart/chart_controls.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "app/chart/chart_access.hpp"
#include "app/chart/chart_popups.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/chrome/contrast.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/ui_actions.hpp"
#include "app/frame/frame.hpp"
#include "app/panel_menus/popover.hpp"
#include "app/panel_menus/price_scale_menu.hpp"
#include "app/panels/link_change.hpp"
#include "app/panels/panel_input.hpp"
#include "app/settings/panel_values.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/start/clock.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/trading/trade_numbers.hpp"
#include "core/trim.hpp"
#include "gui/faces.hpp"
#include "sdk/host/draw_state.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_text.hpp"
#include "shell/layout.hpp"
#include "shell/names.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

std::optional<ChartAccess> live_chart(App& app, uint64_t id) {
  auto it = app.panels.find(id);
  if (it == app.panels.end()) return std::nullopt;
  PanelSlot& s = it->second;
  if (s.kind != "chart" || !s.host || !s.host->panel || s.failure) return std::nullopt;
  return chart_access(*s.host->panel);
}

// A named key pressed this frame (not repeated), through the toolkit's key map.
bool key_pressed(ImGuiKey key) {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false);
}

void repaint(App& app, uint64_t id) {
  if (auto it = app.panels.find(id); it != app.panels.end()) it->second.needs_paint = true;
}

void toast(App& app, std::string text) {
  push_toast(app.toasts, std::move(text), clock_now_ns());
}

void check_popover(App& app, std::string_view name) {
  ChartControls& cc = chart_controls(app);
  if (auto preset = probe_chart_preset(name)) {
    auto patch = core::json_parse(*preset);
    for (const shell::DockPanel* p : shell::layout_all_panels(app.layout))
      if (p->kind == "chart") {
        // A probe prepares the chart only: the "liq" preset must not switch the program's
        // liquidations overlay on, as the chart's own settings would.
        if (patch) apply_panel_patch(app, p->id, *patch);
        break;
      }
  }
  cc.popover_probe = {std::string(name), app.frame_counter + 12};
}

void check_placing(App& app, std::string_view name) {
  static constexpr std::string_view kKinds[] = {"tpo",       "dom",       "tape",      "chart",
                                                "fills",     "orders",    "heatmap",   "balances",
                                                "footprint", "watchlist", "positions", "chart_plain"};
  auto it = std::find(std::begin(kKinds), std::end(kKinds), name);
  if (it == std::end(kKinds)) {
    toast(app, "No widget " + std::string(name));
    return;
  }
  PlacingProbe probe;
  probe.kind = *it;
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout))
    if (p->kind == "dom") {
      // Only a rectangle drawn in the last frame counts: a DOM in a tab not shown since
      // keeps the rectangle of the last time it was.
      if (auto s = app.panels.find(p->id);
          s != app.panels.end() && s->second.shown_frame != 0 && s->second.shown_frame == app.frame_counter) {
        const auto& r = s->second.rect;
        probe.point_known = true;
        probe.x = r[2] - 0.08f * (r[2] - r[0]);
        probe.y = (r[1] + r[3]) / 2;
      }
      break;
    }
  chart_controls(app).placing_probe = probe;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Finds a column header of the DOM, tape or watchlist with the smallest id by
// its help title, probing the panel's top 38 points on a 2-point grid (rows
// first), and shows that header's help where it was found.
void check_help(App& app, std::string_view arg) {
  std::string_view kind = "dom", title = arg;
  if (const size_t colon = arg.find(':'); colon != std::string_view::npos) {
    const std::string_view head = arg.substr(0, colon);
    if (head == "tape" || head == "watch") {
      kind = head == "tape" ? "tape" : "watchlist";
      title = arg.substr(colon + 1);
    }
  }
  const std::string want = ascii_lower(core::trim_space_tab(title));
  const PanelSlot* found = nullptr;
  for (const auto& [id, slot] : app.panels)
    if (slot.kind == kind && slot.host && slot.host->panel) {
      found = &slot;  // the map is ordered by id: the first is the smallest
      break;
    }
  if (!found) {
    toast(app, "check.help:" + std::string(arg) + ": no such panel");
    return;
  }
  const float left = found->rect[0], top = found->rect[1], width = found->rect[2] - left;
  const float scale = found->points_to_pixels;
  for (float row = 2; row <= 38; row += 2)
    for (float col = 2; col < width; col += 2) {
      const auto card = help_card_at(kind, found->host->panel->hit_test(col * scale, row * scale));
      if (card && ascii_lower(card->text.title) == want) {
        chart_controls(app).header_help_request = HeaderHelpRequest{left + col, top + row, card->text};
        return;
      }
    }
  toast(app, "check.help:" + std::string(arg) + ": no such header");
}

// The centre of a chart's instrument label, in points from the panel's top left; none
// while the chart shows no label.
std::optional<std::array<float, 2>> chart_label_centre(sdk::Panel& panel, float ppp) {
  const auto* c = sdk::panel_as<sdk::ChartPanel>(panel);
  if (!c || c->state().settings.data.instrument == 0) return std::nullopt;
  const auto& box = c->state().nav.legend_box;
  if (!box || !(box->w > 0 && box->h > 0)) return std::nullopt;
  return std::array<float, 2>{(box->x + box->w / 2) / ppp, (box->y + box->h / 2) / ppp};
}

// Runs the waiting probe once its frame came: on the panel `popover_probe_panel` names,
// the first point of the 3-point grid whose hit qualifies for the target opens what a
// secondary click there would open, after the name's override.
void run_popover_probe(App& app, ChartControls& cc) {
  if (!cc.popover_probe || app.frame_counter < cc.popover_probe->second) return;
  const std::string target = std::move(cc.popover_probe->first);
  cc.popover_probe.reset();
  const std::optional<PopoverProbePanel> probed = popover_probe_panel(app, target);
  if (!probed) return;
  const uint64_t id = probed->id;
  PanelSlot& slot = app.panels.at(id);
  const auto& r = slot.rect;
  const float ppp = std::max(slot.points_to_pixels, 0.1f);
  sdk::Panel& panel = *slot.host->panel;
  std::optional<std::array<float, 2>> at;
  if (target == "asset") {
    at = chart_label_centre(panel, ppp);
  } else if (probed->scan) {
    const ProbePredicate wanted = probe_predicate(target);
    at = probe_scan(r[2] - r[0], r[3] - r[1], ppp, [&](float x, float y) {
      const sdk::PanelHit h = panel.hit_test(x, y);
      return probe_predicate_holds(wanted, h.tag, h.a, h.b);
    });
  }
  if (!at) {
    toast(app, "check.popover:" + target + ": nothing there");
    return;
  }
  // What qualifies may still open nothing there: then nothing opens, without a word.
  const auto t = popover_target_at(app, id, (*at)[0] * ppp, (*at)[1] * ppp);
  if (!t) return;
  PopoverRequest req{popover_kind_by_target_name(target, t->kind),
                     id,
                     r[0] + (*at)[0],
                     r[1] + (*at)[1],
                     uint8_t(target == "chart_right"),
                     t->column.value_or("")};
  req.index = t->kind == 10 ? t->instrument : t->index;
  cc.popover_request = req;
}

}  // namespace

// The panel with the smallest id is the one the probe names, faulted or not: a faulted one
// is not scanned, so the probe finds nothing there rather than quietly probing another.
std::optional<PopoverProbePanel> popover_probe_panel(const App& app, std::string_view target) {
  const std::string_view kind = probe_panel_kind(target);
  for (const auto& [id, slot] : app.panels)  // ordered by id
    if (slot.kind == kind && slot.host && slot.host->panel) return PopoverProbePanel{id, !slot.failure};
  return std::nullopt;
}

namespace {

// Settings read from the app for every popover.
JsonValue app_settings_snapshot(const App& app) {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back(
      "number_detail",
      JsonValue::string(shell::settings_get_string(app.settings, "appearance.number_detail").value_or("short")));
  auto hot = shell::settings_get_value(app.settings, "appearance.size_hot");
  o.obj.emplace_back("size_hot", JsonValue::boolean(hot && hot->is_bool() && hot->b));
  o.obj.emplace_back(
      "size_hot_x", JsonValue::string(shell::settings_get_string(app.settings, "appearance.size_hot_x").value_or("2")));
  return o;
}

// Whether the "@app" members a card shows still hold the application's settings (no new
// object is made for the check: the cached read stays free of allocation).
bool app_snapshot_current(const App& app, const JsonValue& settings) {
  const JsonValue* snap = core::json_object_get(settings, "@app");
  if (!snap) return false;
  auto text_is = [&](const char* member, const char* key, std::string_view fallback) {
    const JsonValue* v = core::json_object_get(*snap, member);
    const auto now = shell::settings_get_string(app.settings, key);
    return v && v->is_string() && v->s == (now ? std::string_view(*now) : fallback);
  };
  const JsonValue* hot = core::json_object_get(*snap, "size_hot");
  const auto hot_now = shell::settings_get_value(app.settings, "appearance.size_hot");
  return text_is("number_detail", "appearance.number_detail", "short") &&
         text_is("size_hot_x", "appearance.size_hot_x", "2") && hot && hot->is_bool() &&
         hot->b == (hot_now && hot_now->is_bool() && hot_now->b);
}

}  // namespace

// What a popover's cards read: the live panel's own settings (the layout's copy for a panel
// that is not live) with the application settings under "@app". Kept per panel until a
// settings patch reaches the panel, the user acts, or the application settings shown change.
const JsonValue& panel_card_settings(App& app, uint64_t id) {
  ChartControls& cc = chart_controls(app);
  const sdk::PanelHost* host = nullptr;
  if (auto it = app.panels.find(id); it != app.panels.end() && it->second.host && it->second.host->panel)
    host = it->second.host.get();
  const shell::DockPanel* dp = host ? nullptr : shell::layout_find_panel(app.layout, id);
  const void* source = host ? static_cast<const void*>(host->panel.get()) : static_cast<const void*>(dp);
  const uint64_t epoch = host ? host->settings_epoch : 0;
  ChartControls::CardSettings& c = cc.card_settings[id];
  if (c.source == source && c.host_epoch == epoch && c.ui_generation == app.ui_generation && c.value.is_object() &&
      app_snapshot_current(app, c.value))
    return c.value;
  JsonValue s;
  if (host)
    s = host->panel->settings_to_json();
  else if (dp)
    s = dp->settings;
  if (!s.is_object()) s = JsonValue::object();
  core::json_object_insert(s, "@app", app_settings_snapshot(app));
  c = {source, epoch, app.ui_generation, std::move(s)};
  return c.value;
}

namespace {

// The price under a click on a chart, when its vertical mapping is known.
std::optional<double> price_under(App& app, uint64_t id, float y_points) {
  const auto chart = live_chart(app, id);
  if (!chart) return std::nullopt;
  const sdk::DrawState& d = *chart->draw;
  if (!d.has_pane) return std::nullopt;
  const PanelSlot& slot = app.panels.at(id);
  const float ppp = std::max(slot.points_to_pixels, 0.1f);
  const double y = double(y_points - slot.rect[1]) * ppp;
  const double price = scene::price_scale_value_at_y(d.view.scale, y);
  return std::isfinite(price) ? std::optional<double>(price) : std::nullopt;
}

void show_popover(App& app, ChartControls& cc, std::vector<UiAction>& actions) {
  OpenPopover& p = *cc.popover;
  if (!app.panels.count(p.panel)) {
    cc.popover.reset();
    return;
  }
  const auto win = app.toolkit.window_size();
  const std::string kind(popover_kind_name(p.kind));
  // Where a popover of this kind was last dragged, on any panel of the process.
  const std::optional<std::array<float, 2>> kind_place = remembered_popover_position(kind);
  const float content_top = cc.content_top;
  const PopoverPlacement place =
      popover_place({0, 0, float(win[0]), float(win[1])}, content_top, {p.x, p.y}, p.offset, kind_place, p.size);
  char id[80];
  // Every opening is a window of its own: nothing it scrolled or measured carries over.
  std::snprintf(id, sizeof id, "##qx-popover%llu_%llu", (unsigned long long)p.panel,
                (unsigned long long)p.opened_frame);
  ImGui::SetNextWindowPos(ImVec2(place.x, place.y));
  ImGui::SetNextWindowSizeConstraints(ImVec2(440, 0), ImVec2(FLT_MAX, place.max_height));
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove);
  // Over the panels, but under a list one of its cards opened (a drop-down lives in a window of its own).
  if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  PopoverTarget target;
  target.kind = p.kind;
  if (!p.column.empty()) target.column = p.column;
  std::vector<std::string_view> symbols;
  for (const auto& i : app.layout.instruments) symbols.push_back(i.symbol.view());
  const shell::DockPanel* dp = shell::layout_find_panel(app.layout, p.panel);
  PopoverFrameIn in;
  in.panel = p.panel;
  in.flag = p.flag;
  in.max_height = place.max_height;
  const PopoverSection section = PopoverSection(p.kind);
  static const JsonValue kNoSettings = JsonValue::object();
  const JsonValue& card_settings = popover_section_has_cards(section) ? panel_card_settings(app, p.panel) : kNoSettings;
  // The title names the column, pane or instrument the popover was opened on.
  target.index = p.index;
  if (section == PopoverSection::Asset) target.instrument = uint32_t(p.index);
  std::string pane_kind;
  if (section == PopoverSection::Pane)
    if (const JsonValue* panes = core::json_object_get(card_settings, "panes"); panes && panes->is_array())
      if (p.index < panes->arr.size() && panes->arr[p.index].is_string()) pane_kind = panes->arr[p.index].s;
  in.title = popover_title(target, symbols, card_settings, pane_kind);
  in.rows = [&](std::vector<UiAction>& out, bool&) {
    if (!popover_section_has_cards(section)) return;
    CardPopoverTarget t;
    t.price = p.price;
    t.section = section;
    t.panel = p.panel;
    t.index = p.index;
    t.show_actions = p.flag != 0;
    if (!p.column.empty()) t.column = p.column;
    PopoverContext ctx;
    ctx.settings = &card_settings;
    if (!pane_kind.empty()) ctx.pane_kind = pane_kind;
    ctx.panel_kind = dp ? std::string_view(dp->kind) : std::string_view{};
    ctx.instrument = panel_instrument(app, p.panel);
    ctx.layout_bars = panel_shown_bars(app, p.panel);
    ctx.band_pct = dom_edge_band(app.settings);
    if (auto i = shell::layout_panel_instrument(app.layout, p.panel);
        i && *i >= 1 && *i <= app.layout.instruments.size())
      ctx.venue = app.layout.instruments[*i - 1].venue;
    for (const shell::InstrumentRef& i : app.layout.instruments) ctx.instrument_symbols.emplace_back(i.symbol.view());
    if (section == PopoverSection::Asset && p.index >= 1 && p.index <= app.layout.instruments.size()) {
      ctx.asset_symbol = app.layout.instruments[p.index - 1].symbol;
      ctx.asset_venue = app.layout.instruments[p.index - 1].venue;
      ctx.asset_settings = stored_asset_settings(app.layout, uint32_t(p.index));
    }
    ctx.pace = panel_bar_pace(app, p.panel);
    const ChartControls& controls = chart_controls(app);
    if (const auto legend = controls.heat_legends.find(p.panel); legend != controls.heat_legends.end())
      ctx.heat_status = legend->second;
    panel_settings_rows(t, ctx, out);
  };
  const PopoverFrameOut frame = popover_frame(in, actions);
  const bool keep_open = frame.open;
  const ImVec2 size = ImGui::GetWindowSize(), pos = ImGui::GetWindowPos();
  // A press on the popover's own rectangle is inside, whatever overlay of a panel is drawn over it.
  const ImVec2 m = ImGui::GetIO().MousePos;
  const bool hovered_window =
      ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup | ImGuiHoveredFlags_ChildWindows |
                             ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) ||
      (m.x >= pos.x && m.y >= pos.y && m.x < pos.x + size.x && m.y < pos.y + size.y);
  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  ImGui::End();
  p.size = {size.x, size.y};
  if (frame.double_clicked) {
    remember_popover_position(kind, std::nullopt);
    p.offset = std::array<float, 2>{0, 0};
  } else if (frame.dragging && (frame.drag_delta[0] != 0 || frame.drag_delta[1] != 0)) {
    const PopoverPlacement moved = popover_place({0, 0, float(win[0]), float(win[1])}, content_top, {p.x, p.y},
                                                 std::array<float, 2>{place.x + frame.drag_delta[0] - place.anchor_x,
                                                                      place.y + frame.drag_delta[1] - place.anchor_y},
                                                 std::nullopt, p.size);
    remember_popover_position(kind, std::array<float, 2>{moved.x, moved.y});
    p.offset = std::array<float, 2>{moved.x - place.anchor_x, moved.y - place.anchor_y};
  } else {
    p.offset = std::array<float, 2>{place.x - place.anchor_x, place.y - place.anchor_y};
  }
  bool pressed_outside = false;
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) pressed_outside = pressed_outside || ImGui::IsMouseClicked(b);
  pressed_outside = pressed_outside && !hovered_window;
  if (popover_closes(keep_open, key_pressed(ImGuiKey_Escape), p.opened_frame < app.frame_counter, pressed_outside,
                     popup_open)) {
    cc.popover.reset();
  }
}

bool escape_pressed() {
  return key_pressed(ImGuiKey_Escape);
}

// The close rule of both anchored menus, from this frame's input.
bool menu_closes(const AnchoredMenu& m, bool over_menu) {
  const ImGuiIO& io = ImGui::GetIO();
  bool pressed = false;
  std::array<float, 2> at{};
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
    if (ImGui::IsMouseClicked(b)) {
      pressed = true;
      at = {io.MouseClickedPos[b].x, io.MouseClickedPos[b].y};
    }
  return anchored_menu_closes(escape_pressed(), pressed, over_menu, at, m.anchor);
}

void draw_price_scale_menu(App& app, ChartControls& cc) {
  AnchoredMenu m = *cc.price_scale_menu;
  std::string mode = "normal";
  bool inverted = false;
  if (live_chart(app, m.panel)) {
    const JsonValue s = app.panels.at(m.panel).host->panel->settings_to_json();
    if (const JsonValue* ps = s.is_object() ? core::json_object_get(s, "price_scale") : nullptr;
        ps && ps->is_object()) {
      if (const JsonValue* v = core::json_object_get(*ps, "mode"); v && v->is_string()) mode = v->s;
      if (const JsonValue* v = core::json_object_get(*ps, "inverted"); v && v->is_bool()) inverted = v->b;
    }
  }
  std::optional<std::string> command;
  ImGui::SetNextWindowPos(ImVec2(m.anchor[0], m.anchor[1]));
  ImGui::Begin("##qx-price-scale-menu", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  price_scale_menu(mode, inverted, app.key_bindings, command);
  const bool over = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
  ImGui::End();
  if (command) {
    cc.price_scale_menu.reset();
    run_command(app, *command, m.panel);
  } else if (menu_closes(m, over)) {
    cc.price_scale_menu.reset();
  }
}

void plus_menu(App& app, ChartControls& cc) {
  const AnchoredMenu m = *cc.plus_menu;
  const auto chart = live_chart(app, m.panel);
  if (!chart || !chart->plus_pending) {
    cc.plus_menu.reset();
    return;
  }
  // The price as the chart's axis writes it: ticks times the tick's price units, in the
  // instrument's decimals; NaN gives 0, values past 64 bits saturate.
  // 2^63 is the first whole number past the 64-bit range; -2^63 itself is in it.
  constexpr double kTwo63 = 9'223'372'036'854'775'808.0;
  const double raw = std::round(chart->plus_price);
  const int64_t units = std::isnan(raw) ? 0 : raw >= kTwo63 ? INT64_MAX : raw < -kTwo63 ? INT64_MIN : int64_t(raw);
  scene::TextBuf text;
  sdk::textbuf_push_fixed(text, chart->tick_units, uint8_t(std::clamp(chart->price_decimals, 0, 19)), units);
  const std::string price(scene::textbuf_as_str(text));
  // The chart's own account decides: a live session asks its first order whatever the setting says.
  const bool asks_first = order_asks_first(app, m.panel, OrderActionKind::Place);
  ImGui::SetNextWindowPos(ImVec2(m.anchor[0], m.anchor[1]));
  ImGui::Begin("##chart_plus_menu", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  const PlusMenuChoice choice = show_chart_plus_menu(price, asks_first);
  const bool alert = choice.alert;
  const std::optional<std::string> command = choice.command ? std::optional<std::string>(choice.command) : std::nullopt;
  const bool over = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
  ImGui::End();
  if (alert) {
    cc.plus_menu.reset();
    UiAction a;
    a.kind = UiActionKind::NewAlertAt;
    a.panel = m.panel;
    a.price = double(units);
    apply_ui_action(app, std::move(a));
  } else if (command) {
    cc.plus_menu.reset();
    sdk::PanelEvent e;
    e.kind = sdk::PanelEventKind::Command;
    e.text = *command;
    if (auto reply = send_panel_message(app, m.panel, e)) change_panel_setting(app, m.panel, std::move(*reply));
    ++cc.settings_revision;
  } else if (menu_closes(m, over)) {
    cc.plus_menu.reset();
  }
}

void interval_window(App& app, ChartControls& cc) {
  IntervalWindow entry = std::move(*cc.interval);
  cc.interval.reset();
  IntervalEditor& e = entry.editor;
  // A window titled "Interval" with its close box, 400 points wide when it opens; the
  // editor keeps its own width inside it. Its height follows its lines in every frame, so
  // a refusal added under the field is shown, not hidden below a scroll bar.
  const ImGuiWindow* shown = ImGui::FindWindowByName("Interval");
  ImGui::SetNextWindowSize(ImVec2(shown && shown->WasActive ? shown->Size.x : kIntervalWindowWidth, 0));
  const auto win = app.toolkit.window_size();
  ImGui::SetNextWindowPos(ImVec2(float(win[0]) / 2, float(win[1]) / 3), ImGuiCond_Appearing, ImVec2(0.5f, 0));
  if (ImGui::Begin("Interval", &e.open, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse)) {
    gui::strong_label("Interval");
    // The help wraps inside the editor's width rather than running past its edge.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kIntervalEditorWidth);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", kIntervalHelp);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    if (e.focus) {
      ImGui::SetKeyboardFocusHere();
      e.focus = false;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", e.text.c_str());
    ImGui::SetNextItemWidth(std::min(kIntervalEditorWidth, ImGui::GetContentRegionAvail().x));
    if (ImGui::InputTextWithHint("##interval", kIntervalHint, buf, sizeof buf)) e.text = buf;
    const IntervalFeedback f = interval_feedback(e.text);
    // The theme's warning and alert colours, darkened on a light theme until they read on
    // this window's own background.
    const ThemePalette pal = current_theme_palette();
    const uint32_t background = ImGui::GetColorU32(ImGuiCol_WindowBg) | IM_COL32_A_MASK;
    const auto readable = [&](uint32_t c) { return ImColor(darken_for_contrast(c, background, background)); };
    if (f.label) ImGui::TextDisabled("%s", f.label->c_str());
    if (f.warning) ImGui::TextColored(readable(pal.status_pending), "%s", f.warning->c_str());
    if (e.error) ImGui::TextColored(readable(pal.status_bad), "%s", e.error->c_str());
    interval_editor_keys(e, key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter), escape_pressed());
  }
  ImGui::End();
  if (e.chosen) {
    apply_ui_action(app, ui_set_bar_type(*e.chosen, entry.panel));
    ++cc.settings_revision;
    toast(app, "Interval: " + interval_label(*e.chosen));
    e.chosen.reset();
  }
  if (e.open) cc.interval = std::move(entry);
}

}  // namespace

ChartControls& chart_controls(App& app) {
  if (!app.chart_controls) {
    app.chart_controls = std::make_unique<ChartControls>();
    if (!app.data_folder.empty()) app.chart_controls->drawings.folder = app.data_folder + "/drawings";
  }
  return *app.chart_controls;
}

void chart_drawings_phase(App& app) {
  ChartControls& cc = chart_controls(app);
  std::vector<DrawingsChart> charts;
  std::vector<uint64_t> live;
  for (auto& [id, slot] : app.panels) {
    live.push_back(id);
    const auto chart = live_chart(app, id);
    if (!chart) continue;
    DrawingsChart c;
    c.panel = id;
    c.draw = chart->draw;
    // A text drawing that became selected opens its editor: the drawing menu.
    if (auto text = std::exchange(chart->draw->edit_text_request, std::nullopt)) cc.drawing_menu_for = {{id, *text}};
    if (auto index = shell::layout_panel_instrument(app.layout, id);
        index && *index >= 1 && *index <= app.layout.instruments.size()) {
      const shell::InstrumentRef& r = app.layout.instruments[*index - 1];
      c.key = shell::join_b64url_pair(drawings_venue_name(uint8_t(r.venue)), r.symbol.view());
    }
    charts.push_back(std::move(c));
  }
  for (std::string& m : sync_drawings(cc.drawings, charts, live)) toast(app, std::move(m));
  std::erase_if(cc.toolbars, [&](const auto& e) { return !app.panels.count(e.first); });
  for (const DrawingsChart& c : charts)
    if (c.needs_paint) {
      repaint(app, c.panel);
      cc.card_settings.erase(c.panel);  // its drawings changed under the cards
    }
  std::erase_if(cc.card_settings, [&](const auto& e) {
    return !app.panels.count(e.first) && !shell::layout_find_panel(app.layout, e.first);
  });
}

void chart_popover_host(App& app) {
  ChartControls& cc = chart_controls(app);
  run_popover_probe(app, cc);
  cc.app_snapshot = app_settings_snapshot(app);
  // An order question waiting for its answer stands alone: nothing a click asked for
  // opens over it, and what was open gives way.
  if (app.trade && app.trade->pending) {
    cc.popover_request.reset();
    cc.popover.reset();
  }
  if (cc.popover_request) {
    const PopoverRequest r = *cc.popover_request;
    cc.popover_request.reset();
    if (app.trade) drop_results_of_this_click(app.trade->history, clock_now_ns());
    if (r.kind == kPopoverDrawing) {
      // A drawing opens its own menu, never a popover.
      cc.popover.reset();
      auto it = app.panels.find(r.panel);
      const float ppp = it != app.panels.end() ? std::max(it->second.points_to_pixels, 0.1f) : 0.0f;
      const float left = it != app.panels.end() ? it->second.rect[0] : 0,
                  top = it != app.panels.end() ? it->second.rect[1] : 0;
      cc.drawing_menu_at = DrawingMenuRequest{r.panel, (r.x - left) * ppp, (r.y - top) * ppp, r.x, r.y};
    } else {
      OpenPopover p;
      p.kind = r.kind;
      p.panel = r.panel;
      p.x = r.x;
      p.y = r.y;
      p.flag = r.flag;
      p.column = r.column;
      p.index = r.index;
      p.opened_frame = app.frame_counter;
      p.price = price_under(app, r.panel, r.y);
      cc.popover = p;
    }
  }
  std::vector<UiAction> actions;
  if (cc.popover) show_popover(app, cc, actions);
  for (UiAction& a : actions) apply_ui_action(app, std::move(a));
}

void command_popups_pass(App& app) {
  ChartControls& cc = chart_controls(app);
  // Salts of their own (-1, -2), so neither shares a box with a panel's card.
  if (const auto& h = cc.header_help_request)
    chrome_panel_column_help(app, uint64_t(-1), h->help, std::make_pair(h->x, h->y));
  if (const auto& p = app.hover_probe; p && !p->text.empty())
    chrome_panel_hover_text(app, uint64_t(-2), p->text, std::make_pair(p->x, p->y));
}

void chart_windows_pass(App& app) {
  ChartControls& cc = chart_controls(app);
  drawing_menu_pass(app, cc);
  if (cc.price_scale_menu) draw_price_scale_menu(app, cc);
  if (cc.plus_menu) plus_menu(app, cc);
  if (cc.interval) interval_window(app, cc);
}

void open_interval_window(App& app, uint64_t panel, std::string text) {
  IntervalWindow e;
  e.editor.text = std::move(text);
  e.panel = panel;
  chart_controls(app).interval = std::move(e);
  app.toolkit.request_repaint();
}

void open_price_scale_menu(App& app, uint64_t panel, std::array<float, 2> at) {
  chart_controls(app).price_scale_menu = AnchoredMenu{panel, at, app.frame_counter};
}

void open_plus_menu(App& app, uint64_t panel, std::array<float, 2> at) {
  chart_controls(app).plus_menu = AnchoredMenu{panel, at, app.frame_counter};
}

namespace {

// The sizes of a chart's iceberg marks: the label above the level line (hit up to
// 1.3 times it above) and the line's underline (hit up to 4 times it below).
constexpr double kIcebergMarkLabel = 12, kIcebergMarkLine = 1.25;

}  // namespace

std::optional<PopoverTarget> popover_target_at(App& app, uint64_t id, float px, float py) {
  auto it = app.panels.find(id);
  if (it == app.panels.end()) return std::nullopt;
  PanelSlot& slot = it->second;
  PopoverPoint p;
  p.panel_kind = slot.kind;
  p.live = slot.host && slot.host->panel && !slot.failure;
  if (!p.live) return std::nullopt;
  sdk::Panel& panel = *slot.host->panel;
  p.x = px, p.y = py;
  const sdk::PanelHit h = panel.hit_test(px, py);
  p.tag = h.tag, p.a = h.a, p.b = h.b;
  std::string type;
  if (const shell::DockPanel* dp = shell::layout_find_panel(app.layout, id); dp && dp->settings.is_object())
    if (const JsonValue* t = core::json_object_get(dp->settings, "chart_type"); t && t->is_string()) type = t->s;
  p.chart_type = type;
  ChartMarkerView markers;
  std::vector<int64_t> lists[2];
  if (slot.kind == "chart") {
    // The instrument label is the chart's own instrument, the layout's entry of the panel.
    if (panel.instrument_at(px, py))
      if (const auto index = shell::layout_panel_instrument(app.layout, id)) p.asset = *index;
    if (const auto a = chart_access(panel); a && a->draw)
      if (const auto hit = sdk::drawstate_hover_hit(*a->draw, px, py); hit && hit->part != 2) p.drawing = hit->id;
    if (const auto* c = sdk::panel_as<sdk::ChartPanel>(panel)) {
      p.liq = sdk::chart_liq_map_hit(*c, px, py);
      const sdk::ChartPanelState& st = c->state();
      markers.view_mode = uint8_t(st.mode);
      markers.markers_on = st.settings.show_iceberg ? 1 : 0;
      markers.mapping = st.candle.scale_valid && st.candle.layout ? 0 : 0xFFFF;
      const scene::PriceScale& s = st.candle.scale;
      markers.map = {s.top, s.top_value, s.density, s.inverted != 0, s.log != 0};
      if (st.candle.layout) {
        const scene::CandleLayout& l = *st.candle.layout;
        markers.plot = {l.pane_x, l.header_h, l.pane_x + l.pane_w, l.header_h + l.main_h};
      }
      for (const sdk::IcebergMark& m : st.iceberg_marks) lists[m.side == 0 ? 0 : 1].push_back(m.price);
      markers.markers[0] = lists[0], markers.markers[1] = lists[1];
      markers.a = kIcebergMarkLabel, markers.b = kIcebergMarkLine;
      p.markers = &markers;
    }
  }
  return popover_kind_at(p);
}

bool panel_body_click(App& app, uint64_t id, std::array<float, 2> at, bool secondary, bool settings_window) {
  auto it = app.panels.find(id);
  if (it == app.panels.end()) return false;
  const PanelSlot& slot = it->second;
  const float ppp = std::max(slot.points_to_pixels, 0.1f);
  const auto target = popover_target_at(app, id, (at[0] - slot.rect[0]) * ppp, (at[1] - slot.rect[1]) * ppp);
  if (!target) return false;
  if (settings_window) {
    app.ui_actions.push_back(ui_action_for(UiActionKind::OpenPanelSettings, id));
    return true;
  }
  PopoverRequest r{target->kind, id, at[0], at[1], uint8_t(secondary ? 1 : 0), target->column.value_or("")};
  r.index = target->kind == 10 ? target->instrument : target->index;
  request_chart_popover(app, r);
  return true;
}

void request_chart_popover(App& app, PopoverRequest request) {
  chart_controls(app).popover_request = request;
}

void register_chart_commands(CommandTable& t) {
  using Target = std::optional<uint64_t>;
  command_table_add(t, "chart.plus_menu", [](App& app, std::string_view, Target target) {
    // The target chart, else the focused one; with no pointer known the menu stands at (400, 300).
    if (auto chart = resolve_target_panel(app, target, "chart"); chart && live_chart(app, *chart)) {
      const ImVec2 m = ImGui::GetIO().MousePos;
      const bool known = ImGui::IsMousePosValid(&m);
      open_plus_menu(app, *chart, {known ? m.x : 400.0f, known ? m.y : 300.0f});
    }
  });
  command_table_add_prefix(
      t, "check.popover:", [](App& app, std::string_view id, Target) { check_popover(app, id.substr(14)); });
  command_table_add_prefix(
      t, "check.placing:", [](App& app, std::string_view id, Target) { check_placing(app, id.substr(14)); });
  command_table_add_prefix(
      t, "check.help:", [](App& app, std::string_view id, Target) { check_help(app, id.substr(11)); });
}

}  // namespace qx::app
