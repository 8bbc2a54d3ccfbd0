// The broker's candles for chart history: the window asked for, the one retry over the
// whole lookback, and the conversion of the broker's prices into the instrument's ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/symbols/schwab_candles.hpp"
#include "feed_schwab/rest.hpp"

namespace qx::app {
namespace {

constexpr int64_t kEnd = 1'797'330'600'000;  // ms
constexpr int64_t kDayMs = 86'400'000;

struct Call {
  std::string symbol;
  uint32_t interval = 0;
  int64_t start = 0, end = 0;
};

// A broker that answers from a script of replies and records what it was asked.
struct FakeBroker {
  std::vector<std::expected<feed_schwab::PriceHistory, std::string>> replies;
  std::vector<Call> calls;
  SchwabHistoryCall call() {
    return [this](std::string_view s, uint32_t x, int64_t a, int64_t b) {
      calls.push_back({std::string(s), x, a, b});
      if (calls.size() > replies.size())
        return std::expected<feed_schwab::PriceHistory, std::string>(std::unexpected(std::string("no more replies")));
      return replies[calls.size() - 1];
    };
  }
};

feed_schwab::PriceHistory history(std::vector<feed_schwab::SchwabCandle> c) {
  feed_schwab::PriceHistory h;
  h.candles = std::move(c);
  return h;
}

core::Instrument stock() {
  core::Instrument i;
  i.venue = core::VenueCode::Schwab;
  i.symbol = *core::symbol_from_text("AAPL");
  i.price_exp = 2;
  i.tick_units = 5;
  i.qty_exp = 3;
  return i;
}

TEST(SchwabCandles, WindowsAndTheOneRetry) {
  const struct {
    uint32_t interval;
    uint64_t needed;
    bool first_empty;
    std::vector<int64_t> starts;  // of each call, in ms before the end
  } cases[] = {
      // 100 one-minute candles: two and a half times 6,000 s; an empty answer is asked again over 10 days.
      {60, 100, true, {15'000'000, 10 * kDayMs}},
      {60, 100, false, {15'000'000}},
      // More than the lookback holds: the first window is the whole lookback, not asked twice.
      {300, 100'000, true, {45 * kDayMs}},
      {900, 10, true, {22'500'000, 45 * kDayMs}},
      {86400, 5, true, {1'080'000'000, 7300 * kDayMs}},
      // A count that overflows saturates instead of wrapping into a window in the future.
      {3600, std::numeric_limits<uint64_t>::max(), true, {7300 * kDayMs}},
  };
  for (const auto& c : cases) {
    FakeBroker b;
    feed_schwab::PriceHistory one = history({{kEnd - 60'000, 1, 1, 1, 1, 1}});
    b.replies = {c.first_empty ? history({}) : one, one};
    auto got = fetch_schwab_candles(b.call(), stock(), c.interval, c.needed, kEnd);
    ASSERT_TRUE(got) << c.interval << " " << c.needed;
    EXPECT_EQ(got->size(), c.first_empty && c.starts.size() == 1 ? 0u : 1u);
    ASSERT_EQ(b.calls.size(), c.starts.size()) << c.interval << " " << c.needed;
    for (size_t k = 0; k < c.starts.size(); ++k) {
      EXPECT_EQ(b.calls[k].symbol, "AAPL");
      EXPECT_EQ(b.calls[k].interval, c.interval);
      EXPECT_EQ(b.calls[k].end, kEnd);
      EXPECT_EQ(kEnd - b.calls[k].start, c.starts[k]) << c.interval << " " << c.needed << " call " << k;
    }
  }
}

TEST(SchwabCandles, EveryFailureIsNoData) {
  FakeBroker first;
  first.replies = {std::unexpected(std::string("auth: no app key"))};
  EXPECT_FALSE(fetch_schwab_candles(first.call(), stock(), 60, 10, kEnd));
  FakeBroker retry;  // the retry over the lookback fails: what came before is not used
  retry.replies = {history({}), std::unexpected(std::string("network"))};
  auto r = fetch_schwab_candles(retry.call(), stock(), 60, 10, kEnd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core::ApiError::no_data());
}

TEST(SchwabCandles, PricesBecomeTicksAndVolumeIsRoundedOnly) {
  // Hundredths in ticks of 5: 10.125 is 1012.5 hundredths, 202.5 ticks, rounded away from zero.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  FakeBroker b;
  b.replies = {history({{kEnd - 120'000, 10.125, 1e300, -10.125, nan, 2.5},
                        {std::numeric_limits<int64_t>::max() / 1000, 0.05, 0.0749, -1e300, 10.0, 1e30}})};
  auto got = fetch_schwab_candles(b.call(), stock(), 60, 2, kEnd);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  const auto& a = (*got)[0];
  EXPECT_EQ(a.open_time_ns, (kEnd - 120'000) * 1'000'000);
  EXPECT_EQ(a.open, 203);
  EXPECT_EQ(a.high, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(a.low, -203);
  EXPECT_EQ(a.close, 0);
  EXPECT_EQ(a.volume, 3);  // whole shares: the size scale is not applied
  EXPECT_FALSE(a.trade_count);
  EXPECT_FALSE(a.taker_buy_volume);
  const auto& z = (*got)[1];
  EXPECT_EQ(z.open_time_ns, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(z.open, 1);
  EXPECT_EQ(z.high, 1);
  EXPECT_EQ(z.low, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(z.close, 200);
  EXPECT_EQ(z.volume, std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace qx::app
