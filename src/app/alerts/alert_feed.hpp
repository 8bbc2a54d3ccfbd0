#pragma once
// The alerts area: a trader's price, bar, print and line alerts, checked every frame against the
// engine's prices, bars and trades and delivered when they fire, and the alerts a running script
// raises; for a developer, the alerts step of the frame behind a host that tests replace with
// fakes. Owns the library qx_app_alerts, the state AlertsFrameState, AlertWindowsState,
// ScriptAlertSource and AlertSymbolChoice, and the windows "Alerts", "New alert" and "Edit alert".
// Uses: chrome, windows; its ui/ also chart, panels, start, trading.
//
// The engine side of the alerts step: the last price of each instrument, one bar view
// per instrument and bar length, one trades view per instrument, and the lines drawn
// on the charts. Views are asked for through the data connection's control lane, so
// the UI thread never waits on the engine; a view answers nothing until it is open.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/alerts/frame.hpp"

namespace qx::app {

class App;

// One watchlist view over the instruments of the alert choices, opened at the first
// price asked for and again when the choices or the data connection change.
struct AlertPriceFeed;
struct AlertPriceFeedDeleter {
  void operator()(AlertPriceFeed* f) const;
};
using AlertPriceFeedPtr = std::unique_ptr<AlertPriceFeed, AlertPriceFeedDeleter>;

// The newest traded price (ticks) of an instrument: the watchlist view's, else the
// price the ladders last showed; none before the first trade.
std::optional<int64_t> alert_last_price(App& app, AlertPriceFeedPtr& feed, std::span<const AlertSymbolChoice> choices,
                                        uint32_t instrument);
// Every built chart that shows an instrument of the choices, with its drawings.
std::vector<AlertChart> alert_charts(App& app, std::span<const AlertSymbolChoice> choices);
// The drawings of one chart panel in the chart's order; none when it is not a built chart.
std::optional<std::vector<AlertChartDrawing>> alert_chart_drawings(App& app, uint64_t panel);
// Views of one instrument; null without a running data connection.
std::unique_ptr<AlertBarView> alert_open_bars(App& app, uint32_t instrument, uint32_t seconds);
std::unique_ptr<AlertTradeView> alert_open_trades(App& app, uint32_t instrument, int64_t min_size);

}  // namespace qx::app
