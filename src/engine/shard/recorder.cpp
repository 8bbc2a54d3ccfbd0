/*
 * Feeds a ring with applied market events and with gap marks and whole-book checkpoints made here.
 * recorder_timing must run before an event is applied and recorder_handoff after it: the first
 * sets the gate flag that the second reads, and a checkpoint shows the book as it was before the
 * event. A checkpoint request only sets flags on the instrument; the write follows in that or a
 * later timing call, at a batch start and once traded levels have settled. When the ring lacks
 * room, the instrument's loss counter starts and holds its events back until a timing call clears
 * it.
 */
#include "engine/shard/recorder.hpp"

#include "book/mbo.hpp"
#include "core/paged.hpp"

namespace qx::engine {
namespace {

using core::MarketEventKind;

constexpr int64_t kDayNs = 86'400'000'000'000;
constexpr int64_t kCheckpointWaitMaxNs = 59'999'999'999;

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

uint64_t ring_free(RecorderHandoff& r) {
  const uint64_t cap = r.ring->capacity;
  // The shared read index is loaded only when the cached one makes the ring look full. A stale
  // copy can only understate the room, so the answer errs towards full.
  if (r.write - r.cached_read == cap) r.cached_read = r.ring->read_index.load(std::memory_order_acquire);
  return cap - (r.write - r.cached_read);
}

bool ring_free_for(RecorderHandoff& r, uint64_t n) {
  if (r.ring->capacity - (r.write - r.cached_read) >= n) return true;
  r.cached_read = r.ring->read_index.load(std::memory_order_acquire);
  return r.ring->capacity - (r.write - r.cached_read) >= n;
}

// Does not test for room, so callers check first. The mask needs a capacity that is a power of
// two, and the release store comes after the slot is filled so that a reader acquiring the index
// finds the event complete.
void ring_put(RecorderHandoff& r, const core::MarketEvent& ev) {
  r.ring->slots[r.write & (r.ring->capacity - 1)] = ev;
  ++r.write;
  r.ring->write_index.store(r.write, std::memory_order_release);
}

core::MarketEvent engine_event(const InstrumentState& inst, const core::MarketEvent& src, MarketEventKind kind,
                               uint8_t side, uint8_t flags) {
  core::MarketEvent e;
  e.ts_exch = src.ts_exch;
  e.ts_recv = src.ts_recv;
  e.meta = core::market_event_meta(inst.instrument_id, kind, side, flags, src.venue());
  return e;
}

// T: the newest believable time of the instrument and the event.
int64_t checkpoint_time(const InstrumentState& inst, const core::MarketEvent& ev) {
  int64_t t = inst.last_exch_ns;
  if (ev.kind_byte() >= 1 && ev.kind_byte() <= 9) {
    const int64_t et = ev.ts_exch != 0 ? ev.ts_exch : ev.ts_recv;
    // A time past kLatestEventTime is ignored, so one absurd stamp cannot make a checkpoint due or
    // end a wait early.
    if (et <= kLatestEventTime) t = std::max(t, et);
  }
  return t;
}

void request_checkpoint(InstrumentState& inst, int64_t t) {
  // A request made while one is pending is dropped, so the first request time stands and the
  // bounded wait is not prolonged.
  if (!inst.book_valid || inst.stale || inst.checkpoint_pending) return;
  inst.checkpoint_pending = 1;
  inst.checkpoint_collect = 1;
  inst.checkpoint_requested_ns = t;
  inst.checkpoint_wait.clear();
}

// Number of entries a checkpoint writes between its begin and end.
uint64_t checkpoint_entries(const InstrumentState& inst) {
  if (inst.book.is_mbo()) return book::mbo_resting(*const_cast<InstrumentState&>(inst).book.mbo());
  uint64_t n = 0;
  for (uint8_t side = 0; side < 2; ++side)
    inst.book.walk(side, UINT64_MAX, [&](int64_t, int64_t) {
      ++n;
      return true;
    });
  return n;
}

}  // namespace

void recorder_timing(ShardState& s, uint32_t i, const core::MarketEvent& ev) {
  if (s.recorder.gate) {
    if (!s.recorder.gate->load(std::memory_order_acquire)) {
      s.recorder.gated = true;
      return;
    }
    if (s.recorder.gated) {
      // Recording starts now: a recording must be readable from its first
      // event, so each book goes in whole before anything else of it.
      s.recorder.gated = false;
      s.recorder.gate.reset();
      for (InstrumentState& other : s.instruments) request_checkpoint(other, checkpoint_time(other, ev));
    }
  }
  InstrumentState& inst = s.instruments[i];
  if (s.recorder.trades_only) {
    // No book images; after lost events the trades go on (the tapes find the gap).
    if (inst.recorder_dropped != 0 && ring_free(s.recorder) > 0) inst.recorder_dropped = 0;
    return;
  }
  const int64_t t = checkpoint_time(inst, ev);
  int64_t d = ev.ts_recv / kDayNs;
  // Division truncates towards zero, so a negative time is moved down a day: -1 ns gives day -1,
  // not 0.
  if (ev.ts_recv % kDayNs < 0) --d;
  if (inst.recv_day == kUnset) {
    inst.recv_day = d;
  } else if (d > inst.recv_day) {
    inst.recv_day = d;
    request_checkpoint(inst, t);
  }
  if (inst.checkpoint_due_ns != kUnset && t >= inst.checkpoint_due_ns) {
    request_checkpoint(inst, t);
    // The due time moves on even when the request was refused, so a stale book is asked again only
    // after another period.
    inst.checkpoint_due_ns = sat_add(t, s.limits.checkpoint_every_ns);
  }
  // The room covers the gap mark, the n + 4 slots the checkpoint write asks for and two more: with
  // 20 entries 27 slots are wanted, and 26 are left after the mark where 24 are needed.
  if (inst.recorder_dropped != 0 && ring_free_for(s.recorder, checkpoint_entries(inst) + 7)) {
    core::MarketEvent gap = engine_event(inst, ev, MarketEventKind::Gap, 0, core::kFlagEndOfBatch);
    gap.aux = static_cast<int64_t>(inst.recorder_dropped);
    gap.seq = inst.recorder_dropped;
    if (ring_free(s.recorder) > 0) ring_put(s.recorder, gap);
    s.recorder.state = 1;
    inst.recorder_dropped = 0;
    request_checkpoint(inst, t);
  }
  if (inst.checkpoint_pending) book_checkpoint_to_recording(s, i, ev);
}

void book_checkpoint_to_recording(ShardState& s, uint32_t i, const core::MarketEvent& ev) {
  InstrumentState& inst = s.instruments[i];
  if (!inst.book_valid || inst.stale) {
    inst.checkpoint_pending = 0;
    return;
  }
  if (!inst.first_in_batch) return;  // never in the middle of the instrument's batch
  const int64_t t = checkpoint_time(inst, ev);
  // After the wait limit the book is written even with traded quantity outstanding, so such levels
  // cannot put a checkpoint off for good.
  if (!inst.book.is_mbo() && t - inst.checkpoint_requested_ns <= kCheckpointWaitMaxNs) {
    // Levels showing traded quantity the venue has not yet confirmed would
    // record a size the venue is about to change: wait for them.
    if (inst.checkpoint_collect) {
      inst.checkpoint_wait.clear();
      bool overflow = false;
      for (uint8_t side = 0; side < 2 && !overflow; ++side)
        inst.book.walk(side, UINT64_MAX, [&](int64_t price, int64_t) {
          if (book::level_book_get(inst.book.view(), side, price).traded == 0) return true;
          if (inst.checkpoint_wait.size() == 64) {
            overflow = true;
            return false;
          }
          inst.checkpoint_wait.emplace_back(side, price);
          return true;
        });
      // With more than 64 such levels collect stays set and the next call scans again. Otherwise
      // later calls test only the listed levels, and levels traded since the scan do not prolong
      // the wait.
      inst.checkpoint_collect = overflow;
      if (overflow || !inst.checkpoint_wait.empty()) return;
    } else {
      std::erase_if(inst.checkpoint_wait, [&](const std::pair<uint8_t, int64_t>& w) {
        const book::BookLevel l = book::level_book_get(inst.book.view(), w.first, w.second);
        return l.size <= 0 || l.traded == 0;
      });
      if (!inst.checkpoint_wait.empty()) return;
    }
  }
  const uint64_t n = checkpoint_entries(inst);
  if (s.recorder.state == 2) {
    inst.checkpoint_pending = 0;
    return;
  }
  inst.checkpoint_pending = 0;
  RecorderHandoff& r = s.recorder;
  // A checkpoint takes n + 3 slots, for clear, begin, end and the entries; the extra one is for
  // the event about to be applied. Without room the whole image counts as lost, and the non-zero
  // counter makes recorder_timing ask for a new one later.
  if (!ring_free_for(r, n + 4)) {
    inst.recorder_dropped = n + 3;
    s.stats->not_recorded_events += n + 3;
    return;
  }
  core::MarketEvent clear = engine_event(inst, ev, MarketEventKind::ClearBook, core::kSideBoth, 0);
  clear.id = UINT64_MAX;
  ring_put(r, clear);
  core::MarketEvent begin = engine_event(inst, ev, MarketEventKind::SnapshotBegin, 0, core::kFlagSnapshot);
  begin.id = UINT64_MAX;
  begin.aux = static_cast<int64_t>(n);
  ring_put(r, begin);
  for (uint8_t side = 0; side < 2; ++side) {
    if (inst.book.is_mbo()) {
      const book::MboBook& b = *inst.book.mbo();
      inst.book.walk(side, UINT64_MAX, [&](int64_t price, int64_t) {
        const book::MboLevel* q = core::paged_get(b.queues[side], price);
        if (q == nullptr) return true;
        uint32_t k = q->head;
        for (uint32_t j = 0; j < q->count; ++j) {
          core::MarketEvent e = engine_event(inst, ev, MarketEventKind::OrderAdd, side, core::kFlagSnapshot);
          e.price = price;
          e.qty = b.orders[k].size;
          e.id = b.orders[k].id;
          ring_put(r, e);
          k = b.orders[k].next;
        }
        return true;
      });
    } else {
      inst.book.walk(side, UINT64_MAX, [&](int64_t price, int64_t) {
        const book::BookLevel l = book::level_book_get(inst.book.view(), side, price);
        core::MarketEvent e = engine_event(inst, ev, MarketEventKind::BookLevel, side, core::kFlagSnapshot);
        e.price = price;
        e.qty = l.size;
        e.aux = l.orders;
        ring_put(r, e);
        return true;
      });
    }
  }
  core::MarketEvent end =
      engine_event(inst, ev, MarketEventKind::SnapshotEnd, 0, core::kFlagSnapshot | core::kFlagEndOfBatch);
  end.id = UINT64_MAX;
  end.aux = static_cast<int64_t>(n);
  ring_put(r, end);
  r.state = 1;
  inst.checkpoint_due_ns = sat_add(t, s.limits.checkpoint_every_ns);
}

void recorder_handoff(ShardState& s, uint32_t i, const core::MarketEvent& applied) {
  if (s.recorder.gated) return;
  if (s.recorder.trades_only && applied.kind() != MarketEventKind::Trade) return;
  InstrumentState& inst = s.instruments[i];
  // After a loss, events are counted and not written even if room has returned, because they would
  // build on a book the recording no longer holds.
  if (inst.recorder_dropped != 0) {
    ++inst.recorder_dropped;
    ++s.stats->not_recorded_events;
    return;
  }
  if (ring_free(s.recorder) > 0) {
    ring_put(s.recorder, applied);
    s.recorder.state = 1;
  } else {
    inst.recorder_dropped = 1;
    ++s.stats->not_recorded_events;
  }
}

}  // namespace qx::engine
