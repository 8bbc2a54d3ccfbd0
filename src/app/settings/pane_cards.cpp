/*
 * Names the panes under a chart and computes the new "panes" list when one is switched or removed.
 * The usual path reads the stored list with pane_list, edits a copy with the toggle or remove
 * function and wraps it with panes_patch. The acceptance pane's button instead works on the raw
 * JSON array in one step. The lists are replaced whole, so each patch carries the panes that stay
 * as well.
 */
#include "app/settings/pane_cards.hpp"

#include <algorithm>

#include "app/settings/panel_values.hpp"

namespace qx::app {

using core::JsonValue;

namespace {

constexpr PaneKindInfo kPaneKinds[] = {
    {"volume", "Volume"},
    {"buy_sell", "Buy / sell volume"},
    {"delta_hist", "Delta histogram"},
    {"delta_candles", "Delta candles"},
    {"cvd_line", "Cumulative delta"},
    {"cvd_candles", "Cumulative delta candles"},
    {"cvd_trades", "Cumulative delta (every trade)"},
    {"acceptance", "Acceptance"},
};

// acceptance_remove_patch spells the same limit as "<= 3", so raise or lower both together.
constexpr size_t kMaxPanes = 4;

}  // namespace

std::span<const PaneKindInfo> pane_kinds() {
  return kPaneKinds;
}

// A missing or unknown kind falls back to its position, so index 0 reads "Pane 1".
std::string pane_card_title(const std::optional<std::string>& kind, uint64_t index) {
  if (kind)
    for (const PaneKindInfo& k : kPaneKinds)
      if (k.name == *kind) return std::string(k.label);
  return "Pane " + std::to_string(index + 1);
}

std::vector<std::string> pane_list(const JsonValue& settings) {
  std::vector<std::string> out;
  const JsonValue* panes = settings.is_object() ? core::json_object_get(settings, "panes") : nullptr;
  if (panes && panes->is_array())
    for (const JsonValue& v : panes->arr)
      if (v.is_string()) out.push_back(v.s);
  return out;
}

std::vector<std::string> pane_remove_list(const std::vector<std::string>& list, std::string_view name) {
  std::vector<std::string> out;
  for (const std::string& p : list)
    if (p != name) out.push_back(p);
  return out;
}

// Removing first prevents duplicates and moves a kind that was already listed to the end:
// switching "volume" on in volume, cvd_line gives cvd_line, volume. With four other panes left,
// switching on adds nothing; unknown names count towards that limit.
std::vector<std::string> pane_toggle_list(const std::vector<std::string>& list, std::string_view kind, bool on) {
  std::vector<std::string> out = pane_remove_list(list, kind);
  if (on && out.size() < kMaxPanes) out.emplace_back(kind);
  return out;
}

JsonValue panes_patch(const std::vector<std::string>& list) {
  JsonValue arr = JsonValue::array();
  for (const std::string& p : list) arr.arr.push_back(JsonValue::string(p));
  return sdk::json_object_from_pair1({"panes", std::move(arr)});
}

// Acts as a toggle: volume, acceptance becomes volume, and pressing again brings acceptance back
// at the end. Copying the JSON values directly keeps elements that pane_list would drop, and these
// also count towards the room left.
JsonValue acceptance_remove_patch(const JsonValue& settings) {
  const JsonValue* panes = settings.is_object() ? core::json_object_get(settings, "panes") : nullptr;
  JsonValue copy = JsonValue::array();
  bool listed = false;
  if (panes && panes->is_array())
    for (const JsonValue& v : panes->arr) {
      if (v.is_string() && v.s == "acceptance") {
        listed = true;
        continue;
      }
      copy.arr.push_back(v);
    }
  // The same press adds the pane to a chart that does not list it, while there is room.
  if (!listed && copy.arr.size() <= 3) copy.arr.push_back(JsonValue::string("acceptance"));
  return sdk::json_object_from_pair1({"panes", std::move(copy)});
}

}  // namespace qx::app
