/*
 * Finds the list row or header column under a pointer, turns setting names into bytes and formats
 * scaled footprint values. Both list tests first reject hidden or not yet laid out lists and
 * points outside the width, then choose between header and rows by y.
 */
#include "scene/hit.hpp"

#include <cmath>
#include <cstdio>
#include <span>

namespace qx::scene {
namespace {

// The header rule shared by both lists: the first column under x, its right 6 pixels being the resize edge.
Hit header_hit(std::span<const HeaderColumn> cols, float x, HitTarget column, HitTarget edge) {
  // Spans are half-open, so touching columns never both match and one of zero width matches
  // nothing. With x = 10 and w = 50 the edge starts at 54.
  for (const HeaderColumn& c : cols) {
    if (c.x <= x && x < c.x + c.w) return {x >= c.x + c.w - 6 ? edge : column, c.kind};
  }
  return {};
}

Hit row_hit(float y, float top, float row_h, uint32_t rows, HitTarget target) {
  // Written as a negation so that a NaN height is refused along with zero and negative ones.
  if (!(row_h > 0)) return {};
  // Floor puts a point just above the top in row -1, where truncation would give row 0.
  const double row = std::floor((double(y) - top) / row_h);
  if (row < 0 || row >= rows) return {};
  return {target, static_cast<uint32_t>(row)};
}

}  // namespace

Hit tape_hit_test(const TapeLayout& l, float x, float y) {
  if (!l.laid_out || l.hidden || x < 0 || x >= l.width) return {};
  // The band above row_h belongs to no target.
  if (y >= l.row_h && y < l.rows_top) return header_hit(l.columns, x, HitTarget::TapeHeader, HitTarget::TapeHeaderEdge);
  if (y >= l.rows_top) return row_hit(y, l.rows_top, l.row_h, l.rows, HitTarget::TapeRow);
  return {};
}

Hit watchlist_hit_test(const WatchlistLayout& l, float x, float y) {
  // Points above the list (y < 0) hit nothing.
  if (!l.laid_out || l.hidden || x < 0 || x >= l.width || y < 0) return {};
  if (y < l.header_h) {
    return header_hit(l.columns, x, HitTarget::WatchlistHeader, HitTarget::WatchlistHeaderEdge);
  }
  return row_hit(y, l.header_h, l.row_h, l.rows, HitTarget::WatchlistRow);
}

std::optional<uint8_t> parse_book_size_name(std::string_view text) {
  if (text == "narrow") return 0;
  if (text == "medium") return 1;
  if (text == "wide") return 2;
  return std::nullopt;
}

std::optional<uint8_t> parse_liq_palette_name(std::string_view text) {
  constexpr std::string_view names[] = {"aurora", "fire", "ice", "mono"};
  for (uint8_t k = 0; k < 4; ++k)
    if (text == names[k]) return k;
  return std::nullopt;
}

std::string footprint_scaled_text(int64_t value, uint8_t decimals, const FootprintScale& scale) {
  if (value == 0) return {};
  const double mag = value < 0 ? -double(value) : double(value);
  const double x = mag / std::pow(10.0, decimals) / scale.divisor;
  const int prec = scale.decimals;
  // The first call only measures; the second writes, its terminator landing on the string's own.
  const int n = std::snprintf(nullptr, 0, "%.*f", prec, x);
  std::string num(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) std::snprintf(num.data(), num.size() + 1, "%.*f", prec, x);
  // Only zeros and a point are left, as in "0.0", so the dot replaces sign and suffix too.
  if (num.find_first_not_of("0.") == std::string::npos) return "\xC2\xB7";
  return (value < 0 ? "-" : "") + num + scale.suffix;
}

}  // namespace qx::scene
