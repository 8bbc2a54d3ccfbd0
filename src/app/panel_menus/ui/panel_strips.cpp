// The strips of chart, DOM and tape panels in the window: the tab body draws a panel's
// strip under its header while the panel's layout entry asks for it ("show_strip"), and
// always under the classic menu bar, where the strip takes the header's place; its rows
// wrap at the body's width, and under a DOM's strip comes the position row.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/accounts/feed_change.hpp"
#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/menu_hover_texts.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/shortcut_hints.hpp"
#include "app/panel_menus/bar_rows.hpp"
#include "app/panel_menus/chart_strip.hpp"
#include "app/panel_menus/chart_type.hpp"
#include "app/panel_menus/combine_venues.hpp"
#include "app/panel_menus/compare.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/dom_strip.hpp"
#include "app/panel_menus/events_menu.hpp"
#include "app/panel_menus/exchange_menu.hpp"
#include "app/panel_menus/panel_menus.hpp"
#include "app/panel_menus/status_rows.hpp"
#include "app/panel_menus/strip_controls.hpp"
#include "app/panel_menus/style_rows.hpp"
#include "app/panels/link_change.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/trading/accounts_view.hpp"
#include "app/trading/ticket_window.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

// Gives null for anything that is no object as well as for a missing key, so the readers below
// need a single check for both.
const core::JsonValue* member(const core::JsonValue& o, std::string_view key) {
  return o.is_object() ? core::json_object_get(o, key) : nullptr;
}
// A value of another type counts as missing: a stored 1 is not true but gives the fallback.
bool bool_member(const core::JsonValue& o, std::string_view key, bool fallback = false) {
  const core::JsonValue* v = member(o, key);
  return v && v->is_bool() ? v->b : fallback;
}
// The view points into `o` or at the fallback, so both must outlive it.
std::string_view text_member(const core::JsonValue& o, std::string_view key, std::string_view fallback) {
  const core::JsonValue* v = member(o, key);
  return v && v->is_string() ? std::string_view(v->s) : fallback;
}
// Entries that are no texts are skipped, not converted: ["a", 3, "b"] gives a and b. A missing or
// wrong member gives an empty list.
std::vector<std::string> texts_member(const core::JsonValue& o, std::string_view key) {
  std::vector<std::string> out;
  if (const core::JsonValue* v = member(o, key); v && v->is_array())
    for (const core::JsonValue& e : v->arr)
      if (e.is_string()) out.push_back(e.s);
  return out;
}
int64_t int_member(const core::JsonValue& o, std::string_view key, int64_t fallback) {
  const core::JsonValue* v = member(o, key);
  return v && v->is_int() ? v->i : fallback;
}

struct Row {
  float right = 0;
  // Draws `draw` as one item of the row, on a new line when it would pass the row's right
  // edge; its width is measured when drawn and kept in the toolkit's memory for the next frame.
  void item(const char* id, const std::function<void()>& draw) const {
    ImGuiStorage* store = ImGui::GetStateStorage();
    // The id is hashed with ImGui's current id stack. The strip pushes the panel's id first, so
    // "route" in two panels keeps two widths.
    const ImGuiID key = ImGui::GetID(id);
    // Must run before the group begins, as it decides the line the group starts on. The width is
    // that of the last frame: a new item counts as 0 wide once and may stick out, then wraps by
    // its real width from the next frame on.
    wrap_for(store->GetFloat(key, 0));
    // The group turns everything drawn into one item, so the size read after EndGroup covers all
    // its controls.
    ImGui::BeginGroup();
    draw();
    ImGui::EndGroup();
    store->SetFloat(key, ImGui::GetItemRectSize().x);
  }
};

std::vector<ExchangeChoice> exchange_choices() {
  std::vector<ExchangeChoice> out;
  for (const auto& [venue, label] : feed_venue_choices()) out.push_back({venue, label});
  return out;
}

// An unknown instrument gives no value instead of 0, because 0 is an exponent an instrument can
// have.
std::optional<uint8_t> instrument_qty_exp(App& app, uint64_t panel) {
  if (const std::optional<core::Instrument> i = panel_instrument(app, panel)) return i->qty_exp;
  return std::nullopt;
}

// The chart's strip: its hooks are the App's submenus and cards for this panel.
void chart_strip(App& app, uint64_t id, const core::JsonValue& s, float right, std::vector<UiAction>& q) {
  const std::string_view kind = text_member(s, "chart_type", "candle");
  const std::string_view style = text_member(s, "chart_style", "candles");
  const shell::BarType bars = panel_shown_bars(app, id).value_or(shell::BarType{});
  const std::optional<uint8_t> qty_exp = instrument_qty_exp(app, id);
  // This number only feeds the text on the bar chooser; the rows that queue amounts get
  // known_units, which stays empty until the instrument is there.
  const uint64_t units = units_per_whole(qty_exp);
  // Amounts wait for the instrument: none is stored in made-up units.
  const std::optional<uint64_t> known_units = qty_exp ? std::optional<uint64_t>(units) : std::nullopt;
  const Row row{right};
  // Wraps a hook's drawing as one item of the row. The result refers to `row`, so it must not
  // outlive this function; `draw` is moved in and owned by it.
  const auto wrapped = [&](const char* name, std::function<void()> draw) {
    return [&row, name, draw = std::move(draw)] {
      row.item(name, draw);
      // Keeps the cursor on the line without a gap, so the next item starts right behind this one
      // unless its own wrap check moves it down.
      ImGui::SameLine(0, 0);
    };
  };
  // The hooks refer to locals of this function, such as `venues`, `panes` and `q`. They may run
  // only inside the chart_panel_menu call near the end and must not be stored.
  ChartStripHooks h;
  h.route = wrapped("route", [&] {
    order_route_chooser(app, id, std::nullopt);
    ImGui::SameLine();
    // Drawn inside the item, so the line moves to the next row together with the route chooser.
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  });
  const std::vector<ExchangeChoice> venues = exchange_choices();
  h.exchange = wrapped("exchange", [&] { exchange_submenu(id, app.layout, venues, false, q); });
  h.chart_type = wrapped("chart_type", [&] {
    // ImGui does not show what follows "##", but it counts towards the control's id.
    const std::string label = std::string(chart_type_label(kind, style)) + "##charttype";
    submenu_entry(label, kChartTypeHover, false, [&] { return chart_type_list(id, kind, style, bars, q); });
  });
  h.appearance = wrapped("appearance", [&] { chart_look_button(id, q); });
  h.events = wrapped("events", [&] { events_submenu(id, &s, false, q); });
  h.compare = wrapped("compare", [&] { compare_submenu(id, s, false, q); });
  h.icebergs = wrapped("icebergs", [&] {
    // ImGui applies these limits to the next window that begins, so they come before the entry
    // that opens the menu.
    ImGui::SetNextWindowSizeConstraints(ImVec2(440, 0), ImVec2(FLT_MAX, 640));  // scrolls past 640
    submenu_entry(
        "Icebergs", kIcebergsHover, false,
        [&] {
          icebergs_menu_contents(id, "chart", panel_card_settings(app, id), panel_instrument(app, id), q);
          return false;
        },
        true);
  });
  h.bar_rows = wrapped("bar_rows", [&] {
    const std::string shown = bar_chooser_text(bars, units, bar_type_menu_label(bars));
    ImGui::SetNextItemWidth(96);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 620));
    // Kept in a variable because the log entry and the hover text are wanted with the list closed
    // as well, while EndCombo may be called only when BeginCombo returned true.
    const bool open = ImGui::BeginCombo("##tf", shown.c_str(), ImGuiComboFlags_HeightLargest);
    log_control("tf");
    hover_text(bar_length_hover(app.key_bindings));
    if (open) {
      chrome_bar_length_list(app, id, known_units, q);
      ImGui::EndCombo();
    }
    // The index counts from 1: 1 means instruments[0]. 0 or a number past the list gives no
    // warning instead of a read outside it.
    const auto index = shell::layout_panel_instrument(app.layout, id);
    if (index && *index >= 1 && *index <= app.layout.instruments.size())
      if (const auto warn = sub_second_warning(core::venue_name(app.layout.instruments[*index - 1].venue), bars)) {
        ImGui::SameLine();
        // Drawn only when sub_second_warning has something to say about this venue and these bars;
        // its text is passed with a length, since it is not read as a null-terminated string.
        ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_PlotHistogram), "\xE2\x9A\xA0");
        if (ImGui::IsItemHovered())
          ImGui::SetTooltip(
              "Finer than this exchange's own clock (trades are timestamped to the %.*s): some bars may share one "
              "exchange timestamp.",
              int(warn->size()), warn->data());
      }
    ImGui::SameLine();
    bar_size_row(id, bars, known_units, false, q);
  });
  h.footprint_bars = wrapped("footprint_bars", [&] {
    std::vector<BarChoice> table;
    for (const LadderStep& st : bar_type_ladder()) table.push_back({st.bars, st.label});
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Bars:");
    ImGui::SameLine();
    // Volume and delta bars are named by their kind alone; the other kinds show their menu label.
    const std::string shown = (bars.kind == shell::BarKind::Volume  ? std::string("Volume bars")
                               : bars.kind == shell::BarKind::Delta ? std::string("Delta bars")
                                                                    : bar_type_menu_label(bars));
    ImGui::SetNextItemWidth(130);
    const bool open = ImGui::BeginCombo("##fp_bars", shown.c_str());
    log_control("fp_bars");
    hover_text("Footprint bars: time, trades, range or volume");
    if (open) {
      footprint_bar_choices(id, bars, known_units, table, q);
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    bar_size_row(id, bars, known_units, true, q);
  });
  const core::JsonValue* style_obj = member(s, "style");
  // A named object, so that `so` can refer to it when the style is missing or no object; every
  // reader then simply takes its fallback.
  const core::JsonValue empty = core::JsonValue::object();
  const core::JsonValue& so = style_obj && style_obj->is_object() ? *style_obj : empty;
  // Read once ahead of the hooks, which refer to these lists while the strip is drawn.
  const std::vector<std::string> panes = texts_member(s, "panes"), profiles = texts_member(s, "profiles"),
                                 columns = texts_member(s, "profile_columns");
  h.style_rows = wrapped("style_rows", [&] {
    StyleRowInputs in;
    in.style = style;
    in.source = text_member(so, "source", "close");
    in.baseline_pct = int_member(so, "baseline_pct", 50);
    in.line_break = int_member(so, "line_break", 3);
    in.color_by_delta = bool_member(so, "color_by_delta");
    in.stats = bool_member(so, "stats");
    in.panes = panes;
    candle_style_rows(id, in, q);
  });
  // The pick belongs to one panel at a time, so only the chart whose id is the range start target
  // shows it as running.
  h.profile_rows =
      wrapped("profile_rows", [&] { profile_rows(id, profiles, columns, app.range_start_target == id, q); });
  h.dom_card = wrapped("dom_card", [&] {
    submenu_entry("DOM on chart", "The order book drawn at the chart's right edge", false, [&] {
      dom_on_chart_menu(id, panel_card_settings(app, id), q);
      return false;
    });
  });
  // Takes an argument and so cannot go through `wrapped`; it makes its row item itself and leaves
  // out the SameLine after it.
  h.colors_card = [&](bool in_candle) {
    row.item("colors", [&] { colors_contrast_menu(id, panel_card_settings(app, id), in_candle, {}, q); });
  };
  ChartStripInputs in;
  in.panel = id;
  in.kind = kind;
  in.settings = &s;
  // May be present without being an object; the readers then return their fallbacks, "letters" and
  // false.
  const core::JsonValue* tpo = member(s, "tpo");
  in.tpo_display = tpo ? text_member(*tpo, "display", "letters") : std::string_view("letters");
  in.tpo_merge = tpo && bool_member(*tpo, "merge_sessions");
  in.show_prints = bool_member(s, "show_prints");
  in.show_iceberg = bool_member(s, "show_iceberg");
  in.show_heat = bool_member(s, "show_heat");
  // The strip only notes which popover is wanted and where. The request goes to the App after the
  // whole strip has been drawn.
  std::optional<PopoverAsk> ask;
  chart_panel_menu(in, h, q, ask);
  if (ask) request_chart_popover(app, PopoverRequest{.kind = ask->kind, .panel = ask->panel, .x = ask->x, .y = ask->y});
}

void dom_strip(App& app, uint64_t id, const core::JsonValue& s, float right, std::vector<UiAction>& q) {
  const Row row{right};
  // As in the chart's strip, the results refer to `row` and to this function's locals, so they may
  // be used only until dom_panel_menu returns.
  const auto wrapped = [&](const char* name, std::function<void()> draw) {
    return [&row, name, draw = std::move(draw)] {
      row.item(name, draw);
      ImGui::SameLine(0, 0);
    };
  };
  const std::vector<ExchangeChoice> venues = exchange_choices();
  DomStripHooks h;
  h.route = wrapped("route", [&] {
    // Left empty while the panel has no instrument; the chooser is then drawn without a position.
    std::optional<RoutePositionContext> pos;
    if (const std::optional<core::Instrument> i = panel_instrument(app, id))
      pos = RoutePositionContext{i->id, i->qty_exp};
    order_route_chooser(app, id, pos);
  });
  h.exchange = wrapped("exchange", [&] { exchange_submenu(id, app.layout, venues, false, q); });
  h.combine = wrapped("combine", [&] { dom_combine_venues_menu(id, s, false, q); });
  h.icebergs = wrapped("icebergs", [&] {
    ImGui::SetNextWindowSizeConstraints(ImVec2(440, 0), ImVec2(FLT_MAX, 640));
    submenu_entry(
        "Icebergs", kIcebergsHover, false,
        [&] {
          icebergs_menu_contents(id, "dom", panel_card_settings(app, id), panel_instrument(app, id), q);
          return false;
        },
        true);
  });
  // Whether the bracket is on comes from the panel's own settings, while the stop and target ticks
  // are read from the App's settings.
  dom_panel_menu(id, bool_member(s, "use_bracket"), app.settings, app.key_bindings, h, false, q);
}

// The tape's strip: its filters, then where its trades come from and the other venues
// combined into it.
void tape_strip(App& app, uint64_t id, const core::JsonValue& s, float right, std::vector<UiAction>& q) {
  const Row row{right};
  row.item("filters", [&] { chrome_tape_filter_menu(app, id, q); });
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  // Must outlive the call below, which reads the list by reference while drawing.
  const std::vector<ExchangeChoice> venues = exchange_choices();
  row.item("exchange", [&] { exchange_submenu(id, app.layout, venues, false, q); });
  ImGui::SameLine();
  row.item("combine", [&] { tape_combine_venues_menu(id, s, false, q); });
}

// What a DOM's account holds in its symbol and how the day stands, then the pause on its
// own line; nothing while no account can tell.
bool account_position_row(App& app, uint64_t id, float right) {
  // Returns before drawing anything, so false also tells the caller that no space was used.
  const std::optional<sdk::AccountCaption> c = panel_account_caption(app, id);
  if (!c) return false;
  dom_position_row(c->position, c->day, right);
  if (c->notice) dom_pause_line(*c->notice, right);
  return true;
}

}  // namespace

// The body is x, y, width and height. Returns how much of its height the row took from the top;
// that is 0 for panels other than a DOM and while no account can tell.
float draw_position_row(App& app, uint64_t id, std::array<float, 4> body) {
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, id);
  if (!p || p->kind != "dom") return 0;
  const float right = body[0] + body[2] - 4;
  ImGui::SetCursorScreenPos(ImVec2(body[0] + 4, body[1] + 3));
  // A prefix of its own beside the panel's id keeps these controls apart from those of the same
  // panel's strip, which uses "qx-strip".
  ImGui::PushID("qx-position");
  ImGui::PushID(int(id));
  ImGui::PushClipRect(ImVec2(body[0], body[1]), ImVec2(body[0] + body[2], body[1] + body[3]), true);
  ImGui::BeginGroup();
  const bool drawn = account_position_row(app, id, right);
  ImGui::EndGroup();
  // From the body's top to the group's lower edge plus 3: with the body at 100 and the edge at 126
  // that is 29. It is cut at the body's height, as the drawing was clipped there too. An empty
  // group counts as 0, not as the margins.
  const float height = drawn ? std::min(ImGui::GetItemRectMax().y - body[1] + 3, body[3]) : 0.0f;
  ImGui::PopClipRect();
  ImGui::PopID();
  ImGui::PopID();
  // Catches a body with a negative height, which the minimum above would pass on.
  return std::max(0.0f, height);
}

// draw_panel_strip relies on this list: whatever is neither a chart nor a DOM is drawn there as a
// tape, so a new kind needs a branch of its own.
bool panel_has_strip(std::string_view kind) {
  return kind == "chart" || kind == "dom" || kind == "tape";
}

// A panel without the entry, or with one that is no boolean, shows no strip.
bool panel_strip_shown(const shell::DockPanel& p) {
  return panel_has_strip(p.kind) && bool_member(p.settings, "show_strip");
}

// Draws the strip when the panel asks for it or whenever top_strip_mode is off, and returns the
// height it took from the top of the body, 0 when nothing was drawn.
float draw_panel_strip(App& app, uint64_t id, std::array<float, 4> body) {
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, id);
  if (!p || !(panel_strip_shown(*p) || (!app.top_strip_mode && panel_has_strip(p->kind)))) return 0;
  const float right = body[0] + body[2] - 4;
  ImGui::SetCursorScreenPos(ImVec2(body[0] + 4, body[1] + 3));
  ImGui::PushID("qx-strip");
  ImGui::PushID(int(id));
  ImGui::PushClipRect(ImVec2(body[0], body[1]), ImVec2(body[0] + body[2], body[1] + body[3]), true);
  ImGui::BeginGroup();
  // Gathers the actions while `p` and `s` are in use. They reach the App's queue only after the
  // drawing, so no change to the layout can happen in between.
  std::vector<UiAction> q;
  const core::JsonValue& s = panel_card_settings(app, id);
  // wrap_for works with an edge kept outside this function, so it must be set before the first row
  // item is drawn.
  set_row_right(right);
  if (p->kind == "chart")
    chart_strip(app, id, s, right, q);
  else if (p->kind == "dom")
    dom_strip(app, id, s, right, q);
  else
    tape_strip(app, id, s, right, q);
  // Under a DOM's strip: what its account holds in the symbol and how the day stands.
  if (p->kind == "dom") account_position_row(app, id, right);
  // Back to no edge, or controls drawn later elsewhere would wrap at this panel's width.
  set_row_right(0);
  ImGui::EndGroup();
  // Measured after the group ends, so the DOM's position row is included.
  const float height = std::min(ImGui::GetItemRectMax().y - body[1] + 3, body[3]);
  ImGui::PopClipRect();
  ImGui::PopID();
  ImGui::PopID();
  // Keeps the order in which the controls queued their actions.
  for (UiAction& a : q) app.ui_actions.push_back(std::move(a));
  return std::max(0.0f, height);
}

}  // namespace qx::app
