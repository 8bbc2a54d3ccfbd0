// Streams: every record the shards write about a consumer's instruments, read
// from one ring per shard. The engine keeps a registry of open streams; the
// first stream after a time without any installs fresh rings on every shard,
// the last one closed hands them back.
#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/api/engine_api.hpp"
#include "engine/api/requests.hpp"
#include "engine/runtime/commands.hpp"

namespace qx::engine {

namespace {

// Ids start at 1, and instrument_shard is indexed with id - 1, so an id has to pass this check
// before any such lookup; 0 would wrap around.
bool valid_id(const Engine& e, uint32_t id) {
  return engine_shard_of(e, id).has_value();
}

// The stream's instruments held by `shard`, in stream order.
std::vector<uint32_t> on_shard(const Engine& e, const std::vector<uint32_t>& ids, size_t shard) {
  // Does no checking of its own: every id in the list must already have passed valid_id.
  std::vector<uint32_t> out;
  for (uint32_t id : ids)
    if (e.instrument_shard[id - 1] == shard) out.push_back(id);
  return out;
}

// The checks both instrument edits share, then `edit` on the stream's instrument
// list under the registry lock; an error when the engine, instrument or stream is not there.
template <class Edit>
std::optional<core::ApiError> edit_stream_instruments(Engine& e, uint64_t key, uint32_t id, Edit edit) {
  // An empty result means the edit was made. The lock is let go on return, so the callers send to
  // the shard and wait without blocking other streams.
  if (e.stopped.load(std::memory_order_acquire)) return core::ApiError::engine_stopped();
  if (!valid_id(e, id)) return core::ApiError::unknown_instrument(core::InstrumentId{id});
  std::lock_guard g(e.streams.lock);
  auto it = e.streams.entries.find(key);
  if (it == e.streams.entries.end()) return core::ApiError::unknown_view(core::ViewId{key});
  edit(it->second.instruments);
  return std::nullopt;
}

}  // namespace

core::StreamFilter stream_filter_of(const StreamRequest& r) {
  core::StreamFilter f;
  f.kind1 = r.option_flags & kStreamTrades;
  // Any depth above 2 counts as level 2 in the filter, while the reader options keep the depth as
  // requested.
  f.level = std::min<uint8_t>(r.depth, 2);
  f.period_ms = r.clock_ms;
  f.sub_key_mode = static_cast<int16_t>(r.order_mode);
  f.sub_key = static_cast<int16_t>(r.owner);
  return f;
}

int64_t EngineApiHandle::now_ns() const {
  // A clock set on the handle replaces the steady clock, and with it the time base of the lap
  // window and the resync delays.
  if (clock_ns_) return clock_ns_();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Works in three steps: register the reader on every shard under the registry lock, wait for all
// answers without it, then complete the records and join the shards' rings into one stream. Once
// the entry exists, each failure releases the stream again before returning, so no half-open
// reader stays registered.
ApiResult<EngineStream> EngineApiHandle::open_stream(const StreamRequest& r, std::shared_ptr<spsc::WakeSignal> wake) {
  Engine& e = *e_;
  if (e.stopped.load(std::memory_order_acquire)) return fail(core::ApiError::engine_stopped());
  if (r.clock_ms != 0 && r.clock_ms != 10 && r.clock_ms != 100 && r.clock_ms != 1000)
    return fail(core::ApiError::invalid("clock_ms must be 0, 10, 100 or 1000"));
  std::vector<uint32_t> ids;
  for (uint32_t id : r.instruments) {
    if (!valid_id(e, id)) return fail(core::ApiError::unknown_instrument(core::InstrumentId{id}));
    // Repeats are dropped and first-seen order is kept, so {3, 1, 3} becomes {3, 1}. That order
    // later decides the order of the returned records.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  const ReaderOptions o{r.order_mode, r.owner, r.clock_ms, r.option_flags, r.depth};
  const size_t n = e.shard_count();

  uint64_t key = 0;
  std::vector<Reply<ApiResult<Registration>>> slots;
  {
    // Held while the registrations are sent, so two opens never both install rings.
    std::lock_guard g(e.streams.lock);
    // Checked before a key is drawn, so a refused open uses none up.
    if (e.streams.entries.size() >= e.settings.max_stream_readers) return fail(core::ApiError::too_many_views());
    key = e.next_key.fetch_add(1, std::memory_order_relaxed);
    const bool install = !e.streams.any_stream;
    // A shard that holds none of the instruments is registered too, with an empty list. This keeps
    // one registration per shard, which the indexing by shard further down relies on.
    slots = engine_send_to_shards<ApiResult<Registration>>(e, 0, n, [&](size_t s, const auto& slot) {
      auto c = std::make_unique<RegisterReaderCommand>();
      c->options = o;
      c->key = key;
      if (install) c->ring = std::make_shared<StreamRing>(e.settings.stream_ring_capacity);
      c->wake = wake;
      c->reply = slot;
      c->instruments = on_shard(e, ids, s);
      for (uint32_t id : c->instruments) c->records.push_back(stream_consumer_new(o, id));
      return c;
    });
    e.streams.any_stream = true;
    // The entry is stored before any shard has answered, so the failure paths below can release
    // the stream by its key.
    StreamEntry entry;
    entry.instruments = ids;
    entry.lap_times.resize(n);
    for (auto& laps : entry.lap_times) laps.reserve(6);
    // The lowest possible time lets the first resync on each shard through without delay.
    entry.next_resync.assign(n, INT64_MIN);
    entry.options = o;
    e.streams.entries.emplace(key, std::move(entry));
  }

  std::optional<core::ApiError> kept;
  std::vector<Registration> regs;
  for (const auto& slot : slots) {
    std::optional<ApiResult<Registration>> a = reply_wait_parked(e, slot, kShardReplyWait);
    // The first error is the one reported, but the loop goes on so that every slot is still waited
    // for and parked if it times out.
    if (kept) continue;
    if (!a) {
      kept = core::ApiError::timeout();
    } else if (!*a) {
      kept = a->error();
    } else {
      regs.push_back(std::move(**a));
    }
  }
  if (kept) {
    (void)engine_release_stream(e, key);
    return fail(std::move(*kept));
  }

  EngineStream out;
  out.key = key;
  std::vector<core::StreamPartRegistration> parts;
  std::vector<core::StreamInitialState> initial;
  // With no error kept, regs holds exactly one entry per shard in shard order, so regs[s] belongs
  // to shard s.
  for (size_t s = 0; s < n; ++s) {
    for (StreamConsumerRecord& rec : regs[s].records) {
      // The registration already added the instruments, hence false. A record that had enough room
      // costs no further round.
      if (auto f = engine_fill_stream_consumer(e, key, rec, false); !f) {
        (void)engine_release_stream(e, key);
        return fail(f.error());
      }
      initial.push_back({rec.instrument_id, static_cast<int64_t>(rec.ring_position)});
      out.records.push_back(std::move(rec));
    }
    std::vector<core::InstrumentId> part_ids = on_shard(e, ids, s);
    parts.push_back({core::StreamReader(regs[s].start.ring, regs[s].start.next_index), std::move(part_ids)});
  }
  // Records were collected shard by shard. With ids {3, 1, 2} and 1 and 2 on shard 0, they arrive
  // as 1, 2, 3 and are put back as 3, 1, 2. This has to run before ids is moved into the stream.
  std::ranges::sort(out.records, {}, [&](const StreamConsumerRecord& rec) {
    return std::find(ids.begin(), ids.end(), rec.instrument_id) - ids.begin();
  });
  out.stream = core::stream_new(std::move(wake), std::move(ids), std::move(parts), std::move(initial));
  out.stream.filter = stream_filter_of(r);
  return out;
}

ApiResult<StreamConsumerRecord> EngineApiHandle::stream_add_instrument(uint64_t key, uint32_t id,
                                                                       StreamConsumerRecord record) {
  Engine& e = *e_;
  // Adding an instrument already listed leaves the list as it is, yet the shard is still asked to
  // add it and fill the record.
  if (auto err = edit_stream_instruments(e, key, id, [&](std::vector<uint32_t>& ids) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      }))
    return fail(*err);
  record.instrument_id = id;
  if (auto f = engine_fill_stream_consumer(e, key, record, true); !f) return fail(f.error());
  return record;
}

ApiResult<void> EngineApiHandle::stream_remove_instrument(uint64_t key, uint32_t id) {
  Engine& e = *e_;
  // An instrument the stream does not list is no error here; nothing is erased and the command is
  // sent all the same.
  if (auto err = edit_stream_instruments(e, key, id, [&](std::vector<uint32_t>& ids) { std::erase(ids, id); }))
    return fail(*err);
  auto c = std::make_unique<ReaderDropInstrumentCommand>();
  c->instrument_id = id;
  c->key = key;
  c->reply = reply_new<ApiResult<void>>();
  // Kept apart because the command, with its own copy of the slot, is moved away by the send.
  auto slot = c->reply;
  engine_send_to_shard(e, e.instrument_shard[id - 1], std::move(c));
  auto a = reply_wait_parked(e, slot, kLightReplyWait);
  if (!a) return fail(core::ApiError::timeout());
  return std::move(*a);
}

namespace {

constexpr int64_t kLapWindowNs = 60'000'000'000;
constexpr int64_t kMaxBackoffNs = 30'000'000'000;
constexpr size_t kLapsClosing = 5;

}  // namespace

// The id only selects a shard: all of the stream's instruments on that shard are refilled, since
// they share one ring. Each accepted call counts as a lap, whether or not the refill then
// succeeds.
ApiResult<std::vector<StreamConsumerRecord>> EngineApiHandle::stream_resync(uint64_t key, uint32_t id,
                                                                            std::vector<StreamConsumerRecord> records) {
  Engine& e = *e_;
  if (e.stopped.load(std::memory_order_acquire)) return fail(core::ApiError::engine_stopped());
  if (!valid_id(e, id)) return fail(core::ApiError::unknown_instrument(core::InstrumentId{id}));
  const size_t shard = e.instrument_shard[id - 1];
  std::vector<uint32_t> ids;
  ReaderOptions o;
  {
    std::unique_lock g(e.streams.lock);
    const int64_t now = now_ns();
    auto it = e.streams.entries.find(key);
    if (it == e.streams.entries.end()) return fail(core::ApiError::unknown_view(core::ViewId{key}));
    StreamEntry& entry = it->second;
    const int64_t next = entry.next_resync[shard];
    if (now < next) {
      // Too early: not counted as a lap.
      const uint64_t wait_us = (static_cast<uint64_t>(next) - static_cast<uint64_t>(now)) / 1000;
      // The answer carries the remaining wait in microseconds, at least 1, so a remainder of 500
      // ns does not become a wait of zero.
      return fail(core::ApiError::busy(static_cast<uint32_t>(std::clamp<uint64_t>(wait_us, 1, UINT32_MAX))));
    }
    std::vector<int64_t>& laps = entry.lap_times[shard];
    // Laps 60 s old or older leave the list first, so a consumer that keeps up for a minute starts
    // again from the shortest delay.
    std::erase_if(laps, [&](int64_t t) { return now - t >= kLapWindowNs; });
    const size_t before = laps.size();
    laps.push_back(now);
    if (before + 1 >= kLapsClosing) {
      // The release takes the stream out of the registry, which this lock guards, so the lock must
      // be let go first; entry and laps are not touched afterwards.
      g.unlock();
      (void)engine_release_stream(e, key);
      return fail(core::ApiError::invalid("slow consumer: lapped 5 times within 60 s, the stream was closed"));
    }
    // The delay doubles with the laps still in the window: 1, 2, 4 and 8 s after the first four,
    // while the fifth closes the stream.
    entry.next_resync[shard] = now + std::min(int64_t{1'000'000'000} << before, kMaxBackoffNs);
    // Copied under the lock, because another thread may edit or close the stream once it is
    // released.
    ids = on_shard(e, entry.instruments, shard);
    o = entry.options;
  }

  // The caller's records are reused for the room they already have. Two records for three
  // instruments get one fresh record added, and surplus ones are cut. Ids are then assigned by
  // position, so the incoming order does not matter.
  if (records.size() > ids.size()) records.resize(ids.size());
  while (records.size() < ids.size()) records.push_back(stream_consumer_new(o, ids[records.size()]));
  for (size_t k = 0; k < ids.size(); ++k) records[k].instrument_id = ids[k];
  auto c = std::make_unique<FillConsumersCommand>();
  c->key = key;
  c->records = std::move(records);
  c->reply = reply_new<ApiResult<std::vector<StreamConsumerRecord>>>();
  auto slot = c->reply;
  engine_send_to_shard(e, shard, std::move(c));
  auto a = reply_wait_parked(e, slot, kShardReplyWait);
  if (!a) return fail(core::ApiError::timeout());
  if (!*a) return fail(a->error());
  std::vector<StreamConsumerRecord> out = std::move(**a);
  // Goes on only for records whose lists the shard found too small; one failure fails the whole
  // resync.
  for (StreamConsumerRecord& rec : out)
    if (auto f = engine_fill_stream_consumer(e, key, rec, false); !f) return fail(f.error());
  return out;
}

ApiResult<void> EngineApiHandle::close_stream(uint64_t key) {
  return engine_release_stream(*e_, key);
}

}  // namespace qx::engine
