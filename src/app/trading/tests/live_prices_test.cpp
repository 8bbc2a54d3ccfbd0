// Prices to the trading accounts: changed prices only to real accounts, the simulated
// account's marks list replaced only when it differs, and the default limits.
#include <gtest/gtest.h>

#include "app/trading/live_prices.hpp"

namespace qx::app {
namespace {

// Steps live_prices_step over one account marked real and one that is not, then pins the values
// sim_default_limits returns. The real account's link is checked by its queue, which gains a
// message for each changed price, the other's by a marks list and a version that rises when that
// list changes. Each check builds on the steps before it, so their order matters.
TEST(LivePrices, UnchangedPricesSendNothing) {
  std::vector<LiveAccountPrices> accounts(2);
  accounts[0].account_id = 1;
  accounts[0].link = std::make_shared<AccountLink>();
  accounts[1].account_id = 7;
  accounts[1].real_account = true;
  accounts[1].link = std::make_shared<AccountLink>();
  std::map<uint32_t, int64_t> prices = {{3, 500}, {1, 0}, {2, 100}};
  live_prices_step(accounts, prices);
  EXPECT_EQ(accounts[1].link->queue.size(), 3u) << "every price once, 0 included";
  // The price of 0 under key 1 is left out of the marks, though the queue above counts it.
  EXPECT_EQ(accounts[0].link->marks, (std::vector<std::pair<uint32_t, int64_t>>{{2, 100}, {3, 500}}));
  EXPECT_EQ(accounts[0].link->version, 1u);
  for (int i = 0; i < 10'000; ++i) live_prices_step(accounts, prices);
  EXPECT_EQ(accounts[1].link->queue.size(), 3u) << "10,000 frames of unchanged prices add nothing";
  EXPECT_EQ(accounts[0].link->version, 1u);
  prices[3] = 501;
  live_prices_step(accounts, prices);
  ASSERT_EQ(accounts[1].link->queue.size(), 4u);
  EXPECT_EQ(accounts[1].link->queue.back(), (MarkMessage{8, 3, 501}));
  EXPECT_EQ(accounts[0].link->version, 2u);
}

TEST(LivePrices, DefaultLimitsOfTheSimulatedAccount) {
  const SimDefaultLimits l = sim_default_limits();
  EXPECT_EQ(l.max_position, 1'000'000'000);
  EXPECT_EQ(l.max_order_qty, 100'000'000);
  EXPECT_EQ(l.max_daily_loss, 1'000'000'000);
  EXPECT_EQ(l.lockout_minutes, 5);
  EXPECT_EQ(l.max_notional, 100'000'000'000);
  EXPECT_EQ(l.max_notional_day, 2'000'000'000'000);
  EXPECT_EQ(l.price_collar_bp, 200u);
  EXPECT_EQ(l.max_orders_per_minute, 120u);
  EXPECT_EQ(l.max_open_orders, 50u);
}

}  // namespace
}  // namespace qx::app
