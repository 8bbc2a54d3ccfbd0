// Engine configuration: defaults, display texts and the build's checks.
//
// The range checks run in a fixed order and only the first failure is
// reported, so a caller always sees the same text for the same record.
#include "engine/runtime/config.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace qx::engine {

namespace {

constexpr uint64_t kMaxRingSlots = (uint64_t{1} << 62);  // largest power of two a ring may hold
constexpr uint64_t kMaxFlowRing = uint64_t{1} << 30;

}  // namespace

// Capacities of 0 and 1 both give one slot; 64 stays 64 and 65 becomes 128.
uint64_t ring_slots(uint64_t capacity) {
  if (capacity <= 1) return 1;
  // Clamped before rounding: std::bit_ceil is undefined when the next power of two does not fit
  // the type, as for anything above 2^63.
  if (capacity > kMaxRingSlots) return kMaxRingSlots;
  return std::bit_ceil(capacity);
}

uint64_t flow_ring_entries(uint64_t len) {
  if (len <= 1) return 1;
  // The cap is itself a power of two, so rounding after the min cannot pass it: 4'097 gives 8'192,
  // and 2^30 + 1 gives 2^30.
  return std::bit_ceil(std::min(len, kMaxFlowRing));
}

std::string engine_error_text(const EngineError& e) {
  switch (e.kind) {
    case EngineErrorKind::Feed:
      return "engine feed error: " + feed::format_feed_error(e.feed);
    case EngineErrorKind::Config:
      return "engine configuration error: " + e.text;
    case EngineErrorKind::Io: {
      char buf[256];
      // This is the GNU strerror_r, which returns the text and may leave buf untouched, so only
      // the returned pointer is read.
      const char* msg = strerror_r(e.sys_errno, buf, sizeof buf);
      return std::string("engine I/O error: ") + msg;
    }
  }
  // Reached only when kind holds a value outside the enumerators.
  return "engine configuration error: " + e.text;
}

uint64_t default_shard_count(uint64_t processors) {
  // Without this case the division below would give 0 shards, which engine_config_check refuses. 4
  // to 7 processors also give 1, 8 give 2, 15 give 3, and 16 or more give 4.
  if (processors <= 3) return 1;
  if (processors < 16) return processors / 4;
  return 4;
}

EngineSettings engine_settings_app() {
  EngineSettings s;
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; cast unchecked, that would become a huge count and pick 4
  // shards instead of 1.
  s.shards = default_shard_count(n > 0 ? static_cast<uint64_t>(n) : 1);
  return s;
}

EngineSettings engine_settings_tester() {
  EngineSettings s = engine_settings_app();
  s.recording_dir.reset();
  s.pin_threads = false;
  s.high_priority = false;
  s.buffer_pools = false;
  return s;
}

std::expected<void, EngineError> engine_config_check(const EngineConfig& config) {
  const EngineSettings& s = config.settings;
  auto fail = [](std::string text) { return std::unexpected(EngineError::config(std::move(text))); };

  if (s.shards < 1 || s.shards > 64) return fail("shards must be 1..=64 (got " + std::to_string(s.shards) + ")");
  if (s.feed_ring_capacity < 64) return fail("feed_ring_capacity must be at least 64");
  // Checked only with a recordings folder set; without one, any recorder ring capacity passes.
  if (s.recording_dir && s.recorder_ring_capacity < 1'024) return fail("recorder_ring_capacity must be at least 1 024");
  if (s.max_views == 0) return fail("max_views must be at least 1");
  if (s.stream_ring_capacity < 64 || s.stream_ring_capacity > (uint64_t{1} << 30))
    return fail("stream_ring_capacity must be 64..=2^30");
  if (s.max_stream_readers < 1 || s.max_stream_readers > 32) return fail("max_stream_readers must be 1..=32");
  if (s.command_ring_capacity < 2 || s.command_ring_capacity > (uint64_t{1} << 20))
    return fail("command_ring_capacity must be 2..=2^20");
  if (s.query_budget_pct < 1 || s.query_budget_pct > 100) return fail("query_budget_pct must be 1..=100");
  if (s.query_budget_us_per_batch == 0) return fail("query_budget_us_per_batch must be at least 1");
  // This field is signed, so negative values are refused along with zero.
  if (s.checkpoint_every_ns <= 0) return fail("checkpoint_every_ns must be positive");
  if (config.instruments.empty()) return fail("no instruments");
  if (config.feeds.empty()) return fail("no feed adapters");

  return {};
}

}  // namespace qx::engine
