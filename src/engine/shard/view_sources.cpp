/*
 * Hands view code the state of a shard one instrument at a time: a caller passes a slot and gets
 * back a small struct or a pointer. The structs mix scalars copied at the time of the call with
 * pointers into the live ShardState, so the pointed-to parts go on changing after the call
 * returns. Book adapters and cell readers are built once per slot on first request and then kept.
 * Slots index the vectors directly, so a caller must pass one that existed when the constructor
 * sized the caches.
 */
#include "engine/shard/view_sources.hpp"

namespace qx::engine {

ShardViewSources::ShardViewSources(ShardState& s)
    : s_(&s),
      level_views_(s.instruments.size()),
      mbo_views_(s.instruments.size()),
      cell_readers_(s.instruments.size()) {}

// The kind of book is checked on each call and picks one of two caches. The reference points into
// this object's own storage, which is not resized after construction.
const oms::BookView& ShardViewSources::book_view(uint32_t slot) {
  InstrumentState& inst = s_->instruments[slot];
  if (inst.book.is_mbo()) {
    if (!mbo_views_[slot]) mbo_views_[slot].emplace(*inst.book.mbo());
    return *mbo_views_[slot];
  }
  if (!level_views_[slot]) level_views_[slot].emplace(inst.book.view());
  return *level_views_[slot];
}

InstrumentClock ShardViewSources::clock(uint32_t slot) {
  const InstrumentState& inst = s_->instruments[slot];
  InstrumentClock c;
  c.last_recv_ns = inst.last_recv_ns;
  c.last_event_exch_ns = inst.last_event_exch_ns;
  c.last_exch_ns = inst.last_exch_ns;
  c.clock_at_update = inst.clock_at_update;
  c.session_start_ns = inst.session_start_ns;
  c.session_end_ns = inst.session_end_ns;
  c.session_first_ns = inst.session_first_ns;
  // Replay and hold state belongs to the feed, found by ring index rather than slot, so
  // instruments on one ring report the same values.
  const ShardFeed& feed = s_->feeds[inst.ring_index];
  c.replay_speed = feed.replay_speed;
  c.clock_held = feed.clock_held;
  c.held_at_ns = feed.held_at_ns;
  c.held_speed = feed.held_speed;
  c.gap_count = static_cast<uint32_t>(inst.gap_count);
  c.session_known = inst.session_known;
  c.stale = inst.stale;
  c.last_flag_bit2 = inst.last_flag_bit2;
  c.change_counts = inst.change_counts.data();
  // The cast reads change_times as rows of kChangeRing int64 values, so its elements must stay
  // laid out that way without padding.
  c.change_times = reinterpret_cast<const int64_t(*)[kChangeRing]>(inst.change_times.data());
  return c;
}

DomInputs ShardViewSources::dom(uint32_t slot) {
  InstrumentState& inst = s_->instruments[slot];
  if (!cell_readers_[slot]) cell_readers_[slot].emplace(inst);
  DomInputs in;
  in.book = &book_view(slot);
  in.mbo = inst.book.is_mbo() ? inst.book.mbo() : nullptr;
  in.book_valid = inst.book_valid;
  // A side of 255 marks that no last trade is held. The price is copied regardless, so readers
  // must test the flag first.
  in.has_last_trade = inst.last_trade_side != 255;
  in.last_trade_price = inst.last_trade_price;
  in.flow = &inst.flow;
  in.icebergs = &inst.icebergs;
  in.iceberg_cells = &*cell_readers_[slot];
  in.session_rolls = inst.session_rolls;
  in.sweeps = &inst.sweeps;
  in.pullstacks = &inst.pullstacks;  // the ladder picks the tracker of its window
  in.speed = &inst.speed;
  in.oms = &s_->oms;
  in.market_time = inst.last_exch_ns;
  in.session_day = inst.session_day;
  in.instrument_id = inst.instrument_id;
  in.stale = inst.stale;
  return in;
}

TradeSource ShardViewSources::trades(uint32_t slot) {
  const InstrumentState& inst = s_->instruments[slot];
  return TradeSource{inst.instrument_id, inst.reset_epoch, &inst.flow};
}

WatchSource ShardViewSources::watch(uint32_t slot, uint32_t requested_id) {
  const InstrumentState& inst = s_->instruments[slot];
  WatchSource w;
  w.requested_id = requested_id;
  w.instrument_id = inst.instrument_id;
  w.book = &book_view(slot);
  w.has_last_trade = inst.last_trade_side != 255;
  w.last_trade_price = inst.last_trade_price;
  w.stats = &inst.flow.level;
  w.stale = inst.stale;
  w.book_valid = inst.book_valid;
  w.feed_state = inst.feed_state;
  return w;
}

// The result is null when no series has this spec. It points into a std::vector, so it must not be
// kept across an insertion that may move the elements.
SeriesSlot* ShardViewSources::series(uint32_t slot, const BarSpec& spec) {
  std::vector<SeriesSlot>& v = s_->instruments[slot].bar_series;
  const auto [found, k] = series_find_by_spec(v, spec);
  return found ? &v[k] : nullptr;
}

ChartInputs ShardViewSources::chart(uint32_t slot) {
  const InstrumentState& inst = s_->instruments[slot];
  return ChartInputs{static_cast<uint8_t>(inst.last_trade_side != 255), inst.last_trade_price, inst.instrument_id};
}

// A sampler that exists but is not set up yet is reported as null, like a missing one.
const book::HeatSampler* ShardViewSources::heat(uint32_t slot) {
  const InstrumentState& inst = s_->instruments[slot];
  return inst.heat && inst.heat->set_up ? &inst.heat->sampler : nullptr;
}

CostHistogram* ShardViewSources::latency_window() {
  ShardStats& st = *s_->stats;
  // The counter's low bit picks the histogram: 6 gives the first, 7 the second.
  return &st.latency_hist[st.latency_window.load() & 1];
}

CostHistogram* ShardViewSources::latency_all() {
  return &s_->stats->latency_all;
}

}  // namespace qx::engine
