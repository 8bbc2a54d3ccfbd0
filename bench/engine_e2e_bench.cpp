// Market events per second through a started engine: a feed thread pushes a
// recorded practice market through the real router and feed rings into 1, 2
// or 4 shard threads, once without views and once with a DOM, a one-minute
// chart and a tape on every instrument. The clock runs from the feed's first
// push until the shards have applied every event (read through the engine's
// statistics). The bound is a bare ring of the same 64-byte events between
// two pinned threads, in batches of 64, measured in the same run. Every
// thread is pinned (feed on processor 2, shards from 3, the caller on 7).
// After the figures, the shards' and the feed's CPU time per event (from the
// scheduler's account of each thread) tells where the time went.
// QX_E2E_EVENTS sets the number of events (default 1,000,000).
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "bench_common.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/runtime/threads.hpp"
#include "feed/router.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "spsc/ring.hpp"

namespace qx::enginebench {
namespace {

constexpr std::string_view kSymbols[] = {"BTCUSD", "ETHUSD", "SOLUSD", "XRPUSD"};
constexpr uint32_t kInstruments = 4;
constexpr size_t kBatch = 64;
constexpr uint64_t kRingSlots = 65'536;
constexpr uint64_t kFeedCpu = 2, kFirstShardCpu = 3, kCallerCpu = 7;

// QX_E2E_EVENTS: events per run (a whole number above 0; 1,000,000 unless set).
size_t event_count() {
  const char* v = std::getenv("QX_E2E_EVENTS");
  if (v == nullptr) return 1'000'000;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  if (*v < '0' || *v > '9' || *end != '\0' || n == 0) {
    std::fprintf(stderr, "QX_E2E_EVENTS must be a whole number above 0, got '%s'\n", v);
    std::exit(2);
  }
  return n;
}

void pin(uint64_t cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

feed::SyntheticConfig practice() {
  feed::SyntheticConfig c = feed::synthetic_practice_config(kSymbols);
  c.virtual_clock = true;
  c.max_steps.reset();
  c.depth = 20;
  return c;
}

// The practice market's first events (feed status left out), made once.
const std::vector<core::MarketEvent>& market() {
  static const std::vector<core::MarketEvent> events = [] {
    const size_t n = event_count();
    std::vector<uint32_t> slots;
    for (uint32_t id = 1; id <= kInstruments; ++id) slots.push_back(id);
    auto [router, consumer, wake] = feed::feed_router_single_route(slots);
    std::vector<core::MarketEvent> out;
    out.reserve(n);
    feed::StopFlag stop{0};
    std::atomic<bool> done{false};
    std::thread runner([&, &router = router] {
      (void)feed::SyntheticFeed(practice()).run(router, stop);
      done.store(true);
    });
    // Drain until the feed has returned: it waits for room while the ring is full.
    while (!done.load()) {
      if (auto e = consumer.pop()) {
        if (out.size() < n && e->kind() != core::MarketEventKind::FeedStatus) out.push_back(*e);
        if (out.size() == n) stop.store(1);
      } else {
        std::this_thread::yield();
      }
    }
    while (consumer.pop()) {
    }
    runner.join();
    return out;
  }();
  return events;
}

// CPU time (ns) spent so far by this process's threads whose name starts with
// `prefix` (the scheduler's own account, so a loaded machine does not inflate it).
uint64_t threads_cpu_ns(std::string_view prefix) {
  uint64_t total = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (!name.starts_with(prefix)) continue;
    std::ifstream stat(t.path() / "schedstat");
    uint64_t ns = 0;
    stat >> ns;
    total += ns;
  }
  return total;
}

// The process's resident bytes now (/proc/self/statm).
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Per run: the shards' and the feed's CPU nanoseconds per event, and the
// bytes the idle engine holds once the day is applied (resident growth from
// before the engine was built).
struct CpuPerEvent {
  std::vector<double> shards, feed, resident;
};
std::map<std::string, CpuPerEvent>& cpu_per_event() {
  static std::map<std::string, CpuPerEvent> m;
  return m;
}

// Pushes the recorded market through its router as fast as the rings take it,
// once the bench says go; notes when it began.
struct Start {
  std::atomic<bool> go{false};
  std::atomic<int64_t> began_ns{0};
};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class BlastFeed final : public feed::FeedAdapter {
 public:
  explicit BlastFeed(std::shared_ptr<Start> start) : start_(std::move(start)) {}
  std::string_view name() const override { return "blast"; }
  uint8_t venue() const override { return static_cast<uint8_t>(core::VenueCode::Synth); }
  std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> prepare() override {
    std::vector<feed::PreparedInstrument> out;
    for (const auto& s : practice().instruments) out.push_back({s.instrument, feed::BookMode::Levels});
    return out;
  }
  std::expected<void, feed::FeedError> run(feed::FeedRouter& r, const feed::StopFlag& stop) override {
    while (!start_->go.load(std::memory_order_acquire))
      if (stop.load() != 0) return {};
    start_->began_ns.store(now_ns());
    const auto& ev = market();
    for (size_t i = 0; i < ev.size(); i += kBatch) {
      const size_t end = std::min(ev.size(), i + kBatch);
      for (size_t k = i; k < end; ++k) feed::feed_out_push_event(r, ev[k]);
      feed::feed_out_flush(r);
      feed::feed_out_wake_readers(r);
    }
    while (stop.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
  }
  bool virtual_clock() const override { return true; }

 private:
  std::shared_ptr<Start> start_;
};

engine::PanelDataNeed need_of(engine::NeedKind kind, uint32_t id) {
  engine::PanelDataNeed n;
  n.kind = kind;
  n.instruments = {id};
  n.dom.rows = 40;
  n.chart.spec = engine::BarSpec{0, 60, 0};
  n.chart.bar_count = 200;
  n.tape.row_limit = 200;
  for (uint64_t& w : n.tape.filter.venues) w = ~uint64_t{0};
  return n;
}

// One run: build, views, start, time the push until every event is applied.
std::optional<double> engine_run(const std::string& name, uint64_t shards, bool with_views) {
  auto start = std::make_shared<Start>();
  (void)market();  // made before the resident figure's start
  const double resident0 = resident_bytes();
  engine::EngineConfig c;
  c.settings.shards = shards;
  c.settings.pin_threads = true;
  c.settings.hard_affinity = true;
  c.settings.high_priority = false;
  c.settings.buffer_pools = false;
  c.settings.cpu_list = {kFeedCpu};
  for (uint64_t i = 0; i < shards; ++i) c.settings.cpu_list.push_back(kFirstShardCpu + i);
  c.settings.feed_ring_capacity = kRingSlots;
  c.settings.order_capacity = 1 << 12;
  c.settings.level_capacity = 1 << 14;
  for (std::string_view s : kSymbols)
    c.instruments.push_back({static_cast<uint8_t>(core::VenueCode::Synth), std::string(s)});
  c.feeds.push_back(std::make_unique<BlastFeed>(start));
  auto built = engine::engine_build(std::move(c), nullptr);
  if (!built) return std::nullopt;
  engine::EngineApiHandle api(*built);
  std::vector<engine::EngineView> views;
  if (with_views)
    for (uint32_t id = 1; id <= kInstruments; ++id)
      for (auto kind : {engine::NeedKind::Dom, engine::NeedKind::Chart, engine::NeedKind::Tape}) {
        auto v = api.subscribe(need_of(kind, id));
        if (!v) return std::nullopt;
        views.push_back(std::move(*v));
      }
  if (!engine::engine_start_threads(api.engine())) return std::nullopt;
  const uint64_t want = market().size();
  const uint64_t shard_cpu0 = threads_cpu_ns("qx-shard-"), feed_cpu0 = threads_cpu_ns("qx-feed-");
  start->go.store(true, std::memory_order_release);
  const int64_t deadline = now_ns() + 60'000'000'000;
  uint64_t applied = 0;
  int64_t end = 0;
  while ((end = now_ns()) < deadline) {
    applied = api.read_engine_stats().events_total;
    if (applied >= want) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const uint64_t shard_cpu = threads_cpu_ns("qx-shard-") - shard_cpu0,
                 feed_cpu = threads_cpu_ns("qx-feed-") - feed_cpu0;
  const double resident = resident_bytes() - resident0;
  engine::engine_stop_and_join(api.engine());
  if (applied != want) return std::nullopt;
  cpu_per_event()[name].resident.push_back(resident);
  cpu_per_event()[name].shards.push_back(static_cast<double>(shard_cpu) / static_cast<double>(want));
  cpu_per_event()[name].feed.push_back(static_cast<double>(feed_cpu) / static_cast<double>(want));
  return static_cast<double>(end - start->began_ns.load()) * 1e-9;
}

void engine_bench(benchmark::State& state, const std::string& name, uint64_t shards, bool with_views) {
  pin(kCallerCpu);
  const double items = static_cast<double>(market().size());
  auto& runs = bench::samples()[name];
  runs.clear();
  cpu_per_event()[name] = {};
  bench::Tally t;
  for (auto _ : state) {
    const auto dt = engine_run(name, shards, with_views);
    if (!dt || *dt <= 0) {
      bench::fail_run(state, "the engine did not apply every event");
      return;
    }
    state.SetIterationTime(*dt);
    runs.push_back(items / *dt);
    t.items += items;
    t.seconds += *dt;
  }
  state.SetItemsProcessed(static_cast<int64_t>(t.items));
  bench::tallies()[name] = t;
}

// The bound: the same events between two pinned threads over one bare ring.
void BM_BareRing(benchmark::State& state) {
  const auto& ev = market();
  const double items = static_cast<double>(ev.size());
  auto& runs = bench::samples()["ring"];
  runs.clear();
  bench::Tally t;
  for (auto _ : state) {
    auto ring = std::make_shared<spsc::SpscRing<core::MarketEvent>>(kRingSlots);
    spsc::SpscProducer<core::MarketEvent> producer(ring);
    spsc::SpscConsumer<core::MarketEvent> consumer(ring);
    std::atomic<bool> go{false};
    std::atomic<int64_t> began{0};
    std::thread writer([&] {
      pin(kFeedCpu);
      while (!go.load(std::memory_order_acquire)) {
      }
      began.store(now_ns());
      for (size_t i = 0; i < ev.size();) {
        const size_t n = std::min(kBatch, ev.size() - i);
        i += producer.push_slice(&ev[i], n);
      }
    });
    int64_t sum = 0;
    size_t seen = 0;
    std::thread reader([&] {
      pin(kFirstShardCpu);
      while (seen < ev.size())
        if (auto e = consumer.pop()) {
          sum += e->price;
          ++seen;
        }
    });
    go.store(true, std::memory_order_release);
    writer.join();
    reader.join();
    const double dt = static_cast<double>(now_ns() - began.load()) * 1e-9;
    benchmark::DoNotOptimize(sum);
    if (seen != ev.size() || dt <= 0) {
      bench::fail_run(state, "the ring lost events");
      return;
    }
    state.SetIterationTime(dt);
    runs.push_back(items / dt);
    t.items += items;
    t.seconds += dt;
  }
  state.SetItemsProcessed(static_cast<int64_t>(t.items));
  bench::tallies()["ring"] = t;
}

constexpr int kRuns = 7;
BENCHMARK(BM_BareRing)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

#define QX_E2E(shards, views, label)        \
  void BM_##label(benchmark::State& s) {    \
    engine_bench(s, #label, shards, views); \
  }                                         \
  BENCHMARK(BM_##label)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
QX_E2E(1, false, e2e_1_shard)
QX_E2E(2, false, e2e_2_shards)
QX_E2E(4, false, e2e_4_shards)
QX_E2E(1, true, e2e_1_shard_views)
QX_E2E(2, true, e2e_2_shards_views)
QX_E2E(4, true, e2e_4_shards_views)
#undef QX_E2E

}  // namespace
}  // namespace qx::enginebench

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> labels;
  for (const char* n : {"e2e_1_shard", "e2e_2_shards", "e2e_4_shards", "e2e_1_shard_views", "e2e_2_shards_views",
                        "e2e_4_shards_views"}) {
    pairs.emplace_back(n, "ring");
    labels.push_back(std::string("bound engine_") + n);
  }
  const int rc = qx::bench::bench_main_medians(argc, argv, pairs, labels);
  if (rc != 0) return rc;
  // Where the time went, independent of what else the machine runs.
  for (const auto& [name, c] : qx::enginebench::cpu_per_event())
    if (!c.shards.empty())
      std::printf(
          "%s: shard CPU %.0f ns/event, feed CPU %.0f ns/event, idle engine after the day %.1f MiB resident "
          "(medians of %zu runs)\n",
          name.c_str(), qx::bench::spread_of(c.shards).median, qx::bench::spread_of(c.feed).median,
          qx::bench::spread_of(c.resident).median / (1024.0 * 1024.0), c.shards.size());
  return 0;
}
