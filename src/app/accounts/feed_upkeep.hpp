#pragma once
// The feed upkeep of every frame without the window: pending symbol starts that
// finished or ran out of time, and once a second the feeds of venues no panel uses
// stopped (and started again when a panel uses the venue again).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/accounts/symbol_switch.hpp"
#include "shell/layout.hpp"

namespace qx::app {

// What the pending-start pass decided.
struct PendingPassResult {
  std::vector<PendingSymbolStart> started;    // re-point the panel now
  std::vector<PendingSymbolStart> timed_out;  // the panel stays; a toast says so
};

// Takes every entry out of `pending`: started when its slot lies in the table and
// `served(slot, ref)` holds, kept while now is before its deadline, else timed out.
PendingPassResult pending_start_pass(std::vector<PendingSymbolStart>& pending,
                                     const std::vector<shell::InstrumentRef>& table,
                                     const std::function<bool(uint32_t, const shell::InstrumentRef&)>& served,
                                     int64_t now);

// "That symbol could not be started, so the panel stays where it was. {}" with the
// connection's last error, else "Schwab said: {}" with the broker's, else nothing.
std::string start_timeout_toast(const std::optional<std::string>& last_error,
                                const std::optional<std::string>& broker_error);
// One toast per timed-out start of a pass, in order. The broker's last error is quoted
// for a start of any venue: it may be what held the connection up.
std::vector<std::string> start_timeout_toasts(const PendingPassResult& pass,
                                              const std::optional<std::string>& last_error,
                                              const std::optional<std::string>& broker_error);

// The slots a panel names for the pause pass: its instrument, a watchlist's
// "instruments", and the "instrument" of each "overlay_feeds" and "compare" entry.
void panel_instrument_slots(const shell::DockLayout& layout, const shell::DockPanel& panel, std::vector<uint32_t>& out);
// The same over a tree, depth first.
void collect_layout_instrument_slots(const shell::DockLayout& layout, const shell::DockNode& node,
                                     std::vector<uint32_t>& out);
// The venues of the pending starts' and the layout's slots, each once.
std::vector<uint8_t> venues_in_use(const shell::DockLayout& layout, const std::vector<PendingSymbolStart>& pending);

// The automatic pauses: feeds this pass stopped, and the paused marks the window shows.
struct FeedPauseState {
  std::vector<uint8_t> paused_by_app;  // by feed index: 1 when this program stopped it
  std::vector<uint64_t> auto_paused;   // feed indices the pass stopped
  int64_t reconcile_time = 0;
  uint64_t reconcile_generation = 0;
};

// One feed as the pause pass sees it.
struct FeedVenueState {
  uint8_t venue = 0;
  uint8_t state = 0;
};

// At most once a second: stops the feeds of venues not in use (never venues 1 and 4,
// only in state 5 or below) and restarts the ones it stopped once their venue is used
// again. `set_enabled(index, on)` is true when the engine took it. `generation` is the data
// connection's, none without a connection: the second still counts, nothing else happens.
// False when it did not run.
bool auto_pause_pass(FeedPauseState& s, int64_t now, std::optional<uint64_t> generation,
                     const std::vector<uint8_t>& venues, const std::function<std::vector<FeedVenueState>()>& feeds,
                     const std::function<bool(uint64_t, bool)>& set_enabled);

}  // namespace qx::app
