#pragma once
// The input of one backtest run besides the strategy, with the tester's
// defaults. Money is signed 64-bit millionths of a currency unit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "engine/runtime/config.hpp"

namespace qx::backtest {

struct BacktestInstrument {
  core::VenueCode venue = core::VenueCode::None;
  std::string symbol;
};

// Fees of the run's paper venue for one instrument (index into `instruments`).
struct BacktestFee {
  uint64_t instrument = 0;
  uint32_t taker_bp = 0;
  int32_t maker_bp = 0;  // negative: a rebate
};

struct BacktestRisk {
  int64_t max_position = 0;
  int64_t max_order_qty = 0;
  int64_t max_daily_loss = 0;  // money
  uint32_t lockout_minutes = 0;
  // The scale of the two sizes: 255 compares them with the instrument's raw sizes, any
  // other value is their number of decimals (the live account's limits are kept at 8).
  uint8_t qty_exp = 255;
};

struct BacktestJournalOption {
  std::string text;
  uint8_t flag = 0;
};

struct BacktestConfig {
  std::string data_folder;  // the recordings root; a last component "sample" marks the sample days
  uint8_t replay_mode = 1;
  std::vector<BacktestInstrument> instruments;  // the n-th gets instrument slot n (1-based)
  engine::EngineSettings engine;
  std::string settings_name = "override";
  std::vector<BacktestFee> fees;
  std::vector<uint64_t> aux_values;
  std::optional<BacktestJournalOption> journal;  // refused when set
  int64_t start_ns = 0;
  int64_t end_ns = 0;  // exclusive
  BacktestRisk risk;
  uint64_t latency_ns = 500'000;
  int64_t capital = 10'000'000'000;
  uint64_t tracker_params[2] = {0, 0};  // the second is the report's seed
  uint16_t warmup_sessions = 1;
  // Off: the strategy runs and logs what it would send, but is never armed.
  bool arm_strategies = true;
};

// The tester's shard count for `processors`: a quarter of them, 1 to 4.
uint64_t backtest_shard_count(uint64_t processors);

// The tester defaults (asks the system for its processor count).
BacktestConfig backtest_default_engine_config();

}  // namespace qx::backtest
