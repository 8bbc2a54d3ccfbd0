#pragma once
// The market panel kinds of this build (chart, DOM, tape, watchlist) added to
// the App's panel registry. The DOM, tape and watchlist resolve instrument
// numbers in the engine's instrument table, which they are handed each time
// they are built: a new data connection may bring another table.
#include <functional>
#include <memory>
#include <vector>

namespace qx::core {
struct Instrument;
}
namespace qx::sdk {
class IndicatorRegistry;
class IndicatorMaker;
}  // namespace qx::sdk

namespace qx::app {

class PanelFactoryRegistry;

// The running engine's instrument table (empty without one).
using InstrumentTableFn = std::function<std::vector<core::Instrument>()>;

// Adds "chart", "dom", "tape" and "watchlist" to the registry. Charts read their
// indicator lists through `indicators` (none: every indicator entry is left out).
void register_market_panels(PanelFactoryRegistry& registry, InstrumentTableFn table,
                            std::shared_ptr<const sdk::IndicatorMaker> indicators = nullptr);

// A registry holding "sma", "ema", every catalogue indicator and "cum_delta", in that order.
std::shared_ptr<sdk::IndicatorRegistry> chart_indicator_registry();
// A maker reading names from `registry`, which it keeps alive.
std::shared_ptr<const sdk::IndicatorMaker> chart_indicator_maker(
    std::shared_ptr<const sdk::IndicatorRegistry> registry);

}  // namespace qx::app
