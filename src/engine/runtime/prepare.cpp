/*
 * Turns the configured feeds into one instrument table in two steps. engine_prepare_feeds runs
 * each adapter on its own thread and returns the results in feed order, whichever finishes first.
 * engine_place relies on that order: result j belongs to config.feeds[j], and j is stored with
 * each instrument as the index of its feed. It fills places by id and then requires that none
 * stays empty, so a returned table has one entry per wanted instrument.
 */
#include "engine/runtime/prepare.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace qx::engine {

std::vector<PrepareResult> engine_prepare_feeds(const EngineConfig& config, std::FILE* log) {
  const size_t n = config.feeds.size();
  // Each thread writes only its own element and the vector is never resized while they run, so no
  // lock is needed.
  std::vector<std::optional<PrepareResult>> results(n);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (size_t j = 0; j < n; ++j) {
    // The index is copied because the loop changes it; everything else is captured by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, j] {
      const auto start = std::chrono::steady_clock::now();
      feed::FeedAdapter& adapter = *config.feeds[j];
      try {
        results[j] = adapter.prepare();
      } catch (...) {
        // An exception leaving a thread's function would terminate the process, so it becomes this
        // feed's result and the other feeds still finish.
        results[j] = std::unexpected(feed::FeedError::config("a feed's prepare panicked"));
      }
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      // One whole line per write, so lines of feeds finishing together do not mix.
      const std::string line =
          "engine_build prepare feed=" + std::string(adapter.name()) + " ms=" + std::to_string(ms) + "\n";
      if (log) {
        std::fputs(line.c_str(), log);
        std::fflush(log);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<PrepareResult> out;
  out.reserve(n);
  // Both the try and the catch path store a result, so after the joins no element is empty.
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

std::expected<std::vector<PlacedInstrument>, EngineError> engine_place(const EngineConfig& config,
                                                                       std::vector<PrepareResult> results) {
  const size_t n = config.instruments.size();
  std::vector<std::optional<PlacedInstrument>> places(n);
  for (size_t j = 0; j < results.size(); ++j) {
    // Feeds are taken in index order, so a bad record of feed 0 is reported before a failed
    // prepare of feed 1.
    if (!results[j]) return std::unexpected(EngineError::from_feed(std::move(results[j].error())));
    for (const feed::PreparedInstrument& rec : *results[j]) {
      const uint32_t id = rec.instrument.id;
      // Must come before the indexing below: id 0 would wrap to 4294967295 when 1 is subtracted.
      if (id == 0 || id > n)
        return std::unexpected(EngineError::config("feed " + std::string(config.feeds[j]->name()) +
                                                   " prepared instrument id " + std::to_string(id) +
                                                   " that was not allocated"));
      if (places[id - 1])
        return std::unexpected(EngineError::config("instrument " + std::to_string(id) + " is covered by two feeds"));
      places[id - 1] = PlacedInstrument{rec.instrument, rec.book_mode, static_cast<uint32_t>(j)};
    }
  }
  std::vector<PlacedInstrument> table;
  table.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (!places[i]) {
      const WantedInstrument& w = config.instruments[i];
      return std::unexpected(EngineError::config("instrument " + std::to_string(i + 1) + " (" +
                                                 std::string(core::venue_name(static_cast<core::VenueCode>(w.venue))) +
                                                 " " + w.symbol + ") is not covered by any feed"));
    }
    // The folder comes from the wanted entry, not from the feed; entry i describes id i + 1.
    places[i]->record_under = config.instruments[i].record_under;
    table.push_back(std::move(*places[i]));
  }
  return table;
}

}  // namespace qx::engine
