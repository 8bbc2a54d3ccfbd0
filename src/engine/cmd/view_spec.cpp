/*
 * Screens view requests and counts the uses of shared bar series. Normalising edits the request in
 * place, whereas the check only reads it and returns the first refusal or success, so a request
 * has to be normalised before it is checked. Acquire and release work as a pair on one use entry
 * per series: the index acquire returns is what release takes back.
 */
#include "engine/cmd/view_spec.hpp"

#include <algorithm>

#include "bars/series.hpp"
#include "engine/cmd/command.hpp"
#include "engine/shard/catch_up.hpp"

namespace qx::engine {
namespace {

// The series constructor decides: the same kinds and bounds it accepts.
bool bar_spec_valid(const BarSpec& spec) {
  // The series built here is thrown away; only whether construction succeeded matters.
  return bars::series_new_from_bar_spec(spec, bars::utc_day_calendar(), 0, 0).has_value();
}

void clamp_anchor(ProfileColumnRequest& c) {
  // Other scopes keep their start_ns as sent. An anchor of -5 becomes 0.
  if (c.scope == ProfileScope::SinceTime) c.start_ns = std::clamp<int64_t>(c.start_ns, 0, kLatestAnchorNs);
}

}  // namespace

uint16_t scope_sessions(const ProfileColumnRequest& c) {
  return c.count == 0 ? 1 : std::min(c.count, kMaxProfileSessions);
}

uint64_t profile_column_count(const std::vector<ProfileColumnRequest>& columns) {
  uint64_t n = 0;
  // Summed in 64 bits, so a long list cannot wrap below the limit. A PerSession scope of 5
  // sessions plus a SinceTime scope makes 6.
  for (const ProfileColumnRequest& c : columns) n += c.scope == ProfileScope::PerSession ? scope_sessions(c) : 1;
  return n;
}

void view_spec_normalise(PanelDataNeed& need) {
  clamp_anchor(need.profile.column);
  for (ProfileColumnRequest& c : need.chart.columns) clamp_anchor(c);
}

std::expected<void, core::ApiError> view_spec_check(const PanelDataNeed& need) {
  switch (need.kind) {
    case NeedKind::Dom: {
      if (need.dom.rows == 0) return refuse_invalid("a DOM needs at least one row");
      // Zero ticks per row counts as one. The product is taken in 64 bits so it cannot wrap and
      // pass: 200 rows of 100 ticks just fit, 201 do not.
      const uint64_t ticks = std::max<uint32_t>(need.dom.ticks_per_row, 1);
      if (uint64_t{need.dom.rows} * ticks > kDomMaxTicks)
        return refuse_invalid("rows * ticks_per_row exceeds 20 000 ticks");
      break;
    }
    case NeedKind::Chart:
      if (!bar_spec_valid(need.chart.spec)) return refuse_invalid("invalid bar spec");
      // Runs before the Rolling test, so an overlong list is refused for its length even if it
      // holds a Rolling scope.
      if (!need.chart.columns.empty() && profile_column_count(need.chart.columns) > kMaxProfileColumns)
        return refuse_invalid("at most 16 profile columns");
      for (const ProfileColumnRequest& c : need.chart.columns)
        if (c.scope == ProfileScope::Rolling)
          return refuse_invalid("Rolling profile scopes are not served yet (CHARTS CW2)");
      break;
    case NeedKind::Footprint:
      if (!bar_spec_valid(need.footprint.spec)) return refuse_invalid("invalid bar spec");
      break;
    case NeedKind::VolumeProfile:
      switch (need.profile.column.scope) {
        case ProfileScope::CurrentBar:
        case ProfileScope::VisibleRange:
          return refuse_invalid("CurrentBar / VisibleRange need bars: use a Chart subscription");
        case ProfileScope::PerSession:
          return refuse_invalid("PerSession needs a Chart subscription (VolumeProfileView holds one column)");
        case ProfileScope::Rolling:
          return refuse_invalid("Rolling profile scopes are not served yet (CHARTS CW2)");
        default:
          break;
      }
      break;
    case NeedKind::Tpo:
      if (need.tpo.sessions == 0) return refuse_invalid("TPO needs at least one session");
      break;
    default:
      break;
  }
  return {};
}

std::expected<size_t, core::ApiError> series_acquire(InstrumentState& inst, const BarSpec& spec, int64_t now) {
  auto [found, k] = series_find_by_spec(inst.bar_series, spec);
  if (!found) {
    // A failed add returns before any count changes, leaving the caller nothing to release.
    const std::optional<size_t> made = instrument_add_series(inst, spec, now);
    if (!made) return refuse_invalid("invalid bar spec");
    k = *made;
  }
  SeriesUse& u = inst.series_use[k];
  ++u.users;
  u.last_used_ns = 0;  // in use: never reclaimed
  return k;
}

void series_release(InstrumentState& inst, size_t index, int64_t now) {
  // An index past the end is ignored.
  if (index >= inst.series_use.size()) return;
  SeriesUse& u = inst.series_use[index];
  if (u.users > 0) --u.users;
  // Zero marks a series in use, so a release at time 0 is stored as 1.
  if (u.users == 0) u.last_used_ns = std::max<int64_t>(now, 1);
}

}  // namespace qx::engine
