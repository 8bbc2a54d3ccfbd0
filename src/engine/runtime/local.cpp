/*
 * Runs one shard directly on the caller's thread: each call changes or reads the shard state
 * inside a LocalEngine and has its result on return, with no command queue between. The build
 * comes first and fixes the instruments and stream limits that later calls rely on. Views and
 * streams draw their ids from one counter, so an id never names both. Positions leave through a
 * snapshot guarded by a mutex, which lets another thread copy them while the engine's thread goes
 * on.
 */
#include "engine/runtime/local.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "core/time.hpp"
#include "engine/api/orders.hpp"
#include "engine/api/requests.hpp"
#include "engine/cmd/orders.hpp"
#include "engine/cmd/stream_readers.hpp"
#include "engine/runtime/owners.hpp"
#include "engine/runtime/shard_build.hpp"
#include "engine/shard/shard.hpp"
#include "engine/shard/stream.hpp"
#include "oms/pnl.hpp"

namespace qx::engine {

namespace {

// The stream ring is never smaller than this, and no setting allows more open streams than the
// limit below.
constexpr uint64_t kLocalMinStreamRing = 64;
constexpr uint64_t kLocalMaxStreams = 32;

// Fills one consumer record, growing it while the shard asks for more room.
ApiResult<void> fill_consumer(ShardState& s, uint64_t key, StreamConsumerRecord& rec) {
  for (;;) {
    if (auto f = stream_fill_reader_slot(s, key, rec); !f) return f;
    // Both counts must be 0 for the record to be complete; a shortage in either one repeats the
    // whole fill after the record has been enlarged.
    if (rec.orders_room_needed == 0 && rec.levels_room_needed == 0) return {};
    stream_reader_prefault(rec);
  }
}

}  // namespace

std::expected<LocalEngine, EngineError> local_engine_build(const EngineSettings& settings,
                                                           const std::vector<feed::PreparedInstrument>& instruments) {
  std::set<uint32_t> seen;
  for (const feed::PreparedInstrument& p : instruments) {
    const uint32_t id = p.instrument.id;
    // Ids need not be consecutive or sorted: 7 then 3 is accepted, while 7, 3, 7 fails at the
    // third entry because insert reports it as already present.
    if (id == 0 || !seen.insert(id).second)
      return std::unexpected(EngineError::config("instrument id " + std::to_string(id) + " is zero or duplicated"));
  }
  // One shard reading one ring: every instrument in the order given.
  ShardLayout layout;
  // The only feed index is 0, matching the feed argument given to instrument_config below.
  layout.feeds = {0};
  for (const feed::PreparedInstrument& p : instruments)
    layout.instruments.push_back({p.instrument, instrument_config(settings, p.book_mode, 0)});
  // No shared account is passed in, so code that reads account limits has to test for one, as the
  // position snapshot does.
  auto shard = shard_build(settings, 0, layout, nullptr);
  if (!shard) return std::unexpected(shard.error());

  LocalEngine e;
  e.shard = std::move(*shard);
  // Measured for 5 ms on every build, apart from the once-per-process value of engine_ns_per_tick.
  e.shard.ns_per_tick = core::tsc_ns_per_tick(5);
  e.instruments.reserve(instruments.size());
  for (const feed::PreparedInstrument& p : instruments) e.instruments.push_back(p.instrument);
  e.stream_ring_capacity = std::max(settings.stream_ring_capacity, kLocalMinStreamRing);
  // Zero still allows one stream; 5 stays 5 and 100 becomes 32.
  e.max_streams = settings.max_stream_readers == 0 ? 1 : std::min(settings.max_stream_readers, kLocalMaxStreams);
  return e;
}

ApiResult<uint16_t> local_register_owner(LocalEngine& e, std::string_view name, uint8_t kind) {
  return owner_register(*e.owners, name, kind);
}

ApiResult<LocalSubscription> local_subscribe(LocalEngine& e, PanelDataNeed need,
                                             std::shared_ptr<spsc::WakeSignal> wake) {
  const auto pairs = spec_instrument_pairs(need);
  const uint64_t id = e.next_id++;
  // The buffer, the heat flag and the heat settings are all derived from need before it is moved
  // into the request.
  auto buffer = view_buffer_new(need, pairs.size());
  const bool heat = need.kind == NeedKind::Heat && !pairs.empty();
  const uint32_t heat_id = heat ? pairs.front().first : 0;
  HeatRingShare share;
  if (heat) share = heat_ring_acquire(e.heat_rings, heat_id, heat_settings_of(need.heat));
  // Only the first heat view of an instrument receives a writer. For later ones share.writer is
  // null, the install answers false and the existing writer stays. It goes in before the
  // subscription is created, so the new view finds it.
  const bool installed = heat && heat_writer_install(e.shard, heat_id, std::move(share.writer));

  SubscriptionRequest r;
  r.view = id;
  r.need = std::move(need);
  r.pairs.assign(pairs.begin(), pairs.end());
  r.wake = wake;
  r.asp = 1;  // a chart or footprint reads older bars it missed, as on the application's engine
  r.buffer = std::move(buffer);
  auto made = subscription_create(e.shard, std::move(r));
  // Runs on success and failure alike: the writer stays if the new view is on the instrument. When
  // a first view is refused, the writer is dropped here and the release below then takes the use
  // count from 1 to none, closing the ring.
  if (installed) heat_writer_settle(e.shard, heat_id);
  if (!made) {
    if (heat) heat_ring_release(e.heat_rings, heat_id);
    return fail(made.error());
  }
  return LocalSubscription{std::move(*made), std::move(share.ring), std::move(wake), id};
}

ApiResult<EngineStream> local_open_stream(LocalEngine& e, const StreamRequest& r) {
  if (r.clock_ms != 0 && r.clock_ms != 10 && r.clock_ms != 100 && r.clock_ms != 1000)
    return fail(core::ApiError::invalid("clock_ms must be 0, 10, 100 or 1000"));
  std::vector<uint32_t> ids;
  for (uint32_t id : r.instruments) {
    if (!shard_slot_of(e.shard, id)) return fail(core::ApiError::unknown_instrument(core::InstrumentId{id}));
    // Repeats are dropped and first-occurrence order is kept: 5, 3, 5 becomes 5, 3. One unknown id
    // refuses the whole request before anything has been created.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  if (e.streams.size() >= e.max_streams) return fail(core::ApiError::too_many_views());
  const uint64_t key = e.next_id++;
  // Made for the first stream and shared by later ones; it stays installed even if this open fails
  // further on.
  if (!e.shard.stream_ring) stream_ring_install(e.shard, std::make_shared<StreamRing>(e.stream_ring_capacity));

  auto wake = std::make_shared<spsc::WakeSignal>();
  const ReaderOptions o{r.order_mode, r.owner, r.clock_ms, r.option_flags, r.depth};
  auto start = stream_reader_register(e.shard, key, o, wake, ids);
  if (!start) return fail(start.error());

  EngineStream out;
  out.key = key;
  std::vector<core::StreamInitialState> initial;
  for (uint32_t id : ids) {
    StreamConsumerRecord rec = stream_consumer_new(o, id);
    // When set, this hook can fail a chosen instrument before its record is filled, which
    // exercises the release path below.
    auto f = e.fill_check != nullptr ? e.fill_check(id) : ApiResult<void>{};
    if (f) f = fill_consumer(e.shard, key, rec);
    if (!f) {
      // Nothing keeps the reader: its slot is freed again.
      (void)reader_release(e.shard, key, false);
      return fail(f.error());
    }
    // The position is read before rec is moved away on the next line.
    initial.push_back({rec.instrument_id, static_cast<int64_t>(rec.ring_position)});
    out.records.push_back(std::move(rec));
  }
  // Stored only once every record is filled, so a failed open does not count towards max_streams.
  e.streams.emplace(key, LocalStreamEntry{r, ids});
  std::vector<core::StreamPartRegistration> parts;
  // A single shard means a single part. It takes a copy of ids because the next statement moves
  // the original.
  parts.push_back(
      {core::StreamReader(start->ring, start->next_index), std::vector<core::InstrumentId>(ids.begin(), ids.end())});
  out.stream = core::stream_new(std::move(wake), std::move(ids), std::move(parts), std::move(initial));
  out.stream.filter = stream_filter_of(r);
  return out;
}

void local_position_snapshot(LocalEngine& e, LocalPositionSnapshot& out) {
  const oms::OmsState& oms = e.shard.oms;
  std::lock_guard<std::mutex> hold(out.mutex);
  out.positions.clear();
  out.working_orders.clear();
  std::vector<oms::OrderRow>& rows = e.shard.row_scratch;
  for (const core::Instrument& inst : e.instruments) {
    const oms::OmsPositionSnapshot p = oms::oms_position_snapshot(oms, inst.id);
    // An instrument is skipped only when it is flat and has no working orders; a flat one with 2
    // working orders is still listed.
    if (p.position == 0 && p.working_count == 0) continue;
    out.positions.push_back(p);
    if (p.working_count == 0) continue;
    // The shard's scratch rows are reused for each instrument, so they are appended to the
    // snapshot before the next pass.
    oms::oms_list_open_orders(oms, inst.id, rows);
    out.working_orders.insert(out.working_orders.end(), rows.begin(), rows.end());
  }
  // The counts are atomics stored after the lists are filled, so a reader can poll them without
  // taking the mutex.
  out.position_count.store(out.positions.size(), std::memory_order_release);
  out.working_order_count.store(out.working_orders.size(), std::memory_order_release);
  out.realised_total = oms.realised_total;
  out.unrealised_total = oms.unrealised_total;
  // Without a shared account, the lockout and limit fields keep whatever values they had.
  if (!oms.shared) return;
  out.lockout_until.store(oms.shared->lockout_until.load(std::memory_order_acquire), std::memory_order_release);
  // A consistent copy under the limits' sequence word.
  const SafetyLimits l = published_safety_limits(*oms.shared);
  out.max_position = l.max_position;
  out.max_order_size = l.max_order_size;
  out.max_daily_loss = l.max_daily_loss;
  out.lockout_minutes = l.lockout_minutes;
}

void local_position_snapshot_copy(const LocalPositionSnapshot& snap, LocalPositionCopy& out) {
  // Taking the writer's mutex keeps the lists and totals from one snapshot together. The lockout
  // and limits are not copied.
  std::lock_guard<std::mutex> hold(snap.mutex);
  out.positions.assign(snap.positions.begin(), snap.positions.end());
  out.working_orders.assign(snap.working_orders.begin(), snap.working_orders.end());
  out.realised_total = snap.realised_total;
  out.unrealised_total = snap.unrealised_total;
}

oms::OmsReply local_submit_order(LocalEngine& e, const oms::OmsMessage& m, uint64_t tag) {
  return shard_handle_ring_order(e.shard, m, tag);
}

uint32_t local_cancel_owner_orders(LocalEngine& e, uint16_t owner, bool one_instrument, uint32_t instrument_id,
                                   bool include_all) {
  ShardState& s = e.shard;
  stream_begin_record_batch(s);
  const uint32_t n = shard_release_owner(s, owner, one_instrument, instrument_id, include_all);
  // Cleared before the batch ends, so no order number from an earlier submission remains after the
  // cancel.
  s.last_submitted_order = 0;
  stream_end_record_batch(s);
  return n;
}

}  // namespace qx::engine
