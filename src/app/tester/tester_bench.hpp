#pragma once
// The tester frame benchmark: with a visual run going, the window's frames
// are measured for 10 s at the run's benchmark speed (4x) after a 3 s
// warm-up, then 10 s at maximum speed; one JSON line with the figures goes to
// standard output and the window closes. Stepped once a frame while the
// tester is open and a run exists; the frame probes append the samples.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qx::app {

// A frame's work above this many nanoseconds is over budget.
inline constexpr uint64_t kTesterBenchBudgetNs = 4'167'000;

// p50, p99, p99.9 (nearest rank), max and mean of a list; the mean is none for an empty list.
struct BenchSummary {
  uint64_t p50 = 0, p99 = 0, p999 = 0, max = 0;
  std::optional<double> mean;
  uint64_t samples = 0;
};
BenchSummary bench_summary(std::span<const uint64_t> samples);
uint64_t bench_over_budget(std::span<const uint64_t> samples);

struct TesterBench {
  uint8_t state = 0;  // 0 waiting for the run, 1 warm-up, 2 at 4x, 3 at Max, 4 done
  int64_t deadline = 0;
  uint64_t blocking_snapshot = 0;
  std::vector<uint64_t> work, panel_build, panel_upload, chrome;
  std::optional<BenchSummary> work_4x;
  uint64_t work_4x_over = 0;
  std::optional<BenchSummary> build_4x, upload_4x;
  std::string strategy;
  std::string venue;  // the venue's name, "unknown" without one
  std::string symbol;
};

// The run as the benchmark sees it.
enum class BenchRunStatus : uint8_t { NotRunning, Running, Ended };

// What one step reads and does outside the record.
class TesterBenchHost {
 public:
  virtual ~TesterBenchHost() = default;
  virtual BenchRunStatus run_status() = 0;
  virtual uint64_t blocking_calls() = 0;
  virtual int64_t worst_tester_call_ns() = 0;
  virtual uint64_t journal_lines() = 0;
  // The whole computer's processor load in percent over 250 ms; -1 when unknown.
  virtual int load_pct() = 0;
  virtual void run_at_max_speed() = 0;  // the run's command 13
  virtual void print(const std::string& line, bool to_error) = 0;
  virtual void close_window() = 0;
};

// One step at `now` (the frame clock); nothing in state 4.
void tester_bench_step(TesterBench& b, TesterBenchHost& host, int64_t now);
// Whether the frame probes take samples now.
inline bool tester_bench_measuring(const TesterBench& b) {
  return b.state == 2 || b.state == 3;
}
// The report line (no line end) from the record's Max lists and the figures.
std::string tester_bench_report(const TesterBench& b, uint64_t blocking_calls, int64_t worst_call_ns,
                                uint64_t journal_lines, int load_pct);

}  // namespace qx::app
