#pragma once
// What a chart or ladder draws of the account its orders go to: the position
// (size, average entry, profit), the role of each working order against it
// (protective stop, target, plain) and the notices about the account's state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/trading/order_action.hpp"
#include "core/instrument.hpp"
#include "engine/api/orders.hpp"
#include "sdk/panels/chart/trade_state.hpp"
#include "sdk/panels/dom/dom_captions.hpp"

namespace qx::exec {
struct LiveStatus;
}

namespace qx::app {

// The position as the context carries it.
struct ContextPosition {
  uint64_t kind = 2;        // 0 a position whose profit is unknown, 1 with profit, 2 none
  int64_t profit = 0;       // money x 1,000,000
  int64_t signed_size = 0;  // size units, positive long
  double average = 0;       // ticks
  int64_t size = 0;         // size units, the magnitude
  bool operator==(const ContextPosition&) const = default;
};

// A broker's position record (decimal quantity with its sign, average price
// when the broker gives one) on the instrument, valued at `last` ticks. A short
// keeps its size and profit: the size's magnitude decides, not its sign.
ContextPosition broker_position(double quantity, std::optional<double> average_price, const core::Instrument& inst,
                                int64_t last);

// A live session's position row as a chart or ladder draws it: the size, the
// average entry (0, unknown, when the route's is not a price above 0) and the
// open profit the route gives, which the position line shows.
sdk::OverlayPosition session_position(const AccountPositionRow& row);

// The role of a working order against the position (signed size): 0 plain,
// 1 protective stop (a trigger order on the closing side), 2 target (closing
// side on the profitable side of the last price, or no last price), 3 a
// closing order on the losing side.
uint8_t order_role(int64_t position, bool buy, bool trigger, int64_t price, int64_t last);

// "There is no position to protect.", "" with a position, or the syncing notice with the account's name.
std::string state_notice(bool state_known, bool has_position, std::string_view account);

// The paper account as the caption under a ladder reads it: the positions, the day's result,
// the lock-out time and the limits in force (0 when the engine has none).
sdk::PaperAccountState paper_caption_state(const engine::AccountSnapshot& s);
// A live account as the same caption reads it: the positions (the open profit of each; the
// route keeps no realised money per symbol), the account's limits, armed and limits-set;
// none until the account's route has been seen, when nothing about it is known.
std::optional<sdk::LiveAccountState> live_caption_state(const exec::LiveStatus& s);
// The account's message for a chart or ladder of `instrument` (the session's numbering):
// the newest notice that is active (a protection change under way) and names the
// instrument; empty when none does. Of two equally new, the later in the list.
std::string account_message(const exec::LiveStatus& s, uint32_t instrument);

}  // namespace qx::app
