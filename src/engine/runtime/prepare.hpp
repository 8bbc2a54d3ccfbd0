#pragma once
// The first step of an engine build after its checks: every feed looks up
// its instruments, and the results are placed into one table by id.
#include <cstdio>
#include <expected>
#include <vector>

#include "engine/runtime/config.hpp"
#include "engine/runtime/shard_build.hpp"
#include "feed/feed.hpp"

namespace qx::engine {

using PrepareResult = std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError>;

// Runs every adapter's prepare at once, one unnamed thread per feed, and
// waits for all. Writes "engine_build prepare feed=<name> ms=<ms>" per feed to
// `log`. A prepare that throws counts as the feed's configuration error.
std::vector<PrepareResult> engine_prepare_feeds(const EngineConfig& config, std::FILE* log);

// Places the results feed by feed into a table of one place per wanted
// instrument (place id − 1). The first failed feed, a record outside the
// wanted ids, an id served twice or an id nobody serves ends the placing.
std::expected<std::vector<PlacedInstrument>, EngineError> engine_place(const EngineConfig& config,
                                                                       std::vector<PrepareResult> results);

}  // namespace qx::engine
