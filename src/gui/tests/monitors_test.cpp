// The monitor a window counts as being on: the most shared area, else the closest.
#include <gtest/gtest.h>

#include <vector>

#include "gui/monitors.hpp"

namespace qx::gui {
namespace {

MonitorInfo screen(int x, int y, int w, int h) {
  MonitorInfo m;
  m.x = x, m.y = y, m.width = w, m.height = h;
  return m;
}

TEST(MonitorNearest, TheWindowsOwnScreenWinsOverThePrimaryOne) {
  // A primary 1920 x 1080 screen at the origin and a second one to its right.
  const std::vector<MonitorInfo> two{screen(0, 0, 1920, 1080), screen(1920, 0, 2560, 1440)};
  struct Case {
    std::array<int, 4> window;
    size_t expected;
  };
  const Case cases[] = {
      {{100, 100, 800, 600}, 0},     // wholly on the primary screen
      {{2000, 100, 800, 600}, 1},    // wholly on the second screen
      {{1700, 100, 800, 600}, 1},    // 220 px on the primary, 580 px on the second
      {{1500, 100, 800, 600}, 0},    // 420 px on the primary, 380 px on the second
      {{1520, 100, 800, 600}, 0},    // 400 px on each: the first of equals
      {{5000, 200, 400, 300}, 1},    // right of both: the closer one
      {{-900, 200, 400, 300}, 0},    // left of both: the closer one
      {{1900, -2000, 100, 100}, 0},  // above the seam, as far from both: the first
  };
  for (const Case& c : cases) {
    const std::optional<size_t> got = monitor_nearest(two, c.window);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected) << c.window[0] << "," << c.window[1];
  }
}

TEST(MonitorNearest, NoMonitorGivesNone) {
  EXPECT_FALSE(monitor_nearest({}, {0, 0, 800, 600}).has_value());
}

}  // namespace
}  // namespace qx::gui
