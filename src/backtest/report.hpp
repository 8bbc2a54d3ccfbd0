#pragma once
// The metrics report of a run (one JSON object, keys in a fixed order, money
// as decimal text with six digits) and the run hash that identifies the run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backtest/config.hpp"
#include "backtest/tracker.hpp"
#include "core/json.hpp"

namespace qx::backtest {

struct DataDay {
  std::string day;  // "2024-01-03"
  bool sealed = false;
  uint64_t rows = 0;
};

// What a finished run knows besides its tables.
struct RunFacts {
  std::vector<std::string> instruments;  // "venue:SYMBOL", in configuration order
  std::vector<DataDay> days;
  std::string range_text;
  std::vector<uint64_t> instrument_digests;  // by slot
  uint64_t oms_digest = 0;
  std::optional<std::string> banner;
  uint64_t fingerprint = 0;
  uint64_t events = 0;  // market events in the data
  uint64_t trades = 0;  // trades in the data
  int64_t wall_ms = 0;
  int64_t events_per_s = 0;
  int64_t strategy_ms = 0;
  int64_t steps = 0;
  bool sample = false;
};

struct RunResult {
  RunTables tables;
  core::JsonValue report;
  uint64_t run_hash = 0;
};

// The run hash over the settings, fees, instrument names, data fingerprint
// and the digests of the engine's final state.
uint64_t backtest_run_hash(const BacktestConfig& config, const RunFacts& facts);

// Computes every metric, the run hash and the report; never fails.
RunResult backtest_report_build(RunTables tables, const BacktestConfig& config, const RunFacts& facts,
                                int64_t open_at_end);

// 16 lower-case hexadecimal digits.
std::string hex16(uint64_t v);

}  // namespace qx::backtest
