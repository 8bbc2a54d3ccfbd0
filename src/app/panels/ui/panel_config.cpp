#include "app/panels/panel_config.hpp"

#include <array>
#include <cmath>

#include "app/scripts/chart_overlays.hpp"
#include "core/multifeed.hpp"
#include "sdk/docs/bar_text.hpp"
#include "sdk/docs/chart_sections.hpp"
#include "shell/layout.hpp"
#include "shell/names.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

constexpr std::array<std::string_view, 10> kNeverCopied = {
    "size",       "bars",       "title",        "buttons",       "profiles",
    "show_delta", "instrument", "delta_scopes", "delta_columns", "profile_columns"};

bool never_copied(std::string_view key) {
  for (auto k : kNeverCopied)
    if (k == key) return true;
  return false;
}

// A table index from a JSON element: an integer, or a float without fraction
// of at most 9.2e18 in magnitude, from 1 to 2^32-1 and inside the table.
std::optional<uint32_t> table_index(const JsonValue& v, size_t table_size) {
  int64_t n = 0;
  if (v.is_int()) {
    n = v.i;
  } else if (v.is_float()) {
    if (!std::isfinite(v.f) || std::trunc(v.f) != v.f || std::fabs(v.f) > 9.2e18) return std::nullopt;
    n = int64_t(v.f);
  } else {
    return std::nullopt;
  }
  if (n < 1 || n > 4294967295LL || uint64_t(n) > table_size) return std::nullopt;
  return uint32_t(n);
}

JsonValue feed_ref_of(const std::vector<shell::InstrumentRef>& table, uint32_t index) {
  const shell::InstrumentRef& r = table[index - 1];
  return core::feed_ref_to_json(core::FeedRef{r.symbol, index, r.venue});
}

// Copies of the objects whose "instrument" names a table entry, with that entry's venue and symbol.
JsonValue resolve_feed_objects(const JsonValue& list, const std::vector<shell::InstrumentRef>& table) {
  JsonValue out = JsonValue::array();
  for (const JsonValue& e : list.arr) {
    if (!e.is_object()) continue;
    const JsonValue* inst = core::json_object_get(e, "instrument");
    if (!inst) continue;
    auto idx = table_index(*inst, table.size());
    if (!idx) continue;
    JsonValue copy = e;
    const shell::InstrumentRef& r = table[*idx - 1];
    core::json_object_insert(copy, "venue", core::json_string_value(core::venue_name(r.venue)));
    core::json_object_insert(copy, "symbol", core::json_string_value(r.symbol.view()));
    out.arr.push_back(std::move(copy));
  }
  return out;
}

// The layout's bar type in the chart's own representation.
bars::BarType bars_of(const shell::BarType& t) {
  return chart_bars_of(t);
}

bool usable_scope(std::string_view name) {
  auto p = sdk::parse_profile_spec(name);
  return p && p->kind != sdk::kProfileRolling;
}

// Decimal digits with at most one leading "+", as an unsigned 16-bit value.
std::optional<uint16_t> parse_u16(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint32_t(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return uint16_t(v);
}

}  // namespace

bool chart_builder_applied(const JsonValue& settings, const bars::BarType& bars) {
  const JsonValue* b = settings.is_object() ? core::json_object_get(settings, "builder") : nullptr;
  if (!b || !b->is_string()) return false;
  if (b->s == "tick1") return bars.kind == sdk::kBarTick && bars.param == 1;
  static constexpr std::pair<std::string_view, uint32_t> kKinds[] = {
      {"range", sdk::kBarRange}, {"renko", sdk::kBarRenko}, {"kagi", sdk::kBarKagi}, {"pnf", sdk::kBarPnf}};
  for (const auto& [name, kind] : kKinds)
    if (b->s == name) return bars.kind == kind;
  return false;
}

std::optional<std::string> migrate_delta_scope_name(std::string_view text) {
  std::string name;
  if (text == "visible_range") {
    name = "visible";
  } else if (text.starts_with("composite_") || text.starts_with("per_session_")) {
    const bool composite = text.starts_with("composite_");
    auto n = parse_u16(text.substr(composite ? 10 : 12));
    if (!n) return std::nullopt;
    name = std::string(composite ? "composite:" : "per_session:") + std::to_string(*n);
  } else {
    name = std::string(text);
  }
  if (!usable_scope(name)) return std::nullopt;
  return name;
}

std::vector<JsonValue> migrate_delta_scopes(const std::vector<JsonValue>& elements) {
  std::vector<JsonValue> out;
  for (const JsonValue& e : elements)
    if (e.is_string())
      if (auto n = migrate_delta_scope_name(e.s)) out.push_back(JsonValue::string(std::move(*n)));
  return out;
}

std::optional<std::string> layout_instrument_key(const std::vector<shell::InstrumentRef>& table, uint64_t index) {
  if (index == 0 || index > table.size()) return std::nullopt;
  const shell::InstrumentRef& r = table[index - 1];
  return shell::join_b64url_pair(core::venue_name(r.venue), r.symbol.view());
}

JsonValue panel_config_from_layout(const shell::DockLayout& layout, const shell::DockPanel& panel) {
  const auto& table = layout.instruments;
  const JsonValue& stored = panel.settings;
  JsonValue out = JsonValue::object();
  const std::optional<uint32_t> instrument = shell::layout_panel_instrument(layout, panel.id);
  // A tape's stored list of instruments is its main one as it was written, then its
  // overlays': the layout's instrument and "overlay_feeds" say both, and the stored list
  // would keep a tape whose link group switched instrument on the old one.
  const bool tape_list_stale = panel.kind == "tape" && instrument;
  // 1. The members the panel itself reads, in stored order.
  if (stored.is_object())
    for (const auto& m : stored.obj)
      if (!never_copied(m.key) && !(tape_list_stale && m.key == "instruments")) out.obj.push_back(m);
  // 2. The instrument, through the link group.
  if (instrument) core::json_object_insert(out, "instrument", JsonValue::integer(*instrument));
  // 3. Tapes and DOMs name their feed.
  if ((panel.kind == "tape" || panel.kind == "dom") && instrument && *instrument <= table.size())
    core::json_object_insert(out, "primary_feed", feed_ref_of(table, *instrument));
  // 4. Watchlist rows.
  if (panel.kind == "watchlist")
    if (const JsonValue* list = core::json_object_get(out, "instruments"); list && list->is_array()) {
      JsonValue rows = JsonValue::array();
      for (const JsonValue& e : list->arr)
        if (auto idx = table_index(e, table.size())) rows.arr.push_back(feed_ref_of(table, *idx));
      core::json_object_insert(out, "row_feeds", std::move(rows));
    }
  // 5.-6. Overlay and compare feeds keep their place.
  for (const char* key : {"overlay_feeds", "compare"})
    if (JsonValue* list = core::json_object_get(out, key); list && list->is_array())
      *list = resolve_feed_objects(*list, table);
  if (panel.kind != "chart") return out;
  // 7. The bar type in its text form: the link group's, else the stored one in either form.
  std::optional<bars::BarType> bar_type;
  if (auto b = shell::layout_panel_bars(layout, panel.id)) bar_type = bars_of(*b);
  if (bar_type) core::json_object_insert(out, "bars", JsonValue::string(sdk::bar_type_format(*bar_type)));
  if (bar_type && chart_builder_applied(out, *bar_type))
    std::erase_if(out.obj, [](const auto& m) { return m.key == "builder"; });
  // 8. Profiles, from the current list or the older scope names.
  const JsonValue* get = nullptr;
  auto member = [&](std::string_view key) {
    get = stored.is_object() ? core::json_object_get(stored, key) : nullptr;
    return get;
  };
  std::optional<std::vector<JsonValue>> profiles;
  if (member("profiles") && get->is_array()) {
    profiles.emplace();
    for (const JsonValue& e : get->arr)
      if (e.is_string() && usable_scope(e.s)) profiles->push_back(e);
  } else if (member("delta_scopes") && get->is_array()) {
    profiles = migrate_delta_scopes(get->arr);
  }
  if (member("show_delta") && get->is_bool() && !get->b) {
    core::json_object_insert(out, "profiles", JsonValue::array());
  } else if (profiles) {
    JsonValue a = JsonValue::array();
    a.arr = std::move(*profiles);
    core::json_object_insert(out, "profiles", std::move(a));
  }
  // 9. Profile columns, or the older delta columns with "delta" first.
  if (member("profile_columns") && sdk::read_profile_columns(*get)) {
    core::json_object_insert(out, "profile_columns", *get);
  } else if (member("delta_columns") && get->is_array()) {
    JsonValue a = JsonValue::array();
    a.arr.push_back(JsonValue::string("delta"));
    for (const JsonValue& e : get->arr)
      if (e.is_string() && e.s != "delta") a.arr.push_back(e);
    core::json_object_insert(out, "profile_columns", std::move(a));
  }
  return out;
}

}  // namespace qx::app
