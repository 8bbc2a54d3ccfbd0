// Tape reading for views.
#include "engine/agg/tape_rows.hpp"

namespace qx::engine {

// Picks tape rows for a view and copies them into list rows, newest first, and reads back rows the
// tape has let go. A row must pass size, side and venue together; venue 70 is tested at bit 6 of
// word 1, and an empty venue mask passes nothing. The last two functions work below first_row.
bool tape_filter_pass(const TapeFilter& f, const flow::TapeRow& r) {
  if (r.qty < f.min_size) return false;
  if (f.side == 1 && r.side != 1) return false;
  if (f.side > 1 && r.side != 2) return false;
  return (f.venues[r.venue >> 6] >> (r.venue & 63)) & 1;
}

TapeListRow tape_list_row(const flow::TapeRow& r, uint32_t row, uint32_t instrument_id) {
  TapeListRow o;
  o.exch_ns = r.ts_exch;
  o.recv_ns = r.ts_recv;
  o.price = r.price;
  o.size = r.qty;
  o.trade_id = static_cast<int64_t>(r.trade_id);
  o.instrument_id = instrument_id;
  o.order_id = r.group;
  o.row = row;
  o.venue = r.venue;
  // Flag bits 6 and 7 move down to mark bits 2 and 3, so flags 0xC0 give marks 12.
  o.marks = static_cast<uint8_t>(((r.flags >> 6) & 1) << 2 | ((r.flags >> 7) & 1) << 3);
  o.side = r.side;
  return o;
}

void tape_collect_recent(const flow::TradeTape& tape, uint32_t lowest_row, const TapeFilter& filter,
                         uint32_t instrument_id, std::vector<TapeListRow>& out, size_t base_count, size_t limit) {
  // The index starts one past the newest row and drops inside the loop, so it cannot wrap below 0.
  for (uint32_t i = tape.row_count; i > std::max(lowest_row, flow::tape_first_row(tape));) {
    if (out.size() - base_count >= limit) return;
    --i;
    const flow::TapeRow& r = flow::tape_row(tape, i);
    if (tape_filter_pass(filter, r)) out.push_back(tape_list_row(r, i, instrument_id));
  }
}

uint32_t tape_let_go_lower_bound(const flow::TradeTape& t, int64_t from) {
  std::vector<flow::TapeRow> one;
  uint32_t lo = 0, hi = t.first_row;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    one.clear();
    // A failed read gives first_row, which leaves the caller an empty range to walk.
    if (!flow::tape_read_rows(t, mid, mid + 1, one)) return t.first_row;
    if (one[0].time < from)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool tape_let_go_rows(const flow::TradeTape& t, uint32_t lo, uint32_t hi, std::vector<flow::TapeRow>& out) {
  out.clear();
  return flow::tape_read_rows(t, lo, std::min(hi, t.first_row), out);
}

}  // namespace qx::engine
