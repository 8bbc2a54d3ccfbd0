#pragma once
// The row parser: one record of a market-data CSV file under a plan becomes a
// trade print, a top-of-book quote (or both), an order-book operation, a bar, or
// nothing to import; or it is refused with a message for the user. Prices and
// sizes leave it as integers in units of 1e-9 ("nano-units"), times as ns UTC.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "import/line_reader.hpp"
#include "import/plan.hpp"

namespace qx::import {

// Prices above this (2^62 - 2 nano-units) count as missing.
inline constexpr int64_t kMaxPriceNano = 4'611'686'018'427'387'902;

struct QuoteTop {
  std::optional<int64_t> bid;
  std::optional<int64_t> ask;
  int64_t bid_size = 0;
  int64_t ask_size = 0;
};

// One change of the book: action 0 sets the level (size 0 removes it), 2 clears the book.
struct BookOp {
  int64_t time = 0;
  int64_t price = 0;
  int64_t size = 0;
  uint8_t action = 0;
  uint8_t side = 0;
};

enum class CsvRowKind : uint8_t { Tick, Depth, Ohlcv, Skip };

inline constexpr uint8_t kNoTrade = 255;

// A parsed record; only the fields of its kind are meaningful.
struct CsvRow {
  CsvRowKind kind = CsvRowKind::Skip;
  // Tick rows (Trades, Quotes, TradesWithTopOfBook).
  std::optional<QuoteTop> quote;
  int64_t trade_price = 0;
  int64_t trade_size = 0;
  uint64_t trade_id = 0;
  uint8_t trade_side = kNoTrade;  // 0 buy, 1 sell, 2 unknown, 255 no trade
  int64_t time = 0;               // also the bar's start
  int64_t event_time = 0;
  uint64_t sequence = 0;
  bool clear_book = false;
  // Depth rows.
  std::optional<BookOp> snapshot_clear;
  BookOp op;
  // Bars.
  int64_t open = 0, high = 0, low = 0, close = 0, volume = 0;
};

// What a reader of one file keeps between records.
struct CsvReaderState {
  int64_t last_depth_time = INT64_MIN;
};

// The value of a decimal text times 10^(9 + shift), exact, halves away from zero;
// none when the text is not a number or the result leaves int64.
std::optional<int64_t> parse_decimal_e9(std::string_view text, int32_t shift);

// A date-time text (RFC 3339, Y-M-D or M/D/Y with an optional clock and zone) in ns UTC;
// times without a zone are in the given zone.
std::optional<int64_t> parse_time_text(std::string_view text, core::ZoneKind zone, int16_t offset_minutes);

// The field's text: outer ASCII white space and one pair of enclosing quotes removed;
// empty when the field number is beyond the record.
std::string_view csv_field_text(std::string_view line, std::span<const FieldSpan> spans, uint64_t field);

// Whether a depth record's action word (ASCII letters in lower case) clears the whole
// book; such a record needs no side, price or size.
bool csv_depth_clear_word(std::string_view lowered);

// Parses one record; a refusal is the message for the user.
std::expected<void, std::string> parse_csv_row(const CsvImportPlan& plan, CsvReaderState& state, std::string_view line,
                                               std::span<const FieldSpan> spans, CsvRow& out);

// 0 buy, 1 sell, 2 unknown, 255 not understood.
uint8_t parse_trade_side(std::string_view text, bool buyer_maker, bool swap);

}  // namespace qx::import
