#pragma once
// What the frame hands the trading accounts each frame: the latest price of every
// instrument. A real account gets mark messages on its command queue, only for prices
// that changed since it was last sent one, so a slow account worker's queue cannot grow
// without end while prices stand still. Any other account (the simulated broker) gets a
// sorted marks list, replaced (and its version raised) only when it differs. Also the
// default limits the simulated broker account is made ready with.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qx::app {

// One mark message: kind 8 with the instrument and the price.
struct MarkMessage {
  uint8_t kind = 8;
  uint32_t instrument = 0;
  int64_t price = 0;
  friend bool operator==(const MarkMessage&, const MarkMessage&) = default;
};

// What an account shares with its worker, each part under the mutex.
struct AccountLink {
  std::mutex mu;
  std::deque<MarkMessage> queue;                    // real accounts
  std::vector<std::pair<uint32_t, int64_t>> marks;  // other accounts, by instrument
  uint64_t version = 0;
};

struct LiveAccountPrices {
  uint16_t account_id = 0;
  bool real_account = false;
  std::shared_ptr<AccountLink> link;
  std::map<uint32_t, int64_t> sent;  // real accounts: the last price sent per instrument
};

// Hands `last_prices` (instrument id to price in price units) to every account, in list order.
void live_prices_step(std::vector<LiveAccountPrices>& accounts, const std::map<uint32_t, int64_t>& last_prices);

// The simulated broker's default limits, u being one whole unit of size at a limit's 8
// decimals (whichever instrument is traded): (10u, u, 1,000,000,000, 5) and (100,000,000,000, 2,000,000,000,000,
// 200, 120, 50) in the field order of the account and route limit blocks.
struct SimDefaultLimits {
  int64_t max_position, max_order_qty, max_daily_loss, lockout_minutes;
  int64_t max_notional, max_notional_day;
  uint32_t price_collar_bp, max_orders_per_minute, max_open_orders;
};
SimDefaultLimits sim_default_limits();

}  // namespace qx::app
