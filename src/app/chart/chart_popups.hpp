#pragma once
// The rules of a chart's small windows without a window: the bar interval
// editor's answers, the click popover's kinds, placement, price under the
// click and close rule, the inspection probe's targets and chart presets, and
// the close rule of the price-scale and plus menus. UI thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bars/series.hpp"
#include "shell/bar_type.hpp"

namespace qx::app {

// ---- bar interval editor

struct IntervalEditor {
  std::string text;
  bool focus = true;                 // the field takes the keyboard focus once
  std::optional<std::string> error;  // the last refusal, shown until the next Enter
  bool open = true;
  std::optional<shell::BarType> chosen;
};

// The live line under the field: "= <label>" for a valid text, the reader's
// message for an invalid one that is not blank, nothing for a blank one.
struct IntervalFeedback {
  std::optional<std::string> label;
  std::optional<std::string> warning;
};
IntervalFeedback interval_feedback(std::string_view text);

// This frame's keys: Escape closes without a choice (and wins over Enter);
// Enter chooses a valid text and closes, or keeps the reader's message.
void interval_editor_keys(IntervalEditor& e, bool enter, bool escape);

// The layout's bar type of a parsed interval, and its menu label ("15 seconds").
shell::BarType interval_bar_type(const bars::BarType& t);
std::string interval_label(const shell::BarType& t);

inline constexpr const char* kIntervalHelp = "5 = minutes, 15s, 100ms, 500us, 1h, 1D, 1W, 100T = trades, 20R = range";
inline constexpr const char* kIntervalHint = "5, 15s, 100ms, 1h, 1D";
inline constexpr float kIntervalEditorWidth = 380;  // points, the whole editor
inline constexpr float kIntervalWindowWidth = 400;  // points, the Interval window as it opens

// ---- popover

inline constexpr uint8_t kPopoverKinds = 17;
// "profile", "chart", ... "appearance" by kind value; empty past the table.
std::string_view popover_kind_name(uint8_t kind);
inline constexpr uint8_t kPopoverAsset = 10;  // its index is the 1-based instrument
inline constexpr uint8_t kPopoverDrawing = 13;

// Where a popover stands: the click moved by (6, 6), inside the screen below
// the content top with 4 points kept free at the bottom; pinned to the left and
// top edges when larger than the room. `offset` is the window's remembered
// offset from the anchor (none in its first frame), `kind_position` the
// remembered place of its kind.
// Where a menu of `size` wanted at `at` goes inside `area` (x, y, w, h): moved left and up
// until it fits, but never past the area's left or top edge.
std::array<float, 2> menu_inside_area(std::array<float, 2> at, std::array<float, 2> size, std::array<float, 4> area);

struct PopoverPlacement {
  float x = 0, y = 0;
  float anchor_x = 0, anchor_y = 0;
  float max_height = 0;
};
PopoverPlacement popover_place(std::array<float, 4> screen, float content_top, std::array<float, 2> click,
                               std::optional<std::array<float, 2>> offset,
                               std::optional<std::array<float, 2>> kind_position, std::array<float, 2> size);

// The price under a click d pixels below the panel's top, from the chart's
// vertical mapping (top offset, pixels per price unit, reference price).
double popover_price(double d_px, double top_offset, double px_per_unit, double reference, bool inverted,
                     bool logarithmic);

// A popover opened in an earlier frame closes on a press outside its own
// layer while no popup of its rows is open; Escape and its rows close it too.
bool popover_closes(bool rows_keep_open, bool escape, bool opened_earlier, bool press_outside, bool popup_open);

// ---- inspection probe

// The panel kind a probe target looks in ("chart", "dom", "tape", "watchlist"); "dom_col:N"
// is the header of the DOM's column number N, its popover opened on that column.
std::string_view probe_panel_kind(std::string_view target);
// Whether a point qualifies for the target, from the panel's hit there.
bool probe_hit_qualifies(std::string_view target, uint32_t hit_kind, uint64_t sub, uint64_t second);
// The same test with the target read once, for a walk that asks it at every grid point.
struct ProbePredicate {
  enum class Rule : uint8_t {
    WatchHeader,
    WatchRow,
    TapeRow,
    DomPriceCell,
    DomHeader,
    DomColumnHeader,
    TimeAxis,
    PriceAxis,
    Book,
    Pane,
    FirstProfile,
    Plot,
    Never,
  };
  Rule rule = Rule::Plot;
  uint64_t want = 0;  // DomColumnHeader: the column's number
};
ProbePredicate probe_predicate(std::string_view target);
bool probe_predicate_holds(const ProbePredicate& p, uint32_t hit_kind, uint64_t sub, uint64_t second);
// The first point (in points from the panel's top left) that qualifies,
// scanning rows 3 points apart from the top; `hit` answers for pixel points.
template <class HitFn>
std::optional<std::array<float, 2>> probe_scan(float width, float height, float pixels_per_point, HitFn&& hit) {
  if (!(width > 2 && height > 2)) return std::nullopt;
  const float p = pixels_per_point < 0.1f ? 0.1f : pixels_per_point;
  for (float y = 2; y < height; y += 3)
    for (float x = 2; x < width; x += 3)
      if (hit(x * p, y * p)) return std::array<float, 2>{x, y};
  return std::nullopt;
}
// The settings patch of a chart preset ("liq", "tpo", ...), as JSON text; none for other names.
std::optional<std::string_view> probe_chart_preset(std::string_view name);

// ---- price-scale and plus menus

// A menu closes on Escape, or on a press away from it that began more than 2
// points from the anchor (the click that opened it).
bool anchored_menu_closes(bool escape, bool pressed, bool over_menu, std::array<float, 2> press,
                          std::array<float, 2> anchor);

}  // namespace qx::app
