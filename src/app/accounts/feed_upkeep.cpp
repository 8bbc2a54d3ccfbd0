// The feed upkeep of every frame without the window.
#include "app/accounts/feed_upkeep.hpp"

#include <algorithm>
#include <cmath>

#include "core/json.hpp"

namespace qx::app {

namespace {

// Integers and floats without a fraction within ±9.2e18.
void add_slot(const core::JsonValue& v, std::vector<uint32_t>& out) {
  // Keeps only whole numbers from 1 to UINT32_MAX: 3 and 3.0 both give slot 3, while 0, -1, 2.5
  // and text are skipped without an error. The range is tested before each cast, since converting
  // an out-of-range double to uint32_t is undefined. NaN fails the comparison and is dropped.
  if (v.is_int()) {
    if (v.i > 0 && v.i <= int64_t(UINT32_MAX)) out.push_back(uint32_t(v.i));
  } else if (v.is_float() && std::abs(v.f) <= 9.2e18 && std::trunc(v.f) == v.f) {
    if (v.f > 0 && v.f <= double(UINT32_MAX)) out.push_back(uint32_t(v.f));
  }
}

// Reads lists whose entries are objects with an "instrument" member. A missing key, another type
// or a malformed entry adds nothing.
void add_entry_instruments(const core::JsonValue& settings, std::string_view key, std::vector<uint32_t>& out) {
  const core::JsonValue* list = core::json_object_get(settings, key);
  if (!list || !list->is_array()) return;
  for (const auto& e : list->arr)
    if (e.is_object())
      if (const core::JsonValue* i = core::json_object_get(e, "instrument")) add_slot(*i, out);
}

}  // namespace

PendingPassResult pending_start_pass(std::vector<PendingSymbolStart>& pending,
                                     const std::vector<shell::InstrumentRef>& table,
                                     const std::function<bool(uint32_t, const shell::InstrumentRef&)>& served,
                                     int64_t now) {
  PendingPassResult out;
  // The list is emptied first and refilled with the entries that still wait, in their old order.
  // Each entry ends up in exactly one of pending, started and timed_out.
  std::vector<PendingSymbolStart> all = std::move(pending);
  pending.clear();
  for (const auto& p : all) {
    // The slot is checked before the table is indexed and served is called. Being served is tested
    // ahead of the deadline, so a symbol that arrives on the last pass still counts as started. At
    // now == deadline an unserved entry has timed out.
    if (p.slot >= 1 && p.slot <= table.size() && served(p.slot, table[p.slot - 1]))
      out.started.push_back(p);
    else if (now < p.deadline)
      pending.push_back(p);
    else
      out.timed_out.push_back(p);
  }
  return out;
}

std::string start_timeout_toast(const std::optional<std::string>& last_error,
                                const std::optional<std::string>& broker_error) {
  // The broker's error is used only when last_error is absent or empty.
  std::string detail;
  if (last_error && !last_error->empty())
    detail = *last_error;
  else if (broker_error && !broker_error->empty())
    detail = "Schwab said: " + *broker_error;
  return "That symbol could not be started, so the panel stays where it was. " + detail;
}

std::vector<std::string> start_timeout_toasts(const PendingPassResult& pass,
                                              const std::optional<std::string>& last_error,
                                              const std::optional<std::string>& broker_error) {
  std::vector<std::string> out;
  // One toast for each timed-out entry, all with the same text, as nothing in it depends on the
  // entry.
  for (size_t i = 0; i < pass.timed_out.size(); ++i) out.push_back(start_timeout_toast(last_error, broker_error));
  return out;
}

// Appends without removing duplicates; venues_in_use merges them later. The panel's own slot is
// added even when its settings are not an object.
void panel_instrument_slots(const shell::DockLayout& layout, const shell::DockPanel& panel,
                            std::vector<uint32_t>& out) {
  if (auto k = shell::layout_panel_instrument(layout, panel.id); k && *k > 0) out.push_back(*k);
  if (!panel.settings.is_object()) return;
  if (panel.kind == "watchlist")
    if (const core::JsonValue* list = core::json_object_get(panel.settings, "instruments"); list && list->is_array())
      for (const auto& e : list->arr) add_slot(e, out);
  add_entry_instruments(panel.settings, "overlay_feeds", out);
  add_entry_instruments(panel.settings, "compare", out);
}

void collect_layout_instrument_slots(const shell::DockLayout& layout, const shell::DockNode& node,
                                     std::vector<uint32_t>& out) {
  // Walks the whole split tree, children before the node's own panels.
  for (const auto& child : node.children) collect_layout_instrument_slots(layout, child, out);
  for (const auto& p : node.panels) panel_instrument_slots(layout, p, out);
}

std::vector<uint8_t> venues_in_use(const shell::DockLayout& layout, const std::vector<PendingSymbolStart>& pending) {
  std::vector<uint32_t> slots;
  // Symbols still starting count as in use though no panel may show them yet; otherwise
  // auto_pause_pass could pause the very venue they wait for.
  for (const auto& p : pending) slots.push_back(p.slot);
  collect_layout_instrument_slots(layout, layout.root, slots);
  for (const auto& w : layout.floating) collect_layout_instrument_slots(layout, w.root, slots);
  std::vector<uint8_t> venues;
  for (uint32_t k : slots) {
    // Slots read from settings may be stale or out of range, so they are checked against the table
    // before indexing.
    if (k == 0 || k > layout.instruments.size()) continue;
    const auto v = uint8_t(layout.instruments[k - 1].venue);
    if (std::find(venues.begin(), venues.end(), v) == venues.end()) venues.push_back(v);
  }
  return venues;
}

// Returns whether the pass was due, not whether a feed changed.
bool auto_pause_pass(FeedPauseState& s, int64_t now, std::optional<uint64_t> generation,
                     const std::vector<uint8_t>& venues, const std::function<std::vector<FeedVenueState>()>& feeds,
                     const std::function<bool(uint64_t, bool)>& set_enabled) {
  if (now - s.reconcile_time <= 999'999'999) return false;
  // Stamped before the early returns below, so a pass without a generation or venues also waits
  // the full interval.
  s.reconcile_time = now;
  if (!generation) return true;
  if (*generation != s.reconcile_generation) {
    s.reconcile_generation = *generation;
    // The entries are row positions and belong to one generation's rows; kept longer, they could
    // point at other feeds.
    s.auto_paused.clear();
  }
  // With no venue in use nothing is paused; going on would treat every feed as unused.
  if (venues.empty()) return true;
  const std::vector<FeedVenueState> rows = feeds();
  for (uint64_t i = 0; i < rows.size(); ++i) {
    const uint8_t v = rows[i].venue;
    if (v == 1 || v == 4) continue;
    const bool in_use = std::find(venues.begin(), venues.end(), v) != venues.end();
    const bool mine = std::find(s.auto_paused.begin(), s.auto_paused.end(), i) != s.auto_paused.end();
    if (!in_use && !mine && rows[i].state <= 5) {
      // A failed call records nothing, so the next due pass tries the row again.
      if (!set_enabled(i, false)) continue;
      s.auto_paused.push_back(i);
      // Grows with zeros up to the row: pausing row 3 on an empty list gives 0, 0, 0, 1.
      if (s.paused_by_app.size() <= i) s.paused_by_app.resize(i + 1, 0);
      s.paused_by_app[i] = 1;
    } else if (in_use && mine) {
      if (!set_enabled(i, true)) continue;
      std::erase(s.auto_paused, i);
      if (i < s.paused_by_app.size()) s.paused_by_app[i] = 0;
    }
  }
  return true;
}

}  // namespace qx::app
