#pragma once
// Reading an instrument's trade tape for views: the newest rows that pass a
// tape view's filter, the trades of a time range for profile rebuilds, and
// the session's trade statistics. The tape itself (rows and per-price
// postings) belongs to order flow.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "flow/state.hpp"
#include "flow/tape.hpp"

namespace qx::engine {

// One tape row as a tape view lists it.
struct TapeListRow {
  int64_t exch_ns = 0;
  int64_t recv_ns = 0;
  int64_t price = 0;
  int64_t size = 0;
  int64_t trade_id = 0;
  uint32_t instrument_id = 0;
  uint32_t order_id = 0;  // aggressor order of the trade; 0 none
  uint32_t row = 0;
  uint8_t venue = 0;
  uint8_t marks = 0;  // bit 2: side inferred, bit 3: outside the session (views add bits 0 and 1)
  uint8_t side = 0;
  uint8_t pad_ = 0;
};
static_assert(sizeof(TapeListRow) == 56);

// A tape view's filter.
struct TapeFilter {
  int64_t min_size = 0;
  uint8_t side = 0;         // 0 both, 1 buys only, any other value sells only
  uint64_t venues[4] = {};  // bit v: venue code v passes
};

// Whether a row passes the filter.
bool tape_filter_pass(const TapeFilter& f, const flow::TapeRow& r);
// The row as a list row.
TapeListRow tape_list_row(const flow::TapeRow& r, uint32_t row, uint32_t instrument_id);

// Appends matching rows newest first, from the newest row down to lowest_row,
// until the list has grown by limit rows past base_count.
void tape_collect_recent(const flow::TradeTape& tape, uint32_t lowest_row, const TapeFilter& filter,
                         uint32_t instrument_id, std::vector<TapeListRow>& out, size_t base_count, size_t limit);

// A trade as a time-range walk offers it (side 0 is offered as 2).
struct TapeVisitTrade {
  int64_t time = 0;
  int64_t price = 0;
  int64_t size = 0;
  uint8_t side = 0;
  uint8_t pad_[7] = {};
};
static_assert(sizeof(TapeVisitTrade) == 32);

// Offers every trade with time in [from, to], oldest first: the caller's
// pending trades in list order, then the previous session's tape, then the
// current one (rows outside the session and sizes below 1 skipped). Stops when
// visit returns false; returns false then.
template <class Visit>
bool tape_visit_range(std::span<const TapeVisitTrade> pending, const flow::TradeTape* prev,
                      const flow::TradeTape& current, int64_t from, int64_t to, Visit&& visit);

// Counts one trade in the session statistics when it lies inside the session.
inline void trade_stats_add(flow::LevelFlow& stats, const flow::FlowTrade& t) {
  if (t.counted == 1) flow::level_flow_apply(stats, t);
}

// The rows of a tape with time in [from, to] (to = INT64_MAX: no end), as a row range.
inline std::pair<uint32_t, uint32_t> tape_rows_between(const flow::TradeTape& t, int64_t from, int64_t to) {
  return flow::tape_rows_in_time(t, from, to == INT64_MAX ? INT64_MAX : to + 1);
}

// Offers one row as the range visit does (rows outside the session and sizes below 1
// passed over); false when the visit wants no more.
template <class Visit>
bool tape_visit_row(const flow::TapeRow& r, Visit& visit) {
  if ((r.flags & 0x80) != 0 || r.qty < 1) return true;
  TapeVisitTrade v;
  v.time = r.time;
  v.price = r.price;
  v.size = r.qty;
  v.side = r.side == 0 ? 2 : r.side;
  return visit(v);
}

// Offers rows [lo, hi) of a tape as the range visit does.
template <class Visit>
bool tape_visit_rows(const flow::TradeTape& t, uint32_t lo, uint32_t hi, Visit& visit) {
  for (uint32_t i = lo; i < hi; ++i)
    if (!tape_visit_row(flow::tape_row(t, i), visit)) return false;
  return true;
}

// The first row the tape let go whose time is at least `from` (the first held row when
// none, or when they cannot be read back).
uint32_t tape_let_go_lower_bound(const flow::TradeTape& t, int64_t from);
// Rows [lo, hi) the tape let go, read back; false when they cannot be (out then empty).
bool tape_let_go_rows(const flow::TradeTape& t, uint32_t lo, uint32_t hi, std::vector<flow::TapeRow>& out);

// Offers the rows the tape let go with time in [from, to] as the range visit does,
// read back from the recorded day a block at a time (none when they cannot be).
template <class Visit>
bool tape_visit_let_go(const flow::TradeTape& t, int64_t from, int64_t to, Visit& visit) {
  if (t.first_row > 0 && t.archive != nullptr && from <= t.last_let_go.time && from <= to) {
    std::vector<flow::TapeRow> rows;
    for (uint32_t k = tape_let_go_lower_bound(t, from); k < t.first_row;) {
      const uint32_t end = std::min<uint32_t>(t.first_row, k + 8'192);
      if (!tape_let_go_rows(t, k, end, rows)) break;
      for (const flow::TapeRow& r : rows) {
        if (r.time > to) return true;
        if (r.time >= from && !tape_visit_row(r, visit)) return false;
      }
      k = end;
    }
  }
  return true;
}

namespace detail {
template <class Visit>
bool visit_tape(const flow::TradeTape& t, int64_t from, int64_t to, Visit& visit) {
  if (!tape_visit_let_go(t, from, to, visit)) return false;
  const auto [lo, hi] = tape_rows_between(t, from, to);
  return tape_visit_rows(t, lo, hi, visit);
}
}  // namespace detail

template <class Visit>
bool tape_visit_range(std::span<const TapeVisitTrade> pending, const flow::TradeTape* prev,
                      const flow::TradeTape& current, int64_t from, int64_t to, Visit&& visit) {
  if (to < from) return true;
  for (const TapeVisitTrade& p : pending) {
    if (p.time < from || p.time > to) continue;
    TapeVisitTrade v = p;
    if (v.side == 0) v.side = 2;
    if (!visit(v)) return false;
  }
  if (prev != nullptr && !detail::visit_tape(*prev, from, to, visit)) return false;
  return detail::visit_tape(current, from, to, visit);
}

}  // namespace qx::engine
