#pragma once
// The depth-of-market ladder: a header of column titles, one row per price with
// up to twenty columns, overlays (venue split, queue blocks, sweeps, the
// recent-trades ribbon, the position line) and a footer, drawn into a retained
// PanelScene whose slots are laid out once per layout key and rewritten in
// place, so an idle ladder costs a comparison per row.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/ladder.hpp"
#include "scene/dom_helpers.hpp"
#include "scene/flow/keys.hpp"
#include "scene/nav/block_book.hpp"
#include "scene/nav/block_settings.hpp"
#include "scene/nav/block_view.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

inline constexpr uint32_t kDomCols = core::kDomColumnCount;

// One price row of the ladder's snapshot.
struct DomRow {
  int64_t sold = 0;       // traded at the bid
  int64_t bought = 0;     // traded at the ask
  int64_t largest = 0;    // largest single trade
  int64_t last_size = 0;  // last trade
  int64_t last_time = 0;  // ns, 0 none
  uint32_t trades = 0;
  uint8_t last_side = 0;  // 1 buyer, else seller
  int64_t price = 0;      // ticks (the lowest of a grouped row)
  int64_t bid_size = 0;
  int64_t ask_size = 0;
  int64_t bid_pulled = 0;
  int64_t bid_added = 0;
  int64_t ask_pulled = 0;
  int64_t ask_added = 0;
  uint32_t bid_orders = 0;
  uint32_t ask_orders = 0;
  uint32_t bid_refills = 0;
  uint32_t ask_refills = 0;
  uint32_t bid_queue_start = 0;
  uint32_t ask_queue_start = 0;
  uint16_t bid_queue_len = 0;
  uint16_t ask_queue_len = 0;
  uint16_t flags = 0;
  bool operator==(const DomRow&) const = default;
};

// Row flags.
inline constexpr uint16_t kRowLargeTrade = 1u << 0;
inline constexpr uint16_t kRowPriceMarker = 1u << 1;
inline constexpr uint16_t kRowRefills = 1u << 2;
inline constexpr uint16_t kRowBestBid = 1u << 3;
inline constexpr uint16_t kRowBestAsk = 1u << 4;
inline constexpr uint16_t kRowLastTrade = 1u << 5;
inline constexpr uint16_t kRowCentre = 1u << 6;
inline constexpr uint16_t kRowCrossed = 1u << 7;

// Snapshot status bits.
inline constexpr uint16_t kDomResyncing = 1u << 0;
inline constexpr uint16_t kDomTradesMissed = 1u << 1;
inline constexpr uint16_t kDomReplay = 1u << 2;
inline constexpr uint16_t kDomClosed = 1u << 3;
inline constexpr uint16_t kDomTradesUnavailable = 1u << 5;

struct DomTrade {
  int64_t price = 0;  // ticks
  int64_t size = 0;
  int64_t time = 0;  // ns
  int64_t row = 0;   // row index relative to row 0
  uint8_t side = 0;  // 0 none given, 1 buyer, 2 seller
};

struct DomSweep {
  int64_t time = 0;
  int64_t price_a = 0;
  int64_t price_b = 0;
  uint8_t side = 0;  // 1 buyer
};

struct DomWorkingOrder {
  int64_t size = 0;
  int64_t row = 0;   // row index relative to row 0
  uint8_t side = 0;  // 2 sell, else buy
};

// What the DOM panel read from the engine's view for one frame (borrowed).
struct DomSnapshot {
  bool ready = true;  // false: the best bid is not ready yet and the ladder waits
  std::optional<int64_t> best_bid;
  std::optional<int64_t> best_ask;
  __int128 position_cost = 0;  // sum of entry price (ticks) x size
  int64_t position_qty = 0;
  int64_t realised_pnl = 0;  // millionths of the quote currency
  int64_t open_pnl = 0;
  int64_t paused_until = 0;
  double trade_rate = 0;
  std::span<const DomRow> rows;
  std::span<const uint64_t> order_sizes;
  std::span<const DomTrade> trades;  // newest first
  std::span<const DomSweep> sweeps;
  std::span<const DomWorkingOrder> orders;
  uint64_t trades_gen = 0;
  int64_t wall_anchor = 0;
  int64_t data_anchor = 0;
  uint32_t speed = 1000;  // thousandths; 0 paused
  uint32_t missed_trades = 0;
  uint16_t status = 0;
  int64_t top_price = 0;
  uint64_t trade_stream = 0;
  uint64_t trade_total = 0;
  uint32_t book_gen = 0;
  uint32_t ticks_per_row = 1;
  uint8_t book_missing = 0;
  uint8_t book_mode = 0;  // 2: order by order
};

// How the traded columns look.
struct DomTradedStyle {
  Rgba sold_color = 0;  // 0 = default
  Rgba bought_color = 0;
  uint8_t sold_display = 0;    // 0 number, 1 bar, 2 both
  uint8_t bought_display = 0;  // 0 number, 1 bar, 2 both
  uint8_t traded_side = 2;     // 0 from the left, 1 from the right, 2 toward the price
  uint8_t traded_scale = 0;    // 0 own, 1 shared, 2 fixed
  bool operator==(const DomTradedStyle&) const = default;
};

struct DomLayoutKey {
  SceneInstrumentKey instrument;
  std::array<uint8_t, kDomCols> column_order{};
  uint32_t shown = 0;
  float panel_size[2] = {0, 0};
  std::array<float, kDomCols> column_widths{};
  DomTitleSlots titles{};
  ChartStyle scene_style{};
  DomTradedStyle traded;
  float ui_scale = 1;
  uint32_t row_count = 0;
  uint32_t ribbon_capacity = 0;
  uint32_t price_chars = 0;
  uint8_t order_ticks = 0;
  uint8_t no_data = 0;
  uint8_t queue_blocks = 0;
  uint8_t venue_split = 0;
};

// Stops at the first difference; floats of the geometry compare bit for bit.
bool dom_layout_key_eq(const DomLayoutKey& a, const DomLayoutKey& b);

struct DomPalette {
  Rgba mark_row, last_row, last_price, best_bid, best_ask, centre, large_trade, refills, iceberg, my_buy, my_sell,
      buy_flash, sell_flash, large_flash, bid_bar, bid_bar_best, ask_bar, ask_bar_best, resync_bar, sold_bar,
      bought_bar, delta_up, delta_down, volume_bar, order_tick;
};

// Column geometry, sizes, palette and slot bases of one layout key.
struct DomLayout {
  std::optional<uint32_t> price_col;
  std::optional<uint32_t> ribbon_col;
  DomLayoutKey key;
  uint64_t fade_ns = 0;
  std::array<float, kDomCols> text_x{};
  std::array<float, kDomCols> col_x{};
  std::array<float, kDomCols> col_w{};
  std::array<bool, kDomCols> bar_from_right{};
  std::array<bool, kDomCols> has_bar{};
  std::array<uint8_t, kDomCols> col_kind{};
  DomPalette palette{};
  float marker_w = 0;
  std::array<uint8_t, kDomCols> text_align{};
  float ui_scale = 1, row_h = 0, font_px = 0, pad = 0, header_h = 0, rows_top = 0, footer_top = 0;
  uint32_t visible_rows = 0, first_row = 0, col_count = 0;
  uint32_t panel_quad = 0, header_band_quad = 0, footer_band_quad = 0, row_quad_base = 0, venue_quad_base = 0,
           queue_quad_base = 0, ribbon_quad_base = 0, ribbon_len = 0, header_quad_base = 0, row_text_base = 0,
           header_text_base = 0, footer_text_base = 0, waiting_text_slot = 0, sweep_line_base = 0,
           position_line_slot = 0, row_line_base = 0;
  bool recent_present = false;
  bool last_time_shown = false;
};

// An iceberg the panel marks at a price.
struct DomIcebergMark {
  int64_t price = 0;  // ticks (row price)
  int64_t size = 0;   // hidden beyond what the level showed
  uint32_t refills = 0;
  uint32_t ranking = 0;
  uint8_t strength = 255;
  uint8_t side = 0;    // 0 buyers, 1 sellers
  int64_t traded = 0;  // traded against the waiting side at the price
};

// A working order of the panel's own list.
struct DomPanelOrder {
  int64_t price = 0;  // ticks
  int64_t size = 0;
  uint8_t side = 0;  // 0 buy, 1 sell
};

struct DomRecentCell {
  uint8_t flash_side = 2;  // 0 sell flash, 1 buy flash, 2 none
  float flash = 0;
  int64_t sold = 0;
  int64_t bought = 0;
  int64_t col_max = 0;
  bool operator==(const DomRecentCell&) const = default;
};

struct DomRowCache {
  bool valid = false;
  bool time_dependent = false;
  DomRow row;
  uint16_t big = 0;
  int64_t buy = 0, sell = 0;
  std::array<uint64_t, 8> bid_orders{}, ask_orders{};
  uint8_t bid_n = 0, ask_n = 0;
  DomRecentCell recent;
};

struct DomFooterCache {
  bool valid = false;
  __int128 cost = 0;
  int64_t qty = 0, realised = 0, open = 0;
  uint64_t rate = 0;
  uint32_t missed = 0;
  uint16_t status = 0;
  bool paused = false, resync = false;
};

struct DomHeaderSig {
  bool valid = false;
  std::array<int64_t, 6> maxima{};
  bool resync = false, missing = false;
  int64_t top_price = 0;
  uint32_t tpr = 0;
};

// Held maxima that scale the bars, each at least 1 once set.
struct DomHeldMaxima {
  int64_t book = 0, traded = 0, sold = 0, bought = 0, volume = 0, delta = 0;
};

// Book-keeping of the trades fed into the recent columns.
struct DomRecentStream {
  bool seen = false;
  uint64_t stream = 0;
  uint64_t total = 0;
  uint32_t tpr = 0;
  uint64_t generation = 0;
  uint64_t ingested = 0;
  uint64_t missed = 0, inferred = 0, unclassified = 0;
  int64_t latest = INT64_MIN;
};

// The queue block under the pointer, found while the blocks are drawn.
struct DomHoveredBlock {
  BlockHover card;
  int64_t price = 0;         // the level's row price, ticks
  uint32_t row = 0;          // snapshot row
  uint8_t column = 0;        // column kind: bid size or ask size
  bool order_book = false;   // the book is held order by order
  bool true_orders = false;  // the blocks are the level's own orders, in queue order
};

// The DOM panel's settings, the inputs it owns and the ladder's caches.
struct DomPanelState {
  // settings
  std::array<uint8_t, kDomCols> column_order{};
  uint32_t shown = 0;
  std::array<float, kDomCols> column_widths{};
  DomTitleSlots titles{};
  DomTradedStyle traded;
  float width = 0, height = 0;
  uint32_t recent_trades_shown = 32;
  bool newest_left = false;
  bool show_icebergs = false;
  std::span<const DomIcebergMark> icebergs;
  OptionalColor iceberg_buy, iceberg_sell;  // none: the theme's iceberg colour
  uint64_t iceberg_changes = 0;
  std::optional<std::span<const DomPanelOrder>> own_orders;
  BlockSettings blocks;  // style 1 = queue blocks
  bool queue_blocks = false;
  uint8_t venue_count = 0;
  std::array<Rgba, 5> venue_colors{};
  std::span<const std::array<int64_t, 5>> venue_bid;  // per snapshot row
  std::span<const std::array<int64_t, 5>> venue_ask;
  bool force_redraw = false;
  uint64_t redraw_gen = 0;
  std::optional<std::array<float, 2>> pointer;  // panel pixels; none while the pointer is elsewhere
  // kept by the ladder
  std::optional<DomLayout> layout;
  int64_t prev_t = 0;
  bool paused = false;
  uint64_t seen_redraw_gen = 0;
  uint64_t seen_iceberg_changes = 0;
  std::optional<Rect> drawn_cover;  // the host's cover the rows were last drawn clear of
  DomHeaderSig header;
  DomHeldMaxima held;
  std::vector<std::array<int64_t, 2>> working;  // per visible row: buy, sell
  std::vector<uint16_t> big_mask;
  std::vector<DomRecentCell> recent_cells;
  // What the held maxima, outsized marks and recent cells were last computed from; a frame
  // with the same inputs keeps them (the held maxima are settled after one update).
  struct IdleKey {
    const DomRow* rows = nullptr;
    size_t row_count = 0;
    const DomTrade* trades = nullptr;
    size_t trade_count = 0;
    uint64_t trade_total = 0, trade_stream = 0, trades_gen = 0;
    std::optional<int64_t> best_bid, best_ask;
    int64_t clock = 0;  // the replay clock, only while recent cells change with it
    int64_t tpr = 0;
    float size_hot_x = 0;
    bool operator==(const IdleKey&) const = default;
  } idle_key;
  bool idle_valid = false;
  std::vector<DomRow> idle_rows;                      // the visible rows of that frame
  std::vector<std::array<int64_t, 2>> drawn_working;  // working orders the rows were last drawn with
  std::vector<DomRowCache> row_cache;
  RecentTotals recent;
  DomRecentStream recent_stream;
  BlockBook block_book;
  std::vector<BookRow> block_rows;
  uint32_t book_gen = 0;
  bool blocks_frozen = false;
  std::optional<DomHoveredBlock> hovered_block;  // of the last frame
  uint32_t ribbon_marks = 0, sweep_lines = 0;
  uint64_t seen_trades_gen = ~uint64_t{0};
  int64_t seen_wall_anchor = 0;
  DomFooterCache footer;
  // A recent cell still fades its flash, so the next frame depends on the clock.
  bool recent_flashing = false;
  // written for the panel
  bool anim_ribbon = false, anim_rows = false, anim_recent = false, anim_blocks = false;
  int64_t top_price = 0;
  int64_t row_ticks = 1;
};

// The panel state with the default column order, every default column shown and widths 1.
DomPanelState dom_panel_state_default();

// Narrowest width (whole pixels) at which a column's content and default title read.
struct DomMeasure {
  float ui_scale = 1;
  uint32_t price_chars = 0;
  float char_w = 0;
  float font_px = 0;
  float pad = 0;
};
float dom_column_min_width(const DomMeasure& m, uint8_t kind, bool time_shown);
// Clears the scene, reserves every slot of the ladder, writes titles or the waiting text.
DomLayout dom_layout_build(const DomLayoutKey& key, DomPanelState& st, uint32_t n, PanelScene& scene);
// Whether the default title of the column in `slot` fits its width.
bool dom_title_fits(const DomLayout& l, uint32_t slot);
// Draws one frame of the ladder.
void dom_ladder_scene(DomPanelState& st, const DomSnapshot& snap, const core::Instrument& inst, const ChartStyle& style,
                      int64_t now, PanelScene& scene);

// Held maximum h after a frame whose column maximum was c: 25 % head room, shrinks below a third.
int64_t dom_held_update(int64_t h, int64_t c);
// Background of a recent sold (side 0) or bought (side 1) cell.
Rgba dom_recent_cell_color(const DomRecentCell& cell, uint8_t side, Rgba row_highlight, const ChartStyle& style,
                           const DomPalette& pal);
// Outsized threshold of a column's values, none when fewer than three are non-zero or k <= 0.
std::optional<uint64_t> dom_outsized_threshold(std::span<const uint64_t> values, float k);

enum class PanelHitKind : uint8_t {
  Cell = 2,
  PaneBody = 8,    // a chart sub-pane's body; the sub-pane index goes in `PanelHit::row`
  PaneLegend = 9,  // a chart sub-pane's title label, likewise
  ColumnTitle = 10,
  ColumnEdge = 11,
  Nothing = 25
};

// The answer of a panel hit test.
struct PanelHit {
  PanelHitKind kind = PanelHitKind::Nothing;
  int64_t price = 0;
  uint32_t row = 0;
  uint8_t column = 0;  // column kind
  bool operator==(const PanelHit&) const = default;
};

// What lies under a point of the DOM panel, from its layout alone.
PanelHit dom_hit_test(const DomPanelState& st, float x, float y);

}  // namespace qx::scene
