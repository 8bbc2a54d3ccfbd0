/*
 * Keeps one quote worker and a rate-limited copy of its board in MacroQuotes. Ensuring a worker
 * starts one when none is held, the snapshot call copies its board, and dropping it stops and
 * joins the worker before the handle is reset. Without a worker the last copy is still returned.
 */
#include "macro/quotes/handle.hpp"

#include <utility>

namespace qx::macro {

const QuoteBoardSnapshot& macro_quotes_snapshot(MacroQuotes& q, int64_t now_ms) {
  if (!q.worker || !q.worker->shared) return q.snapshot;
  if (q.refreshed_ms && now_ms - *q.refreshed_ms < kQuoteSnapshotEveryMs) return q.snapshot;
  q.refreshed_ms = now_ms;
  QuoteWorkerShared& sh = *q.worker->shared;
  const QuoteBoard board = quote_board_snapshot(sh);
  q.snapshot.chains = board.chains;
  q.snapshot.status = board.status;
  q.snapshot.ended = sh.finished.load();
  q.snapshot.restart = sh.paused.load();
  return q.snapshot;
}

void drop_quote_worker_handle(MacroQuotes& q) {
  if (!q.worker) return;
  quote_worker_stop_join(*q.worker);
  q.worker.reset();
  q.refreshed_ms.reset();
  // Chains and status stay, so the last replies remain readable without a worker.
  q.snapshot.ended = q.snapshot.restart = false;
}

void macro_quotes_ensure_worker(MacroQuotes& q) {
  if (!q.broker_quotes_enabled) return;
  // Only a worker that both finished and paused is replaced here; one that finished for another
  // reason stays held and blocks a new start until it is dropped, as after a login change.
  if (q.worker && q.worker->shared && q.worker->shared->finished.load() && q.worker->shared->paused.load())
    drop_quote_worker_handle(q);
  if (q.worker) return;
  QuoteWorkerSettings s;
  if (q.settings)
    s = q.settings();
  else
    s.universe = universe_builtin();
  q.worker.emplace(q.spawner ? q.spawner(std::move(s)) : quote_worker_spawn(std::move(s)));
  ++q.workers_started;
  q.refreshed_ms.reset();  // the new worker's board is read at once
}

void macro_quotes_after_login_change(MacroQuotes& q) {
  if (!q.worker) return;
  // A worker still running is left alone.
  if (q.worker->shared && q.worker->shared->finished.load()) drop_quote_worker_handle(q);
  macro_quotes_ensure_worker(q);
}

bool macro_quotes_request_chain(MacroQuotes& q, std::string_view text) {
  if (!q.worker || !q.worker->shared) return false;
  quote_worker_push_request(*q.worker->shared, std::string(text));
  return true;
}

}  // namespace qx::macro
