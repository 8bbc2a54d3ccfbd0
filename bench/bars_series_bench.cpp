// Bar series with price cells and the volume profile against a naive build
// that keeps each bar's cells (and the profile) in a std::map by price. The naive
// build is our own model, not a peer: its lines print as "self". Both sides reserve
// the same room for bars; std::map cells cannot be reserved.
#include <map>
#include <random>

#include "bars/profile.hpp"
#include "bars/series.hpp"
#include "book_bench_common.hpp"

namespace qx::bookbench {
namespace {

constexpr size_t kTrades = 1'000'000;

struct Trade {
  int64_t t, p, q;
  uint8_t side;
};

const std::vector<Trade>& trades() {
  static const auto v = [] {
    std::mt19937_64 rng(7);
    std::vector<Trade> out;
    out.reserve(kTrades);
    int64_t t = 1'700'000'000'000'000'000, p = 5'000'000;
    for (size_t i = 0; i < kTrades; ++i) {
      t += static_cast<int64_t>(rng() % 20'000'000);  // ~100 trades a second
      if (rng() % 4 == 0) p += static_cast<int64_t>(rng() % 5) - 2;
      out.push_back({t, p, 1 + static_cast<int64_t>(rng() % 20), static_cast<uint8_t>(rng() % 2 ? 1 : 2)});
    }
    return out;
  }();
  return v;
}

// The naive series: bars with a std::map of cells each, same bar rules for
// time (session-aligned buckets) and volume (with spill) bars, and the same
// per-bar record ours keeps (end time, delta extremes, cumulative delta, the
// latest event time with its count, spill).
struct NaiveBar {
  int64_t open_time, end_time, open, high, low, close, volume, delta, delta_high, delta_low, cum_delta;
  int64_t last_time, spill;
  uint32_t trades, same_time;
  std::map<int64_t, bars::FootprintCell> cells;
};
struct NaiveSeries {
  std::vector<NaiveBar> bars;
  int64_t size;
  bool volume_kind;
  int64_t bar_end = INT64_MIN;
  int64_t cum_delta = 0;
  bool open = false;
  void start(int64_t t, int64_t p) {
    bars.push_back(NaiveBar{t, t, p, p, p, p, 0, 0, 0, 0, cum_delta, t, 0, 0, 0, {}});
    open = true;
  }
  void add(NaiveBar& b, const Trade& x, int64_t q, bool first) {
    const int64_t signed_q = x.side == 1 ? q : -q;
    cum_delta += signed_q;
    b.high = std::max(b.high, x.p);
    b.low = std::min(b.low, x.p);
    b.close = x.p;
    b.end_time = x.t;
    b.volume += q;
    b.delta += signed_q;
    b.delta_high = std::max(b.delta_high, b.delta);
    b.delta_low = std::min(b.delta_low, b.delta);
    b.cum_delta = cum_delta;
    if (first) {
      ++b.trades;
      b.same_time = x.t == b.last_time ? b.same_time + 1 : 1;
    }
    b.last_time = x.t;
    bars::FootprintCell& c = b.cells[x.p];
    (x.side == 1 ? c.buy_volume : c.sell_volume) += q;
    if (first) {
      c.trades += 1;
      c.largest = std::max(c.largest, x.q);
      c.last_size = x.q;
      c.last_time = x.t;
      c.last_side = x.side;
    }
  }
  void apply(const Trade& x) {
    if (!volume_kind) {
      if (!open || x.t >= bar_end) {
        const int64_t d = x.t - 0;
        const int64_t start_t = d - d % size;
        bar_end = start_t + size;
        start(start_t, x.p);
      }
      add(bars.back(), x, x.q, true);
      return;
    }
    int64_t remaining = x.q;
    bool first = true;
    while (remaining >= 1) {
      if (!open) start(x.t, x.p);
      const int64_t take = std::min(size - bars.back().volume, remaining);
      add(bars.back(), x, take, first);
      first = false;
      remaining -= take;
      if (bars.back().volume >= size) {
        bars.back().spill = remaining;
        open = false;
      }
    }
  }
};

// Bars reserved up front, on both sides.
constexpr size_t kBarsReserved = 4096;

void series_bench(benchmark::State& st, bars::BarType type, const char* name) {
  const auto& v = trades();
  run_prepared(
      st, name, v.size(),
      [&] { return *bars::series_new_from_bar_spec(type, bars::utc_day_calendar(), kBarsReserved, 262'144); },
      [&](bars::BarSeries& s) {
        for (const Trade& x : v) bars::bar_series_apply_trade(s, x.t, x.p, x.q, x.side);
        benchmark::DoNotOptimize(s.bars.size());
      });
}
void naive_bench(benchmark::State& st, int64_t size, bool volume_kind, const char* name) {
  const auto& v = trades();
  run_prepared(
      st, name, v.size(),
      [&] {
        NaiveSeries s;
        s.size = size;
        s.volume_kind = volume_kind;
        s.bars.reserve(kBarsReserved);  // the same room for bars as ours is given
        return s;
      },
      [&](NaiveSeries& s) {
        for (const Trade& x : v) s.apply(x);
        benchmark::DoNotOptimize(s.bars.size());
      });
}

void BM_TimeBars_Ours(benchmark::State& s) {
  series_bench(s, {0, 60, 0}, "time_ours");
}
void BM_TimeBars_NaiveMap(benchmark::State& s) {
  naive_bench(s, 60'000'000'000, false, "time_naive");
}
void BM_VolumeBars_Ours(benchmark::State& s) {
  series_bench(s, {2, 0, 500}, "volume_ours");
}
void BM_VolumeBars_NaiveMap(benchmark::State& s) {
  naive_bench(s, 500, true, "volume_naive");
}

void BM_Profile_Ours(benchmark::State& st) {
  const auto& v = trades();
  run_prepared(
      st, "profile_ours", v.size(), [] { return bars::profile_new(); },
      [&](bars::VolumeProfile& p) {
        for (const Trade& x : v) bars::profile_add_trade(p, x.p, x.q, x.side, x.t);
        benchmark::DoNotOptimize(p.totals.buy_volume);
      });
}
void BM_Profile_NaiveMap(benchmark::State& st) {
  const auto& v = trades();
  run_prepared(
      st, "profile_naive", v.size(), [] { return std::map<int64_t, bars::FootprintCell>{}; },
      [&](std::map<int64_t, bars::FootprintCell>& m) {
        bars::FootprintCell totals;
        for (const Trade& x : v) {
          bars::cell_add_event(m[x.p], x.q, x.t, x.side);
          bars::cell_add_event(totals, x.q, x.t, x.side);
        }
        benchmark::DoNotOptimize(totals.buy_volume);
      });
}

BENCHMARK(BM_TimeBars_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TimeBars_NaiveMap)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VolumeBars_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VolumeBars_NaiveMap)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Profile_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Profile_NaiveMap)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace qx::bookbench

int main(int argc, char** argv) {
  return qx::bookbench::bench_main(
      argc, argv, {{"time_ours", "time_naive"}, {"volume_ours", "volume_naive"}, {"profile_ours", "profile_naive"}},
      {"self time_bars_with_cells_vs_std_map", "self volume_bars_with_cells_vs_std_map",
       "self volume_profile_add_vs_std_map"});
}
