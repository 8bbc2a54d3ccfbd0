/*
 * Shared helpers for the flow views: guarded writes into scene slots, colour arithmetic,
 * saturating integer arithmetic and text pieces for prices and times. The put functions hide
 * shapes with undefined coordinates and apply the scene's clip rectangle before storing them. The
 * integer helpers stop at the int64 limits instead of overflowing, so extreme prices or times give
 * an extreme result and not undefined behaviour. None of the helpers keeps state between calls.
 */
#include "scene/flow/draw_util.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/time.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene::flow {

namespace {
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
}  // namespace

void put_quad(PanelScene& s, uint32_t slot, const Quad& q) {
  // A quad built from undefined input is hidden rather than handed to the GPU.
  // (Tested field by field: views put thousands of quads a frame, and a loop
  // over a temporary list cost more than the rest of this function.)
  if (std::isnan(q.rect[0]) || std::isnan(q.rect[1]) || std::isnan(q.rect[2]) || std::isnan(q.rect[3]) ||
      std::isnan(q.radius) || std::isnan(q.border_w)) {
    scene_set_quad(s, slot, kNoQuad);
    return;
  }
  // Quads without a positive width and height skip the clipping and are stored as they are.
  if (s.clip && q.rect[2] > 0 && q.rect[3] > 0) {
    scene_set_quad(s, slot, clip_quad_to_rect(q, *s.clip));
    return;
  }
  scene_set_quad(s, slot, q);
}

void put_line(PanelScene& s, uint32_t slot, const Line& l) {
  if (std::isnan(l.p0[0]) || std::isnan(l.p0[1]) || std::isnan(l.p1[0]) || std::isnan(l.p1[1]) || std::isnan(l.width)) {
    scene_set_line(s, slot, kNoLine);
    return;
  }
  scene_set_line(s, slot, s.clip ? scene_clip_line(l, *s.clip) : l);
}

Rgba alpha_mul(Rgba c, double f) {
  double a = static_cast<double>(c >> 24) * f + 0.5;
  // The negated test also catches NaN, which becomes fully transparent.
  if (!(a > 0)) a = 0;
  const uint32_t na = a >= 255 ? 255u : static_cast<uint32_t>(a);
  return (c & 0x00FFFFFFu) | (na << 24);
}

Rgba blend(Rgba a, Rgba b, double t) {
  Rgba out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    const double x = static_cast<double>((a >> sh) & 0xFF), y = static_cast<double>((b >> sh) & 0xFF);
    double v = std::trunc(x + (y - x) * t + 0.5);
    if (!(v > 0)) v = 0;
    if (v > 255) v = 255;
    out |= static_cast<uint32_t>(v) << sh;
  }
  return out;
}

// The weights 3, 6 and 1 add up to ten, so white stays white; alpha is kept. Bytes 100, 50 and 200
// from the low end give 80.
Rgba grey_of(Rgba c) {
  const uint32_t g = (3 * (c & 0xFF) + 6 * ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF)) / 10;
  return (c & 0xFF000000u) | g | (g << 8) | (g << 16);
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? kMin : kMax;
  return r;
}

int64_t sat_abs(int64_t a) {
  return a == kMin ? kMax : (a < 0 ? -a : a);
}

// Rounds towards minus infinity where C++ division rounds towards zero: -3 by 5 gives -1, not 0.
// The divisor must not be 0.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Gives k times the average, rounded up and at least 1, or nothing below three samples. The two
// orders of division can round differently, so the caller picks one.
std::optional<uint64_t> outsized_threshold(float k, uint64_t sum, uint64_t count, bool divide_first) {
  if (!(k > 0) || count < 3) return std::nullopt;
  const double ks = static_cast<double>(k), n = static_cast<double>(count), total = static_cast<double>(sum);
  const double th = std::ceil(divide_first ? ks * (total / n) : ks * total / n);
  if (th >= 18446744073709551615.0) return ~uint64_t{0};
  return std::max<uint64_t>(1, th > 0 ? static_cast<uint64_t>(th) : 0);
}

// Gives the smallest step of the 1, 2, 5, 10 series that is not below n: 3 gives 5 and 12 gives
// 20. NaN and values up to 1 give 1.
uint64_t step_125(double n) {
  if (!(n > 1)) return 1;
  uint64_t base = 1;
  while (base < (uint64_t{1} << 60)) {
    for (const uint64_t m : {2u, 5u, 10u})
      if (static_cast<double>(base * m) >= n) return base * m;
    base *= 10;
  }
  return uint64_t{1} << 60;
}

bool push_price(TextBuf& out, int64_t ticks, int64_t tick_units, uint8_t price_exp) {
  int64_t v;
  if (__builtin_mul_overflow(ticks, tick_units, &v)) return false;
  char buf[48];
  size_t n = 0;
  if (v < 0) buf[n++] = '-';
  // Negating as unsigned also works for the lowest int64, whose positive value does not fit in
  // int64.
  const uint64_t mag = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  n += scene_write_digits(mag, std::min<uint32_t>(price_exp, 19), buf + n, sizeof buf - n);
  textbuf_push_str(out, std::string_view(buf, n));
  return true;
}

void push_clock(TextBuf& out, int64_t utc_ns, const core::SessionSpec& session, bool seconds) {
  const int64_t local = sat_add(utc_ns, core::tz_offset_at_ns(session.tz, session.offset, utc_ns));
  int64_t sec = floor_div(local, 1'000'000'000) % 86400;
  // The remainder is negative for times before 1970, so a day is added to bring it into 0 to
  // 86399.
  if (sec < 0) sec += 86400;
  char buf[9];
  const int h = static_cast<int>(sec / 3600), m = static_cast<int>(sec / 60 % 60), sc = static_cast<int>(sec % 60);
  buf[0] = static_cast<char>('0' + h / 10);
  buf[1] = static_cast<char>('0' + h % 10);
  buf[2] = ':';
  buf[3] = static_cast<char>('0' + m / 10);
  buf[4] = static_cast<char>('0' + m % 10);
  buf[5] = ':';
  buf[6] = static_cast<char>('0' + sc / 10);
  buf[7] = static_cast<char>('0' + sc % 10);
  textbuf_push_str(out, std::string_view(buf, seconds ? 8 : 5));
}

uint32_t char_count(std::string_view s) {
  uint32_t n = 0;
  // UTF-8 continuation bytes are skipped, so a character of several bytes counts once.
  for (const unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

float title_width(std::string_view s, float font_px) {
  return scene_text_width(s, font_px, false);
}

}  // namespace qx::scene::flow
