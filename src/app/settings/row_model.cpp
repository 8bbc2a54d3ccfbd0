/*
 * Pure calculations for the settings rows: colours, sizes, layout choice, steps and the conversion
 * of whole numbers from and to JSON. Nothing here keeps state, so the functions can be called in
 * any order. Input that does not parse gives an empty optional or is skipped.
 */
#include "app/settings/row_model.hpp"

#include <algorithm>
#include <cmath>

#include "core/trim.hpp"

namespace qx::app {

uint32_t color_mix(uint32_t a, uint32_t b, double t) {
  uint32_t out = 0xFF000000u;
  for (int sh = 0; sh < 24; sh += 8) {
    const double x = (a >> sh) & 0xFF, y = (b >> sh) & 0xFF;
    // A channel going from 10 to 21 at t = 0.5 gives 15.5 and rounds to 16. The clamp matters when
    // t lies outside 0..1.
    const double v = std::clamp(std::round(x + (y - x) * t), 0.0, 255.0);  // std::round: halves away from zero
    out |= uint32_t(v) << sh;
  }
  return out;
}

float row_label_wrap(float available, float control_width) {
  return std::max(std::max(available - control_width - 14, 110.0f), 20.0f);
}

float row_height(float label_h, float help_h, bool has_help) {
  // A 16-high label without help needs 28 and is raised to 36; with help 13 high the row takes 42.
  return std::max(12 + label_h + (has_help ? help_h + 1 : 0), 36.0f);
}

ChoiceLayout choice_layout(float pills_width, float available, size_t options) {
  // Tested first, so even more than five options stay in the row when they fit. With 500
  // available, five pills 300 wide stay in the row, 700 wide go below, and 900 wide become a
  // drop-down.
  if (pills_width <= 0.62f * available) return ChoiceLayout::PillsInRow;
  if (options > 5 || pills_width > 1.6f * available) return ChoiceLayout::DropDown;
  return ChoiceLayout::PillsBelow;
}

int64_t int_row_step(int64_t min, int64_t max) {
  // The range in unsigned arithmetic: max − min overflows for the widest bounds.
  const uint64_t range = uint64_t(max) - uint64_t(min);
  // Bounds 0 and 999,999 still step by 1; 0 and 1,000,000 step by 10.
  return range < 1'000'000 ? 1 : 10;
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<uint32_t> parse_hex_color(std::string_view t) {
  t = core::trim_ascii_white(t);
  // Seven bytes are the least the loop reads, the "#" and three pairs of digits.
  if (t.size() < 7 || t[0] != '#') return std::nullopt;
  uint32_t rgb[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit(t[1 + 2 * i]), lo = hex_digit(t[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    rgb[i] = uint32_t(hi * 16 + lo);
  }
  // Red goes into the lowest byte, so "#FF8000" becomes 0xFF0080FF.
  return rgb[0] | (rgb[1] << 8) | (rgb[2] << 16) | 0xFF000000u;
}

std::string hex_color_text(uint32_t rgba) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  for (int sh = 0; sh < 24; sh += 8) {
    const uint32_t v = (rgba >> sh) & 0xFF;
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

std::string help_first_sentence(std::string_view text) {
  std::string_view part = text;
  // The blank is part of the search, so the point in "1.5" does not end the sentence.
  if (const size_t at = text.find(". "); at != std::string_view::npos) part = text.substr(0, at + 1);
  size_t scalars = 0;
  // UTF-8 continuation bytes are not counted, so an accented letter stored in two bytes counts
  // once.
  for (char c : part)
    if ((uint8_t(c) & 0xC0) != 0x80) ++scalars;
  if (scalars > 120) return {};
  while (!part.empty() && part.back() == '.') part.remove_suffix(1);
  return std::string(part);
}

std::optional<int64_t> json_whole(const core::JsonValue& v) {
  if (v.is_int()) return v.i;
  // The limit keeps the conversion in range, as 2^63 is about 9.22e18. 3.0 gives 3, while 3.5
  // gives none.
  if (v.is_float() && std::isfinite(v.f) && v.f == std::trunc(v.f) && std::fabs(v.f) <= 9.2e18) return int64_t(v.f);
  return std::nullopt;
}

std::vector<core::JsonValue> json_whole_number_values(const std::vector<int64_t>& numbers) {
  std::vector<core::JsonValue> out;
  out.reserve(numbers.size());
  for (int64_t n : numbers) out.push_back(core::JsonValue::integer(n));
  return out;
}

std::vector<int64_t> json_whole_numbers(const std::vector<core::JsonValue>& values) {
  std::vector<int64_t> out;
  // The result can be shorter than the input, so callers that pair it with another list must
  // compare the sizes.
  for (const core::JsonValue& v : values)
    if (auto n = json_whole(v)) out.push_back(*n);
  return out;
}

}  // namespace qx::app
