/*
 * Draws the strip controls that edit how a chart's candles and volume profiles look, from tables
 * that pair a settings key with its label and hover text. The rows only read the current settings:
 * a click builds the complete new value, such as a whole list with one entry toggled, and appends
 * it as a patch to the caller's queue. What is drawn therefore stays as it was until the queue has
 * been applied and new inputs are passed in. Most controls leave the cursor on the same line,
 * which is how the rows run on.
 */
#include "app/panel_menus/style_rows.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/strip_controls.hpp"

namespace qx::app {
namespace {

constexpr std::array<std::string_view, 7> kSources{"close", "open", "high", "low", "hl2", "hlc3", "ohlc4"};
constexpr std::array<KeyLabel, 8> kPanes{{
    {"volume", "Volume", ""},
    {"buy_sell", "Buy / sell volume", ""},
    {"delta_hist", "Delta histogram", ""},
    {"delta_candles", "Delta candles", ""},
    {"cvd_line", "Cumulative delta", ""},
    {"cvd_candles", "Cumulative delta candles", ""},
    {"cvd_trades", "Cumulative delta (every trade)", ""},
    {"acceptance", "Acceptance", ""},
}};
constexpr const char* kDaysTip =
    "Only days this app has data for are counted: the column's title says how many are loaded";
// The keys are the very strings held in the panel's "profiles" list. Changing one here would leave
// entries already in a list unmatched, with their button unlit.
constexpr std::array<KeyLabel, 6> kProfiles{{
    {"current_bar", "This candle", "The candle that is forming now"},
    {"session", "Today",
     "Today (from midnight UTC). At start the app loads the latest trades from the exchange; older trades of today "
     "may be missing"},
    {"visible", "On screen", "The candles on the screen"},
    {"composite:5", "Last 5 days", kDaysTip},
    {"composite:20", "Last 20 days", kDaysTip},
    {"per_session:5", "Each of the last 5 days", "One profile per day, drawn over that day's candles"},
}};
constexpr std::array<KeyLabel, 5> kColumns{{
    {"total", "Total", "Everything traded at each price (bought plus sold)"},
    {"bid", "Sold", "How much was sold at each price (sellers hit the buyers' offers)"},
    {"ask", "Bought", "How much was bought at each price (buyers hit the sellers' offers)"},
    {"count", "Trades", "How many separate trades happened at each price"},
    {"max_trade", "Largest", "The single biggest trade at each price"},
}};

bool has(std::span<const std::string> list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// Gives {key: [...]} with the key at the top level of the patch, not under "style". The whole list
// is sent, so removing the last entry sends an empty array.
core::JsonValue list_patch(std::string_view key, std::span<const std::string> list) {
  core::JsonValue arr = core::JsonValue::array();
  for (const std::string& s : list) arr.arr.push_back(core::JsonValue::string(s));
  core::JsonValue o = core::JsonValue::object();
  o.obj.emplace_back(std::string(key), std::move(arr));
  return o;
}

// Draws one drag field and keeps the cursor on its line. `out` is written whether or not the user
// changed it, so the result, not `out`, tells whether to queue a patch.
bool int_field(const char* id, const char* log, int64_t value, int lo, int hi, const char* format, const char* tip,
               int& out) {
  // Clamped as 64 bits before the narrowing: a stored 5000000000 shows as 100 in a 0 to 100 field,
  // not as whatever its low 32 bits hold.
  out = int(std::clamp<int64_t>(value, lo, hi));
  ImGui::SetNextItemWidth(80);
  const bool changed = ImGui::DragInt(id, &out, 1, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
  log_control(log);
  hover_text(tip);
  ImGui::SameLine();
  out = std::clamp(out, lo, hi);
  return changed;
}

}  // namespace

void queue_style_patch(uint64_t panel, std::string_view key, core::JsonValue value, std::vector<UiAction>& queue) {
  core::JsonValue inner = core::JsonValue::object();
  inner.obj.emplace_back(std::string(key), std::move(value));
  core::JsonValue o = core::JsonValue::object();
  o.obj.emplace_back("style", std::move(inner));
  queue.push_back(ui_panel_patch(std::move(o), panel));
}

std::span<const std::string_view> line_source_choices() {
  return kSources;
}
std::span<const KeyLabel> pane_choices() {
  return kPanes;
}
std::span<const KeyLabel> profile_choices() {
  return kProfiles;
}
std::span<const KeyLabel> profile_column_choices() {
  return kColumns;
}

// Every copy of `key` goes when it is present. The limit stops only the appending: with limit 4, a
// fifth key gives back the same four, and a list that is already longer is not cut.
std::vector<std::string> toggled_list(std::span<const std::string> list, std::string_view key, size_t limit) {
  std::vector<std::string> out;
  for (const std::string& s : list)
    if (s != key) out.push_back(s);
  if (!has(list, key) && out.size() < limit) out.emplace_back(key);
  return out;
}

bool is_anchored_profile(std::string_view entry) {
  return entry.size() >= 9 && entry.starts_with("anchored:");
}

// Rebuilt from the table rather than edited, so the order is the table's however the clicks came,
// and keys the table lacks are dropped. {"delta", "ask"} with "total" clicked gives {"delta",
// "total", "ask"}; clicking "ask" next leaves {"delta", "total"}.
std::vector<std::string> toggled_columns(std::span<const std::string> columns, std::string_view key) {
  std::vector<std::string> out{"delta"};
  for (const KeyLabel& c : profile_column_choices())
    if (c.key == key ? !has(columns, key) : has(columns, c.key)) out.emplace_back(c.key);
  return out;
}

void candle_style_rows(uint64_t panel, const StyleRowInputs& in, std::vector<UiAction>& queue) {
  const std::string_view s = in.style;
  ImGui::PushID("style_rows");
  if (s == "line_markers" || s == "baseline" || s == "line" || s == "step" || s == "area") {
    ImGui::PushID("line_source");
    // The panel number is part of the id, so the combos of two panels drawn in one window stay
    // apart. Both ids are popped below whether or not the list was open.
    ImGui::PushID(static_cast<int>(panel));
    ImGui::SetNextItemWidth(64);
    const std::string shown(in.source);
    const bool open = ImGui::BeginCombo("##line_source", shown.c_str());
    log_control("line_source");
    hover_text("Which price the line follows");
    if (open) {
      for (const std::string_view src : line_source_choices()) {
        const std::string label(src);
        if (ImGui::Selectable(label.c_str(), src == in.source))
          queue_style_patch(panel, "source", core::JsonValue::string(label), queue);
        log_control(label);
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
    ImGui::PopID();
    ImGui::SameLine();
  }
  int v = 0;
  // The style test has to come first: int_field draws the field as well as reporting a change, so
  // it must not run for other styles.
  if (s == "baseline" && int_field("##baseline_pct", "baseline_pct", in.baseline_pct, 0, 100, "%d %%",
                                   "Where the base level sits: 0 bottom, 100 top of the chart", v))
    queue_style_patch(panel, "baseline_pct", core::JsonValue::integer(v), queue);
  if (s == "line_break") {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Lines");
    ImGui::SameLine();
    if (int_field("##line_break", "line_break", in.line_break, 1, 20, "%d",
                  "A reversal must beat the last this many lines", v))
      queue_style_patch(panel, "line_break", core::JsonValue::integer(v), queue);
  }
  if (toggle_button("Color by buyers or sellers", in.color_by_delta,
                    "Color each candle, bar or line by whether buyers or sellers won it"))
    queue_style_patch(panel, "color_by_delta", core::JsonValue::boolean(!in.color_by_delta), queue);
  // A pane click queues its patch, which closes the menu.
  submenu_entry("Panes", "Volume, delta and cumulative delta panes under the chart", false,
                [&] { return pane_menu(panel, in.panes, queue); });
  // submenu_entry, unlike toggle_button, does not keep the cursor on its line when it draws a
  // button.
  ImGui::SameLine();
  if (toggle_button("Bar statistics", in.stats, "A table of volume, buy, sell, delta and more under every bar"))
    queue_style_patch(panel, "stats", core::JsonValue::boolean(!in.stats), queue);
  ImGui::PopID();
}

bool pane_menu(uint64_t panel, std::span<const std::string> panes, std::vector<UiAction>& queue) {
  ImGui::TextUnformatted("Show under the chart (up to 4):");
  bool queued = false;
  for (const KeyLabel& p : pane_choices()) {
    const std::string label(p.label);
    // ImGui would close the pop-up by itself on a click. The flag leaves that to the returned
    // value, on which submenu_entry closes the list.
    if (ImGui::Selectable(label.c_str(), has(panes, p.key), ImGuiSelectableFlags_DontClosePopups)) {
      // With four panes shown, a click on a fifth queues the unchanged list and still returns
      // true, so the list closes with nothing added.
      queue.push_back(ui_panel_patch(list_patch("panes", toggled_list(panes, p.key, 4)), panel));
      queued = true;
    }
    log_control(label);
  }
  return queued;
}

void profile_rows(uint64_t panel, std::span<const std::string> profiles, std::span<const std::string> columns,
                  bool picking, std::vector<UiAction>& queue) {
  ImGui::PushID("profile_rows");
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Bought and sold at each price:");
  ImGui::SameLine();
  for (const KeyLabel& p : profile_choices())
    if (toggle_button(p.label, has(profiles, p.key), p.tip))
      queue.push_back(ui_panel_patch(list_patch("profiles", toggled_list(profiles, p.key, 8)), panel));
  // Anchored entries are not in the profile table, so none of the buttons above lights up for
  // them; the pick button below stands for them all.
  const bool anchored =
      std::any_of(profiles.begin(), profiles.end(), [](const std::string& e) { return is_anchored_profile(e); });
  const char* pick_tip = "Start a time range at a candle you click (Alt+click a candle)";
  if (toggle_button(picking ? "Click a candle..." : "From a candle", picking || anchored, pick_tip)) {
    // With an anchored profile and no pick armed, the click removes every anchored entry and keeps
    // the others in order. In the other cases it queues the pick action.
    if (!picking && anchored) {
      std::vector<std::string> kept;
      for (const std::string& e : profiles)
        if (!is_anchored_profile(e)) kept.push_back(e);
      queue.push_back(ui_panel_patch(list_patch("profiles", kept), panel));
    } else {
      queue.push_back(ui_action_for(UiActionKind::PickRangeStart, panel));
    }
  }
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  for (const KeyLabel& c : profile_column_choices())
    if (toggle_button(c.label, has(columns, c.key), c.tip))
      queue.push_back(ui_panel_patch(list_patch("profile_columns", toggled_columns(columns, c.key)), panel));
  ImGui::PopID();
}

}  // namespace qx::app
