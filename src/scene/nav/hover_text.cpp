/*
 * Looks chart style names up in a fixed table and turns hovered prices and sizes into owned
 * strings, so the results do not depend on the local buffers they are formatted in.
 */
#include "scene/nav/hover_text.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "scene/format.hpp"

namespace qx::scene {

uint8_t chart_style_kind_from_name(std::string_view name) {
  static constexpr std::array<std::string_view, 23> kNames{
      "candles",  "hollow",      "volume_candles", "bars",         "hlc_bars",     "high_low",
      "columns",  "heikin_ashi", "line",           "line_markers", "step",         "area",
      "hlc_area", "baseline",    "tick_line",      "tick_bubbles", "chains",       "range",
      "renko",    "line_break",  "kagi",           "point_figure", "price_bubbles"};
  // The position in the table is the code, so reordering or inserting a name changes what existing
  // codes mean.
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<uint8_t>(i);
  return kUnknownChartStyle;
}

std::string price_text_owned(uint64_t tick_units, uint8_t decimals, int64_t price) {
  // A 64-bit product could wrap before the range test; 128 bits hold it for every input.
  const __int128 v = static_cast<__int128>(price) * static_cast<__int128>(tick_units);
  if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) return {};
  char buf[96];
  size_t n = 0;
  if (v < 0) buf[n++] = '-';
  // Negated while still 128 bits wide, so even INT64_MIN has a positive magnitude.
  const auto mag = static_cast<uint64_t>(v < 0 ? -v : v);
  const size_t digits = scene_write_digits(mag, std::min<uint8_t>(decimals, 19), buf + n, sizeof buf - n);
  if (digits == 0) return {};  // the sign alone is not a price
  return std::string(buf, n + digits);
}

std::string size_text_or_na(const core::Instrument& inst, int64_t size, bool plus) {
  if (size == kSizeAbsent) return "n/a";
  char buf[96];
  NumberDetail mode = number_detail_mode();
  // Any mode other than normal or full is treated as short.
  if (mode != kDetailNormal && mode != kDetailFull) mode = kDetailShort;
  const size_t n = scene_fmt_size(mode, size, inst.qty_exp, plus, buf, sizeof buf);
  return std::string(buf, n);
}

}  // namespace qx::scene
