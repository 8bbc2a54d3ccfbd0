/*
 * Holds at most one quote worker in the state and answers the pages from a throttled copy of its
 * board. Upkeep drops a paused worker, ensures one is running, then renews the copy. Replacement
 * is always drop first, then ensure, because ensure does nothing while a worker is held.
 */
#include "macro/ui/quotes/quotes.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "feed_schwab/token.hpp"
#include "macro/quotes/universe.hpp"

namespace qx::macro_ui {

macro::QuoteWorkerSettings macro_quotes_settings(const MacroQuotesState& state) {
  macro::QuoteWorkerSettings s;
  s.idle_timeout_ms = kQuoteIdlePauseMs;
  s.universe = macro::universe_builtin();
  s.lake_root = state.lake_root;
  s.quote_interval_ms = kQuotePollMs;
  s.chain_refresh_ms = kQuoteSymbolRefreshMs;
  s.requests_per_minute = kQuoteRequestsPerMinute;
  s.fetch_daily_history = true;  // the universe is watched from the start
  s.data_folder = state.data_folder;
  s.api_base = std::string(feed_schwab::kSchwabApiBase);
  return s;
}

void macro_quotes_ensure_worker(MacroQuotesState& state) {
  if (state.worker || !state.enabled || !state.spawner) return;
  macro::QuoteWorkerSettings settings = macro_quotes_settings(state);
  ++state.generation;
  state.worker.emplace(state.spawner(std::move(settings)));
}

QuoteWorkerStatus macro_quotes_status(const MacroQuotesState& state) {
  if (!state.worker || !state.worker->shared)
    return {state.enabled ? QuoteWorkerStatusKind::Starting : QuoteWorkerStatusKind::Off, {}};
  const macro::QuoteWorkerShared& sh = *state.worker->shared;
  // A finished worker that paused itself is not reported as stopped: it falls through to Live or
  // Waiting, and upkeep replaces it.
  if (sh.finished.load() && !sh.paused.load())
    return {QuoteWorkerStatusKind::Stopped, state.board.status.value_or("stopped")};
  const bool quoted = state.board.quotes && !state.board.quotes->entries.empty();
  return {state.board.signed_in || quoted ? QuoteWorkerStatusKind::Live : QuoteWorkerStatusKind::Waiting, {}};
}

void macro_quotes_drop_worker(MacroQuotesState& state) {
  if (!state.worker) return;
  // The flag goes up before the handle moves away, so the worker hears of the stop even before the
  // joining thread runs.
  if (state.worker->stop) state.worker->stop->store(true);
  auto owned = std::make_shared<macro::QuoteWorker>(std::move(*state.worker));
  // Moving out of an optional leaves it engaged; without this reset the ensure call would still
  // see a worker and start none.
  state.worker.reset();
  // The body owns the only handle: it joins on the stop thread, or here when that
  // thread cannot start and the body is released unrun.
  if (state.stop_spawn) {
    (void)state.stop_spawn("qx-macro-qstop", [owned = std::move(owned)]() mutable { owned.reset(); });
  }
}

void macro_quotes_upkeep(MacroQuotesState& state) {
  // With live quotes disabled a paused worker stays held, since ensure could not start its
  // successor.
  if (state.worker && state.worker->shared && state.worker->shared->paused.load() && state.enabled)
    macro_quotes_drop_worker(state);
  macro_quotes_ensure_worker(state);
  // A shown market page keeps its copy fresh, which also tells the worker it is watched.
  macro_quote_board_cached(state);
}

const macro::QuoteBoard& macro_quote_board_cached(MacroQuotesState& state) {
  const auto now = state.mono_now();
  // A copy taken at 1,000 ms still serves at 1,249 ms and is renewed at 1,250 ms. A clock reading
  // earlier than the last copy also counts as fresh.
  if (state.board_taken_at && (now < *state.board_taken_at || now - *state.board_taken_at < kQuoteBoardRefresh))
    return state.board;
  // Without a worker the last copy stays readable, and its time is left alone.
  if (!state.worker || !state.worker->shared) return state.board;
  state.board = macro::quote_board_snapshot(*state.worker->shared);
  state.board_taken_at = now;
  return state.board;
}

void macro_quotes_after_login_change(MacroQuotesState& state) {
  if (!state.worker) return;
  if (state.worker->shared && state.worker->shared->finished.load()) macro_quotes_drop_worker(state);
  macro_quotes_ensure_worker(state);
}

bool macro_quotes_request_chain(MacroQuotesState& state, std::string_view text) {
  if (!state.worker || !state.worker->shared) return false;
  macro::quote_worker_push_request(*state.worker->shared, std::string(text));
  return true;
}

QuoteSnapshot quote_snapshot(int64_t interval_ms, const macro::QuoteBoard& board, std::string_view symbol,
                             int64_t now_ms) {
  QuoteSnapshot q;
  if (!board.quotes) return q;
  const auto it = board.quotes->entries.find(std::string(symbol));
  if (it == board.quotes->entries.end()) return q;
  const feed_schwab::QuoteRow& row = it->second.row;
  // Price falls back from last trade to mark to midpoint: with only a bid of 10.00 and an ask of
  // 10.10 it is 10.05.
  if (row.last) {
    q.kind = 1;
    q.price = *row.last;
  } else if (row.mark) {
    q.kind = 1;
    q.price = *row.mark;
  } else if (row.bid && row.ask) {
    q.kind = 1;
    q.price = (*row.bid + *row.ask) / 2;
  } else {
    q.kind = 0;  // one side alone is no price
  }
  q.pct_change = row.percent_change;
  q.market_time_ms = std::max(row.quote_time, row.trade_time);
  // Delay runs from market time to when the entry was updated, not to now, in whole seconds:
  // 12,500 ms against 10,000 ms gives 2. A market time ahead of the update gives 0, and without a
  // market time the delay stays unset.
  if (q.market_time_ms > 0) q.delay_s = std::max<int64_t>(0, (it->second.updated_ms - q.market_time_ms) / 1000);
  q.freshness = macro::quotes_lookup_symbol(*board.quotes, symbol, now_ms, interval_ms);
  return q;
}

}  // namespace qx::macro_ui
