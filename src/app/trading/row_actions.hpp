#pragma once
// The buttons at the end of an account table's rows, without a window: which
// order intent each one sends (Close, Half, Reverse, Close a size, Flatten, the
// stop and target lines of a position; Cancel, Change and Cancel all of a
// waiting order), when it is enabled, the readers of the sizes and prices typed
// into their fields with the sentence a refusal shows, and the typed texts kept
// per panel from frame to frame. Every intent travels the panel's order road
// (its route, the limits, the question) like an order from a ladder.
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/trading/accounts.hpp"
#include "core/instrument.hpp"
#include "sdk/panels/order_intent.hpp"

namespace qx::app {

// ---- typed numbers

// A decimal text read on a grid of `step` units at `decimals` decimals: an
// optional sign, digits with at most one point, further decimals only "0". The
// value is divided by the step rounding towards minus infinity: exact with the
// step count, or off the grid between `steps` and `steps + 1`.
struct GridValue {
  enum class Kind : uint8_t { Error, Off, Exact };
  Kind kind = Kind::Error;
  int64_t steps = 0;  // Exact: the count; Off: the count below (the one above is steps + 1)
  bool operator==(const GridValue&) const = default;
};
GridValue parse_decimal_on_grid(int64_t step, uint8_t decimals, std::string_view text);

// A price typed for an instrument (white space around it and every "," dropped):
// the price in ticks when it is a whole number of ticks above 0; none otherwise
// or when the instrument is not in the list.
std::optional<int64_t> parse_price_for_instrument(std::span<const core::Instrument> instruments, uint32_t instrument,
                                                  std::string_view text);
// A size typed for an instrument, in its units ("," reads as the point, extra
// decimals round half up, above 0); none when it does not read or the
// instrument is not in the list.
std::optional<int64_t> parse_size_for_instrument(std::span<const core::Instrument> instruments, uint32_t instrument,
                                                 std::string_view text);

// ---- sizes of the position buttons

// The lot every size rule rounds to: `lot_units` when 2 or more, else 1 (1 too
// for an instrument not in the list).
int64_t instrument_lot(std::span<const core::Instrument> instruments, uint32_t instrument);
// Half of |quantity| rounded down to whole lots; none when that is below one
// lot or not below the whole position.
std::optional<int64_t> half_size(int64_t quantity, int64_t lot);
// The size a typed size closes: both rounded down to whole lots, the smaller of
// the two; none below one lot.
std::optional<int64_t> close_size(int64_t quantity, int64_t lot, int64_t typed);

// The stop and the target of a position: the first waiting orders of its
// instrument on the closing side, a "Stop" or "Stop limit" and a "Limit".
struct ProtectionEntry {
  bool found = false;
  uint64_t order_id = 0;
  int64_t ticks = 0;
};
struct ProtectionInfo {
  ProtectionEntry stop, target;
};
ProtectionInfo find_protection(std::span<const OrderRow> orders, const PositionRow& position);
// "Stop (now 64,000.00)" or "Target (none yet)".
std::string protection_label(std::span<const core::Instrument> instruments, uint32_t instrument, bool stop,
                             const ProtectionEntry& entry);

// ---- the intents

sdk::OrderIntent close_part_intent(uint32_t instrument, int64_t size);  // Close, Half, Close a size
sdk::OrderIntent reverse_intent(uint32_t instrument);
sdk::OrderIntent flatten_intent(uint32_t instrument);  // the waiting orders cancelled, then the whole position
sdk::OrderIntent cancel_order_intent(uint64_t order_id);
sdk::OrderIntent cancel_all_intent();  // every instrument

inline constexpr std::string_view kTypeSize = "Type a size, for example 0.1";
inline constexpr std::string_view kTypePrice = "Type a price, for example 64000.5";
inline constexpr std::string_view kTypeChange = "Type a new price and / or a new size";

// "Close" of the Close a size row.
std::expected<sdk::OrderIntent, std::string_view> close_size_intent(std::span<const core::Instrument> instruments,
                                                                    const PositionRow& position, std::string_view text);
// "Move" (the found order's stop or limit price) or "Add" (a new closing stop or
// limit order of the whole position) on the Stop or the Target line.
std::expected<sdk::OrderIntent, std::string_view> protection_intent(std::span<const core::Instrument> instruments,
                                                                    const PositionRow& position,
                                                                    const ProtectionInfo& found, bool stop,
                                                                    std::string_view text);
// "Change the order": a new price (the stop price of a "Stop" order, the limit
// price otherwise; no price field for a "Market" order) and / or a new size.
std::expected<sdk::OrderIntent, std::string_view> change_order_intent(std::span<const core::Instrument> instruments,
                                                                      const OrderRow& order,
                                                                      std::string_view price_text,
                                                                      std::string_view size_text);

// ---- the table

// The positions table shows its "Last" column from this panel width on.
inline constexpr float kLastColumnWidth = 640.0f;
inline bool last_column_shown(float panel_width) {
  return panel_width >= kLastColumnWidth;
}
// "Waiting (placed outside Ostrevo)" for an order the program did not place.
std::string order_status_text(const OrderRow& order);

// What the user typed into the rows' fields, kept per panel: the More menu's
// fields by (panel, instrument, field: 0 size, 1 stop, 2 target) and the Change
// menu's (price, size) by (panel, order). Entries stay once made.
struct ActionFieldKey {
  uint64_t panel = 0;
  uint32_t instrument = 0;
  uint8_t field = 0;
  auto operator<=>(const ActionFieldKey&) const = default;
};
struct RowActionTexts {
  std::map<ActionFieldKey, std::string> fields;
  std::map<std::pair<uint64_t, uint64_t>, std::pair<std::string, std::string>> changes;
  // The fields whose last submit was refused: the refusal shows until the next edit.
  std::map<ActionFieldKey, bool> field_refused;
  std::map<std::pair<uint64_t, uint64_t>, bool> change_refused;
  std::string& field_text_entry(uint64_t panel, uint32_t instrument, uint8_t field) {
    return fields[{panel, instrument, field}];
  }
  std::pair<std::string, std::string>& change_entry(uint64_t panel, uint64_t order) { return changes[{panel, order}]; }
};

}  // namespace qx::app
