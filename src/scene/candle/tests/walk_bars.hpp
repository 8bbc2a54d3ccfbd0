#pragma once
// One-minute bars of a seeded random walk around 65,123.00 (two decimals), with
// deltas, shared by the chart tests and the chart's pictures so both show one market.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "scene/candle/candle_chart.hpp"

namespace qx::scene::test {

inline std::vector<CandleBar> walk_bars(size_t n) {
  constexpr int64_t kMinute = 60'000'000'000;
  std::mt19937_64 rng(11);
  std::vector<CandleBar> out(n);
  int64_t price = 6'512'300;
  const int64_t t0 = 1'760'000'400'000'000'000;
  for (size_t i = 0; i < n; ++i) {
    CandleBar& b = out[i];
    b.index = i;
    b.open_ns = t0 + static_cast<int64_t>(i) * kMinute;
    b.end_ns = b.open_ns + kMinute;
    b.open = price;
    price += static_cast<int64_t>(rng() % 4001) - 2000;
    b.close = price;
    b.high = std::max(b.open, b.close) + static_cast<int64_t>(rng() % 900);
    b.low = std::min(b.open, b.close) - static_cast<int64_t>(rng() % 900);
    b.trades = 20 + static_cast<uint32_t>(rng() % 80);
    b.volume = 137 * static_cast<int64_t>(b.trades);
    b.delta = (b.close - b.open) / 3;
    b.delta_min = std::min<int64_t>(b.delta, 0) - static_cast<int64_t>(rng() % 300);
    b.delta_max = std::max<int64_t>(b.delta, 0) + static_cast<int64_t>(rng() % 300);
    b.cum_delta = (i > 0 ? out[i - 1].cum_delta : 0) + b.delta;
  }
  return out;
}

}  // namespace qx::scene::test
