// The resting-orders heat cards of a chart's settings popover: which orders show,
// their colours, the map's own parts or its strength behind the candles, and the
// "More settings" fold with the finer cards; every change {"heat": {key: value}}.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "app/settings/heat_cards.hpp"
#include "app/settings/panel_values.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/settings/ui/card_parts.hpp"
#include "gui/hover.hpp"

namespace qx::app {

using core::JsonValue;

namespace {

// What the card bodies below share for one pass. The pointers start out null and are borrowed from
// colors_contrast_cards and its caller; the readers dereference them unchecked, so they must be
// filled before the first card is drawn, and no copy may be kept past that call.
struct HeatContext {
  uint64_t panel = 0;
  const JsonValue* current = nullptr;
  const JsonValue* defaults = nullptr;
  std::string_view status;
  // Settled once before the cards are drawn. A pick made in this pass only queues a patch, so
  // these flags, and the rows that depend on them, keep the old state until the cards are drawn
  // again from changed settings.
  bool behind = false, deep = true, contrast_auto = true;
  std::vector<UiAction>* out = nullptr;

  double number(std::string_view k) const { return heat_number(*current, *defaults, k); }
  bool flag(std::string_view k) const { return heat_flag(*current, *defaults, k); }
  std::string_view text(std::string_view k) const { return heat_text(*current, *defaults, k); }
  // Changes go to the action list one key at a time; *current is not written, so a row drawn later
  // in the same pass still reads the old value.
  void queue(std::string_view k, JsonValue v) const { push_patch(*out, panel, heat_patch(k, std::move(v))); }
};

// The first text of an option is what the settings hold and what a pick hands back; the other two
// are for the reader. Rewording a label is free, changing a first text changes the stored value.
constexpr ChoiceOption kBelow[] = {{"hide", "Hide", "Smaller orders are not drawn at all"},
                                   {"fade", "Fade", "Smaller orders stay, drawn much fainter"}};
constexpr ChoiceOption kLook[] = {
    {"deep", "Deep walls", "Thick shaded bands that grow with the size and thin out as the price trades into them"},
    {"classic", "Classic", "The earlier flat map; pick its colors under Colors (Classic thermal, ...)"}};
constexpr ChoiceOption kPalette[] = {
    {"split", "Buyers and sellers", "Resting buy orders in teal, resting sell orders in red; brighter = bigger"},
    {"thermal", "Classic thermal", "One rainbow from dark blue to red for both sides (the earlier default)"},
    {"grayscale", "Grayscale", "Black to white"},
    {"color_blind", "Color-blind safe", "Dark blue, grey, yellow: safe for every kind of color blindness"}};
constexpr ChoiceOption kContrast[] = {
    {"auto", "Auto", "Follows what is on screen, so a thin book and a thick book both look right"},
    {"manual", "Manual", "You set the smallest and the largest size (under More settings)"}};

void show_orders_body(const HeatContext& c) {
  // "Which orders to show": the label block, then "All", the slider and "Largest only" on one line.
  constexpr const char* kHelp = "Drag right to keep only the larger resting orders";
  // The block is 11 pt taller than its two texts: 10 beside the point between them.
  if (settings_label_block("Which orders to show", kHelp, 10)) ImGui::SetTooltip("%s", kHelp);
  // The slider and its two captions are drawn in this style, which is taken back by hand further
  // down: one style variable and six colors. A return before those pops would leave the style on
  // for whatever is drawn next.
  style_settings_widgets();
  ImGui::TextUnformatted("All");
  ImGui::SameLine();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The slider takes what "All" leaves of the line: with 300 free, a caption 80 wide and a spacing
  // of 8 it gets 300 - 80 - 16 - 16 = 188. With 150 free the sum is 38, so the floor of 60
  // applies.
  const float w =
      std::max(60.0f, ImGui::GetContentRegionAvail().x - text_width_15px("Largest only") - 2 * spacing - 16);
  float cut = float(std::clamp(c.number("size_cut"), 0.0, 1.0));
  ImGui::SetNextItemWidth(w);
  // A number typed with Ctrl+click is held to the slider's range too.
  const bool moved = ImGui::SliderFloat("##size-cut", &cut, 0, 1, "", ImGuiSliderFlags_AlwaysClamp);
  // The rectangle calls describe the last item drawn, so this has to come before the "Largest
  // only" text.
  row_item_note("size-cut", ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                ImGui::GetItemRectMax().y);
  ImGui::SameLine();
  ImGui::TextUnformatted("Largest only");
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(6);
  if (moved) c.queue("size_cut", JsonValue::floating(cut));
  ImGui::Dummy(ImVec2(0, 6));
  if (!c.status.empty()) settings_help_text(c.status);
  if (auto v = settings_choice_row("Orders below the cut", "", c.text("below"), kBelow))
    c.queue("below", JsonValue::string(*v));
  if (c.behind) return;
  if (auto v = settings_choice_row("Look", "", c.text("mode"), kLook)) c.queue("mode", JsonValue::string(*v));
  if (c.deep)
    if (auto r = settings_number_row("Brightness", "Lower is calmer, higher is bolder", c.number("brightness"), 0.3, 2,
                                     100, " %", 0);
        r.changed)
      c.queue("brightness", JsonValue::floating(r.value));
}

void colors_body(const HeatContext& c) {
  if (auto v = settings_choice_row("Color scheme", "", c.text("palette"), kPalette))
    c.queue("palette", JsonValue::string(*v));
  // The setting is a boolean shown as two named choices, so "manual" queues false. Its value also
  // decides which pair of limits contrast_shape_body offers.
  if (auto v = settings_choice_row("Contrast", "", c.contrast_auto ? "auto" : "manual", kContrast))
    c.queue("contrast_auto", JsonValue::boolean(*v == "auto"));
}

void behind_body(const HeatContext& c) {
  if (auto r = settings_number_row("Opacity", "How strongly the map shows through", c.number("overlay_opacity"), 0.05,
                                   1, 100, " %", 0);
      r.changed)
    c.queue("overlay_opacity", JsonValue::floating(r.value));
}

void on_map_body(const HeatContext& c) {
  struct Row {
    const char *label, *help, *key, *on;  // `on`: the text a text key takes when switched on
  } rows[] = {
      {"Trades as dots", "Bigger dot = bigger trade; green buyers, red sellers", "dots", nullptr},
      {"Best bid / ask line", "A thin line at the best price on each side", "bbo", nullptr},
      {"Order-book bars", "Bars at the right edge: how much is waiting at each price right now", "hist", "both"},
      {"Volume bars", "Bought and sold volume for every slice of time, under the map", "volume", nullptr},
      {"Outline big orders", "A thin outline around resting orders far above the average", "lots", "multiple"},
      {"Follow price", "Keep the best bid and ask in view", "follow_price", nullptr},
      {"Keep price on screen",
       "Slides the map back when the price nears the top or bottom edge, even after you moved it by hand. Off = free "
       "pan.",
       "keep_price", nullptr},
  };
  for (const Row& r : rows) {
    // A text key counts as on for whatever is not "off", so bars narrowed to "bid" under "More
    // settings" still show as switched on here.
    const bool on = r.on ? c.text(r.key) != "off" : c.flag(r.key);
    // Switching a text key on writes the row's fixed text, not the earlier choice: hist at "bid",
    // switched off and on again, comes back as "both".
    if (auto v = settings_toggle_row(r.label, r.help, on))
      c.queue(r.key, r.on ? JsonValue::string(*v ? r.on : "off") : JsonValue::boolean(*v));
  }
}

void deep_walls_body(const HeatContext& c) {
  if (auto r = settings_number_row("Thickness", "How thick the bands are", c.number("thickness"), 0.5, 2, 100, " %", 0);
      r.changed)
    c.queue("thickness", JsonValue::floating(r.value));
  if (auto r = settings_number_row("Glow", "The soft light around big walls (none on a light theme)", c.number("glow"),
                                   0, 2, 100, " %", 0);
      r.changed)
    c.queue("glow", JsonValue::floating(r.value));
  if (auto v =
          settings_toggle_row("Chips when orders are hit",
                              help_first_sentence("Chips fly off a wall when the price trades into it; an eaten wall "
                                                  "ends in chips, a pulled one fades"),
                              c.flag("chips")))
    c.queue("chips", JsonValue::boolean(*v));
  if (auto v = settings_toggle_row("Size labels on big walls",
                                   "The size at the end of each big wall, and what has been eaten while it is hit",
                                   c.flag("labels")))
    c.queue("labels", JsonValue::boolean(*v));
}

constexpr ChoiceOption kHeatScale[] = {{"linear", "Linear", "Twice the size, twice as bright"},
                                       {"sqrt", "Square root", "Gives small orders more room"},
                                       {"log", "Log", "Gives small orders the most room"}};
constexpr ChoiceOption kColumnShows[] = {{"max", "The largest size", "The biggest order seen in that slice of time"},
                                         {"last", "The size at the end", "What was waiting when the slice ended"}};
// There is no "off" here, since hiding the bars is the job of the switch in on_map_body, which
// works on the same key. While hist is "off" none of these matches, and picking one turns the bars
// back on.
constexpr ChoiceOption kHistShow[] = {{"both", "Both", "Buyers and sellers"},
                                      {"bid", "Buyers", "Only what is waiting to buy"},
                                      {"ask", "Sellers", "Only what is waiting to sell"}};
constexpr ChoiceOption kLotsShow[] = {{"absolute", "From a size", "Outline orders of a size you pick"},
                                      {"multiple", "Times the average", "Outline orders far above the average"}};

// A number row of the heat object: the slider shows value × scale.
void heat_number_row(const HeatContext& c, const char* label, const char* help, const char* key, double lo, double hi,
                     double scale, const char* unit, int decimals) {
  if (auto r = settings_number_row(label, help, c.number(key), lo, hi, scale, unit, decimals); r.changed)
    c.queue(key, JsonValue::floating(r.value));
}
void heat_drag_row(const HeatContext& c, const char* label, const char* help, const char* key, double lo, double hi,
                   double speed, const char* unit) {
  if (auto r = settings_float_row(label, help, c.number(key), lo, hi, speed, unit); r.changed)
    c.queue(key, JsonValue::floating(r.value));
}
void heat_choice_row(const HeatContext& c, const char* label, const char* help, const char* key,
                     std::span<const ChoiceOption> options) {
  if (auto v = settings_choice_row(label, help, c.text(key), options)) c.queue(key, JsonValue::string(*v));
}

void contrast_shape_body(const HeatContext& c) {
  if (c.contrast_auto) {
    heat_number_row(c, "Faint below",
                    "Cells smaller than this percentile of the visible cells fade into the background", "lo_pct", 0, 95,
                    1, " %", 0);
    heat_number_row(c, "Brightest above", "Cells larger than this percentile draw in the brightest color", "hi_pct", 5,
                    100, 1, " %", 0);
  } else {
    // Manual limits have keys of their own, so changing Contrast back and forth loses neither
    // pair.
    heat_drag_row(c, "Faint below", "Size (in the coin) under which an order is drawn faint", "abs_lo", 0, 1e9, 0.01,
                  "");
    heat_drag_row(c, "Brightest at", "Size (in the coin) at which an order is drawn brightest", "abs_hi", 0, 1e9, 0.1,
                  "");
  }
  heat_choice_row(c, "Scale", "How size turns into brightness", "scale", kHeatScale);
  heat_number_row(c, "Gamma", "Below 1 lifts the dim cells, above 1 darkens them", "gamma", 0.3, 3, 1, "", 2);
  // Stored as a fraction from 0 to 0.9 and shown times 100, so 0 % to 90 %; the percentiles above
  // are stored as percent already and use a scale of 1.
  heat_number_row(c, "Dimming", "Fades the whole map toward the background", "dim", 0, 0.9, 100, " %", 0);
  heat_number_row(c, "Soft edges", "Rounds the top and bottom edge of each row (off at 0)", "smoothing", 0, 1, 100,
                  " %", 0);
  heat_choice_row(c, "Each column shows", "", "value", kColumnShows);
}

void hist_body(const HeatContext& c) {
  heat_choice_row(c, "Show", "", "hist", kHistShow);
  if (auto v = settings_toggle_row("Running total", "Add up from the best price outward", c.flag("hist_cumulative")))
    c.queue("hist_cumulative", JsonValue::boolean(*v));
  heat_number_row(c, "Width", "", "hist_width", 40, 400, 1, " px", 0);
}

void volume_body(const HeatContext& c) {
  if (auto v = settings_toggle_row("Stack bought on sold", "Instead of up and down from a middle line",
                                   c.flag("volume_stacked")))
    c.queue("volume_stacked", JsonValue::boolean(*v));
  heat_number_row(c, "Height", "Share of the map the volume bars use", "volume_height", 10, 50, 1, " %", 0);
}

void lots_body(const HeatContext& c) {
  // Read before the choice row is drawn and compared with "absolute" only, so "multiple" and "off"
  // both lead to the times-the-average row. The two thresholds have separate keys; the one not
  // shown keeps its value.
  const bool absolute = c.text("lots") == "absolute";
  heat_choice_row(c, "Outline orders", "", "lots", kLotsShow);
  if (absolute)
    heat_drag_row(c, "Outline orders of", "Size in the coin, or bigger", "lot_abs", 0, 1e9, 0.05, "");
  else
    heat_drag_row(c, "Outline orders", "This many times the average, or bigger", "lot_mult", 1.1, 10000, 0.1, " x");
}

void dots_body(const HeatContext& c) {
  heat_number_row(c, "Bigger dots", "", "dot_scale", 0.25, 4, 1, " x", 2);
  heat_number_row(c, "Opacity", "", "dot_opacity", 0.1, 1, 100, " %", 0);
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"all", "All"}, {"big", "Big trades only"}, {"off", "Off"}};
  if (auto v = settings_choice_row_simple("Size labels", "Print the trade size inside the dot", c.text("dot_labels"),
                                          kLabels))
    c.queue("dot_labels", JsonValue::string(*v));
  heat_drag_row(c, "Hide trades under", "Size in the coin", "dot_min", 0, 1e9, 0.001, "");
}

// Draws one card and handles its reset. The title does three jobs: heading, ImGui id through
// inline_card, and lookup in heat_card_keys, which says what keys the card covers. Rewording a
// title here therefore needs the same change in that lookup.
template <typename Body>
void heat_card(const HeatContext& c, std::string_view title, Body&& body) {
  const HeatCard& keys = heat_card_keys(title);
  // The body runs inside this call and queues its own changes first; reset patches follow, so on a
  // shared key the default comes later in the list. A row added to a body needs its key in the
  // card's list, or the reset link passes it by.
  const bool reset = inline_card(title, "", heat_card_differs(*c.current, *c.defaults, keys.keys), [&] { body(c); });
  if (reset)
    for (JsonValue& p : heat_card_reset_patches(*c.defaults, keys)) push_patch(*c.out, c.panel, std::move(p));
}

}  // namespace

void colors_contrast_cards(uint64_t panel, const JsonValue& settings, bool behind_candles, std::string_view status,
                           std::vector<UiAction>& out) {
  // The context keeps a pointer to this local and heat_current_object is handed it too, so it has
  // to outlive the last card, those in the fold included.
  const JsonValue defaults = heat_default_object();
  HeatContext c;
  c.panel = panel;
  c.defaults = &defaults;
  c.current = &heat_current_object(settings, defaults);
  c.status = status;
  c.behind = behind_candles;
  c.deep = heat_deep_look(*c.current, defaults);
  c.contrast_auto = heat_flag(*c.current, defaults, "contrast_auto");
  c.out = &out;
  // The cards use their titles as ids, so this prefix keeps a "Colors" card here apart from one
  // with the same title elsewhere in the window. An early return before the matching PopID would
  // unbalance the id stack.
  ImGui::PushID("heat");
  heat_card(c, "Show orders", show_orders_body);
  heat_card(c, "Colors", colors_body);
  if (behind_candles)
    heat_card(c, "Behind the candles", behind_body);
  else
    heat_card(c, "On the map", on_map_body);
  // The lambda runs at once, and only while the fold is open, so capturing the locals by reference
  // is enough; when closed, none of these rows is drawn or logged.
  more_fold("heat-more", [&] {
    ui_set_first_row_flag();
    if (!behind_candles && c.deep) heat_card(c, "Deep walls", deep_walls_body);
    heat_card(c, "Contrast and shape", contrast_shape_body);
    if (!behind_candles) {
      heat_card(c, "Order-book bars", hist_body);
      heat_card(c, "Volume bars", volume_body);
      heat_card(c, "Big orders", lots_body);
      heat_card(c, "Trade dots", dots_body);
      if (auto v = settings_toggle_row("Step by column", "Redraw once per column instead of every frame (saves power)",
                                       c.flag("step_by_column")))
        c.queue("step_by_column", JsonValue::boolean(*v));
    }
    // One patch carries a copy of the whole default object, where a card's reset queues its own
    // list of patches. It thus also covers values whose rows are not drawn at the moment, such as
    // the map's parts while it lies behind the candles.
    if (action_row("Restore all resting-orders defaults"))
      push_patch(out, panel, sdk::json_object_from_pair1({"heat", defaults}));
  });
  ImGui::PopID();
}

void colors_contrast_menu(uint64_t panel, const JsonValue& settings, bool behind_candles, std::string_view status,
                          std::vector<UiAction>& out) {
  constexpr const char* kLabel = "Colors & contrast";
  // Menus are popup windows in ImGui, so the flag tells an entry of an open menu, which becomes a
  // submenu, from an ordinary window, which gets a button and a popup of its own.
  const bool in_menu = (ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_Popup) != 0;
  // At least 440 wide; past 640 tall the cards scroll.
  ImGui::SetNextWindowSizeConstraints(ImVec2(440, 0), ImVec2(FLT_MAX, 640));
  bool open = false;
  if (in_menu) {
    // The margin is in force only up to the closing brace: it has to surround the call that begins
    // the window, and the cards are drawn after it has gone.
    const gui::WindowMargin margin(kCompactUi.menu_margin);
    open = ImGui::BeginMenu(kLabel);
  } else {
    // A button that came up under a resting pointer opens on the click completed over it.
    if (card_item_activated(ui_button(kLabel))) ImGui::OpenPopup("qx-colors-contrast");
    const gui::WindowMargin margin(kCompactUi.menu_margin);
    open = ImGui::BeginPopup("qx-colors-contrast");
  }
  row_item_note(kLabel, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                ImGui::GetItemRectMax().y);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Wheel: zoom time. Drag: pan. Axes: drag to stretch, double-click to reset. Double-click the map for its "
        "settings.");
  // ImGui wants EndMenu or EndPopup only after a begin that returned true, so a closed menu leaves
  // here, with its note and tooltip already done.
  if (!open) return;
  // 440 repeats the least width of the size constraint above; change both together.
  compact_menu_body(440, [&] { colors_contrast_cards(panel, settings, behind_candles, status, out); });
  if (in_menu)
    ImGui::EndMenu();
  else
    ImGui::EndPopup();
}

}  // namespace qx::app
