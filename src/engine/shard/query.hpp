#pragma once
// Deferred queries: long reads that the command code splits into steps
// (stream reader fills, tape reads) and that a shard runs under a time budget
// so they never hold up market data: at most `per_pass` per pass, refilled at
// `refill_pct` percent of wall time and never above one pass's worth.
#include <cstdint>
#include <memory>
#include <optional>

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
};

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
