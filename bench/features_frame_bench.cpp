// Frame update per live trade: four bar series (one-minute, 500-trade,
// 1000-volume, 20-tick range), windows of 1 s, 10 s and 120 s (with a size
// threshold), ten zones and two absorption detectors; the same series with
// nothing else (bars and session only); and no series at all (the frame's own
// steps and the session), to show where the cost goes.
//
// One frame lives for the whole run and sees one endless stream: a block of
// trades is generated once, its prices walk in a band and return to where
// they started, and each pass over the block shifts times and trade groups
// forward so that the clock, the bars and the aggressor orders keep going.
// Nothing but the frame update itself is inside the timed loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "features/frame.hpp"

using namespace qx::features;

namespace {

constexpr int64_t kSec = 1'000'000'000;
const int64_t kT0 = 20'000 * 86'400 * kSec + 3600 * kSec;
constexpr int64_t kMid = 10'000, kBand = 600;

struct TradeBlock {
  std::vector<StreamRecord> trades;
  int64_t span = 0;    // time from the first trade of a pass to the first of the next
  int32_t groups = 0;  // group ids used by one pass
};

void push_trade(TradeBlock& b, std::mt19937_64& rng, int64_t& t, int64_t price, int32_t& group) {
  t += 50'000 + static_cast<int64_t>(rng() % 400'000);  // ~4,000 trades a second
  if (rng() % 3 == 0) ++group;
  StreamRecord r{};
  r.time = t;
  r.kind = 1;
  r.w[1] = price;
  r.w[2] = 1 + static_cast<int64_t>(rng() % 20);
  r.w[3] = 50;
  r.i2 = group;
  r.side = static_cast<uint8_t>(1 + rng() % 2);
  r.flags = static_cast<uint8_t>(2 | (b.trades.size() % 8 == 7 ? 1 : 0));
  b.trades.push_back(r);
}

// About `n` trades whose prices walk within kMid ± kBand and end back at kMid.
TradeBlock make_block(size_t n) {
  std::mt19937_64 rng(42);
  TradeBlock b;
  b.trades.reserve(n + 2 * kBand + 8);
  int64_t price = kMid, t = 0;
  int32_t group = 0;
  for (size_t i = 0; i < n; ++i) {
    price += static_cast<int64_t>(rng() % 3) - 1;
    price = std::clamp(price, kMid - kBand, kMid + kBand);
    push_trade(b, rng, t, price, group);
  }
  while (price != kMid) {
    price += price < kMid ? 1 : -1;
    push_trade(b, rng, t, price, group);
  }
  while (b.trades.size() % 8 != 0) push_trade(b, rng, t, price, group);
  b.span = t + 250'000;
  b.groups = group + 1;
  return b;
}

const TradeBlock& block() {
  static const TradeBlock b = make_block(1 << 20);
  return b;
}

// Ten zones outside the band of the trade prices: they stay live, half waiting
// for a touch (the touch pass checks the nearest each trade) and half for a bar
// closing across them (checked at every bar close of their series).
void add_zones(FeatureFrame& f) {
  for (int i = 0; i < 10; ++i) {
    Zone z;
    z.until = i % 2 ? ZoneUntil::Touched : ZoneUntil::Crossed;
    const bool above = i < 5;
    z.low = above ? kMid + kBand + 100 + i * 100 : kMid - kBand - 100 - (i - 5) * 100 - 5;
    z.high = z.low + 5;
    z.side = above ? 1 : 0;
    z.series = static_cast<uint16_t>(i % 4);
    zone_add(f.zones, z, f.update_counter);
  }
}

void run(benchmark::State& state, bool series, bool extras) {
  const TradeBlock& b = block();
  FrameInstrument inst;
  inst.price_exp = 2;
  FrameSettings st;
  st.big_trade_size = 15;
  auto f = frame_new(inst, st, kT0 - kSec, false, 0, 0, 0);
  if (series) {
    frame_add_series(*f, {0, 60, 0});
    frame_add_series(*f, {1, 500, 0});
    frame_add_series(*f, {2, 0, 1000});
    frame_add_series(*f, {4, 20, 0});
  }
  if (extras) {
    rolling_windows_register(f->windows, 1000, false, 0);
    rolling_windows_register(f->windows, 10'000, true, 10);
    rolling_windows_register(f->windows, 120'000, true, 10);
    absorption_detector_add(f->detectors, 500);
    absorption_detector_add(f->detectors, 2000);
    add_zones(*f);
  }
  std::vector<FrameEvent> out;
  out.reserve(256);
  const size_t n = b.trades.size();
  size_t i = 0;
  int64_t t_off = kT0;
  int32_t g_off = 1;
  uint64_t events = 0;
  // Each record is shifted right after the previous update, as a runtime
  // reading its ring would have it long before the frame reads it: shifting
  // it just before the call would time a stall on the fresh stores instead.
  StreamRecord r = b.trades[0];
  r.time += t_off;
  r.i2 += g_off;
  for (auto _ : state) {
    frame_feed_record(*f, r, out);
    events += out.size();
    benchmark::DoNotOptimize(out.data());
    if (++i == n) {
      i = 0;
      t_off += b.span;
      g_off += b.groups;
    }
    r = b.trades[i];
    r.time += t_off;
    r.i2 += g_off;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["events_per_trade"] =
      state.iterations() > 0 ? static_cast<double>(events) / static_cast<double>(state.iterations()) : 0.0;
}

void BM_FrameLiveTrade(benchmark::State& state) {
  run(state, true, true);
}
void BM_FrameLiveTradeBarsOnly(benchmark::State& state) {
  run(state, true, false);
}
void BM_FrameLiveTradeSessionOnly(benchmark::State& state) {
  run(state, false, false);
}
BENCHMARK(BM_FrameLiveTrade)->MinTime(2.0);
BENCHMARK(BM_FrameLiveTradeBarsOnly)->MinTime(2.0);
BENCHMARK(BM_FrameLiveTradeSessionOnly)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

namespace {

// The rolling windows alone, fed as the frame feeds them: the clock moves to
// each trade's time (the frame's record step), the trade's own step asks
// again, then the trade is added. Windows of 1 s, 10 s and 120 s, the last
// two with a size threshold, as in the full frame row.
void BM_WindowsLiveTrade(benchmark::State& state) {
  const TradeBlock& b = block();
  RollingWindows w;
  rolling_windows_register(w, 1000, false, 0);
  rolling_windows_register(w, 10'000, true, 10);
  rolling_windows_register(w, 120'000, true, 10);
  const size_t n = b.trades.size();
  size_t i = 0;
  int64_t t_off = kT0;
  for (auto _ : state) {
    const StreamRecord& r = b.trades[i];
    const int64_t t = r.time + t_off;
    rolling_windows_expire(w, t);
    rolling_windows_expire(w, t);
    rolling_windows_add_trade(w, t, r.w[1], r.w[2], r.side);
    if (++i == n) {
      i = 0;
      t_off += b.span;
    }
  }
  benchmark::DoNotOptimize(w.trade_windows.data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WindowsLiveTrade)->MinTime(2.0);

}  // namespace
