#pragma once
// How an engine's instruments are spread over its shards and each shard's
// state is built from the engine settings.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/runtime/config.hpp"
#include "engine/shard/shard_state.hpp"
#include "feed/feed.hpp"
#include "oms/state.hpp"

namespace qx::engine {

// One instrument as its feed prepared it, at place id − 1 of the engine's table.
struct PlacedInstrument {
  core::Instrument instrument;
  feed::BookMode book_mode = feed::BookMode::Levels;
  uint32_t feed = 0;         // index of the feed that serves it
  std::string record_under{};  // its wanted entry's folder below the recordings folder
};

// What one shard reads and holds.
struct ShardLayout {
  std::vector<uint32_t> feeds;                   // feeds with a ring to this shard, in ring order
  std::vector<ShardInstrumentSpec> instruments;  // ascending id, each naming its ring
};

// Shards the engine uses: max(1, min(`shards`, instruments)).
uint64_t engine_shard_count(uint64_t shards, uint64_t instruments);

// Instrument id k goes to shard (k − 1) mod S. A feed's rings are made feed by
// feed, so a shard's ring order is the order of the feeds serving it.
std::vector<ShardLayout> shard_layouts(const EngineSettings& settings, const std::vector<PlacedInstrument>& table);

// The settings one instrument's state is built with.
InstrumentConfig instrument_config(const EngineSettings& settings, feed::BookMode mode, uint8_t ring_index,
                                   const std::string& record_under = {});
// The folder an instrument's recorded days lie below: the recordings folder, or the
// instrument's own folder inside it. None without a recordings folder.
std::optional<std::filesystem::path> instrument_recording_root(const EngineSettings& settings,
                                                               const std::string& record_under);
// The settings a shard copies.
ShardLimits shard_limits(const EngineSettings& settings);
// The order-management limits every shard starts with.
oms::OmsLimits oms_limits(const EngineSettings& settings);

// Builds shard `index`: its order management (sharing `account` with the
// other shards), its instruments in id order, its statistics and tables.
std::expected<ShardState, EngineError> shard_build(const EngineSettings& settings, uint8_t index,
                                                   const ShardLayout& layout,
                                                   std::shared_ptr<oms::SharedAccount> account);

}  // namespace qx::engine
