// Speed meter against a plain model of its 300-bucket ring.
#include "engine/agg/speed.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace qx::engine {
namespace {

// The ring as a map: a trade lands in its 100 ms bucket unless the bucket
// sharing its slot (bucket mod 300) is newer; an older one is thrown out.
struct RefSpeed {
  std::map<int64_t, std::pair<int64_t, int64_t>> live;  // bucket -> (trades, volume)
  static int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && (a < 0)); }
  static int64_t slot(int64_t c) { return ((c % 300) + 300) % 300; }
  void add(int64_t t, int64_t size) {
    const int64_t c = floor_div(t, 100'000'000);
    for (auto it = live.begin(); it != live.end(); ++it) {
      if (slot(it->first) != slot(c) || it->first == c) continue;
      if (it->first > c) return;
      live.erase(it);
      break;
    }
    auto& b = live[c];
    b.first += 1;
    b.second += size;
  }
  SpeedReading read(int64_t now, const uint32_t w[3]) const {
    SpeedReading r;
    const int64_t e = floor_div(now, 100'000'000);
    for (int k = 0; k < 3; ++k) {
      r.window_ms[k] = w[k];
      if (w[k] == 0) continue;
      const int64_t first = floor_div(now - int64_t{w[k]} * 1'000'000, 100'000'000) + 1;
      int64_t trades = 0, volume = 0;
      for (const auto& [b, tv] : live)
        if (b >= first && b <= e) {
          trades += tv.first;
          volume += tv.second;
        }
      r.trades_per_s[k] = static_cast<double>(trades) / (w[k] / 1000.0);
      r.volume_per_s[k] = static_cast<double>(volume) / (w[k] / 1000.0);
    }
    return r;
  }
};

void expect_same(const SpeedReading& a, const SpeedReading& b, int step) {
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(a.trades_per_s[k], b.trades_per_s[k]) << "step " << step << " window " << k;
    EXPECT_EQ(a.volume_per_s[k], b.volume_per_s[k]) << "step " << step << " window " << k;
    EXPECT_EQ(a.window_ms[k], b.window_ms[k]);
  }
}

TEST(SpeedMeter, OneTradeReadsOncePerWindowLength) {
  SpeedMeter m = speed_meter_new(1'000, 5'000, 30'000);
  speed_record_trade(m, 0, 10);
  const SpeedReading r = speed_evaluate(m, 50'000'000);
  const double secs[] = {1.0, 5.0, 30.0};
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(r.trades_per_s[k], 1.0 / secs[k]);
    EXPECT_DOUBLE_EQ(r.volume_per_s[k], 10.0 / secs[k]);
  }
}

TEST(SpeedMeter, EdgeCases) {
  SpeedMeter capped = speed_meter_new(45'000, 0, 1'000);
  EXPECT_EQ(capped.window_ms[0], 30'000u);
  speed_record_trade(capped, 0, 4);
  SpeedReading r = speed_evaluate(capped, 0);
  EXPECT_EQ(r.trades_per_s[1], 0.0);  // a window of 0 ms reads 0
  EXPECT_EQ(r.volume_per_s[1], 0.0);
  EXPECT_DOUBLE_EQ(r.trades_per_s[0], 1.0 / 30.0);

  // A trade 31 s older than the bucket its slot holds changes nothing.
  SpeedMeter m = speed_meter_new(30'000, 0, 0);
  speed_record_trade(m, 31'000'000'000, 5);
  const SpeedReading before = speed_evaluate(m, 31'000'000'000);
  speed_record_trade(m, 1'000'000'000, 7);
  expect_same(speed_evaluate(m, 31'000'000'000), before, 0);

  // A trade into an already evaluated bucket counts exactly once.
  SpeedMeter n = speed_meter_new(1'000, 0, 0);
  speed_record_trade(n, 10, 1);
  speed_evaluate(n, 20);
  speed_record_trade(n, 30, 2);
  r = speed_evaluate(n, 40);
  EXPECT_DOUBLE_EQ(r.trades_per_s[0], 2.0);
  EXPECT_DOUBLE_EQ(r.volume_per_s[0], 3.0);
  r = speed_evaluate(n, 60);
  EXPECT_DOUBLE_EQ(r.trades_per_s[0], 2.0);

  // After a reset the next reading is zero.
  speed_reset(n);
  r = speed_evaluate(n, 60);
  EXPECT_EQ(r.trades_per_s[0], 0.0);

  // Negative times fall into buckets by floor.
  SpeedMeter neg = speed_meter_new(1'000, 0, 0);
  speed_record_trade(neg, -1, 3);
  r = speed_evaluate(neg, 0);
  EXPECT_DOUBLE_EQ(r.volume_per_s[0], 3.0);
  r = speed_evaluate(neg, 950'000'000);  // bucket -1 has left the 1 s window
  EXPECT_EQ(r.volume_per_s[0], 0.0);
}

TEST(SpeedMeter, EvaluationsFortySecondsApartMatchAFreshMeter) {
  SpeedMeter a = speed_meter_new(1'000, 5'000, 30'000);
  SpeedMeter fresh = speed_meter_new(1'000, 5'000, 30'000);
  for (int i = 0; i < 50; ++i) speed_record_trade(a, i * 37'000'000LL, i + 1);
  speed_evaluate(a, 2'000'000'000);
  for (int i = 0; i < 50; ++i) {
    const int64_t t = 40'000'000'000LL + i * 91'000'000LL;
    speed_record_trade(a, t, 2);
    speed_record_trade(fresh, t, 2);
  }
  expect_same(speed_evaluate(a, 42'000'000'000), speed_evaluate(fresh, 42'000'000'000), 0);
}

TEST(SpeedMeter, MatchesBruteForceWindowSums) {
  const uint32_t windows[][3] = {{1'000, 5'000, 30'000}, {100, 0, 12'345}, {30'000, 30'000, 250}};
  for (const auto& w : windows) {
    std::mt19937_64 rng(w[2]);
    SpeedMeter m = speed_meter_new(w[0], w[1], w[2]);
    RefSpeed ref;
    int64_t clock = -5'000'000'000;
    for (int step = 0; step < 20'000; ++step) {
      const uint64_t r = rng() % 100;
      if (r < 70) {
        clock += static_cast<int64_t>(rng() % 40'000'000);
        int64_t t = clock;
        if (rng() % 10 == 0) t -= static_cast<int64_t>(rng() % 40'000'000'000);  // late trade
        const int64_t size = 1 + static_cast<int64_t>(rng() % 1'000);
        speed_record_trade(m, t, size);
        ref.add(t, size);
      } else if (r < 98) {
        int64_t now = clock;
        if (rng() % 8 == 0) now -= static_cast<int64_t>(rng() % 3'000'000'000);  // an earlier evaluation
        expect_same(speed_evaluate(m, now), ref.read(now, w), step);
      } else {
        clock += static_cast<int64_t>(rng() % 45'000'000'000);  // a quiet stretch
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace qx::engine
