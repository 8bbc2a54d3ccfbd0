/*
 * Carries a change of instrument or bar type to the panels it concerns, keeping the saved layout
 * and the built panels in step. For a linked panel the group's value is written into the layout
 * first; apply_link_change_to_panels then offers the change to each built panel before storing it
 * in that panel's leaf. An instrument change that is not refused goes on to the order size and the
 * instrument's stored settings, which can send a bar type change back through the same path.
 * Instrument indexes count from one, and 0 means none.
 */
#include "app/panels/link_change.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app.hpp"
#include "app/chart/chart_popups.hpp"
#include "app/commands/command_state.hpp"
#include "app/panels/panel_config.hpp"
#include "app/start/clock.hpp"
#include "core/trim.hpp"
#include "sdk/docs/bar_text.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
using shell::BarKind;
using shell::BarType;

shell::DockPanel* panel_mut(App& app, uint64_t id) {
  return shell::layout_find_panel_mut(app.layout, id);
}

// Gives a slot only when it has a host, so callers use slot->host without a further test. A panel
// that is in the layout but not built gives null.
PanelSlot* loaded(App& app, uint64_t id) {
  auto it = app.panels.find(id);
  return it != app.panels.end() && it->second.host ? &it->second : nullptr;
}

// Whether the built panels' data connection serves instrument `index` of the
// layout. A symbol the layout just gained restarts the connection, and the
// panels are built again from the layout once it answers.
bool instrument_served(const App& app, uint32_t index) {
  if (index == 0 || index > app.layout.instruments.size() || !app.connection || !app.connection->live) return false;
  // Panels built for an earlier connection are not judged by the new connection's instrument list.
  if (app.panels_built_generation != app.connection->generation) return false;
  const auto& served = app.connection->live->instruments;
  return std::find(served.begin(), served.end(), app.layout.instruments[index - 1]) != served.end();
}

// The engine's definition of a layout instrument for a built panel (the
// practice engine serves every symbol under its own venue); none when the
// panel's engine does not know it, as for a symbol the layout just gained
// whose data connection is being restarted.
std::optional<core::Instrument> engine_instrument(const PanelSlot& slot, const shell::InstrumentRef& want) {
  if (!slot.host || !slot.host->ctl) return std::nullopt;
  for (const core::Instrument& i : slot.host->ctl->engine().list_instruments())
    if (core::symbol_eq(i.symbol, want.symbol) && (i.venue == want.venue || i.venue == core::VenueCode::Synth))
      return i;
  return std::nullopt;
}

// The panel's patch for the change; none when the change does not concern its kind.
std::optional<JsonValue> change_patch(const LinkChange& change, std::string_view kind) {
  JsonValue patch = JsonValue::object();
  if (change.kind == LinkChange::Kind::Bars) {
    if (kind != "chart") return std::nullopt;
    core::json_object_insert(patch, "bars", shell::bar_type_to_json(change.bars));
    return patch;
  }
  if (kind == "watchlist") return std::nullopt;
  core::json_object_insert(patch, "instrument", JsonValue::integer(int64_t(change.instrument)));
  // A chart that changes instrument drops its compare overlays.
  if (kind == "chart") core::json_object_insert(patch, "compare", JsonValue::array());
  return patch;
}

// Works on top-level keys only: a nested object in the patch is handed over whole, not merged
// member by member. Settings that are not an object become an empty one first.
void merge_into(JsonValue& settings, const JsonValue& patch) {
  if (!settings.is_object()) settings = JsonValue::object();
  for (const auto& m : patch.obj) core::json_object_insert(settings, m.key, m.value);
}

// Hands a built panel its configuration with the patch in its layout leaf and
// the group values given; false (with the panel's error as a toast) when it refuses.
bool offer_to_panel(App& app, uint64_t id, const JsonValue& patch, const std::optional<LinkChange>& group_change) {
  PanelSlot* slot = loaded(app, id);
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, id);
  // A panel that is not built has nothing to check the change with, so it counts as agreeing.
  if (!slot || !p) return true;
  shell::DockLayout trial_layout;  // what the configuration reads: the tables and this leaf alone
  trial_layout.instruments = app.layout.instruments;
  trial_layout.links = app.layout.links;
  // The patch goes into a copy, so a refusal leaves the real leaf untouched.
  shell::DockPanel trial = *p;
  merge_into(trial.settings, patch);
  if (group_change && trial.link)
    for (shell::LinkGroup& g : trial_layout.links)
      if (g.id == *trial.link) {
        // Only the value this change carries is set; the group's other value stays as the layout
        // has it.
        if (group_change->kind == LinkChange::Kind::Instrument) g.instrument = group_change->instrument;
        if (group_change->kind == LinkChange::Kind::Bars) g.bars = group_change->bars;
      }
  trial_layout.root = shell::DockNode::leaf(trial);
  if (auto ok = sdk::panel_host_sync(*slot->host, panel_config_from_layout(trial_layout, trial)); !ok) {
    push_toast(app.toasts, sdk::panel_error_text(ok.error()), clock_now_ns());
    return false;
  }
  slot->needs_paint = true;
  return true;
}

const JsonValue* asset_settings_object(const shell::DockLayout& layout) {
  for (const auto& m : layout.extras)
    if (m.key == "asset_settings") return m.value.is_object() ? &m.value : nullptr;
  return nullptr;
}

// Takes 3 and 3.0, but not 3.5, an infinity or NaN. The bound of 9.2e18 lies just under the
// int64_t maximum of about 9.223e18, so the cast cannot overflow.
std::optional<int64_t> whole_number(const JsonValue& v) {
  if (v.is_int()) return v.i;
  if (v.is_float() && std::isfinite(v.f) && v.f == std::floor(v.f) && std::fabs(v.f) <= 9.2e18) return int64_t(v.f);
  return std::nullopt;
}

}  // namespace

std::string bar_type_text(const BarType& t) {
  bars::BarType b{};
  b.kind = uint32_t(t.kind);
  // The kind decides which field holds the value: Volume, Delta and Nanos use the 64-bit param2,
  // while the default case narrows to the 32-bit param. Pnf needs both, with the reversal in
  // param2.
  switch (t.kind) {
    case BarKind::Volume:
    case BarKind::Delta:
    case BarKind::Nanos:
      b.param2 = int64_t(t.value);
      break;
    case BarKind::Pnf:
      b.param = uint32_t(t.value);
      b.param2 = t.reversal;
      break;
    default:
      b.param = uint32_t(t.value);
  }
  return sdk::bar_type_format(b);
}

// Each id is handled alone, so one panel's refusal does not hold back the others, and ids the
// layout does not have are skipped. The two notifications at the end run even when no panel
// changed.
void apply_link_change_to_panels(App& app, const std::vector<uint64_t>& panels, const LinkChange& change) {
  for (uint64_t id : panels) {
    const shell::DockPanel* p = shell::layout_find_panel(app.layout, id);
    if (!p) continue;
    // A copy, because the kind is read again after calls that may alter the layout p points into.
    const std::string kind = p->kind;
    const auto patch = change_patch(change, kind);
    if (!patch) continue;
    // A built panel checks the change first (a linked one reads the group's
    // values, set before this call); one whose engine does not serve the
    // instrument yet is built again from the layout instead.
    bool served = loaded(app, id) != nullptr;
    if (served && change.kind == LinkChange::Kind::Instrument) served = instrument_served(app, change.instrument);
    if (served && !offer_to_panel(app, id, *patch, change)) continue;  // refused: this panel stays as it was
    shell::DockPanel* leaf = panel_mut(app, id);
    if (change.kind == LinkChange::Kind::Bars) {
      // A linked panel takes its bars from the group, so its leaf is left alone; only an unlinked
      // panel stores them itself.
      if (!leaf->link) merge_into(leaf->settings, *patch);
    } else {
      merge_into(leaf->settings, *patch);
    }
    // The rebuild reads the layout, so it has to come after the leaf has been written.
    if (!served) app.refresh_panel(id);
    if (change.kind == LinkChange::Kind::Instrument) {
      // The size text is converted again because units depend on the instrument: "0.01" is 1 unit
      // at a qty_exp of 2 but 1000 units at 5.
      if (kind == "dom") apply_dom_order_size(app, id);
      if (kind == "dom" || kind == "chart") {
        const JsonValue stored = stored_asset_settings(app.layout, change.instrument);
        // Stored settings are applied with their bars. A chart whose new instrument has none still
        // gets an empty object, which clears the colors of the instrument before it. Stored bars
        // can re-enter this function, but only with a Bars change, which does not reach this
        // branch again.
        if (stored.is_object() && !stored.obj.empty())
          apply_asset_settings(app, id, stored, true);
        else if (kind == "chart")
          apply_asset_settings(app, id, JsonValue::object(), false);
      }
    }
  }
  // What follows a panel's settings (the news pane's chart symbol among them) looks again:
  // a switch made without a command or a click, as a feed that starts serving a symbol
  // asked for earlier makes, raises nothing else.
  ++app.ui_generation;
  app.note_layout_changed();
}

void set_panel_bar_type(App& app, uint64_t panel, const BarType& bars) {
  shell::DockPanel* p = panel_mut(app, panel);
  if (!p) return;
  std::vector<uint64_t> ids{panel};
  // For a linked panel the group call writes the bars into the layout and its result replaces the
  // id list, so the whole group follows. An unlinked panel changes alone.
  if (p->link) {
    shell::LinkGroupChange g;
    g.kind = shell::LinkGroupChange::Kind::SetBars;
    g.bars = bars;
    ids = shell::layout_link_group_apply(app.layout, *p->link, g);
  }
  LinkChange c;
  c.kind = LinkChange::Kind::Bars;
  c.bars = bars;
  apply_link_change_to_panels(app, ids, c);
}

// A built chart answers from its own current settings. The layout answers for a panel that is not
// built or is not a chart.
std::optional<shell::BarType> panel_shown_bars(App& app, uint64_t panel) {
  if (auto it = app.panels.find(panel); it != app.panels.end() && it->second.host && it->second.host->panel)
    if (const auto* c = sdk::panel_as<sdk::ChartPanel>(*it->second.host->panel))
      return interval_bar_type(c->state().settings.data.bars);
  return shell::layout_panel_bars(app.layout, panel);
}

// Works in two passes, since applying a bar type can change the panels the first loop is walking.
// A chart whose bars do not match its "builder" entry yet keeps that entry for a later call.
void settle_bar_builders(App& app) {
  std::vector<std::pair<uint64_t, bars::BarType>> settled;
  for (const auto& [id, slot] : app.panels) {
    if (slot.kind != "chart" || !slot.host || !slot.host->panel) continue;
    const shell::DockPanel* leaf = shell::layout_find_panel(app.layout, id);
    if (!leaf || !leaf->settings.is_object() || !core::json_object_get(leaf->settings, "builder")) continue;
    if (const auto* chart = sdk::panel_as<sdk::ChartPanel>(*slot.host->panel)) {
      const bars::BarType& now = chart->state().settings.data.bars;
      if (chart_builder_applied(leaf->settings, now)) settled.emplace_back(id, now);
    }
  }
  for (const auto& [id, now] : settled) {
    // The entry goes before the bar type is set, because the configuration offered to the panel is
    // made from this leaf and would otherwise still contain it.
    if (shell::DockPanel* leaf = panel_mut(app, id))
      std::erase_if(leaf->settings.obj, [](const auto& m) { return m.key == "builder"; });
    set_panel_bar_type(app, id, interval_bar_type(now));
    app.note_layout_changed();
  }
}

// Gives an empty object when the index has no key or nothing is stored under it. A stored value is
// returned as it is, so callers test that it is an object.
JsonValue stored_asset_settings(const shell::DockLayout& layout, uint32_t index) {
  const auto key = layout_instrument_key(layout.instruments, index);
  const JsonValue* all = asset_settings_object(layout);
  if (!key || !all) return JsonValue::object();
  const JsonValue* v = core::json_object_get(*all, *key);
  return v ? *v : JsonValue::object();
}

JsonValue asset_patch_for_panel(const JsonValue& settings, std::string_view kind) {
  JsonValue patch = JsonValue::object();
  // A row count below 2 becomes 1, so 0, 1 and negative numbers all mean one tick per row. A value
  // that is not a whole number adds nothing to the patch.
  if (settings.is_object() && (kind == "dom" || kind == "chart"))
    if (const JsonValue* rows = core::json_object_get(settings, "rows"))
      if (auto n = whole_number(*rows))
        core::json_object_insert(patch, "ticks_per_row", JsonValue::integer(*n < 2 ? 1 : *n));
  if (kind == "chart") {
    JsonValue colors = JsonValue::object();
    // Both sides are written for a chart, with null for a missing one. Settings that hold only
    // "up" therefore give that color and a null "down", and do not leave an earlier "down" in
    // place.
    for (const char* side : {"up", "down"}) {
      const JsonValue* v = settings.is_object() ? core::json_object_get(settings, side) : nullptr;
      core::json_object_insert(colors, side, v ? *v : JsonValue::null());
    }
    core::json_object_insert(patch, "colors", std::move(colors));
  }
  return patch;
}

void apply_asset_settings(App& app, uint64_t panel, const JsonValue& settings, bool apply_bars) {
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, panel);
  if (!p) return;
  const std::string kind = p->kind;
  const JsonValue patch = asset_patch_for_panel(settings, kind);
  if (!patch.obj.empty()) apply_ui_action(app, ui_panel_patch(patch, panel));
  // Bars go through set_panel_bar_type rather than the patch, so the group of a linked chart
  // follows. Text that does not parse as a bar type is ignored.
  if (apply_bars && kind == "chart" && settings.is_object())
    if (const JsonValue* b = core::json_object_get(settings, "bars"); b && b->is_string())
      if (auto bars = bar_type_from_text(b->s)) set_panel_bar_type(app, panel, *bars);
}

// Turns decimal text into a whole count of the instrument's smallest size unit, using integers
// throughout so that no rounding occurs. With a qty_exp of 3, "0.01" reads as digits 1 with
// fraction 2, and one more zero makes it 10 units. Zero, negative, malformed and too large sizes
// give none.
std::optional<int64_t> order_size_units(std::string_view text, uint32_t qty_exp) {
  text = core::trim_bytes(text, " \t\n");
  // 10 to the power 18 is the largest power of ten that fits in int64_t, so one whole unit of size
  // can still be expressed at this limit.
  if (qty_exp > 18) return std::nullopt;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  uint64_t digits = 0;
  uint32_t fraction = 0, count = 0;
  bool dot = false;
  for (char c : text) {
    if (c == '.') {
      if (dot) return std::nullopt;
      dot = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    ++count;
    // Digits past the instrument's precision are accepted only when they are zeros: at a qty_exp
    // of 2, "1.2300" gives 123 and "1.234" gives none.
    if (dot && fraction == qty_exp) {
      if (c != '0') return std::nullopt;  // finer than one size unit
      continue;
    }
    // Tests before multiplying, because unsigned arithmetic would wrap silently. The new digit is
    // subtracted first so that the addition is covered too.
    if (digits > (std::numeric_limits<uint64_t>::max() - uint64_t(c - '0')) / 10) return std::nullopt;
    digits = digits * 10 + uint64_t(c - '0');
    if (dot) ++fraction;
  }
  // Text without a digit, such as an empty string, "+" or ".", ends here.
  if (count == 0) return std::nullopt;
  // Pads the fraction up to qty_exp places: "2" at a qty_exp of 2 has no fraction digits and
  // becomes 200.
  for (uint32_t i = fraction; i < qty_exp; ++i) {
    if (digits > std::numeric_limits<uint64_t>::max() / 10) return std::nullopt;
    digits *= 10;
  }
  if (digits > uint64_t(std::numeric_limits<int64_t>::max()) || negative || digits == 0) return std::nullopt;
  return int64_t(digits);
}

void apply_dom_order_size(App& app, uint64_t panel) {
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, panel);
  if (!p) return;
  std::string text;
  // The panel's own text wins, then the application setting, then "0.01". A value that is not a
  // string counts as absent.
  if (const JsonValue* v = p->settings.is_object() ? core::json_object_get(p->settings, "order_size") : nullptr;
      v && v->is_string())
    text = v->s;
  else
    text = shell::settings_get_string(app.settings, "trading.order_size").value_or("0.01");
  const auto index = shell::layout_panel_instrument(app.layout, panel);
  PanelSlot* slot = loaded(app, panel);
  // The conversion needs the qty_exp from the panel's engine, so a panel without a host or a valid
  // instrument keeps the quantity it has.
  if (!index || *index == 0 || *index > app.layout.instruments.size() || !slot) return;
  const auto instrument = engine_instrument(*slot, app.layout.instruments[*index - 1]);
  if (!instrument) return;
  const auto units = order_size_units(text, instrument->qty_exp);
  if (!units) return;
  JsonValue patch = JsonValue::object();
  // The units go to the built panel only; the layout keeps the text, which can be converted again
  // for another instrument.
  core::json_object_insert(patch, "order_qty", JsonValue::integer(*units));
  if (sdk::panel_host_sync(*slot->host, patch)) slot->needs_paint = true;
  ++app.ui_generation;
}

void select_panel_instrument(App& app, std::optional<uint64_t> panel, uint32_t index) {
  auto usable = [&](std::optional<uint64_t> id) -> std::optional<uint64_t> {
    if (!id) return std::nullopt;
    const shell::DockPanel* p = shell::layout_find_panel(app.layout, *id);
    return p && p->kind != "watchlist" ? std::optional(p->id) : std::nullopt;
  };
  // A watchlist's row goes to the panels that watchlist is linked with. The click that
  // sent the row has made the watchlist the focused panel, so without this step a
  // linked watchlist's rows would find no panel to show them.
  auto linked_with = [&](std::optional<uint64_t> id) -> std::optional<uint64_t> {
    const shell::DockPanel* w = id ? shell::layout_find_panel(app.layout, *id) : nullptr;
    if (!w || !w->link) return std::nullopt;
    for (const shell::DockPanel* q : shell::layout_all_panels(app.layout))
      if (q->link == w->link && q->kind != "watchlist") return q->id;
    return std::nullopt;
  };
  // The order matters: the given panel, then the focused one, then a panel linked with either of
  // them, and only then the general choice. A watchlist is never usable itself, which is what lets
  // the linked_with steps take effect.
  auto target = usable(panel);
  if (!target) target = usable(app.focused_panel);
  if (!target) target = linked_with(panel);
  if (!target) target = linked_with(app.focused_panel);
  if (!target) target = resolve_target_panel(app, std::nullopt, {});
  if (!target) return;
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, *target);
  // The last fallback did not pass through usable, so the watchlist test is made again here.
  if (!p || p->kind == "watchlist") return;
  LinkChange change;
  change.instrument = index;
  if (!p->link) {
    apply_link_change_to_panels(app, {*target}, change);
    return;
  }
  const uint8_t group = *p->link;
  // Collected before the group is changed: afterwards the members would already report the new
  // index and none would count as switching. The target itself is left out.
  std::vector<uint64_t> switching;
  for (const shell::DockPanel* q : shell::layout_all_panels(app.layout))
    if (q->link == group && q->id != *target && shell::layout_panel_instrument(app.layout, q->id) != index)
      switching.push_back(q->id);
  shell::LinkGroupChange g;
  g.kind = shell::LinkGroupChange::Kind::SetInstrument;
  g.instrument = index;
  const std::vector<uint64_t> members = shell::layout_link_group_apply(app.layout, group, g);
  apply_link_change_to_panels(app, members, change);
  const int64_t now = clock_now_ns();
  auto& started = command_state(app).switch_started;
  for (uint64_t id : switching) {
    // An earlier entry for the panel is dropped first, so each id has one start time, that of its
    // latest switch.
    std::erase_if(started, [&](const auto& e) { return e.first == id; });
    started.emplace_back(id, now);
  }
}

std::vector<uint64_t> live_chart_panel_ids(const App& app) {
  std::vector<uint64_t> out;
  for (const auto& [id, slot] : app.panels)
    if (slot.kind == "chart" && slot.host) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

// A panel id that is passed in is returned without checking its kind or that it exists; the
// focused panel is not checked either. Only the last fallback looks for a chart.
std::optional<uint64_t> indicators_target(const App& app, std::optional<uint64_t> panel) {
  if (panel) return panel;
  if (app.focused_panel) return app.focused_panel;
  return first_layout_panel(app, "chart");
}

std::optional<uint64_t> first_layout_panel(const App& app, std::string_view kind) {
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout))
    if (p->kind == kind) return p->id;
  return std::nullopt;
}

// Charts without a host are passed over even when their id is lower, and the rectangle is the one
// stored in the slot.
std::optional<std::pair<uint64_t, std::array<float, 4>>> lowest_chart_with_rect(const App& app) {
  for (const auto& [id, slot] : app.panels)  // the map is ordered by id
    if (slot.kind == "chart" && slot.host) return std::pair{id, slot.rect};
  return std::nullopt;
}

}  // namespace qx::app
