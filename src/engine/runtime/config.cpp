// Engine configuration: defaults, display texts and the build's checks.
//
// The range checks run in a fixed order and only the first failure is
// reported, so a caller always sees the same text for the same record. After
// them the build checks that what the capacities ask for fits in the
// machine's memory: a capacity may be in range (a stream ring of 2^30 slots)
// and still ask for far more than the machine has, and an allocation failure
// deep inside a shard would end the process instead of reporting it.
#include "engine/runtime/config.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "book/mbo.hpp"
#include "core/market_event.hpp"
#include "core/stream.hpp"
#include "flow/groups.hpp"

namespace qx::engine {

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kMaxRingSlots = (uint64_t{1} << 62);  // largest power of two a ring may hold
constexpr uint64_t kMaxFlowRing = uint64_t{1} << 30;
// Bytes one order slot of a market-by-order book takes: the order itself and
// its entry in the id map (key and index).
constexpr uint64_t kOrderSlotBytes = sizeof(book::MboOrder) + 16;

uint64_t mib_up(u128 bytes) {
  const u128 m = (bytes + kMiB - 1) / kMiB;
  return m > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(m);
}

// What one capacity field asks of memory, for the whole engine.
struct Need {
  const char* field;
  uint64_t value;
  u128 bytes;
};

}  // namespace

uint64_t ring_slots(uint64_t capacity) {
  if (capacity <= 1) return 1;
  if (capacity > kMaxRingSlots) return kMaxRingSlots;
  return std::bit_ceil(capacity);
}

uint64_t flow_ring_entries(uint64_t len) {
  if (len <= 1) return 1;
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
      const char* msg = strerror_r(e.sys_errno, buf, sizeof buf);
      return std::string("engine I/O error: ") + msg;
    }
  }
  return "engine configuration error: " + e.text;
}

uint64_t default_shard_count(uint64_t processors) {
  if (processors <= 3) return 1;
  if (processors < 16) return processors / 4;
  return 4;
}

EngineSettings engine_settings_app() {
  EngineSettings s;
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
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

uint64_t machine_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return UINT64_MAX;  // unknown: leave it to the allocator
  const u128 b = static_cast<u128>(pages) * static_cast<u128>(page);
  return b > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(b);
}

std::expected<void, EngineError> engine_config_check(const EngineConfig& config, uint64_t memory_bytes) {
  const EngineSettings& s = config.settings;
  auto fail = [](std::string text) { return std::unexpected(EngineError::config(std::move(text))); };

  if (s.shards < 1 || s.shards > 64) return fail("shards must be 1..=64 (got " + std::to_string(s.shards) + ")");
  if (s.feed_ring_capacity < 64) return fail("feed_ring_capacity must be at least 64");
  if (s.recording_dir && s.recorder_ring_capacity < 1'024) return fail("recorder_ring_capacity must be at least 1 024");
  if (s.max_views == 0) return fail("max_views must be at least 1");
  if (s.stream_ring_capacity < 64 || s.stream_ring_capacity > (uint64_t{1} << 30))
    return fail("stream_ring_capacity must be 64..=2^30");
  if (s.max_stream_readers < 1 || s.max_stream_readers > 32) return fail("max_stream_readers must be 1..=32");
  if (s.command_ring_capacity < 2 || s.command_ring_capacity > (uint64_t{1} << 20))
    return fail("command_ring_capacity must be 2..=2^20");
  if (s.query_budget_pct < 1 || s.query_budget_pct > 100) return fail("query_budget_pct must be 1..=100");
  if (s.query_budget_us_per_batch == 0) return fail("query_budget_us_per_batch must be at least 1");
  if (s.checkpoint_every_ns <= 0) return fail("checkpoint_every_ns must be positive");
  if (config.instruments.empty()) return fail("no instruments");
  if (config.feeds.empty()) return fail("no feed adapters");

  // Memory: every ring and table these fields size is made at build time.
  // Which instruments get a market-by-order book is known only once the feeds
  // are prepared, so one book is counted: a capacity no single book can hold
  // is refused here, a total too large for many books fails at the book.
  const u128 n = config.instruments.size();
  const u128 shards = std::min<u128>(s.shards, n);
  const u128 feeds = config.feeds.size();
  const Need needs[] = {
      {"feed_ring_capacity", s.feed_ring_capacity,
       feeds * shards * ring_slots(s.feed_ring_capacity) * sizeof(core::MarketEvent)},
      {"recorder_ring_capacity", s.recorder_ring_capacity,
       s.recording_dir ? shards * ring_slots(s.recorder_ring_capacity) * sizeof(core::MarketEvent) : 0},
      {"stream_ring_capacity", s.stream_ring_capacity,
       shards * ring_slots(s.stream_ring_capacity) * sizeof(core::StreamRecord)},
      {"order_capacity", s.order_capacity, static_cast<u128>(s.order_capacity) * kOrderSlotBytes},
      {"flow_ring_len", s.flow_ring_len, n * flow_ring_entries(s.flow_ring_len) * sizeof(flow::FlowGroup)},
  };
  u128 total = 0;
  for (const Need& need : needs) {
    if (need.bytes > memory_bytes)
      return fail(std::string(need.field) + " of " + std::to_string(need.value) + " needs " +
                  std::to_string(mib_up(need.bytes)) + " MiB, more than the " + std::to_string(mib_up(memory_bytes)) +
                  " MiB of memory of this machine");
    total += need.bytes;
  }
  if (total > memory_bytes)
    return fail("the engine's rings, books and order-flow rings need " + std::to_string(mib_up(total)) +
                " MiB together, more than the " + std::to_string(mib_up(memory_bytes)) +
                " MiB of memory of this machine");
  return {};
}

std::expected<void, EngineError> engine_config_check(const EngineConfig& config) {
  return engine_config_check(config, machine_memory_bytes());
}

}  // namespace qx::engine
