// usage_note_frame_ms: one frame-time sample into the store's histogram, against the
// bound of a bare locked increment (the same mutex, one counter): what the logarithm
// and the bucket cost on top. Target: at most 150 ns a sample and no allocation.
// usage_batch_check: the check of a batch of about 128 KiB (400 view events and the
// rest), against our own JSON parse alone ("self"), which every check makes; target at
// most 2 ms.
#include <filesystem>
#include <mutex>
#include <string>

#include "analytics/batch.hpp"
#include "analytics/check.hpp"
#include "analytics/store.hpp"
#include "bench_common.hpp"
#include "core/json.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx::analytics;
constexpr int kSamples = 100'000;

void note_frame(benchmark::State& state) {
  UsageStore s;
  s.counting.store(true);
  uint64_t allocations = 0;
  qx::bench::run_clocked(state, "note", kSamples, qx::bench::thread_seconds, [&] {
    qx::bench::AllocCount allocs;
    for (int i = 0; i < kSamples; ++i) usage_note_frame_ms(s, 0.5 + double(i % 97) * 0.37);
    allocations += allocs.stop();
  });
  if (allocations != 0) qx::bench::fail_run(state, "a sample allocated");
  if (s.counters.frame_ms.samples == 0) qx::bench::fail_run(state, "nothing counted");
  state.counters["ns_per_sample"] = 1e9 * qx::bench::tallies()["note"].seconds / qx::bench::tallies()["note"].items;
}

void locked_increment(benchmark::State& state) {
  std::mutex m;
  uint64_t n = 0;
  qx::bench::run_clocked(state, "increment", kSamples, qx::bench::thread_seconds, [&] {
    for (int i = 0; i < kSamples; ++i) {
      std::lock_guard g(m);
      benchmark::DoNotOptimize(++n);
    }
  });
}

std::string big_batch() {
  UsageBatch b{"0123456789abcdef", "0123456789abcdef0123456789abcdef", "0.1.0-beta.2", "linux", "x86_64", 490000, {}};
  b.events.push_back(usage_session_event(3));
  UsageEvent p;
  p.kind = UsageEventKind::Perf;
  p.frame_ms_p50 = 16.667;
  p.gpu_backend = "vulkan";
  for (int i = 0; i < 48; ++i) b.events.push_back(p);
  for (int i = 0; i < 400; ++i)
    b.events.push_back(usage_view_event("kraken", "SYM" + std::to_string(i) + "-USDT.PERP:2024", 40));
  // Feature events with long command names until the text is just under the limit.
  std::string text;
  for (int i = 0; i < 400; ++i) {
    b.events.push_back(usage_feature_event("panel.add_" + std::to_string(i) + ".window.layout.settings", 9));
    std::string next = qx::core::json_to_string_pretty(usage_batch_to_json(b));
    if (next.size() > kUsageBatchMaxBytes) break;
    text = std::move(next);
  }
  return text;
}

void batch_check(benchmark::State& state) {
  static const std::string text = big_batch();
  state.counters["bytes"] = double(text.size());
  qx::bench::run_clocked(state, "check", 1, qx::bench::thread_seconds, [&] {
    auto r = usage_batch_check(text);
    if (!r) qx::bench::fail_run(state, "the batch did not pass");
    benchmark::DoNotOptimize(r);
  });
  state.counters["ms_per_check"] = 1e3 * qx::bench::tallies()["check"].seconds / qx::bench::tallies()["check"].items;
}

void parse_only(benchmark::State& state) {
  static const std::string text = big_batch();
  qx::bench::run_clocked(state, "parse", 1, qx::bench::thread_seconds, [&] {
    auto r = qx::core::json_parse(text);
    benchmark::DoNotOptimize(r);
  });
}

BENCHMARK(note_frame)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(locked_increment)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(batch_check)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(parse_only)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  const auto& note = qx::bench::tallies()["note"];
  const auto& check = qx::bench::tallies()["check"];
  if (note.items > 0) std::printf("usage_note_frame_ms: %.1f ns a sample\n", 1e9 * note.seconds / note.items);
  if (check.items > 0) std::printf("usage_batch_check: %.3f ms a batch\n", 1e3 * check.seconds / check.items);
  qx::bench::print_ratios({{"note", "increment"}, {"check", "parse"}},
                          {"bound usage_note_frame_ms", "self usage_batch_check"});
  return 0;
}
