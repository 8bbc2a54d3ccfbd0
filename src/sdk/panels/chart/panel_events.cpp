/*
 * Turns a fundamentals snapshot into chart marks and hands them to the scene's events layer.
 * Events are filtered, given a state and a letter, and sorted by time into the marker list; whole
 * records are then picked by the markers' keys, so the markers must be built first. ChartEvents
 * holds what the steps share. The countdown must be refreshed before the copy to the layer, which
 * takes the text as it stands. The footprint and heat-map modes pass through the same copy, with a
 * callback that maps times to their own x positions.
 */
#include "sdk/panels/chart/panel_events.hpp"

#include <algorithm>
#include <cmath>

#include "core/helpers.hpp"
#include "scene/nav/chart_helpers.hpp"
#include "scene/nav/text.hpp"

namespace qx::sdk {

namespace {

constexpr int64_t kJustPastNs = 21'600'000'000'000;  // 6 h

// The offset is checked before the subtraction, so the unsigned difference cannot wrap: with 10
// bytes of text, at 8 and len 4 gives 4 > 2 and an empty string.
std::string text_of(const FundSnapshot& s, uint32_t at, uint32_t len) {
  if (at > s.text.size() || len > s.text.size() - at) return {};
  const std::string_view t(s.text.data() + at, len);
  return scene::utf8_valid(t) ? std::string(t) : std::string();
}

}  // namespace

// The order of the tests is the priority: the two special flags win over values, and values win
// over the clock, so an event that already has values is never shown as due, even when its time is
// still ahead of t0.
uint8_t fund_marker_state(const FundSnapshotEvent& e, int64_t t0) {
  if (e.flags & kFundStateA) return 6;
  if (e.flags & kFundStateB) return 5;
  if (e.flags & kFundHasValues) {
    // Without both numbers there is nothing to compare, so the state is 4, the same as for two
    // equal numbers.
    if (e.actual == kFundNoValue || e.expected == kFundNoValue) return 4;
    return e.actual > e.expected ? 2 : e.actual < e.expected ? 3 : 4;
  }
  if (t0 < e.time_ns) return 0;
  // Within 6 h after the event (t0 >= time here, so the difference fits unsigned).
  const uint64_t after = static_cast<uint64_t>(t0) - static_cast<uint64_t>(e.time_ns);
  // The limit is inclusive: exactly 6 h after the event is still 1, one nanosecond more is 4.
  return after <= static_cast<uint64_t>(kJustPastNs) ? 1 : 4;
}

// Only kind 9 looks at the source: 9999 gives '8', 10005 gives '4' and 10000 gives 'F'. A kind not
// listed has no letter, which leaves the first glyph of its mark at 0.
char fund_marker_icon(uint8_t kind, uint32_t source) {
  switch (kind) {
    case 4:
      return 'A';
    case 6:
      return 'E';
    case 7:
      return 'D';
    case 8:
      return 'S';
    case 9:
      if (source <= 9999) return '8';
      if (source >= 10004 && source <= 10006) return '4';
      return 'F';
    case 10:
      return 'N';
    case 12:
      return '!';
    case 13:
      return 'C';
    case 15:
      return 'F';
    case 16:
      return 'O';
    case 17:
      return 'B';
    case 18:
      return 'L';
    case 19:
      return '#';
    case 20:
      return 'M';
    default:
      return 0;
  }
}

// The states are fixed at t0 and do not move on by themselves: a marker turns from due to just
// past only when the list is built again.
void fund_markers_build(std::vector<FundMarker>& out, const FundSnapshot& s, uint8_t min_importance, int64_t t0) {
  out.clear();
  for (const FundSnapshotEvent& e : s.events) {
    if (e.importance < min_importance) continue;
    FundMarker m;
    m.time_ns = e.time_ns;
    m.key = e.key;
    m.kind = e.kind;
    m.importance = e.importance;
    m.state = fund_marker_state(e, t0);
    m.icon = fund_marker_icon(e.kind, e.source);
    m.title = text_of(s, e.title_at, e.title_len);
    m.detail = text_of(s, e.detail_at, e.detail_len);
    out.push_back(std::move(m));
  }
  // Stable, so events at the same time keep the snapshot's order and do not swap places between
  // rebuilds.
  std::stable_sort(out.begin(), out.end(),
                   [](const FundMarker& a, const FundMarker& b) { return a.time_ns < b.time_ns; });
}

void fund_marker_records(std::vector<core::FundEvent>& out, const std::vector<FundMarker>& markers,
                         const core::FundQueryResult* result) {
  out.clear();
  if (result == nullptr) return;
  std::vector<uint64_t> keys;
  keys.reserve(markers.size());
  for (const FundMarker& m : markers) keys.push_back(m.key);
  // Sorted for the binary search below. The records come out in the result's order, not the
  // markers'.
  std::sort(keys.begin(), keys.end());
  for (const core::FundEvent& e : result->events)
    if (std::binary_search(keys.begin(), keys.end(), e.id)) out.push_back(e);
}

// Both lookups take the first match for the key. A missing record is not a failure: the card is
// then made of the marker's own title and time, and the empty parts add no lines.
std::optional<DetailCard> fund_marker_card(const ChartEvents& ev, uint64_t key, CardZone zone, int64_t t0) {
  const auto m = std::find_if(ev.markers.begin(), ev.markers.end(), [&](const FundMarker& x) { return x.key == key; });
  if (m == ev.markers.end()) return std::nullopt;
  const auto r =
      std::find_if(ev.records.begin(), ev.records.end(), [&](const core::FundEvent& e) { return e.id == key; });
  EventCard c;
  if (r != ev.records.end()) {
    c = econ_event_detail_text(*r, m->title, m->detail, zone, t0);
  } else {
    c.title = m->title;
    c.subtitle = event_time_text(m->time_ns, t0, zone);
  }
  DetailCard d;
  d.title = c.title;
  if (!c.subtitle.empty()) d.lines.push_back(c.subtitle);
  if (c.detail) d.lines.push_back(*c.detail);
  for (const auto& [label, value] : c.rows) d.lines.push_back(label + ": " + value);
  if (c.note) d.lines.push_back(*c.note);
  return d;
}

bool events_countdown_refresh(ChartEvents& ev, uint64_t revision, int64_t t0, bool upcoming_line) {
  // Rounds down for negative times too, so that each second has its own number around zero: -1 ns
  // gives -1, not 0. Adding 1 before negating keeps INT64_MIN from overflowing.
  const int64_t second = t0 >= 0 ? t0 / 1'000'000'000 : -((-(t0 + 1)) / 1'000'000'000) - 1;
  const uint64_t key[3] = {revision, static_cast<uint64_t>(second), upcoming_line ? 1u : 0u};
  // The banner itself is not compared: a changed banner is picked up only when the revision, the
  // second or the option moves as well.
  if (std::equal(std::begin(key), std::end(key), std::begin(ev.countdown_key))) return false;
  std::copy(std::begin(key), std::end(key), std::begin(ev.countdown_key));
  ev.countdown.clear();
  if (ev.banner && upcoming_line) {
    int64_t left = 0;
    // A difference too large for 64 bits is held at the end it ran past: negative when the
    // banner's time is before t0, else positive.
    if (__builtin_sub_overflow(ev.banner_ns, t0, &left)) left = ev.banner_ns < t0 ? INT64_MIN : INT64_MAX;
    ev.countdown = *ev.banner + " " + core::format_relative_duration(left);
  }
  return true;
}

void events_to_layer(const ChartEvents& ev, scene::EventsLayerState& layer) {
  layer.marks.resize(ev.markers.size());
  for (size_t i = 0; i < ev.markers.size(); ++i) {
    const FundMarker& m = ev.markers[i];
    scene::EventMark& k = layer.marks[i];
    // The marks are reused from the last call, so each is reset first; fields not set below would
    // otherwise keep another event's values.
    k = scene::EventMark{};
    k.time = m.time_ns;
    k.id = m.key;
    k.kind = m.kind;
    k.importance = m.importance;
    k.tone = m.state;
    k.glyph[0] = m.icon;
  }
  layer.upcoming = ev.banner ? std::optional<int64_t>(ev.banner_ns) : std::nullopt;
  if (layer.upcoming_label != ev.countdown) layer.upcoming_label = ev.countdown;
}

void events_layer_reset(ChartEvents& ev, scene::EventsLayerState& layer) {
  ev.markers.clear();
  ev.records.clear();
  ev.banner.reset();
  ev.banner_ns = 0;
  ev.countdown.clear();
  // An all-ones revision stands for nothing built yet, the same as in a new ChartEvents, so the
  // next refresh with any other revision rebuilds.
  ev.countdown_key[0] = ~uint64_t{0}, ev.countdown_key[1] = 0, ev.countdown_key[2] = 0;
  layer.marks.clear();
  layer.upcoming.reset();
  layer.upcoming_label.clear();
}

namespace {

// Called by the events layer with the frame as an untyped context. No value means the time has no
// place on this axis.
std::optional<float> mode_time_x(const void* ctx, int64_t t) {
  const ModeEventsFrame& f = *static_cast<const ModeEventsFrame*>(ctx);
  if (f.proportional) {
    // Written as a negated test so that NaN is refused along with zero and negative scales.
    if (!(f.ns_per_px > 0)) return std::nullopt;
    // Both times become doubles before the subtraction, which therefore cannot overflow. With
    // right_x 500, right_ns 1000 and 10 ns per pixel, t = 800 lands at 480.
    const double x = f.right_x - (static_cast<double>(f.right_ns) - static_cast<double>(t)) / f.ns_per_px;
    return std::isfinite(x) ? std::optional(static_cast<float>(x)) : std::nullopt;
  }
  // By the bars' length (the smallest step between the newest bars' starts), inside a bar and
  // past the newest one alike; none before the first bar.
  if (!f.axis || f.bars.empty() || t < f.bars.front().time) return std::nullopt;
  // Bars are made on request, without a copy of the list. An end past the 64-bit range falls back
  // to the start, giving a bar of no length.
  const auto at = [&](size_t i) {
    const scene::BarAnchor& b = f.bars[i];
    int64_t end = b.time;
    if (__builtin_add_overflow(b.time, f.bar_ns, &end)) end = b.time;
    return scene::AxisBar{b.slot, b.time, end};
  };
  const float x = f.left + scene::bar_time_to_x_of(f.bars.size(), at, *f.axis, t);
  return std::isfinite(x) ? std::optional(x) : std::nullopt;
}

}  // namespace

// The frame goes along as the context that mode_time_x casts back, so its type must stay the same
// in both places.
void mode_events_build(scene::EventsLayerState& layer, const ChartEvents& ev, const EventsSettings& settings,
                       const ModeEventsFrame& f, const scene::ChartStyle& style, scene::PanelScene& scene) {
  layer.settings = scene::EventsSettings{settings.lane_px, settings.cluster_px, settings.upcoming_line};
  // With events switched off the layer is emptied but still built below, so the build runs on an
  // empty layer and not on the marks of the last frame.
  if (settings.show) {
    events_to_layer(ev, layer);
  } else {
    layer.marks.clear();
    layer.upcoming.reset();
    layer.upcoming_label.clear();
  }
  scene::events_layer_build(layer, scene, f.lane, style, f.data_ns, &f, mode_time_x);
}

}  // namespace qx::sdk
