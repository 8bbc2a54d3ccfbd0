#pragma once
// The symbol switch and the feed upkeep on the App: what the App keeps for them,
// the slot path of a switch, the idle instruments handed to the data connection,
// and the "Data feeds" step that runs every frame whether or not its window is open.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/accounts/feed_change.hpp"
#include "app/accounts/feed_upkeep.hpp"
#include "app/accounts/feeds_table.hpp"
#include "app/accounts/load_status.hpp"
#include "app/accounts/symbol_switch.hpp"
#include "engine/api/stats.hpp"

namespace qx::app {

class App;

// A tick chart's history notice and what it was last written from.
struct TickNotice {
  struct Facts {
    core::VenueCode venue = core::VenueCode::None;
    uint64_t trades = 0;
    int64_t minutes = 0;
    uint64_t per_bar = 0;
    friend bool operator==(const Facts&, const Facts&) = default;
  };
  Facts facts;
  uint64_t pass = 0;  // the last pass that found the chart
};

struct FeedsState {
  RecencyList recency;
  std::vector<PendingSymbolStart> pending;
  std::map<uint64_t, ChartLoadState> loads;      // charts in a symbol change
  std::map<uint64_t, ChartLoadStatus> statuses;  // rebuilt each frame
  std::map<uint64_t, TickNotice> tick_notices;   // tick charts without a status
  uint64_t tick_pass = 0;
  std::vector<const shell::DockPanel*> panels_scratch;  // the layout's panels, reused each frame
  uint64_t last_wanted_refresh = 0;                     // frame of the last refresh of the idle instruments
  FeedPauseState pauses;
  FeedsWindowState window;
  std::optional<engine::EngineStats> window_status;  // the last status the window asked for
  std::optional<FeedAddDialog> add_dialog;           // "Combine venues" / "Compare or overlay a symbol"
};

// The App's feed state (made on first use).
FeedsState& feeds_state(App& app);

// The slot path: a slot for the instrument (an idle one re-used from 16 on), the layout
// installed again so the connection follows, and a pending start of 90 s for the panel.
void resolve_panel_instrument(App& app, std::optional<uint64_t> target, const shell::InstrumentRef& ref);

// Hands the data connection the instruments switched to earlier that no panel uses.
void refresh_wanted_instruments(App& app);

// The feed progress of the first feed of the venue in the running engine; none without one.
std::optional<uint64_t> venue_feed_progress(App& app, std::string_view venue);

// "feeds.add" and "compare.add": the combine or compare dialog for a panel (none: the
// focused one, else the first) proposing another venue's market of its asset.
void add_feed_to_panel_symbol(App& app, std::optional<uint64_t> panel, bool book, bool trades, bool compare);

// Adds the dialog's feed to every chart, DOM and tape of the panel's instrument: the
// refusal (nothing changed), or the confirmation.
FeedChange apply_panel_feed_change(App& app, const FeedAddDialog& request);

// Every frame: pending starts, the switch timing log, the automatic pauses, the chart
// load status; and the "Data feeds" window while it is open.
void data_feeds_window(App& app);
// Binance public data refused or silent while the untouched starter layout shows: the
// Hyperliquid starter replaces it, with a toast saying why (the frame's quotes phase).
void binance_fallback(App& app);
// The window itself, while `feeds.panel` keeps it open.
void data_feeds_window_draw(App& app);
// The combine or compare dialog while it is open.
void feed_add_dialog_draw(App& app);

}  // namespace qx::app
