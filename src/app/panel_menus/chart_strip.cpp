/*
 * Lays out the controls of one chart panel as a strip, choosing the section by the panel's kind.
 * Nothing here changes the panel: a control queues a patch holding just the setting it touches,
 * and a settings button fills `popover` with a request for the caller to open. Rows owned by other
 * code come in as hooks, and an empty hook is skipped. Controls generally leave the cursor on the
 * same line for the next one, so the order of calls is the order on screen, and chart_panel_menu
 * closes the line at the end.
 */
#include "app/panel_menus/chart_strip.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/strip_controls.hpp"
#include "scene/nav/liq_settings.hpp"
#include "sdk/docs/keys.hpp"

namespace qx::app {
namespace {

constexpr const char* kLiqNote =
    "This build has no liquidation data. It comes from a service that only the owner's build reads, so turning this "
    "on shows nothing here.";

// `key` is the value written to the settings, `label` the text shown for it.
struct TpoDisplay {
  std::string_view key, label;
};
// The first entry doubles as the fallback of tpo_display_label, so reordering changes what an
// unknown key shows.
constexpr std::array<TpoDisplay, 3> kTpoDisplays{{
    {"letters", "Cubes with letters"},
    {"blocks", "Count bars"},
    {"split", "A column per period"},
}};

// {outer: {inner: v}}: nested objects carry only the member that changes.
core::JsonValue nested(std::string_view outer, std::string_view inner, core::JsonValue v) {
  // nested("tpo", "display", "letters") builds {"tpo": {"display": "letters"}}.
  return sdk::json_object_from_pair1({outer, sdk::json_object_from_pair1({inner, std::move(v)})});
}

void separator() {
  ImGui::SameLine();
  // SeparatorEx is declared in imgui_internal.h, which is why that header is included.
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
}

void draw(const std::function<void()>& hook) {
  // Calling an empty std::function throws. Returning here also skips the SameLine, as nothing was
  // drawn.
  if (!hook) return;
  hook();
  ImGui::SameLine();
}

bool button(const char* label, const char* tip) {
  // The width is worked out before drawing, because the line break has to come before the button:
  // text plus the frame padding on both sides.
  wrap_for(ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x);
  const bool clicked = ImGui::Button(label);
  log_control(label);
  hover_text(tip);
  ImGui::SameLine();
  return clicked;
}

PopoverAsk ask_at_pointer(uint8_t kind, uint64_t panel) {
  PopoverAsk a{.kind = kind, .panel = panel};
  const ImVec2 m = ImGui::GetIO().MousePos;
  // Without a mouse ImGui reports an invalid position; x and y then keep the defaults of
  // PopoverAsk.
  if (ImGui::IsMousePosValid(&m)) a.x = m.x, a.y = m.y;
  return a;
}

}  // namespace

// An unknown `current` selects no entry, while the closed combo shows the first label. Picking the
// entry already in use still queues a patch.
void tpo_display_entries(uint64_t panel, std::string_view current, std::vector<UiAction>& queue) {
  for (const TpoDisplay& d : kTpoDisplays) {
    const std::string label(d.label);
    if (ImGui::Selectable(label.c_str(), d.key == current))
      queue.push_back(ui_panel_patch(nested("tpo", "display", core::JsonValue::string(std::string(d.key))), panel));
    log_control(label);
  }
}

namespace {

void tpo_section(const ChartStripInputs& in, std::vector<UiAction>& queue, std::optional<PopoverAsk>& popover) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Display:");
  ImGui::SameLine();
  ImGui::PushID("tpo_display");
  // The panel number in the id keeps the combos of different panels apart when they share a
  // window.
  ImGui::PushID(static_cast<int>(in.panel));
  ImGui::SetNextItemWidth(150);
  const std::string shown(tpo_display_label(in.tpo_display));
  const bool open = ImGui::BeginCombo("##tpo_display", shown.c_str());
  log_control("tpo_display");
  // EndCombo may be called only when BeginCombo returned true; the two PopID calls are needed
  // either way.
  if (open) {
    tpo_display_entries(in.panel, in.tpo_display, queue);
    ImGui::EndCombo();
  }
  ImGui::PopID();
  ImGui::PopID();
  ImGui::SameLine();
  // Checkbox flips this local copy, so the patch sends `merge` as it stands. The toggle buttons
  // further down only report a click, so there the patch sends the negated input.
  bool merge = in.tpo_merge;
  if (ImGui::Checkbox("Merge sessions", &merge))
    queue.push_back(ui_panel_patch(nested("tpo", "merge_sessions", core::JsonValue::boolean(merge)), in.panel));
  log_control("Merge sessions");
  hover_text("One profile for all shown days: counts add up, no letters");
  separator();
  if (button("TPO settings...", "Colors, letters, cube size, the key levels, period length and more"))
    popover = ask_at_pointer(3, in.panel);
}

// Takes no queue: its own button only asks for a popover, and the bar and card controls come from
// hooks.
void footprint_section(const ChartStripInputs& in, const ChartStripHooks& hooks, std::optional<PopoverAsk>& popover) {
  draw(hooks.footprint_bars);
  separator();
  if (button("Footprint settings...", "What the cells show, their colors, the row size and more"))
    popover = ask_at_pointer(2, in.panel);
  separator();
  draw(hooks.dom_card);
}

void bubble_rows(const ChartStripInputs& in, std::vector<UiAction>& queue) {
  struct Field {
    const char *id, *key, *format, *tip;
    float lo, hi, speed;
    double fallback;
  };
  static constexpr std::array<Field, 2> kFields{{
      {"##bubble_opacity", "bubble_opacity", "Opacity %.0f%%",
       "How see-through the trade bubbles are (fill and border)", 5, 100, 1, 35},
      {"##bubble_size", "bubble_size", "Bigger %.0f%%", "How big the trade bubbles are", 50, 400, 2, 100},
  }};
  for (const Field& f : kFields) {
    // Settings hold fractions, the fields percent: a stored 0.35 shows as 35, and dragging to 40
    // queues 0.4.
    float v = static_cast<float>(bubble_percent(in.settings, f.key, f.fallback));
    wrap_for(110);
    ImGui::SetNextItemWidth(110);
    if (ImGui::DragFloat(f.id, &v, f.speed, f.lo, f.hi, f.format, ImGuiSliderFlags_AlwaysClamp)) {
      v = std::clamp(v, f.lo, f.hi);
      queue.push_back(
          ui_panel_patch(sdk::json_object_from_pair1({f.key, core::JsonValue::floating(double(v) / 100)}), in.panel));
    }
    log_control(f.key);
    hover_text(f.tip);
    ImGui::SameLine();
  }
  static constexpr std::array<std::pair<const char*, const char*>, 3> kLabels{
      {{"all", "All"}, {"big", "Big trades only"}, {"off", "Off"}}};
  // The group moves to a new line whole.
  const ImGuiStyle& st = ImGui::GetStyle();
  // Adds up the row exactly as the loop below lays it out: the caption, then for each button one
  // item spacing, its text and both paddings. Change the two together, or the group breaks at the
  // wrong width.
  float width = ImGui::CalcTextSize("Size labels").x;
  for (const auto& [key, label] : kLabels)
    width += st.ItemSpacing.x + ImGui::CalcTextSize(label).x + 2 * st.FramePadding.x;
  wrap_for(width);
  ImGui::BeginGroup();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Size labels");
  const std::string_view current = bubble_labels(in.settings);
  for (const auto& [key, label] : kLabels) {
    ImGui::SameLine();
    if (toggle_button(label, current == key, "Print the trade size inside the bubble"))
      queue.push_back(
          ui_panel_patch(sdk::json_object_from_pair1({"bubble_labels", core::JsonValue::string(key)}), in.panel));
  }
  ImGui::EndGroup();
  ImGui::SameLine();
}

// Serves candle panels and every kind without a section of its own. Style rows, liquidations and
// the hook's card after them are for candles only.
void general_section(const ChartStripInputs& in, const ChartStripHooks& hooks, std::vector<UiAction>& queue,
                     std::optional<PopoverAsk>& popover) {
  const bool candle = in.kind == "candle";
  draw(hooks.bar_rows);
  if (candle) draw(hooks.style_rows);
  separator();
  draw(hooks.profile_rows);
  // The profile rows may bring their column rows with them (one separator between the
  // two); a column hook of its own gets its own separator.
  if (hooks.column_rows) {
    separator();
    draw(hooks.column_rows);
  }
  separator();
  if (toggle_button("Trade bubbles", in.show_prints, "Size-weighted trade bubbles over the candles"))
    queue.push_back(ui_panel_patch(
        sdk::json_object_from_pair1({"show_prints", core::JsonValue::boolean(!in.show_prints)}), in.panel));
  // Follows the input, not the click just made, so the rows appear once the caller passes the
  // updated setting.
  if (in.show_prints) bubble_rows(in, queue);
  if (toggle_button(
          "Big orders", in.show_iceberg,
          "Marks over the candles: where a big hidden order keeps refilling, and where one order swept through "
          "several prices at once"))
    queue.push_back(ui_panel_patch(
        sdk::json_object_from_pair1({"show_iceberg", core::JsonValue::boolean(!in.show_iceberg)}), in.panel));
  if (toggle_button("Resting orders", in.show_heat,
                    "Draws the liquidity heat map (the resting orders) behind the candles"))
    queue.push_back(
        ui_panel_patch(sdk::json_object_from_pair1({"show_heat", core::JsonValue::boolean(!in.show_heat)}), in.panel));
  if (in.show_heat && hooks.colors_card) {
    hooks.colors_card(true);
    ImGui::SameLine();
  }
  if (!candle) return;
  liquidations_row(in.panel, in.settings, queue);
  ImGui::SameLine();
  // Starts from the defaults and reads the stored "liq" member over them, so a panel without that
  // member uses the defaults.
  scene::LiqSettings liq;
  if (const core::JsonValue* v =
          in.settings && in.settings->is_object() ? core::json_object_get(*in.settings, "liq") : nullptr)
    (void)read_liq_settings(liq, *v);
  // `liq.on` is tested first, so the button is not even drawn while liquidations are off.
  if (liq.on && button("Liquidations settings...", "Size filter, colors, opacity, top levels"))
    popover = ask_at_pointer(15, in.panel);
  draw(hooks.dom_card);
}

}  // namespace

double bubble_percent(const core::JsonValue* settings, std::string_view key, double fallback) {
  const core::JsonValue* v = settings && settings->is_object() ? core::json_object_get(*settings, key) : nullptr;
  // A stored fraction of 0.5 gives 50.
  if (v && v->is_float()) return v->f * 100;
  // A whole number in JSON may arrive as an integer: a bubble size of 2 means 200%, not the
  // fallback.
  if (v && v->is_int()) return double(v->i) * 100;
  // The default is a single-precision fraction, as the panel keeps it.
  return double(static_cast<float>(fallback / 100)) * 100;
}

// The result may point into `settings`, so use it only while those settings live. A missing or
// non-text value gives "big".
std::string_view bubble_labels(const core::JsonValue* settings) {
  const core::JsonValue* v =
      settings && settings->is_object() ? core::json_object_get(*settings, "bubble_labels") : nullptr;
  // A text the buttons do not know selects none of them.
  if (v && v->is_string()) return v->s;
  return "big";
}

std::string_view tpo_display_label(std::string_view key) {
  for (const TpoDisplay& d : kTpoDisplays)
    if (d.key == key) return d.label;
  return kTpoDisplays[0].label;
}

// The group makes the button and its note one item, so a following SameLine continues beside both.
// The 300 given to wrap_for must match the wrap width of the note.
void liquidations_row(uint64_t panel, const core::JsonValue* settings, std::vector<UiAction>& queue) {
  scene::LiqSettings liq;
  if (const core::JsonValue* v = settings && settings->is_object() ? core::json_object_get(*settings, "liq") : nullptr)
    (void)read_liq_settings(liq, *v);
  wrap_for(300);  // the note's width: the group moves to a new line whole
  ImGui::BeginGroup();
  if (toggle_button("Liquidations", liq.on, kLiqNote))
    queue.push_back(ui_panel_patch(nested("liq", "on", core::JsonValue::boolean(!liq.on)), panel));
  // Ends the button's line so that the note starts below it.
  ImGui::NewLine();
  // Wrapped so that the row stays narrow in a strip and in the header's menu.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 300);
  ImGui::TextDisabled("%s", kLiqNote);
  ImGui::PopTextWrapPos();
  log_control("liq note");
  ImGui::EndGroup();
}

void chart_panel_menu(const ChartStripInputs& in, const ChartStripHooks& hooks, std::vector<UiAction>& queue,
                      std::optional<PopoverAsk>& popover) {
  // Scopes the ids, so equal labels elsewhere in the same window do not clash with the strip's
  // controls.
  ImGui::PushID("chart_strip");
  draw(hooks.route);  // ends with its own separator
  draw(hooks.exchange);
  draw(hooks.chart_type);
  draw(hooks.appearance);
  separator();
  draw(hooks.events);
  separator();
  draw(hooks.compare);
  draw(hooks.icebergs);
  separator();
  if (in.kind == "tpo") {
    tpo_section(in, queue, popover);
  } else if (in.kind == "footprint") {
    footprint_section(in, hooks, popover);
  } else if (in.kind == "resting_orders") {
    // Called directly because draw() takes only hooks without an argument. The flag is false here
    // and true where the card follows the "Resting orders" button.
    if (hooks.colors_card) hooks.colors_card(false);
  } else {
    general_section(in, hooks, queue, popover);
  }
  // The sections can leave the cursor at the end of the line; this makes the caller's next item
  // start below the strip.
  ImGui::NewLine();
  ImGui::PopID();
}

}  // namespace qx::app
