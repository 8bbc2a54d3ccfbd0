#pragma once
// The chart's event marks from a fundamentals snapshot: each kept event's
// state (released above or below what was expected, due, just past, special)
// and icon letter, and the countdown to the next big event, rebuilt once a
// second at most.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fund.hpp"
#include "scene/nav/chart_frame.hpp"
#include "scene/nav/events_layer.hpp"
#include "scene/nav/time_axis.hpp"
#include "sdk/docs/chart_sections.hpp"
#include "sdk/host/fund_snapshot.hpp"
#include "sdk/host/panel.hpp"
#include "sdk/panels/cards/event_card.hpp"

namespace qx::sdk {

// One event as the chart keeps it.
struct FundMarker {
  int64_t time_ns = 0;
  uint64_t key = 0;
  uint8_t kind = 0;
  uint8_t importance = 0;
  uint8_t state = 0;  // 0 due, 1 within 6 h after, 2 above expected, 3 below, 4 other, 5 and 6 special
  char icon = 0;      // 0 none
  std::string title, detail;
};

// Events of importance at least `min_importance`, with their states as of `t0`.
// A text that is out of range or not UTF-8 becomes empty.
void fund_markers_build(std::vector<FundMarker>& out, const FundSnapshot& s, uint8_t min_importance, int64_t t0);
// The event's state as of `t0` and its icon letter (0 none).
uint8_t fund_marker_state(const FundSnapshotEvent& e, int64_t t0);
char fund_marker_icon(uint8_t kind, uint32_t source);

// The chart's events: the marks, the banner and the countdown text with what it was built for.
struct ChartEvents {
  std::vector<FundMarker> markers;
  // The whole records of the markers' events, when the snapshot carried them: a
  // marker's card tells what the fundamentals panels' cards tell.
  std::vector<core::FundEvent> records;
  std::optional<std::string> banner;
  int64_t banner_ns = 0;
  std::string countdown;  // "{banner} {time left}", empty without a banner or with the line off
  uint64_t countdown_key[3] = {~uint64_t{0}, 0, 0};  // revision, whole second, options
};
// Copies the records of `result` (none without one) whose events the markers show.
void fund_marker_records(std::vector<core::FundEvent>& out, const std::vector<FundMarker>& markers,
                         const core::FundQueryResult* result);
// The card of the marker with `key`: the event's full card when its record is
// kept, else its title and time; none for a key no marker has.
std::optional<DetailCard> fund_marker_card(const ChartEvents& ev, uint64_t key, CardZone zone, int64_t t0);
// Rebuilds the countdown only when the revision, the whole second of `t0` or
// the options changed; true when it was rebuilt.
bool events_countdown_refresh(ChartEvents& ev, uint64_t revision, int64_t t0, bool upcoming_line);
// The candle scene's event marks and upcoming line from the chart's events.
void events_to_layer(const ChartEvents& ev, scene::EventsLayerState& layer);
// Empties the chart's events (the lists keep their capacity), drops the
// banner and its countdown and forgets the countdown's key, so that the next
// snapshot builds everything again.
void events_layer_reset(ChartEvents& ev, scene::EventsLayerState& layer);

// Where the footprint and heat-map modes place the events lane and times on it.
struct ModeEventsFrame {
  scene::EventLane lane;
  int64_t data_ns = 0;
  // Heat map: x = right_x - (right_ns - t) / ns_per_px (right_x: where right_ns is drawn).
  bool proportional = false;
  float right_x = 0;
  int64_t right_ns = 0;
  double ns_per_px = 1;
  // Footprint: the bars and their slots.
  std::span<const scene::BarAnchor> bars;  // slot (the bar index), start time
  int64_t bar_ns = 0;                      // a bar's length past the last one
  const scene::TimeAxisView* axis = nullptr;
  float left = 0;
};
// The events lane of the footprint and heat-map modes: the chart's events in
// the lane the mode gives, times placed on the mode's own time axis.
void mode_events_build(scene::EventsLayerState& layer, const ChartEvents& ev, const EventsSettings& settings,
                       const ModeEventsFrame& f, const scene::ChartStyle& style, scene::PanelScene& scene);

}  // namespace qx::sdk
