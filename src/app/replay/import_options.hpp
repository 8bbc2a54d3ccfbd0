#pragma once
// The import window's option rows without drawing: their labels and item orders, the
// name rule, and which edits re-read the file (`edited`), which only mark the price
// grid as the user's (`grid_edited`), and which need neither.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/plan.hpp"

namespace qx::app {

// "as written", "divide by 100 (cents)", …, "times 10^{}" for any other exponent.
std::string scale_label(int32_t exp);
// The exponents offered, in item order.
const std::vector<int32_t>& import_price_scale_items();
const std::vector<int32_t>& size_scale_items();
// "seconds", …, "date and time text"; the drop-down's order is 4, 0, 1, 2, 3.
std::string_view time_unit_label(import::CsvTimeUnit unit);
const std::vector<import::CsvTimeUnit>& time_unit_items();
// The zones offered (offset 0 each) with their labels, in item order.
const std::vector<std::pair<core::ZoneKind, std::string_view>>& zone_items();
// "Trades (ticks)", …; "24 hours, every day (crypto)", ….
std::string_view file_kind_label(import::CsvFileKind kind);
std::string_view session_hours_label(import::SessionHours hours);
// The name in the app as typed: ASCII letters, digits, '-' and '_' only, at most 24.
std::string import_clean_symbol(std::string_view typed);

// What an edit of the plan asks of the window.
enum class ImportEditKind : uint8_t {
  FileKind,
  Name,
  TimeUnit,
  TimeZone,
  PriceScale,
  SizeScale,
  TradingHours,
  SwapSides,
  BuyerIsMaker,
  SnapshotRows,
  PriceGrid,
};
struct ImportEditEffect {
  bool rescan = false;       // the rows are read differently: read the file again
  bool grid_edited = false;  // the user now owns the price grid
};
ImportEditEffect import_edit_effect(ImportEditKind kind);

// "Tick = {}. Found from the first rows; change it only if the chart's price steps look wrong."
std::string tick_line(int64_t tick_units, uint8_t price_decimals);

}  // namespace qx::app
