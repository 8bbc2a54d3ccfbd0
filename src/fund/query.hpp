#pragma once
// Answers one fundamentals query over one event array and its two text arenas.
#include <span>
#include <string_view>
#include <vector>

#include "core/fund.hpp"

namespace qx::fund {

// The title and link, back to back; empty when outside the arena.
std::string_view event_title_link(const core::FundEvent& e, std::string_view text_arena);
// The body; empty when outside the arena.
std::string_view event_body(const core::FundEvent& e, std::string_view body_arena);

// The sort order of query results (by sort key, then time, then id).
bool fund_query_less(const core::FundEvent& a, const core::FundEvent& b, uint8_t sort_key, std::string_view text);

// Clears the result and fills it with the events the query selects at time now: the
// as-of and known windows, latest versions, the next big event, filters, sort, limit.
void fund_query_run(std::span<const core::FundEvent> events, std::string_view text_arena, std::string_view body_arena,
                    const core::FundQuery& q, int64_t now, core::FundQueryResult& result);

// What the store keeps beside its event array for the queries that look at every
// version (no as-of time, no known-window): the version each id keeps (the greatest
// revision, the first met of equal ones) and every position in event-time order, so
// that such a query reads only the events of its time window, from the limit's edges
// inward. Built over an array that is only ever appended to; an array rewritten in
// place (compaction) needs a fresh index.
struct FundQueryIndex {
  size_t covered = 0;           // events [0, covered) are indexed
  std::vector<int64_t> times;   // time_ns of order[i], ascending
  std::vector<uint32_t> order;  // positions by (time_ns, position)
  std::vector<uint64_t> kept;   // bit per position: the version its id keeps
  struct IdSlot {
    uint64_t id = 0;
    uint32_t kept_plus_one = 0;  // 0: a free slot
  };
  std::vector<IdSlot> ids;  // open addressing by id
  size_t ids_used = 0;
};

// Brings the index up to the array: takes in the positions appended since the last
// call; starts over when the array is shorter than what the index covers.
void fund_query_index_update(FundQueryIndex& index, std::span<const core::FundEvent> events);

// The same answer as above, read through the index when it covers exactly the array
// and the query has neither an as-of time nor a known-window.
void fund_query_run(std::span<const core::FundEvent> events, std::string_view text_arena, std::string_view body_arena,
                    const FundQueryIndex& index, const core::FundQuery& q, int64_t now, core::FundQueryResult& result);

}  // namespace qx::fund
