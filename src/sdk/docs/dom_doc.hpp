#pragma once
// The depth-of-market ladder's settings document (34 members, read all or
// nothing), the column drag of its header and the layout of its popup lists.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/ladder.hpp"
#include "core/multifeed.hpp"
#include "scene/nav/block_settings.hpp"
#include "sdk/docs/chart_sections.hpp"
#include "sdk/docs/keys.hpp"

namespace qx::sdk {

// Where the ladder keeps its middle row.
struct DomCenter {
  enum Kind : uint8_t { Last = 0, Mid = 1, Manual = 2, Band = 3 };
  Kind kind = Last;
  int64_t value = 0;  // ticks for Manual, 0..=49 for Band
  bool operator==(const DomCenter&) const = default;
};
std::expected<DomCenter, Msg> parse_dom_center(std::string_view text);
std::string dom_center_text(const DomCenter& c);

struct DomSettings {
  uint32_t instrument = 0;
  uint32_t rows = 50;
  uint32_t ticks_per_row = 1;
  DomCenter center;
  uint32_t center_idle_ms = 5000;
  core::DomColumnLayout columns = core::dom_default_column_order();
  std::array<float, core::kDomColumnCount> widths = filled_widths();
  std::array<std::string, core::kDomColumnCount> titles;  // "" none; at most 15 bytes
  uint32_t recent_prints = 0;
  int64_t recent_reset_ns = 0;          // 0 never
  uint8_t recent_reset_mode = 0;        // 0 idle, 1 first
  uint8_t recent_prints_direction = 0;  // 0 newest_right, 1 newest_left
  int64_t recent_flash_ns = 0;
  uint32_t pull_window_ms = 0;
  int64_t large_lot = 0;
  bool show_orders = true;
  int64_t order_qty = 0;
  std::optional<Bracket> bracket;
  bool use_bracket = false;
  bool one_click = false;
  bool show_icebergs = false;
  uint32_t iceberg_min_fills = 2;
  int64_t iceberg_min_qty = 0;
  uint32_t iceberg_stay_ms = 120000;
  std::optional<uint32_t> iceberg_color_buy, iceberg_color_sell;
  std::vector<core::FeedRef> overlay_feeds;
  bool combined_book = false;
  uint8_t quote_mix = 0;  // 0 separate, 1 same
  std::optional<core::FeedRef> primary_feed;
  WindowSize size{360, 800};
  scene::BlockSettings block_style;
  TradedStyle traded_style;
  std::optional<int64_t> ticket_price;  // read, never written

  static std::array<float, core::kDomColumnCount> filled_widths() {
    std::array<float, core::kDomColumnCount> w;
    w.fill(1.0f);
    return w;
  }
};

// Checks every member, then applies them all; a refused document changes nothing.
std::expected<void, Msg> dom_settings_from_json(DomSettings& s, const core::JsonValue& v);
// The 34 members in their fixed order.
core::JsonValue dom_settings_to_json(const DomSettings& s);

// A column list ("columns", "column_order"): known names, each once.
std::expected<std::vector<uint8_t>, Msg> parse_dom_column_list(const core::JsonValue& v, std::string_view key);
// "column_order" and "columns" of a document over the current layout: the new
// order and visible set, or the first key's message. An 18-name order from
// before the two recent-prints columns gains them beside "price".
std::expected<core::DomColumnLayout, Msg> read_dom_column_settings(const core::JsonValue& v,
                                                                   const core::DomColumnLayout& current);
// "separate" 0, "same" 1; none for any other text.
std::optional<uint8_t> quote_mix_from_text(std::string_view text);
// "newest_right" 0, "newest_left" 1; none for any other text.
std::optional<uint8_t> prints_direction_from_text(std::string_view text);

// Width of a column being resized: the start width doubled every 80 px, within 0.2..=6.
float dom_column_resize(float start_width, float start_x, float x);
// Moves `dragged` to the place of the column under the pointer; the same column or
// one not in the order changes nothing.
void dom_column_move(std::array<uint8_t, core::kDomColumnCount>& order, uint8_t dragged, uint8_t under_pointer);

struct PopupRect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PopupRect&) const = default;
};
// The row rectangles of a popup list opened below `anchor` inside `panel` at UI scale `s`.
std::vector<PopupRect> dom_popup_layout(const std::vector<std::string>& entries, PopupRect anchor, PopupRect panel,
                                        float s);

}  // namespace qx::sdk
