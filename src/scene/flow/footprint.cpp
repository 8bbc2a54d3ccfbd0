// The footprint chart frame: layout key and slot reservation, data key, time
// axis, price range, row size, number format, cell mode, then the columns,
// axes and trade bubbles.
#include "scene/flow/footprint.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "scene/flow/draw_util.hpp"
#include "scene/flow/footprint_detail.hpp"
#include "scene/hit.hpp"
#include "scene/nav/chart_helpers.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {

using namespace flow;

namespace {

// Turns a footprint view into quads, lines and texts in a scene whose slots are reserved once and
// then rewritten. Each frame passes two gates in footprint_scene: a changed layout key reserves
// the slots anew, and a changed data key recomputes the axis, price range, row size, number format
// and cell mode before drawing the columns. When neither changes, only the bubbles and the book
// strip are drawn. FootprintState carries the results between frames, so the bubbles can reuse the
// column positions, bar times and price scale of the last full pass.
constexpr uint32_t kRows = 48;

// Compares bit patterns, so a NaN equals itself and cannot force a new layout on every frame. The
// cost is that 0.0 and -0.0 count as different.
bool bits_eq(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// The smallest of 1, 2, 5, 10, 20, 50 ... that is at least n.
uint32_t nice_125(double n) {
  // Tries 1, 2 and 5 times each power of ten, so 7 gives 10 and 11 gives 20.
  uint64_t base = 1;
  while (base <= 2'000'000'000u) {
    for (const uint64_t m : {1u, 2u, 5u})
      if (base * m <= 2'000'000'000u && static_cast<double>(base * m) >= n) return static_cast<uint32_t>(base * m);
    base *= 10;
  }
  // Reached when n is above 2,000,000,000, or is NaN and so fails every comparison.
  return 0xFFFFFFFFu;
}

// One FNV-1a style step over a whole 64-bit word instead of a byte. The order of the folds
// matters, since each result feeds the next.
uint64_t fnv_fold(uint64_t h, uint64_t word) {
  return (h ^ word) * 0x100000001b3ull;
}

// Runs on full and on cached frames alike. It reads the price scale and layout left in the state,
// so it must follow the price range step whenever that step runs.
void draw_book(FootprintState& st, const core::Instrument& inst, const ChartStyle& style, PanelScene& scene) {
  const FootprintLayout& L = st.layout;
  if (!L.book.shown || L.waiting) return;
  // The block queue's arrivals, flashes and fades are timed by the frame.
  st.book.now = st.now_ns;
  // Hands over the chart's own price scale and pane edges, which keeps the strip's prices level
  // with the footprint rows.
  const BookPane pane{st.price_scale, L.pane_top, L.pane_h, L.row_px, L.font_px, L.scale};
  chart_book_scene(st.book, L.book, L.book_slots, pane, inst, style, scene);
}

// Wipes the scene and reserves every slot for one layout key. The caller must store the key right
// afterwards and drop the data key, because all slot numbers change and nothing of the bars is
// drawn yet.
void layout_build(FootprintState& st, const FootprintLayoutKey& key, PanelScene& scene) {
  FootprintLayout L{};
  const ChartStyle& style = key.style;
  const float W = key.panel_size[0], H = key.panel_size[1];
  scene_clear(scene, W, H);
  L.width = W;
  L.height = H;
  L.waiting = key.waiting != 0;
  L.scale = scale_or_one(style.text_scale) * scale_or_one(key.device_scale);
  L.row_px = std::max(std::round(style.row_px * L.scale), 4.0f);
  // std::max returns a NaN first argument unchanged, so this negated test is what catches a row
  // height that is not a number.
  if (!(L.row_px >= 4)) L.row_px = 4;
  L.font_px = std::min(style.font_px * L.scale, L.row_px);
  // A zero, negative or NaN font size falls back to the row height.
  if (!(L.font_px > 0)) L.font_px = L.row_px;
  L.summary_h = key.show_summary ? 3 * L.row_px : 0;
  L.footer_h = key.footer && !key.waiting ? L.row_px : 0;
  L.acceptance_h = key.acceptance_h != 0 ? std::clamp(std::round(key.acceptance_h * L.scale), 0.0f, 0.4f * H) : 0;
  const float band = std::clamp(key.legend_band, 0.0f, 0.4f * H);
  L.pane_top = L.row_px + band;
  // From top to bottom: title row, legend band, pane, footer, summary, acceptance pane, time row.
  // With H 600, rows of 18, a summary of 54, a footer and neither band nor acceptance pane, the
  // pane gets 600 - 18 - 54 - 18 - 18 = 492. The floor of 1 keeps later divisions by the height
  // meaningful in a tiny panel.
  L.pane_h = std::max(H - L.row_px - band - L.summary_h - L.acceptance_h - L.row_px - L.footer_h, 1.0f);
  L.pane_bottom = L.pane_top + L.pane_h;
  L.footer_bottom = L.pane_bottom + L.footer_h;
  L.acceptance_top = L.footer_bottom + L.summary_h;
  L.time_row_top = L.acceptance_top + L.acceptance_h;
  L.axis_w = std::round(76 * L.scale);
  L.book = chart_book_layout(chart_book_settings_unpack(key.strip), W, L.axis_w, L.scale);
  L.axis_x = L.book.scale_x;
  // The bars get what the price axis and the strip leave over, and never less than zero.
  L.content_w = std::max(W - L.axis_w - L.book.taken_w, 0.0f);

  const uint32_t bg_quad = scene_alloc_quads(scene, 1).first;
  // The background quad is reserved even when it is transparent, so the slot order does not depend
  // on that switch. While waiting it is always painted.
  scene_set_quad(scene, bg_quad, make_quad(0, 0, W, H, key.transparent_bg && !key.waiting ? 0 : style.bg));
  if (key.waiting) {
    L.waiting_text = scene_alloc_text_slots(scene, 1, 32);
    scene_set_text(scene, L.waiting_text, W / 2, H / 2, style.text_dim, L.font_px, 1, false,
                   "Waiting for the first trades...");
    st.layout = L;
    // A waiting layout has no column groups, and its key keeps capacity 0. The next frame with
    // data therefore differs in its key and builds the full layout.
    st.slots.clear();
    st.rows.clear();
    return;
  }
  L.header_quad = scene_alloc_quads(scene, 1).first;
  scene_set_quad(scene, L.header_quad, make_quad(0, 0, W, L.row_px, style.panel));
  L.grid_lines = scene_alloc_lines(scene, 32).first;
  L.naked_lines = scene_alloc_lines(scene, 32).first;
  L.title_text = scene_alloc_text_slots(scene, 1, 80);
  L.price_texts = scene_alloc_text_slots(scene, 32, 20);
  L.time_texts = scene_alloc_text_slots(scene, 32, 8);
  if (L.acceptance_h > 0) {
    L.acceptance_label = scene_alloc_text_slots(scene, 1, 16);
    L.acceptance.quads = scene_alloc_quads(scene, kAcceptanceMaxBars + 1).first;
    L.acceptance.numbers = scene_alloc_text_slots(scene, kAcceptanceMaxBars, 8);
    L.acceptance.message = scene_alloc_text_slots(scene, 2, 56);
    // The counts of the previous layout refer to slots that no longer exist.
    st.acceptance.prev_quads = st.acceptance.prev_numbers = 0;
  }
  // The strip's numbers get 24 bytes, not 12: the widest size in full detail (19 digits,
  // a point, a sign) would otherwise lose its last digits and show another number.
  // Reserved before the columns and bubbles, so a bubble at the pane's edge lies over it.
  if (L.book.shown) L.book_slots = chart_book_reserve(scene, key.strip[15], 24);
  // One slot group per column that may be visible. Column i of the visible span always uses group
  // i, whatever bar it shows.
  st.slots.resize(key.capacity);
  for (FootprintColumnSlots& c : st.slots) {
    c.backdrop = scene_alloc_quads(scene, 1).first;
    c.fills = scene_alloc_quads(scene, kRows).first;
    c.boxes = scene_alloc_quads(scene, kRows).first;
    c.text_a = scene_alloc_text_slots(scene, kRows, 16);
    c.text_b = scene_alloc_text_slots(scene, kRows, 16);
    c.spine = scene_alloc_quads(scene, 6).first;
    c.footer_text = scene_alloc_text_slots(scene, 2, 24);
    c.marks = scene_alloc_quads(scene, kRows).first;
    c.va = scene_alloc_quads(scene, 1).first;
    c.poc_lines = scene_alloc_lines(scene, 4).first;
    // Without the summary these slots are not reserved, so code that touches them must test the
    // same flag, as clear_column does. The developing lines below follow the same rule.
    if (key.show_summary) {
      c.summary_quad = scene_alloc_quads(scene, 1).first;
      c.summary_text = scene_alloc_text_slots(scene, 3, 40);
    }
    if (key.developing) c.dev_lines = scene_alloc_lines(scene, 3).first;
  }
  L.bubble_quads = scene_alloc_quads(scene, 1024).first;
  L.legend_text = scene_alloc_text_slots(scene, 1, 64);
  // Nothing is drawn in the new slots yet. A bubble count kept from before would make
  // trade_bubbles hide quads by an outdated number.
  st.price_labels = st.time_labels = st.naked_lines = st.bubbles_drawn = 0;
  st.rows.resize(key.capacity);
  st.layout = L;
}

// Hides everything a slot group can show and drops its merged rows. It is used for groups beyond
// the visible bars, which would otherwise keep the picture of an earlier, wider view. It reads
// layout_key, so that must already match the reserved slots.
void clear_column(FpFrame& f, const FootprintColumnSlots& c, std::vector<FootprintRow>& rows) {
  PanelScene& s = f.scene;
  put_quad(s, c.backdrop, kNoQuad);
  scene_hide_quads(s, c.fills, c.fills + kRows);
  scene_hide_quads(s, c.boxes, c.boxes + kRows);
  scene_hide_quads(s, c.marks, c.marks + kRows);
  scene_hide_texts(s, c.text_a, c.text_a + kRows);
  scene_hide_texts(s, c.text_b, c.text_b + kRows);
  scene_hide_quads(s, c.spine, c.spine + 6);
  scene_hide_texts(s, c.footer_text, c.footer_text + 2);
  put_quad(s, c.va, kNoQuad);
  scene_hide_lines(s, c.poc_lines, c.poc_lines + 4);
  if (f.st.layout_key.show_summary) {
    put_quad(s, c.summary_quad, kNoQuad);
    scene_hide_texts(s, c.summary_text, c.summary_text + 3);
  }
  if (f.st.layout_key.developing) scene_hide_lines(s, c.dev_lines, c.dev_lines + 3);
  rows.clear();
}

// Places each trade inside the bar that was open at its time, using the geometry of the last full
// pass. It therefore works on cached frames too, but must come after the columns when they are
// rebuilt.
void trade_bubbles(FootprintState& st, const ChartStyle& style, PanelScene& scene) {
  const FootprintLayout& L = st.layout;
  uint32_t drawn = 0;
  const size_t N = st.bubbles.size();
  if (N > 0 && !st.bar_times.empty()) {
    // At scale 1 and bubble size 1 the radius runs from 2.5 to 13 pixels.
    const float rmin = std::max(st.bubble_size * L.scale * 2.5f, 1.5f);
    const float rmax = std::max(st.bubble_size * L.scale * 13, 3.0f);
    const float border = std::max(0.8f * L.scale, 1.0f);
    const float span = std::max(0.94f * st.column_px, 1.0f);
    const double largest = static_cast<double>(std::max<int64_t>(st.largest_bubble, 1));
    for (size_t n = 0; n < N && drawn < 1024; ++n) {
      const FootprintTrade& b = st.bubbles[n];
      // Finds the first bar that starts after the trade; the bar before it is the trade's own.
      // This needs bar_times in ascending order of start. A trade older than the first visible bar
      // has no such bar and is skipped.
      const auto it = std::upper_bound(st.bar_times.begin(), st.bar_times.end(), b.time_ns,
                                       [](int64_t t, const std::array<int64_t, 2>& bt) { return t < bt[0]; });
      if (it == st.bar_times.begin()) continue;
      const size_t k = static_cast<size_t>(it - st.bar_times.begin()) - 1;
      const auto [start, end] = *(it - 1);
      // The share of the bar's time that had passed: 15 s into a 60 s bar gives 0.25. A bar of
      // zero length divides by 1 instead, and a trade past the bar's end stays at its right edge.
      const double pos = std::clamp(static_cast<double>(sat_sub(b.time_ns, start)) /
                                        static_cast<double>(std::max<int64_t>(sat_sub(end, start), 1)),
                                    0.0, 1.0);
      const float x = st.columns_x0 + static_cast<float>(k) * st.column_px + static_cast<float>(pos) * span;
      const float y = static_cast<float>(price_scale_y(st.price_scale, static_cast<double>(b.price_mticks) / 1000.0));
      // The negated comparisons also reject a NaN position. Only the centre is tested, so a bubble
      // may reach over the pane's edge.
      if (!(x >= 0) || x > L.content_w || !(y >= L.pane_top) || y > L.pane_top + L.pane_h) continue;
      // The square root makes the area, rather than the radius, follow the size. With a largest
      // trade of 400, a size of 100 gives a share of 0.5 and, at radii 2.5 to 13, a radius of
      // 7.75.
      const double share = std::sqrt(std::max<double>(static_cast<double>(b.size), 0) / largest);
      const float r = std::clamp(rmin + static_cast<float>(share) * (rmax - rmin), rmin, rmax);
      // Opacity rises with age order from 0.4 for the oldest to 1 for the newest, then is scaled
      // by the setting: of five trades the third gets 0.7. A single trade takes 1 directly, as N -
      // 1 would be zero.
      const double e = std::clamp(
          (N == 1 ? 1.0 : static_cast<double>(n) / static_cast<double>(N - 1) * 0.6 + 0.4) * st.bubble_opacity, 0.0,
          1.0);
      // A trade with equal sides takes the up colour.
      const Rgba c = b.bought < b.sold ? style.body_down : style.body_up;
      const Rgba edge = alpha_mul(blend(c, style.text, 0.5), e);
      put_quad(scene, L.bubble_quads + drawn++,
               make_quad(x - r, y - r, 2 * r, 2 * r, alpha_mul(c, e), r, border, edge));
    }
  }
  // The stored count marks how far the previous frame filled the quads, so the ones left over from
  // it are hidden here.
  scene_hide_quads(scene, L.bubble_quads + drawn, L.bubble_quads + st.bubbles_drawn);
  st.bubbles_drawn = drawn;
  if (!st.bubbles.empty() && st.estimated_sides)
    scene_set_text(scene, L.legend_text, 4 * L.scale, L.pane_top + 1.2f * L.font_px, style.text_dim, 0.9f * L.font_px,
                   0, false, "Trade bubbles: buy / sell side ESTIMATED (not exchange-tagged)");
  else
    scene_hide_text(scene, L.legend_text);
}

// Calls fn(sold, bought, trades, largest) for each run of cells in one price row.
template <class Fn>
void for_each_merged(std::span<const FootprintViewCell> cells, int64_t rt, Fn&& fn) {
  // Relies on the cells being in ascending price, so that each row is one unbroken run. Cells of
  // the same row that lie apart would be reported as separate rows.
  bool open = false;
  int64_t row = 0, sold = 0, bought = 0, largest = 0;
  uint32_t trades = 0;
  for (const FootprintViewCell& c : cells) {
    // Floor division keeps rows equally tall below zero: with 5 ticks a row, price -3 falls in row
    // -1 and price 2 in row 0, while plain division would put both in row 0.
    const int64_t r = floor_div(c.price, rt);
    if (open && r == row) {
      sold = sat_add(sold, c.sold);
      bought = sat_add(bought, c.bought);
      // Tests before adding, so the count stops at the largest 32-bit value instead of wrapping.
      trades = trades > 0xFFFFFFFFu - c.trade_count ? 0xFFFFFFFFu : trades + c.trade_count;
      largest = std::max(largest, c.largest);
      continue;
    }
    if (open) fn(sold, bought, trades, largest);
    open = true;
    row = r;
    sold = c.sold;
    bought = c.bought;
    trades = c.trade_count;
    largest = c.largest;
  }
  // The last run has no following cell to close it. With no cells at all, fn is not called.
  if (open) fn(sold, bought, trades, largest);
}

// Counts characters rather than bytes, because the middle dot shown for tiny sizes takes two bytes
// in UTF-8 but one place on screen.
size_t fmt_width_chars(const FootprintNumberFormat& fmt, int64_t v, uint8_t qexp) {
  char b[96];
  const size_t n = footprint_fmt_size(fmt, v, qexp, b, sizeof b);
  return char_count(std::string_view(b, n));
}

}  // namespace

double fp_y(const FpFrame& f, double price) {
  return price_scale_y(f.st.price_scale, price);
}

// Adds in 64 bits so that a large start plus count cannot wrap past the check. A column pointing
// outside the cell array gets no cells rather than some of another bar's.
std::span<const FootprintViewCell> fp_cells(const FootprintView& v, const FootprintColumn& c) {
  const uint64_t end = static_cast<uint64_t>(c.first_cell) + c.cell_count;
  if (end > v.cells.size()) return {};
  return v.cells.subspan(c.first_cell, c.cell_count);
}

// The one number of a row that the outsized-size highlight is judged by. Two-sided contents use
// the larger side, and deltas keep their sign, so the caller takes the absolute value. The average
// is cut to an integer: 7 sold and 4 bought in 3 trades give 3. Contents returning 0 never count
// towards the threshold.
int64_t fp_row_value(FpContent content, int64_t sold, int64_t bought, uint32_t trades, int64_t largest) {
  switch (content) {
    case FpContent::BidAsk:
    case FpContent::CentredBidAsk:
      return std::max(sold, bought);
    case FpContent::Delta:
    case FpContent::CentredDelta:
      return sat_sub(bought, sold);
    case FpContent::Trades:
      return trades;
    case FpContent::AverageTrade:
      return trades ? sat_add(sold, bought) / static_cast<int64_t>(trades) : 0;
    case FpContent::LargestTrade:
      return largest;
    case FpContent::DeltaPct:
    case FpContent::None:
      return 0;
    default:
      return sat_add(sold, bought);
  }
}

// Any difference here rebuilds all slots. A field added to the key must be compared here too, or
// its change would leave the old layout standing.
bool footprint_layout_eq(const FootprintLayoutKey& a, const FootprintLayoutKey& b) {
  return scene_instrument_key_eq(a.instrument, b.instrument) && scene_block16_eq(a.strip, b.strip) &&
         bits_eq(a.panel_size[0], b.panel_size[0]) && bits_eq(a.panel_size[1], b.panel_size[1]) &&
         scene_style_eq(a.style, b.style) && bits_eq(a.device_scale, b.device_scale) && a.capacity == b.capacity &&
         bits_eq(a.acceptance_h, b.acceptance_h) && bits_eq(a.legend_band, b.legend_band) &&
         a.show_summary == b.show_summary && a.footer == b.footer && a.developing == b.developing &&
         a.waiting == b.waiting && a.transparent_bg == b.transparent_bg && a.visualization == b.visualization &&
         a.coloring == b.coloring && a.content == b.content;
}

// Picks one suffix and precision for all cells, so their numbers can be compared by eye: a median
// of 2,500,000 gives M with 2 decimals, and 25,000 gives k with 1.
FootprintNumberFormat footprint_format_for_median(double m) {
  FootprintNumberFormat f;
  if (m >= 1'000'000) {
    f.suffix[0] = 'M';
    f.divisor = 1'000'000;
    f.decimals = m >= 10'000'000 ? 1 : 2;
  } else if (m >= 10'000) {
    f.suffix[0] = 'k';
    f.divisor = 1000;
    f.decimals = m >= 100'000 ? 0 : 1;
  } else if (m > 0) {
    // Aims at three significant digits for the median: 350 gives 0 decimals, 7 gives 2 and 0.05
    // gives 4.
    f.decimals = static_cast<uint8_t>(std::clamp(2.0 - std::floor(std::log10(m)), 0.0, 6.0));
  }
  return f;
}

size_t footprint_fmt_size(const FootprintNumberFormat& f, int64_t size, uint8_t decimals, char* out, size_t out_len) {
  // The cells' sizes read as every other scaled footprint value does; a text longer than
  // the cell's room is left out rather than cut.
  const std::string text = footprint_scaled_text(
      size, decimals, FootprintScale{std::string(f.suffix, f.suffix[0] ? 1 : 0), f.divisor, f.decimals});
  // Zero also stands for a text that did not fit, and nothing is written to the buffer then.
  if (text.size() > out_len) return 0;
  std::memcpy(out, text.data(), text.size());
  return text.size();
}

void footprint_scene(FootprintState& st, const FootprintView& view, const core::Instrument& inst,
                     const ChartStyle& style, int64_t now_ns, PanelScene& scene) {
  st.now_ns = now_ns;
  const FootprintSettings& set = st.settings;
  // Fields not set before the waiting branch keep their defaults there, so changes to them do not
  // rebuild the waiting screen.
  FootprintLayoutKey key;
  key.instrument = scene_instrument_key(inst);
  key.panel_size[0] = scene.size[0];
  key.panel_size[1] = scene.size[1];
  key.style = style;
  key.device_scale = scene.scale;
  key.show_summary = set.show_summary;
  key.footer = set.footer;
  key.developing = set.developing;
  key.visualization = static_cast<uint8_t>(set.visualization);
  key.coloring = static_cast<uint8_t>(set.coloring);
  key.content = static_cast<uint8_t>(set.content);
  chart_book_settings_pack(st.book_settings, key.strip);
  const size_t bars = view.columns.size();

  // Waiting for data.
  if (view.kind != 7 || bars == 0) {
    key.waiting = 1;
    if (!st.has_layout || !footprint_layout_eq(st.layout_key, key)) {
      layout_build(st, key, scene);
      st.layout_key = key;
      st.has_layout = true;
    }
    // Forces a full pass when bars arrive. Clearing the bar times also leaves trade_bubbles
    // without columns to place trades in.
    st.data_key.valid = false;
    st.bar_indices.clear();
    st.bar_times.clear();
    return;
  }

  // Column capacity: a power of two that only grows while a layout lives.
  const double min_px = std::max(st.axis.min_spacing, 1.0);
  // The most columns that can fit, at the narrowest spacing. A width of 1200 and a spacing of 8
  // give 150, plus 2 for partly visible bars, and with enough bars 152 rounds up to a capacity of
  // 256.
  double need = std::ceil(static_cast<double>(scene.size[0]) / min_px);
  // Catches a NaN spacing or size before the conversion to an integer, which would be undefined
  // for it.
  if (!(need >= 0)) need = 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(std::min(need, 1e6)) + 2, bars);
  uint64_t cap = n < 2 ? 64 : std::max<uint64_t>(std::bit_ceil(n), 64);
  // Keeping the old capacity avoids new reservations when the chart is narrowed or the bar count
  // drops. A waiting layout reserved no columns and does not count.
  if (st.has_layout && !st.layout_key.waiting) cap = std::max<uint64_t>(cap, st.layout_key.capacity);
  key.capacity = static_cast<uint32_t>(cap);
  key.acceptance_h = st.acceptance_on ? std::max(st.acceptance_px, 30.0f) : 0.0f;
  key.legend_band = std::isfinite(st.legend_band) ? std::max(st.legend_band, 0.0f) : 0.0f;
  key.transparent_bg = st.transparent_bg;
  if (!st.has_layout || !footprint_layout_eq(st.layout_key, key) || scene.quads.empty()) {
    layout_build(st, key, scene);
    st.layout_key = key;
    st.has_layout = true;
    // The new layout emptied the scene, so a matching data key must not skip the drawing of the
    // bars.
    st.data_key.valid = false;
  }
  const FootprintLayout& L = st.layout;

  // Data key: the view's identity and the view's navigation. The row size, the POC
  // switch and the look settings count too, so that changing them repaints a paused chart.
  FootprintDataKey dk;
  dk.valid = true;
  dk.range_first = view.range_first;
  dk.range_end = view.range_end;
  dk.header = view.header;
  dk.bars = bars;
  uint64_t h = 0xcbf29ce484222325ull;
  // Floating-point values are folded by their bits, so even the smallest pan or zoom gives another
  // hash.
  h = fnv_fold(h, std::bit_cast<uint64_t>(st.axis.spacing));
  h = fnv_fold(h, std::bit_cast<uint64_t>(st.axis.offset));
  h = fnv_fold(h, std::bit_cast<uint64_t>(st.price_hi));
  h = fnv_fold(h, std::bit_cast<uint64_t>(st.price_lo));
  h = fnv_fold(h, st.auto_fit ? 1 : 0);
  h = fnv_fold(h, (static_cast<uint64_t>(set.row_size) << 1) | (set.show_poc ? 1 : 0));
  // Every other look setting drawn with the data: a change draws the bars anew.
  h = fnv_fold(h, uint64_t(set.imbalance) | uint64_t(set.box_size) << 8 | uint64_t(set.box_scale) << 16 |
                      uint64_t(set.box_grow) << 24 | uint64_t(set.spine) << 32 | uint64_t(set.dim_wicks) << 40);
  h = fnv_fold(h, st.user_row_ticks);
  // So are the acceptance pane's settings: a new comparison or colour redraws a paused chart.
  const AcceptanceSettings& as = st.acceptance.settings;
  // Each setting has its own bits. The has_value bits tell an unset colour from a colour whose
  // value is 0, which the next fold alone cannot.
  h = fnv_fold(h, uint64_t(as.compare) | uint64_t(as.detail) << 8 | uint64_t(as.highlight) << 16 |
                      uint64_t(as.up_color.has_value()) << 17 | uint64_t(as.down_color.has_value()) << 18 |
                      uint64_t(as.row_ticks) << 32);
  h = fnv_fold(h, uint64_t(as.up_color.value_or(0)) | uint64_t(as.down_color.value_or(0)) << 32);
  // And the host's button over the axis, whose labels it leaves out.
  if (scene.cover)
    for (const float v : {scene.cover->x, scene.cover->y, scene.cover->w, scene.cover->h})
      h = fnv_fold(h, std::bit_cast<uint32_t>(v));
  dk.hash = h;
  const FootprintDataKey& ok = st.data_key;
  if (ok.valid && ok.range_first == dk.range_first && ok.range_end == dk.range_end && ok.header == dk.header &&
      ok.bars == dk.bars && ok.hash == dk.hash) {
    // Bubbles and the book strip change without a new snapshot and are not part of the key, so
    // they are drawn even when the bars are not.
    trade_bubbles(st, style, scene);
    draw_book(st, inst, style, scene);
    return;
  }
  // The key holds the spacing, offset and price range as they were before the steps below adjust
  // them. If those steps move a value, the next frame's key differs and the bars are rebuilt until
  // the values settle.
  st.data_key = dk;

  // Time axis.
  TimeAxisView& ax = st.axis;
  ax.width = L.content_w;
  // At most half the width per bar, so that two bars still fit at the closest zoom, unless the
  // minimum spacing is larger.
  ax.max_spacing = std::max(static_cast<double>(L.content_w) * 0.5, ax.min_spacing);
  int64_t first = view.columns.front().bar_index, last = view.columns.back().bar_index;
  // The range may reach beyond the columns on either side. Its end is exclusive, hence the minus
  // one.
  if (view.range_first != 0 || view.range_end != 0) {
    first = std::min(first, view.range_first);
    last = std::max(last, sat_sub(view.range_end, 1));
  }
  ax.first = first;
  ax.last = last;
  st.nav.whole_bars = true;  // the fit flag: whole bars fill the usable width
  time_axis_update_view(st.nav, ax, st.margin_pct.left, st.margin_pct.right, 150.0, kFootprintSpareSlots,
                        220.0 * L.scale);
  if (ax.max_spacing >= ax.min_spacing) ax.spacing = std::clamp(ax.spacing, ax.min_spacing, ax.max_spacing);
  if (!(ax.spacing > 0)) ax.spacing = ax.min_spacing > 0 ? ax.min_spacing : 1;
  {
    const double cnt = static_cast<double>(last) - static_cast<double>(first) + 1;
    // The offset is in bars, positive when there is empty space right of the newest bar. These
    // limits keep up to two bars in view: 100 bars, a width of 1000 and a spacing of 50 allow -98,
    // where the two oldest remain at the right, to 18, where the two newest remain at the left.
    const double k = std::min(cnt, 2.0);
    const double lo = static_cast<double>(first) - static_cast<double>(last) - 1 + k;
    const double hi = static_cast<double>(L.content_w) / ax.spacing - k;
    // A minimum spacing above half the axis can invert the bounds: keep the live edge then.
    ax.offset = hi >= lo ? std::clamp(ax.offset, lo, hi) : lo;
    if (!std::isfinite(ax.offset)) ax.offset = 0;
  }
  st.nav.recorded_spacing = ax.spacing;
  st.nav.recorded_offset = ax.offset;
  st.nav.recorded = st.nav.enabled;

  // Visible bars.
  const auto round6ceil = [](double x) { return std::ceil(std::round(x * 1e6) / 1e6); };
  const double lastd = static_cast<double>(last);
  const double vl = std::clamp(round6ceil(lastd + ax.offset), static_cast<double>(first), lastd);
  const double vf =
      std::clamp(round6ceil(lastd + ax.offset - (L.content_w - 1) / ax.spacing), static_cast<double>(first), lastd);
  // Turns bar indices into positions in the column array, which holds only if the indices are
  // consecutive. The clamps give an empty span when the view lies outside the columns.
  const double b_first = static_cast<double>(view.columns.front().bar_index);
  const double lo_i = std::clamp(vf - b_first, 0.0, static_cast<double>(bars));
  const double hi_i = std::clamp(vl - b_first + 1, lo_i, static_cast<double>(bars));
  std::span<const FootprintColumn> vis =
      view.columns.subspan(static_cast<size_t>(lo_i), static_cast<size_t>(hi_i - lo_i));
  st.column_px = static_cast<float>(std::max(ax.spacing, 0.01));
  const double b0 = vis.empty() ? lastd : static_cast<double>(vis.front().bar_index);
  // The left edge of the first visible column, measured back from the right edge. With last 99,
  // offset 0, spacing 50, width 1000 and first visible bar 80, it is 999 - 19.5 x 50 - 25 = -1.
  st.columns_x0 =
      static_cast<float>(L.content_w - 1 - (lastd + ax.offset - b0 + 0.5) * ax.spacing - 0.5 * st.column_px);

  // Price range.
  if (st.auto_fit) {
    double hi = 0, lo = 0;
    if (!vis.empty()) {
      hi = static_cast<double>(vis.front().high);
      lo = static_cast<double>(vis.front().low);
      for (const FootprintColumn& c : vis) {
        hi = std::max(hi, static_cast<double>(c.high));
        lo = std::min(lo, static_cast<double>(c.low));
      }
      if (lo > hi) hi = lo = 0;
    }
    // A flat or nearly flat view is widened around its middle to 0.1 % of the high, but at least 4
    // ticks: a single price of 10000 shows 9995 to 10005.
    const double min_span = std::max(std::fabs(hi) * 0.001, 4.0);
    if (hi - lo < min_span) {
      const double mid = (hi + lo) / 2;
      hi = mid + min_span / 2;
      lo = mid - min_span / 2;
    }
    double top = st.margins[0] + st.margins[2], bottom = st.margins[1] + st.margins[3];
    // Margins that would fill the pane are shrunk in proportion, which keeps the divisor below at
    // 0.1 or more.
    if (top + bottom > 0.9) {
      const double k = 0.9 / (top + bottom);
      top *= k;
      bottom *= k;
    }
    const double span = hi - lo;
    // Dividing by the remaining share makes each margin a fraction of the final range. A span of
    // 100 with 0.04 on both sides grows by 4.35 each way, and 4.35 is 4 % of 108.7.
    st.price_lo = lo - bottom * span / (1 - top - bottom);
    st.price_hi = hi + top * span / (1 - top - bottom);
  }
  {
    double ppt = L.pane_h / std::max(st.price_hi - st.price_lo, std::numeric_limits<double>::min());
    // An empty or broken range gives zero, infinity or NaN here; one pixel per tick keeps the
    // scale usable.
    if (!(ppt > 0) || !std::isfinite(ppt)) ppt = 1;
    st.px_per_tick = ppt;
    st.price_scale = PriceScale{L.pane_top, std::max<double>(L.pane_h, 1), st.price_hi, ppt, 0, 0};
  }

  // Row size.
  int64_t tallest = 0;
  for (const FootprintColumn& c : vis) tallest = std::max(tallest, sat_add(sat_sub(c.high, c.low), 1));
  uint32_t z;
  if (set.row_size == 0) {
    z = nice_row_factor(st.px_per_tick, 14 * L.scale, st.auto_row_ticks);
    // Automatic rows aim at no more than 30 for the tallest visible bar: 250 ticks need 9 per row,
    // which becomes 10.
    const double v = std::max(std::ceil(static_cast<double>(tallest) / 30), 1.0);
    if (v > z) z = nice_125(v);
    st.auto_row_ticks = z;
  } else {
    z = nice_row_factor(st.px_per_tick, 14 * L.scale, 0);
  }
  st.user_row_ticks = std::max<uint32_t>(set.row_size, 1);
  // The chosen size is only a minimum. Dividing by 46 bounds a bar to 47 rows even when it starts
  // in the middle of a row, which fits the 48 slots: with 500 ticks, 11 per row becomes 20.
  st.row_ticks =
      std::max({nice_125(std::ceil(static_cast<double>(std::max<int64_t>(tallest, 1)) / 46)), z, st.user_row_ticks});
  const int64_t rt = st.row_ticks;

  FpFrame f{st, view, inst, style, scene, L, vis};
  f.w = std::max(0.94f * st.column_px, 1.0f);

  // Normalisers, highlight threshold, sizes for the median and the widest numbers.
  uint64_t hot_count = 0, hot_sum = 0;
  int64_t max_sold = 0, max_bought = 0, max_total = 0;
  st.median_scratch.clear();
  // Converts stored quantities to whole units, which the number format expects.
  const double unit = std::pow(10.0, inst.qty_exp);
  for (const FootprintColumn& c : vis)
    for_each_merged(fp_cells(view, c), rt, [&](int64_t s, int64_t b, uint32_t t, int64_t big) {
      const int64_t total = sat_add(s, b);
      f.norm_delta = std::max(f.norm_delta, sat_abs(sat_sub(b, s)));
      f.norm_total = std::max(f.norm_total, total);
      // Taken over merged rows rather than single cells, so the threshold matches what a row
      // shows. The absolute value lets strong selling count like strong buying.
      const int64_t v = sat_abs(fp_row_value(set.content, s, b, t, big));
      if (v != 0) ++hot_count;
      hot_sum = sat_addu(hot_sum, static_cast<uint64_t>(v));
      if (s > 0) st.median_scratch.push_back(static_cast<double>(s) / unit);
      if (b > 0) st.median_scratch.push_back(static_cast<double>(b) / unit);
      max_sold = std::max(max_sold, s);
      max_bought = std::max(max_bought, b);
      max_total = std::max(max_total, total);
    });
  if (const auto th = outsized_threshold(style.size_hot_x, hot_sum, hot_count, false)) f.hot = *th;
  if (st.median_scratch.empty()) {
    st.format = FootprintNumberFormat{};
  } else {
    // The element at half the size, so the upper of the two middle ones for an even count.
    // nth_element puts it in place without sorting everything.
    auto mid = st.median_scratch.begin() + static_cast<ptrdiff_t>(st.median_scratch.size() / 2);
    std::nth_element(st.median_scratch.begin(), mid, st.median_scratch.end(),
                     [](double a, double b) { return std::strong_order(a, b) < 0; });
    st.format = footprint_format_for_median(*mid);
  }

  // Cell layout mode with hysteresis.
  {
    // Mode 0 has room for both sides next to each other, 1 for the total only, 2 for neither, and
    // 3 is for columns or rows too small for cells beside a spine.
    const float sc = L.scale, w = f.w;
    const float cw = 0.6021f * L.font_px + 0.01f;
    const double row_h = st.px_per_tick * static_cast<double>(rt);
    const float spine = set.spine ? 9 * sc : 0;
    uint8_t mode;
    const bool narrow = w < 26 * sc || row_h < 2.5 * sc;
    // Mode 3 starts below 26 scaled pixels of width but is left only from 29.9, with the same 15 %
    // gap for the row height, so a slow zoom does not make the cells flicker.
    const bool back = w >= 26 * sc * 1.15f && row_h >= 2.5 * sc * 1.15;
    if (set.spine && (narrow || (st.cell_mode == 3 && !back))) {
      mode = 3;
    } else {
      const float sold_w = static_cast<float>(fmt_width_chars(st.format, max_sold, inst.qty_exp)) * cw;
      const float bought_w = static_cast<float>(fmt_width_chars(st.format, max_bought, inst.qty_exp)) * cw;
      const float total_w = static_cast<float>(fmt_width_chars(st.format, max_total, inst.qty_exp)) * cw;
      // Going back to a roomier mode needs 8 % more space than staying in it: a total needing 50
      // pixels stays down to 50 but returns only at 54.
      const float f0 = st.cell_mode == 0 ? 1.0f : 1.08f;
      const float f1 = st.cell_mode >= 2 ? 1.08f : 1.0f;
      if (0.5f * w >= (std::max(sold_w, bought_w) + spine * 0.5f + sc) * f0)
        mode = 0;
      else if (w >= (2 * sc + spine + total_w) * f1)
        mode = 1;
      else
        mode = 2;
    }
    // Kept for the next full pass, whose limits depend on it.
    st.cell_mode = mode;
    f.spine = mode == 3 ? 0 : spine;
  }

  // Colours of this rebuild.
  f.buy_fill = alpha_mul(style.body_up, 0.55);
  f.sell_fill = alpha_mul(style.body_down, 0.55);
  f.even_fill = alpha_mul(style.text_dim, 0.15);
  f.solid_fill = alpha_mul(style.panel, 0.7);
  f.buy_shape = alpha_mul(style.body_up, 0.6);
  f.sell_shape = alpha_mul(style.body_down, 0.6);
  f.hi_shape = alpha_mul(style.highlight, 0.6);
  // A soft colour of 0 counts as not set, and the body colour takes its place.
  f.box_buy = style.soft_up ? style.soft_up : style.body_up;
  f.box_sell = style.soft_down ? style.soft_down : style.body_down;

  // Columns.
  st.bar_indices.clear();
  st.bar_times.clear();
  st.hover.clear();
  st.developing_points.clear();
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(vis.size(), st.slots.size()));
  for (uint32_t i = 0; i < count; ++i) {
    const FootprintColumn& c = vis[i];
    const float x = st.columns_x0 + static_cast<float>(i) * st.column_px;
    st.bar_indices.push_back(c.bar_index);
    st.bar_times.push_back({c.start_ns, c.end_ns});
    st.hover.push_back({c.open, c.high, c.low, c.close, c.bar_delta, c.bar_volume, 0});
    fp_draw_cells(f, i, c, x);
    fp_draw_marks(f, i, c, x);
  }
  // Groups without a bar in this view may still show one from the previous view.
  for (uint32_t i = count; i < st.slots.size(); ++i) clear_column(f, st.slots[i], st.rows[i]);
  fp_draw_axes(f);
  trade_bubbles(st, style, scene);
  draw_book(st, inst, style, scene);
}

// Lowers only the fill's alpha, in up to eight steps, and stops at the first one that reads well
// enough. The eighth step is returned without a further check, so the contrast is not guaranteed.
Rgba scene_fade_fill_for_text(Rgba text, Rgba bg, Rgba fill) {
  const uint32_t a0 = fill >> 24;
  if (a0 == 0) return fill;
  // Composite in single precision, as the readable-text rule does.
  const auto composite = [&](Rgba f) {
    const float a = static_cast<float>(f >> 24) / 255.0f;
    if (a <= 0) return bg;
    // Otherwise the mix is opaque: a channel of 200 over 40 at alpha 128 gives 120.
    if (a >= 1) return f;
    Rgba out = 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) {
      const float fc = static_cast<float>((f >> sh) & 0xFF), bc = static_cast<float>((bg >> sh) & 0xFF);
      const float v = std::clamp(std::trunc((fc - bc) * a + bc + 0.5f), 0.0f, 255.0f);
      out |= static_cast<uint32_t>(v) << sh;
    }
    return out;
  };
  Rgba cur = fill;
  for (int k = 1; k <= 8; ++k) {
    const Rgba comp = composite(cur);
    // The text colour is worked out again for each alpha, so the contrast is judged on the pair
    // belonging to that step.
    const Rgba t = scene_readable_text_color(text, bg, cur);
    if (color_contrast_ratio(rgb_from_rgba(t), rgb_from_rgba(comp)) >= 5.6) return cur;
    // Each step starts from the original alpha, so rounding does not add up: 200 goes to 176, 155,
    // 136 and at last 72.
    const float na = std::min(255.0f, std::round(std::pow(0.88f, static_cast<float>(k)) * static_cast<float>(a0)));
    cur = (fill & 0x00FFFFFFu) | (static_cast<uint32_t>(na) << 24);
  }
  return cur;
}

}  // namespace qx::scene
