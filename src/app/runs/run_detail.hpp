#pragma once
// Reading saved runs back: a few facts per folder for the runs list, everything
// for one opened run. Both are lenient: a member missing or of the wrong type
// gives an empty value, so a hand-edited run.json still opens.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runs/run_folder.hpp"

namespace qx::app {

// One row of the runs list.
struct RunListRow {
  std::string folder;
  std::string timestamp;
  std::string strategy;
  std::string strategy_file;
  std::string symbol;
  std::string note;
  std::vector<std::string> tags;
  std::string run_hash;
  std::string source_hash;
  double net_profit = 0.0;
  double max_drawdown = 0.0;
  std::optional<double> profit_factor;
  uint32_t trades = 0;
  bool starred = false;
};

// One line of trades.csv as read back.
struct TradeRow {
  std::string side;
  uint64_t n = 0;
  int64_t entry_t = 0;
  int64_t exit_t = 0;
  double size = 0.0;
  double entry_price = 0.0;
  double exit_price = 0.0;
  double pnl = 0.0;
  double fees = 0.0;
  double mae = 0.0;
  double mfe = 0.0;
};

// One opened run.
struct RunDetail {
  RunListRow row;
  std::vector<TradeRow> trades;
  std::vector<std::string> journal;
  std::vector<RunInput> inputs;
  std::string settings_text;
  double win_rate = 0.0;
  std::string instrument;
  std::string range;
  std::string data_source;
  std::string mode;
  uint32_t candle_seconds = 0;
  double deposit = 0.0;
  std::string latency;
  std::string speed;
  std::string set_text;
};

// The list row of a folder whose run.json has been read and accepted.
RunListRow run_list_row_from_json(const std::string& folder, const core::JsonValue& run_json);

// Everything of one run folder: run.json and trades.csv must read; a missing
// journal is empty.
std::expected<RunDetail, RunsError> run_detail_load(const std::string& folder);

// The trades of a trades.csv text: header skipped, lines of fewer than 12 fields skipped.
std::vector<TradeRow> run_trades_from_csv(std::string_view text);

// A signed whole number of a CSV field (trimmed, optional sign); 0 for anything else.
int64_t csv_int_field(const std::vector<std::string_view>& fields, size_t k);

}  // namespace qx::app
