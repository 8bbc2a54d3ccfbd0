#pragma once
// The in-memory fundamentals store of the store thread: every stored version of every
// event in arrival order, the text and body arenas, the id index, the open day segments;
// and the passes over its files: event ingest, start load, seal, purge, schedule cache.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/fund.hpp"
#include "fund/query.hpp"

namespace qx::fund {

struct FundIndexEntry {
  uint64_t hash = 0;   // content hash of the newest stored version; 0 until first needed
  uint32_t index = 0;  // its position in events
  uint16_t revision = 0;
};

// Three column files of one source and day, open for appending, and their lengths.
struct OpenSegment {
  int ev_fd = -1;
  int text_fd = -1;
  int body_fd = -1;
  uint64_t ev_length = 0;
  uint32_t text_length = 0;  // data bytes after the header
  uint32_t body_length = 0;
};

struct SeriesKey {
  uint8_t kind = 0;
  uint32_t series = 0;
  uint16_t country = 0;
  uint32_t currency = 0;
  friend bool operator<(const SeriesKey& a, const SeriesKey& b) {
    return std::tie(a.kind, a.series, a.country, a.currency) < std::tie(b.kind, b.series, b.country, b.currency);
  }
};

struct FundStore {
  std::vector<core::FundEvent> events;
  std::vector<uint32_t> event_day;  // segment day each version was stored under (0: schedule cache)
  std::string text;
  std::string body;
  std::optional<std::filesystem::path> folder;
  std::unordered_map<uint64_t, FundIndexEntry> index;
  std::map<std::pair<uint8_t, uint32_t>, OpenSegment> open;
  // Each recurring series' events as (time of the newest version, id), ascending.
  std::map<SeriesKey, std::vector<std::pair<int64_t, uint64_t>>> series_ids;
  uint64_t generation = 0;
  // The queries' index over events, brought up to date before queries run
  // (fund_query_index_update); a compaction clears it.
  FundQueryIndex query_index;
  // The arenas' offsets are 32-bit: an append that would pass this compacts first.
  uint64_t arena_limit = 0xFFFFFFFFull;
  // The last schedule save: (generation, day), none before the first.
  std::optional<std::pair<uint64_t, uint32_t>> schedule_saved;

  FundStore() = default;
  FundStore(const FundStore&) = delete;
  FundStore& operator=(const FundStore&) = delete;
  ~FundStore();
};

// Closes one open segment's files.
void close_segment(OpenSegment& s);

// The rank of a source when two disagree: 3 official, 2 the aggregator, 0 the built-in calendar, 1 others.
int source_rank(uint8_t source);

// Merges one fetched batch into the store (see the ingest rules in store.cpp); appends the
// positions of events whose first actual arrived to candidates. now_ns is the turn time:
// a batch received on a day that is already sealed goes to the current day's segment.
size_t fund_store_ingest(FundStore& store, const core::FundBatch& batch, int64_t received_at_ns, int64_t now_ns,
                         std::vector<uint32_t>& candidates);

// Start load: day segments from the cut-off day on, then every schedule.bin.
void fund_store_load(FundStore& store, int64_t t0, int64_t keep_days);

// Seals every segment of a day before today's: ids.bin, summary.json, the sealed header.
void fund_seal_past_days(FundStore& store, int64_t now_ns);
// Deletes day segments older than max(keep, 30) days, on disk and in memory.
void fund_purge_old_days(FundStore& store, int64_t now_ns, int64_t keep_days);
// Rewrites each source's schedule.bin with its upcoming events.
void fund_schedule_save(FundStore& store, int64_t now_ns);

// Rebuilds the arenas and the index keeping the versions for which keep(position) holds.
void fund_store_compact(FundStore& store, const std::function<bool(size_t)>& keep);

}  // namespace qx::fund
