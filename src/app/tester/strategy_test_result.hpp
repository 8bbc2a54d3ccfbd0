#pragma once
// The plain result of a strategy test: the numbers, texts, trades and equity
// curve the Test results window and the chart markers need, read from the
// tester's report. The conversion never fails: a missing or mistyped value
// becomes empty, zero, false or absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"

namespace qx::core {
struct JsonValue;
}

namespace qx::app {

struct EquityPoint {
  int64_t t = 0;  // ns since 1970 UTC
  double equity = 0;
};

struct ResultTrade {
  int64_t entry_t = 0;  // ns since 1970 UTC
  int64_t exit_t = 0;
  double size = 0;         // units of the instrument
  double entry_price = 0;  // as the report gives them
  double exit_price = 0;
  double entry_price_units = 0;  // in price units of the instrument
  double exit_price_units = 0;
  double pnl = 0;
  double fees = 0;
  uint32_t n = 0;
  bool long_side = false;
};
static_assert(sizeof(ResultTrade) == 80);

struct RefusalCount {
  std::string reason;
  uint32_t count = 0;
};

struct StrategyTestResult {
  std::optional<double> profit_factor;
  std::string strategy_name;
  std::string instrument_text;
  std::string latency_text;
  std::string range_text;
  std::vector<EquityPoint> equity;
  std::vector<ResultTrade> trades;
  std::vector<RefusalCount> refusals;
  std::string risk_text;
  std::string run_hash;
  std::optional<std::string> notice;
  double net_profit = 0;
  double win_rate = 0;
  double max_drawdown = 0;
  double fees = 0;
  double net_without_top5 = 0;
  double capital = 0;
  uint64_t wall_ms = 0;
  uint64_t events = 0;
  uint32_t trade_count = 0;
  uint32_t wins = 0;
  uint32_t losses = 0;
  bool sample = false;
};

// The notice of a run without trades (and without a notice of its own).
inline constexpr std::string_view kZeroTradesNotice =
    "The strategy made 0 trades in this range. Its first session is a warm-up in which orders are ignored, and a "
    "strategy that waits for a rare setup may never fire on so little data.";

// The result of a finished run from its report; only tick_units, price_exp and
// qty_exp of the instrument are read.
StrategyTestResult strategy_test_result_from_report(const core::JsonValue& report, const core::Instrument& instrument,
                                                    std::string_view strategy_name, int64_t latency_ns,
                                                    std::string risk_text);

}  // namespace qx::app
