// A panel's own settings window: the rows of its kind over its settings object,
// one patch a frame (the last row changed wins).
#include <imgui.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/settings/card_frame.hpp"
#include "app/settings/panel_values.hpp"
#include "app/settings/row_model.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/settings/settings_bodies.hpp"
#include "app/settings/settings_window.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"

namespace qx::app {

using core::JsonValue;

namespace {

// Null stands both for settings that are not an object and for an absent key, so callers make one
// test before reading the value.
const JsonValue* member(const JsonValue& s, std::string_view key) {
  return s.is_object() ? core::json_object_get(s, key) : nullptr;
}

// The fallback covers three cases: settings that are not an object, an absent key and a value
// json_whole finds no whole number in. No range check happens here, so a stored number outside a
// row's limits reaches the widget as it is.
int64_t whole_or(const JsonValue& s, std::string_view key, int64_t fallback) {
  const JsonValue* v = member(s, key);
  if (!v) return fallback;
  return json_whole(*v).value_or(fallback);
}

struct IntRow {
  const char* label;
  const char* key;
  int64_t min, max, fallback;
};

// Each edited row replaces patch with a one-member object: setting "Price rows" to 40 gives
// {"rows": 40}. An untouched row leaves patch alone, which lets an edit made by an earlier card or
// call survive until a later row changes.
void int_rows(std::span<const IntRow> rows, const JsonValue& s, std::optional<JsonValue>& patch) {
  for (const IntRow& r : rows)
    if (auto got = settings_int_row(r.label, "", whole_or(s, r.key, r.fallback), r.min, r.max, ""); got.changed)
      patch = sdk::json_object_from_pair1({r.key, JsonValue::integer(got.value)});
}

std::string text_of(const JsonValue& s, std::string_view key, std::string_view fallback) {
  const JsonValue* v = member(s, key);
  return v && v->is_string() ? v->s : std::string(fallback);
}

// "Highlight trades of at least": a size in the instrument's units; disabled until the
// instrument (and so its size scale) is known.
void large_lot_row(const JsonValue& s, std::optional<uint8_t> qty_exp, std::optional<JsonValue>& patch) {
  const RowFrame f = row_frame_begin("Highlight trades of at least", "Bigger trades get a colored cell", 110);
  std::string text = qty_exp ? format_large_lot(whole_or(s, "large_lot", 0), *qty_exp) : std::string();
  row_control_at(f, 110, ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(100);
  ImGui::BeginDisabled(!qty_exp);
  const bool edited = card_input_string("##large_lot", qty_exp ? "" : "-", text);
  ImGui::EndDisabled();
  // A disabled item reports no hover without this flag, and this is the state in which the reason
  // is needed. This test and the rectangle below refer to the last submitted item, so they come
  // before row_frame_end.
  if (!qty_exp && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Connect first: sizes are in this instrument's own units");
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  row_item_note("field:" + text, a.x, a.y, b.x, b.y, !qty_exp);
  row_frame_end(f);
  // Both tests matter: the parse dereferences qty_exp, and text that does not parse yields no
  // patch, so the stored size stays as it was while a number is half typed.
  if (edited && qty_exp)
    if (auto v = parse_large_lot(text, *qty_exp))
      patch = sdk::json_object_from_pair1({"large_lot", JsonValue::integer(*v)});
}

void dom_body(const JsonValue& s, std::optional<JsonValue>& patch, const PanelBodyContext& cx) {
  if (auto p = dom_columns_card(s)) patch = std::move(*p);
  ui_set_first_row_flag();
  constexpr IntRow rows[] = {{"Price rows", "rows", 5, 400, 5},
                             {"Price steps per row", "ticks_per_row", 1, 100000, 1},
                             {"Recent trades shown", "recent_prints", 0, 200, 0},
                             {"Added / pulled window (ms)", "pull_window_ms", 0, 600000, 0}};
  int_rows(rows, s, patch);
  // Five seconds is what the row shows when the key is absent or not a number. Both JSON number
  // forms are accepted on reading, since 5 may be stored whole, while an edit is written back as
  // floating.
  double reset_s = 5.0;
  if (const JsonValue* v = member(s, "recent_reset_s"); v && v->is_number())
    reset_s = v->is_int() ? double(v->i) : v->f;
  if (auto r = settings_float_row("Clear recent trades after", "Seconds (0.5 to 600); 0 = never by itself", reset_s, 0,
                                  600, 0.5, " s");
      r.changed)
    patch = sdk::json_object_from_pair1({"recent_reset_s", JsonValue::floating(r.value)});
  constexpr std::pair<std::string_view, std::string_view> modes[] = {
      {"idle", "After N seconds without a trade at that price"},
      {"first", "N seconds after the first trade in the cell"}};
  if (auto r = settings_choice_row_simple("Recent trades clear", "", text_of(s, "recent_reset_mode", "idle"), modes))
    patch = sdk::json_object_from_pair1({"recent_reset_mode", JsonValue::string(*r)});
  constexpr std::pair<std::string_view, std::string_view> directions[] = {
      {"newest_right", "Newest at the right, older prints move left"},
      {"newest_left", "Newest at the left, older prints move right"}};
  if (auto r = settings_choice_row_simple("Recent prints direction", "",
                                          text_of(s, "recent_prints_direction", "newest_right"), directions))
    patch = sdk::json_object_from_pair1({"recent_prints_direction", JsonValue::string(*r)});
  constexpr IntRow flash[] = {{"Newest recent trade stays bright (ms)", "recent_flash_ms", 0, 5000, 0}};
  int_rows(flash, s, patch);
  large_lot_row(s, cx.qty_exp, patch);
  // The edge choice keeps the panel's own band; from another centring it takes the user's margin.
  const DomCenterChoice centre = dom_center_choice(s, cx.band_pct);
  // This table cannot be constexpr like the ones above: the stored value of the edge choice comes
  // from centre, worked out from the settings and band_pct. The views may refer to text inside
  // centre, so centre has to outlive the row.
  const std::pair<std::string_view, std::string_view> choices[] = {{"last", "On the last price"},
                                                                   {centre.edge, "When the price nears the edge"}};
  if (auto r = settings_choice_row_simple("Keep centered", "", centre.current, choices))
    patch = sdk::json_object_from_pair1({"center", JsonValue::string(*r)});
}

}  // namespace

void panel_settings_body(std::string_view kind, const JsonValue& s, std::optional<JsonValue>& patch,
                         const PanelBodyContext& cx) {
  ImGui::PushID("panel-settings-body");
  const SettingsRows rows_surface;
  if (kind == "chart") {
    constexpr IntRow rows[] = {{"Price steps per row", "ticks_per_row", 1, 100000, 1},
                               {"Value area percent", "value_area_pct", 1, 100, 1}};
    ui_set_first_row_flag();
    int_rows(rows, s, patch);
    // The number of candles is kept under "window" as text, not as an integer, so it does not go
    // through int_rows. chart_window_number and chart_window_text are the pair that reads and
    // writes it and must agree.
    if (auto r = settings_int_row("Candles on screen", "", chart_window_number(s), 20, 5000, ""); r.changed)
      patch = sdk::json_object_from_pair1({"window", JsonValue::string(chart_window_text(r.value))});
    constexpr std::string_view note = "The time ranges and columns are on the bar above the chart.";
    readable_label(note);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    row_item_note(note, a.x, a.y, b.x, b.y);
  } else if (kind == "tape") {
    constexpr IntRow rows[] = {{"Trades kept", "rows", 10, 5000, 10}};
    ui_set_first_row_flag();
    int_rows(rows, s, patch);
  } else if (kind == "watchlist") {
    std::vector<int64_t> list;
    if (const JsonValue* v = member(s, "instruments"); v && v->is_array()) list = json_whole_numbers(v->arr);
    ui_set_first_row_flag();
    for (size_t i = 0; i < cx.instrument_names.size(); ++i) {
      const int64_t n = int64_t(i + 1);
      ImGui::PushID(int(i));
      const bool on = std::find(list.begin(), list.end(), n) != list.end();
      if (auto r = settings_toggle_row(cx.instrument_names[i], "", on)) {
        // Instruments are stored by their one-based place in instrument_names. The new list drops
        // n wherever it occurs and then appends it if the toggle went on: from [1, 3], turning on
        // 2 gives [1, 3, 2], and turning off 3 gives [1].
        std::vector<int64_t> next;
        for (int64_t x : list)
          if (x != n) next.push_back(x);
        if (*r) next.push_back(n);
        JsonValue arr = JsonValue::array();
        arr.arr = json_whole_number_values(next);
        patch = sdk::json_object_from_pair1({"instruments", std::move(arr)});
      }
      ImGui::PopID();
    }
  } else if (kind == "dom") {
    dom_body(s, patch, cx);
  } else {
    ImGui::TextUnformatted("This panel has no settings here.");
  }
  ImGui::PopID();
}

// Gathers what the body needs beyond the panel's settings. A panel with no instrument of its own
// counts as instrument 1. qty_exp stays empty without a live connection or without an engine
// instrument of that id, and large_lot_row then shows a disabled field.
PanelBodyContext panel_body_context(App& app, uint64_t panel) {
  PanelBodyContext cx;
  for (const shell::InstrumentRef& r : app.layout.instruments) cx.instrument_names.emplace_back(r.symbol.view());
  const uint32_t index = shell::layout_panel_instrument(app.layout, panel).value_or(1);
  if (app.connection && app.connection->live)
    for (const core::Instrument& i : app.connection->live->engine_instruments)
      if (i.id == index) cx.qty_exp = i.qty_exp;
  cx.band_pct = dom_edge_band(app.settings);
  return cx;
}

}  // namespace qx::app
