// Round trips of the engine's application interface on an idle started
// engine (two pinned shard threads, the practice market already applied):
// one trade-group read, a cancel of an order no shard holds (answered with a
// refusal by the order's shard), and a read of 100 bars of a one-minute chart.
// Each call is timed alone on the caller's thread; p50 and p99 are printed as
// plain figures (no peer does this work).
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/api/engine_api.hpp"
#include "engine/runtime/threads.hpp"
#include "feed/synthetic/synthetic.hpp"

namespace qx::enginebench {
namespace {

constexpr std::string_view kSymbols[] = {"BTCUSD", "ETHUSD"};
constexpr size_t kCalls = 20'000;
constexpr int64_t kBars = 100;

void pin(uint64_t cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Quantiles {
  double p50_us = 0, p99_us = 0;
};
Quantiles quantiles(std::vector<int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  return {static_cast<double>(ns[ns.size() / 2]) * 1e-3, static_cast<double>(ns[ns.size() * 99 / 100]) * 1e-3};
}

// Times kCalls calls of `call`, which says whether the answer was right.
template <class Call>
std::optional<Quantiles> time_calls(Call&& call) {
  std::vector<int64_t> ns;
  ns.reserve(kCalls);
  for (size_t i = 0; i < kCalls + kCalls / 10; ++i) {
    const int64_t t0 = now_ns();
    const bool ok = call();
    const int64_t dt = now_ns() - t0;
    if (!ok) return std::nullopt;
    if (i >= kCalls / 10) ns.push_back(dt);  // the first tenth warms up
  }
  return quantiles(std::move(ns));
}

// The practice market, held back until the bench lets it go: the chart's
// series is then built before the first trade (a series built on a known
// trading day is refused by reads of the generation its snapshot publishes;
// see the end-to-end test), and the reads below time a series that answers.
class GatedFeed final : public feed::FeedAdapter {
 public:
  GatedFeed(feed::SyntheticConfig c, std::shared_ptr<std::atomic<bool>> go)
      : inner_(std::move(c)), go_(std::move(go)) {}
  std::string_view name() const override { return inner_.name(); }
  uint8_t venue() const override { return inner_.venue(); }
  std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> prepare() override { return inner_.prepare(); }
  std::expected<void, feed::FeedError> run(feed::FeedRouter& r, const feed::StopFlag& stop) override {
    while (!go_->load())
      if (stop.load() != 0) return {};
    return inner_.run(r, stop);
  }
  bool virtual_clock() const override { return true; }

 private:
  feed::SyntheticFeed inner_;
  std::shared_ptr<std::atomic<bool>> go_;
};

int run() {
  pin(7);
  // Two minutes of bars more than asked for, on a simulated clock.
  feed::SyntheticConfig market = feed::synthetic_practice_config(kSymbols);
  market.virtual_clock = true;
  market.steps_per_second = 4;
  market.max_steps = static_cast<uint64_t>((kBars + 2) * 60 * 4);

  engine::EngineConfig c;
  c.settings.shards = 2;
  c.settings.pin_threads = true;
  c.settings.hard_affinity = true;
  c.settings.high_priority = false;
  c.settings.buffer_pools = false;
  c.settings.cpu_list = {2, 3, 4};  // feed, shard 0, shard 1
  c.settings.order_capacity = 1 << 12;
  c.settings.level_capacity = 1 << 14;
  for (std::string_view s : kSymbols)
    c.instruments.push_back({static_cast<uint8_t>(core::VenueCode::Synth), std::string(s)});
  auto go = std::make_shared<std::atomic<bool>>(false);
  c.feeds.push_back(std::make_unique<GatedFeed>(market, go));
  auto built = engine::engine_build(std::move(c), nullptr);
  if (!built) {
    std::fprintf(stderr, "engine build failed: %s\n", engine::engine_error_text(built.error()).c_str());
    return 1;
  }
  engine::EngineApiHandle api(*built);
  engine::PanelDataNeed need;
  need.kind = engine::NeedKind::Chart;
  need.instruments = {1};
  need.chart.spec = engine::BarSpec{0, 60, 0};
  need.chart.bar_count = 200;
  auto chart = api.subscribe(need);
  if (!chart || !engine::engine_start_threads(api.engine())) {
    std::fprintf(stderr, "engine start failed\n");
    return 1;
  }
  engine::Engine& e = api.engine();
  const int64_t deadline = now_ns() + 120'000'000'000;
  for (bool built = false; !built && now_ns() < deadline;) {
    const auto& slot = chart->parts.front().triple_read_latest();
    const auto* s = std::get_if<engine::ChartSnapshot>(&slot.content);
    built = s && (s->header.flags & engine::kHeaderLoading) == 0;
    if (!built) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  go->store(true);
  while (!e.feeds[0].halted->load() && now_ns() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The market is applied once the chart's series holds every bar.
  uint32_t generation = 0;
  uint64_t series_bars = 0;
  while (now_ns() < deadline) {
    auto& slot = chart->parts.front().triple_read_latest();
    if (const auto* s = std::get_if<engine::ChartSnapshot>(&slot.content)) {
      generation = s->series_epoch;
      series_bars = s->series_bars;
      if (series_bars > static_cast<uint64_t>(kBars)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int rc = 0;
  if (series_bars <= static_cast<uint64_t>(kBars)) {
    std::fprintf(stderr, "the chart never held %lld bars\n", static_cast<long long>(kBars));
    rc = 1;
  }

  std::optional<Quantiles> groups, cancel, series;
  if (rc == 0) {
    groups = time_calls([&] {
      auto r = api.read_recent_trade_groups({0, 0, 1, 1, 0});
      return r && r->size() == 1;
    });
    const oms::OmsMessage unknown = oms::MsgCancel{oms::make_order_id(0, 999'999'999)};
    cancel = time_calls([&] {
      auto r = api.submit_order_message(unknown);
      return r && std::holds_alternative<oms::OmsReject>(*r);
    });
    engine::SeriesAnswer answer;
    series = time_calls([&] {
      if (!api.read_series(chart->handle, generation, engine::kBarKeyBase, engine::kBarKeyBase + kBars, answer))
        return false;
      const auto* rows = std::get_if<std::vector<engine::SeriesBarRow>>(&answer);
      return rows && rows->size() == static_cast<size_t>(kBars);
    });
    if (!groups || !cancel || !series) {
      std::fprintf(stderr, "a read answered wrongly\n");
      rc = 1;
    }
  }
  engine::engine_stop_and_join(e);
  if (rc != 0) {
    std::fprintf(stderr, "a run failed: no figures\n");
    return rc;
  }
  std::printf("engine_api trade_group_read: p50 %.2f us, p99 %.2f us (%zu calls)\n", groups->p50_us, groups->p99_us,
              kCalls);
  std::printf("engine_api read_series_100_bars: p50 %.2f us, p99 %.2f us (%zu calls)\n", series->p50_us, series->p99_us,
              kCalls);
  std::printf("engine_api cancel_unknown_order: p50 %.2f us, p99 %.2f us (%zu calls)\n", cancel->p50_us, cancel->p99_us,
              kCalls);
  return 0;
}

}  // namespace
}  // namespace qx::enginebench

int main() {
  return qx::enginebench::run();
}
