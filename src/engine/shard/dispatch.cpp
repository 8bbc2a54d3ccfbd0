#include "engine/shard/dispatch.hpp"

#include <algorithm>

#include "book/order_map.hpp"
#include "core/time.hpp"
#include "engine/agg/tape_rows.hpp"
#include "engine/shard/heat.hpp"
#include "engine/shard/recorder.hpp"
#include "engine/shard/shard.hpp"
#include "engine/shard/stream.hpp"
#include "engine/views/tpo.hpp"
#include "oms/book_view.hpp"

namespace qx::engine {
namespace {

using core::MarketEventKind;

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Calls f with the order-management view of the instrument's book.
template <class F>
void with_book_view(InstrumentState& inst, F&& f) {
  if (inst.book.is_mbo()) {
    const oms::MboBookView v(*inst.book.mbo());
    f(v);
  } else {
    const oms::LevelBookView v(inst.book.view());
    f(v);
  }
}

// The order-management record of an instrument whose level changes it
// follows (working orders or liquidity taken), else kNoInstrumentSlot.
// This and the quiet check below run on every level change: inlined.
[[gnu::always_inline]] inline uint32_t oms_level_watch(const ShardState& s, const InstrumentState& inst) {
  if (!inst.has_orders) return oms::kNoInstrumentSlot;
  const uint32_t slot = oms::oms_instrument_index(s.oms, inst.instrument_id);
  if (slot == oms::kNoInstrumentSlot) return slot;
  const oms::OmsInstrument& oi = s.oms.instruments[slot];
  return oi.working_count != 0 || !oi.consumed.empty() ? slot : oms::kNoInstrumentSlot;
}

// A level change most often lands where no order rests: then only the day
// roll and the day's result are due, and no book view is needed.
[[gnu::noinline]] void oms_level_update_with_book(ShardState& s, InstrumentState& inst, uint8_t side, int64_t price,
                                                  int64_t size) {
  with_book_view(inst, [&](const oms::BookView& v) {
    oms::oms_on_level_update(s.oms, inst.instrument_id, side, price, size, inst.last_exch_ns, v);
  });
}
[[gnu::always_inline]] inline void oms_level_update(ShardState& s, InstrumentState& inst, uint32_t slot, uint8_t side,
                                                    int64_t price, int64_t size) {
  if (oms::oms_level_update_reaches_orders(s.oms.instruments[slot], side, price))
    oms_level_update_with_book(s, inst, side, price, size);
  else
    oms::oms_on_quiet_level_update(s.oms, inst.last_exch_ns);
}

// Refill counting on a level change outside a snapshot (price-level books);
// c is the trade cell at the level, if it exists.
void trade_cell_on_level(InstrumentState& inst, TradeCell* c, uint8_t side, int64_t price, int64_t new_size) {
  if (!c) return;
  if (c->epoch == inst.cell_epoch && c->open) {
    if (inst.last_exch_ns - c->opened_ns > inst.iceberg_window_ns || new_size < 1) {
      c->open = 0;
    } else if (c->traded >= c->shown) {
      c->refills = c->refills == UINT32_MAX ? UINT32_MAX : c->refills + 1;
      c->hidden = sat_add(c->hidden, c->traded - c->shown);
      c->shown = new_size;
      c->traded = 0;
      c->opened_ns = inst.last_exch_ns;
    }
  }
  if (new_size >= 1 && c->refills != 0) iceberg_note(inst.icebergs, side, price);
}

// Refill counting of order books: a fully executed order followed by a new
// order at the same price within the window.
void trade_cell_on_order(InstrumentState& inst, const core::MarketEvent& ev, const book::BookChange& ch) {
  const book::LevelChange& c = ch.change;
  // An execution that removed its order entirely leaves it out of the id map.
  const bool fully_executed = ev.kind() == MarketEventKind::OrderFill &&
                              !book::order_map_find(inst.book.mbo()->orders_by_id, ev.id).has_value();
  if (fully_executed) {
    TradeCell& cell = trade_cell_get(inst, c.side, c.price);
    if (cell.epoch != inst.cell_epoch) {
      cell.epoch = inst.cell_epoch;
      cell.open = 0;
    }
    cell.pending = 1;
    cell.pending_ns = inst.last_exch_ns;
  } else if (ev.kind() == MarketEventKind::OrderAdd && !c.snapshot) {
    TradeCell* cell = trade_cell_find(inst, c.side, c.price);
    if (!cell) return;
    if (cell->epoch == inst.cell_epoch && cell->pending) {
      if (inst.last_exch_ns - cell->pending_ns <= inst.iceberg_window_ns) {
        cell->refills = cell->refills == UINT32_MAX ? UINT32_MAX : cell->refills + 1;
        cell->hidden = sat_add(cell->hidden, ev.qty);
      }
      cell->pending = 0;
      cell->pending_ns = 0;
    }
    if (cell->refills != 0) iceberg_note(inst.icebergs, c.side, c.price);
  }
}

// Pulled/stacked trackers and the heat sampler follow every changed level.
void level_heat_work(InstrumentState& inst, const book::LevelChange& c) {
  if (inst.heat && inst.heat->set_up) {
    book::heat_add_size_change(inst.heat->sampler, c.side, c.price, c.old_size, c.new_size);
    if (c.best_changed)
      if (const auto best = inst.book.best_price(c.side)) book::heat_note_best(inst.heat->sampler, c.side, *best);
  }
}

[[gnu::noinline]] void level_side_work_present(InstrumentState& inst, const book::LevelChange& c) {
  level_heat_work(inst, c);
  if (inst.pullstacks.empty()) return;
  const auto best = inst.book.best_price(c.side);
  for (PullStackTrack& t : inst.pullstacks)
    pullstack_track_change(t, c, best.has_value(), best.value_or(0), inst.last_exch_ns);
}

// Most instruments have neither: the common case is inlined.
[[gnu::always_inline]] inline void level_side_work(InstrumentState& inst, const book::LevelChange& c) {
  if (inst.heat || !inst.pullstacks.empty()) level_side_work_present(inst, c);
}

void stamp_level(InstrumentState& inst, const book::LevelChange& c) {
  if (c.best_changed) {
    stamp(inst, ChangeCategory::Best);
    stamp(inst, ChangeCategory::Book);
  } else if (inst.watched_lo <= c.price && c.price <= inst.watched_hi) {
    stamp(inst, ChangeCategory::Book);
  }
}

// Levels the book removed because they crossed the other side.
void handle_uncrossed(ShardState& s, uint32_t i) {
  InstrumentState& inst = s.instruments[i];
  book::LevelBook& lb = inst.book.level_book();
  if (lb.changes.empty()) return;
  for (const book::LevelChange& c : lb.changes) {
    // The book dropped these levels itself: nobody pulled them, so the pulled and
    // stacked trackers do not count them; the heat map loses their size all the same.
    level_heat_work(inst, c);
    if (TradeCell* cell = trade_cell_find(inst, c.side, c.price); cell && cell->epoch == inst.cell_epoch)
      cell->open = 0;
    if (const uint32_t slot = oms_level_watch(s, inst); slot != oms::kNoInstrumentSlot)
      oms_level_update(s, inst, slot, c.side, c.price, 0);
  }
  stamp(inst, ChangeCategory::Best);
  stamp(inst, ChangeCategory::Book);
  if (inst.stream_mask != 0) {
    for (const book::LevelChange& c : lb.changes) {
      book_top_apply_level(inst, c.side, c.price, 0, 0);
      if (inst.stream_kinds & kStreamLevels) stream_emit_book_level(s, i, c, UINT32_MAX, 0, true);
    }
  }
  lb.changes.clear();
}

// The next value of a 32-bit counter kept in a signed field: it counts on as
// its bits read unsigned, through the upper half up to all ones.
int32_t count_on(int32_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) + 1u);
}

void apply_trade(ShardState& s, uint32_t i, core::MarketEvent& ev) {
  InstrumentState& inst = s.instruments[i];
  if (ev.qty < 1) {
    ++s.stats->rejected_events;
    return;
  }
  LastTradeKey& key = inst.last_trade_key;
  if (ev.id != 0 && key.seen && key.trade_id == ev.id && key.exch_ns == ev.ts_exch && key.price == ev.price &&
      key.qty == ev.qty)
    return;
  key = LastTradeKey{1, ev.id, ev.ts_exch, ev.price, ev.qty};

  uint8_t side = ev.side();
  uint8_t row_flags;
  bool inferred = false;
  if (side == core::kAggressorBuy || side == core::kAggressorSell) {
    row_flags = ev.flags() & 0xFA;
  } else {
    side = infer_trade_side(inst, ev.price);
    ev.set_side(side);
    ev.add_flags(0x40);
    row_flags = static_cast<uint8_t>((ev.flags() & 0xBA) | 0x40);
    inferred = true;
  }
  const bool in_session = inst.session_known && inst.last_exch_ns >= inst.session_start_ns;

  flow::FlowTrade t;
  t.ts_exch = ev.ts_exch;
  t.ts_recv = ev.ts_recv;
  t.time = inst.last_exch_ns;
  t.price = ev.price;
  t.qty = ev.qty;
  t.trade_id = ev.id;
  t.aux = static_cast<uint64_t>(ev.aux);
  t.venue = ev.venue();
  t.flags = row_flags;
  t.side = side;
  t.batch_end = ev.flags() & core::kFlagEndOfBatch;
  t.counted = in_session;

  const uint8_t passive = side == core::kAggressorBuy ? core::kSideAsk : core::kSideBid;
  const int64_t passive_size = inst.book.size_at(passive, ev.price);

  // Aggressor grouping and tape row; a closed order over two or more prices is a sweep.
  flow::GroupTracker& g = inst.flow.groups;
  const auto [row, closed] = flow::group_on_trade(g, inst.flow.tape, t);
  if (in_session) {
    flow::group_peak_update(g, ev.price);
    trade_stats_add(inst.flow.level, t);
    const int64_t signed_qty = side == core::kAggressorBuy ? ev.qty : -ev.qty;
    inst.flow.cum_delta = sat_add(inst.flow.cum_delta, signed_qty);  // runs on across session rolls
    inst.session_delta = sat_add(inst.session_delta, signed_qty);
  }
  TradeCell& cell = trade_cell_get(inst, passive, ev.price);
  if (cell.epoch != inst.cell_epoch) {
    cell.epoch = inst.cell_epoch;
    cell.pending = 0;
  }
  if (cell.open && inst.last_exch_ns - cell.opened_ns <= inst.iceberg_window_ns) {
    cell.traded = sat_add(cell.traded, ev.qty);
  } else {
    cell.open = 1;
    cell.shown = passive_size;
    cell.opened_ns = inst.last_exch_ns;
    cell.traded = ev.qty;
  }
  flow::speed_add(inst.flow.speed, t.time, ev.qty);  // every trade, in session or not
  if (closed && closed->prices >= 2) {
    sweep_ring_push(inst.sweeps, *closed);
  }

  if (inst.stream_kinds & kStreamTrades) {
    TradeRecordInput r{ev.price, ev.qty,   passive_size, g.qty, ev.ts_exch, ev.id,
                       row,      g.number, g.prices,     side,  in_session, inferred};
    stream_emit_trade(s, i, r);
  }
  if (!inst.book.is_mbo()) {
    // The book has not changed since passive_size was read.
    if (passive_size > 0) book::level_book_add_traded(inst.book.level_book(), passive, ev.price, ev.qty);
    if (inst.checkpoint_pending) checkpoint_wait_add(inst, passive, ev.price);
  }
  if (in_session) {
    for (size_t k = 0; k < inst.bar_series.size(); ++k) {
      SeriesSlot& slot = inst.bar_series[k];
      if (slot.state == kSeriesSlotFree || slot.busy || (k < inst.series_use.size() && inst.series_use[k].catch_up))
        continue;
      series_apply_trade(slot, inst.last_exch_ns, ev.price, ev.qty, side);
      // A series never holds more than 250,000 bars nor 128 MiB of cells: the
      // oldest go, the bar numbers views use stay put.
      if (slot.series.bars.size() > kSeriesBarsMax || slot.series.cells.size() > kSeriesCellsMax)
        series_slot_trim_front(slot, series_excess_bars(slot.series));
    }
    for (auto& a : inst.aggregates) a->on_session_trade(inst.last_exch_ns, ev.price, ev.qty, side);
    stamp(inst, ChangeCategory::SessionTrades);
  }
  speed_record_trade(inst.speed, inst.last_exch_ns, ev.qty);
  inst.last_trade_price = ev.price;
  inst.last_trade_side = side;
  stamp(inst, ChangeCategory::Trades);

  if (inst.has_orders) {
    const uint32_t slot = oms::oms_instrument_index(s.oms, inst.instrument_id);
    with_book_view(inst, [&](const oms::BookView& v) {
      if (slot != oms::kNoInstrumentSlot && s.oms.instruments[slot].working_count != 0)
        oms::oms_on_market_event(s.oms, inst.instrument_id, ev.price, ev.qty, side, inst.last_exch_ns, v);
    });
    oms::oms_mark_to_market(s.oms, inst.instrument_id, ev.price, inst.last_exch_ns);
    stream_emit_order_events(s, i);
  }
}

// Book events are most of the stream: inlined into the event step.
[[gnu::always_inline]] inline void apply_book(ShardState& s, uint32_t i, const core::MarketEvent& ev) {
  InstrumentState& inst = s.instruments[i];
  const book::BookChange ch = inst.book.apply(ev, inst.last_exch_ns);
  const bool streaming = inst.stream_mask != 0;
  switch (ch.kind) {
    case book::ChangeKind::None:
      break;  // e.g. an order naming no side: nothing happened, and it is no refusal either
    case book::ChangeKind::Rejected: {
      // The order book's answer to an unknown order or a size below 1.
      if (!inst.book.is_mbo() || ev.kind_byte() < 6) break;
      ++inst.noop_events;
      ++s.stats->mbo_noop_events;
      const int64_t e = inst.last_exch_ns / 1'000'000'000;
      if (e == inst.noop_second) {
        if (inst.noop_in_second != UINT32_MAX) ++inst.noop_in_second;
        if (inst.noop_in_second > 100 && !inst.stale) {
          inst.stale = 1;
          stamp(inst, ChangeCategory::Status);
        }
      } else {
        inst.noop_second = e;
        inst.noop_in_second = 1;
      }
      break;
    }
    case book::ChangeKind::Level: {
      const book::LevelChange& c = ch.change;
      level_side_work(inst, c);
      uint32_t prev_refills = 0;
      if (!c.snapshot) {
        TradeCell* cell = trade_cell_find(inst, c.side, c.price);
        const int64_t* r = inst.icebergs.range[c.side];
        if (streaming && (inst.stream_kinds & kStreamLevels) && r[0] <= c.price && c.price <= r[1])
          prev_refills = cell ? cell->refills : 0;
        trade_cell_on_level(inst, cell, c.side, c.price, c.new_size);
        if (const uint32_t slot = oms_level_watch(s, inst); slot != oms::kNoInstrumentSlot)
          oms_level_update(s, inst, slot, c.side, c.price, c.new_size);
      }
      stamp_level(inst, c);
      if (streaming) {
        inst.book_dirty = 1;
        const uint32_t orders = c.new_size > 0 ? static_cast<uint32_t>(std::clamp<int64_t>(ev.aux, 0, UINT32_MAX)) : 0;
        if (inst.stream_kinds & kStreamBookTop) book_top_apply_level(inst, c.side, c.price, c.new_size, orders);
        if (inst.stream_kinds & kStreamLevels) stream_emit_book_level(s, i, c, prev_refills, orders, false);
      }
      // Only a new best can cross the book, so only then are there removed levels to follow.
      if (c.best_changed && !inst.book.is_mbo() && inst.book.view().config.uncross) handle_uncrossed(s, i);
      break;
    }
    case book::ChangeKind::Order: {
      const book::LevelChange& c = ch.change;
      uint32_t prev_refills = 0;
      if (ev.kind() == MarketEventKind::OrderAdd && !c.snapshot && streaming && (inst.stream_kinds & kStreamLevels)) {
        const int64_t* r = inst.icebergs.range[c.side];
        if (r[0] <= c.price && c.price <= r[1]) prev_refills = iceberg_refills_at(inst, c.side, c.price);
      }
      if (const uint32_t slot = oms_level_watch(s, inst); slot != oms::kNoInstrumentSlot) {
        oms_level_update(s, inst, slot, c.side, c.price, c.new_size);
        if (ch.has_first) oms_level_update(s, inst, slot, ch.first.side, ch.first.price, ch.first.new_size);
      }
      level_side_work(inst, c);
      if (ch.has_first) level_side_work(inst, ch.first);
      trade_cell_on_order(inst, ev, ch);
      if (ch.has_first) stamp_level(inst, ch.first);
      stamp_level(inst, c);
      if (streaming) {
        inst.book_dirty = 1;
        if (inst.stream_kinds & kStreamBookTop) {
          if (ch.has_first)
            book_top_apply_level(inst, ch.first.side, ch.first.price, ch.first.new_size,
                                 inst.book.orders_at(ch.first.side, ch.first.price));
          book_top_apply_level(inst, c.side, c.price, c.new_size, inst.book.orders_at(c.side, c.price));
        }
        if (inst.stream_kinds & kStreamLevels) {
          if (ch.has_first)
            stream_emit_book_level(s, i, ch.first, UINT32_MAX, inst.book.orders_at(ch.first.side, ch.first.price),
                                   false);
          stream_emit_book_level(s, i, c, prev_refills, inst.book.orders_at(c.side, c.price), false);
        }
      }
      break;
    }
    case book::ChangeKind::Cleared: {
      if (inst.heat && inst.heat->set_up) book::heat_clear_side(inst.heat->sampler, ch.code);
      inst.cell_epoch = inst.cell_epoch == -1 ? 1 : count_on(inst.cell_epoch);
      oms::oms_on_book_clear(s.oms, inst.instrument_id);
      inst.book_valid = 0;
      stamp(inst, ChangeCategory::Book);
      stamp(inst, ChangeCategory::Best);
      if (streaming) {
        if (ch.code != 1) book_top_clear_side(*inst.book_top, 0);
        if (ch.code != 0) book_top_clear_side(*inst.book_top, 1);
      }
      break;
    }
    case book::ChangeKind::SnapshotEnd: {
      inst.stale = 0;
      inst.book_valid = 1;
      // A snapshot seen: the heat map's next column is complete at every resolution.
      if (inst.heat && inst.heat->set_up) book::heat_force_full(inst.heat->sampler);
      with_book_view(inst, [&](const oms::BookView& v) {
        oms::oms_on_snapshot_end(s.oms, inst.instrument_id, inst.last_exch_ns, v);
      });
      if (!inst.window_centred) {
        const auto bb = inst.book.best_bid(), ba = inst.book.best_ask();
        if (bb || ba) {
          const int64_t ref = bb && ba ? bb->first + (ba->first - bb->first) / 2 : bb ? bb->first : ba->first;
          inst.window_centred = 1;
          flow::flow_reserve(inst.flow, sat_add(ref, -16'384), sat_add(ref, 16'384));
          for (auto& a : inst.aggregates)
            if (auto* t = dynamic_cast<TpoAggregate*>(a.get())) tpo_prefault_near_book(*t, inst);
        }
      }
      stamp(inst, ChangeCategory::Book);
      stamp(inst, ChangeCategory::Best);
      stamp(inst, ChangeCategory::Status);
      if (inst.checkpoint_due_ns == kUnset)
        inst.checkpoint_due_ns = sat_add(inst.last_exch_ns, s.limits.checkpoint_every_ns);
      break;
    }
    case book::ChangeKind::SnapshotBegin:
      break;
  }
  const auto k = ev.kind();
  if (streaming &&
      (k == MarketEventKind::ClearBook || k == MarketEventKind::SnapshotBegin || k == MarketEventKind::SnapshotEnd)) {
    inst.book_dirty = 1;
    if (inst.stream_kinds & kStreamLevels) {
      const uint8_t code = k == MarketEventKind::ClearBook ? 1 : k == MarketEventKind::SnapshotBegin ? 2 : 3;
      stream_emit_book_event(s, i, code, k == MarketEventKind::ClearBook ? ev.side() : 2, ev.id,
                             k != MarketEventKind::ClearBook);
    }
  }
}

void apply_gap(ShardState& s, uint32_t i, const core::MarketEvent& ev) {
  InstrumentState& inst = s.instruments[i];
  if (ev.id == 0) {
    inst.stale = 1;
    if (inst.gap_count != -1) inst.gap_count = count_on(inst.gap_count);
  } else if (ev.side() == 1) {
    if (inst.gap_count != -1) inst.gap_count = count_on(inst.gap_count);
  }
  stamp(inst, ChangeCategory::Status);
  ++s.stats->gap_events;
  if (inst.stream_mask != 0) stream_emit_gap(s, i, ev.side(), ev.id, ev.aux);
}

void apply_feed_status(ShardState& s, uint32_t i, const core::MarketEvent& ev) {
  InstrumentState& inst = s.instruments[i];
  switch (ev.id) {
    case 1:
    case 3:
      inst.stale = 1, inst.feed_state = 2;
      break;
    case 2:
      inst.stale = 1, inst.feed_state = 5;
      break;
    case 4:
    case 7:
      inst.feed_state = 3;
      break;
    case 5:
      inst.feed_state = 4;
      break;
    case 8:
      inst.feed_state = 6;
      break;
    case 9:
      inst.stale = 1, inst.feed_state = 1;
      break;
    case 10:
      inst.stale = 1, inst.feed_state = 7;
      break;
    case 11:
      instrument_reset(inst);
      break;
    default:
      break;
  }
  stamp(inst, ChangeCategory::Status);
  if (inst.stream_mask != 0) {
    if (ev.id == 11) {
      book_top_clear_side(*inst.book_top, 0);
      book_top_clear_side(*inst.book_top, 1);
      inst.book_top->fresh = 0;
      inst.book_top->published = 0;
      inst.last_unrealised = 0;
    }
    stream_emit_feed_status(s, i, ev.id, ev.aux);
  }
}

// What follows every applied event: the heat sampler's step and the recorder.
[[gnu::always_inline]] inline void event_tail(ShardState& s, uint32_t i, const core::MarketEvent& ev) {
  if (s.instruments[i].heat) heat_step(s.instruments[i]);
  if (s.recorder.state != 2) recorder_handoff(s, i, ev);
}

// Only a trade is changed on its way (an inferred side): the recorder keeps
// the trade as applied, every other kind as it came. Out of line, so that
// the book events, most of the stream, need no aligned copy of the event.
[[gnu::noinline]] void apply_trade_event(ShardState& s, uint32_t i, const core::MarketEvent& in) {
  core::MarketEvent ev = in;
  apply_trade(s, i, ev);
  event_tail(s, i, ev);
}

// Cancels the instrument's day orders in ascending id order, then publishes
// the day's result.
void oms_day_hook(ShardState& s, uint32_t i) {
  InstrumentState& inst = s.instruments[i];
  if (const auto slot = oms::oms_instrument_slot(s.oms, inst.instrument_id)) {
    oms::oms_roll_if_due(s.oms, inst.last_exch_ns);
    auto& day = s.day_orders;
    day.clear();
    for (uint32_t k : s.oms.instruments[*slot].order_list) {
      const oms::Order& o = s.oms.orders[k];
      if (o.time_in_force == oms::TimeInForce::Day) day.emplace_back(o.id, k);
    }
    std::sort(day.begin(), day.end());
    for (const auto& [id, k] : day) {
      const oms::Order& o = s.oms.orders[k];
      if (o.alive && o.id == id) oms::oms_cancel_order(s.oms, k, inst.last_exch_ns, true);
    }
    oms::oms_publish_day_pnl(s.oms, inst.last_exch_ns);
  }
  stream_emit_order_events(s, i);
}

}  // namespace

uint8_t infer_trade_side(const InstrumentState& inst, int64_t price) {
  const auto ba = inst.book.best_price(1);
  if (ba && price >= *ba) return core::kAggressorBuy;
  const auto bb = inst.book.best_price(0);
  if (bb && price <= *bb) return core::kAggressorSell;
  if (inst.last_trade_side == 255) return core::kAggressorBuy;
  if (price > inst.last_trade_price) return core::kAggressorBuy;
  if (price < inst.last_trade_price) return core::kAggressorSell;
  return inst.last_trade_side == core::kAggressorSell ? core::kAggressorSell : core::kAggressorBuy;
}

void session_compute_and_roll(ShardState& s, uint32_t i) {
  InstrumentState& inst = s.instruments[i];
  const bool was_known = inst.session_known;
  const int64_t prev_day = was_known ? inst.session_day : kUnset;
  const int64_t t = std::clamp<int64_t>(inst.last_exch_ns, -(int64_t{1} << 62), int64_t{1} << 62);
  inst.session_day = core::session_day_index(inst.instrument.session, t);
  const core::SessionBounds b = core::session_bounds_for_day(inst.instrument.session, inst.session_day);
  inst.session_start_ns = b.start;
  inst.session_end_ns = b.end;
  inst.session_known = 1;
  inst.session_first_ns = 0;
  if (!was_known) {
    flow::flow_reset(inst.flow, static_cast<uint64_t>(inst.session_day));
    for (auto& a : inst.aggregates) a->on_session_roll(inst.session_day, b.start, b.end);
  } else {
    if (static_cast<uint64_t>(inst.session_day) != inst.flow.level.session) {
      // The session a feed status computes before any exchange time is known
      // (the 1970 one) saw no trade and is no session of the market: the new day
      // takes its place. Archived, it would be the oldest day held, and every
      // older session loaded later would be refused as not older than it.
      const bool unset_session =
          inst.flow.level.trades == 0 &&
          inst.flow.level.session == static_cast<uint64_t>(core::session_day_index(inst.instrument.session, 0));
      if (unset_session)
        flow::flow_reset(inst.flow, static_cast<uint64_t>(inst.session_day));
      else
        flow::flow_roll(inst.flow, static_cast<uint64_t>(inst.session_day));
      inst.session_delta = 0;
    }
    inst.sweeps.count = 0;
    iceberg_journal_clear(inst.icebergs);
    ++inst.session_rolls;
    inst.prev_gap_count = inst.gap_count;
    inst.gap_count = 0;
    for (auto& a : inst.aggregates) {
      a->on_session_roll(inst.session_day, b.start, b.end);
      // A new session's profile gets its room before the session's first trade.
      if (auto* t = dynamic_cast<TpoAggregate*>(a.get()); t != nullptr && t->took_new_profile())
        tpo_prefault_near_book(*t, inst);
    }
  }
  stamp(inst, ChangeCategory::Status);
  stamp(inst, ChangeCategory::SessionTrades);
  inst.session_first_ns = inst.last_exch_ns;
  if (inst.stream_mask != 0) stream_emit_session(s, i, prev_day);
  if (was_known) oms_day_hook(s, i);
}

void checkpoint_wait_add(InstrumentState& inst, uint8_t side, int64_t price) {
  if (inst.checkpoint_collect) return;
  for (const auto& [sd, p] : inst.checkpoint_wait)
    if (sd == side && p == price) return;
  if (inst.checkpoint_wait.size() <= 63)
    inst.checkpoint_wait.emplace_back(side, price);
  else
    inst.checkpoint_collect = 1;
}

namespace {

// One event of instrument i, as core_apply_event documents it. Inlined into
// the shard's event step, which runs it for every event of the stream.
[[gnu::always_inline]] inline void apply_event(ShardState& s, uint32_t i, const core::MarketEvent& in) {
  InstrumentState& inst = s.instruments[i];
  const uint8_t kind = in.kind_byte();
  if (kind < 1 || kind > 12) {
    ++s.stats->rejected_events;
    return;
  }
  // A venue re-sends its whole book now and then; a valid book keeps itself.
  if (!inst.resnapshot_skip) {
    if (kind == 3 && in.id == UINT64_MAX && inst.book_valid && !inst.stale) {
      inst.resnapshot_skip = 1;
      return;
    }
  } else {
    const bool snapshot_part = (kind == 2 || kind == 6) && (in.flags() & core::kFlagSnapshot);
    if (snapshot_part || kind == 4) return;
    if (kind == 5 && in.id == UINT64_MAX) {
      inst.resnapshot_skip = 0;
      return;
    }
    inst.resnapshot_skip = 0;
  }
  if (s.recorder.state != 2) recorder_timing(s, i, in);

  if (inst.stream_mask != 0) {
    s.batch_recv_ns = in.ts_recv;
    s.record_flags = static_cast<uint8_t>((in.flags() << 1) & 8);
  }
  inst.last_recv_ns = in.ts_recv;
  inst.last_event_exch_ns = in.ts_exch;
  inst.last_flag_bit2 = (in.flags() >> 2) & 1;

  const int64_t prev_exch = inst.last_exch_ns;
  bool clock_moved = false;
  if (kind <= 9) {
    const int64_t et = in.ts_exch != 0 ? in.ts_exch : in.ts_recv;
    if (et > kLatestEventTime) {
      ++s.stats->rejected_events;
    } else if (et > inst.last_exch_ns) {
      inst.last_exch_ns = et;
      inst.clock_at_update = s.loop_time;
      clock_moved = true;
    }
  }
  if (clock_moved && inst.stream_mask != 0 && inst.interval_ns >= 1) {
    const auto floor_div = [&](int64_t v) {
      int64_t q = v / inst.interval_ns;
      if (v % inst.interval_ns < 0) --q;
      return q;
    };
    if (floor_div(prev_exch) != floor_div(inst.last_exch_ns)) stream_emit_interval(s, i, prev_exch);
  }
  if (inst.last_exch_ns >= inst.session_end_ns) session_compute_and_roll(s, i);

  switch (static_cast<MarketEventKind>(kind)) {
    case MarketEventKind::Trade:
      apply_trade_event(s, i, in);
      return;
    case MarketEventKind::Gap:
      apply_gap(s, i, in);
      break;
    case MarketEventKind::FeedStatus:
      apply_feed_status(s, i, in);
      break;
    default:
      if (kind <= 9) apply_book(s, i, in);
      break;
  }
  event_tail(s, i, in);
}

}  // namespace

void core_apply_event(ShardState& s, uint32_t i, const core::MarketEvent& in) {
  apply_event(s, i, in);
}

// The shard's step for every event of its rings: counters, the batch's
// instrument lists, the event itself, the batch end and the cost sample.
void shard_apply_event(ShardState& s, const core::MarketEvent& ev, uint32_t r) {
  // The shard's rings are fixed once it runs: the ring's record is looked up once.
  ShardFeed& feed = s.feeds[r];
  ++s.events_total;
  ++feed.event_count;
  ++s.event_counter;
  int64_t t0 = 0;
  const bool timed = (s.event_counter & 63) == 0;
  if (timed) t0 = core::monotonic_ns();
  if (s.probe_enabled) ring_note_arrival(s.probe_pass, feed.arrival, ev.ts_recv);
  const uint32_t slot = ev.slot();
  if (slot < s.slot_table.size() && s.slot_table[slot] != 0) {
    const uint32_t i = s.slot_table[slot] - 1;
    InstrumentState& inst = s.instruments[i];
    inst.first_in_batch = !inst.touched_in_batch;
    if (!inst.touched_in_batch) {
      inst.touched_in_batch = 1;
      feed.touched.push_back(i);
    }
    if (!inst.in_dirty_list) {
      inst.in_dirty_list = 1;
      s.dirty_list.push_back(i);
    }
    apply_event(s, i, ev);
  } else {
    ++s.stats->unknown_slot_events;
  }
  const uint64_t bit = ring_bit(r);
  if (ev.flags() & core::kFlagEndOfBatch) {
    std::vector<uint32_t>& touched = feed.touched;
    bool any_stream = false;
    for (uint32_t i : touched) {
      InstrumentState& inst = s.instruments[i];
      inst.touched_in_batch = 0;
      if (inst.flow.groups.open) flow::group_mark_batch_end(inst.flow.groups);
      any_stream |= inst.stream_mask != 0;
    }
    if (any_stream) {
      for (uint32_t i : touched)
        if (s.instruments[i].stream_mask != 0) stream_instrument_batch_end(s, i);
      flush_pending_records(s);
    }
    touched.clear();
    if (feed.in_batch) {
      feed.in_batch = false;
      if (r < 63 || --s.shared_bit_open == 0) s.open_batch_mask &= ~bit;
    }
  } else if (!feed.in_batch) {
    feed.in_batch = true;
    if (r >= 63) ++s.shared_bit_open;
    s.open_batch_mask |= bit;
  }
  if (timed) {
    const int64_t d = core::monotonic_ns() - t0;
    const uint64_t ns = d < 0 ? 0 : static_cast<uint64_t>(d);
    ShardStats& st = *s.stats;
    cost_record(st.cost_hist[st.cost_window.load() & 1], ns);
    cost_record(st.cost_all, ns);
  }
}

}  // namespace qx::engine
