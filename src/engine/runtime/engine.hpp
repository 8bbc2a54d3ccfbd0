#pragma once
// The engine record: what a build makes from an EngineConfig, what the start
// takes to run its threads, and what callers share with the running engine
// (command inboxes, order-request rings, feed entries, owners, parked replies).
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/paged_pool.hpp"
#include "engine/cmd/stream_readers.hpp"
#include "engine/history/loader.hpp"
#include "engine/runtime/config.hpp"
#include "engine/runtime/shard_build.hpp"
#include "engine/shard/shard.hpp"
#include "feed/feed.hpp"
#include "feed/router.hpp"
#include "oms/pnl.hpp"
#include "store/recorder.hpp"

namespace qx::engine {

// The three bytes through which a feed is paused and resumed. The adapter's
// run returns when `pause_requested` is set (it is the run's stop flag).
struct FeedControl {
  feed::StopFlag pause_requested{0};
  std::atomic<uint8_t> run_wanted{1};
  std::atomic<uint8_t> resume_requested{0};
};

// The text of a feed's last failed run, present while that failure stands.
struct FeedErrorText {
  std::mutex lock;
  std::optional<std::string> text;
};

// What the engine and its users keep of one feed, in feed order.
struct FeedEntry {
  std::shared_ptr<feed::FeedStatsBlock> stats;
  std::shared_ptr<std::atomic<bool>> halted;
  std::shared_ptr<FeedErrorText> last_error;
  std::shared_ptr<FeedControl> control;
  std::string name;  // at most 31 bytes, never a split character
  uint8_t venue = 0;
};

// A feed as its thread runs it: the adapter and the router into the shards' rings.
struct FeedWork {
  std::unique_ptr<feed::FeedAdapter> adapter;
  feed::FeedRouter router;
};

// Where commands for one shard go while its thread runs.
struct ShardInbox {
  std::shared_ptr<ShardControlQueue> queue;
  std::shared_ptr<spsc::WakeSignal> wake;
  std::shared_ptr<ShardStats> stats;
};

// Everything a start hands to the threads; held by a built engine that was not started.
struct EngineParts {
  std::vector<ShardState> shards;                                  // in shard order
  std::vector<std::vector<RingReader>> feed_readers;               // per shard, in its ring order
  std::vector<FeedWork> feeds;                                     // in feed order
  std::vector<std::unique_ptr<core::BufferPool>> pools;            // per shard; empty pointers without buffer pools
  std::shared_ptr<std::atomic<bool>> provisioner_stop;             // what the provisioner polls; outlives it
  std::unique_ptr<core::PoolProvisioner> provisioner;              // with buffer pools only
  std::vector<spsc::MpscReceiver<OrderQueueEntry>> order_readers;  // per shard
  std::optional<store::RecorderSetup> recorder;                    // with a recordings folder only
  std::optional<history::LoaderState> loader;                      // with a history or recordings folder only
};

enum class RunState : uint8_t { Local, Running, Stopped };

// The registered owners (owner 0, "manual", is built in and never stored).
struct OwnerInfo {
  std::string name;  // at most 31 bytes, unique among registered owners
  uint8_t kind = 0;
};
struct OwnerRegistry {
  std::mutex lock;
  std::map<uint16_t, OwnerInfo> owners;
  uint16_t next_owner = 1;
};

// Reply slots whose requester gave up, kept until the shard lets go of them.
struct ParkedReplies {
  std::mutex lock;
  std::vector<std::shared_ptr<void>> slots;
};

// An open stream as the engine keeps it.
struct StreamEntry {
  std::vector<uint32_t> instruments;            // first-occurrence order
  std::vector<std::vector<int64_t>> lap_times;  // per shard: accepted resynchronisations of the last 60 s
  std::vector<int64_t> next_resync;             // per shard: earliest time of the next accepted one
  ReaderOptions options;
};
// The open streams, keyed like views. `any_stream` is set while an entry is
// held: every shard then has its stream ring installed.
struct StreamRegistry {
  std::mutex lock;
  std::unordered_map<uint64_t, StreamEntry> entries;
  bool any_stream = false;
};

// The threads of a started engine and the flags that stop them.
struct RunningThreads {
  std::vector<std::thread> feed_threads;                // in feed order
  std::vector<std::thread> shard_threads;               // in shard order
  std::vector<std::thread> loader_thread;               // "qx-load", when started
  std::shared_ptr<std::atomic<bool>> provisioner_stop;  // outlives the provisioner
  std::shared_ptr<std::atomic<bool>> feed_stop;
  std::shared_ptr<std::atomic<bool>> shard_stop;
  std::shared_ptr<std::atomic<bool>> loader_stop;
  std::unique_ptr<core::PoolProvisioner> provisioner;  // its thread runs when started
  bool provisioner_started = false;
  std::optional<store::RecorderHandle> recorder;
};

// The shared engine record. Built by engine_build; its threads are started by
// engine_start_threads and stopped once by engine_stop_and_join.
struct Engine {
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::vector<spsc::MpscSender<OrderQueueEntry>> order_rings;  // per shard
  EngineSettings settings;
  std::vector<core::Instrument> instrument_table;  // id − 1
  std::vector<feed::BookMode> book_modes;          // id − 1
  std::vector<uint8_t> instrument_shard;           // id − 1
  std::vector<ShardInbox> inboxes;                 // per shard
  std::vector<FeedEntry> feeds;
  std::shared_ptr<oms::SharedAccount> oms_shared;
  OwnerRegistry owners;
  ParkedReplies parked_replies;
  StreamRegistry streams;
  std::atomic<uint64_t> next_key{1};
  std::shared_ptr<void> feed_handle;    // the first feed's control handle
  std::shared_ptr<void> config_handle;  // the caller's shared service

  std::mutex engine_lock;  // run state; held through a start and a local command
  RunState run = RunState::Local;
  std::unique_ptr<EngineParts> parts;       // Local
  std::unique_ptr<RunningThreads> threads;  // Running
  std::atomic<int64_t> started_at_ns{0};
  std::mutex recorder_lock;
  std::optional<store::RecorderStats> recorder_report;
  std::atomic<bool> running{false};
  std::atomic<bool> stopped{false};

  // Tests: refuses the creation of the named thread with an error number.
  int (*spawn_check)(std::string_view thread_name) = nullptr;

  size_t shard_count() const { return inboxes.size(); }
};

// The shard that holds instrument `id` (1 … instrument count); none for an
// id outside that range. Every request that names an instrument checks it here.
inline std::optional<uint8_t> engine_shard_of(const Engine& e, uint32_t id) {
  if (id == 0 || id > e.instrument_shard.size()) return std::nullopt;
  return e.instrument_shard[id - 1];
}

using EngineHandle = std::shared_ptr<Engine>;

// Builds an engine: checks, prepare, placing, spreading over shards, rings,
// routers, shard states and the shared blocks. No engine thread runs on
// return; commands run on the caller's thread until the start. `log` gets one
// timing line per feed ("engine_build prepare feed=<name> ms=<ms>").
std::expected<EngineHandle, EngineError> engine_build(EngineConfig config, std::FILE* log = stderr);

// The longest prefix of `text` of at most `max` bytes that ends on a UTF-8
// character boundary.
std::string_view utf8_prefix(std::string_view text, size_t max);

// The clock a shard polls for a feed's replay pace and pauses: a replay's own
// control; none for a live or simulated source.
std::shared_ptr<FeedClock> feed_clock_of(const feed::FeedAdapter& adapter);

// Nanoseconds per processor tick, measured once per process (at least 20 ms).
double engine_ns_per_tick();

}  // namespace qx::engine
