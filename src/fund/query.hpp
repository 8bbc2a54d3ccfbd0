#pragma once
// Answers one fundamentals query over one event array and its two text arenas.
#include <span>
#include <string_view>

#include "core/fund.hpp"

namespace qx::fund {

// The title of an event in an arena; empty when its texts do not lie inside.
std::string_view event_title(const core::FundEvent& e, std::string_view text_arena);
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

}  // namespace qx::fund
