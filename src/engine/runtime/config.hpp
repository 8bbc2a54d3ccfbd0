#pragma once
// The record with which a caller asks for an engine, its defaults, and the
// checks an engine build runs on it before it creates anything.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feed/feed.hpp"

namespace qx::engine {

// Risk limits every shard's order management starts with; 0 switches one off.
struct SafetyLimits {
  int64_t max_position = 0;
  int64_t max_order_size = 0;
  int64_t max_daily_loss = 0;
  uint32_t lockout_minutes = 0;
  // The scale of the two sizes: 255 compares them with each instrument's raw sizes,
  // any other value is their number of decimals and each order's check scales them
  // to its own instrument.
  uint8_t qty_exp = 255;
};

// Further order-management settings, handed over unchanged.
struct OmsSettings {
  uint64_t v0 = 0;
  uint32_t v1 = 1000;
  uint32_t v2 = 0;
  uint16_t v3 = 0;
  uint16_t v4 = 0;
  uint16_t v5 = 127;
};

// The settings part: copied whole into every engine thread at start.
struct EngineSettings {
  std::vector<uint64_t> cpu_list;  // empty: processor 2 × slot + 2
  std::optional<std::filesystem::path> recording_dir;
  // With a recordings folder: recording waits until this reads true (null:
  // records from the start). Lets a second engine for the same instruments
  // stand by without writing the days the running one writes.
  std::shared_ptr<const std::atomic<bool>> recording_gate;
  std::optional<std::filesystem::path> history_dir;
  // Whether the history loader reads the recordings folder when there is no history
  // folder. Off for a scratch recording that only gives the tapes their older rows back.
  bool history_from_recordings = true;
  // Records the trades only (no book changes or images): for that scratch recording.
  bool record_trades_only = false;
  // Not 0 for that scratch recording: each recorded day keeps only about its newest this
  // many trades on the disk (older rows read back as given up), and is never sealed.
  uint64_t record_keep_trades = 0;
  SafetyLimits safety_limits;
  OmsSettings oms_settings;
  uint64_t level_capacity = 262'144;
  uint64_t order_capacity = 1'048'576;
  uint32_t book_param = 100;
  uint8_t book_flag = 0;
  uint64_t shards = 1;  // see default_shard_count()
  uint64_t feed_ring_capacity = 65'536;
  uint64_t recorder_ring_capacity = 262'144;
  uint64_t flow_ring_len = 4'096;
  uint64_t flow_list_len = 20;
  uint32_t flow_time_a_us = 1'000;
  uint32_t flow_time_b_ms = 3'000;
  uint32_t flow_time_c_ms = 250;
  uint32_t speed_window_1_ms = 1'000;
  uint32_t speed_window_2_ms = 5'000;
  uint32_t speed_window_3_ms = 30'000;
  uint64_t pullstack_setting = 8'192;
  uint64_t max_views = 256;
  void (*thread_start_hook)(const char* thread_name) = nullptr;
  uint64_t stream_ring_capacity = 262'144;
  uint64_t max_stream_readers = 32;
  uint64_t command_ring_capacity = 1'024;
  int64_t checkpoint_every_ns = 600'000'000'000;
  uint32_t publish_interval_us = 100;
  uint32_t idle_spin = 20;
  uint32_t pullstack_entries = 4'096;
  uint32_t query_budget_us_per_batch = 50;
  bool pin_threads = true;
  bool hard_affinity = false;
  bool high_priority = true;
  bool dispatch_each_event = false;
  bool buffer_pools = true;
  uint8_t query_budget_pct = 5;
};

// One wanted instrument; its id in the engine is its list position plus one.
struct WantedInstrument {
  uint8_t venue = 0;
  std::string symbol;
  // A folder below the recordings folder that holds this instrument's recorded days in
  // place of the recordings folder itself (empty: the recordings folder). Keeps apart
  // instruments that share a venue and symbol, which would otherwise write one day.
  std::string record_under{};
};

struct EngineConfig {
  EngineSettings settings;
  std::vector<WantedInstrument> instruments;
  std::vector<std::unique_ptr<feed::FeedAdapter>> feeds;
  std::shared_ptr<void> shared_service;  // the caller's; held and handed back
};

enum class EngineErrorKind : uint8_t { Feed = 0, Config = 1, Io = 2 };

// The error of building or starting an engine.
struct EngineError {
  EngineErrorKind kind = EngineErrorKind::Config;
  feed::FeedError feed;  // Feed
  std::string text;      // Config
  int sys_errno = 0;     // Io

  static EngineError from_feed(feed::FeedError e) { return {EngineErrorKind::Feed, std::move(e), {}, 0}; }
  static EngineError config(std::string t) { return {EngineErrorKind::Config, {}, std::move(t), 0}; }
  static EngineError io(int err) { return {EngineErrorKind::Io, {}, {}, err}; }
};

// "engine feed error: …", "engine configuration error: …", "engine I/O error: …".
std::string engine_error_text(const EngineError& e);

// The application's shard count for `processors` logical processors.
uint64_t default_shard_count(uint64_t processors);

// The application's defaults (shard count from this machine's processors).
EngineSettings engine_settings_app();
// The strategy tester's defaults: no pinning, normal priority, no buffer pools.
EngineSettings engine_settings_tester();

// The checks of an engine build, first failure only.
std::expected<void, EngineError> engine_config_check(const EngineConfig& config);

// Capacities are minimums: a ring gets the next power of two.
uint64_t ring_slots(uint64_t capacity);
// Entries of an instrument's order-flow ring for `flow_ring_len`: 1 up to 1,
// else the next power of two, never past 2^30.
uint64_t flow_ring_entries(uint64_t flow_ring_len);

}  // namespace qx::engine
