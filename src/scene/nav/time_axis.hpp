#pragma once
// Horizontal layout of a bar chart pane: bar spacing and the right edge in bars
// from the last bar; automatic following of the live edge, zoom, scroll and the
// drag tracker behind kinetic scrolling.
#include <array>
#include <cstdint>
#include <optional>

namespace qx::scene {

struct TimeAxisView {
  double spacing = 6.0;  // width of one bar slot, pixels
  double offset = 0.0;   // right edge, in bar slots right of the last bar
  double min_spacing = 1.0;
  double max_spacing = 400.0;
  double width = 0.0;  // pane width, pixels
  int64_t last = 0;    // index of the last bar
  int64_t first = 0;   // index of the first bar
};

// Automatic control of one view, kept by its chart view.
struct TimeAxisAuto {
  bool recorded = false;
  double recorded_spacing = 0.0;
  double recorded_offset = 0.0;
  double fit_width = 0.0;
  bool enabled = false;
  bool pending = false;
  bool initialised = false;
  bool whole_bars = false;
};

// Number of bars, saturating; 0 or less when there are none.
int64_t time_axis_bar_count(const TimeAxisView& v);
// x of the centre of bar i in a pane whose left edge is at `left`.
double time_axis_bar_x(const TimeAxisView& v, double left, int64_t i);
// Clamps the spacing to its bounds and the offset so that bars stay on screen.
void time_axis_normalise(TimeAxisView& v);
// Multiplies the spacing by 1 + steps / 10; the right edge stays on its bar.
void time_axis_zoom(TimeAxisView& v, double steps);
// Zooms keeping the bar under x (pixels from the pane's left edge) in place.
void time_axis_zoom_at(TimeAxisView& v, double x, double steps);
// Scrolls by a pointer movement; a drag to the right shows older bars.
void time_axis_pan_px(TimeAxisView& v, double dx);
// Scrolls by whole or fractional bars.
void time_axis_pan_bars(TimeAxisView& v, double d);

// Once per frame before drawing: follows the live edge, fits short histories,
// snaps to whole bars and reacts to resizes while automatic control is on;
// switches it off when the view was changed by anybody else.
// Margins are in percent; h the preferred spacing, l spare bar slots at the
// right, m the cap of a fit spacing in pixels.
void time_axis_update_view(TimeAxisAuto& a, TimeAxisView& v, float left_margin_pct, float right_margin_pct, double h,
                           double l, double m);

// Puts a view back under automatic control at the live edge after its margins
// (percent) changed; false when they are the same as before (nothing done).
struct ChartMargins {
  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;
};
bool chart_set_margins(ChartMargins& stored, TimeAxisAuto& a, TimeAxisView& v, const ChartMargins& m, double l);

// The last few pointer samples of a drag, for the release velocity.
struct DragTrack {
  std::array<std::array<double, 2>, 4> samples{};  // (position px, time ms)
  uint8_t count = 0;
  double last_call = 0.0;
};
void drag_track_push(DragTrack& t, double position, double time_ms);
// Release velocity in pixels per millisecond, none when too slow or the pointer rested.
std::optional<double> drag_track_velocity(const DragTrack& t, double now_ms);

}  // namespace qx::scene
