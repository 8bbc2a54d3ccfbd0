#pragma once
// The macro views' hold on the broker quote worker: the one handle the application
// keeps, the rule that starts it when broker quotes are enabled, and the copy of its
// board the views read, refreshed at most every 250 ms.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "macro/quotes/worker.hpp"

namespace qx::macro {

// What the views read of the board: the chain replies and error texts by request text
// (the maps are shared; a new map means new replies) and the worker's state.
struct QuoteBoardSnapshot {
  std::shared_ptr<const ChainBook> chains;
  std::optional<std::string> status;  // the worker's last failure or why it ended
  bool ended = false;                 // the worker's loop has ended
  bool restart = false;               // it ended for lack of demand and may be started again
};

// Least time between two copies of the board.
inline constexpr int64_t kQuoteSnapshotEveryMs = 250;

struct MacroQuotes {
  bool broker_quotes_enabled = false;
  std::optional<QuoteWorker> worker;
  // The settings of a new worker (universe, lake root, broker address, data folder);
  // empty: the built-in universe and the defaults.
  std::function<QuoteWorkerSettings()> settings;
  QuoteWorkerSpawner spawner;  // empty: quote_worker_spawn
  uint64_t workers_started = 0;
  QuoteBoardSnapshot snapshot;
  std::optional<int64_t> refreshed_ms;
};

// The views' copy, refreshed from the worker when 250 ms have passed since the last
// refresh (wall clock, ms) and a worker exists.
const QuoteBoardSnapshot& macro_quotes_snapshot(MacroQuotes& q, int64_t now_ms);
// A worker that ended for lack of demand is dropped while broker quotes are enabled;
// then, with none held and quotes enabled, a new one is started.
void macro_quotes_ensure_worker(MacroQuotes& q);
// Asks the worker to end, waits for it and lets the handle go.
void drop_quote_worker_handle(MacroQuotes& q);
// After a new broker login: a held worker that has ended (for one, because nobody was
// signed in) is dropped and, with quotes enabled, a new one reads the new login. Nothing
// happens when no worker is held.
void macro_quotes_after_login_change(MacroQuotes& q);
// Queues a chain request when a worker is held; false when none is.
bool macro_quotes_request_chain(MacroQuotes& q, std::string_view text);

}  // namespace qx::macro
