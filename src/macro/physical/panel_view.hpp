#pragma once
// What readers of the physical data panel see of one series: its dated points and the
// provenance of its last point. The panel itself is built from the lake; code that only
// reads series takes a lookup, so it runs the same on a built panel or a test's table.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::macro {

// One point per series and day: the UTC day holding the last instant of the period.
struct PanelPoint {
  int64_t day = 0;
  double value = 0;          // finite
  int64_t published_at = 0;  // ns since 1970
  int64_t period_start = 0;  // ns since 1970
};

struct PanelSeriesRef {
  const std::vector<PanelPoint>* points = nullptr;  // ascending by day
  std::string_view provenance;
  std::string_view dim1;
};

// The first series (in key order) of a source with a native id and, when given, a dim1.
using PanelSeriesLookup = std::function<std::optional<PanelSeriesRef>(
    std::string_view source, std::string_view native_id, std::optional<std::string_view> dim1)>;

// The days and the values of the points, in order.
void panel_points_unzip(const std::vector<PanelPoint>& points, std::vector<int64_t>& days, std::vector<double>& values);

}  // namespace qx::macro
