#pragma once
// Small drawing helpers the order-flow views share: clipped slot writes,
// colour arithmetic with the views' rounding, saturating integers and the
// fixed-point price and clock texts.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/instrument.hpp"
#include "scene/format.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene::flow {

inline constexpr Quad kNoQuad{};
inline constexpr Line kNoLine{};

// Writes a quad, trimmed to the clip band while it is on (an empty trim hides it).
void put_quad(PanelScene& s, uint32_t slot, const Quad& q);
// Writes a line, clipped to the band while it is on.
void put_line(PanelScene& s, uint32_t slot, const Line& l);
// The colour with its alpha scaled by f: min(255, trunc(a * f + 0.5)).
Rgba alpha_mul(Rgba c, double f);
// Per channel (alpha too) trunc(a + (b - a) * t + 0.5), clamped to 0..255.
Rgba blend(Rgba a, Rgba b, double t);
// Every channel (3R + 6G + B) / 10, alpha kept.
Rgba grey_of(Rgba c);
// A scale factor as the views take it: a value that is not a positive finite number counts as 1.
inline float scale_or_one(float v) {
  return v > 0 && v <= 1e6f ? v : 1.0f;
}
inline uint8_t alpha_of(Rgba c) {
  return static_cast<uint8_t>(c >> 24);
}

int64_t sat_add(int64_t a, int64_t b);
int64_t sat_sub(int64_t a, int64_t b);
int64_t sat_abs(int64_t a);
int64_t sat_mul(int64_t a, int64_t b);
// floor(a / b) for b > 0.
int64_t floor_div(int64_t a, int64_t b);

// The outsized-size threshold max(1, ceil(k x sum / count)) over `count` non-zero values (saturating);
// none when k is not positive or fewer than three values are non-zero. `divide_first` takes sum / count
// before multiplying, as the ladder does.
std::optional<uint64_t> outsized_threshold(float k, uint64_t sum, uint64_t count, bool divide_first);
// The smallest of 1, 2, 5, 10, 20, 50 ... at least n (1 when n <= 1), at most 2^60.
uint64_t step_125(double n);
// a + b for unsigned sums that stop at the largest value.
inline uint64_t sat_addu(uint64_t a, uint64_t b) {
  return __builtin_add_overflow(a, b, &a) ? ~uint64_t{0} : a;
}

// Appends ticks x tick_units as a signed decimal with min(price_exp, 19) decimals; false (nothing
// appended) when the product overflows.
bool push_price(TextBuf& out, int64_t ticks, int64_t tick_units, uint8_t price_exp);
// Appends the local time of day HH:MM:SS (or HH:MM) of an instant in the session's zone.
void push_clock(TextBuf& out, int64_t utc_ns, const core::SessionSpec& session, bool seconds);
// Number of characters (UTF-8 continuation bytes not counted).
uint32_t char_count(std::string_view s);
// Estimated width of a proportional text as titles measure it.
float title_width(std::string_view s, float font_px);

}  // namespace qx::scene::flow
