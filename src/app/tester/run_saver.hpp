#pragma once
// The saver of a finished run: the tester's request and the run's result
// (report, trades, equity, daily rows and the journal it is handed, empty for a
// run without the chart) become one run folder under the runs folder.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "app/runs/run_prepare.hpp"
#include "backtest/plain_run.hpp"
#include "core/time.hpp"

namespace qx::app {

// The strategy a run was made with.
struct TesterStrategyRecord {
  std::string name;  // the file's stem
  std::string file;  // its path
  uint64_t source_hash = 0;
  uint64_t fingerprint = 0;
};

// The run's choices the request does not carry.
struct TesterRunChoices {
  double size = 0.0;
  uint8_t direction = 0;
  bool allow_trading = true;
  bool skip_quiet = false;
  std::vector<double> live_input_values;
  // The journal's times in this zone (kind, offset minutes); none: UTC.
  std::optional<std::pair<core::ZoneKind, int16_t>> journal_zone;
  std::optional<double> speed;  // the speed a visual run started with; none: Max
};

// The settings a saved folder keeps, from the request and the choices.
RunSettings tester_run_settings(const backtest::TesterRunRequest& request, const TesterStrategyRecord& strategy,
                                const TesterRunChoices& choices);

// The report's JSON and its lists as the folder writes them.
RunReport tester_run_report(const backtest::RunResult& result);

class RunFolderSaver final : public backtest::RunSaver {
 public:
  RunFolderSaver(RunSaveContext context, TesterStrategyRecord strategy, TesterRunChoices choices = {});
  std::expected<void, std::string> save(const backtest::TesterRunRequest& request, const backtest::RunResult& result,
                                        const backtest::JournalStore& journal) override;
  // The folder of the last save; empty before one succeeded.
  const std::string& saved_folder() const { return saved_folder_; }

 private:
  RunSaveContext context_;
  TesterStrategyRecord strategy_;
  TesterRunChoices choices_;
  std::string saved_folder_;
};

}  // namespace qx::app
