#pragma once
// The panel symbol switch without the window: the typed symbol reshaped for its
// venue and checked, the instruments switched to during the run (oldest first),
// the panels' pending starts, the slots a layout still uses, the choice of a slot
// for a new instrument (an idle one is re-used once 16 are idle), and the
// instruments the connection keeps as idle extras.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"
#include "shell/layout.hpp"

namespace qx::app {

// A panel that waits for its new instrument: it is re-pointed at `slot` (1-based)
// once the connection serves it, or stays where it was after `deadline` (ns since 1970).
struct PendingSymbolStart {
  uint64_t panel = 0;
  uint32_t slot = 0;
  int64_t deadline = 0;
  friend bool operator==(const PendingSymbolStart&, const PendingSymbolStart&) = default;
};

// A chart in a symbol change: since when, the Try again count, what it waits for.
struct ChartLoadState {
  int64_t start = 0;
  uint32_t attempt = 0;
  shell::InstrumentRef instrument;
};

// Instruments switched to during the run: `order` oldest first without repeats,
// `seen` every one (it only shrinks when a slot is re-used).
struct RecencyList {
  std::vector<shell::InstrumentRef> order;
  std::vector<shell::InstrumentRef> seen;
};

// The deadline a pending start gets: 90 s.
inline constexpr int64_t kPendingStartNs = 90'000'000'000;
// Idle instruments kept before the least recently used one's slot is re-used.
inline constexpr size_t kIdleSlotsKept = 16;

// What a venue is called in "Switching to {} {}" and "{} added": "Binance (public
// data)", "Hyperliquid perpetuals", "a recording", ...; "a feed" without one.
std::string_view venue_display_text(core::VenueCode venue);
// What a venue is called when it is not available: "Coinbase", "Kraken", "Schwab".
std::string venue_display_name(core::VenueCode venue);

// "{} is not available in this beta yet: ..." for a venue's display name.
std::string venue_unavailable_text(std::string_view display_name);

// The trimmed text reshaped for the venue: Binance and Binance.US drop ' ', '-', '/'
// and '_'; Coinbase turns them into '-'; Hyperliquid drops white space, cuts one quote
// suffix and trailing separators and appends "-PERP"; all upper-cased. Other venues
// keep the trimmed text.
std::string reshape_symbol(core::VenueCode venue, std::string_view text);

// The instrument a typed source and symbol name, or the toast text that refuses it:
// "\"{}\" is not a valid {} symbol." (the caller's texts) or the not-available text.
std::expected<shell::InstrumentRef, std::string> switch_target(std::string_view source, std::string_view text);

// The 1-based slot of an instrument in the table; 0 when it is not there.
uint32_t table_slot(const std::vector<shell::InstrumentRef>& table, const shell::InstrumentRef& r);

// Notes a switch: the reference joins `seen` and moves to the end of `order`.
void recency_note(RecencyList& r, const shell::InstrumentRef& ref);

// Adds to `out` the slots a JSON value names: arrays element by element, objects member
// by member (inside an instrument key every member counts, else a member counts when its
// lower-cased name holds "instrument"), integers and whole floats above 0 under one.
void collect_instrument_refs(const core::JsonValue& v, bool under_key, std::unordered_set<uint32_t>& out);

// Every slot in use: pending starts (for their panel and its link group), each panel's
// instrument and the slots its configuration names ("primary_feed" never, a linked
// panel's own "instrument" not), and the charts in a symbol change.
std::unordered_set<uint32_t> collect_used_slots(const shell::DockLayout& layout,
                                                const std::vector<PendingSymbolStart>& pending,
                                                const std::map<uint64_t, ChartLoadState>& loads);

// The idle instruments: every reference of `seen` whose slot exists and is not used.
std::vector<shell::InstrumentRef> idle_instruments(const RecencyList& r, const std::vector<shell::InstrumentRef>& table,
                                                   const std::unordered_set<uint32_t>& used);

// The slot of a switch: the reference's own when it is in the table; with 16 or more
// idle candidates the least recently used idle slot, overwritten in place (its old
// reference leaves `r`, the slot is reported in `reused`); else a new slot at the end.
uint32_t choose_switch_slot(shell::DockLayout& layout, RecencyList& r, const std::unordered_set<uint32_t>& used,
                            const shell::InstrumentRef& ref, std::optional<uint32_t>& reused);

// Replaces the panel's pending starts with one for `slot` due at `deadline`.
void set_pending_start(std::vector<PendingSymbolStart>& pending, uint64_t panel, uint32_t slot, int64_t deadline);

// "Switching to {} {}: connecting."
std::string switching_toast(const shell::InstrumentRef& ref);

}  // namespace qx::app
