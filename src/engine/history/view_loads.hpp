#pragma once
// What the history loader rebuilds for views on a shard from the recorded
// trades: older bars for a live series, the trades of one stretch inside a
// known bar, earlier TPO sessions, a since-a-time volume profile and archived
// order-flow sessions. Each never fails: a store that has nothing gives empty
// answers (marked incomplete where the answer can say so).
#include <cstdint>

#include "engine/agg/series.hpp"
#include "engine/cmd/flow_reads.hpp"
#include "engine/shard/history_merge.hpp"
#include "store/format.hpp"

namespace qx::engine::history {

// Room a rebuilt series starts with.
inline constexpr uint64_t kLoadSeriesBars = 1'024;
inline constexpr uint64_t kLoadSeriesCells = 65'536;

// The bars of [min(from, the open of from's session), to) for the request's
// bar type, with room for the request's bar and cell budgets; the earliest
// recorded day's start as the oldest time the store can serve.
HistorySeriesBars history_load_series(const store::Path& root, const HistoryRequest& req);

// The trades of [from, to] (the last time included); a trade without a known
// aggressor is passed on as sold.
HistoryStretch history_load_trades(const store::Path& root, const HistoryRequest& req);

// The TPO profiles of the listed days, in list order, each of a session that
// saw trades; done when the oldest listed day opens before the earliest
// recorded day.
HistoryTpoPeriods history_load_tpo(const store::Path& root, const HistoryRequest& req);

// The volume profile of the recorded trades in [from, to); `reached` when
// the store delivered the whole range.
HistoryProfile history_load_profile(const store::Path& root, const HistoryRequest& req);

// The order flow of the listed days (given newest first), oldest first, each
// of a session that saw trades.
HistorySessions history_load_session_profiles(const store::Path& root, const HistoryRequest& req);

// The postings of one price level in the session `r.session` (a session day
// index; only selector 1 names one): matching trades of at least the
// minimum size, most recent first or by size (mode 1 largest, 2 smallest
// first; equal sizes keep the most recent first), the first `wanted` of them
// with the count and total of all. A session without a recording answers
// empty, flagged; NoData for another selector, a coverage whose entries give
// no trade ids, or recorded days that cannot be listed. Flagged whenever a
// trade may be missing (a day not recorded or not opening, drops, id gaps).
ApiResult<FlowPostings> history_load_postings(const store::Path& root, const PostingsRequest& r,
                                              const core::Instrument& instrument);

// Whether the loader serves this view request kind.
bool history_view_kind_served(uint32_t kind);

// The answer to one view request; none for a kind the loader does not serve.
std::optional<HistoryResult> history_load_view(const store::Path& root, const HistoryRequest& req);

}  // namespace qx::engine::history
