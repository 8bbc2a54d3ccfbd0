#pragma once
// The trade desk's pending engine answers (shared by its two sources only).
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/panels/lane_view.hpp"
#include "app/trading/trade_desk.hpp"
#include "engine/api/orders.hpp"
#include "sdk/host/ctl.hpp"

namespace qx::sdk {
struct TradeSnapshot;
}

namespace qx::app {

using TradesAtPriceReply = sdk::CtlHandle<engine::ApiResult<TradesAtPriceResult>>;
// The scan of the row a ladder's trades card shows.
struct HoverTradesAsk {
  uint64_t panel = 0;
  int64_t row_price = 0;
  uint32_t row_ticks = 1;
  TradesAtPriceReply reply;
};

struct TradeDesk::Impl {
  // Every order sent keeps its answer slot until the answer is read, so no
  // refusal goes unseen when orders follow each other quickly.
  std::vector<sdk::CtlHandle<sdk::OrderAnswer>> order_replies;
  sdk::CtlHandle<sdk::PositionsAnswer> paper_request;
  std::vector<std::pair<uint64_t, TradesAtPriceReply>> history_refreshes;  // open popups read again, by popup
  std::optional<HoverTradesAsk> hover_reply;
  // The paper account as last read, and what each chart and ladder was last handed of it.
  std::optional<engine::AccountSnapshot> paper;
  std::map<uint64_t, std::pair<const void*, std::shared_ptr<sdk::TradeSnapshot>>> handed;
  // The quotes of every instrument of the connection, for the prices no ladder shows.
  std::unique_ptr<LaneView> quotes_view;
};

// The live session of an id, or that a route names, while it exists; null otherwise.
std::shared_ptr<LiveAccountSession> find_session(const App& app, uint16_t id);
std::shared_ptr<LiveAccountSession> route_session(const App& app, const OrderRoute& r);
// Hands every chart and ladder trading on the paper account its position and
// working orders (only what changed since the last frame).
void feed_trade_snapshots(App& app);
// The built panel of a layout id, or null.
sdk::Panel* built_panel(App& app, uint64_t id);
// The last price of an instrument as the quotes phase last saw it; 0 when unknown.
int64_t last_traded_price(const App& app, uint32_t instrument);

// The paper account's rows of an engine snapshot.
AccountRows account_rows_of(const engine::AccountSnapshot& s);
// "trading.confirm" and "trading.confirm_live" as the store holds them.
ConfirmSettings confirm_settings_of(const App& app);

}  // namespace qx::app
