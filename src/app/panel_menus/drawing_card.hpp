#pragma once
// The card that edits one drawing on a chart: its colour, width and dash, the
// kind's switches, the level list of the two Fibonacci kinds, a text note's
// note, the style store, an alert that follows the line, lock, front and
// delete. The card edits copies its host hands it each frame and records at
// most one action (the last click of the frame); the host writes the copies
// back and carries the action out.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scene/nav/drawing.hpp"

namespace qx::app {

// What a kind offers, with the name its card's header shows; a kind outside
// the fourteen offers nothing but prices and labels.
struct DrawingKindFlags {
  std::string_view display;
  bool extend = false, fill = false, labels = false, levels = false, alert = false;
};
DrawingKindFlags drawing_kind_flags(uint8_t kind);

// The fifteen level chips.
inline constexpr double kLevelChips[] = {0, 0.236, 0.382, 0.5, 0.618, 0.661, 0.705, 0.786,
                                         1, 1.272, 1.618, 2,   2.618, 3.618, 4.236};
// The kind's default levels: the extension's for 12, the retracement's for every other kind.
std::span<const double> drawing_default_levels(uint8_t kind);

// "0, 0.236, 1": the values in their shortest decimal form joined by ", ".
std::string format_level_list(std::span<const double> levels);
// The level text as "Set" or Enter reads it: split at spaces, commas and
// semicolons, empty pieces skipped, each other piece a decimal number; the
// numbers normalised. None (the levels stay) when a piece is not a number or
// nothing is left after normalising.
std::optional<std::vector<double>> parse_level_text(std::string_view text);
// Whether "Save" takes this template name: something is left once white space of any
// kind is trimmed from both ends.
bool template_name_savable(std::string_view name);
// A chip clicked: appended when no level is within 1e-9 of it, else every
// level within 1e-9 removed; the result normalised.
std::vector<double> toggle_level_chip(std::span<const double> levels, double chip);
bool level_chip_on(std::span<const double> levels, double chip);

// The count of alerts that follow a line: "1 alert follows it", "3 alert(s) follow it".
std::string alerts_following_text(uint32_t n);

// A note cut to at most 60 bytes at the last character boundary.
std::string cut_note(std::string note);
// The colour picker's colour (red, green, blue, alpha from 0 to 1) as the style keeps it:
// RGBA8, red lowest. The picker hands out straight channels, so they are stored as they
// are; multiplying them by alpha and dividing again would drift a colour picked at a low
// alpha (red 200 at alpha 3 came back as 170).
uint32_t picked_color(const std::array<float, 4>& rgba);
// A premultiplied colour (RGBA8, red lowest) stored with straight alpha: for alpha
// 1..254 each of red, green and blue becomes min(255, c × 255 / a + 0.5) truncated.
uint32_t straight_color(uint32_t premultiplied);

// The ten swatch colours before the theme's drawing colours are applied.
inline constexpr uint32_t kBuiltinSwatches[] = {0xFFE2DCD8, 0xFF90857D, 0xFF5053EF, 0xFF49B9E9, 0xFF9AA626,
                                                0xFF9AA626, 0xFFFFB27F, 0xFFE9B456, 0xFFFFB27F, 0xFF49B9E9};

// What the card asks of its host.
enum class DrawingCardAction : uint8_t {
  CreateAlert = 0,
  Delete = 1,
  BringToFront = 2,
  DefaultStyle = 3,
  SaveTemplate = 4,
  ApplyTemplate = 5,
  RemoveTemplate = 6,
};

// One frame's copies, edited in place.
struct DrawingCardIo {
  uint8_t kind = 0;
  bool close = false;
  std::string note;
  uint64_t opened_frame = 0, frame = 0;
  std::string template_name;
  std::string level_text;
  scene::DrawingStyle style;
  std::vector<double> levels;  // the effective levels
  bool locked = false;
  std::span<const uint32_t> swatches;  // ten colours
  std::vector<std::string> templates;  // the store's named templates, in order
  uint32_t alerts_following = 0;
  std::optional<DrawingCardAction> action;
  std::string action_name;  // the template name of actions 4 to 6
};

// Draws the card's contents into the current ImGui window.
void drawing_properties_popup(DrawingCardIo& io);

}  // namespace qx::app
