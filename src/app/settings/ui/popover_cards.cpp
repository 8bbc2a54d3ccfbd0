// The cards of a panel's settings popover: the row renderer that turns each row's
// edit into one patch, the titled row cards with their reset link, the chart type
// row, the resting-orders heat cards and the sections that put them together.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>

#include "app/accounts/feed_change.hpp"
#include "app/accounts/symbol_switch.hpp"
#include "app/chart/chart_looks.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/ui_action.hpp"
#include "app/panel_menus/chart_type.hpp"
#include "app/panels/link_change.hpp"
#include "app/settings/amount_text.hpp"
#include "app/settings/card_frame.hpp"
#include "app/settings/card_rows.hpp"
#include "app/settings/dom_chart_cards.hpp"
#include "app/settings/dom_columns.hpp"
#include "app/settings/footprint_cards.hpp"
#include "app/settings/heat_cards.hpp"
#include "app/settings/liq_cards.hpp"
#include "app/settings/look_cards.hpp"
#include "app/settings/look_preview.hpp"
#include "app/settings/pane_cards.hpp"
#include "app/settings/panel_values.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/settings/profile_cards.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/settings/settings_window.hpp"
#include "app/settings/ui/card_parts.hpp"
#include "app/settings/ui/context_memory.hpp"
#include "core/helpers.hpp"
#include "core/multifeed.hpp"
#include "core/utf8.hpp"
#include "gui/faces.hpp"
#include "gui/hover.hpp"
#include "scene/nav/acceptance.hpp"
#include "shell/settings.hpp"

namespace qx::app {

// A card frame with its heading; true when "Reset to default" was pressed.
bool card_head(std::string_view title, std::string_view help, bool changed) {
  // The order is fixed by the flag: heading, help and gap are drawn first, then the first-row flag
  // is raised, so the next row to take it is the card's own first row. An empty help draws no line
  // but keeps the gap.
  const bool reset = settings_card_header(title, changed);
  if (!help.empty()) sized_label(help, kHelpPt, current_row_colors().help);
  ImGui::Dummy(ImVec2(0, 2));
  ui_set_first_row_flag();
  return reset;
}

// A full-width action row; true when pressed.
bool action_row(std::string_view label, std::string_view hover) {
  (void)ui_take_first_row_flag();  // a heading's flag never reaches the rows after an action row
  const std::string text(label);
  const ImVec4 fill = ImGui::ColorConvertU32ToFloat4(current_row_colors().pill);
  // Two colors and two style variables are pushed for this one button and popped right after it,
  // so the tooltip and later rows keep the surrounding style. The counts passed to the pops have
  // to follow any push added here.
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(current_theme_palette().border));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  const bool pressed = card_item_activated(ui_button(text.c_str(), row_width(), 32));
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
  row_item_note(text, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                ImGui::GetItemRectMax().y);
  // The precision form prints exactly hover.size() bytes, so the view needs no terminator, and a
  // percent sign inside the hover text is printed instead of being read as a format.
  if (!hover.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", int(hover.size()), hover.data());
  return pressed;
}

using core::JsonValue;

namespace {

// The text being typed into a text row, per path and panel, while the field has focus.
std::unordered_map<ImGuiID, std::string>& edit_buffers() {
  // One map serves the text rows of different panels. text_row adds an entry while its field is
  // active and erases it the next time the row is drawn inactive, so the map holds little more
  // than the field being typed in. Being a function static, it lasts for the whole run.
  static std::unordered_map<ImGuiID, std::string> buffers;
  return buffers;
}

// The field shows the buffered text while there is one, otherwise the stored string, and an empty
// text if the stored value is not a string. The buffer carries what was typed from one frame to
// the next without waiting for the queued patch to reach the settings.
std::optional<JsonValue> text_row(const CardRow& row, uint64_t panel, std::string_view label, std::string_view help,
                                  const JsonValue& cur, uint32_t max_chars) {
  std::string key;
  for (const std::string& k : row.path) key += (key.empty() ? "" : ".") + k;
  // The path is joined with dots and hashed on top of a hash of the panel, so {"nav", "kinetic"}
  // would become "nav.kinetic", and the same setting open on two panels gets two buffers. The same
  // id also keeps the "##text" fields of one card apart.
  const ImGuiID id = ImHashStr(key.c_str(), 0, ImHashData(&panel, sizeof panel));
  auto& buffers = edit_buffers();
  auto it = buffers.find(id);
  std::string text = it != buffers.end() ? it->second : cur.is_string() ? cur.s : std::string();
  const RowFrame f = row_frame_begin(label, help, kTextColumn);
  row_control_at(f, kTextColumn, ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(kTextColumn - 4);
  ImGui::PushID(int(id));
  const bool changed = card_input_string("##text", "", text);
  const bool active = ImGui::IsItemActive();
  ImGui::PopID();
  row_frame_end(f);
  // max_chars counts characters, not bytes, and the cut falls between characters: with a limit of
  // 3, "añbc" keeps "añb", which is 4 bytes. Zero means no limit. The cut comes before the buffer
  // and the returned value are written, so both hold the shortened text.
  if (max_chars) text.resize(core::utf8_first_chars(text, max_chars).size());
  if (active)
    buffers[id] = text;
  else
    buffers.erase(id);
  if (changed) return JsonValue::string(text);
  return std::nullopt;
}

// One row: the control its kind (or its schema entry) asks for; the new value when edited.
std::optional<JsonValue> draw_row(const CardRow& row, uint64_t panel, const JsonValue& settings) {
  // A path absent from the settings is shown with row.def, and nothing is stored until the user
  // edits the row. cur is a reference and not a copy, so settings and row have to stay unchanged
  // while the row is drawn.
  const JsonValue* at = card_path_value(settings, row.path);
  const JsonValue& cur = at ? *at : row.def;
  CardRowKind kind = row.kind;
  std::string_view label = row.label, help_full = row.help;
  int64_t imin = row.imin, imax = row.imax;
  double fmin = row.fmin, fmax = row.fmax;
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (const CardChoice& c : row.options) pairs.emplace_back(c.value, c.label);
  uint32_t max_chars = 0;
  bool text = false;
  // For a Setting row the schema entry replaces the label, help and limits copied above and adds
  // its choices, and the row is then drawn as one of the plain kinds below. A tag outside the
  // listed ones becomes a text field, which is a flag here because it has no case in the switch.
  if (kind == CardRowKind::Setting) {
    const shell::SettingSpec& spec = card_row_spec(row);
    label = spec.label, help_full = spec.help;
    using Tag = shell::SettingKindTag;
    switch (spec.kind.tag) {
      case Tag::Bool:
        kind = CardRowKind::Switch;
        break;
      case Tag::Int:
      case Tag::Ticks:
      case Tag::Percent:
      case Tag::Millis:
        kind = CardRowKind::WholeNumber, imin = spec.kind.imin, imax = spec.kind.imax;
        break;
      case Tag::Float:
      case Tag::Pixels:
        kind = CardRowKind::Decimal, fmin = spec.kind.fmin, fmax = spec.kind.fmax;
        break;
      case Tag::Choice:
        kind = CardRowKind::Choice;
        for (const shell::SettingChoice& c : spec.kind.choices) pairs.emplace_back(c.value, c.label);
        break;
      default:
        text = true, max_chars = spec.kind.max_chars;
        break;
    }
  }
  const std::string help = help_first_sentence(help_full);
  // Has to come before the switch: a text row still has the kind Setting, and the switch returns
  // nothing for that kind.
  if (text) return text_row(row, panel, label, help, cur, max_chars);
  switch (kind) {
    case CardRowKind::Switch:
      if (auto v = settings_toggle_row(label, help, cur.is_bool() && cur.b)) return JsonValue::boolean(*v);
      return std::nullopt;
    case CardRowKind::WholeNumber: {
      // The clamp affects what is shown, not what is stored, and needs imin <= imax. The span then
      // picks the control: 0 to 100 spans 100 and gets settings_number_row, while 1 to 102 spans
      // 101 and gets settings_int_row.
      const int64_t shown = std::clamp(card_whole_value(cur, imin), imin, imax);
      if (imax - imin >= 101) {
        if (auto r = settings_int_row(label, help, shown, imin, imax, ""); r.changed)
          return JsonValue::integer(r.value);
        return std::nullopt;
      }
      // settings_number_row works in double, so the result is rounded before it becomes an integer
      // again: 6.9999 is stored as 7, where a bare cast would store 6.
      if (auto r = settings_number_row(label, help, double(shown), double(imin), double(imax), 1, "", 0); r.changed)
        return JsonValue::integer(int64_t(std::round(r.value)));
      return std::nullopt;
    }
    case CardRowKind::Percent: {
      // The stored value is a fraction and the scale of 100 is for display: 0.25 reads as 25 %,
      // and an edit to 30 % is returned as 0.3. fmin and fmax are in stored units, not in percent.
      const double shown = std::clamp(card_number_value(cur, fmin), fmin, fmax);
      if (auto r = settings_number_row(label, help, shown, fmin, fmax, 100, " %", 0); r.changed)
        return JsonValue::floating(r.value);
      return std::nullopt;
    }
    case CardRowKind::Decimal: {
      const double shown = std::clamp(card_number_value(cur, fmin), fmin, fmax);
      // A span of up to 100, such as the 0.2 to 6.0 of a DOM column's width, gets the number row
      // with one decimal; a wider one, such as the 30 to 400 of the pane height, gets the float
      // row.
      const auto r = fmax - fmin <= 100 ? settings_number_row(label, help, shown, fmin, fmax, 1, "", 1)
                                        : settings_float_row(label, help, shown, fmin, fmax, 0.05, "");
      if (r.changed) return JsonValue::floating(r.value);
      return std::nullopt;
    }
    case CardRowKind::Choice:
      if (auto v = settings_choice_row_simple(label, help, cur.is_string() ? std::string_view(cur.s) : "", pairs))
        return JsonValue::string(*v);
      return std::nullopt;
    case CardRowKind::Setting:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void draw_card_rows(uint64_t panel, const JsonValue& settings, std::span<const CardRow> rows,
                    std::vector<UiAction>& out) {
  // Hidden rows are skipped before anything is pushed, so the id stack stays balanced. Each edited
  // row queues a patch of its own, so rows do not overwrite one another as they do where a body
  // returns a single patch.
  for (const CardRow& row : rows) {
    if (!card_row_visible(settings, row)) continue;
    std::string id;
    // The id is built from the full path with a dot after each part, for example
    // "price_scale.mode.", so rows that end in the same member name or carry the same label do not
    // share widget state.
    for (const std::string& k : row.path) id += k + ".";
    ImGui::PushID(id.c_str());
    std::optional<JsonValue> v = draw_row(row, panel, settings);
    ImGui::PopID();
    if (v) push_patch(out, panel, card_path_patch(row.path, std::move(*v)));
  }
}

void settings_rows_card(uint64_t panel, const JsonValue& settings, std::string_view title, std::string_view help,
                        std::span<const CardRow> rows, std::vector<UiAction>& out) {
  // card_rows_differ is evaluated before the rows are drawn, against the same settings the rows
  // show. The reset patch is queued after any patch from a row, so within one frame it is the
  // later of the two; when card_rows_reset_patch yields nothing, nothing is queued.
  const bool reset =
      inline_card(title, help, card_rows_differ(settings, rows), [&] { draw_card_rows(panel, settings, rows, out); });
  if (reset)
    if (auto patch = card_rows_reset_patch(settings, rows)) push_patch(out, panel, std::move(*patch));
}

void sizes_card(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  settings_rows_card(panel, settings, "Sizes", "How sizes are written, and which big ones stand out (all panels)",
                     sizes_rows(), out);
}

// "Show as": the chart type in a drop-down of its own per panel.
void chart_type_row(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  // An unknown chart type leaves the preview at "Candles" and no entry of the open list marked,
  // since the two are matched separately against current.
  const std::string_view current = current_chart_type(settings);
  std::string_view shown = "Candles";
  for (const ChartTypeChoice& c : chart_types())
    if (c.key == current) shown = c.label;
  const RowFrame f = row_frame_begin("Show as", "", kBarTypeColumn);
  row_control_at(f, kBarTypeColumn, ImGui::GetFrameHeight());
  ImGui::PushID("pop-chart-type");
  // Pushing the begin and end of the variable hashes all eight bytes of the panel id. PushID(int)
  // would drop the upper half, and two panels that differ there would share the state of this
  // drop-down.
  ImGui::PushID(reinterpret_cast<const char*>(&panel), reinterpret_cast<const char*>(&panel + 1));
  ImGui::SetNextItemWidth(200);
  const std::string preview(shown);
  const bool open = ui_begin_combo("##show-as", preview.c_str());
  row_item_note("show-as:" + preview, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                ImGui::GetItemRectMax().y);
  if (open) {
    for (const ChartTypeChoice& c : chart_types()) {
      const std::string label(c.label);
      // Selectable reports a click on the current type too, so choosing it again queues the same
      // value once more. EndCombo below belongs inside the if: ImGui wants it just for a combo
      // that reported itself open.
      if (ImGui::Selectable(label.c_str(), c.key == current))
        push_patch(out, panel, sdk::json_object_from_pair1({"chart_type", JsonValue::string(std::string(c.key))}));
      row_item_note("chart-type:" + label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                    ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
  ImGui::PopID();
  row_frame_end(f);
}

// The greyed "Delta by price" of a chart type that cannot draw the column, with the reason.
void delta_unavailable_row(std::string_view note) {
  // The checkbox needs a bool to point at, and this one is thrown away: the control is disabled
  // and the row reports nothing back. The reason is given twice, as a hover text and as wrapped
  // text under the box.
  bool off = false;
  ImGui::BeginDisabled();
  ui_checkbox("Delta by price", &off);
  ImGui::EndDisabled();
  row_item_note("Delta by price", ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                ImGui::GetItemRectMax().y, true);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%.*s", int(note.size()), note.data());
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  // The wrap position is measured from the window's left edge, so the cursor position has to be
  // added to the row width; the width alone would wrap too early for an indented row.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + row_width());
  ImGui::TextUnformatted(note.data(), note.data() + note.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// ---- the sections

namespace {

constexpr std::string_view kHeatDeltaNote =
    "The heatmap has its own price scale for resting orders, so the delta column is not drawn on it. Switch to a "
    "candle chart for the column.";
constexpr std::string_view kTpoDeltaNote =
    "The market profile shows time at each price (letters and cubes), not traded volume. Switch to a candle chart "
    "for the delta column.";
constexpr std::string_view kFootprintDeltaNote =
    "The footprint already shows buyers and sellers at every price inside each bar; set Show to Delta for the net. A "
    "second column is not added to it.";

void length_row(uint64_t panel, const shell::BarType& bars, const BarPace& pace, std::vector<UiAction>& out);

// The "Chart" card of a heat map, TPO or footprint chart; the last two with their candle length.
void chart_card(uint64_t panel, const JsonValue& settings, std::string_view note, const PopoverContext* with_bars,
                std::vector<UiAction>& out);

// A TPO or footprint chart's "More settings": its Chart card, all its options and the margins.
void chart_type_more_fold(std::string_view key, uint64_t panel, const JsonValue& settings, std::string_view note,
                          const char* title, const std::vector<CardRow>& rows, const PopoverContext& ctx,
                          std::vector<UiAction>& out) {
  // Passing &ctx makes chart_card add the candle length row; heat_section passes a null pointer
  // there and gets the card without it. The fold's key is also compared below, so renaming
  // "fp-more" at the caller would drop the closing note.
  more_fold(key, [&] {
    ui_set_first_row_flag();
    chart_card(panel, settings, note, &ctx, out);
    settings_rows_card(panel, settings, title, "", rows, out);
    settings_rows_card(panel, settings, "Margins", "Empty space around the bars, in percent of the chart",
                       margin_rows(), out);
    if (key == "fp-more") card_note("Resting orders and the DOM have their own settings: double-click them.");
  });
}

void tick_trace_card(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  // t is read once, and the rows of the card show that copy. An edit is queued as a patch and does
  // not change t, so dependent rows open or close when a later frame reads the changed settings.
  const scene::TickTraceSettings t = tick_trace_card_settings(settings);
  // The value is wrapped twice, so moving the glow to 40 % queues {"tick_trace": {"glow": 0.4}}.
  // Each row sends its own member and none of its neighbours.
  auto queue = [&](std::string_view k, JsonValue v) {
    push_patch(out, panel, sdk::json_object_from_pair1({"tick_trace", sdk::json_object_from_pair1({k, std::move(v)})}));
  };
  // lo and hi are limits of the stored value, and scale is applied for display: the glow runs from
  // 0 to 1 with a scale of 100, so the user sees 0 to 100 %, while the zone width is stored as 15
  // to 40 and uses a scale of 1.
  auto number = [&](const char* label, const char* help, float v, double lo, double hi, double scale, const char* unit,
                    int decimals, const char* key) {
    if (auto r = settings_number_row(label, help, double(v), lo, hi, scale, unit, decimals); r.changed)
      queue(key, JsonValue::floating(r.value));
  };
  auto toggle = [&](const char* label, const char* help, bool v, const char* key) {
    if (auto r = settings_toggle_row(label, help, v)) queue(key, JsonValue::boolean(*r));
  };
  const bool reset = inline_card(
      "Live tick trace", "Every trade as a dot joined by a line, the forming candle growing beside it",
      tick_trace_changed(t), [&] {
        toggle("Show the live tick trace",
               "Each trade is drawn the moment it arrives: the newest is the glowing dot with its price, and the "
               "running bar grows as a candle on the right",
               t.on, "on");
        // Leaves the card's body, not tick_trace_card: with the trace off, the card shrinks to its
        // switch, and the reset below is still handled.
        if (!t.on) return;
        if (auto r = settings_int_row("Trace length", "How many of the newest trades are traced",
                                      int64_t(t.trace_ticks), 20, 4000, " trades");
            r.changed)
          queue("trace_ticks", JsonValue::integer(r.value));
        number("Dot size", "How big each trade dot is", t.dot_size, 1, 10, 1, " px", 1, "dot_size");
        number("Line thickness", "The line from one trade to the next", t.line_width, 0.5, 5, 1, " px", 1,
               "line_width");
        number("Glow", "How strongly the newest trade glows", t.glow, 0, 1, 100, " %", 0, "glow");
        toggle("Forming candle on the right", "The running bar as a big candle beside the trace", t.live_zone,
               "live_zone");
        if (t.live_zone) {
          number("Width of that area", "How much of the chart this area takes", t.zone_pct, 15, 40, 1, " %", 0,
                 "zone_pct");
          toggle("Dashed high and low", "Dashed lines at the bar's highest and lowest trade", t.guide, "guide");
        }
        toggle("Faint dots inside the candles", "The trades of finished bars stay behind their candle", t.in_bars,
               "in_bars");
        if (t.in_bars)
          number("Faint dots: opacity", "How visible they are (candles stay solid)", t.in_bars_opacity, 0.05, 1, 100,
                 " %", 0, "in_bars_opacity");
        static constexpr std::pair<std::string_view, std::string_view> kTimer[] = {
            {"off", "Off"}, {"elapsed", "Elapsed"}, {"remaining", "Left"}};
        // Maps the enum back to the names that the choice row compares and stores. TimerMode
        // values other than Off and Elapsed show as "remaining", so a new mode needs its own
        // branch here and its own entry in kTimer.
        const std::string_view timer = t.timer == scene::TimerMode::Off       ? "off"
                                       : t.timer == scene::TimerMode::Elapsed ? "elapsed"
                                                                              : "remaining";
        if (auto v =
                settings_choice_row_simple("Bar timer", "A clock for the running bar (time candles)", timer, kTimer))
          queue("timer", JsonValue::string(*v));
        toggle("Show trade to screen delay", "Measured: exchange message arrives to trade on screen", t.latency,
               "latency");
        // The fold's frame follows the last row without a gap; its rows come 4 under its heading.
        const ThemePalette pal = current_theme_palette();
        more_fold(
            "tt-colors",
            [&] {
              ui_set_first_row_flag();
              // Each entry pairs the member name that queue writes with the user's own color, if
              // there is one, and the theme color to offer without it. The loop below then treats
              // the four colors alike.
              struct Row {
                const char *key, *label, *help;
                std::optional<uint32_t> custom;
                uint32_t theme;
              } rows[] = {
                  {"color_dots", "Dots", "Color of the trade dots", t.color_dots, pal.info_accent},
                  {"color_line", "Line", "Color of the line between trades (default: the dot color)", t.color_line,
                   pal.info_accent},
                  {"color_head", "Newest trade", "Color of the glowing dot and its price tag outline", t.color_head,
                   pal.text},
                  {"color_guide", "Dashed high and low",
                   "Color of both dashed lines (default: the buying and selling colors)", t.color_guide, pal.positive},
              };
              for (const Row& r : rows) {
                // The top byte is forced to full so the swatch is opaque: 0x00336699 becomes
                // 0xFF336699. The stored color is not touched by this, and without a custom color
                // the row gets nullopt together with r.theme.
                const std::optional<uint32_t> shown =
                    r.custom ? std::optional<uint32_t>(*r.custom | 0xFF000000u) : std::nullopt;
                const ColorRowResult c = settings_color_row(r.label, r.help, shown, r.theme);
                if (c.kind == ColorRowResult::Kind::Set) queue(r.key, JsonValue::string(hex_color_text(c.rgba)));
                if (c.kind == ColorRowResult::Kind::Reset) queue(r.key, JsonValue::string(""));
              }
            },
            "Colors");
      });
  if (reset) push_patch(out, panel, tick_trace_reset_patch());
}

// The panel's bar type: its own "bars" text, else the layout's, else one-minute bars.
shell::BarType panel_bar_type(const JsonValue& settings, const std::optional<shell::BarType>& layout_bars) {
  // Text that bar_type_from_text cannot read is treated like an absent "bars", so the layout's
  // type comes next instead of an error. Callers can therefore count on getting some bar type
  // back.
  if (const JsonValue* b = settings.is_object() ? core::json_object_get(settings, "bars") : nullptr;
      b && b->is_string())
    if (auto t = bar_type_from_text(b->s)) return *t;
  return layout_bars.value_or(shell::BarType{});
}

// A drop-down 200 points wide at the right of a row; `body` draws its open list.
template <typename Body>
void row_drop_down(const char* label, const char* id, uint64_t panel, const std::string& face, Body&& body) {
  // id serves twice: it is pushed on the id stack together with the panel, so the shared "##drop"
  // label is distinct per row and panel, and it prefixes the note, as in "pop-style:Candles". body
  // runs between a successful ui_begin_combo and EndCombo, with both ids still pushed.
  const RowFrame f = row_frame_begin(label, "", kBarTypeColumn);
  row_control_at(f, kBarTypeColumn, ImGui::GetFrameHeight());
  ImGui::PushID(id);
  ImGui::PushID(reinterpret_cast<const char*>(&panel), reinterpret_cast<const char*>(&panel + 1));
  ImGui::SetNextItemWidth(200);
  const bool open = ui_begin_combo("##drop", face.c_str(), ImGuiComboFlags_HeightLargest);
  row_item_note(std::string(id) + ":" + face, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
  if (open) {
    body();
    ImGui::EndCombo();
  }
  ImGui::PopID();
  ImGui::PopID();
  row_frame_end(f);
}

// Decides which bar types bar_menu_trade_volume_sections remembers for its way back. Tick and
// volume bars are left out, as these are what the user returns from; a new time-like BarKind has
// to be added here to be remembered.
bool time_based(const shell::BarType& b) {
  return b.kind == shell::BarKind::Time || b.kind == shell::BarKind::Second || b.kind == shell::BarKind::Nanos;
}

// A 12-point caption with a line under it, 8 points below what came before unless first.
void bar_menu_caption(const char* text, bool first) {
  if (!first) ImGui::Dummy(ImVec2(0, 8));
  {
    const gui::StrongFace bold;
    sized_label(text, 12, current_theme_palette().text_muted);
  }
  ImGui::Separator();
}

// Chips that wrap within 260 points; true when the one drawn was clicked.
bool menu_chip(const std::string& label, bool selected, float left, bool first) {
  // The width is worked out before drawing, since the choice to stay on the line depends on it.
  // With the last chip ending at left + 200 and a spacing of 8, a chip 50 wide reaches 258 and
  // stays, while one 60 wide would reach 268 and starts a new line. left has to be a screen
  // position, like the item rectangle.
  const float w = ui_item_width(ImGui::CalcTextSize(label.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x);
  if (!first && ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + w <= left + 260) ImGui::SameLine();
  const bool clicked = ui_selectable(label.c_str(), selected, 0, w, 0);
  row_item_note((selected ? "chip*:" : "chip:") + label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
  return clicked;
}

}  // namespace

// "Trades per bar" and "Volume per bar" of the bar-type menu, and the way back to time bars.
void bar_menu_trade_volume_sections(uint64_t panel, const shell::BarType& bars, const BarPace& pace,
                                    std::vector<UiAction>& out) {
  // Per panel, for as long as the toolkit's context: the last time-based bars seen and the
  // custom amount being typed.
  struct BarMenuMemory {
    std::unordered_map<uint64_t, shell::BarType> last_time;
    std::unordered_map<uint64_t, std::string> vol_text;
  };
  BarMenuMemory& memory = context_memory<BarMenuMemory>();
  auto& last_time = memory.last_time;
  auto& vol_text = memory.vol_text;
  // Noted each time the sections are drawn with time bars, and before the lookup below, so the way
  // back follows the latest time bars seen here. A panel not yet seen here with time bars has no
  // entry and gets no "Back to" button.
  if (time_based(bars)) last_time[panel] = bars;
  const auto remembered = last_time.find(panel);
  const bool on_ticks = bars.kind == shell::BarKind::Tick, on_volume = bars.kind == shell::BarKind::Volume;
  const int64_t scale = std::max<int64_t>(pace.scale, 1);
  // A bar type goes out as an action from ui_set_bar_type and not through push_patch as most
  // settings do. The chips, the drag field and the amount field end up here; the "Back to" button
  // sends the remembered type directly.
  auto queue = [&](shell::BarKind kind, uint64_t value) {
    shell::BarType t;
    t.kind = kind;
    t.value = value;
    out.push_back(ui_set_bar_type(t, panel));
  };
  bar_menu_caption("Trades per bar", true);
  const float left = ImGui::GetCursorScreenPos().x;
  bool first = true;
  for (int64_t n : {50, 100, 233, 500, 1000, 2000}) {
    if (menu_chip(std::to_string(n), on_ticks && bars.value == uint64_t(n), left, first))
      queue(shell::BarKind::Tick, n);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", trade_chip_hover(n).c_str());
    first = false;
  }
  ImGui::TextUnformatted("Custom");
  ImGui::SameLine();
  // Starts from the current count on tick bars and from 100 otherwise, so a drag has an origin in
  // both cases. count is local and rebuilt from bars each frame, so a change would be lost if it
  // were not queued at once.
  int64_t count = on_ticks ? int64_t(bars.value) : 100;
  const int64_t lo = 1, hi = 1'000'000;
  ImGui::SetNextItemWidth(120);
  // The limits bound a drag, but ImGui lets a value typed after Ctrl+click go past them, so count
  // is clamped again before it is cast to unsigned: -5 becomes 1 rather than a huge number.
  if (ImGui::DragScalar("##trades", ImGuiDataType_S64, &count, 1, &lo, &hi, count == 1 ? "%lld trade" : "%lld trades"))
    queue(shell::BarKind::Tick, uint64_t(std::clamp(count, lo, hi)));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Any trade count per bar");
  bar_menu_caption("Volume per bar", false);
  // A volume size is in the instrument's own units: the chips and the amount wait for it.
  const bool sizes_known = pace.scale_known;
  const auto waiting_hover = [&] {
    if (!sizes_known && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("Connect first: sizes are in this instrument's own units");
  };
  ImGui::BeginDisabled(!sizes_known);
  const std::array<int64_t, 3> sugg = volume_suggestions(pace);
  // per_minute runs in parallel with the three suggestions and gives the hover text its number, so
  // the two lists have to keep the same order and length.
  const int per_minute[] = {15, 5, 1};
  first = true;
  for (size_t i = 0; i < 3; ++i) {
    const std::string label = format_amount(sugg[i], scale);
    if (menu_chip(label, on_volume && bars.value == uint64_t(sugg[i]), left, first) && sizes_known)
      queue(shell::BarKind::Volume, uint64_t(sugg[i]));
    // The two hover texts exclude each other: this one needs sizes_known, and waiting_hover speaks
    // when it is false. Both ask about the chip just drawn, so no widget may come between.
    if (sizes_known && ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", volume_chip_hover(label, per_minute[i], bar_pace_known(pace)).c_str());
    waiting_hover();
    first = false;
  }
  ImGui::TextUnformatted("Custom");
  ImGui::SameLine();
  // try_emplace leaves an existing entry alone, so the amount is filled in on the panel's first
  // draw and afterwards holds what the user typed. The field edits it->second in place. The seed
  // is the current volume on volume bars and the middle suggestion otherwise.
  auto [it, fresh] = vol_text.try_emplace(panel);
  if (fresh) it->second = format_amount(on_volume ? int64_t(bars.value) : sugg[1], scale);
  ImGui::SetNextItemWidth(70);
  card_input_string("##amount", "", it->second);
  row_item_note("amount", ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                ImGui::GetItemRectMax().y);
  if (sizes_known && ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Any amount, fractions allowed down to the instrument's lot step (for example                  0.01 or "
        "25). Press Enter.");
  waiting_hover();
  const std::optional<int64_t> amount = parse_amount(it->second, scale);
  // Applied on Enter only (the main key or the keypad's): leaving the field another way
  // keeps the chart as it is. The toolkit reads keys by the window system's codes.
  const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
  // IsItemDeactivated refers to the amount field, so it is asked before the text below becomes the
  // last item. The amount is dereferenced just when parsing gave one, and zero or less is dropped
  // before the cast to unsigned.
  if (sizes_known && ImGui::IsItemDeactivated() && enter && amount && *amount > 0)
    queue(shell::BarKind::Volume, uint64_t(*amount));
  ImGui::SameLine();
  ImGui::TextUnformatted(amount ? "units" : "not a number");
  row_item_note(amount ? "units" : "not a number", ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
  ImGui::EndDisabled();
  // Shown on tick or volume bars once a time-based type has been remembered. The iterator stays
  // valid to this point because nothing is inserted into last_time after the lookup; keep any new
  // insertion above it.
  if ((on_ticks || on_volume) && remembered != last_time.end()) {
    const std::string label = "Back to " + bar_type_menu_label(remembered->second);
    if (card_item_activated(ui_button(label.c_str()))) out.push_back(ui_set_bar_type(remembered->second, panel));
    row_item_note(label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                  ImGui::GetItemRectMax().y);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Return to time bars; the view keeps its symbol and zoom");
  }
}

namespace {

// "Style" and "Candle length" of the View card.
void style_and_length_rows(uint64_t panel, const JsonValue& settings, const shell::BarType& bars, const BarPace& pace,
                           std::vector<UiAction>& out) {
  const JsonValue* cs = settings.is_object() ? core::json_object_get(settings, "chart_style") : nullptr;
  // The view refers to text inside settings, and "candles" is assumed when the member is absent or
  // not a string. A style that chart_style_rows does not list leaves the face at "Candles" and no
  // entry marked.
  const std::string_view style = cs && cs->is_string() ? std::string_view(cs->s) : "candles";
  std::string face = "Candles";
  for (const ChartStyleRow& r : chart_style_rows())
    if (r.key == style) face = std::string(r.label);
  row_drop_down("Style", "pop-style", panel, face, [&] {
    std::string_view group;
    for (const ChartStyleRow& r : chart_style_rows()) {
      // A group caption is drawn whenever the group differs from the previous row's, so
      // chart_style_rows has to keep the rows of a group together; a split group would get its
      // caption twice.
      if (r.group != group) {
        group = r.group;
        gui::strong_label(group);
        row_item_note(group, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                      ImGui::GetItemRectMax().y);
      }
      const std::string label(r.label);
      if (ImGui::Selectable(label.c_str(), r.key == style)) push_patch(out, panel, chart_style_patch(r, bars));
      row_item_note("style:" + label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                    ImGui::GetItemRectMax().y);
    }
  });
  length_row(panel, bars, pace, out);
}

void length_row(uint64_t panel, const shell::BarType& bars, const BarPace& pace, std::vector<UiAction>& out) {
  row_drop_down("Candle length", "pop-bars", panel, bar_type_menu_label(bars), [&] {
    // The preset list reports its pick as JSON in picked, which is converted before being sent; a
    // value that bar_type_from_json cannot read is dropped. The tick and volume sections below
    // queue their own actions and do not use picked.
    std::optional<JsonValue> picked;
    bar_type_preset_list(bars, picked);
    if (picked)
      if (auto t = shell::bar_type_from_json(*picked)) out.push_back(ui_set_bar_type(*t, panel));
    bar_menu_trade_volume_sections(panel, bars, pace, out);
  });
}

void chart_card(uint64_t panel, const JsonValue& settings, std::string_view note, const PopoverContext* with_bars,
                std::vector<UiAction>& out) {
  inline_card("Chart", "", false, [&] {
    chart_type_row(panel, settings, out);
    // A null with_bars is the heat map's case and means no candle length row. The card passes
    // false for changed and ignores what inline_card returns, so it has no reset of its own.
    if (with_bars) length_row(panel, panel_bar_type(settings, with_bars->layout_bars), with_bars->pace, out);
    delta_unavailable_row(note);
  });
}

void chart_section(uint64_t panel, const JsonValue& settings, const PopoverContext& ctx, std::vector<UiAction>& out) {
  inline_card("View", "", false, [&] {
    chart_type_row(panel, settings, out);
    style_and_length_rows(panel, settings, panel_bar_type(settings, ctx.layout_bars), ctx.pace, out);
    // The broker feed's instruments have an options chain.
    if (ctx.venue == core::VenueCode::Schwab) {
      if (card_item_activated(ui_button("Options chain (Schwab)")))
        out.push_back(ui_run_command("schwab.chain", panel));
      row_item_note("Options chain (Schwab)", ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                    ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Open the options chain for this symbol");
    }
  });
  settings_rows_card(panel, settings, "On the chart", "", on_chart_rows(), out);
  const scene::CandleAppearance look = look_of_settings(settings);
  // The result of inline_card is the press on reset, so this long condition draws the whole card
  // first and the patch follows if the link was pressed. The reset writes a default-built
  // CandleAppearance in full, whereas the toggle inside sends the one member "use_theme".
  if (inline_card("Candle & chart appearance",
                  "Candle colours, body and wick thickness, background, grid and crosshair",
                  !look_is_theme_default(look), [&] {
                    look_preview(look, 70);
                    ImGui::Dummy(ImVec2(0, 6));
                    ui_set_first_row_flag();
                    if (auto v = settings_toggle_row("Use theme colors", "Off: the colours you chose for this chart",
                                                     look.use_theme))
                      push_patch(out, panel, look_patch("use_theme", JsonValue::boolean(*v)));
                    if (action_row("Customize colors and thickness...",
                                   "Colours of bodies, wicks and borders, thickness, background, themes"))
                      out.push_back(ui_open_look_editor(panel));
                  }))
    push_patch(out, panel,
               sdk::json_object_from_pair1({"appearance", scene::write_candle_appearance(scene::CandleAppearance{})}));
  tick_trace_card(panel, settings, out);
}

// The chart's "More settings": the pointer and legend, and the margins (one fold per chart).
void chart_more_fold(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  // The panel goes into the hash, so opening the fold on one chart leaves the fold of another
  // alone, and | 1 keeps the id from being zero.
  ImGui::PushID(int(ui_hash_str_u64_b(kUiIdKey1, "chart-more", panel, 0) | 1));
  more_fold("chart-more", [&] {
    ui_set_first_row_flag();
    settings_rows_card(panel, settings, "Pointer and legend", "", pointer_legend_rows(), out);
    settings_rows_card(panel, settings, "Margins", "Empty space around the bars, in percent of the chart",
                       margin_rows(), out);
  });
  ImGui::PopID();
}

void heat_section(uint64_t panel, const JsonValue& settings, std::string_view status, std::vector<UiAction>& out) {
  // The section serves two situations. If the chart itself is the resting-orders map, it gets the
  // chart type row, so that the user can switch away, and the right margin. If the map goes with
  // another chart type, the color cards alone are drawn, with the flag that tells the two apart
  // set to true.
  if (current_chart_type(settings) == "resting_orders") {
    chart_card(panel, settings, kHeatDeltaNote, nullptr, out);
    colors_contrast_cards(panel, settings, false, status, out);
    settings_rows_card(panel, settings, "Margins", "Empty space around the bars, in percent of the chart",
                       right_margin_row(), out);
  } else {
    colors_contrast_cards(panel, settings, true, status, out);
  }
}

// ---- the liquidation map

constexpr std::string_view kLiqExplainer =
    "The glow is the dollar amount of open positions whose LIQUIDATION price sits at that price and time, worked out "
    "from each position's entry, leverage and the exchange's maintenance margin, not from where the positions were "
    "opened. The brighter, the more dollars: the colors run from dark through purple, blue, teal and green to yellow "
    "for the biggest wall. The exchange force-closes them with market orders when price gets there, so glow below the "
    "price is forced selling waiting to happen (longs) and glow above it is forced buying (shorts); the bars at the "
    "right edge add it up for the newest moment. Levels the price has already crossed fade out, and disappear at the "
    "next 15-minute replay. Hyperliquid positions are observed; Binance, Bybit and OKX positions are inferred from "
    "open-interest changes, so their error is wider. The engine had about one day of data on 17 October and scoring "
    "starts after 14 days.";

void liq_section(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  const scene::LiqSettings s = liq_card_settings(settings);
  auto queue = [&](std::string_view k, JsonValue v) { push_patch(out, panel, liq_patch(k, std::move(v))); };
  inline_card("Show", "", false, [&] {
    if (auto v = settings_toggle_row("Liquidation map",
                                     "A heat map behind the candles, one glow for every price and time", s.on))
      queue("on", JsonValue::boolean(*v));
  });
  static constexpr std::pair<std::string_view, std::string_view> kPalettes[] = {{"aurora", "Aurora (purple to yellow)"},
                                                                                {"fire", "Fire (red to white)"},
                                                                                {"ice", "Ice (blue to white)"},
                                                                                {"mono", "Grey"}};
  const bool reset = inline_card("Look", "", liq_look_changed(s), [&] {
    // s.palette is an index and the choice row works with names, so the order of kPalettes has to
    // match the numbering of the setting. min keeps a number beyond the table inside it: 7 shows
    // as entry 3, "mono".
    if (auto v = settings_choice_row_simple("Colors", "From dark to the biggest level",
                                            kPalettes[std::min<size_t>(s.palette, 3)].first, kPalettes))
      queue("palette", JsonValue::string(*v));
    if (auto r = settings_number_row("Intensity", "Low: only the big walls glow. High: small levels show too",
                                     s.intensity, 0.1, 1, 100, "%", 0);
        r.changed)
      queue("intensity", JsonValue::floating(r.value));
    if (auto v = settings_toggle_row("Smooth", "Blend neighbouring prices. Off shows hard rows", s.smooth))
      queue("smooth", JsonValue::boolean(*v));
    if (auto v = settings_toggle_row("Show profile",
                                     "Bars at the right edge: all liquidation dollars at each price now, longs below "
                                     "the price and shorts above",
                                     s.profile))
      queue("profile", JsonValue::boolean(*v));
    if (auto v = settings_toggle_row("Top walls",
                                     "Name the 3 biggest selling and 3 biggest buying levels, with dollars and "
                                     "distance from the price",
                                     s.top_levels))
      queue("top_levels", JsonValue::boolean(*v));
  });
  if (reset) push_patch(out, panel, liq_look_reset_patch());
  more_fold("liq-more", [&] {
    ui_set_first_row_flag();
    // The settings hold dollars and the row shows millions: 2,500,000 appears as 2.5 M$, and an
    // edit to 2.75 is stored as 2,750,000. The limits and the step are in millions too. The
    // brightness row below converts the same way.
    if (auto r = settings_float_row("Smallest level shown", "Levels with fewer dollars than this are not drawn",
                                    s.min_usd / 1e6, 0, 100000, 0.25, " M$");
        r.changed)
      queue("min_usd", JsonValue::floating(r.value * 1e6));
    if (auto r =
            settings_float_row("Full brightness at", "Dollars drawn at full strength (0 = the biggest level on screen)",
                               s.max_usd / 1e6, 0, 1000000, 1, " M$");
        r.changed)
      queue("max_usd", JsonValue::floating(r.value * 1e6));
    static constexpr std::pair<std::string_view, std::string_view> kScale[] = {{"log", "Log"}, {"linear", "Linear"}};
    if (auto v = settings_choice_row_simple("Brightness follows",
                                            "Log shows small levels next to huge ones; linear shows only the huge ones",
                                            s.log_scale ? "log" : "linear", kScale))
      queue("log_scale", JsonValue::boolean(*v == "log"));
    if (auto r = settings_number_row("Opacity",
                                     "How strong the strongest glow is. It gives way by itself over the resting-orders "
                                     "map",
                                     s.opacity, 0.05, 1, 100, "%", 0);
        r.changed)
      queue("opacity", JsonValue::floating(r.value));
    if (auto v = settings_toggle_row("Fade crossed levels",
                                     "Levels the price has already passed through lose their glow", s.fade_crossed))
      queue("fade_crossed", JsonValue::boolean(*v));
    const ThemePalette pal = current_theme_palette();
    struct Side {
      const char *label, *help, *key;
      std::optional<uint32_t> custom;
      uint32_t theme;
    } sides[] = {{"Longs (profile)", "Bars and names below the price", "sell_color", s.sell_color,
                  color_mix(pal.negative, pal.status_pending, 0.5)},
                 {"Shorts (profile)", "Bars and names above the price", "buy_color", s.buy_color, pal.status_ok}};
    for (const Side& side : sides) {
      const std::optional<uint32_t> shown =
          side.custom ? std::optional<uint32_t>(*side.custom | 0xFF000000u) : std::nullopt;
      const ColorRowResult r = settings_color_row(side.label, side.help, shown, side.theme);
      if (r.kind == ColorRowResult::Kind::Set) queue(side.key, JsonValue::string(hex_color_text(r.rgba)));
      if (r.kind == ColorRowResult::Kind::Reset) queue(side.key, JsonValue::string(""));
    }
  });
  inline_card("What you are looking at", "", false,
              [&] { sized_label(kLiqExplainer, kHelpPt, current_row_colors().help); });
}

// ---- a profile column

void profile_section(uint64_t panel, const JsonValue& settings, uint64_t index, std::vector<UiAction>& out) {
  const std::vector<std::string> profiles = json_text_list(settings, "profiles");
  const size_t i = size_t(index), n = profiles.size();
  // An index past the end of the list, which can happen when a column goes away while its popover
  // is open, gives an empty scope instead of an access out of range. The same i is looked up in
  // order further down, with a check of its own.
  const std::string current = i < n ? profiles[i] : std::string();
  inline_card("Buying and selling by price", "", false, [&] {
    const RowFrame f = row_frame_begin("Time range", "Which part of the day this column adds up", kBarTypeColumn);
    row_control_at(f, kBarTypeColumn, ImGui::GetFrameHeight());
    ImGui::PushID(int(ui_hash_str_u64_b(kUiIdKey2, "pop-scope", panel, index) | 1));
    ImGui::SetNextItemWidth(200);
    const std::string face = profile_scope_label(current);
    const bool open = ui_begin_combo("##scope", face.c_str());
    row_item_note("scope:" + face, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                  ImGui::GetItemRectMax().y);
    if (open) {
      for (const ProfileScopeChoice& c : kProfileScopeChoices) {
        const std::string label(c.label);
        if (ImGui::Selectable(label.c_str(), c.value == current) && c.value != current)
          queue_profiles_patch(panel, out, profile_pick_list(profiles, i, c.value));
        row_item_note("scope-entry:" + label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                      ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
    row_frame_end(f);
  });
  const std::vector<std::string> numbers = json_text_list(settings, "profile_columns");
  inline_card("Numbers next to the bars", "", false, [&] {
    for (const ProfileNumberChoice& c : profile_number_choices()) {
      const bool on = std::find(numbers.begin(), numbers.end(), c.value) != numbers.end();
      // profile_numbers_list builds the whole list anew from the old names, the toggled one and
      // its new state, since the patch carries "profile_columns" as a complete array and not as a
      // single entry.
      if (auto v = settings_toggle_row(c.label, "", on)) {
        JsonValue list = JsonValue::array();
        for (const std::string& t : profile_numbers_list(numbers, c.value, *v))
          list.arr.push_back(JsonValue::string(t));
        push_patch(out, panel, sdk::json_object_from_pair1({"profile_columns", std::move(list)}));
      }
    }
  });
  settings_rows_card(panel, settings, "Rows", "The more price steps per row, the thicker the bar", profile_row_rows(),
                     out);
  const std::vector<int64_t> order = profile_order_of(settings, n);
  // order lists column indexes from left to right, and p is this column's place in it. With order
  // [2, 0, 1] and index 0, p is 1: Move left works on places 0 and 1, Move right on places 1 and
  // 2. p has a meaning just when found is true, and the move buttons are drawn in that case alone.
  const auto at = std::find(order.begin(), order.end(), int64_t(i));
  const bool found = at != order.end();
  const size_t p = size_t(at - order.begin());
  inline_card("This column", "You can also drag its title", false, [&] {
    // A button that came up under a resting pointer (the row wrapped, a move just applied)
    // takes the click completed over it; a disabled one takes none.
    auto button = [&](const char* label, bool enabled) {
      ImGui::BeginDisabled(!enabled);
      const bool pressed = card_item_activated(ui_button(label));
      ImGui::EndDisabled();
      row_item_note(label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                    ImGui::GetItemRectMax().y, !enabled);
      return pressed;
    };
    // Left to right, wrapping onto a further line when the next one does not fit.
    const float right = ImGui::GetCursorScreenPos().x + row_width();
    if (found) {
      // p - 1 is computed when the button is pressed, which cannot happen at p == 0 because the
      // button is disabled there, so the unsigned subtraction does not wrap.
      if (button("Move left", p > 0)) push_patch(out, panel, profile_move_patch(order, p - 1, p));
      flow(right, "Move right");
      if (button("Move right", p + 1 < n)) push_patch(out, panel, profile_move_patch(order, p, p + 1));
      flow(right, "Remove this column");
    }
    if (button("Remove this column", true)) push_patch(out, panel, profile_remove_patch(profiles, order, i));
    const std::vector<ProfileScopeChoice> candidates = profile_add_candidates(profiles);
    if (candidates.empty()) return;
    if (button("Add another column", true)) ImGui::OpenPopup("add-column");
    // OpenPopup marks the popup open once; BeginPopup has to be asked each frame, at the same id
    // level, and EndPopup follows just when it returned true. The entries are plain buttons, which
    // do not close a popup by themselves, hence CloseCurrentPopup.
    if (ImGui::BeginPopup("add-column")) {
      for (const ProfileScopeChoice& c : candidates) {
        const std::string label(c.label);
        if (button(label.c_str(), true)) {
          std::vector<std::string> more = profiles;
          more.emplace_back(c.value);
          queue_profiles_patch(panel, out, std::move(more));
          ImGui::CloseCurrentPopup();
        }
      }
      ImGui::EndPopup();
    }
  });
}

// ---- panes under the chart

void acceptance_cards(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  // The struct starts with the defaults and is replaced when the stored object can be read, with
  // the defaults passed in as the base for the read. Absent or unreadable settings therefore show
  // the defaults.
  scene::AcceptanceSettings a;
  if (const JsonValue* v = settings.is_object() ? core::json_object_get(settings, "acceptance") : nullptr)
    if (auto r = scene::read_acceptance_settings(*v, a)) a = *r;
  auto queue = [&](std::string_view k, JsonValue v) {
    push_patch(out, panel, sdk::json_object_from_pair1({"acceptance", sdk::json_object_from_pair1({k, std::move(v)})}));
  };
  inline_card("What it measures", "", false, [&] {
    sized_label(std::string(scene::kAcceptanceHelp) +
                    " \"\xe2\x88\x9e\" means there was nothing to divide by; \"\xe2\x80\x93\" means there was nothing "
                    "to compare.",
                kHelpPt, current_row_colors().help);
  });
  const bool changed = a.compare != scene::AcceptanceCompare::SameSide || a.detail != scene::AcceptanceDetail::PerBar;
  const bool reset = inline_card("The number", "", changed, [&] {
    std::vector<std::pair<std::string_view, std::string_view>> compare;
    // The pane's own names and labels, so the card and the stored settings never drift apart.
    for (const auto c : {scene::AcceptanceCompare::SameSide, scene::AcceptanceCompare::Diagonal,
                         scene::AcceptanceCompare::SameLevel, scene::AcceptanceCompare::WholeLevel})
      compare.emplace_back(scene::acceptance_compare_name(c), scene::acceptance_compare_label(c));
    if (auto v = settings_choice_row_simple("Compare with", "", scene::acceptance_compare_name(a.compare), compare))
      queue("compare", JsonValue::string(*v));
    static constexpr std::pair<std::string_view, std::string_view> kDetail[] = {{"per_bar", "Per bar"},
                                                                                {"strongest", "Strongest price"}};
    if (auto v = settings_choice_row_simple(scene::kAcceptanceDetailTitle, scene::kAcceptanceDetailHelp,
                                            scene::acceptance_detail_name(a.detail), kDetail))
      queue("detail", JsonValue::string(*v));
    if (auto v = settings_toggle_row("Highlight big numbers",
                                     "A number that is well above the average on screen gets the highlight color",
                                     a.highlight))
      queue("highlight", JsonValue::boolean(*v));
  });
  if (reset)
    push_patch(
        out, panel,
        sdk::json_object_from_pair1({"acceptance", scene::write_acceptance_settings(scene::AcceptanceSettings{})}));
  // The acceptance rows start right under the fold's heading.
  more_fold(
      "accept-more",
      [&] {
        ui_set_first_row_flag();
        if (auto r = settings_int_row("Price row height", "In price steps. 0 = the same rows as the footprint",
                                      int64_t(a.row_ticks), 0, 100000, "");
            r.changed)
          queue("row_ticks", JsonValue::integer(r.value));
        const ThemePalette pal = current_theme_palette();
        struct Side {
          const char *label, *help, *key;
          std::optional<uint32_t> custom;
          uint32_t theme;
        } sides[] = {{"Green bars", "Numbers and bars of up candles", "up_color", a.up_color, pal.status_ok},
                     {"Red bars", "Numbers and bars of down candles", "down_color", a.down_color, pal.negative}};
        for (const Side& side : sides) {
          const ColorRowResult r = settings_color_row(side.label, side.help, side.custom, side.theme);
          if (r.kind == ColorRowResult::Kind::Set) queue(side.key, JsonValue::string(hex_color_text(r.rgba)));
          if (r.kind == ColorRowResult::Kind::Reset) queue(side.key, JsonValue::string(""));
        }
      },
      "More settings", 0);
  inline_card("The pane", "", false, [&] {
    if (action_row("Remove this pane")) push_patch(out, panel, acceptance_remove_patch(settings));
  });
}

void pane_section(uint64_t panel, const JsonValue& settings, const std::optional<std::string>& kind, uint64_t index,
                  std::vector<UiAction>& out) {
  if (kind && *kind == "acceptance") return acceptance_cards(panel, settings, out);
  const std::vector<std::string> list = pane_list(settings);
  inline_card(pane_card_title(kind, index), "", false, [&] {
    const std::vector<CardRow> rows = {
        card_row_decimal({"pane_height"}, "Pane height (px)",
                         "How tall the panes under the chart are; you can also drag the line above them", 30, 400, 90)};
    draw_card_rows(panel, settings, rows, out);
    // Without a kind there is no name to take out of the list, so the button is not drawn, and the
    // test also guards the dereference of kind.
    if (kind && action_row("Remove this pane")) push_patch(out, panel, panes_patch(pane_remove_list(list, *kind)));
  });
  inline_card("Panes under the chart", "Up to four at once", false, [&] {
    for (const PaneKindInfo& k : pane_kinds()) {
      const bool on = std::find(list.begin(), list.end(), k.name) != list.end();
      if (auto v = settings_toggle_row(k.label, "", on))
        push_patch(out, panel, panes_patch(pane_toggle_list(list, k.name, *v)));
    }
  });
}

// ---- footprint cells

constexpr ChoiceOption kFpContent[] = {{"bid_ask", "Bid x Ask", "What sellers and buyers traded at each price"},
                                       {"delta", "Delta", "Bought minus sold at each price"},
                                       {"volume", "Volume", "Everything traded at each price"}};
constexpr ChoiceOption kFpBoxSize[] = {{"delta", "By delta", "The box is as wide as the delta"},
                                       {"fixed", "Fixed", "Every box fills the whole cell"}};
constexpr ChoiceOption kFpBoxScale[] = {{"visible", "Visible bars", "The biggest delta on screen fills a cell"},
                                        {"bar", "Per bar", "The biggest delta of each bar fills a cell"}};
constexpr ChoiceOption kFpBoxGrow[] = {{"left", "Left", "Boxes start at the left edge of the bar"},
                                       {"centre", "Centre", "Buyers grow right of the middle, sellers left"}};
constexpr ChoiceOption kFpColors[] = {
    {"bars", "Quiet bars", "No fill; a thin bar grows from the middle line for each side"},
    {"delta", "By delta", "Green where buyers won a price, red where sellers did"},
    {"volume_proportion", "By volume", "Darker where more traded"},
    {"none", "Plain", "No color behind the numbers"}};
constexpr ChoiceOption kFpRows[] = {{"auto", "Auto", "The row size follows your zoom"},
                                    {"fixed", "A size", "You choose how many price steps one row covers"}};
constexpr ChoiceOption kFpImbalance[] = {{"off", "Off", "No mark where one side far outweighs the other"},
                                         {"quiet", "Quiet", "A small mark on the stronger side of the cell"},
                                         {"strong", "Strong", "A full-height strip on the stronger side"}};

// The card shows a short set of choices, while the setting can hold values offered elsewhere. If
// the current value is not in the short set, no choice would be marked, and footprint_cells_card
// adds a "Now:" line to name it.
bool offered(std::span<const ChoiceOption> options, std::string_view value) {
  return std::any_of(options.begin(), options.end(), [&](const ChoiceOption& o) { return o.value == value; });
}

void footprint_cells_card(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  const FootprintCells c = footprint_cells(settings);
  auto queue = [&](std::string_view k, JsonValue v) { push_patch(out, panel, footprint_patch(k, std::move(v))); };
  auto choice = [&](const char* label, const char* key, std::string_view current, std::span<const ChoiceOption> o) {
    if (auto v = settings_choice_row(label, "", current, o)) queue(key, JsonValue::string(*v));
  };
  auto toggle = [&](const char* label, const char* help, const char* key, bool value) {
    if (auto v = settings_toggle_row(label, help_first_sentence(help), value)) queue(key, JsonValue::boolean(*v));
  };
  auto now = [](std::string_view label) {
    settings_help_text("Now: " + std::string(label) + " (all the choices are under More settings)");
  };
  const bool reset = inline_card("Cells", "What every cell shows and how it looks", footprint_cells_changed(c), [&] {
    choice("Show", "content", c.content, kFpContent);
    if (!offered(kFpContent, c.content)) now(footprint_content_label(c.content));
    // The box rows matter to the delta content alone, and scale and direction have no effect to
    // offer once each box fills its cell, so they are hidden in steps. Hidden rows keep their
    // stored values, as nothing is queued for them.
    if (c.content == "delta") {
      choice("Box size", "box_size", c.box_size, kFpBoxSize);
      if (c.box_size != "fixed") {
        choice("Scale", "box_scale", c.box_scale, kFpBoxScale);
        choice("Grow from", "box_grow", c.box_grow, kFpBoxGrow);
      }
    }
    choice("Colors", "coloring", c.coloring, kFpColors);
    if (!offered(kFpColors, c.coloring)) now(footprint_coloring_label(c.coloring));
    // One member holds both forms: "row_size" is the text "auto" or a whole number of price steps.
    // Picking "A size" with ticks_per_row at 4 stores 4, and picking Auto stores "auto"; the row
    // for the number is drawn when fixed_rows is true.
    if (auto v = settings_choice_row("Price rows", "", c.fixed_rows ? "fixed" : "auto", kFpRows))
      queue("row_size", *v == "auto" ? JsonValue::string("auto") : JsonValue::integer(c.ticks_per_row));
    if (c.fixed_rows)
      if (auto r = settings_int_row("Price steps per row", "A bigger number makes fewer, taller rows", c.ticks_per_row,
                                    1, 1'000'000, "");
          r.changed)
        queue("row_size", JsonValue::integer(r.value));
    toggle("Summary box under each bar", "Volume, delta and delta % of the bar", "show_summary", c.show_summary);
    toggle("Mark the busiest price", "An outline around the cell where most traded in each bar", "show_poc",
           c.show_poc);
    toggle("Open and close line",
           "A thin line down each bar from its low to its high, with a block from where it opened to where it closed",
           "spine", c.spine);
    toggle("Fade outside the open-close block", "Prices above and below the block are drawn fainter", "dim_wicks",
           c.dim_wicks);
    choice("Imbalance marks", "imbalance", c.imbalance, kFpImbalance);
    toggle("Footer under each bar", "The bar's delta and volume on one line", "footer", c.footer);
  });
  if (reset) push_patch(out, panel, footprint_cells_reset_patch());
}

// ---- the DOM drawn on a chart

constexpr ChoiceOption kDomWidths[] = {{"narrow", "Narrow", ""}, {"medium", "Medium", ""}, {"wide", "Wide", ""}};
constexpr ChoiceOption kDomWhere[] = {
    {"right_edge", "Right edge", "At the right edge, with the price scale next to it"},
    {"left_of_scale", "Beside the scale", "Between the chart and the price scale"},
    {"before_columns", "Before the columns", "Next to the candles, ahead of the volume / delta-by-price columns"}};
constexpr std::string_view kDomOnChartHover =
    "A DOM-style ladder on the chart, sharing its price axis: what is waiting to buy and sell, the price and what "
    "traded at each price";

// "DOM on the chart" (on/off, width, placement) and, while shown, "Columns". The menu form has its
// own toggle, so its first card has neither "Show it" nor a reset.
void dom_on_chart_cards(uint64_t panel, const JsonValue& settings, bool show, double width, bool inline_form,
                        std::vector<UiAction>& out) {
  const std::string_view placement = orderbook_placement(settings);
  const std::vector<uint8_t> columns = orderbook_column_set(settings);
  auto queue = [&](std::string_view k, JsonValue v) {
    push_patch(out, panel, sdk::json_object_from_pair1({k, std::move(v)}));
  };
  const bool changed = inline_form && dom_on_chart_changed(show, width, placement);
  const bool reset = inline_card("DOM on the chart", "", changed, [&] {
    if (inline_form)
      // These cards show their helps whole, as the menu's hover text says them.
      if (auto v = settings_toggle_row("Show it", kDomOnChartHover, show))
        queue("show_orderbook", JsonValue::boolean(*v));
    // Ends the card's body after the switch. The same test after the card ends the function, so a
    // hidden DOM shows neither its measures nor its columns, while the reset in between is still
    // handled.
    if (!show) return;
    // Two members describe the width: "orderbook_size" takes a named size and "orderbook_width" an
    // exact number, written as floating although the row edits whole pixels. The number in width
    // decides which named size is marked.
    if (auto v = settings_choice_row("Width", "", orderbook_width_choice(width), kDomWidths))
      queue("orderbook_size", JsonValue::string(*v));
    if (auto r = settings_int_row("Exact width", "You can also drag the edge of the DOM on the chart",
                                  orderbook_exact_width(width), 60, 2000, " px");
        r.changed)
      queue("orderbook_width", JsonValue::floating(double(r.value)));
    if (auto v = settings_choice_row("Where", "", placement, kDomWhere))
      queue("orderbook_placement", JsonValue::string(*v));
  });
  if (reset) {
    queue("orderbook_size", JsonValue::string("medium"));
    queue("orderbook_placement", JsonValue::string("right_edge"));
  }
  if (!show) return;
  const std::span<const uint8_t> def = orderbook_default_columns();
  // std::equal with both ends given compares length as well as order, so the same columns in
  // another order count as changed. The reset then stores the default list in full.
  const bool differs = !std::equal(columns.begin(), columns.end(), def.begin(), def.end());
  if (inline_card("Columns", "Click Buyers to buy and Sellers to sell (paper money)", differs, [&] {
        for (const OrderbookColumnRow& c : orderbook_column_rows()) {
          const bool on = std::find(columns.begin(), columns.end(), c.kind) != columns.end();
          ImGui::PushID(c.kind);
          const auto v = settings_toggle_row(c.title, c.help, on);
          ImGui::PopID();
          // v says that the toggle was used, not which way: orderbook_toggle works out the new set
          // from columns and the kind. This relies on columns being the same set that on was read
          // from.
          if (v) push_patch(out, panel, orderbook_columns_patch(orderbook_toggle(columns, c.kind)));
        }
      }))
    push_patch(out, panel, orderbook_columns_patch(def));
}

// Absent, non-boolean and false all count as hidden. Popover and menu both ask here, so the two
// forms agree.
bool dom_on_chart_shown(const JsonValue& settings) {
  const JsonValue* v = settings.is_object() ? core::json_object_get(settings, "show_orderbook") : nullptr;
  return v && v->is_bool() && v->b;
}

double dom_on_chart_width(const JsonValue& settings) {
  const JsonValue* v = settings.is_object() ? core::json_object_get(settings, "orderbook_width") : nullptr;
  return v && v->is_number() ? card_number_value(*v, 220) : 220;
}

void dom_on_chart_section(uint64_t panel, const JsonValue& settings, const std::optional<core::Instrument>& instrument,
                          std::vector<UiAction>& out) {
  const bool show = dom_on_chart_shown(settings);
  dom_on_chart_cards(panel, settings, show, dom_on_chart_width(settings), true, out);
  // With the DOM hidden the section ends at the card that can show it again. When shown, it draws
  // its own Sizes card, because panel_settings_rows returns right after this section instead of
  // going on to the shared one.
  if (!show) return;
  settings_rows_card(panel, settings, "Sold and bought columns", "", orderbook_traded_rows(), out);
  settings_rows_card(panel, settings, "Bars or blocks", "Blocks (lots of N = aggregate size, not individual orders)",
                     block_style_rows("orderbook_blocks"), out);
  icebergs_card(panel, "chart", settings, instrument, out);
  sizes_card(panel, settings, out);
}

// ---- icebergs

void iceberg_show_row(uint64_t panel, bool dom, bool show, std::vector<UiAction>& out) {
  // The two views store their switch under different members, "show_icebergs" for the DOM and
  // "show_iceberg" for the chart; the names differ by one letter, and swapping them would flip the
  // switch of the other view.
  const auto v = dom ? settings_toggle_row("Mark icebergs in the DOM",
                                           "A mark in the Refills column and a tint on the price", show)
                     : settings_toggle_row("Show iceberg lines on the chart",
                                           "A dashed line and a label where a big order keeps refilling", show);
  if (v)
    push_patch(out, panel,
               sdk::json_object_from_pair1({dom ? "show_icebergs" : "show_iceberg", JsonValue::boolean(*v)}));
}

// "Minimum refills" and "Minimum size"; the size is in the instrument's own units, so it waits
// for the instrument rather than being stored in made-up ones.
void iceberg_count_rows(uint64_t panel, const IcebergSettings& s, const std::optional<core::Instrument>& instrument,
                        std::vector<UiAction>& out) {
  if (auto r = settings_int_row("Minimum refills", "How often the waiting size was replaced after a hit", s.min_fills,
                                1, 1000, "");
      r.changed)
    push_patch(out, panel, sdk::json_object_from_pair1({"iceberg_min_fills", JsonValue::integer(r.value)}));
  const std::string unit =
      instrument ? " " + std::string(core::multifeed_split_symbol(instrument->symbol.view()).base.view()) : "";
  ImGui::BeginDisabled(!instrument);
  // Unlike most rows, the result is kept and not tested at once: EndDisabled and the hover text
  // have to follow in both cases. Without an instrument the row shows 0, since qty_exp is needed
  // for the conversion.
  const auto r =
      settings_float_row("Minimum size", "Least traded at the price (0 = any)",
                         instrument ? iceberg_min_qty_size(s.min_qty, instrument->qty_exp) : 0, 0, 1e9, 0.01, unit);
  ImGui::EndDisabled();
  if (!instrument && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Connect first: sizes are in this instrument's own units");
  // The size goes back through iceberg_min_qty_units with the same qty_exp that converted it for
  // display, so what is stored is a whole number of the instrument's units. Testing instrument
  // guards the dereference as well.
  if (r.changed && instrument)
    push_patch(out, panel,
               sdk::json_object_from_pair1(
                   {"iceberg_min_qty", JsonValue::integer(iceberg_min_qty_units(r.value, instrument->qty_exp))}));
}

void iceberg_look_rows(uint64_t panel, const IcebergSettings& s, const JsonValue& settings,
                       std::vector<UiAction>& out) {
  // The value is held in milliseconds but edited and stored in seconds: 90000 shows as 90 and an
  // edit goes out as "iceberg_stay_s". The division drops a remainder, so 1500 shows as 1.
  if (auto r = settings_int_row("Keep a level for", "How long it stays after it last moved", s.stay_ms / 1000, 1, 86400,
                                " s");
      r.changed)
    push_patch(out, panel, sdk::json_object_from_pair1({"iceberg_stay_s", JsonValue::integer(r.value)}));
  const ThemePalette pal = current_theme_palette();
  struct Side {
    const char *label, *help, *member;
    uint32_t theme;
  } sides[] = {{"Buyers' color", "Lines and marks of big orders waiting to buy", "iceberg_color_buy", pal.positive},
               {"Sellers' color", "Lines and marks of big orders waiting to sell", "iceberg_color_sell", pal.negative}};
  for (const Side& side : sides) {
    // The custom color is read from the raw settings by the member name in the table, so one loop
    // can serve both sides. A value that is absent, not a string or not readable as a color leaves
    // custom empty, and the theme color is offered.
    std::optional<uint32_t> custom;
    if (const JsonValue* v = settings.is_object() ? core::json_object_get(settings, side.member) : nullptr;
        v && v->is_string())
      custom = parse_hex_color(v->s);
    const ColorRowResult r = settings_color_row(side.label, side.help, custom, side.theme);
    if (r.kind == ColorRowResult::Kind::Set)
      push_patch(out, panel, sdk::json_object_from_pair1({side.member, JsonValue::string(hex_color_text(r.rgba))}));
    else if (r.kind == ColorRowResult::Kind::Reset)
      push_patch(out, panel, sdk::json_object_from_pair1({side.member, JsonValue::string("")}));
  }
}

// ---- scales, the tape, the DOM

constexpr CardChoice kScaleModes[] = {
    {"normal", "Normal"}, {"log", "Logarithmic"}, {"percent", "Percent"}, {"indexed", "Indexed to 100"}};

void price_scale_section(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  // A two-part path makes draw_card_rows read and write inside the nested "price_scale" object.
  // The last argument of each row is its default, which is shown while the member is absent.
  const std::vector<CardRow> rows = {
      card_row_choice({"price_scale", "mode"}, "Scale", "Normal, logarithmic, percent or indexed to 100", kScaleModes,
                      "normal"),
      card_row_switch({"price_scale", "inverted"}, "Invert scale", "Higher prices at the bottom", false)};
  settings_rows_card(panel, settings, "Price scale", "", rows, out);
  inline_card("View", "Drag the scale to stretch it; the wheel zooms", false, [&] {
    // These buttons act on the view and queue no patch; they go out as panel commands, and the
    // card around them has no reset.
    if (action_row("Fit to screen (Auto)")) out.push_back(ui_panel_command("chart.scale_auto", panel));
    if (action_row("Reset chart view")) out.push_back(ui_panel_command("chart.reset_view", panel));
  });
}

void time_scale_section(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  const std::vector<CardRow> rows = {
      card_row_switch({"nav", "smooth_zoom"}, "Smooth zoom", "The wheel eases the zoom in over a few frames", true),
      card_row_switch({"nav", "kinetic"}, "Glide after a fast drag",
                      "A quick flick keeps the chart moving for a moment", true)};
  settings_rows_card(panel, settings, "Time scale", "", rows, out);
  inline_card("View", "Drag the time scale to stretch it", false, [&] {
    if (action_row("Scroll to the latest candle")) out.push_back(ui_panel_command("chart.scroll_to_now", panel));
    if (action_row("Reset chart view")) out.push_back(ui_panel_command("chart.reset_view", panel));
  });
}

void tape_section(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  const std::vector<CardRow> rows = {card_row_setting({"rows"}, "tape.rows"),
                                     card_row_setting({"aggressor"}, "tape.side")};
  settings_rows_card(panel, settings, "Tape", "", rows, out);
}

// "DOM": how it keeps the price in view, its rows, steps per row and the user's orders.
void dom_main_card(uint64_t panel, const JsonValue& settings, int64_t band_pct, std::vector<UiAction>& out) {
  inline_card("DOM", "", false, [&] {
    // The edge choice keeps the panel's own band; from another centring it takes the user's margin.
    const DomCenterChoice centre = dom_center_choice(settings, band_pct);
    // The pointer is dereferenced at once, so "dom.center" has to stay in the schema; renaming the
    // entry there breaks this card.
    const shell::SettingSpec& spec = *shell::schema_find("dom.center");
    std::vector<std::pair<std::string_view, std::string_view>> options;
    for (const shell::SettingChoice& c : spec.kind.choices) {
      // The schema's choices are reused with two changes: "manual" is not offered, and "recenter"
      // keeps its label but gets the value of centre.edge. Picking that entry stores centre.edge
      // and not the word from the schema.
      if (c.value == "manual") continue;
      options.emplace_back(c.value == "recenter" ? std::string_view(centre.edge) : c.value, c.label);
    }
    const std::string help = help_first_sentence(spec.help);
    const JsonValue* c = settings.is_object() ? core::json_object_get(settings, "center") : nullptr;
    // A stored "mid" is passed on as it is, so its entry is marked; other values go through
    // centre.current. The views in options and current can refer to centre, which lives until the
    // end of the card's body.
    const std::string_view current = c && c->is_string() && c->s == "mid" ? "mid" : std::string_view(centre.current);
    if (auto v = settings_choice_row_simple("Keep the DOM centered", help, current, options))
      push_patch(out, panel, sdk::json_object_from_pair1({"center", JsonValue::string(*v)}));
    draw_card_rows(panel, settings, dom_main_rows(), out);
  });
}

// The shown columns after "Show this column": `column_order`'s ids that stay shown, in that order.
std::vector<std::string> dom_show_column(const std::vector<std::string>& order, const std::vector<std::string>& shown,
                                         std::string_view c, bool on) {
  std::vector<std::string> out;
  // Walks order and not shown, so the result has the display order whatever the order of shown.
  // With order [w, x, y, z] and shown [z, w], turning x on gives [w, x, z], and turning w off
  // gives [z]. An id that order lacks does not make it into the result.
  for (const std::string& id : order) {
    const bool listed = std::find(shown.begin(), shown.end(), id) != shown.end();
    if (on ? (id == c || listed) : (id != c && listed)) out.push_back(id);
  }
  return out;
}

void dom_section(uint64_t panel, const JsonValue& settings, const std::optional<std::string>& column, int64_t band_pct,
                 std::vector<UiAction>& out) {
  // With a column name, its own cards come first and the general DOM cards follow; without one, or
  // with an empty name, just the general cards are drawn.
  if (column && !column->empty()) {
    const std::string_view c = *column;
    std::vector<CardRow> rows = {
        card_row_decimal({"column_widths", c}, "Width", "How wide the column is (1 = its usual width)", 0.2, 6.0, 1.0)};
    // The title row is offered for columns whose key, "dom.col." plus the id plus ".title", is in
    // the schema; for others the row would have no entry to take its label and limits from. The
    // width row is drawn in both cases.
    const std::string title_key = "dom.col." + std::string(c) + ".title";
    if (shell::schema_find(title_key)) rows.push_back(card_row_setting({"column_titles", c}, title_key));
    const DomColumnInfo* info = dom_column_find(c);
    const std::string title = "This column: " + std::string(info ? info->title : c);
    const std::vector<std::string> shown = json_text_list(settings, "columns");
    std::vector<std::string> order = json_text_list(settings, "column_order");
    // An empty order is replaced by the default one. Without this, dom_show_column would walk an
    // empty list, and a press on the toggle would store no columns at all.
    if (order.empty()) order.assign(dom_default_order().begin(), dom_default_order().end());
    // The reset covers the rows of this card, width and title, and not the toggle above them:
    // visibility sits in "columns", which is not among the rows compared here.
    const bool reset = inline_card(title, dom_column_hint(c), card_rows_differ(settings, rows), [&] {
      const bool on = std::find(shown.begin(), shown.end(), c) != shown.end();
      if (auto v = settings_toggle_row("Show this column", "", on)) {
        JsonValue list = JsonValue::array();
        for (const std::string& id : dom_show_column(order, shown, c, *v)) list.arr.push_back(JsonValue::string(id));
        push_patch(out, panel, sdk::json_object_from_pair1({"columns", std::move(list)}));
      }
      draw_card_rows(panel, settings, rows, out);
    });
    if (reset)
      if (auto patch = card_rows_reset_patch(settings, rows)) push_patch(out, panel, std::move(*patch));
    if (c == "bid_traded" || c == "ask_traded")
      settings_rows_card(panel, settings, "Sold and bought columns", "", traded_column_rows(), out);
  }
  dom_main_card(panel, settings, band_pct, out);
  settings_rows_card(panel, settings, "Bars or blocks", "Blocks (lots of N = aggregate size, not individual orders)",
                     block_style_rows("block_style"), out);
}

void dom_more_fold(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  more_fold("dom-more", [&] {
    ui_set_first_row_flag();
    settings_rows_card(panel, settings, "Details", "", dom_details_rows(), out);
    if (auto patch = dom_columns_card(settings)) push_patch(out, panel, std::move(*patch));
  });
}

}  // namespace

void icebergs_card(uint64_t panel, std::string_view kind, const JsonValue& settings,
                   const std::optional<core::Instrument>& instrument, std::vector<UiAction>& out) {
  const bool dom = kind == "dom";
  // DOM and chart share the members for counts and looks and differ in the switch, so kind is
  // passed along when the settings are read. This card holds switch, counts and looks together
  // under one reset; iceberg_popover_cards splits them over three cards.
  const IcebergSettings s = read_iceberg_settings(kind, settings);
  const bool reset = inline_card("Icebergs",
                                 dom ? "Big orders that keep refilling, marked in the Refills column"
                                     : "Big orders that keep refilling, drawn as dashed lines",
                                 iceberg_differs(s, settings), [&] {
                                   iceberg_show_row(panel, dom, s.show, out);
                                   iceberg_count_rows(panel, s, instrument, out);
                                   // The fold's frame follows the rows and ends the card, and its rows
                                   // follow its heading, all without a gap.
                                   more_fold(
                                       "ice",
                                       [&] {
                                         ui_set_first_row_flag();
                                         iceberg_look_rows(panel, s, settings, out);
                                       },
                                       "Timing and colors", 0, 0);
                                 });
  if (reset) push_patch(out, panel, iceberg_reset_patch());
}

void iceberg_popover_cards(uint64_t panel, std::string_view kind, const JsonValue& settings,
                           const std::optional<core::Instrument>& instrument, std::vector<UiAction>& out) {
  const bool dom = kind == "dom";
  const IcebergSettings s = read_iceberg_settings(kind, settings);
  // The Show card has no reset, while the other two each test and reset their own part, so putting
  // back the colors leaves the minimum refills and size alone.
  inline_card("Show", "", false, [&] { iceberg_show_row(panel, dom, s.show, out); });
  if (inline_card("Which orders count",
                  "An iceberg is a price where the waiting size keeps being replaced after it is hit",
                  iceberg_counts_differ(s), [&] { iceberg_count_rows(panel, s, instrument, out); }))
    push_patch(out, panel, iceberg_counts_reset_patch());
  if (inline_card("How they look", "", iceberg_look_differs(s, settings),
                  [&] { iceberg_look_rows(panel, s, settings, out); }))
    push_patch(out, panel, iceberg_look_reset_patch());
  card_note(dom ? "Double-click the Refills column to open this."
                : "Double-click an iceberg line or its label to open this.");
}

namespace {

constexpr std::pair<const char*, const char*> kScriptItems[] = {{"Write your own...", "scripts.panel"},
                                                                {"New indicator", "scripts.new_indicator"},
                                                                {"New oscillator (RSI)", "scripts.new_oscillator"},
                                                                {"New strategy", "scripts.new_strategy"},
                                                                {"Open a script...", "scripts.open"},
                                                                {"Apply to the chart", "scripts.apply"},
                                                                {"Test a strategy on history", "scripts.test"}};

// "Actions": the buttons of the panel's kind, then splitting and saving it as a template.
void panel_actions_card(uint64_t panel, std::string_view kind, std::optional<double> price,
                        std::vector<UiAction>& out) {
  inline_card("Actions", "", false, [&] {
    const float right = ImGui::GetCursorScreenPos().x + row_width();
    bool first = true;
    // flow is asked before each button but the first, as it needs a button already on the line to
    // continue from. first is cleared by whichever button is drawn first, so the code for each
    // kind of panel need not know whether it opens the card.
    auto button = [&](const char* label) {
      if (!first) flow(right, label);
      first = false;
      return plain_button(label);
    };
    // The kind is tested to the left of && and the order matters: button draws as it is evaluated,
    // so the other way round "Center" would appear on panels of other kinds too.
    if (kind == "dom" && button("Center")) out.push_back(ui_panel_command("dom.center", panel));
    if (kind == "chart") {
      if (button("Fit to screen")) out.push_back(ui_panel_command("chart.fit", panel));
      if (button("Scroll to now")) out.push_back(ui_panel_command("chart.scroll_to_now", panel));
    }
    if ((kind == "chart" || kind == "tape") && button("Export data..."))
      out.push_back(ui_run_command("export.open", panel));
    if (kind == "chart") {
      if (button("New alert at price...")) {
        // The price travels inside the action as the optional it came in, so the action can also
        // go out without one. The hover test below has to stay next to this button, ahead of
        // "Scripts", as it asks about the last item.
        UiAction a = ui_action_for(UiActionKind::NewAlertAt, panel);
        a.price = price;
        out.push_back(std::move(a));
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("An alert on the price you right-clicked");
      if (button("Scripts")) ImGui::OpenPopup("scripts-menu");
      if (ImGui::BeginPopup("scripts-menu")) {
        for (const auto& [label, id] : kScriptItems)
          if (plain_button(label)) {
            out.push_back(ui_run_command(id, panel));
            ImGui::CloseCurrentPopup();
          }
        ImGui::EndPopup();
      }
    }
    if (button("Split right")) out.push_back(ui_run_command("panel.split_right", panel));
    if (button("Split down")) out.push_back(ui_run_command("panel.split_down", panel));
    if (button("Save as template...")) out.push_back(ui_run_command("template.save", panel));
  });
}

}  // namespace

void panel_settings_rows(const CardPopoverTarget& target, const PopoverContext& ctx, std::vector<UiAction>& out) {
  // The settings are held by reference, so the fallback object has to outlive this statement;
  // being static, it also is not rebuilt each frame. With no settings given, rows show their
  // defaults.
  static const JsonValue kEmpty = JsonValue::object();
  const JsonValue& s = ctx.settings ? *ctx.settings : kEmpty;
  const uint64_t panel = target.panel;
  if (target.show_actions) panel_actions_card(panel, ctx.panel_kind, target.price, out);
  // How a case ends decides on the Sizes card: break leads on to the shared call after the switch,
  // return leaves it out. The pane, price scale and liquidation map sections, among others,
  // return; a new section has to choose one or the other.
  switch (target.section) {
    case PopoverSection::Profile:
      profile_section(panel, s, target.index, out);
      break;
    case PopoverSection::Chart:
      chart_section(panel, s, ctx, out);
      icebergs_card(panel, "chart", s, ctx.instrument, out);
      chart_more_fold(panel, s, out);
      break;
    case PopoverSection::Footprint:
      footprint_cells_card(panel, s, out);
      chart_type_more_fold("fp-more", panel, s, kFootprintDeltaNote, "All cell options", footprint_all_rows(), ctx,
                           out);
      break;
    case PopoverSection::Tpo:
      settings_rows_card(panel, s, "Cubes", "One cube per period at every price, colored by the time of day",
                         tpo_cube_rows(), out);
      settings_rows_card(panel, s, "Show", "The key levels of the day", tpo_show_rows(), out);
      chart_type_more_fold("tpo-more", panel, s, kTpoDeltaNote, "All profile options", tpo_all_rows(), ctx, out);
      break;
    case PopoverSection::HeatMap:
      heat_section(panel, s, ctx.heat_status, out);
      break;
    case PopoverSection::Pane:
      pane_section(panel, s, ctx.pane_kind, target.index, out);
      return;
    case PopoverSection::DomOnChart:
      dom_on_chart_section(panel, s, ctx.instrument, out);
      return;
    case PopoverSection::Icebergs:
      iceberg_popover_cards(panel, ctx.panel_kind == "dom" ? "dom" : "chart", s, ctx.instrument, out);
      return;
    case PopoverSection::Dom:
      dom_section(panel, s, target.column, ctx.band_pct, out);
      icebergs_card(panel, "dom", s, ctx.instrument, out);
      dom_more_fold(panel, s, out);
      break;
    case PopoverSection::Tape:
      tape_section(panel, s, out);
      columns_card(panel, s, out);
      break;
    case PopoverSection::Watchlist:
      watchlist_symbols_card(panel, s, ctx.instrument_symbols, out);
      columns_card(panel, s, out);
      break;
    case PopoverSection::Asset:
      asset_section(panel, uint32_t(target.index), ctx, out);
      return;
    case PopoverSection::PriceScale:
      price_scale_section(panel, s, out);
      return;
    case PopoverSection::TimeScale:
      time_scale_section(panel, s, out);
      return;
    case PopoverSection::Drawing:
      ImGui::TextUnformatted("Drawings open their own style menu.");
      return;
    case PopoverSection::LiquidationMap:
      liq_section(panel, s, out);
      return;
    case PopoverSection::Look:
      look_section(panel, s, out);
      return;
    default:
      return;
  }
  sizes_card(panel, s, out);
}

// ---- panel menu forms

void dom_on_chart_menu(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  const bool show = dom_on_chart_shown(settings);
  // The flag keeps the menu open after the click, so the "DOM settings" entry that comes with the
  // DOM is within reach. show is the state before the click, so its negation is queued and the
  // lines below still follow the old state in this frame.
  if (ImGui::Selectable("DOM on chart", show, ImGuiSelectableFlags_DontClosePopups))
    push_patch(out, panel, sdk::json_object_from_pair1({"show_orderbook", JsonValue::boolean(!show)}));
  row_item_note(show ? "toggle*:DOM on chart" : "toggle:DOM on chart", ImGui::GetItemRectMin().x,
                ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(kDomOnChartHover).c_str());
  if (!show) return;
  // At least 440 wide; past 640 tall the cards scroll.
  ImGui::SetNextWindowSizeConstraints(ImVec2(440, 0), ImVec2(FLT_MAX, 640));
  bool open = false;
  {
    // The braces end margin as soon as BeginMenu has returned, so it is in force while the
    // submenu's window is begun and not for the items drawn in it.
    const gui::WindowMargin margin(kCompactUi.menu_margin);
    open = ImGui::BeginMenu("DOM settings");
  }
  // Written before the early return, so the entry is noted also while its submenu is closed.
  // EndMenu is reached just when BeginMenu returned true, as ImGui requires.
  row_item_note("DOM settings", ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                ImGui::GetItemRectMax().y);
  if (!open) return;
  compact_menu_body(440, [&] { dom_on_chart_cards(panel, settings, show, dom_on_chart_width(settings), false, out); });
  ImGui::EndMenu();
}

void card_heading(std::string_view title, std::string_view subtitle) {
  const ThemePalette pal = current_theme_palette();
  sized_label(title, kCompactUi.heading_text, pal.text);
  // Muted where that still reads on the background, else blended towards the text colour.
  sized_label(subtitle, kCompactUi.small_text, readable_color(pal.text, pal.text_muted, pal.panel_fill));
  ImGui::Dummy(ImVec2(0, 6));
}

void icebergs_menu_contents(uint64_t panel, std::string_view kind, const JsonValue& settings,
                            const std::optional<core::Instrument>& instrument, std::vector<UiAction>& out) {
  // Shows the same cards as the Icebergs popover section, so a changed row appears in both places.
  // Unlike that section it passes kind on as given, without mapping other kinds to "chart".
  compact_menu_body(440, [&] {
    card_heading("Icebergs", "Big orders that keep refilling");
    iceberg_popover_cards(panel, kind, settings, instrument, out);
  });
}

}  // namespace qx::app
