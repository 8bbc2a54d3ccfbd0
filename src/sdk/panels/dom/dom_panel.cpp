/*
 * Turns engine depth snapshots into the ladder the scene draws, and keeps the model of settings,
 * orders and gestures behind it. Settings arrive as JSON, are merged into the model and are pushed
 * into the ladder state, while the data need sent to the engine is worked out from the same model.
 * On each paint the snapshot is converted into ladder rows, the ladder is drawn, and the working
 * orders are laid over it. Painting also stores the quotes, position and lot that the ticket reads
 * later, and ends a manual centre once its idle time has passed. The panel class is a thin wrapper
 * that picks the view, or merges several feeds into one, before painting.
 */
#include "sdk/panels/dom/dom_panel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/time.hpp"
#include "engine/views/pipeline.hpp"
#include "engine/views/snapshot.hpp"
#include "scene/dom_helpers.hpp"
#include "sdk/panels/chart/panel_text.hpp"
#include "sdk/panels/chart/trade_state.hpp"
#include "sdk/panels/dom/dom_detail.hpp"

namespace qx::sdk {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Subtracts without wrapping. Overflow with a negative b can only be upwards, so the result is the
// largest int64; with a positive b it can only be downwards, so it is the smallest. For example,
// the largest value minus -1 stays the largest value.
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_sub_overflow(a, b, &r) ? (b < 0 ? kMax : std::numeric_limits<int64_t>::min()) : r;
}

// The settings' column set with the own-order columns beside the price while orders exist.
core::DomColumnLayout effective_columns(const DomModel& m) {
  // Works on a copy, so the columns forced on for orders do not get into the settings that are
  // saved.
  core::DomColumnLayout c = m.settings.columns;
  if (!m.orders) return c;
  c.visible |= (1u << core::kDomBuyOrders) | (1u << core::kDomSellOrders);
  const auto index_of = [&](uint8_t id) {
    return static_cast<size_t>(std::find(c.order.begin(), c.order.end(), id) - c.order.begin());
  };
  // The price column's index is looked up afresh for the second call, because the first move may
  // have shifted it.
  core::move_column_in_order(c.order, core::kDomBuyOrders, index_of(core::kDomPrice));
  core::move_column_in_order(c.order, core::kDomSellOrders, index_of(core::kDomPrice) + 1);
  return c;
}

// Copies what the ladder draws from the settings; only differing members are written.
void settings_to_ladder(DomModel& m) {
  scene::DomPanelState& st = m.ladder;
  const DomSettings& s = m.settings;
  // dom_set_column_title writes the stored title back into this same settings slot, so it is given
  // a copy that lives through the call.
  for (uint8_t c = 0; c < core::kDomColumnCount; ++c) dom_set_column_title(m, c, std::string(s.titles[c]));
  const scene::DomTradedStyle traded{s.traded_style.sold_color,   s.traded_style.bought_color,
                                     s.traded_style.sold_display, s.traded_style.bought_display,
                                     s.traded_style.side,         s.traded_style.scale};
  if (!(traded == st.traded)) st.traded = traded;
  dom_apply_block_style(m, s.block_style);
  st.newest_left = s.recent_prints_direction == 1;
  dom_set_iceberg_colors(m, s.iceberg_color_buy, s.iceberg_color_sell);
  st.width = s.size.w;
  st.height = s.size.h;
}

// The view's market clock at `now`: its market time plus the wall time since its
// stamp at the playback rate, saturating.
int64_t market_time(const engine::DomSnapshot& v, int64_t now) {
  // A stamp later than `now` counts as no time elapsed, so the clock does not run behind the
  // view's own market time. The rate is in thousandths: 2 s elapsed at rate 500 adds 1 s. The
  // product is taken in 128 bits, and since it is never negative only the upper end needs a limit.
  const int64_t elapsed = std::max<int64_t>(sat_sub(now, v.header.published_ns), 0);
  const uint32_t rate = engine::header_clock_rate(v.header);
  const __int128 add = static_cast<__int128>(elapsed) * rate / 1000;
  const __int128 t = static_cast<__int128>(v.header.market_time_ns) + add;
  return t > kMax ? kMax : static_cast<int64_t>(t);
}

// Feeds refilled levels into the mark store and copies the marks to show into the ladder.
// iceberg_changes goes up only when the drawn list really differs. Switching the marks off empties
// the drawn list but leaves the collected iceberg_marks alone.
void update_icebergs(DomModel& m, const engine::DomSnapshot* v, int64_t now) {
  const DomSettings& s = m.settings;
  m.ladder.show_icebergs = s.show_icebergs;
  if (!s.show_icebergs) {
    if (!m.icebergs.empty()) {
      m.icebergs.clear();
      ++m.iceberg_changes;
    }
    m.ladder.icebergs = m.icebergs;
    return;
  }
  // Without a view there is neither a market clock nor a level to read, so the marks of the last
  // frame stay as they are.
  if (v == nullptr) return;
  const int64_t t = market_time(*v, now);
  m.iceberg_updates.clear();
  // A mark's size is what the level hid beyond what it showed, the size the least
  // quantity of the settings counts; its second quantity is what traded against the
  // waiting side at the price (sellers into a bid, buyers into an offer), the size
  // its hover tells, which is not 0 where the level traded exactly down to its
  // shown size before each refill.
  const uint32_t scale = std::max<uint32_t>(v->ticks_per_row, 1);
  // With no rows, low stays above high, which makes the range empty rather than covering a stray
  // price.
  int64_t low = kMax, high = std::numeric_limits<int64_t>::min();
  for (const engine::DomRow& r : v->rows) {
    low = std::min(low, r.price);
    high = std::max(high, r.price);
    if (r.bid_refills != 0 || r.ask_refills != 0)
      m.iceberg_updates.push_back({r.price, r.bid_hidden, r.traded.sell_volume, r.bid_refills, r.ask_hidden,
                                   r.traded.buy_volume, r.ask_refills});
  }
  // Only the levels that changed since the view read last: every frame reads the
  // view again, and it lists every refilled level each time.
  core::icemarks_changed_levels(m.iceberg_seen, m.iceberg_updates, low, high, scale, m.iceberg_changed);
  core::icemarks_update(m.iceberg_marks, m.iceberg_changed.data(), m.iceberg_changed.size(), scale, t);
  core::IcebergSettings is;
  is.enabled = 1;
  is.window_ms = s.iceberg_stay_ms;
  is.min_size = s.iceberg_min_qty;
  is.min_refills = s.iceberg_min_fills;
  // Runs on each frame that has a view, even when no level changed, because which marks show and
  // how strongly depends on t.
  core::icemarks_rebuild(m.iceberg_marks, is, t, m.iceberg_shown);
  std::vector<scene::DomIcebergMark> next;
  next.reserve(m.iceberg_shown.size());
  // The rank is the place in the shown list, starting at 0, so a mere reordering also counts as a
  // change below.
  uint32_t rank = 0;
  for (const core::IcebergDisplay& d : m.iceberg_shown)
    next.push_back({d.price, d.shown_size, d.refills, rank++, d.opacity, d.side, d.measure});
  const auto same = [](const scene::DomIcebergMark& a, const scene::DomIcebergMark& b) {
    return a.price == b.price && a.size == b.size && a.refills == b.refills && a.ranking == b.ranking &&
           a.strength == b.strength && a.side == b.side && a.traded == b.traded;
  };
  // The four-iterator form also compares the lengths, so a mark added or dropped at the end is
  // noticed. Strength is among the compared fields, so a fading mark counts as a change too.
  if (!std::equal(next.begin(), next.end(), m.icebergs.begin(), m.icebergs.end(), same)) {
    m.icebergs.swap(next);
    ++m.iceberg_changes;
  }
  m.ladder.icebergs = m.icebergs;
}

}  // namespace

// Rounds down to a multiple of the row size, also below zero, where integer division alone would
// round up. With 5 ticks per row, 7 gives 5, and -7 divides to -1 with a remainder, becomes -2 and
// gives -10. A row size under 1 is taken as 1.
int64_t dom_row_price(int64_t price, int64_t ticks_per_row) {
  const int64_t t = std::max<int64_t>(ticks_per_row, 1);
  int64_t q = price / t;
  if (price % t != 0 && price < 0) --q;
  return q * t;
}

// A set quantity under 1 means one lot of the instrument, which dom_paint stores at each paint and
// keeps at 1 or more.
int64_t dom_order_size(const DomModel& m) {
  return m.settings.order_qty >= 1 ? m.settings.order_qty : m.lot;
}

namespace {

// The ladder's iceberg marks read as the chart's do.
std::string ladder_iceberg_text(int64_t price, int64_t traded, uint32_t refills, uint8_t side,
                                const core::Instrument& inst) {
  return iceberg_text(IcebergMark{price, traded, refills, side}, inst);
}

}  // namespace

DomModel dom_model_new() {
  DomModel m;
  m.iceberg_text = ladder_iceberg_text;
  DomSettings& s = m.settings;
  s.rows = 40;
  s.ticks_per_row = 1;
  s.center = {DomCenter::Band, 20};
  s.center_idle_ms = 7'000;
  s.columns.order = {core::kDomDelta,      core::kDomAskTraded,    core::kDomPrice,        core::kDomBidSize,
                     core::kDomRecentSold, core::kDomRecentPrints, core::kDomRecentBought, core::kDomAskSize,
                     core::kDomBidTraded,  core::kDomVolume,       core::kDomBidPullStack, core::kDomAskPullStack,
                     core::kDomCount,      core::kDomAskOrders,    core::kDomBidOrders,    core::kDomLastTrade,
                     core::kDomMaxTrade,   core::kDomSellOrders,   core::kDomBuyOrders,    core::kDomIceberg};
  // Bit c shows the column with id c. A column whose bit is off still keeps its place in the order
  // list.
  s.columns.visible = 0xED67C;
  s.recent_prints = 20;
  s.pull_window_ms = 10'000;
  s.size = {480, 800};
  s.recent_reset_ns = 5'000'000'000;
  s.recent_flash_ns = 400'000'000;
  s.traded_style = TradedStyle{};  // both, both, toward the price, shared, no colours
  m.auto_center = s.center;
  // The default ladder state has to be in place before settings_to_ladder writes into it. The
  // recent totals are configured separately afterwards, as settings_to_ladder does not touch them.
  m.ladder = scene::dom_panel_state_default();
  m.clock = core::anchored_now_ns;
  settings_to_ladder(m);
  scene::recent_totals_configure(m.ladder.recent, s.recent_reset_ns, s.recent_flash_ns, s.recent_reset_mode);
  return m;
}

// Returns whether the ladder's totals were touched. A new reset time or mode configures them
// again, while a new flash time alone is written in place and counted in `changes`. The settings
// are stored in either case.
bool dom_set_recent_prints(DomModel& m, int64_t reset_ns, int64_t flash_ns, uint8_t reset_mode) {
  scene::RecentTotals& r = m.ladder.recent;
  DomSettings& s = m.settings;
  s.recent_reset_ns = reset_ns, s.recent_flash_ns = flash_ns, s.recent_reset_mode = reset_mode;
  if (reset_ns != r.reset || reset_mode != r.hold) {
    scene::recent_totals_configure(r, reset_ns, flash_ns, reset_mode);
    return true;
  }
  if (flash_ns == r.flash) return false;
  r.flash = flash_ns;
  ++r.changes;
  return true;
}

// An absent colour is passed on as the pair {false, 0}, so the flag and not the value 0 tells that
// none is set. The ladder's own change counter decides the result.
bool dom_set_iceberg_colors(DomModel& m, std::optional<uint32_t> buy, std::optional<uint32_t> sell) {
  m.settings.iceberg_color_buy = buy, m.settings.iceberg_color_sell = sell;
  const uint64_t before = m.ladder.iceberg_changes;
  scene::dom_set_iceberg_colors(m.ladder, {buy.has_value(), buy.value_or(0)}, {sell.has_value(), sell.value_or(0)});
  return m.ladder.iceberg_changes != before;
}

bool dom_apply_block_style(DomModel& m, const scene::BlockSettings& style) {
  m.settings.block_style = style;
  const uint64_t before = m.ladder.redraw_gen;
  scene::dom_set_block_style(m.ladder, style);
  return m.ladder.redraw_gen != before;
}

bool dom_set_column_title(DomModel& m, uint8_t column, std::optional<std::string_view> title) {
  if (column >= core::kDomColumnCount) return false;
  // A copy and not a reference: the setter writes this slot, and the return value compares the
  // bytes before and after.
  const std::array<char, scene::kDomTitleBytes> before = m.ladder.titles[column];
  scene::dom_set_column_title(m.ladder, column, title);
  const std::array<char, scene::kDomTitleBytes>& slot = m.ladder.titles[column];
  // The settings keep the title as cut to its slot, so a saved layout shows what the ladder shows.
  m.settings.titles[column] = std::string(scene::dom_custom_column_title(m.ladder, column).value_or(""));
  return slot != before;
}

// The gesture is stored on every call, even for a column id out of range, which then changes
// nothing but is still answered as handled.
PanelResponse dom_column_drag(DomModel& m, const DomColumnDrag& g, float x, float y) {
  m.column_drag = g;
  if (g.column < core::kDomColumnCount) {
    if (g.mode == kDomDragResize) {
      // The width is computed from the width and pointer position at the start of the drag, not
      // from the last step, so errors do not add up over many moves.
      m.settings.widths[g.column] = dom_column_resize(g.w0, g.x0, x);
    } else {
      // Clamping y to the top edge keeps the move going when the pointer slips off the titles: a
      // pointer at y = 300 is tested at y = 1.
      const scene::PanelHit c = scene::dom_hit_test(m.ladder, x, std::clamp(y, 0.0f, 1.0f));
      if ((c.kind == scene::PanelHitKind::ColumnTitle || c.kind == scene::PanelHitKind::ColumnEdge) &&
          c.column != g.column)
        dom_column_move(m.settings.columns.order, g.column, c.column);
    }
  }
  PanelResponse r;
  r.tag = kResponseHandled;
  return r;
}

std::expected<void, std::string> dom_apply_settings(DomModel& m, const core::JsonValue& v) {
  // The JSON is read straight into the live settings, so the old ones must be copied first; the
  // comparisons below decide from them what to reset. On an error the function returns before it
  // changes the ladder.
  const DomSettings before = m.settings;
  if (auto r = dom_settings_from_json(m.settings, v); !r) return std::unexpected(r.error());
  const DomSettings& s = m.settings;
  if (!(s.center == before.center)) {
    // Only a centre that is not manual is remembered as the one to return to. Zeroing the stamp
    // means no return is pending, so a manual centre that came from the settings stays, unlike one
    // set by scrolling.
    if (s.center.kind != DomCenter::Manual) m.auto_center = s.center;
    m.scroll_stamp = 0;
  }
  dom_set_recent_prints(m, s.recent_reset_ns, s.recent_flash_ns, s.recent_reset_mode);
  if (s.recent_prints_direction != before.recent_prints_direction) {
    // dom_set_recent_prints does nothing when the times and mode are unchanged, so a new direction
    // has to replace the totals itself. The fresh object must then be configured, as it does not
    // carry the settings' times.
    m.ladder.recent = scene::RecentTotals{};
    scene::recent_totals_configure(m.ladder.recent, s.recent_reset_ns, s.recent_flash_ns, s.recent_reset_mode);
    ++m.ladder.recent_stream.generation;
  }
  if (s.instrument != before.instrument) {
    // The bar scales and the recent prints belong to the old market: a new
    // symbol's sizes would be drawn against them until they decayed.
    m.ladder.held = scene::DomHeldMaxima{};
    m.ladder.recent = scene::RecentTotals{};
    scene::recent_totals_configure(m.ladder.recent, s.recent_reset_ns, s.recent_flash_ns, s.recent_reset_mode);
    // Iceberg marks are prices of the old market: kept, they would be drawn and
    // explained on the new one's rows until they faded.
    m.iceberg_marks = core::IcebergMarks{};
    // The seen levels go together with the marks: otherwise the new market's levels would be
    // compared with the old one's and could pass as unchanged.
    m.iceberg_seen = core::IcebergLevelsSeen{};
    if (!m.icebergs.empty()) {
      m.icebergs.clear();
      ++m.iceberg_changes;
    }
    m.ladder.icebergs = m.icebergs;
  }
  if (!s.combined_book || s.overlay_feeds.empty()) m.combined = CombinedBook{};
  settings_to_ladder(m);
  return {};
}

// Converts a margin given as a percentage of the shown rows into one of all the ladder's rows,
// rounded up. With band 20, 40 rows and 25 visible, 7 rows are hidden above and 8 below; the
// larger, 8, plus 5 rows of band gives 13, and 13 of 40 is 32.5, so 33. The cap of 49 leaves a gap
// between the two margins. With no layout yet, or all rows shown, the band is returned as it is.
uint8_t dom_band_margin(uint8_t band, uint32_t rows, uint32_t visible) {
  if (visible == 0 || visible >= rows) return band;
  // The panel shows the middle `visible` of the ladder's rows: the margin keeps the
  // price out of the rows it does not show and `band` percent of the shown ones.
  const uint32_t b = std::min<uint32_t>(band, 49);
  const uint32_t first = (rows - visible) / 2;
  const uint32_t margin_rows = std::max(first, rows - first - visible) + visible * b / 100;
  const uint32_t pct = (margin_rows * 100 + rows - 1) / rows;
  return static_cast<uint8_t>(std::clamp<uint32_t>(pct, b, 49));
}

engine::PanelDataNeed dom_data_need(const DomModel& m) {
  const DomSettings& s = m.settings;
  engine::PanelDataNeed need;
  need.kind = engine::NeedKind::Dom;
  need.instruments = {s.instrument};
  engine::DomNeed& d = need.dom;
  // The centre kind is cast directly, so its values must stay in step with the engine's
  // AnchorMode.
  d.anchor_mode = static_cast<engine::AnchorMode>(s.center.kind);
  d.fixed_price = s.center.kind == DomCenter::Manual ? s.center.value : 0;
  d.columns = s.columns.visible;
  d.big_size = s.large_lot;
  d.ticks_per_row = std::max<uint32_t>(s.ticks_per_row, 1);
  d.refresh_window_ms = s.pull_window_ms;
  d.rows = static_cast<uint16_t>(std::clamp<uint32_t>(s.rows, 1, 2'000));
  // The count of visible rows comes from the ladder's current layout; while there is none it is 0,
  // and the band passes through unchanged.
  const uint32_t shown = m.ladder.layout ? m.ladder.layout->visible_rows : 0;
  d.recentre_margin =
      s.center.kind == DomCenter::Band ? dom_band_margin(static_cast<uint8_t>(s.center.value), d.rows, shown) : 0;
  uint32_t recent = s.recent_prints;
  const uint32_t recent_cols = (1u << core::kDomRecentSold) | (1u << core::kDomRecentBought);
  // The sold and bought totals need more trades than the prints column shows: with either column
  // visible, a setting of 20 asks for 512, while 600 stays 600. The number of prints drawn still
  // follows the setting.
  if ((s.columns.visible & recent_cols) != 0 && recent < 512) recent = 512;
  d.recent_trades = static_cast<uint16_t>(std::min<uint32_t>(recent, 65'535));
  d.show_orders = s.show_orders ? 1 : 0;
  return need;
}

// Replaces the working orders. No value means trading is off and also ends any drag and closes the
// menu, whereas an empty list still counts as having orders: the two order columns stay and frames
// keep coming.
void dom_accept_orders(DomModel& m, std::optional<WorkingOrders> orders) {
  m.order_rows.clear();
  if (!orders) {
    m.orders.reset();
    m.drag.reset();
    m.held_drag.reset();
    m.menu.reset();
    m.drag_cancelled = m.drag_moved = false;
    return;
  }
  // Each row carries what is still open, so 10 with 4 filled gives 6, and an overfilled order
  // gives 0. The loop must run before the list is moved into the model.
  for (const WorkingOrderItem& o : orders->items)
    m.order_rows.push_back({o.price, std::max<int64_t>(o.quantity - o.filled, 0), static_cast<uint8_t>(o.side == 2)});
  m.orders = std::move(orders);
}

DomTicketQuote dom_ticket_quote(const DomModel& m) {
  DomTicketQuote q;
  q.best_bid = m.best_bid;
  q.best_ask = m.best_ask;
  q.fallback = m.last_price;
  q.ticket_price = m.settings.ticket_price;
  q.order_size = dom_order_size(m);
  q.one_click = m.settings.one_click;
  q.working_orders = m.orders ? static_cast<uint32_t>(m.orders->items.size()) : 0;
  q.position = m.position;
  q.instrument = m.settings.instrument;
  return q;
}

// A pending scroll return needs frames because only dom_paint checks the idle time; without them
// the manual centre would stay until something else caused a paint. The ribbon and recent
// animations count only while the rows are not animating.
bool dom_wants_frame(const DomModel& m) {
  const scene::DomPanelState& s = m.ladder;
  return s.anim_blocks || m.scroll_stamp != 0 || (!s.anim_rows && (s.anim_ribbon || s.anim_recent)) ||
         m.orders.has_value();
}

namespace detail {

// Fills buffers held by the model and sets up `out` from them. The row buffer is resized, not
// cleared, so a row field left unassigned in the loop would keep its value from the last frame.
void view_to_ladder(DomModel& m, const engine::DomSnapshot& v, scene::DomSnapshot& out) {
  m.rows.resize(v.rows.size());
  for (size_t i = 0; i < v.rows.size(); ++i) {
    const engine::DomRow& r = v.rows[i];
    scene::DomRow& o = m.rows[i];
    o.sold = r.traded.sell_volume;
    o.bought = r.traded.buy_volume;
    o.largest = std::max(r.traded.largest, r.largest_group);
    o.last_size = r.traded.last_size;
    o.last_time = r.traded.last_time;
    o.trades = r.traded.trades;
    o.last_side = r.traded.last_side;
    o.price = r.price;
    o.bid_size = r.bid_size;
    o.ask_size = r.ask_size;
    o.bid_pulled = r.pull_stack[0];
    o.bid_added = r.pull_stack[1];
    o.ask_pulled = r.pull_stack[2];
    o.ask_added = r.pull_stack[3];
    o.bid_orders = r.bid_orders;
    o.ask_orders = r.ask_orders;
    o.bid_refills = r.bid_refills;
    o.ask_refills = r.ask_refills;
    o.bid_queue_start = r.bid_queue_start;
    o.ask_queue_start = r.ask_queue_start;
    o.bid_queue_len = r.bid_queue_len;
    o.ask_queue_len = r.ask_queue_len;
    o.flags = r.flags;
  }
  m.trades.resize(v.recent_trades.size());
  for (size_t i = 0; i < v.recent_trades.size(); ++i) {
    const engine::DomPrint& p = v.recent_trades[i];
    m.trades[i] = {p.price, p.size, p.time_ns, p.row, p.side};
  }
  m.order_sizes.resize(v.order_sizes.size());
  // Negative sizes become 0 before the cast, which would otherwise turn -1 into a huge unsigned
  // number.
  for (size_t i = 0; i < v.order_sizes.size(); ++i)
    m.order_sizes[i] = static_cast<uint64_t>(std::max<int64_t>(v.order_sizes[i], 0));
  m.view_orders.clear();
  // An order whose row is UINT32_MAX has no row on the ladder and is left out; dom_paint filters
  // its markers by the same rule.
  for (const engine::DomOrder& o : v.orders)
    if (o.row != UINT32_MAX) m.view_orders.push_back({o.remaining, static_cast<int64_t>(o.row), o.side});
  out = scene::DomSnapshot{};
  out.ready = !v.rows.empty();
  if (v.best_bid.present) out.best_bid = v.best_bid.price;
  if (v.best_ask.present) out.best_ask = v.best_ask.price;
  out.position_cost = v.position.cost;
  out.position_qty = v.position.position;
  out.realised_pnl = v.position.realised;
  out.open_pnl = v.position.unrealised;
  // The ladder's orders go to the account the host routes them to; its footer and entry
  // line tell that account's position, not the practice account's the view carries. The
  // view's realised profit is the practice account's: a broker's account never shows it,
  // even when both happen to hold the same position (both flat, most of the time).
  if (m.trade) {
    // No position from the account is treated as flat, with quantity, cost and open profit all 0,
    // rather than falling back to the view's numbers.
    const std::optional<OverlayPosition>& p = m.trade->position;
    const int64_t qty = p ? p->quantity : 0;
    if (!m.trade->practice) out.realised_pnl = 0;
    out.position_qty = qty;
    // The cost has the sign of the quantity: -3 at an average of 100 gives -300. The limit of 1e36
    // and the finite check keep the cast inside the range of __int128, outside which it would be
    // undefined.
    const double cost = p && p->avg_entry > 0 ? std::round(p->avg_entry * double(qty)) : 0.0;
    out.position_cost = std::isfinite(cost) && std::fabs(cost) < 1e36 ? static_cast<__int128>(cost) : 0;
    out.open_pnl = p && p->pnl ? *p->pnl : 0;
  }
  out.trade_rate = v.speed.trades_per_s[0];
  out.rows = m.rows;
  out.order_sizes = m.order_sizes;
  // The engine lists each level's own orders only for a book it holds order by order.
  out.book_mode = m.order_sizes.empty() ? 0 : 2;
  out.trades = m.trades;
  out.orders = m.view_orders;
  out.trades_gen = v.header.sequence;
  out.wall_anchor = v.header.published_ns;
  out.data_anchor = v.header.market_time_ns;
  out.speed = engine::header_clock_rate(v.header);
  out.status = static_cast<uint16_t>((v.stale ? scene::kDomResyncing : 0) |
                                     (v.header.replay_speed != 0 ? scene::kDomReplay : 0) |
                                     (v.header.flags & engine::kHeaderOutsideSession ? scene::kDomClosed : 0));
  out.top_price = v.top_price;
  out.trade_stream = static_cast<uint64_t>(v.session_day);
  out.trade_total = v.trade_rows;
  out.book_gen = static_cast<uint32_t>(v.header.sequence);
  out.ticks_per_row = std::max<uint32_t>(v.ticks_per_row, 1);
}

// Gives the lowest price of the ladder row that holds `price`, counting rows from the current top
// price, which need not be a multiple of the row size. With top 102 and 5 ticks per row, 101 falls
// in row 1, which is 97 to 101, so the result is 97, where dom_row_price would give 100. Prices
// above the top get negative rows by the same rounding. The 128-bit steps keep extreme prices from
// wrapping.
int64_t ladder_row_price(const DomModel& m, int64_t price) {
  const scene::DomPanelState& st = m.ladder;
  const int64_t t = std::max<int64_t>(st.row_ticks, 1);
  if (!st.layout) return dom_row_price(price, t);
  // Row r holds [top - r t, top - r t + t - 1].
  const __int128 k = static_cast<__int128>(st.top_price) + t - 1 - price;
  const __int128 r = k >= 0 ? k / t : -((-k + t - 1) / t);
  const __int128 rp = static_cast<__int128>(st.top_price) - r * t;
  return rp > kMax                                  ? kMax
         : rp < std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::min()
                                                    : static_cast<int64_t>(rp);
}

// The y of the middle of the price's row, or nothing when there is no layout or data or the row is
// not visible. With top 100, 5 ticks per row and first_row 1, price 87 lies in the row of 85,
// which is row 3 and the third visible one; with rows_top 20 and row_h 16 that gives 20 + 32 + 8 =
// 60.
std::optional<float> price_y(const DomModel& m, int64_t price) {
  const scene::DomPanelState& st = m.ladder;
  if (!st.layout || st.layout->key.no_data) return std::nullopt;
  const scene::DomLayout& L = *st.layout;
  const int64_t tpr = std::max<int64_t>(st.row_ticks, 1);
  const int64_t row_price = ladder_row_price(m, price);
  if (row_price > st.top_price) return std::nullopt;
  const __int128 row = (static_cast<__int128>(st.top_price) - row_price) / tpr - L.first_row;
  if (row < 0 || row >= L.visible_rows) return std::nullopt;
  return L.rows_top + static_cast<float>(row) * L.row_h + L.row_h * 0.5f;
}

}  // namespace detail

// Draws one frame. What the ladder reads (columns, widths, icebergs, own orders) is set first,
// then the ladder is drawn, then the order overlay on top of it. `view` may be null: the ladder is
// then drawn as not ready.
void dom_paint(DomModel& m, const engine::DomSnapshot* view, const core::Instrument& inst,
               const scene::ChartStyle& style, int64_t now, scene::PanelScene& scene) {
  scene::DomPanelState& st = m.ladder;
  const core::DomColumnLayout cols = effective_columns(m);
  if (cols.order != st.column_order || cols.visible != st.shown) {
    st.column_order = cols.order;
    st.shown = cols.visible;
  }
  st.recent_trades_shown = m.settings.recent_prints;
  // The clamped widths are compared, so a setting of 9 matches a ladder width of 6 and is not
  // written again on every frame.
  bool widths_differ = false;
  for (size_t i = 0; i < core::kDomColumnCount; ++i)
    widths_differ |= std::clamp(m.settings.widths[i], 0.2f, 6.0f) != st.column_widths[i];
  if (widths_differ)
    for (size_t i = 0; i < core::kDomColumnCount; ++i)
      st.column_widths[i] = std::clamp(m.settings.widths[i], 0.2f, 6.0f);
  m.instrument = inst;
  update_icebergs(m, view, now);
  // The ladder's span points into order_rows, whose storage can move when orders are accepted, so
  // it is set anew on each paint.
  if (m.orders)
    st.own_orders = std::span<const scene::DomPanelOrder>(m.order_rows);
  else
    st.own_orders.reset();
  st.venue_count = m.combined.feeds;
  st.venue_colors = m.combined.colors;
  st.venue_bid = m.combined.bid;
  st.venue_ask = m.combined.ask;
  st.queue_blocks = m.settings.block_style.mode == 1 && m.settings.block_style.style == 1;

  scene::DomSnapshot snap;
  if (view != nullptr) {
    detail::view_to_ladder(m, *view, snap);
  } else {
    snap.ready = false;
  }
  scene::dom_ladder_scene(st, snap, inst, style, now, scene);
  m.paint_ms = now / 1'000'000;
  // Must be set before the overlay, which places its menu and labels by it.
  m.scale = std::max(scene.scale, 0.1f);
  detail::paint_order_overlay(m, style, scene);
  m.lot = std::max<int64_t>(inst.lot_units, 1);
  // Without a view, the centre, quotes, position and markers of the last one remain. With a view,
  // a side that is absent clears its quote.
  if (view != nullptr) {
    m.centre = view->anchor;
    m.best_bid = view->best_bid.present ? std::optional<int64_t>(view->best_bid.price) : std::nullopt;
    m.best_ask = view->best_ask.present ? std::optional<int64_t>(view->best_ask.price) : std::nullopt;
    m.last_price = view->last_trade.present ? std::optional<int64_t>(view->last_trade.price) : std::nullopt;
    m.position = snap.position_qty;  // the routed account's, as the footer tells it
    m.markers.clear();
    for (const engine::DomOrder& o : view->orders)
      if (o.row != UINT32_MAX) m.markers.push_back({static_cast<uint64_t>(o.id), o.row, o.order_type, o.side});
  }
  // A scroll-set centre returns to the automatic one after the idle time; both stamps
  // come from the one process clock.
  if (m.settings.center.kind == DomCenter::Manual && m.scroll_stamp != 0) {
    // Widened before multiplying, since the default of 7'000 ms is 7'000'000'000 ns and does not
    // fit in 32 bits.
    const int64_t idle = static_cast<int64_t>(m.settings.center_idle_ms) * 1'000'000;
    if (sat_sub(now, m.scroll_stamp) >= idle) {
      // Written into the settings themselves, so the next dom_data_need asks the engine for the
      // automatic anchor again.
      m.settings.center = m.auto_center;
      m.scroll_stamp = 0;
    }
  }
}

DomPanel::DomPanel() : m_(dom_model_new()) {}

// The snapshot is read before the pointer is moved into the model. A null one clears both, and
// view_to_ladder then shows the view's own position again.
void DomPanel::set_orders(std::shared_ptr<TradeSnapshot> s) {
  accept_orders(s ? std::optional(working_orders_from(*s)) : std::nullopt);
  m_.trade = std::move(s);
}

void DomPanel::paint(const engine::ViewSlot* view, const core::Instrument& instrument, const scene::ChartStyle& style,
                     int64_t now_ns, scene::PanelScene& scene) {
  // A slot that holds another kind of content gives null and is painted like a missing view.
  const engine::DomSnapshot* snap = view ? std::get_if<engine::DomSnapshot>(&view->content) : nullptr;
  dom_paint(m_, snap, instrument, style, now_ns, scene);
}

// views[0] is the primary feed and views[k + 1] belongs to overlay_feeds[k], the order in which
// data_needs lists them. An empty list leaves the scene untouched.
void DomPanel::paint_views(std::span<const engine::ViewSlot* const> views, const core::Instrument& instrument,
                           const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) {
  if (views.empty()) return;
  const auto dom_of = [&](size_t k) -> const engine::DomSnapshot* {
    return k < views.size() && views[k] ? std::get_if<engine::DomSnapshot>(&views[k]->content) : nullptr;
  };
  const engine::DomSnapshot* primary = dom_of(0);
  const DomSettings& s = m_.settings;
  if (!s.combined_book || s.overlay_feeds.empty() || views.size() < 2 || primary == nullptr) {
    // Zero feeds tells the ladder that no venues are merged, so shares from an earlier merge are
    // not taken as current.
    m_.combined.feeds = 0;
    dom_paint(m_, primary, instrument, style, now_ns, scene);
    return;
  }
  std::array<CombinedSlot, kCombinedMaxOverlays> slots{};
  size_t n = 0;
  for (size_t k = 0; k < s.overlay_feeds.size() && n < slots.size(); ++k) {
    const core::FeedRef& f = s.overlay_feeds[k];
    const auto it = std::find_if(m_.instruments.begin(), m_.instruments.end(),
                                 [&](const core::Instrument& i) { return i.id == f.instrument; });
    // A feed with an unknown instrument is skipped without shifting the others, because the view
    // is looked up by k and not by n: if feed 0 is unknown, slot 0 holds feed 1 with views[2].
    if (it == m_.instruments.end()) continue;
    slots[n++] = {&*it, f, dom_of(k + 1)};
  }
  core::FeedRef label = s.primary_feed.value_or(core::FeedRef{instrument.symbol, instrument.id, instrument.venue});
  combined_merge(m_.combined, *primary, instrument, label, std::span<const CombinedSlot>(slots.data(), n),
                 s.quote_mix == 1);
  dom_paint(m_, m_.combined.merged.get(), instrument, style, now_ns, scene);
}

// The result is turned round: a value is the error text, and nothing means success.
std::optional<std::string> DomPanel::apply_settings_json(const core::JsonValue& settings) {
  if (auto r = dom_apply_settings(m_, settings); !r) return r.error();
  return std::nullopt;
}

void DomPanel::resize(float width, float height) {
  // The size goes to the settings as well as the ladder, since settings_to_ladder copies it from
  // there and would otherwise bring the old size back.
  m_.settings.size = {width, height};
  m_.ladder.width = width;
  m_.ladder.height = height;
}

PanelHit DomPanel::hit_test(float x, float y) const {
  const scene::PanelHit h = scene::dom_hit_test(m_.ladder, x, y);
  // Row and column share one number, with the column in the low 8 bits: row 3, column 2 gives 770.
  // A negative price wraps in the unsigned field and comes back when cast to int64_t.
  return {static_cast<uint32_t>(h.kind), static_cast<uint64_t>(h.price), (uint64_t{h.row} << 8) | h.column};
}

void DomPanel::data_needs(std::vector<PanelDataNeed>& out) const {
  out.resize(1);
  out[0] = dom_data_need(m_);
  const DomSettings& s = m_.settings;
  if (!s.combined_book || s.overlay_feeds.empty()) return;
  const auto find = [&](uint32_t id) -> const core::Instrument* {
    for (const core::Instrument& i : m_.instruments)
      if (i.id == id) return &i;
    return nullptr;
  };
  // A need is added for each feed, even if its instrument is not found and null is passed, so that
  // positions keep matching the views that paint_views expects.
  for (const core::FeedRef& f : s.overlay_feeds)
    out.push_back(overlay_need(find(s.instrument), find(f.instrument), f.instrument, s.ticks_per_row, s.rows));
}

PanelCursor DomPanel::cursor_at(float x, float y) const {
  const scene::PanelHit h = scene::dom_hit_test(m_.ladder, x, y);
  if (h.kind == scene::PanelHitKind::ColumnTitle) return PanelCursor::Hand;
  if (h.kind == scene::PanelHitKind::ColumnEdge) return PanelCursor::ResizeH;
  return PanelCursor::Arrow;
}

std::optional<std::string> DomPanel::take_notice() {
  std::optional<std::string> t = std::move(m_.message);
  // A moved-from optional still holds a value, so without the reset the next call would return an
  // emptied notice.
  m_.message.reset();
  return t;
}

// If the settings fail to apply, the half-configured panel is destroyed and only the error is
// returned.
std::expected<std::unique_ptr<DomPanel>, std::string> dom_from_settings(const core::JsonValue& v) {
  auto p = std::make_unique<DomPanel>();
  if (auto r = dom_apply_settings(p->model(), v); !r) return std::unexpected(r.error());
  return p;
}

}  // namespace qx::sdk
