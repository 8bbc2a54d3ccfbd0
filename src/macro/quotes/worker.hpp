#pragma once
// The broker quote worker: one thread, "qx-macro-quotes", that keeps the macro views
// supplied with quotes for the symbol universe, option chains and daily closes, within a
// per-minute request budget, and publishes them whole to a board the user interface
// copies every frame.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "macro/quotes/board.hpp"
#include "macro/quotes/universe.hpp"

namespace qx::macro {

// Records a chain into the lake; with a lake root and none handed in, the worker writes
// to that lake's option source itself.
using ChainRecorder =
    std::function<std::expected<ChainLakeOutcome, std::string>(const OptionChain&, const ChainAnalysis&)>;

// The worker's clock and sleep; tests pass a fake clock whose sleep moves it on.
struct QuoteWorkerClock {
  std::function<int64_t()> now_ms;  // wall clock, ms since 1970
  std::function<void(uint64_t)> sleep_ms;
  std::function<void(int64_t)> on_send;  // each request as it passes the gate (may be empty)
};
QuoteWorkerClock quote_worker_system_clock();

struct QuoteWorkerSettings {
  std::optional<uint64_t> idle_timeout_ms = 45'000;
  SymbolUniverse universe;
  std::optional<std::string> lake_root;
  uint64_t quote_interval_ms = 5'000;
  uint64_t chain_refresh_ms = 900'000;
  uint32_t requests_per_minute = 100;
  bool fetch_daily_history = true;
  // Where the broker answers (tests: the mock's address) and the data folder whose
  // broker folder holds the legacy settings.
  std::string api_base;
  std::string data_folder;
  ChainRecorder record_chain;
  QuoteWorkerClock clock = quote_worker_system_clock();
  // Starts the thread; tests refuse it to see the failure path.
  std::function<std::expected<std::thread, std::string>(std::function<void()>)> start_thread;
};

// A mutex whose section left by an exception marks it poisoned.
struct PoisonMutex {
  std::mutex mutex;
  bool poisoned = false;
};

struct QuoteBoard {
  std::optional<std::string> status;
  uint64_t requests_last_minute = 0;
  uint64_t history_done = 0;
  uint64_t history_total = 0;
  uint64_t quote_interval_ms = 0;
  int64_t last_cycle_ms = 0;
  uint64_t lake_rows_written = 0;
  bool signed_in = false;
  // When the broker's flag last went false, on the worker's clock: a quote held from
  // before that says nothing about the connection now.
  int64_t signed_out_ms = INT64_MIN;
  std::shared_ptr<const QuoteBook> quotes;
  std::shared_ptr<const ChainBook> chains;
  std::shared_ptr<const SymbolUniverse> universe;
};

struct QuoteWorkerShared {
  PoisonMutex board_lock;
  QuoteBoard board;
  PoisonMutex request_lock;
  std::deque<std::string> requests;
  std::atomic<int64_t> last_demand_ms{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> finished{false};
  std::function<int64_t()> clock_ms;  // the heartbeat's clock (the worker's)
};

struct QuoteWorker {
  std::shared_ptr<QuoteWorkerShared> shared;
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<std::thread> join;
  QuoteWorker() = default;
  QuoteWorker(QuoteWorker&&) = default;
  QuoteWorker& operator=(QuoteWorker&&);
  ~QuoteWorker();  // stops and joins
};

// What the application builds at start-up and the macro tab calls to start a worker.
using QuoteWorkerSpawner = std::function<QuoteWorker(QuoteWorkerSettings)>;

// An empty board.
QuoteBoard board_new();
// Whether the broker's market data is connected: its flag is set, or a quote came
// after the flag last went false (a refusal or a pause turns it off at once).
bool quote_board_connected(const QuoteBoard& board);
// Starts the worker; never fails (a refused thread leaves a finished worker whose status
// says why).
QuoteWorker quote_worker_spawn(QuoteWorkerSettings settings);
// Asks the worker to end and waits for it; the shared state stays readable.
void quote_worker_stop_join(QuoteWorker& worker);
// The thread body.
void quote_worker_main(QuoteWorkerSettings settings, std::shared_ptr<QuoteWorkerShared> shared,
                       std::shared_ptr<std::atomic<bool>> stop);

// Queues an option-chain request; nothing wakes the worker.
void quote_worker_push_request(QuoteWorkerShared& shared, std::string symbol);
// A copy of the board; records the caller's demand.
QuoteBoard quote_board_snapshot(QuoteWorkerShared& shared);

// Texts of the worker.
inline constexpr std::string_view kQuotePausedText = "paused: no Macro pane is showing market data";
inline constexpr std::string_view kNoUnderlyingText = "chain has no underlying price";

}  // namespace qx::macro
