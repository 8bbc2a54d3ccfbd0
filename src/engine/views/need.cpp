// View request checks.
#include "engine/views/need.hpp"

#include "bars/series.hpp"

namespace qx::engine {

uint8_t need_watch_mask(NeedKind kind) {
  switch (kind) {
    case NeedKind::Dom:
      return 0x7D;
    case NeedKind::Tape:
      return 0x51;
    case NeedKind::Watchlist:
      return 0x59;
    case NeedKind::Heat:
      return 0x90;
    default:
      return 0x52;
  }
}

namespace {

std::unexpected<core::ApiError> refuse(const char* text) {
  return std::unexpected(core::ApiError::invalid(text));
}

bool spec_valid(const BarSpec& spec) {
  return bars::series_new_from_bar_spec(spec, bars::utc_day_calendar(), 0, 0).has_value();
}

}  // namespace

std::expected<void, core::ApiError> view_need_check(const PanelDataNeed& need) {
  if (need.instruments.empty()) return refuse("a subscription needs at least one instrument");
  switch (need.kind) {
    case NeedKind::Dom: {
      if (need.dom.rows == 0) return refuse("a DOM needs at least one row");
      const uint64_t ticks = need.dom.ticks_per_row == 0 ? 1 : need.dom.ticks_per_row;
      if (uint64_t{need.dom.rows} * ticks > kDomMaxTicks) return refuse("rows * ticks_per_row exceeds 20 000 ticks");
      break;
    }
    case NeedKind::Chart:
      if (need.chart.columns.size() > kMaxProfileColumns) return refuse("at most 16 profile columns");
      for (const ProfileColumnRequest& c : need.chart.columns)
        if (c.scope == ProfileScope::Rolling) return refuse("Rolling profile scopes are not served yet (CHARTS CW2)");
      if (!spec_valid(need.chart.spec)) return refuse("invalid bar spec");
      break;
    case NeedKind::Footprint:
      if (!spec_valid(need.footprint.spec)) return refuse("invalid bar spec");
      break;
    case NeedKind::VolumeProfile:
      switch (need.profile.column.scope) {
        case ProfileScope::Rolling:
          return refuse("Rolling profile scopes are not served yet (CHARTS CW2)");
        case ProfileScope::CurrentBar:
        case ProfileScope::VisibleRange:
          return refuse("CurrentBar / VisibleRange need bars: use a Chart subscription");
        case ProfileScope::PerSession:
          return refuse("PerSession needs a Chart subscription (VolumeProfileView holds one column)");
        default:
          break;
      }
      break;
    case NeedKind::Tpo:
      if (need.tpo.sessions == 0) return refuse("TPO needs at least one session");
      break;
    default:
      break;
  }
  return {};
}

}  // namespace qx::engine
