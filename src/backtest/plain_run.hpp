#pragma once
// A run without the chart, as the tester's plain-run worker does it: the
// real-tick check of the chosen days, the run's configuration, the batch run
// to the end of the data, the data-mode label and the save of the run folder
// (behind an interface: the run folder's format is not this module's).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/config.hpp"
#include "backtest/report.hpp"
#include "bars/series.hpp"
#include "core/instrument.hpp"

namespace qx::strat {
struct StrategyInstance;
struct StrategyParams;
}  // namespace qx::strat

namespace qx::backtest {

struct JournalStore;

// What was recorded of a day: 0 trades only, 1 level 2, 2 level 3.
enum class BookDepth : uint8_t { TradesOnly = 0, Level2 = 1, Level3 = 2 };

struct RecordedDayEntry {
  uint32_t day = 0;  // YYYYMMDD
  BookDepth depth = BookDepth::TradesOnly;
};

// The fields of the tester's start request that a run reads.
struct TesterRunRequest {
  std::optional<uint64_t> latency_override_ns;
  std::string recordings_root;
  std::string symbol;
  std::vector<RecordedDayEntry> days;
  core::Instrument instrument;
  core::VenueCode venue = core::VenueCode::None;
  std::string range_description;
  bars::BarType frame{0, 60, 0};
  int64_t start_ns = 0;
  int64_t end_ns = 0;
  int64_t capital = 10'000'000'000;
  uint16_t warmup_sessions = 1;
  bool allow_trading = true;  // off: signals only, no order reaches the venue
};

// The tester instrument (the request's, id 1), or the text that says why the
// days cannot be tested on real ticks.
std::expected<core::Instrument, std::string> tester_check_real_tick_days(const TesterRunRequest& r);

// "real ticks + book (level 2)" and the three other labels, by the lowest
// book depth of the days in the range.
std::string data_mode_label(const std::vector<RecordedDayEntry>& days, int64_t start_ns, int64_t end_ns);

// Why a strategy entry cannot be loaded for a run, by its compile state.
enum class StrategyLoadState : uint8_t { Compiling, NoModule, CompileErrors, Indicator, PythonFile, Failed };
std::string strategy_load_refusal(StrategyLoadState state, std::string_view name, uint32_t errors,
                                  std::string_view stored_text);

// The run's size and direction over the strategy's own: a size only when it
// is a finite number above 0; direction 1 long, 2 short, 3 both (others keep
// the strategy's).
void tester_apply_overrides(strat::StrategyParams& params, double size, uint8_t direction);

// The override, else the manifest's latency in ns, else 0.5 ms.
uint64_t tester_order_latency(std::optional<uint64_t> override_ns, std::optional<int64_t> manifest_ns);

// The tester defaults with the request's data, instrument, range, capital,
// warm-up and latency.
BacktestConfig tester_backtest_config(const TesterRunRequest& r, uint64_t latency_ns);

// Saves a finished run (the run folder) with the journal it is handed; an error text
// when it could not.
class RunSaver {
 public:
  virtual ~RunSaver() = default;
  virtual std::expected<void, std::string> save(const TesterRunRequest& request, const RunResult& result,
                                                const JournalStore& journal) = 0;
};

struct PlainRunResult {
  RunResult result;
  std::string data_mode;
  // Empty when the run was saved, else "the run could not be saved: …".
  std::string save_status;
};

// Makes the strategy instance for the tester instrument, or the failure text.
using InstanceFactory = std::function<std::expected<strat::StrategyInstance, std::string>(const core::Instrument&)>;

// The whole run; a failure is one text (a BacktestError's display text for the run's own steps).
std::expected<PlainRunResult, std::string> tester_plain_run(const TesterRunRequest& request, uint64_t latency_ns,
                                                            const InstanceFactory& make_instance, RunSaver* saver);

}  // namespace qx::backtest
