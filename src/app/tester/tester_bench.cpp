/*
 * Measures the window's frame work in two timed phases and prints one JSON line. A small state
 * machine moves on at most one state per step, driven by the frame clock and the run's status.
 * Both phases fill the same sample lists, so the first phase is reduced to summaries and the lists
 * are emptied before the second begins. The report then combines those stored summaries with
 * figures computed from what the lists hold at the end.
 */
#include "app/tester/tester_bench.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/frame/stats.hpp"

namespace qx::app {
namespace {

// Returns a sample that really occurred, with no interpolation. For 150 samples and p 0.99,
// ceil(148.5) is 149, so the item at index 148 is returned. With few samples the high percentiles
// equal the maximum: for 10 and 0.999 the rank is 10. The input must be sorted ascending.
uint64_t nearest_rank(const std::vector<uint64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t k = size_t(std::ceil(p * double(sorted.size())));
  k = std::clamp<size_t>(k, 1, sorted.size());
  return sorted[k - 1];
}

// Writes the value unquoted and unescaped, so it suits numbers only. The leading comma requires
// that the object already has a member.
void put_member(std::string& out, std::string_view name, std::string_view raw) {
  out += ",\"";
  out += name;
  out += "\":";
  out += raw;
}

// An absent summary writes zeros (its mean as 0.00); an empty one a null mean.
void put_summary(std::string& out, std::string_view prefix, const std::optional<BenchSummary>& s) {
  const BenchSummary z = s.value_or(BenchSummary{});
  FrameTimeSummary f;
  f.samples = z.samples;
  f.p50 = int64_t(z.p50);
  f.p99 = int64_t(z.p99);
  f.p999 = int64_t(z.p999);
  f.max = int64_t(z.max);
  // NaN stands for "no mean" in the shared writer's plain double field.
  f.mean = !s ? 0.0 : s->mean ? *s->mean : std::numeric_limits<double>::quiet_NaN();
  write_json_summary_members(out, prefix, f);
}

}  // namespace

BenchSummary bench_summary(std::span<const uint64_t> samples) {
  BenchSummary s;
  s.samples = samples.size();
  if (samples.empty()) return s;
  // Sorting works on a copy, so the caller's samples keep their order.
  std::vector<uint64_t> v(samples.begin(), samples.end());
  std::sort(v.begin(), v.end());
  s.p50 = nearest_rank(v, 0.50);
  s.p99 = nearest_rank(v, 0.99);
  s.p999 = nearest_rank(v, 0.999);
  s.max = v.back();
  double sum = 0;
  for (uint64_t x : v) sum += double(x);
  s.mean = sum / double(v.size());
  return s;
}

uint64_t bench_over_budget(std::span<const uint64_t> samples) {
  // A frame of exactly the budget is still within it; only longer ones count.
  return uint64_t(std::count_if(samples.begin(), samples.end(), [](uint64_t x) { return x > kTesterBenchBudgetNs; }));
}

std::string tester_bench_report(const TesterBench& b, uint64_t blocking_calls, int64_t worst_call_ns,
                                uint64_t journal_lines, int load_pct) {
  // By report time the work list holds just the frames at maximum speed, since the step emptied it
  // when that phase began.
  const BenchSummary max = bench_summary(b.work);
  std::string out = "{\"bench\":\"app_tester_frames\"";
  write_json_text_member(out, "strategy", b.strategy);
  write_json_text_member(out, "data", (b.venue.empty() ? std::string("unknown") : b.venue) + ":" + b.symbol);
  put_member(out, "frames_4x", std::to_string(b.work_4x ? b.work_4x->samples : 0));
  put_member(out, "work_4x_over_budget", std::to_string(b.work_4x ? b.work_4x_over : 0));
  put_member(out, "work_max_over_budget", std::to_string(bench_over_budget(b.work)));
  put_summary(out, "work_4x_", b.work_4x);
  put_member(out, "frames_max", std::to_string(max.samples));
  put_summary(out, "work_max_", max);
  put_summary(out, "panel_build_4x_", b.build_4x);
  put_summary(out, "panel_upload_4x_", b.upload_4x);
  put_summary(out, "panel_build_max_", bench_summary(b.panel_build));
  put_summary(out, "panel_upload_max_", bench_summary(b.panel_upload));
  put_summary(out, "chrome_max_", bench_summary(b.chrome));
  put_member(out, "budget_ns", std::to_string(kTesterBenchBudgetNs));
  // The snapshot was taken when measuring started, so this covers both phases without the warm-up:
  // 7 then and 9 now gives 2.
  put_member(out, "app_ui_blocking_calls", std::to_string(blocking_calls - b.blocking_snapshot));
  put_member(out, "worst_tester_call_ns", std::to_string(worst_call_ns));
  put_member(out, "journal_lines", std::to_string(journal_lines));
  put_member(out, "load_pct", std::to_string(load_pct));
  out += '}';
  return out;
}

void tester_bench_step(TesterBench& b, TesterBenchHost& host, int64_t now) {
  if (b.state >= 4) return;
  const BenchRunStatus status = host.run_status();
  switch (b.state) {
    case 0:
      if (status == BenchRunStatus::Running) {
        // Deadlines are in nanoseconds on the same clock as `now`; a run first seen at 5 s warms
        // up until 8 s.
        b.deadline = now + 3'000'000'000;
        b.state = 1;
        host.print("qx-app tester bench: warm-up 3 s at 4x", true);
      }
      return;
    case 1:
      if (now >= b.deadline) {
        b.work.clear();
        b.blocking_snapshot = host.blocking_calls();
        b.deadline = now + 10'000'000'000;
        b.state = 2;
        host.print("qx-app tester bench: measuring 10 s at 4x", true);
      }
      return;
    case 2:
      // A run that ends early closes the phase at once, and the summaries cover the frames
      // gathered so far.
      if (now >= b.deadline || status == BenchRunStatus::Ended) {
        // These four must be taken before the lists are cleared below, as they are the only record
        // of the 4x phase.
        b.work_4x = bench_summary(b.work);
        b.work_4x_over = bench_over_budget(b.work);
        b.build_4x = bench_summary(b.panel_build);
        b.upload_4x = bench_summary(b.panel_upload);
        b.work.clear(), b.panel_build.clear(), b.panel_upload.clear(), b.chrome.clear();
        host.run_at_max_speed();
        b.deadline = now + 10'000'000'000;
        b.state = 3;
        host.print("qx-app tester bench: measuring 10 s at Max", true);
      }
      return;
    case 3:
      if (now >= b.deadline || status == BenchRunStatus::Ended) {
        host.print(tester_bench_report(b, host.blocking_calls(), host.worst_tester_call_ns(), host.journal_lines(),
                                       host.load_pct()),
                   false);
        // State 4 makes every later step return at the top, so the report is printed once even if
        // frames still follow the close request.
        b.state = 4;
        host.close_window();
      }
      return;
    default:
      return;
  }
}

}  // namespace qx::app
