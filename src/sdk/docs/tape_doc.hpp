#pragma once
// The tape (time and sales) panel's settings document: 13 members, read all or
// nothing, with the rules that tie its instrument list to its overlay feeds.
#include <array>
#include <bitset>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/multifeed.hpp"
#include "sdk/docs/keys.hpp"

namespace qx::sdk {

inline constexpr size_t kTapeColumns = 5;
inline constexpr std::string_view kTapeColumnNames[kTapeColumns] = {"time", "price", "size", "side", "venue"};

struct TapeSettings {
  std::vector<uint32_t> instruments;  // the main instrument, then the overlay feeds' ones
  std::vector<core::FeedRef> overlay_feeds;
  std::optional<core::FeedRef> primary_feed;
  int64_t min_qty = 0;
  uint8_t aggressor = 0;  // 0 all, 1 buy, 2 sell
  std::bitset<256> venues = std::bitset<256>().set();
  uint32_t rows = 200;
  int64_t large_lot = 0;
  bool large_only = false;
  int64_t min_notional = 0;
  std::array<uint8_t, kTapeColumns> column_order{0, 1, 2, 3, 4};
  std::array<float, kTapeColumns> column_widths{1, 1, 1, 1, 1};
  WindowSize size{360, 800};
};

// A new tape from the defaults and the document.
std::expected<TapeSettings, Msg> tape_settings_new(const core::JsonValue& v);
// Checks every member, then applies them all; a refused document changes nothing.
std::expected<void, Msg> tape_settings_from_json(TapeSettings& s, const core::JsonValue& v);
// "all" 0, "buy" 1, "sell" 2; none for any other text.
std::optional<uint8_t> aggressor_from_text(std::string_view text);
// A "venues" value: null allows every venue; an array of venue codes (0..=255) or names allows those.
std::expected<std::bitset<256>, Msg> read_tape_venues(const core::JsonValue& v);
// "column_order" of the settings object: all five column names once; none when absent.
std::expected<std::optional<std::array<uint8_t, kTapeColumns>>, Msg> read_tape_column_order(const core::JsonValue& obj);
// "column_widths" of the settings object onto `widths` (0.2..6); whether the key was present.
std::expected<bool, Msg> read_tape_column_widths(const core::JsonValue& obj, std::array<float, kTapeColumns>& widths);
core::JsonValue tape_settings_to_json(const TapeSettings& s);

}  // namespace qx::sdk
