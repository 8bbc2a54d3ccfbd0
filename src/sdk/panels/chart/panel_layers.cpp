/*
 * Works out small chart values from bars, clock readings and panel sizes, such as grouping steps,
 * an hour's volume, a lane layout and a query window. The functions do not call each other and
 * keep nothing between calls; the two that resist small changes do so through the current or
 * stored value the caller passes back in. Where the newest bars matter, they are read from the end
 * of the span.
 */
#include "sdk/panels/chart/panel_layers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "sdk/panels/chart/panel_mirror.hpp"

namespace qx::sdk {

namespace {
constexpr std::array<uint32_t, 15> kIcebergSteps{1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 25, 32, 40, 50};
}

uint32_t iceberg_group_step(uint32_t current, double rows) {
  const double r = std::max(rows, 1.0);
  const double g = std::ceil(r * 1.15 / 400);
  // Row counts beyond the table stay on its last step: 20000 rows give 58, which no entry reaches,
  // so 50 is used.
  size_t pos = kIcebergSteps.size() - 1;
  for (size_t i = 0; i < kIcebergSteps.size(); ++i)
    if (kIcebergSteps[i] >= g) {
      pos = i;
      break;
    }
  const auto cur = std::find(kIcebergSteps.begin(), kIcebergSteps.end(), current);
  if (cur != kIcebergSteps.end()) {
    const size_t cp = static_cast<size_t>(cur - kIcebergSteps.begin());
    // 2000 rows give 5.75, rounded up to 6. A current 8 then stays, while 5 or 10 becomes 6, so
    // small zoom changes do not flip the grouping.
    if (cp == pos || cp == pos + 1) return current;
  }
  return kIcebergSteps[pos];
}

uint32_t acceptance_auto_row_size(uint32_t stored, std::span<const bars::Bar> bars) {
  if (bars.empty()) return stored;
  const size_t n = std::min<size_t>(bars.size(), 60);
  double sum = 0;
  for (const bars::Bar& b : bars.last(n))
    sum += std::max(static_cast<double>(b.high) - static_cast<double>(b.low), 0.0);
  const double a = std::max(sum / static_cast<double>(n) / 12, 1.0);
  // A mean range of 300 gives 25: p is 10, m is 2.5 and the step becomes 50.
  const double p = std::pow(10.0, std::floor(std::log10(a)));
  const double m = a / p;
  const double mult = m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10;
  const double step = std::clamp(mult * p, 1.0, static_cast<double>(std::numeric_limits<uint32_t>::max()));
  const auto fresh = static_cast<uint32_t>(step);
  // Doubling is done in 64 bits because twice a large uint32_t would wrap. Against a fresh 50, a
  // stored 30 stays and a stored 25 is replaced.
  if (stored == 0 || uint64_t{fresh} >= 2 * uint64_t{stored} || 2 * uint64_t{fresh} <= stored) return fresh;
  return stored;
}

std::optional<HourVolume> hour_volume(std::span<const bars::Bar> bars) {
  constexpr int64_t kHour = 3'600'000'000'000;
  if (bars.empty()) return std::nullopt;
  const bars::Bar& newest = bars.back();
  const int64_t end = std::max(newest.end_time, newest.open_time);
  if (end - newest.open_time > kHour) return std::nullopt;
  int64_t sum = 0, first = newest.open_time;
  for (size_t i = bars.size(); i-- > 0;) {
    // Stopping at the first older bar relies on time order. A bar opening exactly an hour before
    // the end still counts.
    if (end - bars[i].open_time > kHour) break;
    if (__builtin_add_overflow(sum, std::max<int64_t>(bars[i].volume, 0), &sum))
      sum = std::numeric_limits<int64_t>::max();
    first = bars[i].open_time;
  }
  if (!(end > first) || sum <= 0) return std::nullopt;
  return HourVolume{sum, end - first};
}

void copy_heat_bars(std::span<const bars::Bar> bars, int64_t first, int64_t last, std::vector<bars::Bar>& out) {
  out.clear();
  for (const bars::Bar& b : bars) {
    const int64_t x = static_cast<int64_t>(b.index) - kBarIdBias;
    if (x < first - 2 || x > last + 2) continue;
    // A bar marked not to draw ends the run laid under the heat.
    if (b.forming == kBarNotDrawn) break;
    out.push_back(b);
  }
}

EventsLane heat_events_lane(float panel_w, float panel_h, float text_scale, float pixels_per_point, float lane_size,
                            float base_size, bool volume_strip) {
  const float scale = (text_scale > 0 ? text_scale : 1) * (pixels_per_point > 0 ? pixels_per_point : 1);
  const float lane = std::max(std::round(lane_size * scale), 4.0f);
  const float text = std::min(base_size * scale, lane);
  const float width = std::max(panel_w - std::round(76 * scale), 1.0f);
  float h = std::max(panel_h - 2 * lane, 1.0f);
  // With a height of 600 and a lane of 20, h starts at 560, the strip takes 112, and the lane's
  // bottom lands at 468.
  if (volume_strip) h = std::max(h - std::round(std::min(std::max(0.2f * h, 4 * lane), 0.5f * h)), 1.0f);
  return {width, h + lane, lane, scale, text};
}

FundWindow fund_query_window(int64_t clock_ns, int64_t data_ns, std::optional<int64_t> oldest_candle_ns,
                             uint8_t future) {
  constexpr int64_t kHour = 3'600'000'000'000, kDay = 24 * kHour, kAway = 120'000'000'000;
  // Division rounds toward zero, so a negative remainder takes off one more unit: -1 with unit 60
  // gives -60, not 0.
  const auto floor_to = [](int64_t t, int64_t unit) { return (t / unit - (t % unit < 0 ? 1 : 0)) * unit; };
  FundWindow w;
  int64_t now = clock_ns;
  if (data_ns != 0 && (data_ns - clock_ns > kAway || clock_ns - data_ns > kAway)) {
    now = data_ns;
    w.replay_minute_ns = floor_to(data_ns, 60'000'000'000);
  }
  const int64_t from = oldest_candle_ns ? std::min(now - kDay, *oldest_candle_ns) : now - 2 * kDay;
  w.start_ns = floor_to(from, kHour);
  const int64_t ahead = future == 1 ? kDay : future == 2 ? 7 * kDay : 0;
  w.end_ns = floor_to(now + ahead, kHour) + kHour;
  return w;
}

}  // namespace qx::sdk
