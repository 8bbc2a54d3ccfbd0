#pragma once
// Short notices the tester shows over the window while it runs: each lives
// 3 s, fades out over its second half and stacks upward from the bottom
// left, newest lowest. Expiry runs every frame; drawing only with the tester open.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::app {

struct TesterNotice {
  std::string text;
  uint8_t kind = 0;     // 0 to 3: the outline colour
  int64_t made_ns = 0;  // monotonic
};

inline constexpr float kNoticeLifeS = 3.0f;

// Age in seconds; 0 when the clock reports no elapsed time.
float tester_notice_age(const TesterNotice& n, int64_t now_ns);
// Removes the notices 3 s old or older, keeping the order of the rest.
void tester_notices_expire(std::vector<TesterNotice>& notices, int64_t now_ns);
// 1 below 1.5 s, then falling to 0 at 3 s.
float tester_notice_opacity(float age);
// A colour (RGBA bytes) faded: every channel times the factor, rounded and clamped to 255.
std::array<uint8_t, 4> tester_notice_fade(std::array<uint8_t, 4> rgba, float factor);
// The theme palette's colour number (from 1) of a notice kind's outline.
int tester_notice_outline_colour(uint8_t kind);

// Where one notice's box goes, in points.
struct NoticeBox {
  float x0, y0, x1, y1;  // the box
  float text_x, text_y;  // the text's top left
};
// Boxes for text sizes given newest first: the first box's bottom 215 above
// the screen bottom, 12 from the left, each older one 4 above the previous.
std::vector<NoticeBox> tester_notice_boxes(const std::vector<std::array<float, 2>>& text_sizes_newest_first,
                                           float screen_bottom);

}  // namespace qx::app
