#include "engine/shard/instrument.hpp"

#include <cstring>

#include "core/paged.hpp"
#include "engine/shard/tape_archive.hpp"

namespace qx::engine {

void book_top_clear_side(BookTop& t, uint8_t side) {
  BookTop::Side& s = t.side[side];
  for (int i = 0; i < 10; ++i) {
    s.prices[i] = kUnset;
    s.sizes[i] = 0;
    s.orders[i] = 0;
  }
  s.count = 0;
}

InstrumentState instrument_state_new(const core::Instrument& instrument, const InstrumentConfig& config) {
  InstrumentState s;
  s.flow = flow::instrument_flow_new(config.flow);
  s.book = book::InstrumentBook::create(config.book_mode, config.book);
  s.instrument = instrument;
  s.instrument_id = instrument.id;
  s.ring_index = config.ring_index;
  s.iceberg_window_ns = config.trade_cell_window_ms * 1'000'000;
  s.speed = speed_meter_new(config.speed_windows_ms[0], config.speed_windows_ms[1], config.speed_windows_ms[2]);
  s.book_top = std::make_unique<BookTop>();
  book_top_clear_side(*s.book_top, 0);
  book_top_clear_side(*s.book_top, 1);
  s.checkpoint_wait.reserve(64);
  if (config.recordings) {
    s.tape_archive = std::make_unique<StoreTapeArchive>(*config.recordings, uint8_t(instrument.venue),
                                                        std::string(instrument.symbol.view()));
    s.flow.tape.archive = s.flow.tape_prev.archive = s.tape_archive.get();
  }
  return s;
}

IcebergCell TradeCellReader::cell(uint8_t side, int64_t price) const {
  const TradeCell* c = trade_cell_find(*s_, side, price);
  return c ? IcebergCell{c->refills, c->hidden} : IcebergCell{};
}

void instrument_reset(InstrumentState& s) {
  s.book.reset();
  flow::flow_reset(s.flow, 0);
  s.sweeps.count = 0;
  iceberg_journal_clear(s.icebergs);
  ++s.session_rolls;
  speed_reset(s.speed);
  for (PullStackTrack& t : s.pullstacks) {
    book::pullstack_clear(t.tracker);
    ++t.generation;
  }
  if (s.heat && s.heat->set_up) {
    // The cleared column is complete; the gap mark tells readers data went missing.
    book::heat_clear_side(s.heat->sampler, 2);
    book::heat_mark_gap(s.heat->sampler);
  }
  for (SeriesSlot& slot : s.bar_series) {
    if (slot.state == kSeriesSlotFree) continue;
    // The stretches answered so far belong to bars that are gone.
    slot.pending_gaps.clear();
    bars::BarType spec = slot.spec;
    const bars::SessionCalendar* cal = slot.series.session;
    if (cal != nullptr) {
      if (auto fresh = series_slot_new(spec, *cal, 64, 1024)) {
        fresh->change_marks.assign(slot.change_marks.size(), 0);
        // A new generation, never 0 again: readers that kept bars of the old
        // one must not take the new bars for changes to them.
        fresh->series.generation = slot.series.generation + 1;
        // A series still being built from the tapes starts its build over and
        // its views keep showing it as loading until the build ends.
        fresh->busy = slot.busy;
        slot = std::move(*fresh);
      }
    }
  }
  for (SeriesUse& use : s.series_use) {
    // A build from the tapes starts over on the tapes as they are now.
    use.built_day = kUnset;
    use.row = 0;
    use.tape = 0;
    use.trimmed = 0;
  }
  for (auto& a : s.aggregates) a->on_reset();
  // A since-a-time profile starts over empty: the recorded trades it held
  // came before the data the feed threw away.
  for (auto& a : s.anchored_profiles) {
    bars::profile_clear(a->history);
    ++a->generation;
    a->has_history = 0;
    a->reached = 0;
  }
  s.last_exch_ns = 0;
  s.session_known = 0;
  s.session_day = 0;
  s.session_start_ns = 0;
  s.session_end_ns = kUnset;
  s.last_trade_side = 255;
  s.last_trade_key = LastTradeKey{};
  s.stale = 1;
  s.book_valid = 0;
  s.feed_state = 0;
  s.gap_count = s.prev_gap_count = 0;
  s.noop_second = kUnset;
  s.noop_in_second = 0;
  s.resnapshot_skip = 0;
  ++s.reset_epoch;
  s.session_first_ns = 0;
  s.session_delta = 0;
  for (int k = 0; k < kChangeCategoryCount; ++k) stamp(s, static_cast<ChangeCategory>(k));
}

void instrument_digest(const InstrumentState& s, book::StateDigest& d) {
  s.book.digest(d);
  flow::level_flow_digest(s.flow.level, d);
  d.lane(s.flow.tape.row_count);
  d.lane(static_cast<uint64_t>(s.last_trade_price));
  d.lane(s.last_trade_side);
  for (uint64_t c : s.change_counts) d.lane(c);
  d.lane(static_cast<uint64_t>(s.session_delta));
  d.lane(static_cast<uint64_t>(s.cell_epoch));
  d.lane(s.sweeps.count);
  d.lane(s.icebergs.journal.next);
  d.lane(s.session_rolls);
  d.lane(static_cast<uint64_t>(s.last_exch_ns));
  d.lane(static_cast<uint64_t>(s.session_day));
  d.lane(static_cast<uint64_t>(s.session_start_ns));
  d.lane(static_cast<uint64_t>(s.session_end_ns));
  d.lane(static_cast<uint64_t>(s.gap_count));
  d.lane(static_cast<uint64_t>(s.stale) | uint64_t{s.book_valid} << 8 | uint64_t{s.feed_state} << 16 |
         uint64_t{s.session_known} << 24 | uint64_t{s.has_orders} << 32);
  for (const SeriesSlot& slot : s.bar_series) {
    d.lane(slot.state);
    d.lane(slot.first_bar_no);
    d.lane(slot.series.bars.size());
    for (uint64_t k = 0; k < slot.series.bars.size(); ++k) {
      const bars::Bar& b = slot.series.bars[k];
      d.lane(static_cast<uint64_t>(b.open));
      d.lane(static_cast<uint64_t>(b.close));
      d.lane(static_cast<uint64_t>(b.volume));
    }
  }
  for (const auto& a : s.aggregates) a->digest(d);
}

}  // namespace qx::engine
