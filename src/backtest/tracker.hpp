#pragma once
// The run's accounting: fills, position records, refusals and lock-outs of
// the run's engine become closed trades, an equity series with its drawdown,
// daily rows and the run counters. Money is signed 64-bit millionths.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "oms/pnl.hpp"

namespace qx::core {
struct StreamRecord;
}

namespace qx::backtest {

struct EquityPoint {
  int64_t t = 0;
  int64_t equity = 0;
  int64_t drawdown = 0;  // equity - peak at that moment, never positive
  int64_t position = 0;  // signed positions of all instruments summed
  friend bool operator==(const EquityPoint&, const EquityPoint&) = default;
};

struct TradeRecord {
  int64_t entry_t = 0;
  int64_t exit_t = 0;
  int64_t size = 0;  // the largest absolute position held
  double entry_price = 0;
  int64_t exit_price = 0;
  int64_t pnl = 0;
  int64_t fees = 0;
  int64_t mae = 0;
  int64_t mfe = 0;
  uint32_t n = 0;
  uint32_t instrument = 0;
  uint8_t side = 0;  // 1 opened by a buy, 2 by a sell
  friend bool operator==(const TradeRecord&, const TradeRecord&) = default;
};

struct DailyRow {
  int64_t day = 0;  // days since 1970-01-01 UTC, floor
  int64_t pnl = 0;
  uint32_t trades = 0;
  uint32_t wins = 0;
  friend bool operator==(const DailyRow&, const DailyRow&) = default;
};

struct RunTables {
  std::vector<EquityPoint> equity;
  std::vector<TradeRecord> trades;
  std::vector<DailyRow> daily;
  std::vector<std::pair<uint16_t, uint32_t>> refusals;  // by reason code, ascending
  int64_t initial_equity = 0;
  int64_t fees = 0;
  int64_t turnover = 0;  // money, saturated
  uint64_t maker_fills = 0;
  uint64_t taker_fills = 0;
  uint32_t lockouts = 0;
};

// A fill waiting for the position record that follows it.
struct PendingFill {
  int64_t price = 0;
  int64_t quantity = 0;  // unsigned size as the fill record holds it
  int64_t fee = 0;
  bool maker = false;
  uint8_t side = 0;  // 1 buy, 2 sell
};

// A position record as the accounting reads it.
struct PositionUpdate {
  int64_t t = 0;
  uint32_t instrument = 0;
  int64_t position = 0;
  __int128 cost = 0;     // price x quantity units
  int64_t realised = 0;  // within the epoch
  int64_t open = 0;      // open profit
  int64_t epoch = 0;     // the order management's trading day
  int64_t account = 0;   // the account's profit within the epoch
};

struct InstrumentTradeState {
  int64_t position = 0;
  __int128 cost = 0;
  double avg_price = 0;
  int64_t size = 0;
  int64_t entry_t = 0;
  int64_t realised_at_entry = 0;
  int64_t trade_fees = 0;
  int64_t mae = 0;
  int64_t mfe = 0;
  int64_t epoch = INT64_MIN;
  int64_t epoch_value = 0;
  int64_t realised = 0;  // over the whole run
  uint8_t side = 0;
  std::vector<PendingFill> pending;  // every fill since the last position record, in order
};

struct RunTracker {
  std::vector<EquityPoint> equity;
  std::vector<TradeRecord> trades;
  std::unordered_map<uint32_t, InstrumentTradeState> instruments;
  std::unordered_map<uint16_t, uint32_t> refusals;
  int64_t initial_equity = 0;
  int64_t peak = 0;
  int64_t peak_before_last = 0;  // the peak without the last point (a same-time point replaces it)
  int64_t last_epoch = INT64_MIN;
  int64_t last_epoch_value = 0;
  int64_t total = 0;
  int64_t last_time = 0;
  int64_t fees = 0;
  __int128 turnover = 0;
  uint64_t maker_fills = 0;
  uint64_t taker_fills = 0;
  uint32_t lockouts = 0;
};

RunTracker run_tracker_new(int64_t initial_equity, int64_t start_ns);

// Adds or updates the equity point at t from the epoch's account profit.
void equity_track_point(RunTracker& tr, int64_t t, int64_t epoch, int64_t value);

// A fill of `instrument`: waits for the next position record.
void tracker_on_fill(RunTracker& tr, uint32_t instrument, const PendingFill& fill);
// A position record: walks the fills before it in their order (each its own
// step of the position), closes and opens trades, updates the open trade's
// excursions and the equity series. `scale` turns price x quantity into money.
void tracker_on_position(RunTracker& tr, const PositionUpdate& u, const oms::MoneyScale& scale);
void tracker_on_refusal(RunTracker& tr, uint16_t code);

// Accounts one record of the run's engine stream (kinds 10, 11, 16, 17).
void tracker_on_record(RunTracker& tr, const core::StreamRecord& r, const oms::MoneyScale& scale);

// Daily rows from the equity series, with the trades counted by exit day.
std::vector<DailyRow> daily_rows(const std::vector<EquityPoint>& equity, int64_t initial_equity,
                                 const std::vector<TradeRecord>& trades);

// "3 orders were refused by your risk limit MaxPosition." (the largest count,
// ties to the lowest code), else "4 actions were never sent (unsent).", else none.
std::optional<std::string> run_banner(const std::vector<std::pair<uint16_t, uint32_t>>& refusals, uint64_t unsent);

// Moves the tracker's tables out (daily rows built) and leaves a fresh tracker.
RunTables tracker_take_tables(RunTracker& tr, int64_t start_ns);

}  // namespace qx::backtest
