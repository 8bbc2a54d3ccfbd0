#pragma once
// The market panel kinds of this build (chart, DOM, tape, watchlist) added to
// the App's panel registry. The DOM, tape and watchlist resolve instrument
// numbers in the engine's instrument table, which they are handed each time
// they are built: a new data connection may bring another table.
#include <functional>
#include <vector>

namespace qx::core {
struct Instrument;
}

namespace qx::app {

class PanelFactoryRegistry;

// The running engine's instrument table (empty without one).
using InstrumentTableFn = std::function<std::vector<core::Instrument>()>;

// Adds "chart", "dom", "tape" and "watchlist" to the registry.
void register_market_panels(PanelFactoryRegistry& registry, InstrumentTableFn table);

}  // namespace qx::app
