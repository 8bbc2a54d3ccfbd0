#pragma once
// Deferred queries: long reads that the command code splits into steps
// (stream reader fills, tape reads) and that a shard runs under a time budget
// so they never hold up market data: at most `per_pass` per pass, refilled at
// `refill_pct` percent of wall time and never above one pass's worth.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/api.hpp"

namespace qx::engine {

struct ShardState;

class PendingQuery {
 public:
  virtual ~PendingQuery() = default;
  // Estimated cost of the next step in ns; none (or <= 0) runs it without the budget test.
  virtual std::optional<int64_t> estimate(const ShardState& s) const = 0;
  // Runs one step; true when the query is complete.
  virtual bool step(ShardState& s) = 0;
  // Stores the answer of a complete query in its reply slot.
  virtual void deliver(ShardState& s) = 0;
  // Answers a query that will never complete (the shard stops).
  virtual void complete_stopped() = 0;
  // Answers the query with an error instead of its result and lets go of its buffers.
  virtual void refuse(core::ApiError) { complete_stopped(); }
  // The stream reader the query fills for (0: none); a released reader's items are refused.
  virtual uint64_t reader_key() const { return 0; }
};

// Parked work waits in one queue of at most this many items; one more is
// refused with `Busy` so a flood of long reads cannot grow the shard's memory.
inline constexpr size_t kPendingWorkCapacity = 256;
inline constexpr uint32_t kPendingWorkBusyUs = 1'000;

// Parks an item at the back of the queue; with the queue full the item is
// refused (Busy, retry after 1,000 us) and false is returned.
bool pending_work_push(ShardState& s, std::unique_ptr<PendingQuery> item);
// One step of the front item; true when it finished (it stays at the front:
// the caller takes it off and delivers it). An empty queue is not finished.
bool pending_work_step(ShardState& s);
// Takes the finished front item off the queue and delivers its answer.
void pending_work_finish(ShardState& s);
// Refuses every queued item of a stream reader with `error`, keeping the others in order.
void pending_work_refuse_reader(ShardState& s, uint64_t reader_key, const core::ApiError& error);

struct QueryBudget {
  int64_t credit = 0;
  int64_t credit_max = 0;
  int64_t refill_pct = 0;
  int64_t per_pass = 0;
  int64_t last_refill = INT64_MIN;  // never
};
QueryBudget query_budget_new(uint32_t us_per_batch, uint8_t pct);
// Credit for the wall time since the last refill (at most 1 s of it); the first call only records the time.
void query_budget_refill(QueryBudget& b, int64_t now);

// Estimated cost of a reader fill step for the instrument with id `instrument_id`
// served to reader `reader_id`: 1,000 ns when the instrument is not on the
// shard, 2,000 for a reader that is not registered in mode 2, else 2,000 plus
// 12 per level of the instrument's book.
int64_t reader_fill_cost(const ShardState& s, uint32_t instrument_id, uint64_t reader_id);

// Runs queued queries under the budget; `tick` reads the cost clock (ns).
void shard_run_queries(ShardState& s, int64_t now, int64_t (*tick)());
// Runs every queued query to completion (the sync command).
void shard_run_queries_unbudgeted(ShardState& s);

}  // namespace qx::engine
