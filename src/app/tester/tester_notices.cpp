/*
 * Does the timing, fading and stacking arithmetic for notices without drawing or reading a clock:
 * the caller passes in the current time and the measured text sizes. Expiry and fading share one
 * lifetime constant, so opacity reaches 0 at the very age at which a notice is removed.
 */
#include "app/tester/tester_notices.hpp"

#include <algorithm>
#include <cmath>

namespace qx::app {

float tester_notice_age(const TesterNotice& n, int64_t now_ns) {
  const int64_t d = now_ns - n.made_ns;
  if (d <= 0) return 0.0f;
  return float(d / 1'000'000'000) + float(d % 1'000'000'000) / 1e9f;
}

void tester_notices_expire(std::vector<TesterNotice>& notices, int64_t now_ns) {
  std::erase_if(notices, [&](const TesterNotice& n) { return tester_notice_age(n, now_ns) >= kNoticeLifeS; });
}

float tester_notice_opacity(float age) {
  if (age < 1.5f) return 1.0f;
  // At age 2.25 this gives 0.75 / 1.5 = 0.5; the clamp covers ages past the lifetime.
  return std::clamp((kNoticeLifeS - age) / 1.5f, 0.0f, 1.0f);
}

std::array<uint8_t, 4> tester_notice_fade(std::array<uint8_t, 4> rgba, float factor) {
  std::array<uint8_t, 4> out{};
  // Rounded and clamped before narrowing, as a byte would wrap: 255 at 0.5 becomes 128.
  for (size_t i = 0; i < 4; ++i) out[i] = uint8_t(std::clamp(std::lround(float(rgba[i]) * factor), 0L, 255L));
  return out;
}

int tester_notice_outline_colour(uint8_t kind) {
  constexpr int kColours[4] = {16, 2, 13, 14};
  // The mask keeps the index inside the table for larger kinds; 5 reads entry 1.
  return kColours[kind & 3];
}

std::vector<NoticeBox> tester_notice_boxes(const std::vector<std::array<float, 2>>& sizes, float screen_bottom) {
  std::vector<NoticeBox> out;
  out.reserve(sizes.size());
  // With a screen bottom of 1000 and a text 14 high, the first box spans 763 to 785 and the next
  // one ends at 759.
  float bottom = screen_bottom - 215.0f;
  for (const auto& s : sizes) {
    NoticeBox b;
    b.x0 = 12.0f;
    b.x1 = b.x0 + s[0] + 16.0f;
    b.y1 = bottom;
    b.y0 = bottom - (s[1] + 8.0f);
    b.text_x = b.x0 + 8.0f;
    b.text_y = b.y0 + 4.0f;
    out.push_back(b);
    bottom = b.y0 - 4.0f;
  }
  return out;
}

}  // namespace qx::app
