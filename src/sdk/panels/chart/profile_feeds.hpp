#pragma once
// The chart's volume profiles in the columns beside the candles: every profile
// column of the chart view except the per-session ones (those lie over the bars
// of their sessions), as the candle scene reads them.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/views/snapshot.hpp"
#include "scene/candle/candle_chart.hpp"

namespace qx::sdk {

struct ProfileFeeds {
  std::vector<scene::ChartProfile> profiles;  // column i of the scene shows profiles[i]
  std::vector<std::vector<int64_t>> prices;   // each profile's row prices, which feeds[i] points into
  std::vector<scene::CandleFeed> feeds;
  std::vector<uint32_t> column;  // each one's index in the chart's profile list
};

// Refills `out` from the view's profile columns (none without a view), reusing its lists.
void profile_feeds_take(ProfileFeeds& out, const engine::ChartSnapshot* snap);
// Puts a profile column of the view into the scene's record; the largest delta and total are the rows'.
void chart_profile_from_column(const engine::ProfileColumn& c, scene::ChartProfile& out);
// The chart's profile-list index of the column the scene shows at `feed`, if any.
std::optional<uint32_t> profile_feed_column(const ProfileFeeds& f, uint32_t feed);

}  // namespace qx::sdk
