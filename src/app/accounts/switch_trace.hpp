#pragma once
// How long each symbol switch took: from the moment it was accepted until the engine
// served the instrument ("to_engine") and until the venue's feed delivered after that
// ("to_data"). One line per switch goes to standard error and, once the path is set,
// to switch_timing.log beside settings.json.
//
// switch_timing.log: plain text, appended to and never truncated; one line per
// result: the time it was sent in whole ms since 1970, a blank, then
//   switch_timing venue=<v> symbol=<s> to_engine_ms=<n> to_data_ms=<n> reused=<true|false>
// or
//   switch_timing venue=<v> symbol=<s> NO_DATA waited_ms=<n> reused=<true|false>
// Standard error gets the same lines without the time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::app {

struct SwitchTraceRecord {
  uint64_t state = 0;  // 0 waiting for the engine, 1 arrived
  int64_t arrival = 0;
  uint64_t progress_at_arrival = 0;
  std::string venue;
  std::string symbol;
  int64_t start = 0;
  bool reused = false;
  bool no_data_logged = false;
};

// Records kept at most.
inline constexpr size_t kSwitchTraceRecords = 16;

// Opens a record (an earlier one of the same venue and symbol is replaced; the oldest
// is dropped past 16).
void switch_trace_begin(std::string_view venue, std::string_view symbol, bool reused, int64_t now);
// Marks the waiting records of the venue and symbol arrived with the feed's progress.
void switch_trace_arrival(std::string_view venue, std::string_view symbol, uint64_t progress, int64_t now);

// What one pass knows: the frame's time, a venue's feed progress (none: the engine
// has no feed of it) and whether the venue's requests wait for their limit.
struct SwitchTraceContext {
  int64_t now = 0;
  std::function<std::optional<uint64_t>(std::string_view venue)> progress;
  std::function<bool(std::string_view venue)> busy;
};

// Checks every record (each venue's progress asked once) and returns the finished
// lines in order; the records that finished leave the list.
std::vector<std::string> switch_trace_pass(const SwitchTraceContext& ctx);

// A copy of the open records, oldest first; and emptying them (tests).
std::vector<SwitchTraceRecord> switch_trace_records();
void switch_trace_clear();

// Sets once per process the log file: "switch_timing.log" beside settings.json.
void init_switch_log_path(const std::string& data_folder);
std::optional<std::string> switch_log_path();

// Writes the line to standard error and hands "<ms> <line>" to the writer thread
// "qx-switch-log" when the path is set. `sink` replaces standard error (tests).
void switch_log_line(const std::string& line, int64_t now_ms);
void set_switch_log_stderr_sink(std::function<void(const std::string&)> sink);
// Waits until the writer thread has written every line sent so far (tests).
void switch_log_flush();

}  // namespace qx::app
