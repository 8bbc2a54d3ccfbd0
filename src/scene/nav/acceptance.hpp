#pragma once
// Acceptance pane: per chart bar, how strongly the prices inside the bar held
// compared with the prices next to them, from the traded volume at each price.
// Settings live under "acceptance" in a chart's settings.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

enum class AcceptanceCompare : uint8_t { SameSide = 0, Diagonal = 1, SameLevel = 2, WholeLevel = 3 };
enum class AcceptanceDetail : uint8_t { PerBar = 0, Strongest = 1 };

std::string_view acceptance_compare_name(AcceptanceCompare c);
// Settings card label of a compare mode.
std::string_view acceptance_compare_label(AcceptanceCompare c);
std::string_view acceptance_detail_name(AcceptanceDetail d);
inline constexpr std::string_view kAcceptanceDetailTitle = "Per level or per bar";
inline constexpr std::string_view kAcceptanceDetailHelp =
    "One number for the whole bar, or the price with the strongest ratio";
inline constexpr std::string_view kAcceptanceHelp =
    "Green bars: how the buying at each price compares with the buying one price higher. Red bars: the same for "
    "selling, one price lower. A number above 1 means the price held more than the price next to it did. The bar's "
    "number adds the prices up (all buying at the compared prices divided by all buying one step further), so one "
    "thin price cannot blow it up.";

// What the pane says while it has no bars to show: no footprint has come since the
// chart's acceptance data was last reset, or one came without a bar to compare.
inline constexpr std::string_view kAcceptanceWaitingText = "Acceptance: waiting for the footprint...";
inline constexpr std::string_view kAcceptanceNoTradesText = "Acceptance: no trades to compare yet";
// The pane's message: none once there are rows to show, else one of the two above.
std::string_view acceptance_message(bool waiting_for_footprint, size_t rows);

struct AcceptanceSettings {
  AcceptanceCompare compare = AcceptanceCompare::SameSide;
  AcceptanceDetail detail = AcceptanceDetail::PerBar;
  std::optional<uint32_t> up_color;    // opaque RGBA8; unset: the style's buy colour
  std::optional<uint32_t> down_color;  // unset: the style's sell colour
  bool highlight = true;               // numbers well above the average on screen stand out unless switched off
  uint32_t row_ticks = 0;              // 0..100000; 0 = the footprint's rows
  bool operator==(const AcceptanceSettings&) const = default;
};

// Unset for an empty (or blank) text, else "#RRGGBB".
std::expected<std::optional<uint32_t>, std::string> parse_acceptance_color(std::string_view text);
// Absent keys keep the values of `current`; the first bad key fails the whole read.
std::expected<AcceptanceSettings, std::string> read_acceptance_settings(const core::JsonValue& v,
                                                                        const AcceptanceSettings& current);
core::JsonValue write_acceptance_settings(const AcceptanceSettings& s);

struct AcceptanceCell {
  int64_t price = 0;  // price units
  int64_t sold = 0;
  int64_t bought = 0;
};

struct AcceptanceInputBar {
  int64_t open = 0;
  int64_t close = 0;
  int64_t delta = 0;  // bought minus sold
  int64_t start = 0;
  int64_t end = 0;
  uint32_t first_cell = 0;
  uint32_t cell_count = 0;  // cells in ascending price order
};

struct AcceptanceBar {
  bool strongest_found = false;
  int64_t row_price = 0;
  uint64_t kind = 2;  // 0 a ratio, 1 no denominator, 2 nothing to compare
  double ratio = 0.0;
  int64_t numerator = 0;
  int64_t denominator = 0;
  uint32_t rows = 0;
  int64_t start = 0;
  int64_t end = 0;
  bool up = false;
};

// Rebuilds `out` from the bars; `row_height` in price units (at least 1 is used).
void acceptance_compute(std::span<const AcceptanceInputBar> bars, std::span<const AcceptanceCell> cells,
                        int64_t row_height, AcceptanceDetail detail, AcceptanceCompare compare,
                        std::vector<AcceptanceBar>& out);

struct AcceptanceHoverItem {
  float x = 0;
  float half_width = 0;
  AcceptanceBar bar;
};

// Fixed scene slots of one pane: 513 quads (512 bars, then the reference line),
// 512 number texts and one message text.
struct AcceptanceSlots {
  uint32_t quads = 0;
  uint32_t numbers = 0;
  uint32_t message = 0;
};
inline constexpr uint32_t kAcceptanceMaxBars = 512;

struct AcceptanceLayer {
  AcceptanceSettings settings;
  std::vector<AcceptanceBar> bars;
  std::vector<AcceptanceHoverItem> hover;
  std::string message;  // empty: none; shown centred while no bar is on screen
  Rect pane{0, 0, 0, 0};
  uint32_t prev_quads = 0;
  uint32_t prev_numbers = 0;
  float number_left_limit = 0;  // numbers start right of this x
};

// Maps a bar start time (ns) to its x.
using AcceptanceTimeX = double (*)(const void* ctx, int64_t start);

void acceptance_draw(AcceptanceLayer& layer, PanelScene& scene, const AcceptanceSlots& slots, const Rect& pane,
                     AcceptanceTimeX time_x, const void* ctx, double spacing, int64_t first_visible,
                     int64_t last_visible, const ChartStyle& style, float font_px, float scale);

}  // namespace qx::scene
