/*
 * Converts between the program's layout, settings and key bindings and what cloud sync sends and
 * receives. Going out, watchlist_snapshots turns watchlist panels into named lists of venue and
 * symbol pairs; coming in, add_received_watchlists finds panels by that same name and adds the
 * symbols they lack. Settings and keymap replies are built as new objects and replace the caller's
 * only on success. The rest words the conflict log and the messages for the user.
 */
#include "app/cloud/reply.hpp"
#include "core/helpers.hpp"

#include <algorithm>

#include "core/instrument.hpp"
#include "core/json.hpp"
#include "shell/keymap.hpp"
#include "shell/layout.hpp"
#include "shell/names.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

// Visits the docked panels first, then each floating window's, children before a node's own
// panels. `fn` may change the panel it gets but must not add or remove panels, as their vectors
// are being iterated. A return inside `fn` ends only that one visit.
void walk_panels(shell::DockLayout& l, auto&& fn) {
  auto visit = [&](auto& self, shell::DockNode& n) -> void {
    for (auto& c : n.children) self(self, c);
    for (auto& p : n.panels) fn(p);
  };
  visit(visit, l.root);
  for (auto& w : l.floating) visit(visit, w.root);
}

std::vector<const shell::DockPanel*> all_panels(const shell::DockLayout& l) {
  std::vector<const shell::DockPanel*> out;
  shell::layout_collect_panels(l.root, out);
  for (const auto& w : l.floating) shell::layout_collect_panels(w.root, out);
  return out;
}

}  // namespace

void append_conflict_log(std::vector<std::string>& log, const sync::SyncReport& report) {
  for (const auto& c : report.conflicts) {
    std::string line = c.id + ": both computers changed it, ";
    switch (c.resolution) {
      case sync::ConflictResolution::Merged:
        line += "merged";
        // A merge that lost part of the older version keeps it beside the item.
        if (c.copy_path) line += "; the older version is saved as " + *c.copy_path;
        break;
      case sync::ConflictResolution::KeptLocal:
        line += "kept the newer (this computer's) version; the other is saved as " + c.copy_path.value_or("");
        break;
      case sync::ConflictResolution::TookRemote:
        line += "kept the newer (from the cloud) version; the other is saved as " + c.copy_path.value_or("");
        break;
    }
    log.push_back(std::move(line));
  }
  trim_conflict_log(log);
}

void trim_conflict_log(std::vector<std::string>& log) {
  // The newest lines are at the end, so the excess goes from the front. The size check is needed:
  // with fewer lines, end() - kConflictLogLines would point before begin().
  if (log.size() > kConflictLogLines) log.erase(log.begin(), log.end() - kConflictLogLines);
}

// Saved copies outrank received items, so a sync with both reports only the copies. A merge
// without a copy is not counted, and the text is empty when there is neither.
std::string sync_summary_toast(const sync::SyncReport& report) {
  size_t copies = 0;
  for (const auto& c : report.conflicts) copies += c.copy_path ? 1 : 0;
  if (copies > 0)
    return "Cloud sync: both computers changed " + core::count_text(copies, "item", "item(s)") +
           ". The newer one was kept; the other is saved next to it as .conflict (see File, Cloud sync).";
  if (!report.received.empty())
    return "Cloud sync: received " + core::count_text(report.received.size(), "item", "item(s)") + " from the cloud.";
  return {};
}

// Sending and receiving both use this name, so it is what ties a synced list to a panel. A title
// that is no valid item name falls back to the id: panel 7 becomes "Watchlist 7".
std::string watchlist_panel_name(const shell::DockPanel& panel) {
  std::string title = shell::panel_display_title(panel);
  if (shell::item_name_is_valid(title)) return title;
  return "Watchlist " + std::to_string(panel.id);
}

// A panel stores 1-based positions in layout.instruments, which hold for this layout only, so
// venue and symbol names are sent instead. With three instruments, 3 reads element 2, while 0, 4
// and non-numbers are skipped.
std::vector<JsonValue> panel_watchlist_symbols(const shell::DockLayout& layout, const shell::DockPanel& panel) {
  std::vector<JsonValue> out;
  const JsonValue* list = core::json_object_get(panel.settings, "instruments");
  if (!list || !list->is_array()) return out;
  for (const auto& e : list->arr) {
    const auto idx = e.is_number() ? core::json_as_i64(e) : std::nullopt;
    if (!idx || *idx < 1 || uint64_t(*idx) > layout.instruments.size()) continue;
    const auto& ref = layout.instruments[size_t(*idx - 1)];
    JsonValue o = JsonValue::object();
    o.obj.emplace_back("venue", JsonValue::string(std::string(core::venue_name(ref.venue))));
    o.obj.emplace_back("symbol", JsonValue::string(std::string(ref.symbol.view())));
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<sync::WatchlistSnapshot> watchlist_snapshots(const shell::DockLayout& layout) {
  std::vector<sync::WatchlistSnapshot> out;
  for (const auto* p : all_panels(layout)) {
    if (p->kind != "watchlist") continue;
    auto symbols = panel_watchlist_symbols(layout, *p);
    if (symbols.empty()) continue;
    std::string name = watchlist_panel_name(*p);
    // The first panel with a name wins; empty panels were skipped above, so they cannot claim a
    // name.
    if (std::any_of(out.begin(), out.end(), [&](const auto& s) { return s.name == name; })) continue;
    out.push_back({std::move(name), std::move(symbols)});
  }
  return out;
}

// Adds symbols and never removes them. The result counts additions, so one new symbol in two
// panels of the same name counts twice.
uint32_t add_received_watchlists(shell::DockLayout& layout,
                                 const std::vector<std::pair<std::string, std::string>>& files) {
  uint32_t added = 0;
  for (const auto& [id, bytes] : files) {
    auto doc = core::json_parse(bytes);
    if (!doc) continue;
    // "watchlists/Tech.json" becomes "Tech": the prefix is 11 characters long and the suffix 5.
    std::string_view name = id;
    while (name.starts_with("watchlists/")) name.remove_prefix(11);
    while (name.ends_with(".json")) name.remove_suffix(5);
    std::vector<shell::InstrumentRef> refs;
    const JsonValue* symbols = core::json_object_get(*doc, "symbols");
    if (symbols && symbols->is_array())
      for (const auto& e : symbols->arr) {
        const JsonValue* v = core::json_object_get(e, "venue");
        const JsonValue* s = core::json_object_get(e, "symbol");
        if (!v || !v->is_string() || !s || !s->is_string()) continue;
        const auto venue = core::venue_from_name(v->s);
        const auto sym = core::symbol_from_text(s->s);
        if (!venue || !sym || s->s.empty() || s->s.size() > 31) continue;
        refs.push_back({*sym, *venue});
      }
    // Found before anything is interned, so a list that matches no panel leaves the layout as it
    // was. Ids are kept rather than pointers, because the layout changes in between.
    std::vector<uint64_t> targets;
    walk_panels(layout, [&](shell::DockPanel& p) {
      if (p.kind == "watchlist" && watchlist_panel_name(p) == name) targets.push_back(p.id);
    });
    for (uint64_t pid : targets)
      for (const auto& r : refs) {
        const int64_t index = shell::layout_intern_instrument(layout, r);
        walk_panels(layout, [&](shell::DockPanel& p) {
          if (p.id != pid) return;
          JsonValue* list = core::json_object_get(p.settings, "instruments");
          // A copy is extended and put back only when the index is new, so a panel that already
          // has it stays untouched.
          JsonValue arr = list && list->is_array() ? *list : JsonValue::array();
          for (const auto& e : arr.arr)
            if (e.is_number() && core::json_as_i64(e) == index) return;
          arr.arr.push_back(JsonValue::integer(index));
          core::json_object_insert(p.settings, "instruments", std::move(arr));
          ++added;
        });
      }
  }
  return added;
}

// The reply's trading.confirm_live is replaced by the live value, so that setting does not follow
// the cloud. `out` is written last: a failed parse leaves it alone, and it may be the same store
// as `live`.
bool settings_from_sync_reply(std::string_view bytes, const shell::SettingsStore& live, shell::SettingsStore& out) {
  auto doc = core::json_parse(bytes);
  if (!doc) return false;
  auto store = shell::settings_merge_json(*doc, false);
  if (!store) return false;
  (void)shell::shell_settings_set_text(*store, "trading.confirm_live",
                                       JsonValue::boolean(shell::settings_get_bool(live, "trading.confirm_live")));
  out = std::move(*store);
  return true;
}

// All or nothing: `out` keeps its bindings unless the reply both parses and converts.
bool keymap_from_sync_reply(std::string_view bytes, std::vector<shell::KeyBinding>& out) {
  auto doc = core::json_parse(bytes);
  if (!doc) return false;
  auto keys = shell::keymap_from_json(*doc);
  if (!keys) return false;
  out = std::move(*keys);
  return true;
}

// Only words the message; the reconnecting it speaks of is not done here.
std::string watchlist_symbols_added_toast(uint32_t added) {
  return "Cloud sync: " + core::count_text(added, "symbol", "symbol(s)") +
         " added to your watchlist; reconnecting with the new symbol list.";
}

}  // namespace qx::app
