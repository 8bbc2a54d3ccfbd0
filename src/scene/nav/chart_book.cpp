#include "scene/nav/chart_book.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "scene/scene.hpp"

namespace qx::scene {
namespace {

constexpr std::array<std::string_view, core::kDomColumnCount> kTitles = {
    "Buy",    "Orders",     "Buyers", "Sold",    "Price",      "Bought",      "Sellers", "Orders", "Sell",   "Net",
    "Volume", "Last trade", "Trades", "Largest", "Buyers +/-", "Sellers +/-", "Refills", "Recent", "R.Sold", "R.Bght",
};

bool is_cont(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Proportional width without the process-wide width factor, so titles fit the
// same way whatever font the renderer measured.
struct Measure {
  uint32_t count = 0;
  uint64_t sum = 0;
  float width(float z) const { return static_cast<float>(count) * 0.01f + z * (static_cast<float>(sum) / 10000.0f); }
};

uint32_t advance(unsigned char c) {
  return (c >= 0x20 && c <= 0x7E) ? ASCII_ADVANCE[c - 0x20] : 10000;
}

// Length of the longest prefix of at most `cap` bytes that ends on a character boundary.
size_t whole_prefix(std::string_view text, size_t cap) {
  if (text.size() <= cap) return text.size();
  size_t n = cap;
  while (n > 0 && is_cont(static_cast<unsigned char>(text[n]))) --n;
  return n;
}

int64_t floor_to_multiple(int64_t v, uint32_t grouping) {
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

ChartBookLayout chart_book_layout(const ChartBookSettings& settings, float right_edge, float scale_w, float scale) {
  ChartBookLayout l;
  l.kinds = settings.kinds;
  l.count = std::min<uint8_t>(settings.count, 8);
  l.placement = settings.placement;
  l.shown = settings.shown;
  if (settings.shown != 1) {
    l.scale_x = right_edge - scale_w;
    return l;
  }
  const float s = scale;
  // fmax/fmin rather than clamp so that a width that is not a number still gives the narrowest strip.
  l.book_w = std::fmin(std::fmax(std::round(settings.width * s), 60.0f * s), 2000.0f * s);
  l.handle_w = std::max(std::round(4.0f * s), 3.0f);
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
  if (!(x >= l.book_x && x < l.book_x + l.book_w)) return {};
  for (uint8_t i = 0; i < n; ++i) {
    if (l.col_x[i] + l.col_w[i] > x) return {i, l.kinds[i]};
  }
  return {static_cast<uint8_t>(n - 1), l.kinds[n - 1]};
}

BookHit chart_book_hit_test(uint32_t grouping, const ChartBookLayout& l, float x, int64_t price_tick) {
  BookHit h;
  if (l.shown != 1 || !(l.book_w > 0) || !(x >= l.book_x && x < l.book_x + l.book_w)) return h;
  if (x < l.book_x + l.handle_w) {
    h.target = kBookTargetResize;
    return h;
  }
  const DomColumnKind kind = chart_book_column_at(l, x).kind;
  h.target = kBookTargetRow;
  h.side = kind == core::kDomBidSize ? 1 : kind == core::kDomAskSize ? 2 : 0;
  h.price = floor_to_multiple(price_tick, grouping);
  return h;
}

std::optional<BookHoverCard> chart_book_hover(const ChartBookState& st, const ChartBookLayout& l, float x, float y) {
  if (st.enabled != 1 || st.hover_ready == 2 || st.block_settings.style != 1) return std::nullopt;
  const BookColumnHit col = chart_book_column_at(l, x);
  const bool bid = col.kind == core::kDomBidSize;
  if (!bid && col.kind != core::kDomAskSize) return std::nullopt;
  const auto row = std::find_if(st.hover_rows.begin(), st.hover_rows.end(),
                                [y](const BookHoverRow& r) { return r.top <= y && y < r.bottom; });
  if (row == st.hover_rows.end()) return std::nullopt;
  // Levels are kept one per book row, in the rows' order.
  const std::vector<BlockLevel>& levels = st.block_book.levels;
  if (row->row >= levels.size() || row->row >= st.rows.size() || levels[row->row].price != st.rows[row->row].price)
    return std::nullopt;
  const BlockLevel& level = levels[row->row];
  const BookBlockParams& p = st.block_params;
  const float left = l.col_x[col.index], width = l.col_w[col.index];
  const float avail = std::max(1.0f, width - 2 * p.inset);
  // Bids run leftward from the cell's right edge, asks rightward from its left edge.
  const float offset = bid ? (left + width - p.inset) - x : x - (left + p.inset);
  auto card = block_hover(bid ? level.bid : level.ask, p.now, avail, p.layout, offset, bid ? 1 : 2);
  if (!card) return std::nullopt;
  return BookHoverCard{*card, row->price};
}

void scene_clear_quad_blocks(PanelScene& s, uint32_t first, uint32_t n) {
  const uint64_t end = std::min<uint64_t>(uint64_t{first} + uint64_t{kBlockSlots} * n, s.quads.size());
  for (uint64_t i = first; i < end; ++i) scene_set_quad(s, static_cast<uint32_t>(i), Quad{});
}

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
  const float ellipsis = 0.492f * font_size + 0.02f;
  // Drop whole characters from the end until the rest and the ellipsis fit.
  Measure rest = whole;
  size_t end = text.size();
  while (end > 0 && rest.width(font_size) + ellipsis > width) {
    size_t start = end - 1;
    while (start > 0 && is_cont(static_cast<unsigned char>(text[start]))) --start;
    rest.count -= 1;
    rest.sum -= advance(static_cast<unsigned char>(text[start]));
    end = start;
  }
  if (end == 0 && ellipsis > width) return out;
  while (end > 0 && text[end - 1] == ' ') --end;
  const size_t n = whole_prefix(text.substr(0, end), kCap - 2);
  std::memcpy(out.bytes, text.data(), n);
  out.bytes[n] = '.';
  out.bytes[n + 1] = '.';
  out.len = static_cast<uint8_t>(n + 2);
  return out;
}

}  // namespace qx::scene
