/*
 * Turns engine tape snapshots into a drawn trade table and turns pointer events on that table into
 * settings changes or a price pick. Settings, scene state, legend and the row index all sit in one
 * TapeModel. tape_paint reads the settings, filters the snapshot's rows, draws them and records
 * which trade each row shows. Hit tests and input then work from that recorded layout, so they
 * answer for the last painted frame. Header drags write only the settings, and the next paint
 * carries them into the view and lays the table out again.
 */
#include "sdk/panels/tape/tape_panel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/views/pipeline.hpp"
#include "engine/views/snapshot.hpp"
#include "scene/nav/badge.hpp"

namespace qx::sdk {
namespace {

// Each id must be below the length and new to the bit set, so a full pass means that every id
// occurs exactly once. {1,2,3,4,0} passes; {0,0,1,2,3} fails at the second 0. The mask has 32
// bits, which limits the length to 32.
bool is_permutation_of_ids(std::span<const uint8_t> order) {
  uint32_t seen = 0;
  for (uint8_t id : order) {
    if (id >= order.size() || (seen & (1u << id))) return false;
    seen |= 1u << id;
  }
  return true;
}

// Overwrites the side of each cached row with 255, so that a fresh row with any other side no
// longer equals it. Used when something outside the row itself changes its look, such as the
// legend or the instrument table.
void mark_rows_stale(TapeModel& m) {
  for (scene::TapeRow& r : m.view.cache.drawn) r.aggr = 255;
}

// The panel's own instrument wins over a table entry with the same id, and an unknown id falls
// back to it too. The result refers to `own` or into m.instruments, so it must not outlive a
// change of the table.
const core::Instrument& instrument_of(const TapeModel& m, const core::Instrument& own, uint32_t id) {
  if (id == own.id) return own;
  for (const core::Instrument& i : m.instruments)
    if (i.id == id) return i;
  return own;
}

scene::TapeRow scene_row(const engine::TapeListRow& r) {
  scene::TapeRow o;
  o.ts_exch = r.exch_ns;
  o.ts_recv = r.recv_ns;
  o.price = r.price;
  o.qty = r.size;
  o.instrument = r.instrument_id;
  o.venue = r.venue;
  // Only the low four mark bits reach the scene; higher ones are dropped here.
  o.flags = static_cast<uint8_t>(r.marks & 0x0F);
  o.aggr = r.side;
  return o;
}

// Order counts: the same feeds in another sequence are a different legend.
bool feeds_eq(const std::vector<scene::TapeFeed>& a, const std::vector<scene::TapeFeed>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!core::symbol_eq(a[i].label, b[i].label) || a[i].instrument != b[i].instrument || a[i].color != b[i].color ||
        a[i].venue != b[i].venue)
      return false;
  return true;
}

// Rebuilds the hit-test geometry from what the scene cached while drawing, so a point is judged
// against the table on screen and not against settings changed since.
scene::TapeLayout layout_of(const TapeModel& m) {
  const scene::TapeSceneCache& C = m.view.cache;
  scene::TapeLayout l;
  l.laid_out = C.valid && C.ready;
  l.width = C.width;
  l.row_h = C.row;
  l.rows_top = 2 * C.row;
  // Columns are listed by display position, and each entry carries its column id, which is what a
  // hit reports. A hidden column gets width 0.
  for (size_t pos = 0; pos < 5; ++pos)
    l.columns[pos] = {C.col_x[pos], C.shown[pos] ? C.col_w[pos] : 0, static_cast<uint8_t>(m.view.column_order[pos])};
  // Bounded by both counts, so a row hit stays within row_index.
  l.rows = static_cast<uint32_t>(std::min<size_t>(C.drawn_count, m.row_index.size()));
  return l;
}

}  // namespace

// The scale is exponential, so equal pointer travel gives equal ratios: from w0 = 1, 80 px right
// gives 2 and 160 px left gives 0.25.
float table_column_resize(float w0, float x0, float x) {
  const float w = w0 * std::exp2((x - x0) / 80.0f);
  // A NaN would pass through the clamp, so the starting width is returned instead.
  return std::isnan(w) ? w0 : std::clamp(w, 0.2f, 6.0f);
}

// The columns between the two places shift by one to close the gap. In {0,1,2,3,4}, dragging 0
// onto 4 gives {1,2,3,4,0}, and dragging 3 onto 1 gives {0,3,1,2,4}.
void table_column_move(std::span<uint8_t> order, uint8_t dragged, uint8_t target) {
  const size_t n = order.size();
  size_t from = n, to = n;
  for (size_t i = 0; i < n; ++i) {
    if (order[i] == dragged) from = i;
    if (order[i] == target) to = i;
  }
  // An id missing from the order, or a column dropped on itself, leaves the order untouched.
  if (from == n || to == n || from == to) return;
  const uint8_t v = order[from];
  if (from < to)
    for (size_t i = from; i < to; ++i) order[i] = order[i + 1];
  else
    for (size_t i = from; i > to; --i) order[i] = order[i - 1];
  order[to] = v;
}

// Called for every drag message. The first one that finds the header under the press point fills
// `d`; later ones reuse it until the caller resets it. Widths are indexed by column id, while
// `order` holds ids by display position.
PanelResponse table_header_drag(ColumnDrag& d, const PanelEvent& e, std::span<float> widths, std::span<uint8_t> order,
                                const std::function<HeaderHit(float, float)>& hit, float header_y) {
  PanelResponse r;
  if (d.mode == 0) {
    const HeaderHit h = hit(e.x0, e.y0);
    // `d` stays at mode 0 here, so a drag that began off the header is tested again at the same
    // press point and keeps being ignored.
    if (h.kind == 0 || h.column >= widths.size()) return r;
    // The hit kind becomes the drag mode, so the two numberings must agree. The starting width is
    // stored once, because scaling the current width at each message would compound the resize.
    d = {h.kind, h.column, e.x0, widths[h.column]};
  }
  if (d.mode == 2) {
    widths[d.column] = table_column_resize(d.w0, d.x0, e.x);
  } else {
    // Only the horizontal position matters for a move: the pointer may leave the header vertically
    // and the drag still finds its column.
    const HeaderHit h = hit(e.x, header_y);
    if (h.kind != 0 && h.column != d.column) table_column_move(order, d.column, h.column);
  }
  r.tag = kResponseHandled;
  return r;
}

// Starts without instruments and with the view sized from the default settings.
TapeModel tape_model_new() {
  TapeModel m;
  m.settings.instruments.clear();
  m.view.width = m.settings.size.w;
  m.view.height = m.settings.size.h;
  return m;
}

// The view takes the new size only when the reader accepts the settings; otherwise its message is
// passed on.
std::expected<void, std::string> tape_apply_settings(TapeModel& m, const core::JsonValue& v) {
  if (auto r = tape_settings_from_json(m.settings, v); !r) return std::unexpected(r.error());
  m.view.width = m.settings.size.w;
  m.view.height = m.settings.size.h;
  return {};
}

// Holds only the filters the engine applies. large_only and min_notional are absent, since
// tape_paint applies them to the delivered rows.
engine::PanelDataNeed tape_data_need(const TapeModel& m) {
  const TapeSettings& s = m.settings;
  engine::PanelDataNeed need;
  need.kind = engine::NeedKind::Tape;
  need.instruments = s.instruments;
  need.tape.row_limit = s.rows;
  need.tape.big_size = s.large_lot;
  need.tape.filter.min_size = s.min_qty;
  need.tape.filter.side = s.aggressor;
  // Packs 256 venue codes into 64-bit words: code 200 becomes bit 8 of word 3.
  for (size_t v = 0; v < 256; ++v)
    if (s.venues.test(v)) need.tape.filter.venues[v / 64] |= uint64_t{1} << (v % 64);
  return need;
}

// The table goes to the scene as well, and the cached rows are marked because they were drawn with
// the former one.
void tape_set_instruments(TapeModel& m, std::vector<core::Instrument> table) {
  m.instruments = std::move(table);
  m.view.extra_instruments = m.instruments;
  mark_rows_stale(m);
}

// Zero sizes take up places among the 200 rows but do not count in the mean. Sizes 50, 2, 2, 2
// with factor 2 give ceil(2 x 56 / 4) = 28.
uint64_t tape_large_threshold(const engine::TapeSnapshot& snap, float factor) {
  constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
  if (!(factor > 0) || snap.rows.empty()) return kNone;
  uint64_t sum = 0, k = 0;
  for (size_t i = 0; i < std::min<size_t>(snap.rows.size(), 200); ++i) {
    const int64_t q = snap.rows[i].size;
    // Negating in unsigned arithmetic keeps the smallest int64 value defined.
    const uint64_t a = q < 0 ? uint64_t(0) - static_cast<uint64_t>(q) : static_cast<uint64_t>(q);
    // The sum saturates at the largest value instead of wrapping to a small one, which would make
    // nearly every trade large.
    if (__builtin_add_overflow(sum, a, &sum)) sum = kNone;
    k += q != 0;
  }
  if (k < 3) return kNone;
  const long double t = std::ceil(static_cast<long double>(factor) * sum / k);
  // Written as a negated comparison so that NaN also ends here; converting such a value to an
  // integer would be undefined.
  if (!(t < 18446744073709551615.0L)) return kNone;
  return std::max<uint64_t>(static_cast<uint64_t>(t), 1);
}

// The sign of the size is ignored, so sells and buys weigh the same. Size 5 with one size decimal
// is 0.5; price 200,000 with tick 1 and two decimals is 2000, which gives 1000.
double tape_notional(int64_t qty, int64_t price, const core::Instrument& inst) {
  const double q = std::fabs(static_cast<double>(qty)) / std::pow(10.0, inst.qty_exp);
  return q * (static_cast<double>(price) * static_cast<double>(inst.tick_units) / std::pow(10.0, inst.price_exp));
}

// The result points at `out`, so it holds until the next merge into the same storage. `out` is
// cleared first and must not be one of the parts.
const engine::TapeSnapshot* tape_merge_parts(std::span<const engine::ViewSlot* const> parts, size_t capacity,
                                             engine::TapeSnapshot& out, std::vector<size_t>& heads) {
  const auto tape_of = [](const engine::ViewSlot* p) {
    return p ? std::get_if<engine::TapeSnapshot>(&p->content) : nullptr;
  };
  const engine::TapeSnapshot* first = nullptr;
  // A null slot or one holding another kind of content counts as no tape, here and in the loops
  // below.
  for (const engine::ViewSlot* p : parts)
    if ((first = tape_of(p)) != nullptr) break;
  if (first == nullptr) return nullptr;
  out.rows.clear();
  out.cursors.clear();
  // The header comes from the first tape part; its flags are cleared so the loop below can combine
  // those of every part.
  out.header = first->header;
  out.header.flags = 0;
  out.speed = {};
  out.row_count = 0;
  out.built_at = 0;
  for (const engine::ViewSlot* p : parts) {
    const engine::TapeSnapshot* t = tape_of(p);
    if (t == nullptr) continue;
    out.cursors.insert(out.cursors.end(), t->cursors.begin(), t->cursors.end());
    out.header.flags |= t->header.flags;
    for (size_t w = 0; w < 3; ++w) {
      out.speed.trades_per_s[w] += t->speed.trades_per_s[w];
      out.speed.volume_per_s[w] += t->speed.volume_per_s[w];
      out.speed.window_ms[w] = t->speed.window_ms[w];
    }
    // Counts the rows of all parts, so it can exceed the number of rows merged under `capacity`.
    out.row_count += t->row_count;
    out.built_at = std::max(out.built_at, t->built_at);
  }
  // Each part is newest first already: repeatedly take the newest head.
  heads.assign(parts.size(), 0);
  while (out.rows.size() < capacity) {
    const engine::TapeListRow* best = nullptr;
    size_t from = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      const engine::TapeSnapshot* t = tape_of(parts[i]);
      if (t == nullptr || heads[i] >= t->rows.size()) continue;
      const engine::TapeListRow& r = t->rows[heads[i]];
      // Both comparisons are strict, so on a full tie the earlier part keeps its place and the
      // order does not flicker between frames.
      if (best == nullptr || r.recv_ns > best->recv_ns ||
          (r.recv_ns == best->recv_ns && r.instrument_id < best->instrument_id)) {
        best = &r;
        from = i;
      }
    }
    if (best == nullptr) break;
    out.rows.push_back(*best);
    ++heads[from];
  }
  return &out;
}

void tape_paint(TapeModel& m, const engine::TapeSnapshot* snap, const core::Instrument& inst,
                const scene::ChartStyle& style, scene::PanelScene& scene) {
  TapeSettings& s = m.settings;
  scene::TapePanel& v = m.view;
  // 1-2. Column order and widths: a change lays the table out again.
  std::array<scene::TapeColumn, 5> order{};
  for (size_t i = 0; i < 5; ++i) order[i] = static_cast<scene::TapeColumn>(s.column_order[i]);
  // An order that repeats or lacks a column is ignored, and the view keeps its last valid one.
  if (order != v.column_order && is_permutation_of_ids(s.column_order)) {
    v.column_order = order;
    v.cache.valid = false;
  }
  bool widths_differ = false;
  // Compares the clamped width: a setting of 10 settles at 6, where the raw value would differ on
  // every frame and force a new layout each time.
  for (size_t i = 0; i < 5; ++i) widths_differ |= std::clamp(s.column_widths[i], 0.2f, 6.0f) != v.column_widths[i];
  if (widths_differ) {
    for (size_t i = 0; i < 5; ++i) v.column_widths[i] = std::clamp(s.column_widths[i], 0.2f, 6.0f);
    v.cache.valid = false;
  }
  // 3. Feed legend.
  m.legend_next.clear();
  if (!s.overlay_feeds.empty()) {
    std::vector<core::FeedRef> feeds;
    // The primary feed leads the legend; without one, the panel's own instrument stands in.
    feeds.push_back(s.primary_feed.value_or(core::FeedRef{inst.symbol, inst.id, inst.venue}));
    feeds.insert(feeds.end(), s.overlay_feeds.begin(), s.overlay_feeds.end());
    std::array<uint8_t, 5> venues{};
    const size_t nv = std::min<size_t>(feeds.size(), 5);
    for (size_t i = 0; i < nv; ++i) venues[i] = static_cast<uint8_t>(feeds[i].venue);
    const std::array<uint32_t, 5> colors = scene::venue_badge_colors(std::span<const uint8_t>(venues.data(), nv));
    for (size_t i = 0; i < feeds.size(); ++i) {
      scene::TapeFeed f;
      f.label = core::multifeed_split_symbol(feeds[i].symbol.view()).quote;
      f.instrument = feeds[i].instrument;
      // Colours exist for five feeds; from the sixth on, feeds share the fifth colour.
      f.color = colors[std::min<size_t>(i, 4)];
      f.venue = static_cast<uint8_t>(feeds[i].venue);
      m.legend_next.push_back(f);
    }
  }
  // Marks the cached rows only when the legend really changed. The swap keeps both buffers for
  // reuse.
  if (!feeds_eq(m.legend_next, m.legend)) {
    m.legend.swap(m.legend_next);
    mark_rows_stale(m);
  }
  v.feeds = m.legend;
  v.width = s.size.w;
  v.height = s.size.h;
  // 4. Panel-side filters.
  scene::TapeView tv;
  tv.ready = snap != nullptr;
  m.rows.clear();
  const bool filtered = snap != nullptr && (s.large_only || s.min_notional > 0);
  if (snap != nullptr) {
    tv.status = snap->header.flags;
    tv.trades_per_sec = snap->speed.trades_per_s[0];
    tv.ref_trades_per_sec = snap->speed.trades_per_s[2];
  }
  if (filtered) {
    // Judged over all delivered rows, before the notional filter, so min_notional does not shift
    // the mean.
    const uint64_t t = tape_large_threshold(*snap, style.size_hot_x);
    // The scene takes a signed threshold, so "none" is capped at the largest int64.
    v.big_threshold = t > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                          ? std::numeric_limits<int64_t>::max()
                          : static_cast<int64_t>(t);
    for (const engine::TapeListRow& r : snap->rows) {
      const uint64_t a = r.size < 0 ? uint64_t(0) - static_cast<uint64_t>(r.size) : static_cast<uint64_t>(r.size);
      // Without a threshold `t` is the largest uint64, above any int64 magnitude, so no row is
      // large and large_only shows nothing.
      const bool large = a >= t;
      // With a least notional, size matters only if large_only is also set. Without one,
      // large_only must be what turned filtering on, so size alone decides.
      bool pass;
      if (s.min_notional > 0)
        pass = (!s.large_only || large) && tape_notional(r.size, r.price, instrument_of(m, inst, r.instrument_id)) >=
                                               static_cast<double>(s.min_notional);
      else
        pass = large;
      if (pass) m.rows.push_back(scene_row(r));
    }
  } else {
    v.big_threshold.reset();
    if (snap != nullptr)
      for (const engine::TapeListRow& r : snap->rows) m.rows.push_back(scene_row(r));
  }
  tv.rows = m.rows;
  scene::tape_scene(v, tv, inst, style, scene);
  // 5. Row index of what was drawn.
  if (snap != nullptr) {
    // Built from the filtered rows, so index i names the trade in drawn row i. Without a snapshot
    // the former index stays.
    m.row_index.clear();
    for (const scene::TapeRow& r : m.rows) m.row_index.push_back({r.instrument, r.price});
  }
}

scene::Hit tape_hit(const TapeModel& m, float x, float y) {
  return scene::tape_hit_test(layout_of(m), x, y);
}

// A drag spans several calls through m.drag, and Release or Leave ends it. Settings change at
// once, but the layout follows only at the next paint.
PanelResponse tape_input(TapeModel& m, const PanelEvent& e) {
  PanelResponse nothing;
  switch (e.kind) {
    case PanelEventKind::Release:
    case PanelEventKind::Leave:
      m.drag = {};
      return nothing;
    case PanelEventKind::Drag: {
      const scene::TapeLayout l = layout_of(m);
      const auto hit = [&](float x, float y) {
        const scene::Hit h = scene::tape_hit_test(l, x, y);
        // The scene's hit targets become the drag modes of ColumnDrag: 1 moves a cell, 2 resizes
        // at its edge.
        const uint8_t kind = h.target == scene::HitTarget::TapeHeader       ? 1
                             : h.target == scene::HitTarget::TapeHeaderEdge ? 2
                                                                            : 0;
        // Capping at 255 keeps a large value from wrapping round to a real column id.
        return HeaderHit{kind, static_cast<uint8_t>(std::min<uint32_t>(h.value, 255))};
      };
      // Moves are tested one pixel below the top of the second line, where the column header lies.
      return table_header_drag(m.drag, e, m.settings.column_widths, m.settings.column_order, hit, l.row_h + 1);
    }
    case PanelEventKind::Press: {
      if (e.button != 0) return nothing;
      const scene::Hit h = tape_hit(m, e.x, e.y);
      if (h.target != scene::HitTarget::TapeRow || h.value >= m.row_index.size()) return nothing;
      PanelResponse r;
      r.tag = kResponseTradesAtPrice;
      r.price = m.row_index[h.value].price;
      r.instrument = m.row_index[h.value].instrument;
      r.max_trades = 1000;
      return r;
    }
    default:
      return nothing;
  }
}

// Keeps bare pointers and owns nothing: the slots must live until the next paint. Only index 0 is
// taken, the one view this panel asks for.
void TapePanel::take_view_parts(size_t index, std::span<const engine::ViewSlot* const> parts) {
  if (index == 0) parts_.assign(parts.begin(), parts.end());
}

void TapePanel::paint(const engine::ViewSlot* view, const core::Instrument& instrument, const scene::ChartStyle& style,
                      int64_t, scene::PanelScene& scene) {
  const engine::TapeSnapshot* snap = view ? std::get_if<engine::TapeSnapshot>(&view->content) : nullptr;
  // A combined tape over instruments of several shards arrives as one part per shard.
  if (parts_.size() > 1 && parts_.front() == view) {
    // Parts are used only if they lead with the very view being painted. The merge buffer is
    // created at the first need, so a tape on one shard never allocates it.
    if (!merged_) merged_ = std::make_shared<engine::TapeSnapshot>();
    snap = tape_merge_parts(parts_, m_.settings.rows, *merged_, heads_);
  }
  // Dropped on every paint, so that no slot pointer is carried into a later frame.
  parts_.clear();
  tape_paint(m_, snap, instrument, style, scene);
}

std::optional<std::string> TapePanel::apply_settings_json(const core::JsonValue& settings) {
  if (auto r = tape_apply_settings(m_, settings); !r) return r.error();
  return std::nullopt;
}

// The settings must change too, because tape_paint copies their size into the view on each frame
// and would undo a change made to the view alone.
void TapePanel::resize(float width, float height) {
  m_.settings.size = {width, height};
  m_.view.width = width;
  m_.view.height = height;
}

PanelHit TapePanel::hit_test(float x, float y) const {
  const scene::Hit h = tape_hit(m_, x, y);
  return {static_cast<uint32_t>(h.target), h.value, 0};
}

// Replaces whatever the vector held with exactly one need.
void TapePanel::data_needs(std::vector<PanelDataNeed>& out) const {
  out.resize(1);
  out[0] = tape_data_need(m_);
}

PanelCursor TapePanel::cursor_at(float x, float y) const {
  const scene::Hit h = tape_hit(m_, x, y);
  if (h.target == scene::HitTarget::TapeHeader) return PanelCursor::Hand;
  if (h.target == scene::HitTarget::TapeHeaderEdge) return PanelCursor::ResizeH;
  return PanelCursor::Arrow;
}

// The settings are checked before a panel exists, so a refusal builds nothing.
std::expected<std::unique_ptr<TapePanel>, std::string> tape_from_settings_object(const core::JsonValue& v) {
  auto settings = tape_settings_new(v);
  if (!settings) return std::unexpected(settings.error());
  auto p = std::make_unique<TapePanel>();
  TapeModel& m = p->model();
  m.settings = std::move(*settings);
  m.view.width = m.settings.size.w;
  m.view.height = m.settings.size.h;
  return p;
}

}  // namespace qx::sdk
