#pragma once
// The engine of the strategy tester: one shard state holding every
// instrument of the run, with the registries an engine handle keeps around its
// shards (owners, streams, heat rings), all driven on the tester's thread. The
// tester applies market events to `shard` itself and calls these operations
// directly: no command record, reply slot or wait is involved.
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/api/engine_api.hpp"
#include "engine/runtime/config.hpp"
#include "engine/runtime/heat_rings.hpp"
#include "engine/shard/shard_state.hpp"
#include "feed/feed.hpp"
#include "oms/messages.hpp"

namespace qx::engine {

// An open stream as the local engine keeps it.
struct LocalStreamEntry {
  StreamRequest request;
  std::vector<uint32_t> instruments;  // each once, first occurrence order
};

struct LocalEngine {
  ShardState shard;
  std::vector<core::Instrument> instruments;  // the run's, in the order given
  HeatRings heat_rings;
  uint64_t next_id = 1;  // subscriptions and streams
  uint64_t stream_ring_capacity = 64;
  uint64_t max_streams = 1;
  std::map<uint64_t, LocalStreamEntry> streams;
  std::unique_ptr<OwnerRegistry> owners = std::make_unique<OwnerRegistry>();  // its lock is not used here

  // Tests: refuses the consumer fill of an instrument with the error it returns.
  ApiResult<void> (*fill_check)(uint32_t instrument_id) = nullptr;
};

// A subscribed view: its reader, the heat ring it shares (heat views only),
// the signal its publishes wake and its id.
struct LocalSubscription {
  ViewReader reader;
  std::shared_ptr<HeatRing> heat_ring;
  std::shared_ptr<spsc::WakeSignal> wake;
  uint64_t id = 0;
};

// Positions and working orders of the run, overwritten by each snapshot. The
// list lengths are published with release ordering for readers elsewhere; the
// lists themselves are refilled in place, so a reader on another thread takes
// them with `local_position_snapshot_copy`, never directly.
struct LocalPositionSnapshot {
  std::vector<oms::OmsPositionSnapshot> positions;  // instruments with a position or working orders
  std::vector<oms::OrderRow> working_orders;        // of those instruments, in instrument order
  std::atomic<uint64_t> position_count{0};
  std::atomic<uint64_t> working_order_count{0};
  int64_t realised_total = 0;
  int64_t unrealised_total = 0;
  std::atomic<int64_t> lockout_until{0};  // engine-wide lock-out end (ns; 0 none)
  int64_t max_position = 0;
  int64_t max_order_size = 0;
  int64_t max_daily_loss = 0;
  uint32_t lockout_minutes = 0;  // clamped into 32 bits
  mutable std::mutex mutex;      // held while the lists and totals are written or copied
};

// A reader's copy of a snapshot's lists and totals, taken whole.
struct LocalPositionCopy {
  std::vector<oms::OmsPositionSnapshot> positions;
  std::vector<oms::OrderRow> working_orders;
  int64_t realised_total = 0;
  int64_t unrealised_total = 0;
};

// Builds the engine over `instruments`. "instrument id N is zero or
// duplicated" names the first id that is 0 or repeated.
std::expected<LocalEngine, EngineError> local_engine_build(const EngineSettings& settings,
                                                           const std::vector<feed::PreparedInstrument>& instruments);

// Registers an owner of orders ("no free owner id" when all are taken).
ApiResult<uint16_t> local_register_owner(LocalEngine& e, std::string_view name, uint8_t kind);

// Subscribes a view (a chart or footprint view answers reads of its older bars); a
// refused heat view gives its ring use back.
ApiResult<LocalSubscription> local_subscribe(LocalEngine& e, PanelDataNeed need,
                                             std::shared_ptr<spsc::WakeSignal> wake);

// Opens a stream of the shard's records over the request's instruments (each
// once), with one filled consumer record per instrument in request order.
ApiResult<EngineStream> local_open_stream(LocalEngine& e, const StreamRequest& r);

// Fills `out` with the positions, working orders and safety limits now.
void local_position_snapshot(LocalEngine& e, LocalPositionSnapshot& out);
// Copies the lists and totals of the last snapshot, safe while another thread
// takes the next one; `out` keeps its capacity, so a reader that copies every
// frame stops allocating once its lists are large enough.
void local_position_snapshot_copy(const LocalPositionSnapshot& snap, LocalPositionCopy& out);

// Orders of an automated submitter, as the shard takes them from its order
// ring: `tag` names the owner in its top 16 bits (the owner then touches its
// own orders only); the outcome goes out as stream records in one batch.
oms::OmsReply local_submit_order(LocalEngine& e, const oms::OmsMessage& m, uint64_t tag);
// Cancels an owner's working orders (of one instrument, or all), protective
// legs too when `include_all`, as one batch of records; how many it cancelled.
uint32_t local_cancel_owner_orders(LocalEngine& e, uint16_t owner, bool one_instrument, uint32_t instrument_id,
                                   bool include_all);

}  // namespace qx::engine
