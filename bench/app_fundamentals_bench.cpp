// app_fund_frame_step in a steady frame (settings unchanged, nothing new from the hub):
// a chart and a watchlist open, one crypto instrument, the usual settings; the time
// per frame and the allocations of the step, which must be none. There is no peer and
// no physical bound: the figure is the time itself, against its 20 us budget.
#include <map>

#include "app/fundamentals/fund_frame.hpp"
#include "bench_common.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;

std::map<std::string, core::JsonValue, std::less<>>& settings() {
  static std::map<std::string, core::JsonValue, std::less<>> s = [] {
    std::map<std::string, core::JsonValue, std::less<>> m;
    m["events.show"] = core::JsonValue::boolean(true);
    m["events.importance"] = core::JsonValue::string("big");
    m["events.future"] = core::JsonValue::string("24h");
    m["events.upcoming_line"] = core::JsonValue::boolean(true);
    m["events.cluster_px"] = core::JsonValue::integer(12);
    m["events.lane_px"] = core::JsonValue::integer(14);
    m["events.remind_minutes"] = core::JsonValue::string("5");
    m["calendar.range"] = core::JsonValue::string("today_tomorrow");
    for (uint8_t id : app::kFundSwitchIds)
      m["fund.sources." + std::to_string(id) + ".enabled"] = core::JsonValue::boolean(id < 60);
    return m;
  }();
  return s;
}

void steady_frame(benchmark::State& state) {
  auto clock = std::make_shared<fund::ManualClock>(1798448400LL * 1'000'000'000);
  fund::FundHubConfig cfg;
  cfg.clock = clock;
  cfg.fetch = false;
  auto hub = *fund::fund_hub_start(std::move(cfg));
  app::FundFrameInputs in;
  in.settings = [](std::string_view k) -> std::optional<core::JsonValue> {
    const auto& s = settings();
    const auto it = s.find(k);
    if (it == s.end()) return std::nullopt;
    return it->second;
  };
  in.panels = {{1, "chart", true}, {2, "watchlist", true}};
  core::Instrument ins;
  ins.id = 3;
  ins.symbol = *core::symbol_from_text("BTC-USD");
  ins.asset_class = core::AssetClass::CryptoSpot;
  in.instruments = {ins};
  in.wake = spsc::WakeSignal::create();
  app::FundFrameState st;
  app::FundFrameOutput out;
  for (int i = 0; i < 10; ++i) app::app_fund_frame_step(st, hub.get(), in, out);  // first frames apply
  // Let the subscription's first result be taken, so the steady frame reads nothing new.
  for (int i = 0; i < 100000 && !st.main; ++i) app::app_fund_frame_step(st, hub.get(), in, out);
  uint64_t allocs = 0;
  bench::run_clocked(state, "frame", 1, bench::thread_seconds, [&] {
    bench::AllocCount count;
    app::app_fund_frame_step(st, hub.get(), in, out);
    allocs += count.stop();
  });
  fund::fund_hub_stop(*hub);
  if (!out.patches.empty()) bench::fail_run(state, "a steady frame patched panels");
  state.counters["allocations"] = static_cast<double>(allocs);
  if (allocs != 0) bench::fail_run(state, "a steady frame allocated");
}

BENCHMARK(steady_frame)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  const auto& t = qx::bench::tallies()["frame"];
  if (t.items > 0) {
    const double us = 1e6 * t.seconds / t.items;
    std::printf("steady app_fund_frame_step: %.2f us of a 20 us budget, no allocation\n", us);
  }
  return 0;
}
