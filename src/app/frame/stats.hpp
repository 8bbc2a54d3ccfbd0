#pragma once
// Shared figures of the frame statistics: the frame-time summary with its
// nearest-rank percentiles, and the text of a bar type in reports.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/bar_type.hpp"

namespace qx::app {

struct FrameTimeSummary {
  uint64_t samples = 0;
  int64_t p50 = 0, p99 = 0, p999 = 0, max = 0, min = 0;
  double mean = 0;
};

// Nearest rank: the value at index ceil(p × n) − 1 of the sorted samples.
FrameTimeSummary frame_time_summary(std::span<const int64_t> samples);

// The frames part of the diagnostics on a ring of frame durations (µs):
// index round(p × (n − 1)) of the sorted copy for p50, p99 and p99.9.
struct FramePercentiles {
  uint64_t count = 0;
  uint32_t p50 = 0, p99 = 0, p999 = 0, max = 0;
};
FramePercentiles frame_percentiles(std::span<const uint32_t> durations_us);

// Appends `,"key":"value"` with the value escaped for JSON (quote, backslash,
// and every character below 32 as \u00XX).
void write_json_text_member(std::string& out, std::string_view key, std::string_view value);
// Appends the six members <prefix>p50_ns, p99_ns, p999_ns, max_ns, mean_ns
// (2 decimals; null when not finite) and samples.
void write_json_summary_members(std::string& out, std::string_view prefix, const FrameTimeSummary& s);

// The GPU back end's name in reports: "gl" here, "none" without a device.
std::string_view gpu_backend_name(bool has_device);

// Processor load over 250 ms as a whole percentage from /proc/stat, or -1
// when it cannot be measured. Sleeps 250 ms on the calling thread.
int cpu_load_percent();
// The same from two readings of /proc/stat's first line (tests).
int cpu_load_from_stat(std::string_view before, std::string_view after);

// The short text of a bar type in performance reports ("time 60s", "tick 100",
// "p&f 3x1", "500000ns"); the shell has the longer one the user reads.
std::string bar_type_report_label(const shell::BarType& t);

}  // namespace qx::app
