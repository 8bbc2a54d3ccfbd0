#pragma once
// The order-book column beside a price chart ("DOM on chart"): column kinds and
// titles, settings, the strip's layout, its per-build state and the pointer
// queries. Rows share the chart's price scale so each one lines up with the
// candles at the same price.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/ladder.hpp"
#include "scene/format.hpp"
#include "scene/nav/block_book.hpp"
#include "scene/nav/block_settings.hpp"
#include "scene/nav/block_view.hpp"
#include "scene/nav/price_scale.hpp"
#include "scene/style.hpp"

namespace qx::scene {

// One byte kind of a DOM or order-book column (the ids of core::DomColumn);
// names map through core::dom_column_from_name, 255 for an unknown name.
using DomColumnKind = uint8_t;
inline constexpr DomColumnKind kDomKindNone = core::kDomColumnNone;

// The header title this strip shows for a kind; "" for an unknown kind.
std::string_view dom_column_title(DomColumnKind kind);

struct ChartBookSettings {
  float width = 220;  // points
  std::array<DomColumnKind, 8> kinds{};
  uint8_t count = 0;
  uint8_t placement = 0;  // 0 right edge, 1 left of the scale, 2 before the profile columns
  uint8_t shown = 0;
  // 1: the caller reserves the block layer (20 quads a row), so the strip can show
  // its bid and ask sizes as queue blocks; 0 keeps it to numbers and bars.
  uint8_t blocks = 0;
};

// The settings as the 16 bytes a scene key carries: width bits (little-endian),
// eight kinds, count, placement, shown, blocks. Blocks written before the block
// flag existed hold 0 in the last byte and read as a strip without blocks.
void chart_book_settings_pack(const ChartBookSettings& settings, uint8_t (&out)[16]);
ChartBookSettings chart_book_settings_unpack(const uint8_t (&in)[16]);

// In physical pixels.
struct ChartBookLayout {
  std::array<float, 8> col_x{};
  std::array<float, 8> col_w{};
  float book_x = 0;
  float book_w = 0;
  float gap = 0;
  float scale_x = 0;
  float taken_w = 0;
  float handle_w = 0;
  std::array<DomColumnKind, 8> kinds{};
  uint8_t count = 0;
  uint8_t placement = 0;
  uint8_t shown = 0;
};

struct BookHoverRow {
  int64_t price = 0;
  float top = 0;
  float bottom = 0;
  uint32_t row = 0;
};

inline constexpr uint32_t kBookMaxRows = 256;
// Quads of the block layer when `blocks` is set: both sides' blocks for every row the strip can show.
inline constexpr uint32_t kBookBlockQuads = 2 * kBlockSlots * kBookMaxRows;

// What the last block row of a build was drawn with, kept for the hover card.
struct BookBlockParams {
  BlockLayoutSettings layout;
  int64_t now = 0;  // frame time of that build, ns
  float inset = 0;  // pixels between the cell's edge and its blocks
};

// Owned by a chart scene; rebuilt parts are refilled on every scene build.
struct ChartBookState {
  std::optional<int64_t> best_bid;
  std::optional<int64_t> best_ask;
  BlockBook block_book;
  std::vector<BookRow> rows;  // sorted by price, either direction
  BlockSettings block_settings;
  std::vector<BookHoverRow> hover_rows;  // at most kBookMaxRows
  BookBlockParams block_params;
  uint8_t hover_ready = 2;  // 2 until a block row was drawn in this build
  uint32_t sold_color = 0;  // RGBA8 overrides; 0 derived from the style
  uint32_t bought_color = 0;
  uint8_t sold_display = 0;  // 0 number, 1 bar, 2 both
  uint8_t bought_display = 0;
  uint8_t side = 0;       // traded bars grow from the right edge when 1, else the left
  uint32_t grouping = 1;  // ticks per row; 0 reads as 1
  uint32_t rows_drawn = 0;
  uint8_t animating = 0;
  uint8_t enabled = 0;
  int64_t now = 0;  // frame time, ns
};

// Slots reserved by the caller in its PanelScene.
struct ChartBookSlots {
  uint32_t background = 0;
  uint32_t row_quads = 0;  // 8 per row, kBookMaxRows rows
  uint32_t divider = 0;
  uint32_t row_texts = 0;     // 8 per row
  uint32_t header_texts = 0;  // 8
  uint32_t block_quads = 0;   // 20 per row; 0 turns block mode off
};

// Reserves the strip's groups in a scene being laid out (background, row quads, divider,
// row texts and header texts of `text_cap` bytes, and the block layer when `blocks` is 1).
ChartBookSlots chart_book_reserve(PanelScene& s, uint8_t blocks, uint16_t text_cap);

// Pointer targets of the chart panel that belong to the strip.
inline constexpr uint8_t kBookTargetRow = 22;
inline constexpr uint8_t kBookTargetResize = 24;
inline constexpr uint8_t kBookTargetNone = 25;

struct BookColumnHit {
  uint8_t index = 0;
  DomColumnKind kind = kDomKindNone;
};

struct BookHit {
  uint8_t target = kBookTargetNone;
  uint8_t side = 0;   // 1 bid size, 2 ask size, 0 another column
  int64_t price = 0;  // rounded down to the grouping
};

// Lays out the strip left of `right_edge` and moves the price scale of width `scale_w`.
ChartBookLayout chart_book_layout(const ChartBookSettings& settings, float right_edge, float scale_w, float scale);
// Fills col_x and col_w from book_x, book_w and the kinds (price weighs 1.6, others 1).
void chart_book_split_columns(ChartBookLayout& layout);
// The column under x, kind 255 when x is outside the shown strip.
BookColumnHit chart_book_column_at(const ChartBookLayout& layout, float x);
// The resize edge, or the book row under the pointer with its side; none outside the strip.
BookHit chart_book_hit_test(uint32_t grouping, const ChartBookLayout& layout, float x, int64_t price_tick);
struct BookHoverCard {
  BlockHover card;
  int64_t price = 0;  // tick of the row under the pointer
};

// The card of the block under the pointer in the bid or ask size column, or none
// unless the column is enabled and the last build drew block rows.
std::optional<BookHoverCard> chart_book_hover(const ChartBookState& state, const ChartBookLayout& layout, float x,
                                              float y);
// The chart pane the strip is drawn beside.
struct BookPane {
  PriceScale scale;
  float top = 0;  // pixels
  float height = 0;
  float header_h = 0;  // header band height
  float font = 12;     // base font size, pixels
  float scale_px = 1;  // physical pixels per point
};

// Writes the strip (background, divider, one cell per visible price row and
// column, the block view in block mode, the header titles) into the scene,
// touching only slots whose contents change. A disabled column clears every slot.
void chart_book_scene(ChartBookState& st, const ChartBookLayout& l, const ChartBookSlots& slots, const BookPane& pane,
                      const core::Instrument& inst, const ChartStyle& style, PanelScene& s);
// Zeroes the quads [first, first + 10 * n) that the scene holds, marking only the changed ones dirty.
void scene_clear_quad_blocks(PanelScene& s, uint32_t first, uint32_t n);
// The text, or its longest prefix that fits followed by "..", or empty.
TextBuf fit_label_to_width(std::string_view text, float width, float font_size);

}  // namespace qx::scene
