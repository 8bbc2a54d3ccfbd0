#pragma once
// A usage batch: the one shape in which usage figures leave this computer, and its JSON.
//
// JSON of a batch (compact in files and requests, pretty in the report), members in
// this order: "schema" (always 1), "batch_id" (16 lower-case hex digits),
// "install_id" (32), "app_version", "os", "arch", "created_hour" (hours since 1970)
// and "events", an array of objects that each start with "kind":
//   session  count
//   feature  id, count
//   view     venue, symbol, units (half-minutes open)
//   perf     frames, frame_ms_p50, frame_ms_p99, frame_ms_max, lag_samples,
//            feed_lag_ms_p50, feed_lag_ms_p99, gpu_backend, refresh_hz
//   crash    type ("panic" or "gpu_lost"), count
// Millisecond figures are written to three decimals; frames and lag_samples stop at
// 2^63 - 1.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qx::analytics {

enum class UsageEventKind : uint8_t { Session = 0, Feature = 1, View = 2, Perf = 3, Crash = 4 };

// One event; only the fields of its kind are meaningful.
struct UsageEvent {
  UsageEventKind kind = UsageEventKind::Session;
  uint32_t count = 0;        // session, feature, crash
  std::string id;            // feature: the command id
  std::string venue;         // view
  std::string symbol;        // view
  uint32_t units = 0;        // view
  uint64_t frames = 0;       // perf
  double frame_ms_p50 = 0;   // perf
  double frame_ms_p99 = 0;   // perf
  double frame_ms_max = 0;   // perf
  uint64_t lag_samples = 0;  // perf
  double feed_lag_ms_p50 = 0;
  double feed_lag_ms_p99 = 0;
  std::string gpu_backend;  // perf
  uint32_t refresh_hz = 0;  // perf
  std::string type;         // crash
};

struct UsageBatch {
  std::string batch_id;
  std::string install_id;
  std::string app_version;
  std::string os;
  std::string arch;
  int64_t created_hour = 0;
  std::vector<UsageEvent> events;
};

UsageEvent usage_session_event(uint32_t count);
UsageEvent usage_feature_event(std::string id, uint32_t count);
UsageEvent usage_view_event(std::string venue, std::string symbol, uint32_t units);
UsageEvent usage_crash_event(std::string type, uint32_t count);

// The event kind's name as written in "kind".
const char* usage_event_kind_name(UsageEventKind k);

// The batch as a JSON object laid out as above.
core::JsonValue usage_batch_to_json(const UsageBatch& b);

// A file operation that failed, with the system's text.
struct UsageIoError {
  std::string text;
};

// Replaces the file whole, creating missing folders, through the temporary name
// that is the path with its extension replaced by "tmp" (settings.json goes
// through settings.tmp; a name without one gets ".tmp"). A reader sees the old
// file or the new one, never part of one.
std::expected<void, UsageIoError> write_file_atomic(const std::string& path, std::string_view bytes);

}  // namespace qx::analytics
