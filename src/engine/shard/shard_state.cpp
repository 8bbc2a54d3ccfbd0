/*
 * Builds the state one shard thread owns and offers small helpers over it: ring readers, the
 * clock, reader slots, stream installation and digests. Building checks every instrument against
 * the feed count and fills the table that maps instrument ids to slots. Containers get their room
 * here, so that later appends within it need no allocation. Nothing takes a lock, so these calls
 * belong to whoever owns the state at that moment.
 */
#include "engine/shard/shard_state.hpp"

#include <bit>
#include <chrono>

namespace qx::engine {

std::string shard_error_text(ShardError e, uint64_t detail) {
  switch (e) {
    case ShardError::TooManyFeeds:
      return "a shard reads at most 256 feeds (got " + std::to_string(detail) + "); spread the feeds over more shards";
    case ShardError::InstrumentNotFed:
      return "instrument (" + std::to_string(detail) + ") is not covered by any feed";
    case ShardError::InstrumentFedTwice:
      return "instrument " + std::to_string(detail) + " is covered by two feeds";
  }
  return "shard error";
}

RingReader ring_reader_new(std::shared_ptr<spsc::SpscRing<core::MarketEvent>> ring) {
  RingReader r;
  r.slots = ring->slots;
  r.mask = ring->capacity - 1;
  r.read = ring->read_index.load(std::memory_order_acquire);
  // Equal indices make the ring look empty until the write index is loaded again. The mask above
  // selects a slot correctly only for a power-of-two capacity.
  r.cached_write = r.read;
  r.ring = std::move(ring);
  return r;
}

// Both statics are set once, on the first call; later changes to the system clock do not move the
// result, which never runs backwards.
int64_t engine_now_ns() {
  static const auto base = std::chrono::steady_clock::now();
  static const int64_t anchor =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return anchor + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - base).count();
}

// On an error the order management passed in is not handed back; the caller gets only the error
// and its number.
std::expected<ShardState, std::pair<ShardError, uint64_t>> shard_state_new(
    uint8_t shard_index, size_t feed_count, const std::vector<ShardInstrumentSpec>& instruments,
    const ShardLimits& limits, oms::OmsState oms) {
  if (feed_count > kMaxShardFeeds) return std::unexpected(std::make_pair(ShardError::TooManyFeeds, feed_count));
  ShardState s;
  s.oms = std::move(oms);
  s.shard_index = shard_index;
  s.limits = limits;
  s.query_budget = query_budget_new(std::max<uint32_t>(limits.query_budget_us_per_batch, 1),
                                    std::clamp<uint8_t>(limits.query_budget_pct, 1, 100));
  s.stats = std::make_shared<ShardStats>();
  s.feeds.resize(feed_count);
  for (ShardFeed& f : s.feeds) f.touched.reserve(instruments.size());
  s.pending_records.reserve(kPendingRecordsCapacity);
  s.loop_time = s.second_tick_ns = engine_now_ns();
  uint32_t largest = 0;
  for (const ShardInstrumentSpec& spec : instruments) largest = std::max(largest, spec.instrument.id);
  // Indexed directly by id, so its size follows the largest id, not the count: ids 3 and 900 take
  // 901 entries.
  s.slot_table.assign(instruments.empty() ? 0 : size_t{largest} + 1, 0);
  s.instruments.reserve(instruments.size());
  for (const ShardInstrumentSpec& spec : instruments) {
    const uint32_t id = spec.instrument.id;
    if (spec.config.ring_index >= feed_count) return std::unexpected(std::make_pair(ShardError::InstrumentNotFed, id));
    if (s.slot_table[id] != 0) return std::unexpected(std::make_pair(ShardError::InstrumentFedTwice, id));
    s.instruments.push_back(instrument_state_new(spec.instrument, spec.config));
    // Taken after the push, so the first instrument stores 1 and 0 keeps meaning "not here", which
    // the duplicate check above relies on.
    s.slot_table[id] = static_cast<uint32_t>(s.instruments.size());
    // The order management may arrive already knowing this instrument; then its registration is
    // kept.
    if (!oms::oms_instrument_slot(s.oms, id)) oms::oms_register_instrument(s.oms, spec.instrument);
  }
  const size_t n = instruments.size();
  s.dirty_list.reserve(n);
  s.record_list.reserve(n);
  s.fill_list.reserve(n);
  s.order_events.reserve(kOrderEventsKept);
  s.level_scratch.reserve(64);
  s.day_orders.reserve(256);
  s.evict_scratch.reserve(16);
  s.row_scratch.reserve(64);
  s.position_before.reserve(n);
  return s;
}

std::optional<int> shard_register_reader(ShardState& s, uint64_t reader_id, std::shared_ptr<spsc::WakeSignal> wake,
                                         uint8_t mode) {
  for (int j = 0; j < kReaderSlots; ++j) {
    if (s.reader_in_use & (1u << j)) continue;
    // Replacing the whole slot resets the options, order mode and interval a previous reader left.
    s.reader_slots[j] = ReaderSlot{reader_id, std::move(wake), mode};
    s.reader_in_use |= 1u << j;
    return j;
  }
  return std::nullopt;
}

void shard_install_stream(ShardState& s, std::shared_ptr<spsc::BroadcastRing<core::StreamRecord>> ring) {
  // Must be read before the move below empties the pointer.
  s.stream_pos = ring->write_pos.load(std::memory_order_acquire) + 1;
  s.stream_ring = std::move(ring);
}

uint64_t shard_oms_digest(const ShardState& s) {
  oms::RunningDigest d;
  oms::oms_state_digest(s.oms, d);
  return d.finish();
}

uint64_t shard_state_digest(const ShardState& s) {
  book::StateDigest d;
  for (const InstrumentState& inst : s.instruments) instrument_digest(inst, d);
  d.lane(s.events_total);
  // Flushes count too, so runs with equal events but different flush counts feed different input
  // to the digest.
  d.lane(s.flush_count);
  d.lane(shard_oms_digest(s));
  return d.h ^ d.lanes;
}

}  // namespace qx::engine
