// Frame update per live trade: four bar series (one-minute, 500-trade,
// 1000-volume, 20-tick range), windows of 1 s, 10 s and 120 s (with a size
// threshold), ten zones and two absorption detectors.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "features/frame.hpp"

using namespace qx::features;

namespace {

constexpr int64_t kSec = 1'000'000'000;
const int64_t kT0 = 20'000 * 86'400 * kSec + 3600 * kSec;

std::vector<StreamRecord> make_trades(size_t n) {
  std::mt19937_64 rng(42);
  std::vector<StreamRecord> v(n);
  int64_t price = 10'000, t = kT0;
  int32_t group = 1;
  for (size_t i = 0; i < n; ++i) {
    t += 50'000 + static_cast<int64_t>(rng() % 400'000);  // ~4,000 trades a second
    price += static_cast<int64_t>(rng() % 3) - 1;
    if (rng() % 3 == 0) ++group;
    StreamRecord& r = v[i];
    r.time = t;
    r.kind = 1;
    r.w[1] = price;
    r.w[2] = 1 + static_cast<int64_t>(rng() % 20);
    r.w[3] = 50;
    r.i2 = group;
    r.side = static_cast<uint8_t>(1 + rng() % 2);
    r.flags = 2 | (i % 8 == 7 ? 1 : 0);
  }
  return v;
}

void add_zones(FeatureFrame& f) {
  for (int i = 0; i < 10; ++i) {
    Zone z;
    z.until = i % 2 ? ZoneUntil::Touched : ZoneUntil::Crossed;
    z.low = 10'000 + (i - 5) * 400;
    z.high = z.low + 5;
    z.side = z.low > 10'000 ? 1 : 0;
    z.series = static_cast<uint16_t>(i % 4);
    zone_add(f.zones, z, f.update_counter);
  }
}

void BM_FrameLiveTrade(benchmark::State& state) {
  const auto trades = make_trades(1 << 20);
  FrameInstrument inst;
  inst.price_exp = 2;
  FrameSettings st;
  st.big_trade_size = 15;
  auto f = frame_new(inst, st, kT0 - kSec, false, 0, 0, 0);
  frame_add_series(*f, {0, 60, 0});
  frame_add_series(*f, {1, 500, 0});
  frame_add_series(*f, {2, 0, 1000});
  frame_add_series(*f, {4, 20, 0});
  rolling_windows_register(f->windows, 1000, false, 0);
  rolling_windows_register(f->windows, 10'000, true, 10);
  rolling_windows_register(f->windows, 120'000, true, 10);
  absorption_detector_add(f->detectors, 500);
  absorption_detector_add(f->detectors, 2000);
  add_zones(*f);
  std::vector<FrameEvent> out;
  out.reserve(256);
  size_t i = 0, zones_at = f->zones.zones.size();
  for (auto _ : state) {
    frame_feed_record(*f, trades[i], out);
    benchmark::DoNotOptimize(out.data());
    if (++i == trades.size()) {
      state.PauseTiming();
      i = 0;
      f = frame_new(inst, st, kT0 - kSec, false, 0, 0, 0);
      frame_add_series(*f, {0, 60, 0});
      frame_add_series(*f, {1, 500, 0});
      frame_add_series(*f, {2, 0, 1000});
      frame_add_series(*f, {4, 20, 0});
      rolling_windows_register(f->windows, 1000, false, 0);
      rolling_windows_register(f->windows, 10'000, true, 10);
      rolling_windows_register(f->windows, 120'000, true, 10);
      absorption_detector_add(f->detectors, 500);
      absorption_detector_add(f->detectors, 2000);
      add_zones(*f);
      state.ResumeTiming();
    }
  }
  (void)zones_at;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameLiveTrade)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
