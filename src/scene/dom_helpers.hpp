#pragma once
// State the DOM ladder's panel edits from outside: custom column titles, the
// block-book style, the iceberg colours and the "recent" columns' per-price
// totals that go back to zero after a timer; plus the cell of an order on the
// ladder and two checks on chart column lists.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scene/nav/block_settings.hpp"
#include "scene/nav/chart_book.hpp"

namespace qx::scene {

inline constexpr size_t kDomTitleBytes = 16;
using DomTitleSlots = std::array<std::array<char, kDomTitleBytes>, core::kDomColumnCount>;

// The fields of the ladder's layout read here. Row 0 (the top row) is at the anchor price.
struct DomLadderLayout {
  bool laid_out = false;
  int64_t anchor = 0;    // ticks
  int64_t row_size = 1;  // ticks per row; 0 reads as 1
  int64_t first_row = 0;
  int64_t visible_rows = 0;
  float row_height = 0;
  float first_y = 0;
  uint8_t column_count = 0;  // at most 20
  std::array<DomColumnKind, core::kDomColumnCount> kinds{};
  std::array<float, core::kDomColumnCount> col_x{};
  std::array<float, core::kDomColumnCount> col_w{};
};

struct OptionalColor {
  bool present = false;
  uint32_t rgba = 0;
};

struct CellRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const CellRect&) const = default;
};

// Trades' sides: sold (hit at the bid) and bought (lifted at the ask).
inline constexpr uint8_t kRecentSold = 0;
inline constexpr uint8_t kRecentBought = 1;
inline constexpr uint8_t kRecentNoSide = 2;
// Reset modes: each trade at a price restarts its timer, or the timer runs from the first trade.
inline constexpr uint8_t kRecentHoldIdle = 0;
inline constexpr uint8_t kRecentHoldFirst = 1;

struct RecentEntry {
  int64_t expiry = 0;
  int64_t key = 0;
  uint8_t side = 0;
};

struct RecentTotal {
  int64_t total = 0;
  int64_t expiry = 0;
};

struct RecentTotals {
  std::deque<RecentEntry> queue;  // timers in the order they were started
  int64_t reset = 0;              // ns; 0 = totals never reset
  int64_t flash = 0;              // ns the newest trade's cell flashes
  uint8_t hold = kRecentHoldIdle;
  int64_t last_key = 0;
  uint8_t last_side = kRecentNoSide;
  int64_t last_time = 0;
  std::array<std::unordered_map<int64_t, RecentTotal>, 2> totals;
  uint64_t changes = 0;
};

struct DomLadderState {
  std::optional<DomLadderLayout> layout;
  RecentTotals recent;
};

// The DOM ladder's state, which the titles, block style and iceberg colours below edit.
struct DomPanelState;

// The custom title of the kind when its slot is set, else the kind's default title.
std::string_view dom_column_title(DomColumnKind kind, const DomTitleSlots& slots);
// Keeps the longest prefix of at most 15 bytes ending on a character boundary; none clears the slot.
void dom_set_column_title(DomPanelState& s, DomColumnKind kind, std::optional<std::string_view> text);
// The slot's text when set and valid UTF-8.
std::optional<std::string_view> dom_custom_column_title(const DomPanelState& s, DomColumnKind kind);

// The on-screen cell of a price in the first visible column of the kind.
std::optional<CellRect> dom_order_cell(const DomLadderState& s, int64_t price, DomColumnKind kind);

// Stores a style that differs (floats compared exactly) and raises the ladder's redraw generation,
// so the block book is built again.
void dom_set_block_style(DomPanelState& s, const BlockSettings& style);
// Stores colours that differ and counts the change; two absent colours are equal whatever
// their colour words hold, and a present colour 0 (transparent) is a colour.
void dom_set_iceberg_colors(DomPanelState& s, OptionalColor buy, OptionalColor sell);

// The key under which a trade price counts: rounded down to a multiple of the row size (0 reads as 1).
int64_t recent_price_key(int64_t price, int64_t row_size);
void recent_totals_configure(RecentTotals& r, int64_t reset_ns, int64_t flash_ns, uint8_t hold);
// Removes the totals whose timers ran out by `now`; true when any was removed.
bool recent_totals_expire(RecentTotals& r, int64_t now);
void recent_totals_add(RecentTotals& r, int64_t key, uint8_t side, int64_t size, int64_t now);

struct RecentPair {
  int64_t sold = 0;
  int64_t bought = 0;
  bool operator==(const RecentPair&) const = default;
};
RecentPair recent_totals_get(const RecentTotals& r, int64_t key);

struct OrderbookColumns {
  std::array<DomColumnKind, 8> kinds{};
  uint8_t count = 0;
};
// One to eight different kinds of bid_size, bid_traded, price, ask_traded, ask_size, delta, volume.
std::optional<OrderbookColumns> check_orderbook_columns(std::span<const uint8_t> kinds);
// The slot entries below n, in slot order.
std::vector<uint8_t> profile_visible_order(const std::array<uint8_t, 8>& slots, uint8_t n);

}  // namespace qx::scene
