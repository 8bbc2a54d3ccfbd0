// The chart panel's parts: the views and panes the commands and gestures work
// on, and the footprint history kept in the acceptance feed's cache.
#include "sdk/panels/chart/panel_parts.hpp"

#include <algorithm>

#include "core/idle_wait.hpp"

namespace qx::sdk {

// The navigation and input states keep raw pointers to this object's own members, and fp_cache
// holds a reference to accept, so a ChartParts has to stay at one address once built. The panel
// state must outlive it as well, since panes and nav.draw point into it.
ChartParts::ChartParts(ChartPanelState& st) : panes(st), fp_cache(accept) {
  candle_view.axis = &st.candle.view;
  footprint_view.axis = &fp.axis;
  profile_view.axis = &tpo.axis;
  nav.views = {&candle_view, &footprint_view, &profile_view};
  nav.panes = &panes;
  nav.draw = &st.drawings;
  input.nav = &nav;
  input.overlay = &overlay;
  input.heat = &heat_nav;
  // A chart opened in one performance mode keeps that mode's share from the start.
  detail_percent = detail_share(core::process_detail_percent().load(std::memory_order_relaxed));
  // The feed takes its share here, so detail_percent has to be settled first.
  accept_feed_reset(accept, detail_percent);
}

// Values between the steps fall to the middle one: 26 to 99 give 50, while 0 to 25 give 25.
uint32_t detail_share(uint32_t percent) {
  return percent >= 100 ? 100 : percent <= 25 ? 25 : 50;
}

// --- the candle view's panes ------------------------------------------------------

namespace {

float weight_of(const scene::PaneLayout& l, uint8_t kind) {
  for (uint8_t k = 0; k < l.count; ++k)
    if (l.entries[k].id == kind) return l.entries[k].weight;
  // A pane without an entry in the weight table counts as weight 1, the same value weights()
  // leaves in its unused slots.
  return 1.0f;
}

}  // namespace

bool CandlePanes::laid_out() const {
  return st_.candle.layout.has_value();
}

// The stack as last laid out: a move of a pane lays the view out anew, and the
// next move of the same drag may come before the next frame does.
scene::PaneGeometry CandlePanes::stack() const {
  return scene::pane_geometry(st_.candle.panes).value_or(scene::PaneGeometry{});
}

std::array<float, 4> CandlePanes::weights() const {
  std::array<float, 4> w{1, 1, 1, 1};
  const scene::PaneGeometry s = stack();
  for (size_t i = 0; i < s.count; ++i) w[i] = weight_of(st_.candle.panes.layout, s.ids[i]);
  return w;
}

void CandlePanes::split_apply(uint8_t index, float delta_px, const std::array<float, 4>& saved) {
  scene::pane_drag_divider(st_.candle.panes, index, saved, delta_px);
}

PaneLayout CandlePanes::layout() const {
  PaneLayout l;
  const scene::PaneGeometry s = stack();
  for (size_t i = 0; i < s.count; ++i) {
    l.pane[i] = s.ids[i];
    l.weight[i] = weight_of(st_.candle.panes.layout, l.pane[i]);
  }
  return l;
}

bool CandlePanes::layout_apply(const PaneLayout& l) {
  // An unchanged layout returns early, so the candle layout is not dropped for nothing; the result
  // tells the caller whether anything moved.
  if (l == layout()) return false;
  // The scene stacks the panes in the order of the weight table: the layout's
  // panes go first, in its order, then the weights of panes not shown now.
  const size_t n = stack().count;
  scene::pane_layout_merge(st_.candle.panes.layout, std::span(l.pane.data(), n), std::span(l.weight.data(), n));
  // Dropping the layout makes laid_out() false until it is filled again. stack() still answers
  // meanwhile, because it reads the panes and not this layout.
  st_.candle.layout.reset();
  return true;
}

uint8_t CandlePanes::slot_at(float y) const {
  // The lower pane whose band holds y: the first above them all, the last below.
  const scene::PaneGeometry s = stack();
  // With bounds 0, 300 and 400, a y of 100 gives slot 0, 350 gives 1 and 450 gives 2. The loop
  // runs on to the last match, so it relies on the bounds growing downwards.
  uint8_t slot = 0;
  for (uint8_t i = 1; i < s.count; ++i)
    if (y >= s.bounds[i]) slot = i;
  return slot;
}

bool CandlePanes::select(std::optional<uint8_t> pane) {
  std::optional<uint8_t> kind;
  // The selection is stored as the pane's id, not its slot, so it follows the pane when the stack
  // is reordered. No pane, or a slot past the stack, leaves kind empty and clears the selection.
  if (const scene::PaneGeometry s = stack(); pane && *pane < s.count) kind = s.ids[*pane];
  if (kind == st_.candle.active_pane) return false;
  st_.candle.active_pane = kind;
  st_.candle.layout.reset();
  return true;
}

// --- footprint bars in the acceptance cache ------------------------------------------

void footprint_bar_to_scene(const bars::FootprintColumn& c, std::span<const bars::FootprintRow> rows,
                            std::vector<scene::FootprintColumn>& columns,
                            std::vector<scene::FootprintViewCell>& cells) {
  // The reference stays valid through the function because only cells grows after this, never
  // columns.
  scene::FootprintColumn& o = columns.emplace_back();
  o.va_valid = static_cast<int64_t>(c.has_value_area);
  o.va_low = c.value_area_low, o.va_high = c.value_area_high;
  // The subtraction is signed, so an index of bias + 7 becomes 7 and one of bias - 3 becomes -3.
  o.bar_index = static_cast<int64_t>(c.bar.index) - kAcceptIndexBias;
  o.start_ns = c.bar.open_time, o.end_ns = c.bar.end_time;
  o.open = c.bar.open, o.high = c.bar.high, o.low = c.bar.low, o.close = c.bar.close;
  o.bar_volume = c.bar.volume;
  o.bar_delta = c.bar.delta;
  o.poc = c.poc_price;
  o.state = c.bar.forming;
  // Several bars share one cell list, so the start is noted before this bar's cells are added and
  // the count is taken from it afterwards.
  o.first_cell = static_cast<uint32_t>(cells.size());
  // The range is cut to the rows that came: first_row 10 with row_count 5 over 12 rows copies two,
  // and a start past the end copies none.
  const size_t end = std::min<size_t>(size_t{c.first_row} + c.row_count, rows.size());
  for (size_t i = c.first_row; i < end; ++i) {
    const bars::FootprintRow& r = rows[i];
    cells.push_back({r.cell.sell_volume, r.cell.buy_volume, r.cell.largest, r.cell.last_size, r.cell.last_time,
                     r.cell.trades, r.cell.last_side, r.price, r.flags});
  }
  o.cell_count = static_cast<uint32_t>(cells.size()) - o.first_cell;
}

// Bars and byte count must be reset together, since accept_cache_put adjusts the count by
// differences. The counter moves even when the cache was already empty.
void AcceptBarCache::clear() {
  feed_.cache.bars.clear();
  feed_.cache.bytes = 0;
  ++feed_.cache.counter;
}

// Does the reverse of footprint_bar_to_scene: each column gets its own copy of its cells and its
// index gets the bias back.
void AcceptBarCache::insert(const scene::FootprintView& snap) {
  AcceptCache& c = feed_.cache;
  for (const scene::FootprintColumn& s : snap.columns) {
    AcceptCachedBar b;
    bars::FootprintColumn& col = b.column;
    col.has_value_area = s.va_valid ? 1 : 0;
    col.value_area_low = s.va_low, col.value_area_high = s.va_high;
    col.bar.index = static_cast<uint64_t>(s.bar_index + kAcceptIndexBias);
    col.bar.open_time = s.start_ns, col.bar.end_time = s.end_ns;
    col.bar.open = s.open, col.bar.high = s.high, col.bar.low = s.low, col.bar.close = s.close;
    col.bar.volume = s.bar_volume;
    // The no-delta marker is not kept: such a bar comes back from collect with a delta of 0.
    col.bar.delta = s.bar_delta == scene::kNoDelta ? 0 : s.bar_delta;
    col.poc_price = s.poc;
    col.bar.forming = s.state;
    const size_t end = std::min<size_t>(size_t{s.first_cell} + s.cell_count, snap.cells.size());
    for (size_t i = s.first_cell; i < end; ++i) {
      const scene::FootprintViewCell& v = snap.cells[i];
      bars::FootprintRow& r = b.cells.emplace_back();
      r.cell.sell_volume = v.sold, r.cell.buy_volume = v.bought, r.cell.largest = v.largest;
      // The carry fields bring the last trade's size, time and side through the scene cell, so a
      // bar survives the round trip with them intact.
      r.cell.last_size = v.carry_a, r.cell.last_time = v.carry_b, r.cell.trades = v.trade_count;
      r.cell.last_side = v.carry_c;
      r.price = v.price;
      r.flags = v.flags;
    }
    col.first_row = 0;
    col.row_count = static_cast<uint32_t>(b.cells.size());
    // The map key is the index without the bias, while the stored column holds the biased one.
    accept_cache_put(c, s.bar_index, col, b.cells);
  }
}

void accept_cache_put(AcceptCache& c, int64_t index, const bars::FootprintColumn& column,
                      std::span<const bars::FootprintRow> rows) {
  auto [it, fresh] = c.bars.try_emplace(index);
  // The old bar's share must come off before its cells are overwritten below, as it is computed
  // from their count. Replacing 10 rows with 12 thus adds just two cells' bytes.
  if (!fresh) c.bytes -= kAcceptBarBytes + kAcceptCellBytes * it->second.cells.size();
  c.bytes += kAcceptBarBytes + kAcceptCellBytes * rows.size();
  AcceptCachedBar& b = it->second;
  b.column = column;
  b.column.first_row = 0;
  b.column.row_count = static_cast<uint32_t>(rows.size());
  // The rows must not be a view of this same bar's cells, which assign overwrites.
  b.cells.assign(rows.begin(), rows.end());
}

std::optional<int64_t> AcceptBarCache::first_key(int64_t start, int64_t end) const {
  return accept_cache_first_key(feed_.cache, start, end);
}

bool AcceptBarCache::has(int64_t index) const {
  return feed_.cache.bars.count(index) != 0;
}

// Copies the unbroken run of bars that starts at from and returns the first index not copied. With
// 10, 11 and 13 cached, a call for 10 to 15 appends two bars and returns 12; if from itself is
// missing, nothing is added and from comes back.
int64_t AcceptBarCache::collect(int64_t from, int64_t end, FootprintWindow& out) const {
  int64_t i = from;
  for (auto it = feed_.cache.bars.find(i); i < end && it != feed_.cache.bars.end() && it->first == i; ++it, ++i)
    footprint_bar_to_scene(it->second.column, it->second.cells, out.columns, out.cells);
  return i;
}

std::optional<int64_t> AcceptBarCache::first_gap(int64_t start, int64_t end) const {
  return accept_cache_first_gap(feed_.cache, start, end);
}

void AcceptBarCache::evict(int64_t last_visible) {
  accept_cache_evict(feed_.cache, last_visible);
}

}  // namespace qx::sdk
