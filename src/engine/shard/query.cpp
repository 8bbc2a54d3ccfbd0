/*
 * Runs queued long reads step by step from the front of the queue and charges each budgeted step
 * its measured time. A pass refills the credit, then steps until the credit or the pass's share is
 * used up; a query that finishes leaves the queue and delivers its answer. The unbudgeted run
 * steps the same queue without touching the credit.
 */
#include "engine/shard/query.hpp"

#include <algorithm>

#include "engine/shard/shard_state.hpp"

namespace qx::engine {

QueryBudget query_budget_new(uint32_t us_per_batch, uint8_t pct) {
  // 200 us gives 200'000 ns for the starting credit, its ceiling and the share of one pass, so the
  // first pass can run at once.
  const int64_t k = int64_t{us_per_batch} * 1'000;
  return QueryBudget{k, k, pct, k, INT64_MIN};
}

void query_budget_refill(QueryBudget& b, int64_t now) {
  if (b.last_refill != INT64_MIN) {
    const int64_t dt = now - b.last_refill;
    // At 5 percent, 1 ms of wall time adds 50'000 ns. A clock that stands still or steps back adds
    // nothing.
    if (dt > 0) b.credit = std::min(b.credit_max, b.credit + std::min<int64_t>(dt, 1'000'000'000) * b.refill_pct / 100);
  }
  b.last_refill = now;
}

int64_t reader_fill_cost(const ShardState& s, uint32_t instrument_id, uint64_t reader_id) {
  if (instrument_id >= s.slot_table.size() || s.slot_table[instrument_id] == 0) return 1'000;
  for (int j = 0; j < kReaderSlots; ++j) {
    if (!(s.reader_in_use >> j & 1) || s.reader_slots[j].reader_id != reader_id) continue;
    if (s.reader_slots[j].mode != 2) return 2'000;
    const book::LevelBook& b = s.instruments[s.slot_table[instrument_id] - 1].book.view();
    const uint64_t levels = b.bid.near_count + b.bid.far.size() + b.ask.near_count + b.ask.far.size();
    return 2'000 + 12 * static_cast<int64_t>(std::min<uint64_t>(levels, INT64_MAX / 24));
  }
  return 2'000;
}

void shard_run_queries(ShardState& s, int64_t now, int64_t (*tick)()) {
  if (s.query_queue.empty()) return;
  QueryBudget& b = s.query_budget;
  query_budget_refill(b, now);
  int64_t spent = 0;
  while (!s.query_queue.empty()) {
    if (spent >= b.per_pass || b.credit <= 0) break;
    PendingQuery& q = *s.query_queue.front();
    const std::optional<int64_t> c = q.estimate(s);
    if (c && *c > 0) {
      // A step dearer than credit_max waits only for full credit; otherwise it would never run.
      if (b.credit < std::min(b.credit_max, *c)) break;
      // The first step of a pass skips this test, so one larger than per_pass still gets its turn.
      if (spent > 0 && spent + *c > b.per_pass) break;
    }
    const int64_t t = tick();
    const bool done = q.step(s);
    const int64_t d = std::max<int64_t>(tick() - t, 0);
    // An overrun leaves the credit negative, and later passes then run nothing until refills lift
    // it above zero.
    b.credit -= d;
    s.stats->query_ns_total += static_cast<uint64_t>(d);
    if (done) pending_work_finish(s);
    spent += d;
  }
  if (spent > 0 && static_cast<uint64_t>(spent) > s.stats->query_ns_max_pass)
    s.stats->query_ns_max_pass = static_cast<uint64_t>(spent);
}

void shard_run_queries_unbudgeted(ShardState& s) {
  while (!s.query_queue.empty())
    if (pending_work_step(s)) pending_work_finish(s);
}

bool pending_work_push(ShardState& s, std::unique_ptr<PendingQuery> item) {
  if (s.query_queue.size() >= kPendingWorkCapacity) {
    item->refuse(core::ApiError::busy(kPendingWorkBusyUs));
    return false;
  }
  s.query_queue.push_back(std::move(item));
  return true;
}

bool pending_work_step(ShardState& s) {
  if (s.query_queue.empty()) return false;
  return s.query_queue.front()->step(s);
}

void pending_work_finish(ShardState& s) {
  if (s.query_queue.empty()) return;
  std::unique_ptr<PendingQuery> finished = std::move(s.query_queue.front());
  s.query_queue.pop_front();
  finished->deliver(s);
}

void pending_work_refuse_reader(ShardState& s, uint64_t reader_key, const core::ApiError& error) {
  std::erase_if(s.query_queue, [&](std::unique_ptr<PendingQuery>& q) {
    if (reader_key == 0 || q->reader_key() != reader_key) return false;
    q->refuse(error);
    return true;
  });
}

}  // namespace qx::engine
