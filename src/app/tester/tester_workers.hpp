#pragma once
// The tester's worker threads: "qx-tester-start" turns a start request into a
// running visual run and answers once with its handles, "qx-tester-plain"
// runs the request without the chart, saves its run folder and answers once
// with the Results row. Both load the strategy from its Strategies entry.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/runs/run_prepare.hpp"
#include "app/strategies/strategy_file.hpp"
#include "backtest/card.hpp"
#include "backtest/plain_run.hpp"
#include "backtest/visual_run.hpp"
#include "strat/params.hpp"

namespace qx::strat {
struct StrategyInstance;
}

namespace qx::app {

template <class T>
class Channel;

// One start request, moved whole into its worker.
struct TesterStartRequest {
  backtest::TesterRunRequest run;  // data, range, instrument, candle frame, capital, latency override
  StrategyEntry strategy;
  std::vector<double> inputs;   // manifest order
  std::optional<double> speed;  // none: Max
  double size = 0;              // 0: the strategy's own
  uint8_t direction = 0;        // 0 the strategy's own, 1 long, 2 short, 3 both
  uint8_t run_flag = 0;         // carried with the load
  bool skip_quiet = false;
  bool start_paused = false;
};

// A strategy made ready for a run: its values and parameters on the tester instrument.
struct StrategyLoad {
  std::string name;
  std::string path;
  std::vector<double> values;  // every manifest input
  strat::StrategyParams params;
  bars::BarType frame;
  core::Instrument instrument;
  std::shared_ptr<const wasm::ScriptModule> module;
  uint8_t run_flag = 0;
};

// The load of an entry, or why the entry cannot run ("… is still compiling", …).
std::expected<StrategyLoad, std::string> strategy_load_from_entry(const StrategyEntry& entry,
                                                                  const std::vector<double>& inputs,
                                                                  const core::Instrument& instrument,
                                                                  const bars::BarType& frame);
// Makes a fresh instance of the load's strategy for a rewound visual run, on
// the instrument the new run reports.
backtest::RestartFactory strategy_restart_factory(const StrategyLoad& load, double size, uint8_t direction);
// A fresh instance of the load's strategy, with the run's size and direction.
std::expected<strat::StrategyInstance, std::string> strategy_load_instance(const StrategyLoad& load, double size,
                                                                           uint8_t direction);
// The override, else the manifest's latency for the load's values, else 0.5 ms.
uint64_t strategy_load_latency(const StrategyLoad& load, std::optional<uint64_t> override_ns);
// The strategy's fingerprint: its module, values and parameters.
uint64_t strategy_load_fingerprint(const StrategyLoad& load);

// What the visual start answers.
struct TesterStarted {
  TesterStartRequest request;
  backtest::VisualRunHandle run;
  StrategyLoad load;
  core::Instrument instrument;  // the request's, with id 1
  uint64_t strategy_fingerprint = 0;
  uint64_t latency_ns = 0;
};
using TesterStartReply = std::variant<std::shared_ptr<TesterStarted>, std::string>;

// The body of "qx-tester-start": exactly one reply (a closed channel drops it).
void tester_start_worker(TesterStartRequest request, std::shared_ptr<Channel<TesterStartReply>> reply);

// One row of the Results list.
struct RunResultRow {
  std::string run_fingerprint;  // the run hash, 16 hex digits; empty when unknown
  std::string strategy_name;    // the strategy file's stem
  std::string detail;           // "synth:TESTUSD, <range>"
  std::string data_text;        // the data-mode label
  std::string card_line;
  std::optional<std::string> note;  // a save that failed says so here
  double net = 0;
  uint64_t strategy_fingerprint = 0;
  int64_t duration_ms = 0;
  uint32_t trades = 0;
  bool visual = false;
};
using PlainRunReply = std::variant<RunResultRow, std::string>;

// The row of a finished run: identity, net result and trade count from its report.
RunResultRow tester_result_row(const backtest::RunResult& result, const StrategyLoad& load,
                               const backtest::TesterRunRequest& request, uint64_t fingerprint, bool visual);

// "Visual run: net +12.50  |  3 trades  |  run fingerprint … |  strategy fingerprint …  |  card line".
std::string run_summary_line(const RunResultRow& row);
// "signed | costs: commission 0.5/side, slippage 1 ticks" and its other forms.
std::string card_line_text(const backtest::TestCardForm& form);

// The body of "qx-tester-plain": the run to the end of the data, its folder
// saved, one reply (a closed channel drops it).
void tester_plain_worker(TesterStartRequest request, std::shared_ptr<Channel<PlainRunReply>> reply,
                         RunSaveContext save);

// Starts the named workers; false when the thread could not be started.
bool tester_spawn_start(TesterStartRequest request, std::shared_ptr<Channel<TesterStartReply>> reply);
bool tester_spawn_plain(TesterStartRequest request, std::shared_ptr<Channel<PlainRunReply>> reply, RunSaveContext save);

}  // namespace qx::app
