#pragma once
// The trade desk's pending engine answers (shared by its two sources only).
#include <vector>

#include "app/trade_desk.hpp"
#include "sdk/host/ctl.hpp"

namespace qx::app {

struct TradeDesk::Impl {
  // Every order sent keeps its answer slot until the answer is read, so no
  // refusal goes unseen when orders follow each other quickly.
  std::vector<sdk::CtlHandle<sdk::OrderAnswer>> order_replies;
  sdk::CtlHandle<sdk::PositionsAnswer> paper_request;
  std::vector<sdk::CtlHandle<engine::ApiResult<TradesAtPriceResult>>> history_replies;
};

// The paper account's rows of an engine snapshot.
AccountRows account_rows_of(const engine::AccountSnapshot& s);
// "trading.confirm" and "trading.confirm_live" as the store holds them.
ConfirmSettings confirm_settings_of(const App& app);

}  // namespace qx::app
