/*
 * Turns a request for a number of candles into one or two broker calls and converts the answer to
 * integer ticks. The window arithmetic saturates, so huge counts or extreme times clamp instead of
 * wrapping. The call is passed in as a function; SchwabCandleSource supplies one bound to its data
 * folder and API base.
 */
#include "app/symbols/schwab_candles.hpp"

#include <cmath>
#include <limits>

#include "feed_schwab/rest.hpp"
#include "feed_schwab/token.hpp"

namespace qx::app {
namespace {

constexpr int64_t kDayMs = 86'400'000;

int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return r;
}

int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  // Subtracting a negative can only overflow upwards, and subtracting a positive only downwards,
  // so the sign of b picks the limit.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// A double rounded half away from zero into 64 bits, saturating; not-a-number is 0.
int64_t round_saturating(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The bound is 2^63, one past INT64_MAX, so equality must saturate too; -2^63 itself fits, hence
  // the strict test below. Casting a value out of range would be undefined.
  if (r >= 9223372036854775808.0) return INT64_MAX;
  if (r < -9223372036854775808.0) return INT64_MIN;
  return int64_t(r);
}

}  // namespace

int64_t schwab_lookback_ms(uint32_t interval_s) {
  switch (interval_s) {
    case 60:
      return 10 * kDayMs;
    case 300:
    case 900:
    case 1800:
      return 45 * kDayMs;
    default:
      return 7300 * kDayMs;
  }
}

std::expected<std::vector<RestCandle>, core::ApiError> fetch_schwab_candles(const SchwabHistoryCall& call,
                                                                            const core::Instrument& i,
                                                                            uint32_t interval_s, uint64_t needed,
                                                                            int64_t end_ms) {
  const int64_t lookback = schwab_lookback_ms(interval_s);
  // Clamped before the cast, since a larger count would turn negative and put the start after the
  // end.
  const int64_t n = needed > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(needed);
  const int64_t want = sat_mul(sat_mul(n, int64_t(interval_s)), 1000);
  // The window is two and a half times the time wanted, leaving room for hours without trades, and
  // the later start wins so it stays within the lookback. For 1000 candles of 60 s, want is
  // 60,000,000 ms and the window 150,000,000 ms, under the 864,000,000 ms cap.
  const int64_t first_start = std::max(sat_sub(end_ms, sat_mul(want, 5) / 2), sat_sub(end_ms, lookback));
  const std::string symbol(i.symbol.view());
  auto got = call(symbol, interval_s, first_start, end_ms);
  if (!got) return std::unexpected(core::ApiError::no_data());
  // An empty first window may only have missed a quiet stretch: ask for everything kept.
  if (got->candles.empty() && sat_sub(end_ms, first_start) < lookback) {
    got = call(symbol, interval_s, sat_sub(end_ms, lookback), end_ms);
    if (!got) return std::unexpected(core::ApiError::no_data());
  }
  const double p10 = std::pow(10.0, double(i.price_exp));
  // A tick size of zero or less counts as 1, which avoids dividing by zero. With price_exp 2 and
  // tick_units 5, a price of 12.35 becomes 1235 / 5 = 247 ticks.
  const double tick = double(std::max<int64_t>(i.tick_units, 1));
  const auto ticks = [&](double price) { return round_saturating(price * p10 / tick); };
  std::vector<RestCandle> out;
  out.reserve(got->candles.size());
  for (const auto& c : got->candles) {
    RestCandle r;
    r.open_time_ns = sat_mul(c.datetime, 1'000'000);
    r.open = ticks(c.open);
    r.high = ticks(c.high);
    r.low = ticks(c.low);
    r.close = ticks(c.close);
    r.volume = round_saturating(c.volume);
    out.push_back(r);
  }
  return out;
}

namespace {

class SchwabCandleSource final : public BrokerCandleSource {
 public:
  SchwabCandleSource(std::string data_folder, std::string api_base)
      : data_folder_(std::move(data_folder)), api_base_(std::move(api_base)) {}

  std::expected<std::vector<RestCandle>, core::ApiError> candles(const core::Instrument& i, uint32_t interval_s,
                                                                 uint64_t needed, int64_t end_ms) override {
    // Capturing this is enough because the call is used only until fetch_schwab_candles returns.
    const SchwabHistoryCall call = [this](std::string_view symbol, uint32_t x, int64_t start, int64_t end) {
      return feed_schwab::schwab_cached_price_history(data_folder_, api_base_, symbol, x, start, end);
    };
    return fetch_schwab_candles(call, i, interval_s, needed, end_ms);
  }

 private:
  std::string data_folder_;
  std::string api_base_;
};

}  // namespace

std::shared_ptr<BrokerCandleSource> schwab_candle_source(std::string data_folder, std::string api_base) {
  return std::make_shared<SchwabCandleSource>(std::move(data_folder), std::move(api_base));
}

CandleHistoryEnv app_candle_history_env(std::string data_folder) {
  CandleHistoryEnv env;
  env.broker = schwab_candle_source(std::move(data_folder), std::string(feed_schwab::kSchwabApiBase));
  return env;
}

}  // namespace qx::app
