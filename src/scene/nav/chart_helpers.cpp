/*
 * Stateless helpers that turn numbers into text, packed colours and pixel positions. The two
 * formatters with an output buffer write no terminator and return the byte count, with 0 as the
 * sign that the text did not fit. Colours are 32-bit words with alpha in the top byte; contrast
 * compares two of them, and both the text colour choice and the contrast raising rest on it. Bad
 * floats are mapped to a usable value at the start of a function, before casts.
 */
#include "scene/nav/chart_helpers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/time.hpp"
#include "scene/format.hpp"
#include "scene/style.hpp"

namespace qx::scene {
namespace {

double contrast(uint32_t a, uint32_t b) {
  return color_contrast_ratio(rgb_from_rgba(a), rgb_from_rgba(b));
}

// Plain digits, never an exponent: a level of 0.0001 or 100000 reads as typed. The
// fixed form of the largest double takes 309 digits and of the smallest 326 characters.
void append_shortest(std::string& out, double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

}  // namespace

size_t date_time_label(int64_t utc_ns, char* out, size_t out_len) {
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (out_len < 12) return 0;
  const core::CivilDateTime dt = core::datetime_from_unix_ns(utc_ns);
  const auto two = [](char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  two(out, dt.day);
  out[2] = ' ';
  // Month 1..12 maps to index 0..11 (1 + 11 = 12, 12 % 12 = 0), and the remainder keeps the index
  // inside the table.
  std::memcpy(out + 3, kMonths[(dt.month + 11) % 12], 3);
  out[6] = ' ';
  two(out + 7, dt.hour);
  out[9] = ':';
  two(out + 10, dt.minute);
  return 12;
}

size_t fmt_quantity_f64(double v, char* out, size_t out_len) {
  if (!std::isfinite(v)) v = 0;
  // Clamped before the cast, because converting a double outside the int64 range is undefined.
  // 9.2e18 lies just under 2^63, so quantities saturate at 92 billion.
  const double scaled = std::clamp(std::round(v * 100'000'000.0), -9.2e18, 9.2e18);
  const auto fixed = static_cast<int64_t>(scaled);
  const NumberDetail mode = number_detail_mode();
  if (mode == kDetailNormal) return scene_fmt_size_normal(fixed, 8, false, out, out_len);
  if (mode != kDetailFull) return scene_fmt_size_short(fixed, 8, false, out, out_len);
  if (fixed == 0) {
    if (out_len < 1) return 0;
    out[0] = '0';
    return 1;
  }
  uint64_t mag = fixed < 0 ? 0 - static_cast<uint64_t>(fixed) : static_cast<uint64_t>(fixed);
  uint32_t decimals = 8;
  // Trailing zeros go, along with their decimal place: 1.5 is 150000000 with 8 decimals and ends
  // as 15 with 1.
  while (decimals > 0 && mag % 10 == 0) {
    mag /= 10;
    --decimals;
  }
  size_t n = 0;
  if (fixed < 0) {
    if (out_len < 1) return 0;
    out[n++] = '-';
  }
  const size_t d = scene_write_digits(mag, decimals, out + n, out_len - n);
  return d == 0 ? 0 : n + d;
}

std::string fmt_level_list(std::span<const double> levels) {
  std::string out;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (i > 0) out += ", ";
    append_shortest(out, levels[i]);
  }
  return out;
}

uint32_t gradient5(const uint32_t stops[5], float pos) {
  if (std::isnan(pos)) pos = 0;
  const float p = std::clamp(pos, 0.0f, 1.0f) * 4.0f;
  // Position 1 gives p = 4; the cap keeps i at 3 and t at 1, so the last stop is reached without
  // reading past it. Position 0.3 gives p = 1.2: a fifth of the way from stop 1 to stop 2.
  const int i = std::min(static_cast<int>(p), 3);
  const float t = p - static_cast<float>(i);
  if (t <= 0) return stops[i];
  if (t > 1) return stops[i + 1];
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const auto a = static_cast<float>((stops[i] >> (8 * k)) & 0xFF);
    const auto b = static_cast<float>((stops[i + 1] >> (8 * k)) & 0xFF);
    const int c = std::clamp(static_cast<int>(a + (b - a) * t + 0.5f), 0, 255);
    out |= static_cast<uint32_t>(c) << (8 * k);
  }
  return out;
}

uint32_t black_or_white_on(uint32_t rgba) {
  return contrast(rgba, 0xFFFFFFFFu) >= contrast(rgba, 0xFF000000u) ? 0xFFFFFFFFu : 0xFF000000u;
}

uint32_t color_with_contrast(uint32_t rgba, uint32_t background) {
  const uint32_t c = rgba | 0xFF000000u;
  const uint32_t bg = background | 0xFF000000u;
  if (contrast(c, bg) >= 3) return c;
  const uint32_t extreme = contrast(bg, 0xFFFFFFFFu) >= contrast(bg, 0xFF000000u) ? 0xFFFFFFFFu : 0xFF000000u;
  // Tenths toward the better extreme, stopping at the first that reaches 3, so the colour stays as
  // near the requested one as these steps allow.
  for (int step = 1; step <= 10; ++step) {
    const double w = step / 10.0;
    uint32_t mix = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
      const double a = static_cast<double>((c >> (8 * k)) & 0xFF);
      const double e = static_cast<double>((extreme >> (8 * k)) & 0xFF);
      const auto v = static_cast<uint32_t>(std::min(255.0, std::trunc(a + (e - a) * w + 0.5)));
      mix |= v << (8 * k);
    }
    if (contrast(mix, bg) >= 3) return mix;
  }
  return extreme;
}

uint32_t nice_row_factor(double a, double b, uint32_t c) {
  const bool usable = std::isfinite(a) && a > 0;
  // The current factor stays while its group is 0.8 to 4 times the target, so small zoom changes
  // do not flip the grouping. With 3 pixel rows and a target of 20, 5 gives 15 and is replaced by
  // 10.
  if (usable && c != 0 && c * a >= 0.8 * b && c * a <= 4 * b) return c;
  if (!usable) return c == 0 ? 1 : c;
  static constexpr double kSteps[4] = {1, 2, 2.5, 5};
  for (double n : {1.0, 2.0, 5.0})
    if (b <= n * a) return static_cast<uint32_t>(n);
  // 2.5 joins only from p = 10, where it makes a whole number (25). The 2.5e9 limit keeps the cast
  // inside 32 bits.
  for (double p = 10; p <= 1e9; p *= 10)
    for (double s : kSteps)
      if (s * p <= 2.5e9 && b <= s * p * a) return static_cast<uint32_t>(s * p);
  return UINT32_MAX;
}

float bar_time_to_x(std::span<const AxisBar> bars, const TimeAxisView& v, int64_t time) {
  return bar_time_to_x_of(
      bars.size(), [&](size_t i) { return bars[i]; }, v, time);
}

}  // namespace qx::scene
