#pragma once
// summary.json of a sealed day: twenty integers with the day's key figures.
#include <cstdint>
#include <expected>
#include <string>

#include "core/json.hpp"
#include "store/error.hpp"
#include "store/reader.hpp"

namespace qx::store {

struct DaySummary {
  int64_t first_ts = 0;
  int64_t last_ts = 0;
  int64_t first_trade_time = 0;
  int64_t last_trade_time = 0;
  uint64_t events = 0;
  uint64_t trades = 0;
  uint64_t in_session_trades = 0;
  int64_t price_lo = 0;
  int64_t price_hi = 0;
  int64_t open = 0;
  int64_t close = 0;
  int64_t volume = 0;
  int64_t delta = 0;
  uint64_t prices = 0;
  uint64_t book_gaps = 0;
  uint64_t trade_gaps = 0;
  uint64_t recorder_drops = 0;
  uint64_t recorder_dropped_events = 0;
  uint64_t checkpoints = 0;
  uint64_t snapshots = 0;
  friend bool operator==(const DaySummary&, const DaySummary&) = default;
};

// The JSON object of the twenty members in order, every value an integer.
core::JsonValue summary_to_json(const DaySummary& s);
// Pretty JSON text of the twenty members in order (the content of summary.json).
std::string summary_json_text(const DaySummary& s);
// Parses summary.json text.
std::expected<DaySummary, StoreError> store_parse_summary(std::string_view text);
// Reads summary.json of an opened sealed day.
std::expected<DaySummary, StoreError> store_read_summary(const DayReader& day);

}  // namespace qx::store
