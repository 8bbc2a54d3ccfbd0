// The tester frame benchmark's states, its budget and its report line.
#include <gtest/gtest.h>

#include "app/tester/tester_bench.hpp"

namespace qx::app {
namespace {

constexpr int64_t kS = 1'000'000'000;

// Stands in for the window: the test sets `status` and `blocking` by hand, and reads back the
// printed lines, the count of Max requests and whether the window was closed.
struct Host final : TesterBenchHost {
  BenchRunStatus status = BenchRunStatus::NotRunning;
  uint64_t blocking = 5;
  int max_requests = 0;
  bool closed = false;
  std::vector<std::pair<std::string, bool>> lines;
  BenchRunStatus run_status() override { return status; }
  uint64_t blocking_calls() override { return blocking; }
  int64_t worst_tester_call_ns() override { return 1234; }
  uint64_t journal_lines() override { return 77; }
  int load_pct() override { return -1; }
  void run_at_max_speed() override { ++max_requests; }
  void print(const std::string& line, bool to_error) override { lines.emplace_back(line, to_error); }
  void close_window() override { closed = true; }
};

TEST(TesterBench, WalksItsStatesAndReportsOnce) {
  TesterBench b;
  b.strategy = "EMA \"fast\"";
  b.venue = "synth";
  b.symbol = "TESTUSD";
  Host h;
  // Nothing is written before the run reports running.
  tester_bench_step(b, h, 0);
  EXPECT_EQ(b.state, 0);
  EXPECT_TRUE(h.lines.empty());
  h.status = BenchRunStatus::Running;
  // The warm-up is timed from this first running step at 1 s, not from the step at 0. Its 3 s
  // therefore end at exactly 4 s, and one nanosecond earlier the state is still 1.
  tester_bench_step(b, h, 1 * kS);
  EXPECT_EQ(b.state, 1);
  tester_bench_step(b, h, 4 * kS - 1);
  EXPECT_EQ(b.state, 1);
  b.work = {99};  // warm-up samples are thrown away
  tester_bench_step(b, h, 4 * kS);
  EXPECT_EQ(b.state, 2);
  EXPECT_TRUE(tester_bench_measuring(b));
  EXPECT_TRUE(b.work.empty());
  // The count stood at 5 when measuring began, so the report must give the difference, 8 - 5 = 3,
  // not the total.
  h.blocking = 8;
  // A sample equal to the budget is within it, so one of these three counts as over. Sorted, they
  // are 1000, 4167000 and 4167001: the nearest rank for p50 is the second, for p99 the third.
  b.work = {kTesterBenchBudgetNs, kTesterBenchBudgetNs + 1, 1000};
  b.panel_build = {10, 20};
  b.panel_upload = {30};
  b.chrome = {7};
  // Only 6 s of the 10 s measurement have passed, so a run that is still going stays in state 2.
  tester_bench_step(b, h, 10 * kS);
  EXPECT_EQ(b.state, 2);
  // The run ends early: the 4x measurement closes at once and Max is asked for.
  h.status = BenchRunStatus::Ended;
  tester_bench_step(b, h, 11 * kS);
  EXPECT_EQ(b.state, 3);
  EXPECT_EQ(h.max_requests, 1);
  EXPECT_TRUE(b.work.empty() && b.panel_build.empty() && b.chrome.empty());
  // The run has already ended, so the Max measurement closes on its next step with no samples. The
  // report is printed and the window closes.
  tester_bench_step(b, h, 12 * kS);
  EXPECT_EQ(b.state, 4);
  EXPECT_TRUE(h.closed);
  tester_bench_step(b, h, 13 * kS);  // done: nothing more
  ASSERT_EQ(h.lines.size(), 4u);
  EXPECT_EQ(h.lines[0], std::make_pair(std::string("qx-app tester bench: warm-up 3 s at 4x"), true));
  EXPECT_EQ(h.lines[1].first, "qx-app tester bench: measuring 10 s at 4x");
  EXPECT_EQ(h.lines[2].first, "qx-app tester bench: measuring 10 s at Max");
  // The report does not go to the error stream, unlike the warm-up line.
  EXPECT_FALSE(h.lines[3].second);
  const std::string& r = h.lines[3].first;
  EXPECT_TRUE(r.starts_with(
      "{\"bench\":\"app_tester_frames\",\"strategy\":\"EMA \\\"fast\\\"\",\"data\":\"synth:TESTUSD\",\"frames_4x\":3,"
      "\"work_4x_over_budget\":1,\"work_max_over_budget\":0,\"work_4x_p50_ns\":4167000,\"work_4x_p99_ns\":4167001,"))
      << r;
  // No sample at Max: zeros and a null mean.
  EXPECT_NE(r.find("\"frames_max\":0,\"work_max_p50_ns\":0,\"work_max_p99_ns\":0,\"work_max_p999_ns\":0,"
                   "\"work_max_max_ns\":0,\"work_max_mean_ns\":null,\"work_max_samples\":0"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("\"panel_build_4x_mean_ns\":15.00,\"panel_build_4x_samples\":2"), std::string::npos) << r;
  EXPECT_TRUE(
      r.ends_with("\"budget_ns\":4167000,\"app_ui_blocking_calls\":3,\"worst_tester_call_ns\":1234,"
                  "\"journal_lines\":77,\"load_pct\":-1}"))
      << r;
  EXPECT_EQ(r.find(' '), r.find("EMA ") + 3);  // the only space is the strategy's own
}

TEST(TesterBench, ReportWithoutFourTimesSummaryAndEscapes) {
  TesterBench b;
  b.strategy = std::string("a\\b\x01", 4);
  b.symbol = "X";
  // No venue was set, which the report writes as "unknown". Without a 4x summary its mean is 0.00,
  // whereas an empty Max measurement gives null.
  const std::string r = tester_bench_report(b, 0, 0, 0, 12);
  EXPECT_NE(r.find("\"strategy\":\"a\\\\b\\u0001\",\"data\":\"unknown:X\""), std::string::npos) << r;
  EXPECT_NE(r.find("\"frames_4x\":0,\"work_4x_over_budget\":0"), std::string::npos);
  EXPECT_NE(r.find("\"work_4x_mean_ns\":0.00,\"work_4x_samples\":0"), std::string::npos) << r;
  EXPECT_NE(r.find("\"panel_upload_4x_mean_ns\":0.00"), std::string::npos) << r;
  EXPECT_NE(r.find("\"load_pct\":12}"), std::string::npos);
}

TEST(TesterBench, SummaryIsNearestRank) {
  std::vector<uint64_t> v;
  // Filled from 1000 down to 1, so the summary cannot rely on its input being sorted.
  for (uint64_t i = 1000; i >= 1; --i) v.push_back(i);
  const BenchSummary s = bench_summary(v);
  // Rank 0.5 × 1000 = 500 holds the value 500. Interpolating between neighbours would give 500.5,
  // which here is only the mean.
  EXPECT_EQ(s.p50, 500u);
  EXPECT_EQ(s.p99, 990u);
  EXPECT_EQ(s.p999, 999u);
  EXPECT_EQ(s.max, 1000u);
  EXPECT_DOUBLE_EQ(*s.mean, 500.5);
  EXPECT_EQ(bench_over_budget(std::vector<uint64_t>{4'167'000, 4'167'001, 9'000'000}), 2u);
}

}  // namespace
}  // namespace qx::app
