#pragma once
// The arithmetic of the settings rows, without drawing: colour mixes, the row
// geometry, the choice row's layout, the whole-number steps, hex colours, the
// short help and the whole-number lists of settings JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::app {

// mix(a, b, t) per red, green and blue channel, a + (b − a) × t rounded half away
// from zero and clamped to 0..255; alpha 255. RGBA8 with red in the lowest byte.
uint32_t color_mix(uint32_t a, uint32_t b, double t);

// The colours of the rows for one palette's text, muted text, background and border.
struct RowColors {
  uint32_t card_tone = 0;  // mix(bg, text, 0.05)
  uint32_t help = 0;       // muted text when it reads on the card tone, else a readable blend
  uint32_t separator = 0;  // mix(card tone, border, 0.7)
  uint32_t hover = 0;      // mix(card tone, text, 0.05)
  uint32_t pill = 0;       // mix(card tone, text, 0.06)
};

// Control-column widths and the label wrap width max(W − c − 14, 110).
inline constexpr float kToggleColumn = 52, kNumberColumn = 150, kSliderColumn = 232, kDropDownColumn = 190,
                       kDomColumnColumn = 140, kTextColumn = 200, kBarTypeColumn = 210;
float row_label_wrap(float available, float control_width);
// max(12 + label + (help + 1 when there is help), 36).
float row_height(float label_h, float help_h, bool has_help);

// Where a choice row puts its options: pills in the row (P ≤ 0.62 W), else a drop-down
// (more than 5 options or P > 1.6 W), else pills below the label.
enum class ChoiceLayout : uint8_t { PillsInRow, DropDown, PillsBelow };
ChoiceLayout choice_layout(float pills_width, float available, size_t options);
// One pill's share of P: its label width + 28 + 10.
inline float pill_estimate(float label_width) {
  return label_width + 28 + 10;
}

// The step of "−" and "+": 1 below a range of 1,000,000, else 10.
int64_t int_row_step(int64_t min, int64_t max);

// "#RRGGBB" (any case, blanks around, anything after the seventh byte ignored) as
// an opaque RGBA8 colour; none for anything else.
std::optional<uint32_t> parse_hex_color(std::string_view text);
// "#RRGGBB" in upper case from an RGBA8 colour.
std::string hex_color_text(uint32_t rgba);
// The text up to the first ". " (whole text without one), trailing full stops
// removed; empty when that part is longer than 120 Unicode scalar values.
std::string help_first_sentence(std::string_view text);

// An integer, or a float that is whole and within ±9.2 × 10^18; none for anything else.
std::optional<int64_t> json_whole(const core::JsonValue& v);
// One JSON integer per element, in order.
std::vector<core::JsonValue> json_whole_number_values(const std::vector<int64_t>& numbers);
// The whole numbers of a list (`json_whole`), other members skipped.
std::vector<int64_t> json_whole_numbers(const std::vector<core::JsonValue>& values);

}  // namespace qx::app
