#pragma once
// The CSV import plan: how one market-data text file is read (columns, time form,
// scaling, file kind) and how the imported instrument is described. Plain data,
// passed by value; every thread works on its own copy.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/time.hpp"

namespace qx::import {

// What a file holds.
enum class CsvFileKind : uint8_t { Trades = 0, Quotes = 1, Depth = 2, Bars = 3, TradesWithTopOfBook = 4 };

// How the time column is written: numbers since 1970 in a unit, or date-time text.
enum class CsvTimeUnit : uint8_t { Seconds = 0, Milliseconds = 1, Microseconds = 2, Nanoseconds = 3, Text = 4 };

// The trading session given to the imported instrument.
enum class SessionHours : uint8_t { AllDay = 0, UsStocks = 1, CmeFutures = 2 };

// An optional 0-based column number.
using ColumnIndex = std::optional<uint64_t>;

struct CsvImportPlan {
  ColumnIndex time;
  ColumnIndex event_time;
  ColumnIndex price;
  ColumnIndex size;
  ColumnIndex side;
  ColumnIndex action;
  ColumnIndex trade_id;
  ColumnIndex bid_price;
  ColumnIndex bid_size;
  ColumnIndex ask_price;
  ColumnIndex ask_size;
  ColumnIndex open;
  ColumnIndex high;
  ColumnIndex low;
  ColumnIndex close;
  ColumnIndex volume;
  ColumnIndex sequence;
  std::string symbol;
  std::string source;
  int64_t tick_units = 1;
  int64_t point_value = 1'000'000;
  core::ZoneKind time_zone = core::ZoneKind::Utc;
  int16_t time_zone_offset = 0;
  int32_t price_scale_exp = 0;
  int32_t size_scale_exp = 0;
  bool has_header = false;
  bool side_is_buyer_maker = false;
  bool swap_sides = false;
  bool snapshot_rows = false;
  SessionHours session_hours = SessionHours::AllDay;
  CsvFileKind kind = CsvFileKind::Trades;
  CsvTimeUnit time_unit = CsvTimeUnit::Seconds;
  core::AssetClass asset_class = core::AssetClass::CryptoSpot;
  uint8_t delimiter = ',';
  uint8_t price_decimals = 2;
  uint8_t size_decimals = 0;
  core::VenueCode venue = core::VenueCode::Imported;
};

// What role assignment found besides the plan's columns.
struct ColumnRoles {
  bool bars_marker = false;       // all four bar columns were found
  bool databento_marker = false;  // rtype, instrumentid or publisherid is a column
};

// Header name in its matching form: ASCII letters and digits only, lower case.
std::string normalize_column_name(std::string_view text);

// Gives the plan's 17 columns their roles from normalized header names (alias order
// beats column order) and sets `side_is_buyer_maker`.
ColumnRoles assign_column_roles(const std::vector<std::string>& normalized, CsvImportPlan& plan);

// "trades", "quotes", "depth", "bars" or "l1".
std::string_view csv_file_kind_name(CsvFileKind kind);

}  // namespace qx::import
