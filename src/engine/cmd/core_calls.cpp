#include "engine/cmd/core_calls.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/paged.hpp"
#include "engine/cmd/command.hpp"

#include "oms/digest.hpp"
#include "oms/pnl.hpp"

namespace qx::engine {

void core_set_safety_limits(ShardState& s, const SafetyLimits& limits) {
  if (s.oms.shared)
    oms::shared_write_limits(*s.oms.shared, oms::AccountLimits{limits.max_position, limits.max_order_size,
                                                               limits.max_daily_loss, limits.lockout_minutes});
  // A shard held without threads keeps the time of its data: the positions
  // go out at that time, not at the wall clock's.
  shard_apply_safety_limits(s, limits, s.data_clock_ns != INT64_MIN ? s.data_clock_ns : s.loop_time);
}

namespace {

// The fold is book::StateDigest's lane step (accumulator and count), so the
// book, flow and tape folds continue the same state.
void fold_optional(book::StateDigest& d, bool present, uint64_t v) {
  d.lane(present ? 1 : 0);
  if (present) d.lane(v);
}

uint64_t u(int64_t v) {
  return static_cast<uint64_t>(v);
}

// Every element of every existing page, ascending key.
template <class T, class F>
void each_element(const core::PagedArray<T>& a, F&& f) {
  core::paged_for_each_page(a, core::kPagedPageKeyMin, core::kPagedPageKeyMax,
                            [&](int64_t page_key, const core::PagedPage<T>& page) {
                              for (int64_t j = 0; j < 256; ++j) f(page_key * 256 + j, page.elements[j]);
                            });
}

void fold_groups(const flow::GroupTracker& g, book::StateDigest& d) {
  const uint64_t written = g.last_closed;  // groups are numbered from 1; the newest closed sits at its number
  d.lane(written << 32 | g.next_number);
  d.lane(g.open ? 1 : 0);
  if (g.open) {
    d.lane(uint64_t{g.trades} | uint64_t{g.venue} << 32 | uint64_t{g.side} << 40);
    d.lane(g.last_aux);
    d.lane(g.last_trade_id);
    for (int64_t v : {g.first_price, g.last_price, g.first_time, g.last_time, g.low, g.high, g.qty}) d.lane(u(v));
    d.lane(uint64_t{g.number} | uint64_t{g.first_row} << 32);
    d.lane(uint64_t{g.last_row} | uint64_t{g.prices} << 32 | uint64_t{g.batch_end} << 48);
  }
  const uint64_t n = std::min<uint64_t>(g.ring.size(), written);
  for (uint64_t k = 0; k < n; ++k) {
    const flow::FlowGroup& r = g.ring[(written - k) & g.mask];
    d.lane(u(r.first_time));
    d.lane(u(r.last_time));
    d.lane(uint64_t{r.prices} << 16 | uint64_t{r.venue} << 8 | r.side);
    d.lane(u(r.first_price));
    d.lane(u(r.last_price));
    d.lane(u(r.qty));
    d.lane(uint64_t{r.trades} | uint64_t{r.number} << 32);
  }
  d.lane(n);
  for (const core::PagedArray<int64_t>* table : {&g.peak, &g.swept, &g.swept_block}) {
    uint64_t used = 0;
    each_element(*table, [&](int64_t key, int64_t v) {
      if (v == 0) return;
      d.lane(u(key));
      d.lane(u(v));
      ++used;
    });
    d.lane(used);
  }
}

// The refill-counting cells of both sides; the open and pending marks count
// only in the current cell epoch.
void fold_trade_cells(const InstrumentState& inst, book::StateDigest& d) {
  for (uint64_t t = 0; t < 2; ++t) {
    d.lane(t);
    each_element(inst.flow.side_maps[t], [&](int64_t key, const flow::SideCell& raw) {
      TradeCell c;
      std::memcpy(&c, &raw, sizeof(c));
      const bool current = c.epoch == inst.cell_epoch;
      const uint8_t e = current ? c.open : 0, f = current ? c.pending : 0;
      if (c.refills == 0 && e == 0 && f == 0 && c.hidden == 0) return;
      d.lane(u(key));
      d.lane(uint64_t{c.refills} | uint64_t{e != 0} << 32 | uint64_t{f} << 33);
      d.lane(u(c.hidden));
      if (e) {
        d.lane(u(c.shown));
        d.lane(u(c.traded));
        d.lane(u(c.opened_ns));
      }
      if (f) d.lane(u(c.pending_ns));
    });
  }
}

}  // namespace

uint64_t instrument_state_digest(const InstrumentState& inst) {
  book::StateDigest d;
  const flow::InstrumentFlow& f = inst.flow;
  inst.book.digest(d);
  flow::level_flow_digest(f.level, d);
  flow::tape_digest(f.tape, d);
  fold_optional(d, f.has_previous != 0, f.previous_session);
  flow::tape_digest(f.tape_prev, d);  // empty without a previous session
  fold_groups(f.groups, d);
  fold_trade_cells(inst, d);
  // The trade-speed buckets (300, one per 100 ms), those in use.
  const std::vector<SpeedBucket>& buckets = inst.speed.buckets;
  for (uint64_t i = 0; i < buckets.size(); ++i) {
    if (buckets[i].bucket == INT64_MIN) continue;
    d.lane(i);
    d.lane(u(buckets[i].bucket));
    d.lane(u(buckets[i].trades));
    d.lane(u(buckets[i].volume));
  }
  d.lane(buckets.size());
  d.lane(u(f.cum_delta));
  d.lane(f.archive.size());
  for (const flow::LevelFlow& l : f.archive) flow::level_flow_digest(l, d);
  d.lane(u(inst.last_exch_ns));
  d.lane(instrument_has_data(inst) ? 1 : 0);
  for (int64_t v : {inst.session_delta, inst.session_day, inst.session_start_ns}) d.lane(u(v));
  // Finish as the order management's digest does: the accumulator with the count, mixed.
  return oms::RunningDigest{d.h, d.lanes}.finish();
}

std::optional<uint64_t> core_instrument_digest_by_slot(const ShardState& s, uint32_t slot) {
  const std::optional<uint32_t> i = shard_slot_of(s, slot);
  if (!i) return std::nullopt;
  // The table and the instrument list are built together and never change apart.
  if (*i >= s.instruments.size()) std::abort();
  return instrument_state_digest(s.instruments[*i]);
}

}  // namespace qx::engine
