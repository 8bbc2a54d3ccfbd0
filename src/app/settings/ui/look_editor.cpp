// The chart look editor of a chart's settings popover: the sample chart, ready and
// saved looks, candle colours and thickness, background, saving and sharing; each
// change one look patch, the colour the picker ends on a recent colour. Its buttons come
// and go as the look changes ("Theme", "Auto", a deleted theme's chips moving up), so each
// takes the click completed over it as well as the toolkit's own click.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/chart/chart_looks.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/settings/look_cards.hpp"
#include "app/settings/look_preview.hpp"
#include "app/settings/panel_values.hpp"
#include "app/settings/row_model.hpp"
#include "app/settings/ui/card_parts.hpp"
#include "app/settings/ui/context_memory.hpp"
#include "core/trim.hpp"
#include "core/utf8.hpp"

namespace qx::app {

using core::JsonValue;

namespace {

LookPalette look_palette() {
  const ThemePalette p = current_theme_palette();
  return {p.panel_fill, p.border, p.positive, p.negative, p.text, p.text_muted};
}

uint32_t look_color_of(const scene::CandleAppearance& a, std::string_view key) {
  return look_effective_color(a, key, look_palette());
}

// What the editor remembers per panel, kept as long as the toolkit's context lives, as the
// toolkit's own temporary memory is: the window opened again after a graphics device loss
// starts with an empty theme name field, no colour row used and no colour picked.
struct PanelMemory {
  std::unordered_map<uint64_t, std::string> typed_name, active_row;
  std::unordered_map<ImGuiID, std::string> typed_colors;
  std::optional<uint32_t> picked;
};

PanelMemory& panel_memory() {
  return context_memory<PanelMemory>();
}

// The colour the picker ends on becomes a recent colour once the pointer button is let go.
std::optional<uint32_t>& picked_color_slot() {
  return panel_memory().picked;
}

// The colour row of each panel used last: where a recent colour goes.
std::unordered_map<uint64_t, std::string>& active_rows() {
  return panel_memory().active_row;
}

// {"appearance": {key: "#RRGGBB"}}, switching a chart on the theme's colours to its own.
JsonValue own_color_patch(const scene::CandleAppearance& a, std::string_view key, uint32_t rgba) {
  JsonValue patch = look_patch(key, JsonValue::string(hex_color_text(rgba)));
  if (a.use_theme) patch.obj[0].value.obj.emplace_back("use_theme", JsonValue::boolean(false));
  return patch;
}

// "Recent colors": the last colours picked, applied to the colour row used last.
void recent_colors_section(uint64_t panel, const scene::CandleAppearance& a, std::vector<UiAction>& out) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"up_body", "Up body"},     {"down_body", "Down body"},       {"up_wick", "Up wick"},
      {"down_wick", "Down wick"}, {"up_border", "Up border"},       {"down_border", "Down border"},
      {"bg", "Background"},       {"bg_bottom", "Gradient bottom"}, {"grid", "Grid"},
      {"crosshair", "Crosshair"}};
  std::optional<std::pair<std::string_view, std::string_view>> active;
  if (auto it = active_rows().find(panel); it != active_rows().end())
    for (const auto& l : kLabels)
      if (l.first == it->second) active = l;
  const RowColors colors = current_row_colors();
  const std::string help = active ? "Click a colour to use it for: " + std::string(active->second)
                                  : std::string("Click a colour row first, then a recent colour");
  settings_label_block("Recent colors", help, 10);
  const std::vector<uint32_t> recent = chart_looks_current().recent;
  if (recent.empty()) {
    sized_label("Colours you pick appear here", kHelpPt, colors.help);
  } else {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    const float right = ImGui::GetCursorScreenPos().x + row_width();
    for (size_t i = 0; i < recent.size(); ++i) {
      if (i && ImGui::GetItemRectMax().x + 6 + 26 <= right) ImGui::SameLine();
      ImGui::PushID(int(i));
      // Exactly the 26-point square: the dense style's larger minimum is for buttons with a
      // text, and would spread the squares apart and make the gaps between them clickable.
      const bool clicked = card_item_activated(ImGui::InvisibleButton("swatch", ImVec2(26, 26)));
      ImGui::RenderNavHighlight(GImGui->LastItemData.Rect, GImGui->LastItemData.ID);
      const ImVec2 p0 = ImGui::GetItemRectMin();
      ImDrawList* d = ImGui::GetWindowDrawList();
      d->AddRectFilled(p0, ImVec2(p0.x + 26, p0.y + 26), recent[i] | 0xFF000000u, 5);
      d->AddRect(ImVec2(p0.x + 0.5f, p0.y + 0.5f), ImVec2(p0.x + 25.5f, p0.y + 25.5f), current_theme_palette().border,
                 5);
      const std::string hex = hex_color_text(recent[i]);
      row_item_note("recent:" + hex, p0.x, p0.y, p0.x + 26, p0.y + 26);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hex.c_str());
      ImGui::PopID();
      if (clicked && active) push_patch(out, panel, own_color_patch(a, active->first, recent[i]));
    }
    ImGui::PopStyleVar();
  }
  ImGui::Dummy(ImVec2(0, 6));
}

// The theme name typed for a panel.
std::string& typed_look_name(uint64_t panel) {
  return panel_memory().typed_name[panel];
}

// Whether a typed theme name is blanks only (the saved name drops the blanks around it).
bool look_name_blank(std::string_view name) {
  return core::trim_space_tab_newline(name).empty();
}

void note_last_item(std::string_view text) {
  row_item_note(text, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                ImGui::GetItemRectMax().y);
}

// The length of a typed colour without the blanks around it.
size_t hex_text_length(std::string_view t) {
  return core::trim_ascii_white(t).size();
}

// The text typed into each look colour row (by key and panel) while it has the keyboard.
std::unordered_map<ImGuiID, std::string>& typed_colors() {
  return panel_memory().typed_colors;
}

// What a look colour row was asked for in this frame.
struct LookColorEdit {
  std::optional<uint32_t> set;  // a colour typed or picked
  bool theme = false;           // "Theme": back to the theme's colour
  bool used = false;            // the row was used (typed in, pressed, or a colour set)
};

// "Theme" while the chart has a colour of its own, a "#RRGGBB" field and a swatch of the
// colour shown that opens the picker.
LookColorEdit look_color_control(uint64_t panel, std::string_view key, const char* label, const char* help,
                                 std::optional<uint32_t> own, uint32_t shown) {
  constexpr float kSwatch = 40, kField = 76, kGap = 6, kTall = 28;
  LookColorEdit e;
  const RowFrame f = row_frame_begin(label, help, 212);
  const ImGuiID id = ImHashStr(key.data(), key.size(), ImHashData(&panel, sizeof panel));
  ImGui::PushID(int(id));
  if (own) {
    const float w = std::max(kSwatch, ImGui::CalcTextSize("Theme").x + 2 * ImGui::GetStyle().FramePadding.x);
    row_control_at(f, kSwatch + kGap + kField + kGap + w, ui_item_height(kTall));
    e.theme = card_item_activated(ui_button("Theme", w, kTall));
    note_last_item("Theme");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Go back to this colour of the theme");
  }
  // The field shows the chart's own colour while it is not being typed in.
  auto& typed = typed_colors();
  const auto it = typed.find(id);
  std::string text = it != typed.end() ? it->second : own ? hex_color_text(*own) : std::string();
  char buf[8] = {};
  text.copy(buf, 7);
  row_control_at(f, kSwatch + kGap + kField, ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(kField);
  const bool edited = ImGui::InputTextWithHint("##hex", "theme", buf, sizeof buf);
  const bool typing = ImGui::IsItemActive();
  note_last_item("hex:" + std::string(key));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Type a colour as #RRGGBB, for example #26A69A");
  if (typing)
    typed[id] = buf;
  else
    typed.erase(id);
  if (edited)
    if (const auto c = parse_hex_color(buf); c && hex_text_length(buf) == 7) e.set = c;
  row_control_at(f, kSwatch, ui_item_height(kTall));
  if (ui_color_button("##swatch", shown, ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoTooltip, kSwatch, kTall))
    ImGui::OpenPopup("##picker");
  const bool pressed = ImGui::IsItemActive();
  note_last_item("swatch:" + std::string(key));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to pick a colour");
  if (ImGui::BeginPopup("##picker")) {
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(shown);
    if (ImGui::ColorPicker3("##pick", &c.x, ImGuiColorEditFlags_NoAlpha))
      e.set = ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, 1));
    ImGui::EndPopup();
  }
  ImGui::PopID();
  row_frame_end(f);
  e.used = typing || pressed || e.set;
  return e;
}

void look_color_rows(uint64_t panel, const scene::CandleAppearance& a,
                     std::initializer_list<std::pair<std::string_view, std::pair<const char*, const char*>>> rows,
                     std::vector<UiAction>& out) {
  const JsonValue written = scene::write_candle_appearance(a);
  for (const auto& [key, text] : rows) {
    std::optional<uint32_t> own;
    if (const JsonValue* v = core::json_object_get(written, key); v && v->is_string()) own = parse_hex_color(v->s);
    const LookColorEdit e = look_color_control(panel, key, text.first, text.second, own, look_color_of(a, key));
    if (e.used) active_rows()[panel] = std::string(key);
    if (e.set) {
      push_patch(out, panel, own_color_patch(a, key, *e.set));
      picked_color_slot() = *e.set;
    }
    if (e.theme) push_patch(out, panel, look_patch(key, JsonValue::string("")));
  }
}

// A size with its automatic value: 0 in the look shows `automatic`, and "Auto" goes back to it.
void look_size_row(uint64_t panel, std::string_view key, const char* label, const char* help, double value,
                   double automatic, double lo, double hi, const char* unit, int decimals, std::vector<UiAction>& out) {
  constexpr float kSlider = kCompactUi.slider_width, kGap = 6, kTall = 24;
  const RowFrame f = row_frame_begin(label, help, 300);
  ImGui::PushID(key.data(), key.data() + key.size());
  bool automatic_again = false;
  if (value > 0) {
    const float w = std::max(40.0f, ImGui::CalcTextSize("Auto").x + 2 * ImGui::GetStyle().FramePadding.x);
    row_control_at(f, kSlider + kGap + w, ui_item_height(28));
    automatic_again = card_item_activated(ui_button("Auto", w, 28));
    note_last_item("Auto");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Go back to the automatic size");
  }
  style_settings_widgets();
  // As tall as any field of the dense style.
  const float tall = ui_item_height(kTall);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x, (tall - ImGui::GetFontSize()) / 2));
  row_control_at(f, kSlider, tall);
  ImGui::SetNextItemWidth(kSlider);
  double v = std::clamp(value > 0 ? value : automatic, lo, hi);
  std::string format = decimals > 0 ? "%.1f" : "%.0f";
  for (const char* u = unit; *u; ++u) format += *u == '%' ? std::string("%%") : std::string(1, *u);
  // A number typed with Ctrl+click is held to the slider's range too.
  const bool moved =
      ImGui::SliderScalar("##size", ImGuiDataType_Double, &v, &lo, &hi, format.c_str(), ImGuiSliderFlags_AlwaysClamp);
  note_last_item("slider:" + std::string(key));
  ImGui::PopStyleVar();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(6);
  ImGui::PopID();
  row_frame_end(f);
  if (moved) push_patch(out, panel, look_patch(key, JsonValue::floating(v)));
  if (automatic_again) push_patch(out, panel, look_patch(key, JsonValue::integer(0)));
}

bool chip(const std::string& label, bool selected, std::string_view hover, std::optional<uint32_t> fill = {}) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 4));
  if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  if (fill) ImGui::PushStyleColor(ImGuiCol_Button, *fill);
  const bool pressed = card_item_activated(ui_button(label.c_str(), 0, 30));
  if (fill) ImGui::PopStyleColor();
  if (selected) ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  row_item_note((selected ? "chip*:" : "chip:") + label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", int(hover.size()), hover.data());
  return pressed;
}

// Lays chips out left to right from `left`, wrapping when the next one would pass `right`.
void chip_flow(float right, float width) {
  if (ImGui::GetItemRectMax().x + 6 + width <= right) ImGui::SameLine(0, 6);
}

}  // namespace

// A sample chart in the look, the full width and `height` tall; it takes no clicks.
void look_preview(const scene::CandleAppearance& a, float height) {
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const float w = std::max(row_width(), 1.0f);
  ImGui::Dummy(ImVec2(w, height));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("A sample of the chart with the colours and thickness below");
  row_item_note("look-preview", p0.x, p0.y, p0.x + w, p0.y + height);
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->PushClipRect(p0, ImVec2(p0.x + w, p0.y + height), true);
  for (const PreviewShape& s : look_preview_shapes(a, look_palette(), p0.x, p0.y, p0.x + w, p0.y + height)) {
    const ImVec2 a0(s.x0, s.y0), a1(s.x1, s.y1);
    switch (s.kind) {
      case PreviewShape::Kind::Fill:
        d->AddRectFilled(a0, a1, s.color, s.rounding);
        break;
      case PreviewShape::Kind::Outline: {
        const float h = s.thickness / 2;  // inside the rectangle's edge
        d->AddRect(ImVec2(a0.x + h, a0.y + h), ImVec2(a1.x - h, a1.y - h), s.color, s.rounding, 0, s.thickness);
        break;
      }
      case PreviewShape::Kind::Line:
        d->AddLine(a0, a1, s.color, 1);
        break;
      case PreviewShape::Kind::Gradient:
        d->AddRectFilledMultiColor(a0, a1, s.color, s.color, s.bottom, s.bottom);
        break;
    }
  }
  d->PopClipRect();
}

void look_section(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  const scene::CandleAppearance a = look_of_settings(settings);
  bool held = false;
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) held = held || ImGui::IsMouseDown(b);
  if (!held && picked_color_slot()) {
    chart_looks_add_recent(*picked_color_slot());
    picked_color_slot().reset();
  }
  look_preview(a, 100);
  ImGui::Dummy(ImVec2(0, kAfterCard));
  inline_card("Themes", "Start from a theme, then change anything below. Your own themes are listed last", false, [&] {
    if (auto v = settings_toggle_row("Use theme colors", "On: the app's theme colours. Off: the colours you set below",
                                     a.use_theme))
      push_patch(out, panel, look_patch("use_theme", JsonValue::boolean(*v)));
    const ChartLooks saved = chart_looks_current();
    const float right = ImGui::GetCursorScreenPos().x + row_width();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    if (chip("Theme default", look_is_theme_default(a),
             "The colours of the app's theme; your own settings below are kept"))
      push_patch(out, panel, look_patch("use_theme", JsonValue::boolean(true)));
    for (const LookChip& c : look_chips()) {
      const std::string name(c.name);
      chip_flow(right, ui_item_width(ImGui::CalcTextSize(name.c_str()).x + 20));
      if (chip(name, false, name + ": candle, background and grid colours (thickness stays)"))
        push_patch(out, panel, look_chip_patch(c));
    }
    // The user's own themes stand out from the ready-made ones by a tint of the accent.
    const uint32_t own_fill = color_mix(current_row_colors().card_tone, current_theme_palette().accent, 0.18);
    for (const SavedLook& l : saved.mine) {
      chip_flow(right, ui_item_width(ImGui::CalcTextSize(l.name.c_str()).x + 20) + 6 + ui_item_width(28));
      ImGui::PushID(l.name.c_str());
      if (chip(l.name, false, "Your theme \"" + l.name + "\": colours and thickness", own_fill)) {
        scene::CandleAppearance own = l.look;
        own.use_theme = false;
        push_patch(out, panel, sdk::json_object_from_pair1({"appearance", scene::write_candle_appearance(own)}));
      }
      ImGui::SameLine(0, 2);
      if (card_item_activated(ui_button("x", 28, 28))) chart_looks_delete(l.name);
      note_last_item("delete:" + l.name);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Delete your theme \"%s\"", l.name.c_str());
      ImGui::PopID();
    }
    ImGui::PopStyleVar();
  });
  if (inline_card(
          "Candle colors", "Colour of the body, the wick and the border, for rising (up) and falling (down) candles",
          look_colors_changed(a), [&] {
            look_color_rows(
                panel, a,
                {{"up_body", {"Up candle body", "Body of a candle that closed higher"}},
                 {"down_body", {"Down candle body", "Body of a candle that closed lower"}},
                 {"up_wick",
                  {"Up candle wick", "The thin line above and below an up body; same as the body when not set"}},
                 {"down_wick",
                  {"Down candle wick", "The thin line above and below a down body; same as the body when not set"}},
                 {"up_border", {"Up candle border", "An outline around an up body (turns the outline on)"}},
                 {"down_border", {"Down candle border", "An outline around a down body (turns the outline on)"}}},
                out);
            recent_colors_section(panel, a, out);
          }))
    push_patch(out, panel, look_colors_reset_patch());
  if (inline_card("Candle thickness",
                  "How wide the bodies are and how thick the wicks and borders are. Candles are always solid",
                  look_thickness_changed(a), [&] {
                    look_size_row(panel, "body_pct", "Candle body width",
                                  "Share of the space each candle has. 100% = the bodies touch", a.body_pct, 70, 10,
                                  100, "%", 0, out);
                    look_size_row(panel, "wick_px", "Wick thickness", "Width of the thin line, in pixels", a.wick_px, 1,
                                  0.5, 8, " px", 1, out);
                    look_size_row(panel, "border_px", "Border thickness",
                                  "Width of the outline around a body, in pixels (Auto: no border)", a.border_px, 1,
                                  0.5, 8, " px", 1, out);
                  }))
    push_patch(out, panel, look_thickness_reset_patch());
  if (inline_card(
          "Background, grid and crosshair",
          "The chart's background (flat or a gradient), its grid lines and the crosshair", look_background_changed(a),
          [&] {
            look_color_rows(
                panel, a,
                {{"bg", {"Background", "The colour behind the candles (the top, when there is a gradient)"}},
                 {"bg_bottom", {"Gradient to", "Optional second colour: the background fades to it at the bottom"}},
                 {"grid", {"Grid lines", "The price lines across the chart"}}},
                out);
            look_size_row(panel, "grid_pct", "Grid line strength", "How strong the grid lines are", a.grid_pct, 70, 5,
                          100, "%", 0, out);
            look_color_rows(panel, a, {{"crosshair", {"Crosshair", "The dashed lines that follow the pointer"}}}, out);
          }))
    push_patch(out, panel, look_background_reset_patch());
  inline_card("Save and share", "Keep this look as one of your themes, or put it on every chart", false, [&] {
    std::string& name = typed_look_name(panel);
    constexpr float kColumn = 262, kField = 120;
    const RowFrame f = row_frame_begin("Theme name", "A short name for the theme you save", kColumn);
    row_control_at(f, kColumn, ImGui::GetFrameHeight());
    // The name as it would be saved: blanks around it dropped.
    const bool unnamed = look_name_blank(name);
    ImGui::BeginDisabled(unnamed);
    const bool save = card_item_activated(ui_button("Save as my theme"));
    ImGui::EndDisabled();
    row_item_note("Save as my theme", ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                  ImGui::GetItemRectMax().y, unnamed);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("Adds this look to the themes row, for every chart");
    // The name field at the column's right end, the button before it.
    row_control_at(f, kField, ImGui::GetFrameHeight());
    ImGui::SetNextItemWidth(kField);
    ImGui::PushID(reinterpret_cast<const char*>(&panel), reinterpret_cast<const char*>(&panel + 1));
    card_input_string("##look-name", "My theme", name);
    row_item_note("look-name", ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                  ImGui::GetItemRectMax().y);
    ImGui::PopID();
    name.resize(core::utf8_first_chars(name, kMaxLookNameChars).size());
    row_frame_end(f);
    if (save && chart_looks_save(name, a)) name.clear();
    if (action_row("Apply this look to all charts",
                   "Copy the colours and thickness above to every chart in this layout")) {
      UiAction all;
      all.kind = UiActionKind::PatchAllCharts;
      all.patch = sdk::json_object_from_pair1({"appearance", scene::write_candle_appearance(a)});
      out.push_back(std::move(all));
    }
    if (action_row("Reset this chart to the theme", "Remove every custom colour and size of this chart"))
      push_patch(
          out, panel,
          sdk::json_object_from_pair1({"appearance", scene::write_candle_appearance(scene::CandleAppearance{})}));
  });
  card_note("Changes show at once and are saved with the layout. Each chart keeps its own look.");
}

}  // namespace qx::app
