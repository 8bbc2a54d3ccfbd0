#pragma once
// Starting and stopping an engine's threads. The start creates, in order,
// "qx-prov" (with buffer pools), the recorder's "qx-rec-open", "qx-rec-seal"
// and "qx-rec" (with a recordings folder), the history loader "qx-load" (with
// a history or recordings folder), one "qx-shard-<i>" per shard and one
// "qx-feed-<name>" per feed, then waits up to 10 s for each shard to report
// ready. The stop runs once and joins feeds, provisioner, shards, recorder and
// loader, in that order. A stopped engine is never started again.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "engine/runtime/engine.hpp"

namespace qx::engine {

// How long the start waits for each shard's ready message.
inline constexpr std::chrono::seconds kShardReadyWait{10};

// Starts the threads of a built engine. Ok at once when it already runs; the
// Config error "the engine was stopped" after a stop or a failed start. When
// the system refuses a thread, the threads already made are stopped and
// joined and the start fails with the Io error.
std::expected<void, EngineError> engine_start_threads(Engine& e);

// Stops and joins every thread; only the first call does anything, the others
// return at once. Commands still queued are dropped unanswered.
void engine_stop_and_join(Engine& e);

// The processor a feed (slot j) or shard (slot F + i) thread is placed on, or none.
std::optional<uint64_t> engine_thread_processor(const EngineSettings& s, uint64_t slot, uint64_t processor_count);

// The entry steps of a feed thread: start hook, placement, priority.
void engine_thread_enter(const EngineSettings& s, const std::string& name, uint64_t slot);

}  // namespace qx::engine
