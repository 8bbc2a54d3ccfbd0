#pragma once
// Shared figures of the frame statistics: the frame-time summary with its
// nearest-rank percentiles, and the text of a bar type in reports.
#include <cstdint>
#include <span>
#include <string>

#include "shell/bar_type.hpp"

namespace qx::app {

struct FrameTimeSummary {
  uint64_t samples = 0;
  int64_t p50 = 0, p99 = 0, p999 = 0, max = 0, min = 0;
  double mean = 0;
};

// Nearest rank: the value at index ceil(p × n) − 1 of the sorted samples.
FrameTimeSummary frame_time_summary(std::span<const int64_t> samples);

// The short text of a bar type in performance reports ("time 60s", "tick 100",
// "p&f 3x1", "500000ns"); the shell has the longer one the user reads.
std::string bar_type_report_label(const shell::BarType& t);

}  // namespace qx::app
