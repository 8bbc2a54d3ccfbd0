/*
 * Places an order book strip beside a chart's price scale, draws it and resolves the pointer over
 * it. The slots come from chart_book_reserve and the geometry from chart_book_layout;
 * chart_book_scene then fills those slots for one frame, walking the visible prices from high to
 * low. While drawing it leaves the row spans and block parameters in ChartBookState, and
 * chart_book_hover reads them, so a card describes the last drawn frame and needs the layout used
 * for it. Slots are addressed by visible row and column, so whatever a frame does not fill has to
 * be cleared.
 */
#include "scene/nav/chart_book.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "scene/nav/quad_util.hpp"
#include "scene/scene.hpp"

namespace qx::scene {
namespace {

// Indexed by column kind, so the order must follow the kind values.
constexpr std::array<std::string_view, core::kDomColumnCount> kTitles = {
    "Buy",    "Orders",     "Buyers", "Sold",    "Price",      "Bought",      "Sellers", "Orders", "Sell",   "Net",
    "Volume", "Last trade", "Trades", "Largest", "Buyers +/-", "Sellers +/-", "Refills", "Recent", "R.Sold", "R.Bght",
};

// True for the second and later bytes of a UTF-8 character, which have the form 10xxxxxx.
bool is_cont(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Proportional width measured as scene_text_width measures it (the renderer's own
// advances and the text width factor), so a text fitted here is as wide on screen as
// its caller reckons: a cut status line never runs into the text beside it.
struct Measure {
  uint32_t count = 0;
  // Sum of the advances in ten-thousandths of the font size; continuation bytes add nothing.
  uint64_t sum = 0;
  float width(float z) const {
    return static_cast<float>(count) * 0.01f + z * (static_cast<float>(sum) / 10000.0f) * text_width_factor();
  }
};

uint32_t advance(unsigned char c) {
  return text_advance(c);
}

// Length of the longest prefix of at most `cap` bytes that ends on a character boundary.
size_t whole_prefix(std::string_view text, size_t cap) {
  if (text.size() <= cap) return text.size();
  // text[n] is the first byte dropped. While it continues a character the cut would split that
  // character, so the cut moves back to its first byte. With a cap of 5 and a three-byte character
  // at bytes 3 to 5, three bytes remain.
  size_t n = cap;
  while (n > 0 && is_cont(static_cast<unsigned char>(text[n]))) --n;
  return n;
}

int64_t floor_to_multiple(int64_t v, uint32_t grouping) {
  // Division truncates toward zero, so a negative price with a remainder needs one step down: -7
  // grouped by 5 gives -10, while 7 gives 5. The work is done in 128 bits because the product can
  // leave the 64-bit range. A grouping of 0 counts as 1.
  const __int128 g = grouping == 0 ? 1 : grouping;
  __int128 q = v / g;
  if (v % g != 0 && v < 0) --q;
  __int128 r = q * g;
  // The row start of the very lowest prices lies below the range: keep the row above it.
  if (r < std::numeric_limits<int64_t>::min()) r += g;
  return static_cast<int64_t>(r);
}

}  // namespace

std::string_view dom_column_title(DomColumnKind kind) {
  return kind < kTitles.size() ? kTitles[kind] : "";
}

// A fixed 16-byte form. The bits of the width are written low byte first, so the bytes are the
// same on machines of either byte order; chart_book_settings_unpack must keep the same positions.
void chart_book_settings_pack(const ChartBookSettings& b, uint8_t (&out)[16]) {
  const uint32_t w = std::bit_cast<uint32_t>(b.width);
  for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(w >> (8 * k));
  for (int k = 0; k < 8; ++k) out[4 + k] = b.kinds[static_cast<size_t>(k)];
  out[12] = b.count;
  out[13] = b.placement;
  out[14] = b.shown;
  out[15] = b.blocks;
}

ChartBookSettings chart_book_settings_unpack(const uint8_t (&in)[16]) {
  ChartBookSettings b;
  uint32_t w = 0;
  for (int k = 0; k < 4; ++k) w |= static_cast<uint32_t>(in[k]) << (8 * k);
  b.width = std::bit_cast<float>(w);
  for (int k = 0; k < 8; ++k) b.kinds[static_cast<size_t>(k)] = in[4 + k];
  b.count = in[12];
  b.placement = in[13];
  b.shown = in[14];
  // Anything but 1 reads as off. The other bytes are taken as they are; chart_book_layout limits
  // count to the eight columns there is room for.
  b.blocks = in[15] == 1 ? 1 : 0;
  return b;
}

ChartBookSlots chart_book_reserve(PanelScene& s, uint8_t blocks, uint16_t text_cap) {
  ChartBookSlots slots;
  slots.background = scene_alloc_quads(s, 1).first;
  slots.row_quads = scene_alloc_quads(s, 8 * kBookMaxRows).first;
  slots.divider = scene_alloc_quads(s, 1).first;
  slots.row_texts = scene_alloc_text_slots(s, 8 * kBookMaxRows, text_cap);
  slots.header_texts = scene_alloc_text_slots(s, 8, text_cap);
  // Without blocks, block_quads keeps its initial value. chart_book_scene takes 0 there to mean
  // that no block slots exist.
  if (blocks == 1) slots.block_quads = scene_alloc_quads(s, kBookBlockQuads).first;
  return slots;
}

ChartBookLayout chart_book_layout(const ChartBookSettings& settings, float right_edge, float scale_w, float scale) {
  ChartBookLayout l;
  l.kinds = settings.kinds;
  l.count = std::min<uint8_t>(settings.count, 8);
  l.placement = settings.placement;
  l.shown = settings.shown;
  // A hidden book takes no room: only the scale is placed, and book_w keeps its initial value.
  if (settings.shown != 1) {
    l.scale_x = right_edge - scale_w;
    return l;
  }
  const float s = scale;
  // fmax/fmin rather than clamp so that a width that is not a number still gives the narrowest strip.
  l.book_w = std::fmin(std::fmax(std::round(settings.width * s), 60.0f * s), 2000.0f * s);
  l.handle_w = std::max(std::round(4.0f * s), 3.0f);
  // Placement 0 puts the book at the right edge with the scale to its left; otherwise the scale
  // stays at the edge and the book stands left of it after a gap. With right edge 1000, scale 60,
  // width 200 and factor 1, the first gives book 800 and scale 740, the second scale 940 and book
  // 734. taken_w is what the book takes from the chart, gap included.
  if (settings.placement == 0) {
    l.book_x = right_edge - l.book_w;
    l.scale_x = l.book_x - scale_w;
    l.gap = 0;
    l.taken_w = l.book_w;
  } else {
    l.gap = std::round(6.0f * s);
    l.scale_x = right_edge - scale_w;
    l.book_x = l.scale_x - l.gap - l.book_w;
    l.taken_w = l.book_w + l.gap;
  }
  chart_book_split_columns(l);
  return l;
}

// Shares the strip by weight, a price column counting 1.6 and others 1. Three columns with one
// price column in 360 pixels get 100, 160 and 100. Needs book_x, book_w, kinds and count to be
// set.
void chart_book_split_columns(ChartBookLayout& l) {
  l.col_x = {};
  l.col_w = {};
  const uint8_t n = std::min<uint8_t>(l.count, 8);
  if (n == 0) return;
  float total = 0;
  for (uint8_t i = 0; i < n; ++i) total += l.kinds[i] == core::kDomPrice ? 1.6f : 1.0f;
  float x = l.book_x;
  for (uint8_t i = 0; i < n; ++i) {
    const float w = l.book_w * (l.kinds[i] == core::kDomPrice ? 1.6f : 1.0f) / total;
    l.col_x[i] = x;
    l.col_w[i] = w;
    x += w;
  }
}

BookColumnHit chart_book_column_at(const ChartBookLayout& l, float x) {
  const uint8_t n = std::min<uint8_t>(l.count, 8);
  if (l.shown != 1 || !(l.book_w > 0) || n == 0) return {};
  // Written as a negated test so that an x that is not a number misses the strip as well.
  if (!(x >= l.book_x && x < l.book_x + l.book_w)) return {};
  for (uint8_t i = 0; i < n; ++i) {
    if (l.col_x[i] + l.col_w[i] > x) return {i, l.kinds[i]};
  }
  // Rounding can leave the last column's end just short of the strip's edge; a point in that
  // sliver belongs to the last column.
  return {static_cast<uint8_t>(n - 1), l.kinds[n - 1]};
}

BookHit chart_book_hit_test(uint32_t grouping, const ChartBookLayout& l, float x, int64_t price_tick) {
  BookHit h;
  if (l.shown != 1 || !(l.book_w > 0) || !(x >= l.book_x && x < l.book_x + l.book_w)) return h;
  // The resize handle lies over the left end of the first column, so it is tested before the rows.
  if (x < l.book_x + l.handle_w) {
    h.target = kBookTargetResize;
    return h;
  }
  const DomColumnKind kind = chart_book_column_at(l, x).kind;
  h.target = kBookTargetRow;
  h.side = kind == core::kDomBidSize ? 1 : kind == core::kDomAskSize ? 2 : 0;
  // The price given is the start of the grouped row, not the tick under the pointer: tick 103 with
  // grouping 5 reports 100.
  h.price = floor_to_multiple(price_tick, grouping);
  return h;
}

std::optional<BookHoverCard> chart_book_hover(const ChartBookState& st, const ChartBookLayout& l, float x, float y) {
  // hover_ready is 2 from the start of each drawing until a row with blocks has been drawn, so
  // with no such row there is nothing to find.
  if (st.enabled != 1 || st.hover_ready == 2 || st.block_settings.style != 1) return std::nullopt;
  const BookColumnHit col = chart_book_column_at(l, x);
  const bool bid = col.kind == core::kDomBidSize;
  if (!bid && col.kind != core::kDomAskSize) return std::nullopt;
  // The upper bound is excluded, so a point on the border of two rows belongs to the lower one on
  // screen.
  const auto row = std::find_if(st.hover_rows.begin(), st.hover_rows.end(),
                                [y](const BookHoverRow& r) { return r.top <= y && y < r.bottom; });
  if (row == st.hover_rows.end()) return std::nullopt;
  // Levels are kept one per book row, in the rows' order.
  const std::vector<BlockLevel>& levels = st.block_book.levels;
  // The state may have received new rows since the levels were last updated. If index or price no
  // longer agree, no card is given, as it would describe another price.
  if (row->row >= levels.size() || row->row >= st.rows.size() || levels[row->row].price != st.rows[row->row].price)
    return std::nullopt;
  const BlockLevel& level = levels[row->row];
  const BookBlockParams& p = st.block_params;
  const float left = l.col_x[col.index], width = l.col_w[col.index];
  // The drawing leaves the same inset on both sides of the cell; without taking it off here, the
  // pointer would be matched against shifted blocks.
  const float avail = std::max(1.0f, width - 2 * p.inset);
  // Bids run leftward from the cell's right edge, asks rightward from its left edge.
  const float offset = bid ? (left + width - p.inset) - x : x - (left + p.inset);
  auto card = block_hover(bid ? level.bid : level.ask, p.now, avail, p.layout, offset, bid ? 1 : 2);
  if (!card) return std::nullopt;
  return BookHoverCard{*card, row->price};
}

void scene_clear_quad_blocks(PanelScene& s, uint32_t first, uint32_t n) {
  // `n` counts runs of kBlockSlots quads, not quads. The end is worked out in 64 bits so that it
  // cannot wrap, then held to the quads that exist.
  const uint64_t end = std::min<uint64_t>(uint64_t{first} + uint64_t{kBlockSlots} * n, s.quads.size());
  for (uint64_t i = first; i < end; ++i) scene_set_quad(s, static_cast<uint32_t>(i), Quad{});
}

// Gives the text whole if it fits, else cut and followed by "..", or empty when not even the dots
// fit. The result also stays within the buffer's bytes, and no cut falls inside a character.
TextBuf fit_label_to_width(std::string_view text, float width, float font_size) {
  TextBuf out;
  if (!(width > 0)) return out;
  constexpr size_t kCap = sizeof(out.bytes);
  Measure whole;
  for (unsigned char c : text) {
    if (is_cont(c)) continue;
    ++whole.count;
    whole.sum += advance(c);
  }
  if (width >= whole.width(font_size)) {
    const size_t n = whole_prefix(text, kCap);
    std::memcpy(out.bytes, text.data(), n);
    out.len = static_cast<uint8_t>(n);
    return out;
  }
  // "..": two full stops, 0.492 of the size with the built-in advances.
  const float ellipsis = 2.0f * static_cast<float>(advance('.')) / 10000.0f * font_size * text_width_factor() + 0.02f;
  // Drop whole characters from the end until the rest and the ellipsis fit.
  Measure rest = whole;
  size_t end = text.size();
  while (end > 0 && rest.width(font_size) + ellipsis > width) {
    // Finds the first byte of the last character, whose advance was the one added to the sum;
    // taking off any other byte's advance would spoil the measure.
    size_t start = end - 1;
    while (start > 0 && is_cont(static_cast<unsigned char>(text[start]))) --start;
    rest.count -= 1;
    rest.sum -= advance(static_cast<unsigned char>(text[start]));
    end = start;
  }
  if (end == 0 && ellipsis > width) return out;
  while (end > 0 && text[end - 1] == ' ') --end;
  // Leaves two bytes of the buffer for the dots. Spaces before the cut are already gone, so the
  // dots follow the last word directly.
  const size_t n = whole_prefix(text.substr(0, end), kCap - 2);
  std::memcpy(out.bytes, text.data(), n);
  out.bytes[n] = '.';
  out.bytes[n + 1] = '.';
  out.len = static_cast<uint8_t>(n + 2);
  return out;
}

namespace {

constexpr uint32_t kBookCols = 8;
constexpr uint32_t kBlockQuadsPerRow = 2 * kBlockSlots;
constexpr uint32_t kAllBlockRuns = 2 * kBookMaxRows;

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which limit
  // was passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t sat_abs(int64_t v) {
  // The lowest value has no positive counterpart in 64 bits, so it becomes the highest one.
  return v == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : (v < 0 ? -v : v);
}

int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  // A difference overflows only with operands of opposite sign; subtracting a negative b passes
  // the upper limit.
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Saturating conversion; NaN gives 0.
int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  // The bound is 2^63, the first double above the range. The largest int64 has no exact double, so
  // the test must include equality.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Series of the large-size rule: resting bid, resting ask, sold, bought, volume, |delta|.
enum Series : uint8_t { kSBid, kSAsk, kSSold, kSBought, kSVolume, kSDelta, kSeriesCount };

std::array<int64_t, kSeriesCount> series_of(const BookRow& r) {
  // The order must match the Series values, which index this array. Volume and delta saturate
  // instead of wrapping.
  return {r.bid_size, r.ask_size, r.sold, r.bought, sat_add(r.sold, r.bought), sat_abs(sat_sub(r.bought, r.sold))};
}

int series_of_kind(DomColumnKind k) {
  switch (k) {
    case core::kDomBidSize:
      return kSBid;
    case core::kDomAskSize:
      return kSAsk;
    case core::kDomBidTraded:
      return kSSold;
    case core::kDomAskTraded:
      return kSBought;
    case core::kDomVolume:
      return kSVolume;
    case core::kDomDelta:
      return kSDelta;
    default:
      return -1;
  }
}

// Index of the book row whose price, floored to the grouping, is `start`; -1 when none.
ptrdiff_t find_row(const std::vector<BookRow>& rows, int64_t start, uint32_t g) {
  if (rows.empty()) return -1;
  // The rows may run up or down in price but must be sorted; comparing the first with the last
  // picks the direction for the binary search.
  const bool asc = rows.front().price <= rows.back().price;
  const auto it = asc ? std::lower_bound(rows.begin(), rows.end(), start,
                                         [g](const BookRow& r, int64_t p) { return floor_to_multiple(r.price, g) < p; })
                      : std::lower_bound(rows.begin(), rows.end(), start, [g](const BookRow& r, int64_t p) {
                          return floor_to_multiple(r.price, g) > p;
                        });
  if (it == rows.end() || floor_to_multiple(it->price, g) != start) return -1;
  return it - rows.begin();
}

bool row_holds(const std::optional<int64_t>& best, int64_t start, uint32_t g) {
  // True when the best price lies in [start, start + g). The unsigned difference avoids computing
  // start + g, which could overflow. With start 100 and g 5, 104 is in and 105 is not.
  return best && *best >= start && static_cast<uint64_t>(*best) - static_cast<uint64_t>(start) < g;
}

void put_quad(PanelScene& s, uint32_t slot, float x, float y, float w, float h, uint32_t color) {
  // An empty or NaN size still writes the slot, which removes whatever an earlier frame left in
  // it.
  if (!(w > 0) || !(h > 0)) {
    scene_set_quad(s, slot, Quad{});
    return;
  }
  const Quad q = make_quad(x, y, w, h, color);
  scene_set_quad(s, slot, s.clip ? clip_quad_to_rect(q, *s.clip) : q);
}

size_t utf8_chars(std::string_view t) {
  size_t n = 0;
  for (unsigned char c : t) n += is_cont(c) ? 0 : 1;
  return n;
}

float cell_font(float width, size_t chars, float pad, float min_font, float base_font, float h) {
  // The upper bound is never below min_font, as clamp requires; in a row lower than the minimum
  // size both bounds coincide.
  const float hi = std::max(std::min(base_font, h), min_font);
  if (chars == 0) return min_font;
  // Reckons 0.62 of the font size per character: a 60 pixel cell with pad 4 and 7 characters gives
  // 56 / 4.34, about 12.9, before the limits.
  return std::clamp((width - pad) / (static_cast<float>(chars) * 0.62f), min_font, hi);
}

// Row start times tick units with price_exp decimals; 0 bytes when the product overflows.
size_t price_text(int64_t start, const core::Instrument& inst, char* out, size_t cap) {
  int64_t v = 0;
  if (__builtin_mul_overflow(start, inst.tick_units, &v) || cap < 2) return 0;
  size_t n = 0;
  uint64_t mag = static_cast<uint64_t>(v);
  if (v < 0) {
    out[n++] = '-';
    // Negating as unsigned also works for the lowest value, whose magnitude has no signed form.
    mag = 0 - mag;
  }
  const size_t d = scene_write_digits(mag, std::min<uint32_t>(inst.price_exp, 19), out + n, cap - n);
  return d ? n + d : 0;
}

bool side_animating(const BlockSide& b, int64_t now) {
  // Growth counts only up to the side's present size, so a side that has become empty does not ask
  // for more frames on account of growth nobody can see.
  const double grown = std::min(block_faded(b.grown, b.grown_at, now, kGrowFadeNs), static_cast<double>(b.last_size));
  return block_faded(b.flash, b.flash_at, now, kFlashFadeNs) > 0 ||
         block_faded(b.cancelled, b.cancelled_at, now, kCancelFadeNs) > 0 || grown > 0;
}

void clear_row(PanelScene& s, const ChartBookSlots& slots, uint32_t r) {
  for (uint32_t i = 0; i < kBookCols; ++i) {
    scene_set_quad(s, slots.row_quads + kBookCols * r + i, Quad{});
    scene_hide_text(s, slots.row_texts + kBookCols * r + i);
  }
}

}  // namespace

void chart_book_scene(ChartBookState& st, const ChartBookLayout& l, const ChartBookSlots& slots, const BookPane& pane,
                      const core::Instrument& inst, const ChartStyle& style, PanelScene& s) {
  // Read before rows_drawn is overwritten; the difference from this frame's count tells which rows
  // to clear at the end.
  const uint32_t prev_rows = std::min(st.rows_drawn, kBookMaxRows);
  if (st.enabled != 1) {
    for (uint32_t i = 0; i < kBookCols; ++i) scene_hide_text(s, slots.header_texts + i);
    for (uint32_t r = 0; r < prev_rows; ++r) clear_row(s, slots, r);
    // Empties the runs of all possible rows, not just those of the previous frame.
    if (slots.block_quads != 0) scene_clear_quad_blocks(s, slots.block_quads, kAllBlockRuns);
    st.rows_drawn = 0;
    st.animating = 0;
    scene_set_quad(s, slots.divider, Quad{});
    scene_set_quad(s, slots.background, Quad{});
    return;
  }
  st.hover_rows.clear();
  st.hover_ready = 2;
  if (!(l.book_w > 0)) return;

  const float sc = pane.scale_px;
  const uint32_t g = st.grouping == 0 ? 1 : st.grouping;
  const uint32_t ncol = std::min<uint32_t>(l.count, kBookCols);
  // Quads placed through put_quad and block_draw are cut to the strip until the clip is reset
  // after the rows.
  s.clip = Rect{l.book_x, pane.top, l.book_w, pane.height};

  const uint32_t label = style.text_dim, panel = style.panel, bid_c = style.up, ask_c = style.down;
  const uint32_t size_text = style.text;
  put_quad(s, slots.background, l.book_x, pane.top, l.book_w, pane.height, alpha_scaled(panel, 0.92));
  put_quad(s, slots.divider, l.book_x, pane.top, std::max(1.0f, l.handle_w / 2), pane.height,
           alpha_scaled(label, 0.55));

  // Normalisers and large-size thresholds over all book rows.
  int64_t max_resting = 1, max_traded = 1, max_delta = 1;
  std::array<int64_t, kSeriesCount> nonzero{};
  std::array<double, kSeriesCount> sum{};
  for (const BookRow& r : st.rows) {
    const auto v = series_of(r);
    max_resting = std::max({max_resting, v[kSBid], v[kSAsk]});
    max_traded = std::max({max_traded, v[kSSold], v[kSBought], v[kSVolume]});
    max_delta = std::max(max_delta, v[kSDelta]);
    for (int k = 0; k < kSeriesCount; ++k) {
      // Zeros are left out of both sum and count, so empty rows do not pull the average down and
      // make ordinary sizes look large.
      if (v[k] == 0) continue;
      ++nonzero[k];
      sum[k] += static_cast<double>(sat_abs(v[k]));
    }
  }
  const float f = style.size_hot_x;
  std::array<std::optional<int64_t>, kSeriesCount> hot{};
  for (int k = 0; k < kSeriesCount; ++k) {
    // A series needs three nonzero values before any counts as large. Sizes 10, 20 and 30 with a
    // factor of 2 give the threshold ceil(20 * 2) = 40. A factor of 0 or less turns the rule off.
    if (f > 0 && nonzero[k] >= 3)
      hot[k] = std::max<int64_t>(1, to_i64(std::ceil(sum[k] / static_cast<double>(nonzero[k]) * f)));
  }

  const uint32_t bid_bar = alpha_scaled(bid_c, 0.55), ask_bar = alpha_scaled(ask_c, 0.55);
  // A colour set in the state is used with its own alpha; 0 selects the style's candle body
  // colour, made lighter.
  const uint32_t sold_c = st.sold_color ? st.sold_color : alpha_scaled(style.body_down, 0.35);
  const uint32_t bought_c = st.bought_color ? st.bought_color : alpha_scaled(style.body_up, 0.35);
  const uint32_t volume_c = alpha_scaled(label, 0.28);
  const uint32_t bid_tint = alpha_scaled(bid_c, 0.4), ask_tint = alpha_scaled(ask_c, 0.4);
  const uint32_t block_bid = st.block_settings.bid_color ? st.block_settings.bid_color : bid_c;
  const uint32_t block_ask = st.block_settings.ask_color ? st.block_settings.ask_color : ask_c;
  // Swaps the base colour for the large-size one when the value reaches its series' threshold. The
  // base's opacity carries over but never drops below one half, so marked bars stay visible.
  const auto colour = [&](uint32_t base, int series, int64_t value) {
    if (series < 0 || !hot[series] || sat_abs(value) < *hot[series]) return base;
    return hot_size_colors(style, std::max(0.5f, static_cast<float>(base >> 24) / 255.0f)).first;
  };

  const bool block_mode = st.block_settings.style == 1 && slots.block_quads != 0;
  const float k = std::round(2 * sc);
  if (block_mode) {
    int64_t bs = 0;
    if (st.block_settings.block_size > 0) {
      // Converts instrument units to fixed point: 0.5 with qty_exp 2 becomes 50. A tiny positive
      // setting is raised to 1, because 0 would mean automatic.
      const double q = std::round(st.block_settings.block_size * std::pow(10.0, inst.qty_exp));
      bs = std::max<int64_t>(1, to_i64(q));
    }
    // Must run before the row loop, which reads both the levels and the block size this call
    // settles. The update receives all book rows, not only the visible ones.
    block_book_update(st.block_book, st.now, st.rows, g, st.best_bid, st.best_ask, bs,
                      st.block_settings.cancel_from == 1 ? CancelRule::Back : CancelRule::Proportional,
                      st.block_settings.split_snapshot);
  }
  const float pad = 4 * sc, min_font = 7 * sc, base_font = pane.font;
  const uint32_t fade_n = st.block_settings.fade_rows;
  // Positions in st.rows, or -1 when the best price is absent or its row is not in the book;
  // intensity then does not fade that side.
  const ptrdiff_t best_bid_at = st.best_bid ? find_row(st.rows, floor_to_multiple(*st.best_bid, g), g) : -1;
  const ptrdiff_t best_ask_at = st.best_ask ? find_row(st.rows, floor_to_multiple(*st.best_ask, g), g) : -1;
  const auto intensity = [&](ptrdiff_t at, ptrdiff_t best) {
    if (fade_n == 0 || best < 0) return 1.0f;
    const double d = static_cast<double>(at > best ? at - best : best - at), third = fade_n / 3;
    if (d <= third) return 1.0f;
    // The nearest third of the fade range stays at full strength, the rest falls linearly to 0.12.
    // With 30 fade rows, row 10 has 1, row 20 has 1 - 0.88 * 0.5 = 0.56, and row 30 and beyond
    // 0.12.
    const double t = 1 - 0.88 * std::min(1.0, (d - third) / std::max(1.0, fade_n - third));
    return static_cast<float>(std::max(0.12, t));
  };

  // Visible ticks at the pane's first and last pixel rows.
  const auto tick_at = [&](double y) {
    // Reads the scale at the middle of the pixel and rounds to the nearest tick.
    return to_i64(
        std::floor(price_scale_value_at_y(pane.scale, static_cast<double>(static_cast<float>(y) + 0.5f)) + 0.5));
  };
  const int64_t t0 = tick_at(pane.top), t1 = tick_at(static_cast<double>(pane.top) + pane.height - 1);
  // Takes the larger and the smaller, so it does not matter which end of the pane has the higher
  // price.
  const int64_t hi = std::max(t0, t1), lo = std::min(t0, t1);
  const float pane_bottom = pane.top + pane.height;

  uint32_t r = 0;
  bool animating = false;
  char buf[64];
  int64_t start = floor_to_multiple(hi, g);
  // Rows outside the pane use up a step but no slot, so the second limit ends the walk even if row
  // after row turns out not to be visible.
  for (uint32_t steps = 0; r < kBookMaxRows && steps < 4 * kBookMaxRows; ++steps) {
    // The row's highest tick is below the lowest visible one, so no further row can show. The
    // addition saturates to stay right near the top of the range.
    if (sat_add(start, static_cast<int64_t>(g) - 1) < lo) break;
    auto [y0, y1] = price_scale_row_span(pane.scale, start, g);
    const bool outside = y1 <= pane.top || y0 >= pane_bottom;
    const int64_t this_start = start;
    // Noted before stepping down: another step would go below the 64-bit range, so this row is
    // still drawn and the walk then ends.
    const bool last = start < std::numeric_limits<int64_t>::min() + static_cast<int64_t>(g);
    if (!last) start -= g;
    if (!outside) {
      y0 = std::max(y0, pane.top);
      y1 = std::min(y1, pane_bottom);
      const float h = std::max(1.0f, y1 - y0), mid = y0 + h / 2;
      const ptrdiff_t at = find_row(st.rows, this_start, g);
      // A visible price without a book row is drawn with zero sizes, so the price column has no
      // holes.
      const BookRow row = at >= 0 ? st.rows[static_cast<size_t>(at)] : BookRow{};
      const bool best_bid = row_holds(st.best_bid, this_start, g), best_ask = row_holds(st.best_ask, this_start, g);
      // Rows lower than three quarters of the base font show bars and blocks but no text.
      const bool numbers = h >= 0.75f * base_font;
      const BlockLevel* level = nullptr;
      if (block_mode && at >= 0 && static_cast<size_t>(at) < st.block_book.levels.size() &&
          st.block_book.levels[static_cast<size_t>(at)].price == row.price)
        level = &st.block_book.levels[static_cast<size_t>(at)];
      const float m = std::round(std::max(0.12f * h, sc));
      const float band_top = y0 + m, band_h = std::max(2.0f, h - 2 * m);
      // Records which of the row's two block runs were written, so that the others can be emptied
      // after the columns.
      bool drew_side[2] = {false, false};
      const auto v = series_of(row);

      for (uint32_t i = 0; i < kBookCols; ++i) {
        const uint32_t qs = slots.row_quads + kBookCols * r + i, ts = slots.row_texts + kBookCols * r + i;
        if (i >= ncol) {
          scene_set_quad(s, qs, Quad{});
          scene_hide_text(s, ts);
          continue;
        }
        const DomColumnKind kind = l.kinds[i];
        const float cx = l.col_x[i], cw = l.col_w[i];
        const auto bar = [&](double frac, bool from_right, uint32_t c) {
          const float w = static_cast<float>(std::min(1.0, frac) * cw);
          put_quad(s, qs, from_right ? cx + cw - w : cx, y0, w, h, c);
        };
        size_t len = 0;
        float tx = cx + cw / 2;
        uint8_t align = 1;
        uint32_t tc = label;
        bool show = numbers;
        const auto size_number = [&](int64_t value, bool plus) {
          len = scene_fmt_size(number_detail_mode(), value, inst.qty_exp, plus, buf, sizeof buf);
        };
        switch (kind) {
          case core::kDomBidSize:
          case core::kDomAskSize: {
            const bool bid = kind == core::kDomBidSize;
            const int64_t value = bid ? row.bid_size : row.ask_size;
            if (block_mode) {
              // Blocks have slots of their own, so the cell's bar quad is emptied; otherwise a bar
              // drawn before the switch to blocks would remain.
              scene_set_quad(s, qs, Quad{});
              show = show && st.block_settings.show_numbers;
              // A row owns 20 block quads, ten for the bid and then ten for the ask: the ask of
              // row 3 starts at 3 * 20 + 10 = 70 past the first.
              const uint32_t first = slots.block_quads + kBlockQuadsPerRow * r + (bid ? 0 : kBlockSlots);
              const float bw = std::max(1.0f, cw - 2 * k);
              if (level) {
                const BlockSide& side = bid ? level->bid : level->ask;
                const BlockLayoutSettings ls{std::max<int64_t>(1, st.block_book.block_size),
                                             st.block_settings.gap * sc,
                                             1.2f * band_h,
                                             st.block_settings.flash,
                                             st.block_settings.mode == 1,
                                             st.block_settings.width_scale == 1};
                const BlockStyle bst{bid ? block_bid : block_ask,
                                     panel | 0xFF000000u,
                                     intensity(at, bid ? best_bid_at : best_ask_at),
                                     st.block_settings.radius * sc,
                                     sc,
                                     st.block_settings.outlined};
                block_draw(s, first, Rect{cx + k, band_top, bw, band_h}, bid, block_layout(side, st.now, bw, ls), bst);
                st.block_params = BookBlockParams{ls, st.now, k};
                animating = animating || side_animating(side, st.now);
                drew_side[bid ? 0 : 1] = true;
              }
            } else {
              bar(static_cast<double>(value) / static_cast<double>(max_resting), bid,
                  colour(bid ? bid_bar : ask_bar, bid ? kSBid : kSAsk, value));
            }
            show = show && value >= 1;
            if (show) size_number(value, false);
            tx = bid ? cx + cw - 2 * sc : cx + 2 * sc;
            align = bid ? 2 : 0;
            tc = size_text;
            break;
          }
          case core::kDomPrice:
            // A grouped row can hold both best prices; the bid's tint then wins.
            if (best_bid || best_ask)
              put_quad(s, qs, cx, y0, cw, h, best_bid ? bid_tint : ask_tint);
            else
              scene_set_quad(s, qs, Quad{});
            if (show) len = price_text(this_start, inst, buf, sizeof buf);
            tc = size_text;
            break;
          case core::kDomBidTraded:
          case core::kDomAskTraded: {
            const bool sold = kind == core::kDomBidTraded;
            const uint8_t display = sold ? st.sold_display : st.bought_display;
            const int64_t value = sold ? row.sold : row.bought;
            // Display 0 shows the number alone, 1 the bar alone, and other values show both.
            if (display != 0)
              bar(static_cast<double>(value) / static_cast<double>(max_traded), st.side == 1,
                  colour(sold ? sold_c : bought_c, sold ? kSSold : kSBought, value));
            else
              scene_set_quad(s, qs, Quad{});
            show = show && display != 1 && value >= 1;
            if (show) size_number(value, false);
            break;
          }
          case core::kDomVolume:
            bar(static_cast<double>(v[kSVolume]) / static_cast<double>(max_traded), false,
                colour(volume_c, kSVolume, v[kSVolume]));
            show = show && v[kSVolume] >= 1;
            if (show) size_number(v[kSVolume], false);
            break;
          case core::kDomDelta: {
            const int64_t d = sat_sub(row.bought, row.sold);
            // The length comes from the size of the difference and the colour from its sign, so
            // the bar starts at the left for buying and selling alike.
            bar(static_cast<double>(v[kSDelta]) / static_cast<double>(max_delta), false,
                colour(d >= 0 ? bought_c : sold_c, kSDelta, d));
            show = show && d != 0;
            if (show) size_number(d, true);
            break;
          }
          default:
            scene_set_quad(s, qs, Quad{});
            show = false;
        }
        // No characters, as when a price overflows, hides the text instead of leaving the previous
        // frame's.
        if (show && len > 0) {
          const std::string_view t(buf, len);
          scene_set_text(s, ts, tx, mid, tc, cell_font(cw, t.size(), pad, min_font, base_font, h), align, false, t);
        } else {
          scene_hide_text(s, ts);
        }
      }
      // Covers a side whose column is not shown or whose level is missing; its run would otherwise
      // keep blocks from an earlier frame.
      if (slots.block_quads != 0) {
        for (uint32_t side = 0; side < 2; ++side)
          if (!drew_side[side])
            scene_clear_quad_blocks(s, slots.block_quads + kBlockQuadsPerRow * r + side * kBlockSlots, 1);
      }
      // A side is marked as drawn only when a level was found, so `at` is not negative here and
      // the cast keeps its value.
      if ((drew_side[0] || drew_side[1]) && st.hover_rows.size() < kBookMaxRows &&
          (st.hover_rows.empty() || st.hover_rows.back().row != static_cast<uint32_t>(at))) {
        st.hover_rows.push_back(BookHoverRow{this_start, y0, y1, static_cast<uint32_t>(at)});
        st.hover_ready = 1;
      }
      // Counts visible rows only, so the used slots stay contiguous from the first.
      ++r;
    }
    if (last) break;
  }

  // Clears what the previous frame drew beyond this frame's rows, for instance after zooming in.
  for (uint32_t p = r; p < prev_rows; ++p) {
    clear_row(s, slots, p);
    if (slots.block_quads != 0) scene_clear_quad_blocks(s, slots.block_quads + kBlockQuadsPerRow * p, 2);
  }
  st.rows_drawn = r;
  st.animating = animating ? 1 : 0;
  // Lifted here so that quads placed later in the same scene are not cut to the book's strip.
  s.clip.reset();

  for (uint32_t i = 0; i < kBookCols; ++i) {
    const uint32_t ts = slots.header_texts + i;
    if (i >= ncol) {
      scene_hide_text(s, ts);
      continue;
    }
    const std::string_view title = dom_column_title(l.kinds[i]);
    const float cw = l.col_w[i];
    // Counts characters, not bytes, to pick the size. A title still too wide at the smallest font
    // is then shortened to the column.
    const float font = cell_font(cw, utf8_chars(title), pad, min_font, base_font, pane.header_h);
    const TextBuf fit = fit_label_to_width(title, cw - pad, font);
    scene_set_text(s, ts, l.col_x[i] + cw / 2, pane.header_h / 2, label, font, 1, false,
                   std::string_view(reinterpret_cast<const char*>(fit.bytes), fit.len));
  }
}

}  // namespace qx::scene
