#pragma once
// Panel input: the frame's window events that concern one panel's rectangle,
// turned into the panel's own events. Positions become panel pixels from its
// top-left corner, modifiers a compact byte; a panel that asks for raw input
// (the chart) gets raw presses, moves, double clicks and wheel events, every
// other panel gets gestures with click-or-drag decided for it: a primary press
// on a spot the panel reports a target for is held back until it is known to
// be a click (press and release together) or a drag (drag events from the
// press point, then the release).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qx::core {
struct JsonValue;
}
namespace qx::gui {
struct InputEvent;
}
namespace qx::app {
struct HelpCard;
}
namespace qx::sdk {
class Panel;
struct PanelEvent;
struct PanelHit;
}  // namespace qx::sdk

namespace qx::app {

// What one panel's translation keeps from frame to frame.
struct PanelInputState {
  enum class Drag : uint8_t { None = 0, Pressed, Dragging };
  uint64_t hover_start = 0;  // set by the caller; cleared whenever the pointer leaves
  bool inside = false;
  float last_x = 0, last_y = 0;  // panel pixels
  bool has_last_press = false;   // the last raw press, for double clicks
  int64_t last_press_ms = 0;
  float last_press_x = 0, last_press_y = 0;
  float press_x = 0, press_y = 0;
  float anchor_x = 0, anchor_y = 0;
  int held_button = -1;  // -1: nothing held
  uint8_t held_mods = 0;
  bool press_delivered = false;
  Drag drag = Drag::None;
  // The pointer in window points (buttons and wheel carry no position of their own).
  bool pointer_known = false;
  double pointer_x = 0, pointer_y = 0;
};

// A double press: at most this long and this far (|dx| + |dy| in pixels) after the last press.
inline constexpr int64_t kDoublePressMs = 500;
inline constexpr float kDoublePressPx = 5.0f;
// A held press becomes a drag beyond this distance in pixels.
inline constexpr float kDragStartPx = 4.0f;

// What lies under a window position, for the event filter.
enum class LayerUnder : uint8_t { None = 0, Own, Tooltip, Other };

// Keeps a panel's share of the frame's events: a move over another window
// becomes "pointer gone" while no press of this panel is held; a press counts
// only over the panel's own layer (or a tooltip, or nothing) with no popup
// open; a release only for a press that was let through; a wheel over another
// layer is dropped. `pressed` keeps the let-through buttons (bit per button).
// Gives false and leaves `out` alone when nothing was dropped or replaced.
using LayerAt = LayerUnder (*)(const void* ctx, double x, double y);
// `pointer` is where the pointer was before the batch (none when unknown).
struct PointerAt {
  bool known = false;
  double x = 0, y = 0;
};
bool filter_panel_events(std::span<const gui::InputEvent> events, PointerAt pointer, LayerAt layer_at, const void* ctx,
                         bool popup_open, uint8_t& pressed, std::vector<gui::InputEvent>& out);

// A column header's help shows once the pointer has rested on it this long.
inline constexpr double kColumnHelpDelayS = 0.15;
struct ColumnHelpTimer {
  bool running = false;
  uint32_t card = 0;     // the card it runs for
  double start_s = 0.0;  // input time the rest began
};
struct ColumnHelpStep {
  bool show = false;
  double repaint_after_s = 0.0;  // > 0: ask for a frame this soon to show it in time
};
// One frame of the rest timer: `card` is the help card under the pointer (none
// clears the timer); another card restarts it. The remainder of the rest is
// asked for as a repaint, at least 0.01 s.
ColumnHelpStep column_help_step(ColumnHelpTimer& timer, std::optional<uint32_t> card, double now_s);

// The help card of what a panel's hit test found: a column header (or its edge)
// of a DOM, tape or watchlist, a chart's pane strip or the line between two panes.
std::optional<HelpCard> help_card_at(std::string_view kind, const sdk::PanelHit& hit);

// Rows per tick setting read from a settings value: below 2 gives 1, above 1,000,000 gives 1,000,000.
uint32_t ticks_per_row_of(const core::JsonValue* value);

// Whether a hover text leaves room for the trades card of the row under it: a
// text that already tells the row's queue or its iceberg blocks keeps it away.
bool hover_text_allows_trades_card(std::string_view text);
// Whether a click of `button` (0 primary, 1 secondary) on a panel's body asks for
// the popover of what lies there: a panel on raw input (the chart) keeps its primary
// clicks for itself and offers its double clicks instead.
bool click_asks_popover(int button, bool raw);
// A primary click as the panel answered it, followed over the frames between its press
// and its release: a click the panel acted on (an order, a price's trades, a header
// action, a row chosen) is its own and opens no popover over what it did.
struct PrimaryClickState {
  bool pressed = false;  // the panel was given the press of the click
  bool taken = false;    // it answered the press, a drag or the release with more than nothing
};
// Notes one event given to the panel and the tag of the panel's reply; true when it is the
// release of a primary click the panel left alone. A release ends the click either way.
bool primary_click_step(PrimaryClickState& click, const sdk::PanelEvent& event, uint32_t reply_tag);
// Takes the raw primary double presses on which `hits` finds a popover target out of
// `events` (the others keep their order); the position, in panel pixels, of the last
// one taken, none when no double press hit.
std::optional<std::array<float, 2>> take_double_click_popover(std::vector<sdk::PanelEvent>& events,
                                                              const std::function<bool(float, float)>& hits);

// GLFW modifier bits as the panels' modifier byte (Ctrl 1, Alt 2, Shift 4, Super 8).
uint8_t panel_mods_of(int glfw_mods);

// Appends the panel's events for `events` (in order). `rect` is min x, min y,
// max x, max y in points, edges inside; `panel` answers where a press lands
// (null: never on a target); `alt_once` adds Alt to the next primary press
// inside and is then cleared; `now_ms` is the wall clock in milliseconds.
void translate_panel_input(std::span<const gui::InputEvent> events, std::array<float, 4> rect, float pixels_per_point,
                           PanelInputState& state, const sdk::Panel* panel, bool& alt_once, bool raw, int64_t now_ms,
                           std::vector<sdk::PanelEvent>& out);

// One frame of a panel's input: `filter_panel_events` over the frame's events,
// then `translate_panel_input` over what is left. The pointer stays where the
// frame left it even when a move over another window reached the panel only as
// "pointer gone": a press in a later frame is judged there, not where the
// pointer last was over the panel.
void panel_frame_input(std::span<const gui::InputEvent> events, LayerAt layer_at, const void* ctx, bool popup_open,
                       uint8_t& pressed, std::array<float, 4> rect, float pixels_per_point, PanelInputState& state,
                       const sdk::Panel* panel, bool& alt_once, bool raw, int64_t now_ms,
                       std::vector<sdk::PanelEvent>& out);

}  // namespace qx::app
