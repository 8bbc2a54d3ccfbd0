// The diagnostics report's lines and figures.
#include <gtest/gtest.h>

#include "app/cloud/diagnostics.hpp"

namespace qx::app::windows {
namespace {

TEST(Diagnostics, ReportLines) {
  DiagSnapshot s;
  s.private_bytes = 1'677'722;
  s.gpu_buffers = 1'677'722;
  s.p99_us = 16'667;
  s.engines.push_back({"binance", 10, 2, 3, 4, {}});
  std::string r = diagnostics_report(s);
  EXPECT_NE(r.find("Process: private 2 MB, working set 0 MB (peak 0 MB), 0 threads\n"), std::string::npos) << r;
  EXPECT_NE(r.find("GPU: buffers 1.6 MB,"), std::string::npos);
  EXPECT_NE(r.find("p99 16.7 ms"), std::string::npos);
  EXPECT_NE(r.find("Engine binance: tape 10 + 2 rows, bubble marks 3, 4 views; series: none\nControl lanes: "),
            std::string::npos)
      << "without totals the lanes follow the engines";
  s.engines[0].series = {{"1 minute", 500, 20, 1'048'576, 2}, {"100 trades", 7, 0, 0, 1}};
  s.totals = DiagTotals{1234.4, 3, {1'500'000, 500'000}, 9, 1, 2};
  r = diagnostics_report(s);
  EXPECT_NE(r.find("series: 1 minute 500 bars / 20 cells / 1.0 MB (x2); 100 trades 7 bars / 0 cells / 0.0 MB (x1)\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("Engine: 1234 events/s, deepest feed queue 3, feed back-pressure 2.0 ms in total, 9 views, 1 gaps, "
                   "2 resyncs\n"),
            std::string::npos)
      << r;
  EXPECT_EQ(r.back(), '\n');

  DiagSnapshot f;
  diagnostics_frames(f, {16'000, 40'000, 10'000, 12'000}, 9);
  EXPECT_EQ(f.frames_measured, 4u);
  EXPECT_EQ(f.frames_over_33ms, 1u);
  EXPECT_EQ(f.max_us, 40'000u);
  EXPECT_EQ(f.frames_drawn, 9u);
}

}  // namespace
}  // namespace qx::app::windows
