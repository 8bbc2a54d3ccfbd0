#pragma once
// The card form written into the current card before a run (and again with
// the run's result when it ends): a new card when there is none, the form's
// texts, the sign-off (stamped only when it changes), the strategy, its
// parameters, the data, the costs, the controls, the instruments and the runs.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backtest/card.hpp"
#include "backtest/error.hpp"
#include "core/json.hpp"

namespace qx::backtest {

struct CardRunEntry {
  std::string run_hash;
  std::string time;
  double net = 0;
  uint32_t trades = 0;
  bool halves_both_positive = false;
  std::string controls_line;
  std::string report;
};

struct CardStrategyInfo {
  std::string file_name;  // the strategy entry's name
  uint64_t source_hash = 0;
  uint64_t identity_hash = 0;  // 0 when the strategy could not be loaded
  std::vector<std::pair<std::string, double>> parameters;
};

struct CardDataInfo {
  uint8_t venue = 0;
  std::string symbol;
  std::string from, to;  // as typed
  std::string tz;        // the zone name of the instrument's session
};

// The card id of a strategy file: the name's stem through card_id_from_title
// ("strategy" when there is no usable name).
std::string card_id_for_strategy_file(std::string_view file_name);

// (name, value) per input definition: the run's value at its slot, else the default.
struct CardInputDef {
  std::string name;
  size_t slot = 0;
  double default_value = 0;
};
std::vector<std::pair<std::string, double>> card_parameter_list(const std::vector<CardInputDef>& defs,
                                                                const std::vector<double>& values);

// "2024-03-04T09:30:00.000000000Z" and "2024-03-04".
std::string card_time_text(int64_t utc_ns);
std::string card_date_text(int64_t utc_ns);

// The updated card; a configuration error when a new card's id is not valid.
std::expected<core::JsonValue, BacktestError> card_update_for_run(
    const std::optional<core::JsonValue>& current, std::string_view card_id, const TestCardForm& form,
    const CardStrategyInfo& strategy, const CardDataInfo& data, const std::optional<CardRunEntry>& run, int64_t now_ns);

}  // namespace qx::backtest
