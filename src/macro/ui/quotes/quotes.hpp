#pragma once
// The program's one handle on the broker quote worker (the Macro tab and the option
// chain window share it, so the broker's request budget is spent once): the one running worker, its fixed
// settings, the board copy the pages read (taken at most every 250 ms), the status the
// pages show, and one symbol's quote out of a board copy. Touched only by the UI thread;
// a worker being replaced is stopped and joined on a short thread of its own, so the
// frame never waits for a broker request to finish.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "macro/quotes/worker.hpp"
#include "macro/ui/workers/worker.hpp"

namespace qx::macro_ui {

// Fixed settings of the tab's worker.
inline constexpr uint64_t kQuoteIdlePauseMs = 45'000;
inline constexpr uint64_t kQuotePollMs = 5'000;
inline constexpr uint64_t kQuoteSymbolRefreshMs = 900'000;
inline constexpr uint32_t kQuoteRequestsPerMinute = 100;
// How long a board copy serves before the next read takes a new one.
inline constexpr auto kQuoteBoardRefresh = std::chrono::milliseconds(250);

struct MacroQuotesState {
  std::optional<std::string> lake_root;
  macro::QuoteBoard board = macro::board_new();
  std::optional<std::chrono::steady_clock::time_point> board_taken_at;
  macro::QuoteWorkerSpawner spawner;
  std::optional<macro::QuoteWorker> worker;
  uint32_t generation = 0;
  bool enabled = false;
  // Where the broker folder lives (the App's data folder).
  std::string data_folder;
  // Seams: the monotonic clock of the throttle, the wall clock (ms since 1970) of the
  // freshness lookups, and the spawner of the thread that stops a dropped worker.
  std::function<std::chrono::steady_clock::time_point()> mono_now = [] { return std::chrono::steady_clock::now(); };
  std::function<int64_t()> wall_now_ms;
  ThreadSpawner stop_spawn = macro_default_spawner();
};

enum class QuoteWorkerStatusKind : uint8_t { Off, Starting, Waiting, Live, Stopped };
struct QuoteWorkerStatus {
  QuoteWorkerStatusKind kind = QuoteWorkerStatusKind::Off;
  std::string text;  // Stopped: the board's status text, or "stopped"
  bool operator==(const QuoteWorkerStatus&) const = default;
};

// The settings the tab always starts its worker with.
macro::QuoteWorkerSettings macro_quotes_settings(const MacroQuotesState& state);
// Starts the worker when none runs and live quotes are enabled; otherwise nothing.
void macro_quotes_ensure_worker(MacroQuotesState& state);
// Pure: what the pages say about the worker.
QuoteWorkerStatus macro_quotes_status(const MacroQuotesState& state);
// Lets the worker go without waiting for it: it is told to stop and joined on
// "qx-macro-qstop" (joined here only when that thread cannot start).
void macro_quotes_drop_worker(MacroQuotesState& state);
// While a market-data page is shown: a worker that paused itself for idleness is
// replaced by a new one, one is started when none runs, and the board copy renewed.
void macro_quotes_upkeep(MacroQuotesState& state);
// The board copy, renewed from a running worker once 250 ms have passed since the last.
const macro::QuoteBoard& macro_quote_board_cached(MacroQuotesState& state);
// After a new broker login: a worker that has ended (for one, because nobody was signed
// in) makes way for one that reads the new login. Nothing happens when none is held.
void macro_quotes_after_login_change(MacroQuotesState& state);
// Queues a chain request (an underlying's text) with the running worker; false when
// none runs.
bool macro_quotes_request_chain(MacroQuotesState& state, std::string_view text);

// One symbol's quote as the pages show it.
struct QuoteSnapshot {
  uint64_t kind = 2;  // 0 on the board without a usable price, 1 priced, 2 not on the board
  double price = 0;
  std::optional<double> pct_change;
  std::optional<int64_t> delay_s;
  macro::QuoteFreshness freshness;
  int64_t market_time_ms = 0;
};
QuoteSnapshot quote_snapshot(int64_t interval_ms, const macro::QuoteBoard& board, std::string_view symbol,
                             int64_t now_ms);

}  // namespace qx::macro_ui
